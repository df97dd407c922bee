/*
 * Tests TIGProjectSettings, the per-project crawl and naming template. It checks the defaults,
 * both standalone and inside a project. It checks the binary template format, written and read
 * through TParamStream and compared byte for byte with fixture files. It also checks how single
 * records are read (the page parser's low byte, the legacy image-filter mask, key spelling), how
 * errors are reported, the mapping from the legacy mask to MIME types, the standard parser
 * regexes, and the couplings of ExternalPages and FirstScanWebsite. Records builds a template file
 * that holds only the chosen records, and SettingsFiles gives each test an empty temporary folder
 * to write into.
 */
#include "IGClasses.h"
#include "TestUtil.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

namespace
{

// Folder of the fixture files, taken from the PELMORA_TEST_DATA build definition.
const QString DataDir = QStringLiteral(PELMORA_TEST_DATA);

// Copies a list's entries in their stored order, so EXPECT_EQ compares the whole contents and
// prints them on failure.
QStringList Items(const TStrList *list)
{
    return list->ToStringList();
}

// A template file made of the given records only.
QByteArray Records(const std::function<void(TParamStream &)> &write)
{
    // The buffer collects what the callback writes through ps; its bytes are returned as the file
    // content to pass to Write.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TParamStream ps(&buffer);
    write(ps);
    return buffer.data();
}

class SettingsFiles : public ::testing::Test
{
protected:
    QString Path(const QString &name) const { return FDir.filePath(name); }
    // A failed write is reported as a test failure, but the path is still returned, so the caller
    // carries on and fails at load time.
    QString Write(const QString &name, const QByteArray &bytes) const
    {
        EXPECT_TRUE(testutil::WriteFileBytes(Path(name), bytes));
        return Path(name);
    }
    // Removed together with its contents when the fixture is destroyed.
    QTemporaryDir FDir;
};

} // namespace

// A standalone template has no project, an empty ExcludeFilters list, {FileName} as both file-name
// templates and four image MIME types; the load tests below treat these as the values a default
// template must restore.
TEST(ProjectSettings, DefaultsOfATemplate)
{
    TIGProjectSettings s;
    EXPECT_EQ(s.Project(), nullptr);
    EXPECT_EQ(s.IntLinksPath(), QString());
    EXPECT_EQ(s.IntFileName(), QStringLiteral("{FileName}"));
    EXPECT_EQ(s.ExtLinksPath(), QString());
    EXPECT_EQ(s.ExtFileName(), QStringLiteral("{FileName}"));
    EXPECT_EQ(s.ScanDepth(), 1);
    EXPECT_EQ(s.ExtScanDepth(), 1);
    EXPECT_FALSE(s.NoUpperFolders());
    EXPECT_TRUE(s.ExternalFiles());
    EXPECT_FALSE(s.StoredExternalPages());
    EXPECT_FALSE(s.FirstScanWebsite());
    EXPECT_EQ(s.ImageFilter(), 0);
    EXPECT_EQ(s.OtherExts(), QString());
    EXPECT_EQ(s.ExcludeFilters()->Count(), 0);
    EXPECT_EQ(s.MinSize(), 15);
    EXPECT_EQ(s.MaxSize(), 0);
    EXPECT_EQ(s.MinWidth(), 100);
    EXPECT_EQ(s.MinHeight(), 100);
    EXPECT_FALSE(s.IsRestrictiveFilters());
    EXPECT_EQ(s.RestrictiveFilters()->Count(), 0);
    EXPECT_EQ(s.HighPriorityFilters()->Count(), 0);
    EXPECT_EQ(s.RegexList()->Count(), 0);
    EXPECT_TRUE(s.ExternalIgnoreMainPages());
    EXPECT_FALSE(s.IgnoreMainPage());
    EXPECT_TRUE(s.ScanImageLinks());
    EXPECT_TRUE(s.ProcessHttp());
    EXPECT_TRUE(s.ProcessHttps());
    EXPECT_EQ(Items(s.MimeTypes()), (QStringList{"image/gif", "image/jpeg", "image/png", "image/webp"}));
    EXPECT_EQ(s.CustomScript(), TIGProjectSettings::DefaultCustomScript());
    EXPECT_EQ(s.ChromiumInstances(), 3);
    EXPECT_EQ(s.PageParser(), ppBoth);
    EXPECT_TRUE(s.ChromiumStrictMode());
    EXPECT_FALSE(s.HandleMultiPage());
    // Sorted lists that ignore duplicates.
    s.MimeTypes()->Add(QStringLiteral("image/gif"));
    s.ExcludeFilters()->Add(QStringLiteral("b"));
    s.ExcludeFilters()->Add(QStringLiteral("a"));
    s.ExcludeFilters()->Add(QStringLiteral("b"));
    // "image/gif" was already one of the four defaults, so the count stays 4.
    EXPECT_EQ(s.MimeTypes()->Count(), 4);
    // "b", added twice, is kept once, and "a" sorts ahead of it even though it was added later.
    EXPECT_EQ(Items(s.ExcludeFilters()), (QStringList{"a", "b"}));
}

// Settings created by a project point back at it and start with "banner" and "thumb" excluded,
// unlike the empty list of a standalone template.
TEST(ProjectSettings, ProjectSettingsExcludeThumbsAndBanners)
{
    TIGProject project;
    EXPECT_EQ(project.Settings()->Project(), &project);
    EXPECT_EQ(Items(project.Settings()->ExcludeFilters()), (QStringList{"banner", "thumb"}));
}

// The default script is not empty, ends in CRLF, and every non-empty line between the CRLF
// separators begins with "//".
TEST(ProjectSettings, DefaultCustomScriptIsACommentedExample)
{
    const QString script = TIGProjectSettings::DefaultCustomScript();
    ASSERT_FALSE(script.isEmpty());
    EXPECT_TRUE(script.contains(QStringLiteral("parser.parsePage = function")));
    EXPECT_TRUE(script.contains(QStringLiteral("parser.parsePageDef();")));
    EXPECT_TRUE(script.contains(QStringLiteral("parser.sameDomains(")));
    EXPECT_TRUE(script.endsWith(QStringLiteral("\r\n")));
    for (const QString &line : script.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        EXPECT_TRUE(line.startsWith(QStringLiteral("//"))) << line.toStdString();
}

// The fixture was saved with "x" as the custom script and every other field at its default, so the
// script is the only field set before saving.
TEST_F(SettingsFiles, TemplateWithDefaultsIsByteExact)
{
    TIGProjectSettings s;
    s.SetCustomScript(QStringLiteral("x"));
    s.SaveToFile(Path("t"));
    EXPECT_EQ(testutil::ReadFileBytes(Path("t")),
              testutil::ReadFileBytes(DataDir + "/template_defaults.bin"));
}

// Fields are first moved away from the fixture, so each expectation proves the load overwrote
// them. Lists are replaced rather than merged, which drops the added "video/mp4" and "thumb".
// Saving again reproduces the fixture byte for byte.
TEST_F(SettingsFiles, LoadingATemplateRestoresEveryField)
{
    TIGProjectSettings s;
    s.SetIntFileName(QStringLiteral("changed"));
    s.SetScanDepth(9);
    s.SetExternalFiles(false);
    s.SetIgnoreMainPage(true);
    s.SetPageParser(ppSimple);
    s.SetChromiumStrictMode(false);
    s.MimeTypes()->Add(QStringLiteral("video/mp4"));
    s.ExcludeFilters()->Add(QStringLiteral("thumb"));
    s.LoadFromFile(DataDir + "/template_defaults.bin");
    EXPECT_EQ(s.IntFileName(), QStringLiteral("{FileName}"));
    EXPECT_EQ(s.ScanDepth(), 1);
    EXPECT_TRUE(s.ExternalFiles());
    EXPECT_FALSE(s.IgnoreMainPage());
    EXPECT_EQ(s.PageParser(), ppBoth);
    EXPECT_TRUE(s.ChromiumStrictMode());
    EXPECT_EQ(s.MimeTypes()->Count(), 4);
    EXPECT_EQ(s.ExcludeFilters()->Count(), 0);
    EXPECT_EQ(s.CustomScript(), QStringLiteral("x"));
    s.SaveToFile(Path("again"));
    EXPECT_EQ(testutil::ReadFileBytes(Path("again")),
              testutil::ReadFileBytes(DataDir + "/template_defaults.bin"));
}

// Every field away from its default, in both directions.
TEST_F(SettingsFiles, FullTemplateRoundTripIsByteExact)
{
    // The fixture sets every field away from its default; ScanDepth holds the largest int32 value.
    TIGProjectSettings s;
    s.LoadFromFile(DataDir + "/template_full.bin");
    EXPECT_EQ(s.IntLinksPath(), QStringLiteral("{Domain}\\{UrlPath}"));
    EXPECT_EQ(s.IntFileName(), QStringLiteral("{PageTitle} {AutoNo}"));
    EXPECT_EQ(s.ExtLinksPath(), QStringLiteral("ext\\{Domain}"));
    EXPECT_EQ(s.ExtFileName(), QStringLiteral("x{FileName}"));
    EXPECT_EQ(s.ScanDepth(), 2147483647);
    EXPECT_EQ(s.ExtScanDepth(), 3);
    EXPECT_TRUE(s.NoUpperFolders());
    EXPECT_FALSE(s.ExternalFiles());
    EXPECT_TRUE(s.StoredExternalPages());
    // ExternalPages reads false even though the stored flag is true, because ExternalFiles is off
    // (see ExternalPagesNeedsFilesAndDepth).
    EXPECT_FALSE(s.ExternalPages()); // no external files
    EXPECT_FALSE(s.ExternalIgnoreMainPages());
    EXPECT_TRUE(s.IgnoreMainPage());
    EXPECT_FALSE(s.ScanImageLinks());
    EXPECT_TRUE(s.FirstScanWebsite());
    EXPECT_EQ(s.ImageFilter(), -2);
    // ImageFilter -2 alone would fill an empty list with just "image/jpeg", but a MimeTypes record
    // read from the file is kept as stored.
    EXPECT_EQ(Items(s.MimeTypes()), (QStringList{"audio/ogg", "image/jpeg"})); // not widened by the mask
    EXPECT_EQ(s.OtherExts(), QStringLiteral("psd,tga"));
    EXPECT_EQ(Items(s.ExcludeFilters()), (QStringList{"ads", "thumb"}));
    EXPECT_EQ(s.MinSize(), -1);
    EXPECT_EQ(s.MaxSize(), 4096);
    EXPECT_EQ(s.MinWidth(), 640);
    EXPECT_EQ(s.MinHeight(), 480);
    EXPECT_TRUE(s.IsRestrictiveFilters());
    EXPECT_EQ(Items(s.RestrictiveFilters()), (QStringList{"/gallery/", ":regex: p\\d+"}));
    // High-priority filters keep their file order ("zeta" before "alpha"), unlike the sorted
    // lists.
    EXPECT_EQ(Items(s.HighPriorityFilters()), (QStringList{"zeta", "alpha"}));
    EXPECT_FALSE(s.ProcessHttp());
    EXPECT_FALSE(s.ProcessHttps());
    EXPECT_EQ(Items(s.RegexList()), (QStringList{"img=(\\w+)", "http://x.test/{$1}.jpg"}));
    // Non-ASCII text and CRLF line ends in the script survive the round trip.
    EXPECT_EQ(s.CustomScript(), QStringLiteral("// Stra\u00DFe\r\nparser.parsePageDef();\r\n"));
    EXPECT_EQ(s.PageParser(), ppSimple);
    EXPECT_EQ(s.ChromiumInstances(), 8);
    EXPECT_TRUE(s.ChromiumStrictMode());
    EXPECT_TRUE(s.HandleMultiPage());
    s.SaveToFile(Path("again"));
    EXPECT_EQ(testutil::ReadFileBytes(Path("again")),
              testutil::ReadFileBytes(DataDir + "/template_full.bin"));

    // A project's settings write the same template.
    TIGProject project;
    // Loading into a project's settings replaces the project's default exclude filters, so the
    // saved file matches the fixture as well.
    project.Settings()->LoadFromFile(DataDir + "/template_full.bin");
    project.Settings()->SaveToFile(Path("from-project"));
    EXPECT_EQ(testutil::ReadFileBytes(Path("from-project")),
              testutil::ReadFileBytes(DataDir + "/template_full.bin"));
}

// Only the lowest byte of the record selects the parser. 0x00000102 and 0x7F000002 both end in 2
// and give ppBoth, 0x00010100 ends in 0 and gives ppSimple, and 7 matches no parser and falls back
// to ppBoth. The higher bytes are not read into the two flags, which stay false even where those
// bytes are not zero.
TEST_F(SettingsFiles, PageParserRecordUsesOnlyItsLowByte)
{
    struct Case {
        int32_t record;
        TIGPageParser parser;
    } cases[] = {
        {0x00000102, ppBoth}, {0x00000001, ppChromium}, {0x00010100, ppSimple},
        {0x7F000002, ppBoth}, {0x00000007, ppBoth}, // no such parser
    };
    for (const Case &c : cases) {
        TIGProjectSettings s;
        // Non-default values are set before loading, so a load that touched them would show.
        s.SetPageParser(ppSimple);
        s.SetChromiumStrictMode(false);
        s.SetHandleMultiPage(false);
        // Each case writes a file that holds nothing but the PageParser record.
        const QString file = Write("pp", Records([&](TParamStream &ps) {
                                       ps.WriteInteger(QStringLiteral("PageParser"), c.record);
                                   }));
        s.LoadFromFile(file);
        EXPECT_EQ(s.PageParser(), c.parser) << c.record;
        EXPECT_FALSE(s.ChromiumStrictMode()) << c.record;
        EXPECT_FALSE(s.HandleMultiPage()) << c.record;
    }
}

// The writer stores the two flags beside the parser. For ppChromium with strict mode off and
// multi-page on, the four value bytes are 1, 0, 1, 0.
TEST_F(SettingsFiles, PageParserIsWrittenWithTheTwoFlagsAbove)
{
    TIGProjectSettings s;
    s.SetPageParser(ppChromium);
    s.SetChromiumStrictMode(false);
    s.SetHandleMultiPage(true);
    s.SaveToFile(Path("t"));
    const QByteArray bytes = testutil::ReadFileBytes(Path("t"));
    // The search key is the record name, its terminating zero and the four bytes the writer puts
    // after the name; the value follows right after them.
    const QByteArray key = QByteArrayLiteral("PageParser") + '\0' + QByteArray("\x01\0\0\0", 4);
    const qsizetype at = bytes.indexOf(key);
    ASSERT_GE(at, 0);
    EXPECT_EQ(bytes.mid(at + key.size(), 4), QByteArray("\x01\x00\x01\x00", 4));
}

// The template loader reads "IgnoreMainPages" into IgnoreMainPage. It skips the project file's key
// "IgnoreMainPage" and a lower-case spelling, while MinSize in the same file is read, which shows
// the file itself was loaded.
TEST_F(SettingsFiles, KeysOfTheProjectFileAreNotTemplateKeys)
{
    TIGProjectSettings s;
    const QString file = Write("t", Records([](TParamStream &ps) {
                                   ps.WriteBoolean(QStringLiteral("IgnoreMainPage"), true);
                                   ps.WriteInteger(QStringLiteral("MinSize"), 99);
                                   ps.WriteBoolean(QStringLiteral("ignoremainpages"), true);
                               }));
    s.LoadFromFile(file);
    EXPECT_FALSE(s.IgnoreMainPage());
    EXPECT_EQ(s.MinSize(), 99);
    const QString spelled = Write(
        "t2", Records([](TParamStream &ps) { ps.WriteBoolean(QStringLiteral("IgnoreMainPages"), true); }));
    s.LoadFromFile(spelled);
    EXPECT_TRUE(s.IgnoreMainPage());
}

// An empty MimeTypes record followed by the legacy mask: the empty list is filled from ImageFilter
// -2, which here gives just "image/jpeg".
TEST_F(SettingsFiles, LoadingALegacyFilterMaskFillsTheMimeTypes)
{
    TIGProjectSettings s;
    const QString file = Write("t", Records([](TParamStream &ps) {
                                   ps.WriteStrings(QStringLiteral("MimeTypes"), nullptr);
                                   ps.WriteInteger(QStringLiteral("ImageFilter"), -2);
                               }));
    s.LoadFromFile(file);
    EXPECT_EQ(Items(s.MimeTypes()), QStringList{"image/jpeg"});
}

// A missing file and a folder that does not exist both raise EFileError.
TEST_F(SettingsFiles, FileErrorsPropagate)
{
    TIGProjectSettings s;
    EXPECT_THROW(s.LoadFromFile(Path("missing")), EFileError);
    EXPECT_THROW(s.SaveToFile(Path("no/such/folder/t")), EFileError);
    // A record cut in the middle of its value.
    QByteArray bytes = testutil::ReadFileBytes(DataDir + "/template_defaults.bin");
    // Cutting the file 20 bytes after the start of the "MimeTypes" name leaves that record's value
    // incomplete, which raises EParamStream rather than EFileError.
    bytes.truncate(bytes.indexOf("MimeTypes") + 20);
    EXPECT_THROW(s.LoadFromFile(Write("cut", bytes)), EParamStream);
}

TEST_F(SettingsFiles, FailedSaveKeepsTheOldTemplate)
{
    TIGProjectSettings s;
    s.SetCustomScript(QStringLiteral("x"));
    s.SaveToFile(Path("t"));
    const QByteArray before = testutil::ReadFileBytes(Path("t"));
    // The folder is made read-only so the save cannot replace the file; MinSize is changed so that
    // a written file would differ from the earlier one.
    QFile::setPermissions(FDir.path(), QFile::ReadOwner | QFile::ExeOwner);
    s.SetMinSize(1);
    const bool writable = QFileInfo(FDir.path()).isWritable(); // root ignores permissions
    if (!writable)
        EXPECT_THROW(s.SaveToFile(Path("t")), EFileError);
    // Write permission is restored before the comparison, so the file can be read and
    // QTemporaryDir can remove the folder.
    QFile::setPermissions(FDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!writable)
        EXPECT_EQ(testutil::ReadFileBytes(Path("t")), before);
}

// UpdateMimeFilters fills an emptied MimeTypes list from the ImageFilter mask, and the expected
// lists are sorted. -2 gives only "image/jpeg", 64 and 0x200 each give all 19 listed types, 0
// gives none, and the OR of 1, 2, 4, 8, 16, 32 and 128 gives the seven video types.
TEST(ProjectSettings, UpdateMimeFiltersFromTheLegacyMask)
{
    const QStringList all = {
        "audio/midi",      "audio/mpeg",   "audio/ogg",      "audio/x-flac",  "audio/x-monkeys-audio",
        "audio/x-ms-wma",  "image/bmp",    "image/gif",      "image/jpeg",    "image/png",
        "image/tiff",      "image/x-icon", "video/avi",      "video/mp4",     "video/mpeg",
        "video/quicktime", "video/x-flv",  "video/x-ms-asf", "video/x-ms-wmv"};
    struct Case {
        int32_t mask;
        QStringList expected;
    } cases[] = {
        {-2, {"image/jpeg"}},
        {64, all},
        {0x200, all},
        {0, {}},
        {1 | 2 | 4 | 8 | 16 | 32 | 128,
         {"video/avi", "video/mp4", "video/mpeg", "video/quicktime", "video/x-flv", "video/x-ms-asf",
          "video/x-ms-wmv"}},
    };
    for (const Case &c : cases) {
        TIGProjectSettings s;
        s.MimeTypes()->Clear();
        s.SetImageFilter(c.mask);
        s.UpdateMimeFilters();
        EXPECT_EQ(Items(s.MimeTypes()), c.expected) << c.mask;
    }
    EXPECT_EQ(all.size(), 19);
    // With the four defaults still in place, the same call changes nothing, so only an empty list
    // is filled from the mask.
    TIGProjectSettings kept;
    kept.SetImageFilter(-2);
    kept.UpdateMimeFilters();
    EXPECT_EQ(kept.MimeTypes()->Count(), 4);
}

// AddStandardParserRegex adds five pairs to the settings' own RegexList: a pattern on each even
// line and the replacement "{$1}" on the odd line after it.
TEST(ProjectSettings, StandardParserRegex)
{
    TIGProjectSettings s;
    s.AddStandardParserRegex();
    const QStringList lines = Items(s.RegexList());
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines[0], QStringLiteral(R"re(onclick\s*=\s*"?[\.\w]+\('([^']+)')re"));
    EXPECT_EQ(lines[2], QStringLiteral(R"re(javascript:[\w]+\('([^']+)')re"));
    EXPECT_EQ(lines[4], QStringLiteral(R"re('(https?://[^']+)')re"));
    EXPECT_EQ(lines[6], QStringLiteral(R"re("(https?://[^"]+)")re"));
    EXPECT_EQ(lines[8], QStringLiteral(R"re((?:\?|=)(https?://[^'"&]+))re"));
    for (int i = 1; i < 10; i += 2)
        EXPECT_EQ(lines[i], QStringLiteral("{$1}"));

    TStrList one;
    one.Add(QStringLiteral("only"));
    // Given a list that already has entries, the call leaves it untouched.
    s.AddStandardParserRegex(&one);
    EXPECT_EQ(Items(&one), QStringList{"only"});
    TStrList other;
    // An empty list passed in gets all ten lines, and calls aimed at other lists leave RegexList
    // at its ten.
    s.AddStandardParserRegex(&other);
    EXPECT_EQ(other.Count(), 10);
    EXPECT_EQ(s.RegexList()->Count(), 10);
}

// ExternalPages is true only when external files are on, the stored flag is set and the depth is
// usable; depths 0 and -1 make it false. StoredExternalPages returns the stored flag in every
// case.
TEST(ProjectSettings, ExternalPagesNeedsFilesAndDepth)
{
    struct Case {
        bool files, pages;
        int depth;
        bool expected;
    } cases[] = {
        {true, true, 1, true},   {true, true, 0, false},  {false, true, 1, false},
        {true, false, 1, false}, {true, true, -1, false},
    };
    for (const Case &c : cases) {
        TIGProjectSettings s;
        s.SetExternalFiles(c.files);
        s.SetExtScanDepth(c.depth);
        s.SetExternalPages(c.pages);
        EXPECT_EQ(s.ExternalPages(), c.expected);
        EXPECT_EQ(s.StoredExternalPages(), c.pages);
    }
}

// For settings that belong to a project, switching FirstScanWebsite reorders that project's
// frontier. When it is on, the page comes first and ImagesAreFirst is false; when it is off, the
// media block moves back to the front. Standalone settings only store the flag.
TEST(ProjectSettings, FirstScanWebsiteMovesTheProjectsMediaBlock)
{
    TIGProject project;
    TResumeUrls *frontier = project.ResumeUrls();
    frontier->AddUrl(QStringLiteral("http://x.test/m.jpg"), QString(), 1, true);
    frontier->AddUrl(QStringLiteral("http://x.test/p.html"), QString(), 1, true);
    project.Settings()->SetFirstScanWebsite(true);
    EXPECT_FALSE(frontier->ImagesAreFirst());
    EXPECT_EQ(frontier->Strings(0), QStringLiteral("http://x.test/p.html"));
    project.Settings()->SetFirstScanWebsite(false);
    EXPECT_TRUE(frontier->ImagesAreFirst());
    EXPECT_EQ(frontier->Strings(0), QStringLiteral("http://x.test/m.jpg"));
    TIGProjectSettings alone;
    alone.SetFirstScanWebsite(true);
    EXPECT_TRUE(alone.FirstScanWebsite());
}
