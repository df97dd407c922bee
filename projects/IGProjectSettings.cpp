/*
 * Holds one project's scan and filter settings and saves them to and loads them from a file
 * through a TParamStream. The constructor binds every setting field to a named key in that stream,
 * so loading writes straight into the fields and saving reads straight from them. The page parser
 * and two Chromium flags are packed into one integer record before saving and unpacked after
 * loading, and the MIME list is rebuilt from the older image-filter bit mask after a load. A load
 * or save that throws still leaves the stream and the parser fields in step with each other.
 */
#include "GeneralHelpers.h"
#include "IGClasses.h"

#include <QFile>
#include <QSaveFile>

namespace
{

// Sorted lists that ignore duplicates, so adding a MIME type or filter twice keeps one entry.
std::unique_ptr<TStrList> MakeSortedList()
{
    auto list = std::make_unique<TStrList>();
    list->SetSorted(true);
    list->SetDuplicates(dupIgnore);
    return list;
}

} // namespace

TIGProjectSettings::TIGProjectSettings(TIGProject *AProject)
    : FParamStream(std::make_unique<TParamStream>()), FProject(AProject),
      FIntFileName(QStringLiteral("{FileName}")), FExtFileName(QStringLiteral("{FileName}")),
      FExcludeFilters(MakeSortedList()), FRestrictiveFilters(MakeSortedList()),
      FHighPriorityFilters(std::make_unique<TStrList>()), FRegexList(std::make_unique<TStrList>()),
      FMimeTypes(MakeSortedList()), FCustomScript(DefaultCustomScript())
{
    // The lists already exist from the initializer list, so the default MIME types can be added
    // before RegisterParams binds the list to its key.
    for (const char *mime : {"image/gif", "image/jpeg", "image/png", "image/webp"})
        FMimeTypes->Add(QString::fromLatin1(mime));
    // The key for FIgnoreMainPage is passed in, so a caller that registers into another stream can
    // store that flag under a different name.
    RegisterParams(*FParamStream, QStringLiteral("IgnoreMainPages"));
}

TIGProjectSettings::~TIGProjectSettings() = default;

QString TIGProjectSettings::DefaultCustomScript()
{
    // The resource is read once; if loading it throws, the empty string is cached and every later
    // call returns it without retrying.
    static const QString script = [] {
        try {
            return LoadHtmlResource(QStringLiteral("CUSTOM_SCRIPT_JS"));
        } catch (const Exception &) {
            return QString();
        }
    }();
    return script;
}

void TIGProjectSettings::RegisterParams(TParamStream &AParams, const QString &AIgnoreMainPageKey)
{
    // Each field's address is stored in the stream, so fields must stay at the same address for
    // the life of this object; list settings are bound to the owned TStrList objects.
    AParams.AddParam(QStringLiteral("IntLinksPath"), ptString, &FIntLinksPath);
    AParams.AddParam(QStringLiteral("IntFileName"), ptString, &FIntFileName);
    AParams.AddParam(QStringLiteral("ExtLinksPath"), ptString, &FExtLinksPath);
    AParams.AddParam(QStringLiteral("ExtFileName"), ptString, &FExtFileName);
    AParams.AddParam(QStringLiteral("Level"), ptInteger, &FScanDepth);
    AParams.AddParam(QStringLiteral("ExtScanDepth"), ptInteger, &FExtScanDepth);
    AParams.AddParam(QStringLiteral("NoUpperFolders"), ptBoolean, &FNoUpperFolders);
    AParams.AddParam(QStringLiteral("OutsideWebsite"), ptBoolean, &FExternalFiles);
    AParams.AddParam(QStringLiteral("ExternalPages"), ptBoolean, &FExternalPages);
    AParams.AddParam(QStringLiteral("ExternalIgnoreMainPages"), ptBoolean, &FExternalIgnoreMainPages);
    AParams.AddParam(AIgnoreMainPageKey, ptBoolean, &FIgnoreMainPage);
    AParams.AddParam(QStringLiteral("ScanImageLinks"), ptBoolean, &FScanImageLinks);
    AParams.AddParam(QStringLiteral("FirstScanWebsite"), ptBoolean, &FFirstScanWebsite);
    AParams.AddParam(QStringLiteral("ImageFilter"), ptInteger, &FImageFilter);
    AParams.AddParam(QStringLiteral("MimeTypes"), ptStrings, FMimeTypes.get());
    AParams.AddParam(QStringLiteral("OtherExts"), ptString, &FOtherExts);
    AParams.AddParam(QStringLiteral("ExcFilters"), ptStrings, FExcludeFilters.get());
    AParams.AddParam(QStringLiteral("MinSize"), ptInteger, &FMinSize);
    AParams.AddParam(QStringLiteral("MaxSize"), ptInteger, &FMaxSize);
    AParams.AddParam(QStringLiteral("MinWidth"), ptInteger, &FMinWidth);
    AParams.AddParam(QStringLiteral("MinHeight"), ptInteger, &FMinHeight);
    AParams.AddParam(QStringLiteral("IsRestrictiveFilters"), ptBoolean, &FIsRestrictiveFilters);
    AParams.AddParam(QStringLiteral("RestrictiveFilters"), ptStrings, FRestrictiveFilters.get());
    AParams.AddParam(QStringLiteral("HighPriorityFilters"), ptStrings, FHighPriorityFilters.get());
    AParams.AddParam(QStringLiteral("ProcessHttp"), ptBoolean, &FProcessHttp);
    AParams.AddParam(QStringLiteral("ProcessHttps"), ptBoolean, &FProcessHttps);
    AParams.AddParam(QStringLiteral("RegexList"), ptStrings, FRegexList.get());
    AParams.AddParam(QStringLiteral("CustomScript"), ptString, &FCustomScript);
    AParams.AddParam(QStringLiteral("PageParser"), ptInteger, &FPageParserRecord);
    AParams.AddParam(QStringLiteral("ChromiumInstances"), ptInteger, &FChromiumInstances);
    AParams.AddParam(QStringLiteral("ChromiumStrictMode"), ptBoolean, &FChromiumStrictMode);
    AParams.AddParam(QStringLiteral("HandleMultiPage"), ptBoolean, &FHandleMultiPage);
}

void TIGProjectSettings::BeforeParamsSave()
{
    // The parser takes the low byte, strict mode bit 8 and multi-page handling bit 16; parser
    // value 1 with strict mode on and multi-page off gives 1 | 256 = 257.
    FPageParserRecord = int32_t(uint32_t(FPageParser) | (uint32_t(FChromiumStrictMode ? 1 : 0) << 8) |
                                (uint32_t(FHandleMultiPage ? 1 : 0) << 16));
}

void TIGProjectSettings::BeforeParamsLoad()
{
    // A file without the key keeps the current parser.
    BeforeParamsSave();
}

void TIGProjectSettings::AfterParamsLoad()
{
    // Only the low byte is read back; with a record of 257 the parser byte is 1.
    const uint8_t parser = uint8_t(uint32_t(FPageParserRecord) & 0xFF);
    // The flags in the upper bytes have records of their own. A byte no
    // parser has (a damaged file) falls back to the default.
    FPageParser = parser <= ppBoth ? TIGPageParser(parser) : ppBoth;
}

void TIGProjectSettings::SaveToFile(const QString &FileName)
{
    // QSaveFile writes to a temporary file, so the target keeps its old contents unless commit
    // succeeds.
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(FileName, file.errorString()));
    // Packs the parser record so the saved value matches the current fields.
    BeforeParamsSave();
    try {
        FParamStream->SaveToStream(&file);
    } catch (...) {
        // Clears the stream from the param stream before rethrowing, the same as on success.
        FParamStream->SetStream(nullptr);
        throw;
    }
    FParamStream->SetStream(nullptr);
    if (!file.commit())
        throw EFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(FileName, file.errorString()));
}

void TIGProjectSettings::LoadFromFile(const QString &FileName)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Cannot open file \"%1\". %2").arg(FileName, file.errorString()));
    // Loads the current fields into the parser record, so AfterParamsLoad decodes a consistent
    // value whether or not the file has the key.
    BeforeParamsLoad();
    try {
        FParamStream->LoadFromStream(&file);
    } catch (...) {
        // Re-decodes the parser even when loading throws, so FPageParser matches whatever record
        // was read.
        AfterParamsLoad();
        throw;
    }
    AfterParamsLoad();
    // Runs only after a successful load; it adds types only when the loaded MIME list is empty.
    UpdateMimeFilters();
}

void TIGProjectSettings::AddStandardParserRegex(TStrList *AList)
{
    // A null argument means the project's own regex list; a list that already has entries is left
    // untouched.
    TStrList *list = AList ? AList : FRegexList.get();
    if (list->Count() > 0)
        return;
    static const char *const patterns[] = {
        R"re(onclick\s*=\s*"?[\.\w]+\('([^']+)')re",
        R"re(javascript:[\w]+\('([^']+)')re",
        R"re('(https?://[^']+)')re",
        R"re("(https?://[^"]+)")re",
        R"re((?:\?|=)(https?://[^'"&]+))re",
    };
    // Each pattern is followed by the replacement "{$1}", so the list holds pattern/replacement
    // pairs: five patterns give ten entries.
    for (const char *pattern : patterns) {
        list->Add(QString::fromLatin1(pattern));
        list->Add(QStringLiteral("{$1}"));
    }
}

void TIGProjectSettings::UpdateMimeFilters()
{
    // Nothing changes when MIME types are already listed or when no filter bits are set.
    if (FMimeTypes->Count() > 0 || FImageFilter == 0)
        return;
    static const std::vector<std::vector<const char *>> typesByBit = {
        {"image/jpeg"},
        {"image/gif"},
        {"image/png"},
        {"image/tiff"},
        {"image/bmp"},
        {"image/x-icon"},
        {},
        {"audio/mpeg", "audio/x-ms-wma", "audio/midi", "audio/ogg", "audio/x-flac", "audio/x-monkeys-audio"},
        {"video/avi", "video/mpeg", "video/mp4", "video/x-flv", "video/quicktime", "video/x-ms-wmv",
         "video/x-ms-asf"},
    };
    for (size_t bit = 0; bit < typesByBit.size(); ++bit) {
        // A set bit skips its group and a clear bit adds it; with FImageFilter = 1 only JPEG is
        // left out and every other group is added. Bit 6 has no types.
        if (uint32_t(FImageFilter) & (1u << bit))
            continue;
        for (const char *mime : typesByBit[bit])
            FMimeTypes->Add(QString::fromLatin1(mime));
    }
}

bool TIGProjectSettings::ExternalPages() const
{
    // All three must hold: external files allowed, external pages allowed, and an external scan
    // depth of at least one.
    return FExternalFiles && FExternalPages && FExtScanDepth > 0;
}

void TIGProjectSettings::SetFirstScanWebsite(bool Value)
{
    FFirstScanWebsite = Value;
    // The resume list gets the opposite flag: scanning the website first means images are not
    // first. Without a project only the field changes.
    if (FProject)
        FProject->ResumeUrls()->SetImagesAreFirst(!Value);
}
