/*
 * Keeps the program's table of file extensions and MIME types, grouped in named categories. Three
 * string lists share the data and own heap objects that Clear deletes: FExtIndex maps each
 * extension to a TExtIndexItem holding its type and category, FMimeIndex maps each type to its
 * extensions without dots, and FCats maps each category name to a sorted list of its types.
 * Clear(true) seeds the CacheCategory and HtmlCategory categories and the HTML extensions;
 * LoadDefault or LoadFromFile then add categories, each Add with -1 filing under the category
 * added last. Get also caches answers of the system source under category 0.
 */
#include "MimeTypes.h"

#include "GeneralHelpers.h"
#include "IniText.h"
#include "TextEncoding.h"
#include "UrlHelpers.h"

#include <QSaveFile>

namespace
{

// Deletes each attached object and nulls its slot, so the list holds no dangling pointer before it
// is cleared.
void FreeObjects(TStrList &List)
{
    for (int i = 0; i < List.Count(); ++i) {
        delete List.Objects(i);
        List.SetObjects(i, nullptr);
    }
}

struct TDefaultEntry {
    const char *Ext;
    const char *Mime;
};

// Added by Clear(true) right after HtmlCategory, so these map to text/html in that category.
const char *const HtmlExts[] = {".htm", ".html", ".asp", ".aspx", ".php", ".php5", ".pl", ".jsp", ".cfm"};

// Several extensions may share a type: .jpg, .jpeg, .jfif and .jpe all end up in the one
// FMimeIndex entry of image/jpeg.
const TDefaultEntry Images[] = {
    {".png", "image/png"},    {".bmp", "image/bmp"},  {".dib", "image/bmp"},   {".gif", "image/gif"},
    {".ico", "image/x-icon"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".jfif", "image/jpeg"},
    {".jpe", "image/jpeg"},   {".tif", "image/tiff"}, {".tiff", "image/tiff"}, {".webp", "image/webp"},
};
const TDefaultEntry Audio[] = {
    {".mp3", "audio/mpeg"},    {".wma", "audio/x-ms-wma"},
    {".flac", "audio/x-flac"}, {".ape", "audio/x-monkeys-audio"},
    {".ogg", "audio/ogg"},     {".mid", "audio/midi"},
    {".midi", "audio/midi"},   {".mdi", "audio/midi"},
    {".rmi", "audio/midi"},
};
const TDefaultEntry Video[] = {
    {".avi", "video/avi"},      {".mpg", "video/mpeg"},     {".mp2", "video/mpeg"},
    {".mp2v", "video/mpeg"},    {".mpv2", "video/mpeg"},    {".mp4", "video/mp4"},
    {".m4v", "video/mp4"},      {".mpg4", "video/mp4"},     {".mpeg4", "video/mp4"},
    {".divx", "video/mp4"},     {".xvid", "video/mp4"},     {".mpa", "video/mpeg"},
    {".mpe", "video/mpeg"},     {".mpeg", "video/mpeg"},    {".mov", "video/quicktime"},
    {".qt", "video/quicktime"}, {".wmv", "video/x-ms-wmv"}, {".webm", "video/webm"},
    {".asf", "video/x-ms-asf"}, {".flv", "video/x-flv"},    {".f4v", "video/x-flv"},
};
const TDefaultEntry Archives[] = {
    {".zip", "application/x-zip-compressed"},
    {".rar", "application/x-rar-compressed"},
    {".7z", "application/x-7z-compressed"},
};
const TDefaultEntry Documents[] = {
    {".doc", "application/msword"},
    {".docx", "application/msword"},
    {".pdf", "application/pdf"},
    {".txt", "text/plain"},
};

} // namespace

TMimeTypes::TMimeTypes() : FSystem(std::make_unique<TQtSystemMimeSource>())
{
    // Both indexes are sorted, which Add relies on: adding a name present already returns the
    // index of the existing entry.
    FExtIndex.SetSorted(true);
    FMimeIndex.SetSorted(true);
}

TMimeTypes::~TMimeTypes()
{
    Clear(false);
}

void TMimeTypes::SetSystemSource(std::unique_ptr<TSystemMimeSource> ASource)
{
    FSystem = std::move(ASource);
}

void TMimeTypes::Clear(bool ACreateHidden)
{
    FreeObjects(FExtIndex);
    FreeObjects(FMimeIndex);
    FreeObjects(FCats);
    FExtIndex.Clear();
    FMimeIndex.Clear();
    FCats.Clear();
    // No category yet: an Add with -1 now files under -2, for which CatMimes gives null, so the
    // type joins no category list.
    FLastCatIdx = -2;
    if (ACreateHidden) {
        AddCat(QString::fromLatin1(CacheCategory));
        AddCat(QString::fromLatin1(HtmlCategory));
        for (const char *ext : HtmlExts)
            Add(QString::fromLatin1(ext), QStringLiteral("text/html"), -1);
    }
}

void TMimeTypes::LoadDefault()
{
    Clear(true);
    auto addAll = [this](const char *cat, const auto &entries) {
        AddCat(QString::fromLatin1(cat));
        for (const TDefaultEntry &e : entries)
            Add(QString::fromLatin1(e.Ext), QString::fromLatin1(e.Mime), -1);
    };
    addAll("Images", Images);
    addAll("Audio", Audio);
    addAll("Video", Video);
    addAll("Archives", Archives);
    addAll("Documents", Documents);
}

int TMimeTypes::AddCat(const QString &ACat)
{
    auto *mimes = new TStrList;
    mimes->SetSorted(true);
    FLastCatIdx = FCats.AddObject(ACat, mimes);
    return FLastCatIdx;
}

TStrList *TMimeTypes::CatMimes(int ACat) const
{
    if (ACat < 0 || ACat >= FCats.Count())
        return nullptr;
    return static_cast<TStrList *>(FCats.Objects(ACat));
}

int TMimeTypes::Add(const QString &AExt, const QString &AMime, int ACat)
{
    const int cat = ACat == -1 ? FLastCatIdx : ACat;
    auto *item = new TExtIndexItem;
    item->Mime = AMime;
    item->Cat = cat;
    int index;
    try {
        // If AddObject throws, the item is not yet owned by the list and is deleted here.
        index = FExtIndex.AddObject(AExt, item);
    } catch (...) {
        delete item;
        throw;
    }
    if (FExtIndex.Objects(index) != item)
        delete item; // the extension keeps its first type and category
    if (TStrList *mimes = CatMimes(cat))
        mimes->Add(AMime);
    int mimeIndex;
    TStrList *exts;
    if (FMimeIndex.Find(AMime, mimeIndex)) {
        exts = static_cast<TStrList *>(FMimeIndex.Objects(mimeIndex));
    } else {
        exts = new TStrList;
        FMimeIndex.AddObject(AMime, exts);
    }
    // The dot is dropped, so ".png" is stored as "png"; SaveToFile puts it back.
    exts->Add(AExt.mid(1));
    return index;
}

QString TMimeTypes::Get(const QString &AFileName)
{
    if (AFileName.isEmpty())
        return {};
    QString ext;
    // A name starting with a dot is the extension whole: ".tar.gz" looks up ".tar.gz", while
    // "a.tar.gz" looks up ".gz".
    if (AFileName.startsWith('.')) {
        ext = AFileName;
    } else {
        const qsizetype dot = AFileName.lastIndexOf('.');
        const qsizetype sep = std::max(AFileName.lastIndexOf('/'), AFileName.lastIndexOf('\\'));
        // The dot must come after the last separator: "dir.v2/readme" has no extension and gives
        // an empty answer.
        if (dot > sep)
            ext = AFileName.mid(dot);
    }
    ext = ext.toLower();
    if (ext.size() < 2)
        return {};
    int index;
    if (FExtIndex.Find(ext, index))
        return static_cast<TExtIndexItem *>(FExtIndex.Objects(index))->Mime;
    if (!FSystem)
        return {};
    QString mime = FSystem->ContentType(ext);
    // Without a registered type the perceived kind is used: an unknown ".xyz" perceived as text
    // becomes "text/x-xyz".
    if (mime.isEmpty()) {
        const QString perceived = FSystem->PerceivedType(ext);
        if (!perceived.isEmpty())
            mime = perceived + "/x-" + ext.mid(1);
    }
    if (!mime.isEmpty())
        Add(ext, mime, 0);
    return mime;
}

QString TMimeTypes::GetFromUrl(const QString &AURL)
{
    return Get(UrlToFileName(AURL, QStringLiteral("index.html"), false));
}

QString TMimeTypes::GetFromContentDisposition(const QString &AContentDisposition) const
{
    QString text = AContentDisposition;
    return TextBetween(QStringLiteral("filename=\""), QStringLiteral("\""), text);
}

QString TMimeTypes::GetExtension(const QString &AMimeType)
{
    QString ext = FSystem ? FSystem->Extension(AMimeType) : QString();
    // Without a system answer the subtype is used: "application/pdf" gives ".pdf", while
    // "application/x-foo" gives ".x-foo" and is refused.
    if (ext.isEmpty()) {
        const qsizetype slash = AMimeType.indexOf('/');
        if (slash < 0)
            return {};
        ext = "." + AMimeType.mid(slash + 1);
        if (ext.contains(QLatin1String(".x-")))
            return {};
    }
    // The answer becomes part of a file name: nothing that leaves the folder.
    for (QChar c : ext) {
        if (c == '/' || c == '\\' || c.unicode() < ' ')
            return {};
    }
    if (ext.contains(QLatin1String("..")))
        return {};
    return ext;
}

QString TMimeTypes::GetMimeExts(const QString &AMime) const
{
    int index;
    if (!const_cast<TStrList &>(FMimeIndex).Find(AMime, index))
        return {};
    return static_cast<TStrList *>(FMimeIndex.Objects(index))->ToStringList().join(',');
}

void TMimeTypes::LoadFromFile(const QString &AFileName)
{
    TIniText ini;
    ini.LoadFromFile(AFileName, seAnsi);
    // The table is cleared only after the file has loaded, so a file that cannot be read throws
    // and leaves the table as it was.
    Clear(true);
    for (const QString &section : ini.ReadSections()) {
        AddCat(section);
        for (const QString &line : ini.ReadSectionValues(section)) {
            const qsizetype eq = line.indexOf('=');
            Add(line.left(eq), line.mid(eq + 1), -1);
        }
    }
}

void TMimeTypes::SaveToFile(const QString &AFileName, bool) const
{
    QString text;
    const QLatin1String crlf("\r\n");
    // Category 0, where Get caches system answers, is never saved, nor is any category whose name
    // starts with "*".
    for (int cat = 1; cat < FCats.Count(); ++cat) {
        const QString name = FCats.Strings(cat);
        if (name.startsWith('*'))
            continue;
        text += '[' + OneLineText(name) + ']' + crlf;
        const TStrList *mimes = CatMimes(cat);
        for (int m = 0; m < mimes->Count(); ++m) {
            const QString mime = mimes->Strings(m);
            int index;
            if (!const_cast<TStrList &>(FMimeIndex).Find(mime, index))
                continue;
            const auto *exts = static_cast<const TStrList *>(FMimeIndex.Objects(index));
            // A type writes every extension recorded for it, whatever category they were added
            // under.
            for (int e = 0; e < exts->Count(); ++e)
                text += '.' + OneLineText(exts->Strings(e)) + '=' + OneLineText(mime) + crlf;
        }
        text += crlf;
    }
    const QByteArray bytes = EncodeAnsiText(text);
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw EFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(AFileName, file.errorString()));
}

QString TMimeTypes::GetCat(int Index) const
{
    return FCats.Strings(Index);
}

int TMimeTypes::CatCount() const
{
    return FCats.Count();
}

int TMimeTypes::GetMimeByCatCount(int ACat) const
{
    const TStrList *mimes = CatMimes(ACat);
    return mimes ? mimes->Count() : 0;
}

QString TMimeTypes::GetMimeByCat(int ACat, int Index) const
{
    const TStrList *mimes = CatMimes(ACat);
    if (!mimes)
        throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(ACat));
    return mimes->Strings(Index);
}

QString TMimeTypes::Exts(int Index) const
{
    return FExtIndex.Strings(Index);
}

int TMimeTypes::ExtCount() const
{
    return FExtIndex.Count();
}

QString TMimeTypes::Mimes(int Index) const
{
    return FMimeIndex.Strings(Index);
}

int TMimeTypes::MimeCount() const
{
    return FMimeIndex.Count();
}

TMimeTypes &GetMimeTable()
{
    static TMimeTypes table;
    // The function-local static is built once on first call, with thread-safe initialisation; the
    // comma expression loads the defaults exactly once.
    static const bool loaded = (table.LoadDefault(), true);
    (void)loaded;
    return table;
}

// Bound during this file's static initialisation; code running in the static initialisation of
// other files should call GetMimeTable, as MimeTable may not be bound yet.
TMimeTypes &MimeTable = GetMimeTable();
