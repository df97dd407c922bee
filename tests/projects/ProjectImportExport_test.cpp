/*
 * Tests the project text import and export. ExportProject writes a project's fields as INI-style
 * sections and keys, and ImportProject reads such lines back into a new TIGProject, along with a
 * tree path and a format version. EncodeIniValue and DecodeIniValue handle the quoting and percent
 * escaping of single values. The fixture points the global ProjectsDir at a temporary folder and
 * clears DefDestDir before each test, then restores both, so the destination a test sees depends
 * only on what it sets itself. Most tests import hand-written text and check the values kept, how
 * names and paths are cleaned, the import limits, and refusals raised as EProjectImport or
 * EProjectNoData.
 */
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "PathSafety.h"
#include "ProjectImportExport.h"
#include "StrList.h"
#include "TestUtil.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <ostream>
#include <random>

namespace
{

// Folder of the expected export and legacy project files. PELMORA_TEST_DATA is joined to the
// literal at compile time, so it must expand to a string literal.
const QString DataDir = QStringLiteral(PELMORA_TEST_DATA "/import/");

// Turns a TStrList into a QStringList so gtest can compare two lists and print both on failure.
// The pointer must not be null.
QStringList Items(const TStrList *list)
{
    return list->ToStringList();
}

// SetTextStr splits the text into lines, the form ImportProject takes.
std::unique_ptr<TStrList> LinesOf(const QString &text)
{
    auto lines = std::make_unique<TStrList>();
    lines->SetTextStr(text);
    return lines;
}

class ImportExport : public ::testing::Test
{
protected:
    // Saves the globals before changing them so TearDown can put them back. DefDestDir starts
    // empty, so no default download folder is known until a test sets one, as the destination
    // tests do.
    void SetUp() override
    {
        FOldProjectsDir = ProjectsDir;
        FOldDefDestDir = DefDestDir;
        ProjectsDir = FProjects.path() + QLatin1Char('/');
        DefDestDir.clear();
    }
    // gtest runs TearDown after a failed expectation as well, so later tests in the run still see
    // the saved values.
    void TearDown() override
    {
        ProjectsDir = FOldProjectsDir;
        DefDestDir = FOldDefDestDir;
    }

    // FPath and FVersion are set to "unset" before every import, so a test can tell whether
    // ImportProject wrote them. The refusal tests use this to check that a refused text leaves the
    // path untouched.
    std::unique_ptr<TIGProject> Import(const QString &text)
    {
        FPath = QStringLiteral("unset");
        FVersion = QStringLiteral("unset");
        return ImportProject(*LinesOf(text), FPath, FVersion);
    }

    // A project with every exported field away from its default.
    std::unique_ptr<TIGProject> FullProject() const
    {
        auto p = std::make_unique<TIGProject>();
        // The title holds a quote, a percent sign and a CR LF pair, all characters EncodeIniValue
        // escapes, so the export and the round trip both exercise the escaping.
        p->SetTitle(QStringLiteral("Cats \"best\" 100%\r\nof the web"));
        // An absolute destination. Export keeps only its last folder name, as
        // ADestinationTravelsAsItsLastFolderName checks.
        p->SetDestinationDir(QStringLiteral("/srv/pictures/Cats/"));
        p->SetRepositoryId(4711);
        p->StartUrls()->Add(QStringLiteral("http://cats.example/gallery/"));
        // The second address carries '&' and '%', which must come back unchanged.
        p->StartUrls()->Add(QStringLiteral("https://example.org/x?a=1&b=%"));
        p->SetManualLogin(true);
        TIGProjectSettings &s = *p->Settings();
        s.SetIntLinksPath(QStringLiteral("{UrlPath}"));
        s.SetIntFileName(QStringLiteral("{Title}-{FileName}"));
        s.SetExtLinksPath(QStringLiteral("{Domain}\\{UrlPath}"));
        s.SetExtFileName(QStringLiteral("{FileName}"));
        s.SetScanDepth(3);
        s.SetNoUpperFolders(false);
        s.SetExternalFiles(true);
        // ExternalPages is stored as true here.
        // ExportLeavesPathOutWithoutTreeNodeAndUsesTheExternalPagesGetter sets ExtScanDepth to 0
        // to show that the exported value follows the getter, not this flag.
        s.SetExternalPages(true);
        s.SetExtScanDepth(2);
        // Exported as FirstScanPages=1 but never imported, so the round trip expects false and
        // edits this line before comparing the two exports.
        s.SetFirstScanWebsite(true);
        s.SetIgnoreMainPage(true);
        s.SetScanImageLinks(true);
        // The lists are cleared first so they hold exactly these entries. A new project starts
        // with entries of its own; the exclude filters, for example, start with "thumb" and
        // "banner".
        s.MimeTypes()->Clear();
        s.MimeTypes()->Add(QStringLiteral("video/mp4"));
        s.MimeTypes()->Add(QStringLiteral("image/jpeg"));
        s.MimeTypes()->Add(QStringLiteral("image/gif"));
        s.ExcludeFilters()->Clear();
        s.ExcludeFilters()->Add(QStringLiteral("avatar"));
        s.ExcludeFilters()->Add(QStringLiteral("/ads/"));
        s.SetIsRestrictiveFilters(true);
        s.RestrictiveFilters()->Add(QStringLiteral("/gallery/"));
        // The script's CR LF must survive encoding and decoding unchanged, unlike the title's.
        s.SetCustomScript(QStringLiteral("// cats\r\nparser.parsePageDef();"));
        s.SetPageParser(ppBoth);
        s.SetChromiumInstances(4);
        s.SetMinSize(20);
        s.SetMaxSize(5000);
        s.SetMinWidth(300);
        s.SetMinHeight(200);
        return p;
    }

    // A member, so the temporary folder lasts as long as the fixture. ProjectsDir points into it
    // only between SetUp and TearDown.
    QTemporaryDir FProjects;
    QString FOldProjectsDir;
    QString FOldDefDestDir;
    QString FPath;
    QString FVersion;
};

// The smallest text that imports: one start address. Without one, the import is refused with "no
// start address".
const QString MinimalText = QStringLiteral("[StartingAddresses]\nCount=1\nURL1=\"http://a.example/\"\n");

} // namespace

TEST(IniValue, EncodeEscapesOnlyPercentQuoteAndLineBreaks)
{
    struct Case {
        QString plain;
        QString encoded;
    } cases[] = {
        {QString(), QStringLiteral("\"\"")},
        {QStringLiteral("plain text"), QStringLiteral("\"plain text\"")},
        {QStringLiteral("100%"), QStringLiteral("\"100%25\"")},
        {QStringLiteral("say \"hi\""), QStringLiteral("\"say %22hi%22\"")},
        {QStringLiteral("a\r\nb\nc\rd"), QStringLiteral("\"a%0D%0Ab%0Ac%0Dd\"")},
        // "%" goes first, so an escape written by the user stays literal.
        {QStringLiteral("%22"), QStringLiteral("\"%2522\"")},
        {QStringLiteral("ключ 猫 =;[x]"), QStringLiteral("\"ключ 猫 =;[x]\"")},
    };
    // Each case is checked in both directions, so every encoded form decodes back to its plain
    // text. The empty string encodes as a bare pair of quotes.
    for (const Case &c : cases) {
        EXPECT_EQ(EncodeIniValue(c.plain), c.encoded);
        EXPECT_EQ(DecodeIniValue(c.encoded), c.plain);
    }
}

TEST(IniValue, DecodeAcceptsAnyEscapeAndOlderQuoting)
{
    struct Case {
        QString raw;
        QString decoded;
    } cases[] = {
        {QStringLiteral("unquoted"), QStringLiteral("unquoted")},
        {QStringLiteral("\""), QStringLiteral("\"")},
        {QStringLiteral("\"\""), QString()},
        {QStringLiteral("\"only start"), QStringLiteral("\"only start")},
        {QStringLiteral("\"doubled \"\"quote\"\"\""), QStringLiteral("doubled \"quote\"")},
        {QStringLiteral("a%41%4a%4A"), QStringLiteral("aAJJ")},
        {QStringLiteral("%e9t%E9"), QStringLiteral("\u00e9t\u00e9")},
        {QStringLiteral("%FF"), QStringLiteral("\u00ff")},
        // Code 0 and bad hex drop the escape with its two characters.
        {QStringLiteral("a%00b"), QStringLiteral("ab")},
        {QStringLiteral("a%zzb"), QStringLiteral("ab")},
        {QStringLiteral("a%+1b"), QStringLiteral("ab")},
        {QStringLiteral("end%4"), QStringLiteral("end")},
        {QStringLiteral("end%"), QStringLiteral("end")},
        {QStringLiteral("%%41"), QStringLiteral("1")},
        {QStringLiteral("\"%22\""), QStringLiteral("\"")},
    };
    // Trace of two cases. In "%%41" the first '%' takes "%4" as its two characters; that is bad
    // hex, so the escape is dropped with them and "1" is left. In "\"%22\"" the outer quotes go
    // first, then %22 decodes to a quote. Escapes decode to single code points, so %e9 gives é and
    // not a UTF-8 byte.
    for (const Case &c : cases)
        EXPECT_EQ(DecodeIniValue(c.raw), c.decoded) << c.raw.toStdString();
}

TEST_F(ImportExport, ExportWritesSectionsKeysAndEmptyLinesInOrder)
{
    auto p = FullProject();
    TStrList lines;
    // ExportProject appends rather than replacing: the "kept" line must still be first, and it is
    // then deleted so the rest can be compared with the stored file.
    lines.Add(QStringLiteral("kept"));
    ExportProject(p.get(), lines, QStringLiteral("Animals/Pets"));
    ASSERT_EQ(lines[0], QStringLiteral("kept"));
    lines.Delete(0);

    TStrList expected;
    // The expected text lives in exported.plprj. Any change to key names, key order or empty lines
    // must be made there as well.
    expected.LoadFromFile(DataDir + QStringLiteral("exported.plprj"));
    EXPECT_EQ(Items(&lines), Items(&expected));
}

TEST_F(ImportExport, ExportLeavesPathOutWithoutTreeNodeAndUsesTheExternalPagesGetter)
{
    auto p = FullProject();
    p->Settings()->SetExtScanDepth(0); // the stored flag stays true
    TStrList lines;
    // No path is passed, so no "Path=" line may appear.
    ExportProject(p.get(), lines);
    const QStringList text = Items(&lines);
    EXPECT_FALSE(
        std::any_of(text.begin(), text.end(), [](const QString &l) { return l.startsWith("Path="); }));
    // The stored flag is true, yet the line reads 0 because the exported value comes from the
    // getter, which follows the zero scan depth.
    EXPECT_TRUE(text.contains(QStringLiteral("ExternalPages=0")));
    EXPECT_TRUE(text.contains(QStringLiteral("FormatVersion=4.0")));
    // The title's quote and line break never reach the text raw.
    const QString title = text.filter(QRegularExpression("^Title=")).value(0);
    // Only the two quotes around the value are left; the title's own quotes went out as %22.
    EXPECT_EQ(title.count('"'), 2);
    EXPECT_FALSE(lines.Text().contains(QStringLiteral("\r\nof the web")));
}

TEST_F(ImportExport, RoundTripKeepsEveryExportedField)
{
    auto original = FullProject();
    TStrList lines;
    ExportProject(original.get(), lines, QStringLiteral("Animals/Pets"));

    // Through a file as the main window stores it.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("cats.plprj"));
    // Saving and loading through a real file puts the on-disk encoding into the round trip as
    // well.
    lines.SaveToFile(file);
    TStrList loaded;
    loaded.LoadFromFile(file);

    QString path, version;
    auto p = ImportProject(loaded, path, version);
    ASSERT_TRUE(p);
    EXPECT_EQ(path, QStringLiteral("Animals/Pets"));
    EXPECT_EQ(version, QStringLiteral("4.0"));
    // The line break travels encoded; a title shown on one line drops it.
    EXPECT_EQ(p->Title(), QStringLiteral("Cats \"best\" 100%of the web"));
    EXPECT_EQ(p->RepositoryId(), 4711);
    EXPECT_EQ(Items(p->StartUrls()), Items(original->StartUrls()));
    EXPECT_TRUE(p->ManualLogin());
    // An imported project is unattached: no download manager, no owner, and an Index of its own
    // rather than the exported one's.
    EXPECT_EQ(p->DownloadManager(), nullptr);
    EXPECT_EQ(p->Owner(), nullptr);
    EXPECT_NE(p->Index(), original->Index());

    const TIGProjectSettings &a = *original->Settings();
    const TIGProjectSettings &b = *p->Settings();
    EXPECT_EQ(b.IntLinksPath(), a.IntLinksPath());
    EXPECT_EQ(b.IntFileName(), a.IntFileName());
    EXPECT_EQ(b.ExtLinksPath(), a.ExtLinksPath());
    EXPECT_EQ(b.ExtFileName(), a.ExtFileName());
    EXPECT_EQ(b.ScanDepth(), 3);
    EXPECT_FALSE(b.NoUpperFolders());
    EXPECT_TRUE(b.ExternalFiles());
    // StoredExternalPages reads the flag itself, which must come back true.
    EXPECT_TRUE(b.StoredExternalPages());
    EXPECT_EQ(b.ExtScanDepth(), 2);
    EXPECT_FALSE(b.FirstScanWebsite()); // never carried over
    EXPECT_TRUE(b.IgnoreMainPage());
    EXPECT_TRUE(b.ScanImageLinks());
    EXPECT_EQ(Items(b.MimeTypes()), Items(a.MimeTypes()));
    EXPECT_EQ(Items(b.ExcludeFilters()), Items(a.ExcludeFilters()));
    EXPECT_TRUE(b.IsRestrictiveFilters());
    EXPECT_EQ(Items(b.RestrictiveFilters()), Items(a.RestrictiveFilters()));
    EXPECT_EQ(b.CustomScript(), a.CustomScript());
    EXPECT_EQ(b.PageParser(), ppBoth);
    EXPECT_EQ(b.ChromiumInstances(), 4);
    EXPECT_EQ(b.MinSize(), 20);
    EXPECT_EQ(b.MaxSize(), 5000);
    EXPECT_EQ(b.MinWidth(), 300);
    EXPECT_EQ(b.MinHeight(), 200);

    // Exporting the import gives the same text, but for the flag that is never
    // imported and the title's line break.
    TStrList again;
    ExportProject(p.get(), again, path);
    QStringList first = Items(&lines);
    // The first export is edited in the two places an import does not carry over: FirstScanPages
    // becomes 0 and the title loses its escaped CR LF. After that the second export must match it
    // line for line.
    first.replace(first.indexOf(QStringLiteral("FirstScanPages=1")), QStringLiteral("FirstScanPages=0"));
    first.replaceInStrings(QStringLiteral("100%25%0D%0Aof"), QStringLiteral("100%25of"));
    EXPECT_EQ(Items(&again), first);
}

TEST_F(ImportExport, NonLatinTextSurvivesAFileAndOlderTextsAreReadAsWindows1252)
{
    auto original = FullProject();
    original->SetTitle(QStringLiteral("Кошки 猫 ΓΑΤΑ"));
    original->StartUrls()->Clear();
    original->StartUrls()->Add(QStringLiteral("http://пример.рф/кошки/"));
    TStrList lines;
    ExportProject(original.get(), lines);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("x.plprj"));
    lines.SaveToFile(file);
    const QByteArray bytes = testutil::ReadFileBytes(file);
    // The file is written without a UTF-8 byte order mark, yet its bytes are UTF-8.
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.contains(QStringLiteral("Кошки 猫").toUtf8()));

    TStrList loaded;
    loaded.LoadFromFile(file);
    QString path, version;
    auto p = ImportProject(loaded, path, version);
    EXPECT_EQ(p->Title(), original->Title());
    EXPECT_EQ(Items(p->StartUrls()), Items(original->StartUrls()));

    TStrList legacy;
    // The legacy file is Windows-1252 text, and LoadFromFile must read its accented letters and
    // euro sign as well as the UTF-8 file above.
    legacy.LoadFromFile(DataDir + QStringLiteral("legacy_cp1252.plprj"));
    auto old = ImportProject(legacy, path, version);
    EXPECT_EQ(old->Title(), QStringLiteral("Café naïve € pictures"));
    EXPECT_EQ(Items(old->StartUrls()), QStringList{QStringLiteral("http://example.com/café/")});
    // A text without a FormatVersion key counts as version 2.8 and has no tree path.
    EXPECT_EQ(version, QStringLiteral("2.8"));
    EXPECT_EQ(path, QString());
    // The older folder flag, then the legacy mask with bits 0 and 1 clear.
    EXPECT_EQ(old->Settings()->IntLinksPath(), QStringLiteral("{UrlPath}"));
    EXPECT_EQ(old->Settings()->ExtLinksPath(), QStringLiteral("{Domain}\\{UrlPath}"));
    // -4 in two's complement has every bit set except bits 0 and 1. Compare the -2 an import
    // without the key gets, where only bit 0 is clear.
    EXPECT_EQ(old->Settings()->ImageFilter(), -4);
    EXPECT_EQ(Items(old->Settings()->MimeTypes()),
              (QStringList{QStringLiteral("image/gif"), QStringLiteral("image/jpeg")}));
    EXPECT_EQ(old->Settings()->OtherExts(), QStringLiteral("zip,rar"));
}

TEST_F(ImportExport, MissingKeysGiveTheImportDefaultsNotThoseOfANewProject)
{
    const TIGProject fresh;
    // Where the import defaults agree with a new project, the test compares against fresh. It
    // spells out the ones that differ: ScanImageLinks is false here but true on a new project, and
    // the exclude filters start empty.
    auto p = Import(MinimalText);
    EXPECT_EQ(p->Title(), QStringLiteral("Unnamed Project"));
    EXPECT_EQ(p->RepositoryId(), 0);
    EXPECT_EQ(FPath, QString());
    EXPECT_EQ(FVersion, QStringLiteral("2.8"));
    EXPECT_FALSE(p->ManualLogin());
    const TIGProjectSettings &s = *p->Settings();
    EXPECT_EQ(s.IntLinksPath(), fresh.Settings()->IntLinksPath());
    EXPECT_EQ(s.IntFileName(), fresh.Settings()->IntFileName());
    EXPECT_EQ(s.ExtLinksPath(), fresh.Settings()->ExtLinksPath());
    EXPECT_EQ(s.ExtFileName(), fresh.Settings()->ExtFileName());
    EXPECT_EQ(s.ScanDepth(), 1);
    EXPECT_TRUE(s.NoUpperFolders());
    EXPECT_TRUE(s.ExternalFiles());
    EXPECT_FALSE(s.StoredExternalPages());
    EXPECT_EQ(s.ExtScanDepth(), 0);
    EXPECT_FALSE(s.FirstScanWebsite());
    // FirstScanPages is never imported, yet the resume list of an imported project still puts
    // images first.
    EXPECT_TRUE(p->ResumeUrls()->ImagesAreFirst());
    EXPECT_FALSE(s.IgnoreMainPage());
    EXPECT_FALSE(s.ScanImageLinks());
    EXPECT_TRUE(fresh.Settings()->ScanImageLinks());
    EXPECT_EQ(s.ImageFilter(), -2);
    EXPECT_EQ(Items(s.MimeTypes()), QStringList{QStringLiteral("image/jpeg")});
    EXPECT_EQ(s.OtherExts(), QString());
    EXPECT_EQ(s.ExcludeFilters()->Count(), 0); // "thumb" and "banner" of a new project go
    EXPECT_FALSE(s.IsRestrictiveFilters());
    EXPECT_EQ(s.RestrictiveFilters()->Count(), 0);
    EXPECT_EQ(s.CustomScript(), QString());
    EXPECT_EQ(s.PageParser(), ppSimple);
    EXPECT_EQ(s.ChromiumInstances(), 2);
    EXPECT_EQ(s.MinSize(), 15);
    EXPECT_EQ(s.MaxSize(), 0);
    EXPECT_EQ(s.MinWidth(), 100);
    EXPECT_EQ(s.MinHeight(), 100);
}

// A title and the tree folders shown from it lose control characters
// (terminal escapes among them) and direction marks, which would reverse
// what follows them on the screen.
TEST_F(ImportExport, TitlesAndTreeFoldersLoseControlAndDirectionMarks)
{
    struct TCase {
        QString Title, Path;
        QString ShownTitle, ShownPath;
    };
    // Trace of the first case: %1B decodes to an escape byte, which is dropped, while the visible
    // "[31m" stays as text and U+202E is removed. The last case has nothing left, so it gets the
    // title of an unnamed project.
    const TCase cases[] = {
        {"Ctl%1B[31mRED\u202Eevil", "", "Ctl[31mREDevil", ""},
        {"\u2066Cats\u2069%9B and%7F dogs\u202A", "Pets\u202D/\u202B%07Cats", "Cats and dogs", "Pets/Cats"},
        // Invisible format characters of every kind.
        {"Ca\u200Bts\uFEFF\u00AD\u2060", "\u200BPets\u2060/Ca\u00ADts", "Cats", "Pets/Cats"},
        // Folders that would read as "..": dropped.
        {"Cats", "..\u200B/\uFEFF../.\u00AD./\u2060../\uFF0E\uFF0E/\u2024\u2024/Pets", "Cats", "Pets"},
        // Variation selectors are dropped as well, and ideographic full stops
        // read as dots.
        {"Ca\uFE0Fts\U000E0100", "..\uFE0F/.\U000E0100./\u3002\u3002/\uFF61\uFF61/Pe\uFE0Ets", "Cats",
         "Pets"},
        {"Two %0D%0Alines%09here", "A%0AB/C", "Two lineshere", "AB/C"},
        // Nothing left: the title of a project without one.
        {"%1B%0D\u202E", "", "Unnamed Project", ""},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Title.toStdString());
        // Both values go in between quotes with their escapes as written. URL1 is unquoted, which
        // the import takes as it stands.
        auto p = Import(QStringLiteral("[General]\nTitle=\"%1\"\nPath=\"%2\"\n"
                                       "[StartingAddresses]\nCount=1\nURL1=http://a.example/\n")
                            .arg(c.Title, c.Path));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Title(), c.ShownTitle);
        EXPECT_EQ(FPath, c.ShownPath);
    }
}

TEST_F(ImportExport, ValuesAreDecodedTrimmedAndFoundIgnoringCase)
{
    // Section and key names match in any case. Values are decoded and then trimmed, so spaces
    // inside the quotes go too. url2 holds only spaces and is skipped, leaving two addresses. An
    // empty FormatVersion still reads as 2.8. The script's escaped line breaks and indentation go
    // with the trimming, leaving "var x = 1;".
    auto p = Import(
        QStringLiteral("[general]\n"
                       "TITLE=\"  spaced %25 title  \"\n"
                       "formatversion=\n"
                       "path=\" A/B \"\n"
                       "[STARTINGADDRESSES]\n"
                       "count=3\nurl1=\"  http://a.example/  \"\nUrl2=\"   \"\nuRl3=http://c.example/\n"
                       "[FileTypes]\nMimeTypes=\"\"\nFileTypes=0\n"
                       "[ScanSettings]\nFirstScanPages=1\nNoUpperFolders=0\nExternalFiles=-7\n"
                       "[Parser]\nCustomScript=\"   %0D%0A  var x = 1;%0A  \"\n"));
    EXPECT_EQ(p->Title(), QStringLiteral("spaced % title"));
    EXPECT_EQ(FVersion, QStringLiteral("2.8"));
    EXPECT_EQ(FPath, QStringLiteral("A/B"));
    EXPECT_EQ(Items(p->StartUrls()),
              (QStringList{QStringLiteral("http://a.example/"), QStringLiteral("http://c.example/")}));
    // An empty MimeTypes value gives an empty list, not the single image/jpeg of a text without
    // the key.
    EXPECT_EQ(p->Settings()->MimeTypes()->Count(), 0);
    EXPECT_FALSE(p->Settings()->FirstScanWebsite());
    EXPECT_FALSE(p->Settings()->NoUpperFolders());
    EXPECT_TRUE(p->Settings()->ExternalFiles()); // any non-zero number
    EXPECT_EQ(p->Settings()->CustomScript(), QStringLiteral("var x = 1;"));
}

TEST_F(ImportExport, NumberedKeysFollowTheirCount)
{
    struct Case {
        const char *section;
        QStringList expected;
    } cases[] = {
        // Only Count keys are read, gaps and empty values are skipped, the
        // first of two equal keys wins, "URL01" is not "URL1".
        {"[StartingAddresses]\nCount=4\nURL4=\"http://4/\"\nURL1=\"http://1/\"\nURL1=\"http://dup/\"\n"
         "URL01=\"http://01/\"\nURL3=\"\"\nURL5=\"http://5/\"\n",
         {"http://1/", "http://4/"}},
        {"[StartingAddresses]\nCount=2147483647\nURL1=\"http://1/\"\nURL2147483647=\"http://last/\"\n",
         {"http://1/", "http://last/"}},
        {"[StartingAddresses]\nCount=99999999999999\nURL1=\"http://1/\"\n[UrlFilters]\n", {}},
        {"[StartingAddresses]\nCount=-3\nURL1=\"http://1/\"\n", {}},
        // A line break smuggled into an address would split it in the project's files.
        {"[StartingAddresses]\nCount=1\nURL1=\"http://a/%0D%0Ab%09c\"\n", {"http://a/bc"}},
    };
    // Cases with no expected addresses must be refused. A count of -3, or one too large for an
    // int, reads no address at all, so the text has no start address.
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.section);
        if (c.expected.isEmpty()) {
            EXPECT_THROW(Import(text), EProjectImport) << c.section;
            continue;
        }
        EXPECT_EQ(Items(Import(text)->StartUrls()), c.expected) << c.section;
    }

    auto p = Import(MinimalText + QStringLiteral("[UrlFilters]\nExcludeFiltersCount=2\nExcludeFilter1=\"b\"\n"
                                                 "ExcludeFilter2=\"a\"\nExcludeFilter3=\"c\"\n"
                                                 "RestrictiveFiltersCount=1\nRestrictiveFilter1=\"/g/\"\n"
                                                 "RestrictiveFilter2=\"/h/\"\n"));
    // Only the first two exclude filters are read, and they come back as "a", "b" although the
    // text lists "b" first. The restrictive filter is listed, yet IsRestrictiveFilters stays false
    // without its own key.
    EXPECT_EQ(Items(p->Settings()->ExcludeFilters()),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(Items(p->Settings()->RestrictiveFilters()), QStringList{QStringLiteral("/g/")});
    EXPECT_FALSE(p->Settings()->IsRestrictiveFilters());
}

TEST_F(ImportExport, HugeCountsCostNothing)
{
    // Every count is INT_MAX, but the text holds only one address. The time bound fails if the
    // cost of an import follows the counts rather than the lines present.
    QString text = QStringLiteral("[StartingAddresses]\nCount=2147483647\nURL1=\"http://1/\"\n"
                                  "[UrlFilters]\nExcludeFiltersCount=2147483647\n"
                                  "RestrictiveFiltersCount=2147483647\n");
    QElapsedTimer timer;
    timer.start();
    auto p = Import(text);
    EXPECT_EQ(p->StartUrls()->Count(), 1);
    EXPECT_LT(timer.elapsed(), 2000);
}

// A text past any import limit is refused whole with a message that says
// which limit; a text right at every limit is taken.
TEST_F(ImportExport, TextsPastTheImportLimitsAreRefused)
{
    // Joins Count copies of Part. For example, repeat("f", 3, "/") gives "f/f/f", a path three
    // folders deep.
    const auto repeat = [](const QString &Part, int Count, const QString &Separator) {
        QStringList parts;
        for (int i = 0; i < Count; ++i)
            parts << Part;
        return parts.join(Separator);
    };
    // Builds a count line and that many numbered items. With Count 2 this gives
    // "ExcludeFiltersCount=2", then ExcludeFilter1="f1" and ExcludeFilter2="f2".
    const auto numbered = [](const QString &CountKey, const QString &ItemKey, int Count) {
        QString text = CountKey + QStringLiteral("=%1\n").arg(Count);
        for (int i = 1; i <= Count; ++i)
            text += ItemKey + QStringLiteral("%1=\"f%1\"\n").arg(i);
        return text;
    };
    // A folder name exactly at the limit. The Past case adds one more 'n'.
    const QString name255(MaxImportFolderNameLength, QLatin1Char('n'));
    struct Case {
        const char *Name;
        QString AtLimit; // added to a minimal text: taken
        QString Past;    // refused
        QString Message;
    };
    // The messages quote the limits as numbers (1000, 32, 255, 10000, 4 MB), so changing one of
    // the Max constants also changes the text checked here.
    const Case cases[] = {
        {"title", QStringLiteral("[General]\nTitle=\"%1\"\n").arg(QString(MaxImportTitleLength, 't')),
         QStringLiteral("[General]\nTitle=\"%1\"\n").arg(QString(MaxImportTitleLength + 1, 't')),
         QStringLiteral("title is longer than 1000 characters")},
        {"tree path depth",
         QStringLiteral("[General]\nPath=\"%1\"\n").arg(repeat("f", MaxImportFolderDepth, "/")),
         QStringLiteral("[General]\nPath=\"%1\"\n").arg(repeat("f", MaxImportFolderDepth + 1, "/")),
         QStringLiteral("folder path is more than 32 folders deep")},
        {"tree folder caption", QStringLiteral("[General]\nPath=\"a/%1\"\n").arg(name255),
         QStringLiteral("[General]\nPath=\"a/%1n\"\n").arg(name255),
         QStringLiteral("folder path holds a folder name longer than 255 characters")},
        {"destination depth",
         QStringLiteral("[General]\nDestinationDir=\"\\%1\"\n").arg(repeat("d", MaxImportFolderDepth, "\\")),
         QStringLiteral("[General]\nDestinationDir=\"\\%1\"\n")
             .arg(repeat("d", MaxImportFolderDepth + 1, "\\")),
         QStringLiteral("destination folder is more than 32 folders deep")},
        {"template depth",
         QStringLiteral("[FilesAndFolders]\nIntLinksPath=\"%1\"\n")
             .arg(repeat("{Domain}", MaxImportFolderDepth, "/")),
         QStringLiteral("[FilesAndFolders]\nIntLinksPath=\"%1\"\n")
             .arg(repeat("{Domain}", MaxImportFolderDepth + 1, "/")),
         QStringLiteral("folder template is more than 32 folders deep")},
        {"exclude filters",
         QStringLiteral("[UrlFilters]\n") +
             numbered("ExcludeFiltersCount", "ExcludeFilter", MaxImportListCount),
         QStringLiteral("[UrlFilters]\n") +
             numbered("ExcludeFiltersCount", "ExcludeFilter", MaxImportListCount + 1),
         QStringLiteral("more than 10000 exclude filters")},
        {"restrictive filters",
         QStringLiteral("[UrlFilters]\n") +
             numbered("RestrictiveFiltersCount", "RestrictiveFilter", MaxImportListCount),
         QStringLiteral("[UrlFilters]\n") +
             numbered("RestrictiveFiltersCount", "RestrictiveFilter", MaxImportListCount + 1),
         QStringLiteral("more than 10000 restrictive filters")},
        {"file types",
         QStringLiteral("[FileTypes]\nMimeTypes=\"%1\"\n").arg(repeat("image/x", MaxImportListCount, ",")),
         QStringLiteral("[FileTypes]\nMimeTypes=\"%1\"\n")
             .arg(repeat("image/x", MaxImportListCount + 1, ",")),
         QStringLiteral("more than 10000 file types")},
        {"whole text", QStringLiteral("[Parser]\nCustomScript=\"%1\"\n").arg(QString(1024 * 1024, 's')),
         QStringLiteral("[Parser]\nCustomScript=\"%1\"\n").arg(QString(MaxProjectTextBytes, 's')),
         QStringLiteral("too large for a project (more than 4 MB)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // MinimalText supplies the start address, so only the added part can cause a refusal.
        EXPECT_NO_THROW(Import(MinimalText + c.AtLimit));
        try {
            Import(MinimalText + c.Past);
            ADD_FAILURE() << "accepted";
        } catch (const EProjectImport &e) {
            // contains rather than equality: the limit is named inside a longer message.
            EXPECT_TRUE(e.Message().contains(c.Message)) << e.what();
        }
    }
    // Start addresses, counted after empty ones are left out.
    QString urls = QStringLiteral("[StartingAddresses]\nCount=%1\n").arg(MaxImportListCount + 2);
    for (int i = 1; i <= MaxImportListCount; ++i)
        urls += QStringLiteral("URL%1=\"http://h.example/%1\"\n").arg(i);
    urls += QStringLiteral("URL%1=\"\"\n").arg(MaxImportListCount + 1);
    EXPECT_EQ(Import(urls)->StartUrls()->Count(), MaxImportListCount);
    urls += QStringLiteral("URL%1=\"http://h.example/last\"\n").arg(MaxImportListCount + 2);
    EXPECT_THROW(Import(urls), EProjectImport);
}

TEST_F(ImportExport, TextsWithoutAStartAddressAreRefused)
{
    const QString cases[] = {
        QString(),
        QStringLiteral("garbage\x01\x02 not a project at all"),
        QStringLiteral("<html><body>404 Not Found</body></html>"),
        QStringLiteral("[General]\nTitle=\"No addresses\"\nFormatVersion=4.0\n"),
        QStringLiteral("[StartingAddresses]\nCount=0\nURL1=\"http://a/\"\n"),
        QStringLiteral("[StartingAddresses]\nCount=2\nURL1=\"\"\nURL2=\"   \"\n"),
        QStringLiteral("[StartingAddresses]\nCount=1\n"),
        QStringLiteral("[StartingAddresses]\nCount=x\nURL1=\"http://a/\"\n"),
        QStringLiteral("Count=1\nURL1=\"http://a/\"\n"),
    };
    for (const QString &text : cases) {
        try {
            Import(text);
            ADD_FAILURE() << "accepted: " << text.toStdString();
        } catch (const EProjectImport &e) {
            // Every text here either has no [StartingAddresses] section, a count of zero or
            // unreadable, no address, or only empty ones, and all give the same message.
            EXPECT_TRUE(e.Message().contains(QStringLiteral("no start address"))) << e.what();
        }
        // A refused import never writes the path, so FPath keeps the marker set by Import.
        EXPECT_EQ(FPath, QStringLiteral("unset"));
    }
}

// A binary file, or a project followed by binary data, is not project text
// and is told as such, read from its bytes as a project file is; a text whose
// quote breaks off is still told so.
TEST_F(ImportExport, BinaryDataIsNotProjectText)
{
    const QByteArray project =
        QStringLiteral("[General]\r\nTitle=\"Cats\"\r\n").toUtf8() + MinimalText.toUtf8();
    // A picture's head, a key and a quote that its data never closes.
    const auto Raw = [](const auto &Bytes) { return QByteArray(Bytes, sizeof Bytes - 1); };
    const QByteArray picture =
        Raw("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0\x08\x06k=\"\xff\xd8\x00\x10JFIF\r\n\x01\x02\x03");
    // Without any NUL: control bytes only.
    const QByteArray noNul = Raw("\x1f\x8b\x08\x08x=\"\x02\x03\xe4\r\n\x05\x06\xfe");
    std::mt19937 random(1234);
    // Random bytes with every quote turned into an apostrophe. The only quote left is the one
    // inserted after "Title=", which nothing closes.
    QByteArray noise(4096, 0);
    for (char &c : noise)
        c = char(random() & 0xff);
    noise.replace('"', '\'').insert(100, "\nTitle=\"");
    const struct {
        const char *What;
        QByteArray Bytes;
        bool NoData;
    } cases[] = {
        {"a picture", picture, true},
        {"random bytes", noise, true},
        {"control bytes", noNul, true},
        {"a project, then a picture", project + picture, true},
        {"a project, then control bytes", project + noNul, true},
        {"a picture, then a project", picture + "\r\n" + project, true},
        {"a quote broken off in text", project + "Path=\"Pets\r\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        try {
            // DecodeTextBytes turns the bytes into text the way a project file is read, so binary
            // data meets the same decoding as on load.
            Import(DecodeTextBytes(c.Bytes, seAnsi));
            ADD_FAILURE() << "accepted";
        } catch (const EProjectNoData &e) {
            // The handler decides which message each case is held to. Binary cases must raise
            // EProjectNoData, even when a project comes first or a quote is left open. The broken
            // quote in plain text must raise the quote error instead.
            EXPECT_TRUE(c.NoData) << e.what();
            EXPECT_EQ(e.Message(), "The text does not contain project data: it is not a project text.");
        } catch (const EProjectImport &e) {
            EXPECT_FALSE(c.NoData) << e.what();
            EXPECT_EQ(e.Message(), "A quoted value of the project text is not closed.");
        }
        EXPECT_EQ(FPath, QStringLiteral("unset"));
    }
}

TEST_F(ImportExport, ParserAndBrowserCountsStayInRange)
{
    struct Case {
        const char *parser;
        const char *instances;
        TIGPageParser wantParser;
        int wantInstances;
    } cases[] = {
        {"1", "1", ppChromium, 1},   {"258", "10", ppBoth, 10},      {"7", "0", ppSimple, 1},
        {"-1", "-5", ppSimple, 1},   {"x", "1000000", ppSimple, 10}, {"2", "99999999999", ppBoth, 2},
        {"513", "3", ppChromium, 3},
    };
    for (const Case &c : cases) {
        // Out-of-range or unreadable parser types give ppSimple. Browser counts are kept between 1
        // and 10, except a count too large for an int, which falls back to 2, the same value as a
        // text without the key.
        auto p = Import(MinimalText + QStringLiteral("[Parser]\nParserType=%1\nChromiumInstances=%2\n")
                                          .arg(QLatin1String(c.parser), QLatin1String(c.instances)));
        EXPECT_EQ(p->Settings()->PageParser(), c.wantParser) << c.parser;
        EXPECT_EQ(p->Settings()->ChromiumInstances(), c.wantInstances) << c.instances;
    }
}

TEST_F(ImportExport, RestoreSourceDirsComesBeforeTheFolderTemplates)
{
    // RestoreSourceDirs is applied before the [FilesAndFolders] keys. IntLinksPath, absent here,
    // gets the value the flag sets, while the explicit ExtLinksPath, read afterwards, replaces the
    // flag's value.
    auto p = Import(MinimalText + QStringLiteral("[General]\nRestoreSourceDirs=1\n"
                                                 "[FilesAndFolders]\nExtLinksPath=\"{Domain}\"\n"));
    EXPECT_EQ(p->Settings()->IntLinksPath(), QStringLiteral("{UrlPath}"));
    EXPECT_EQ(p->Settings()->ExtLinksPath(), QStringLiteral("{Domain}"));
}

TEST_F(ImportExport, TemplatesCannotClimbOutOfTheProjectFolder)
{
    struct Case {
        QString value;
        QString expected;
    } cases[] = {
        {QStringLiteral("{Domain}\\{UrlPath}"), QStringLiteral("{Domain}\\{UrlPath}")},
        {QStringLiteral("{Domain}/{UrlPath}"), QStringLiteral("{Domain}/{UrlPath}")},
        {QStringLiteral("..\\..\\..\\etc"), QStringLiteral("etc")},
        {QStringLiteral("/etc/cron.d/{FileName}"), QStringLiteral("etc/cron.d/{FileName}")},
        {QStringLiteral("\\\\server\\share"), QStringLiteral("server\\share")},
        {QStringLiteral("{Domain}\\.\\..\\x\\"), QStringLiteral("{Domain}\\x")},
        {QStringLiteral("%252e%252e/x"), QStringLiteral("x")},
        {QStringLiteral("..."), QString()},
        // Direction marks would disguise the names made: dropped, also where
        // they alone kept a segment from being dots.
        {QStringLiteral("{Domain}\u202E\\.\u200F.\\{FileName}\u2066"),
         QStringLiteral("{Domain}\\{FileName}")},
    };
    for (const Case &c : cases) {
        // The same value goes into both link paths and the internal file name, so all three are
        // cleaned the same way.
        auto p = Import(MinimalText + QStringLiteral("[FilesAndFolders]\nIntLinksPath=%1\nExtLinksPath=%1\n"
                                                     "IntFileName=%1\n")
                                          .arg(EncodeIniValue(c.value)));
        // Climbing, rooted and UNC forms lose the parts that would leave the project folder. For
        // example, "..\\..\\..\\etc" keeps only "etc", and "\\\\server\\share" loses its leading
        // backslashes. "%252e%252e" still counts as dots after decoding, and "..." is dropped
        // whole.
        EXPECT_EQ(p->Settings()->IntLinksPath(), c.expected) << c.value.toStdString();
        EXPECT_EQ(p->Settings()->ExtLinksPath(), c.expected) << c.value.toStdString();
        // A file name template never ends up empty.
        EXPECT_EQ(p->Settings()->IntFileName(),
                  c.expected.isEmpty() ? QStringLiteral("{FileName}") : c.expected);
    }
}

TEST_F(ImportExport, TreePathKeepsToOneLine)
{
    // The escaped CR LF and tab are removed from the path rather than splitting it.
    Import(MinimalText + QStringLiteral("[General]\nPath=\"Pets%0D%0A/p/00000001%09/Cats\"\n"));
    EXPECT_EQ(FPath, QStringLiteral("Pets/p/00000001/Cats"));
}

// A tree folder is never named "." or "..", nor left empty.
TEST_F(ImportExport, TreePathLosesDotFolders)
{
    const struct {
        QString Value, Path;
    } cases[] = {
        {"..", ""},
        {"../..", ""},
        {"./Pets/../Cats", "Pets/Cats"},
        {" .. / Pets /%252e%252e/ ... ", "Pets"},
        {"Pets/.hidden/a..b", "Pets/.hidden/a..b"},
        {"/Pets//Cats/", "Pets/Cats"},
        {".%1B.", ""},
    };
    // Each segment is trimmed, and segments made only of dots, as written or escaped, are dropped
    // with empty ones. Names that merely hold dots, like ".hidden" or "a..b", stay. In ".%1B." the
    // escape byte goes first, and the ".." left is then dropped.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Value.toStdString());
        Import(MinimalText + QStringLiteral("[General]\nPath=\"%1\"\n").arg(c.Value));
        EXPECT_EQ(FPath, c.Path);
    }
}

// A quoted value that a line break interrupts (written by hand, or by a
// tool that does not escape line breaks) is read up to its closing quote,
// or refused when it has none; no name keeps a stray quote.
TEST_F(ImportExport, QuotedValuesAcrossLineBreaks)
{
    const struct {
        const char *What;
        QString General; // the [General] section's lines
        bool Refused;
        QString Title, Path; // when imported
    } cases[] = {
        {"folder", "Path=\"Pets\nCats\"\nTitle=Mine", false, "Mine", "PetsCats"},
        {"folder over three lines", "Path=\"Pets/\r\nBig\nCats\" \nTitle=T", false, "T", "Pets/BigCats"},
        {"title", "Title=  \"Two\nlines\"\nPath=Pets", false, "Twolines", "Pets"},
        {"doubled quotes", "Title=\"a \"\"b\"\"\nc\"", false, "a \"b\"c", ""},
        {"keys after it still read", "Path=\"Folder\nSub\"\nTitle=\"Later\"\nRepositoryId=7", false, "Later",
         "FolderSub"},
        {"never closed", "Title=Mine\nPath=\"Folder", true, "", ""},
        {"never closed, quotes later", "Path=\"Folder\nTitle=\"Mine\"", true, "", ""},
        {"text after the closing quote", "Path=\"Folder\nSub\" and more\nTitle=T", true, "", ""},
        // Closed on its line: taken as it stands, as before.
        {"quote inside one line", "Title=\"Best\" pics\nPath=\"Pets\"", false, "\"Best\" pics", "Pets"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        // The [General] lines are followed by a line break and then MinimalText, so a quote left
        // open in them can only be closed by a later line.
        const QString text = QStringLiteral("[General]\n") + c.General + QStringLiteral("\n") + MinimalText;
        std::unique_ptr<TIGProject> p;
        try {
            p = Import(text);
        } catch (const EProjectImport &e) {
            EXPECT_TRUE(c.Refused) << e.Message().toStdString();
            // Every refusal here gives the same message, whichever value broke off.
            EXPECT_EQ(e.Message(), "A quoted value of the project text is not closed.");
            continue;
        }
        ASSERT_FALSE(c.Refused);
        EXPECT_EQ(p->Title(), c.Title);
        EXPECT_EQ(FPath, c.Path);
        // Where a value spans lines, the import still reaches the start address after it.
        EXPECT_EQ(Items(p->StartUrls()), QStringList{"http://a.example/"});
    }
}

// Control characters and terminal escape codes in imported text, raw or
// percent-escaped, never reach a folder or file name, on disk or in the
// tree: they become plain characters, as in names made from web text.
TEST_F(ImportExport, ControlCharactersNeverReachNames)
{
    // True for any C0 control, DEL, or C1 control from 0x80 to 0x9F.
    const auto hasControl = [](const QString &S) {
        return std::any_of(S.begin(), S.end(), [](QChar c) {
            return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F);
        });
    };
    QTemporaryDir downloads;
    DefDestDir = downloads.path() + QStringLiteral("/");
    const QString raw = QStringLiteral("Ca\x1b[31mts\x07 \x7f\u009b2J\x01x");
    const QString escaped = QStringLiteral("Ca%1B[31mts%07 %7F%9B2J%01x");
    // Two spellings of the same name. EncodeIniValue escapes only the percent sign, quotes and
    // line breaks, so in the first the other controls go in raw; in the second every control is
    // escaped.
    for (const QString &name : {EncodeIniValue(raw), QLatin1Char('"') + escaped + QLatin1Char('"')}) {
        SCOPED_TRACE(name.toStdString());
        // mid drops the outer quotes so the name can be put inside other quoted values.
        const QString folderValue = QStringLiteral("\"%1/{UrlPath}\"").arg(name.mid(1, name.size() - 2));
        auto p = Import(MinimalText + QStringLiteral("[General]\nDestinationDir=\"\\%1\"\nPath=\"Top/%1\"\n"
                                                     "[FilesAndFolders]\nIntLinksPath=%2\nExtLinksPath=%2\n"
                                                     "IntFileName=%3\nExtFileName=%3\n")
                                          .arg(name.mid(1, name.size() - 2), folderValue, name));
        const TIGProjectSettings &s = *p->Settings();
        for (const QString &value : {p->DestinationDir(), p->StoredDestinationDir(), s.IntLinksPath(),
                                     s.ExtLinksPath(), s.IntFileName(), s.ExtFileName(), FPath}) {
            EXPECT_FALSE(hasControl(value)) << value.toStdString();
            // The visible "[31mts" survives in every value, so the controls are dealt with without
            // losing the characters next to them.
            EXPECT_TRUE(value.contains(QStringLiteral("[31mts"))) << value.toStdString();
        }
        // The destination still resolves below the default download folder.
        EXPECT_TRUE(IsPathInside(DefDestDir, p->DestinationDir()));
    }
}

TEST_F(ImportExport, DestinationIsAFolderBelowTheDefaultDownloadFolder)
{
    struct Case {
        QString value;
        QString relative; // below the default download folder
    } cases[] = {
        {QStringLiteral("\\Cats"), QStringLiteral("Cats")},
        {QStringLiteral("\\Cats\\Big ones"), QStringLiteral("Cats/Big ones")},
        {QStringLiteral("\\..\\..\\etc"), QStringLiteral("etc")},
        {QStringLiteral("\\a\\..\\..\\b\\.\\"), QStringLiteral("a/b")},
        {QStringLiteral("..\\.."), QStringLiteral("Unnamed Project")},
        {QStringLiteral("\\%2e%2e\\%2e%2e\\x"), QStringLiteral("x")},
        {QStringLiteral("/etc/cron.d"), QStringLiteral("cron.d")},
        {QStringLiteral("D:\\Pics\\Cats\\"), QStringLiteral("Cats")},
        {QStringLiteral("\\\\server\\share\\Cats"), QStringLiteral("server/share/Cats")},
        {QStringLiteral("\\"), QStringLiteral("Unnamed Project")},
        {QString(), QStringLiteral("Unnamed Project")},
    };
    QTemporaryDir downloads;
    const QString defDir = downloads.path() + QStringLiteral("/Pelmora/");
    for (const Case &c : cases) {
        const QString line = QStringLiteral("[General]\nDestinationDir=%1\n").arg(EncodeIniValue(c.value));
        // Before the default folder is known the project keeps the relative form.
        DefDestDir.clear();
        auto p = Import(MinimalText + line);
        // The stored form starts with a backslash and uses backslashes between folders. For
        // example, "\\Cats\\Big ones" is kept as "\\Cats\\Big ones".
        EXPECT_EQ(p->StoredDestinationDir(), QLatin1Char('\\') + QString(c.relative).replace('/', '\\'))
            << c.value.toStdString();

        DefDestDir = defDir;
        p = Import(MinimalText + line);
        // Values that start with a backslash keep all their folders, less the dot ones, so
        // "\\a\\..\\..\\b\\.\\" gives "a/b". Drive, rooted and relative-dot forms keep only their
        // last folder name: "D:\\Pics\\Cats\\" gives "Cats", and "/etc/cron.d" gives "cron.d".
        const QString expected = c.relative.isEmpty() ? defDir : defDir + c.relative + QLatin1Char('/');
        EXPECT_EQ(p->DestinationDir(), expected) << c.value.toStdString();
        EXPECT_TRUE(IsPathInside(defDir, p->DestinationDir()));
    }
    // A text without a DestinationDir key gets a folder named after the unnamed project's title.
    auto p = Import(MinimalText);
    EXPECT_EQ(p->DestinationDir(), defDir + QStringLiteral("Unnamed Project/"));
}

// A destination that names no folder of its own would put the project's
// downloads into the default download folder itself: the project's title
// names the folder instead, made safe as a folder name.
TEST_F(ImportExport, DestinationNamingNoFolderTakesTheProjectTitle)
{
    // 300 copies of one CJK character are longer than a name may be, so the expected folder is
    // what FitNameBytes cuts them to.
    const QString long300 = QString(300, QChar(0x732B));
    struct TCase {
        QString Title;
        QString Folder; // below the default download folder
    };
    // Characters that cannot stand in a folder name become underscores, and the decoded ".." stays
    // since the name is not only dots. Titles that reduce to dots, invisible marks or nothing give
    // "Unnamed Project". U+202E is dropped, so the reversed-looking "gpj.exe" is left as written.
    const TCase titles[] = {
        {"Cats", "Cats"},
        {"Cats/Dogs: *best* of %2E%2E", "Cats_Dogs_ _best_ of .."},
        {"..", "Unnamed Project"},
        {"%2e%2e", "Unnamed Project"},
        {" . ", "Unnamed Project"},
        {"%1B\u202E", "Unnamed Project"},
        {"\uFF0E\uFF0E", "Unnamed Project"},
        {".\u200B.", "Unnamed Project"},
        {"..\uFE0F", "Unnamed Project"},
        {"\u3002\u3002", "Unnamed Project"},
        {"\uFF61.\U000E0100", "Unnamed Project"},
        {"\u202Egpj.exe", "gpj.exe"},
        {long300, FitNameBytes(long300, MaxNameBytes)},
    };
    // None of these values names a folder of its own: each is empty, a bare separator, or dots,
    // written plainly, escaped, padded with spaces, mixed with invisible or direction marks, or as
    // look-alike dots.
    const QString values[] = {"", ".", "..", "\\.", "\\..", "\\", "/", "\\%2e%2e", "..\\..", "\\.\\..\\",
                              " \\ ", "\\ . ", "\\ .. \\. .", "\\\u202E", "\\.\u202E.",
                              // Dots with invisible format characters, and look-alike dots.
                              "\\.\u200B.", "\\\uFEFF..", "\\..\u00AD", "\\.\u2060.", "\\\uFF0E\uFF0E",
                              "\\\u2024\u2024", "\\.\uFE52", "\\\uFF0E\u200B\uFF0E", "\\\u2025",
                              // Dots with variation selectors, and ideographic full stops.
                              "\\..\uFE0F", "\\.\uFE00.", "\\..\U000E0100", "\\\u3002\u3002",
                              "\\\uFF61\uFF61", "\\.\u3002\uFE0F"};
    QTemporaryDir downloads;
    const QString defDir = downloads.path() + QStringLiteral("/Pelmora/");
    for (const TCase &t : titles) {
        for (const QString &value : values) {
            SCOPED_TRACE((t.Title + " | " + value).toStdString());
            const QString text =
                MinimalText + QStringLiteral("[General]\nTitle=\"%1\"\nDestinationDir=\"%2\"\n")
                                  .arg(t.Title, QString(value).replace('%', "%25"));
            DefDestDir.clear();
            auto p = Import(text);
            EXPECT_EQ(p->StoredDestinationDir(), QLatin1Char('\\') + t.Folder);
            DefDestDir = defDir;
            p = Import(text);
            EXPECT_EQ(p->DestinationDir(), defDir + t.Folder + QLatin1Char('/'));
            EXPECT_TRUE(IsPathInside(defDir, p->DestinationDir()));
        }
    }
    // A destination of its own stays as it is, whatever the title.
    DefDestDir = defDir;
    // The title is unquoted here and plays no part, since the destination names a folder.
    auto p = Import(MinimalText + QStringLiteral("[General]\nTitle=Dogs\nDestinationDir=\"\\Cats\"\n"));
    EXPECT_EQ(p->DestinationDir(), defDir + QStringLiteral("Cats/"));
}

TEST_F(ImportExport, ADestinationTravelsAsItsLastFolderName)
{
    auto original = FullProject();
    original->SetDestinationDir(QStringLiteral("/mnt/d/Pics/Cats/"));
    TStrList lines;
    ExportProject(original.get(), lines);
    // Export writes only the last folder name, in the backslash-led relative form.
    EXPECT_TRUE(lines.ToStringList().contains(QStringLiteral("DestinationDir=\"\\Cats\"")));

    QTemporaryDir downloads;
    DefDestDir = downloads.path() + QLatin1Char('/');
    QString path, version;
    auto p = ImportProject(lines, path, version);
    // Import then puts that folder below the default download folder of this machine.
    EXPECT_EQ(p->DestinationDir(), DefDestDir + QStringLiteral("Cats/"));
}

// Texts made of project keys with hostile values either are refused or give a
// project whose folders, lists and counts stay within bounds.
TEST_F(ImportExport, RandomHostileTextsAreRefusedOrConfined)
{
    const QStringList keys = {
        "[General]",
        "[StartingAddresses]",
        "[FilesAndFolders]",
        "[Parser]",
        "[UrlFilters]",
        "Title=",
        "DestinationDir=",
        "Path=",
        "Count=",
        "URL1=",
        "URL2=",
        "IntLinksPath=",
        "ExtLinksPath=",
        "IntFileName=",
        "ParserType=",
        "ChromiumInstances=",
        "ExcludeFiltersCount=",
        "ExcludeFilter1=",
        "garbage",
    };
    const QStringList values = {
        "..", "\\",      "/",        "%2e%2e",    "%252e",  "%0A", "%09",        "%00",
        "\"", "%",       "x",        "http://h/", "-1",     "2",   "2147483647", "99999999999",
        "D:", "\\\\srv", "{Domain}", "\u00e9",    "\u732b", " ",
    };
    // A fixed seed, so every run builds the same 400 texts and a failure can be repeated.
    std::mt19937 random(20468);
    const auto pick = [&](const QStringList &list) { return list[int(random() % list.size())]; };
    // True when no segment is "." or "..", with backslashes counted as separators, and the value
    // does not start with a slash.
    const auto onDisk = [](const QString &value) {
        for (const QString &segment : QString(value).replace('\\', '/').split('/')) {
            if (segment == QLatin1String(".") || segment == QLatin1String(".."))
                return false;
        }
        return !value.startsWith('/');
    };
    // True when no item holds a character below 0x20, so each list entry stays on one line.
    const auto oneLine = [](const QStringList &items) {
        for (const QString &item : items) {
            if (std::any_of(item.begin(), item.end(), [](QChar c) { return c.unicode() < 0x20; }))
                return false;
        }
        return true;
    };
    int accepted = 0;
    for (int round = 0; round < 400; ++round) {
        // One round in four starts without the address prefix. Such texts get a start address only
        // by chance from the random keys, so most of them are refused.
        QString text = round % 4 == 0
                           ? QString()
                           : QStringLiteral("[StartingAddresses]\nCount=2\nURL1=%1\n").arg(pick(values));
        const int lines = 1 + int(random() % 30);
        for (int i = 0; i < lines; ++i) {
            text += pick(keys);
            for (int v = int(random() % 4); v > 0; --v)
                text += pick(values);
            text += QLatin1Char('\n');
        }
        std::unique_ptr<TIGProject> p;
        try {
            p = Import(text);
        } catch (const EProjectImport &) {
            continue;
        }
        ++accepted;
        const TIGProjectSettings &s = *p->Settings();
        const QString where = text;
        EXPECT_GT(p->StartUrls()->Count(), 0) << where.toStdString();
        // The stored destination is always the backslash-led relative form, and its remainder must
        // pass onDisk.
        EXPECT_TRUE(p->StoredDestinationDir().startsWith('\\')) << where.toStdString();
        EXPECT_TRUE(onDisk(p->StoredDestinationDir().mid(1))) << where.toStdString();
        for (const QString &t : {s.IntLinksPath(), s.ExtLinksPath(), s.IntFileName(), s.ExtFileName()})
            EXPECT_TRUE(onDisk(t)) << where.toStdString();
        EXPECT_FALSE(s.IntFileName().isEmpty());
        EXPECT_TRUE(oneLine(Items(p->StartUrls())) && oneLine(Items(s.ExcludeFilters())) && oneLine({FPath}))
            << where.toStdString();
        EXPECT_LE(int(s.PageParser()), int(ppBoth));
        EXPECT_GE(s.ChromiumInstances(), 1);
        EXPECT_LE(s.ChromiumInstances(), 10);
    }
    // At least some texts must be taken, or the checks above would never run.
    EXPECT_GT(accepted, 10);
}
