/*
 * Tests the IGUtils helpers for URLs, text, versions, sizes and files. Pure functions are checked
 * as tables through CheckTable, which runs a QString-to-QString function over pairs of input and
 * expected text. The file tests share a fixture that creates a fresh temporary folder for each
 * test. Some tests set the global folders the helpers read (AppDataDir, ProjectsDir, TemplatesDir)
 * and clear them at the end. The run-at-exit test starts this test binary again as a child
 * process, filtered to the child test, and passes it the path of a marker file through an
 * environment variable.
 */
#include "FakeOpener.h"
#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGUtils.h"
#include "SilentBus.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <vector>

namespace
{

// One row of a table test: the text passed in and the exact text the function must return for it.
struct TTextCase {
    QString Input;
    QString Expected;
};

// Uses EXPECT rather than ASSERT, so every row is checked even after one fails. The message names
// the function and the input, so the failing row can be found.
void CheckTable(const char *what, QString (*fn)(const QString &), const std::vector<TTextCase> &cases)
{
    for (const auto &c : cases)
        EXPECT_EQ(fn(c.Input), c.Expected) << what << "(\"" << c.Input.toStdString() << "\")";
}

// Builds base64 payloads for query values. fromLatin1 is enough because base64 output is plain
// ASCII.
QString Base64(const QByteArray &text)
{
    return QString::fromLatin1(text.toBase64());
}

// The parent test sets this variable to the marker file's path. The child test runs only when the
// variable is present and skips otherwise.
const char *const RunAtExitVar = "PELMORA_TEST_RUN_AT_EXIT";

} // namespace

TEST(IGUtilsUrls, SchemeAndBase)
{
    CheckTable("EnsureUrlScheme", EnsureUrlScheme,
               {{"HTTPS://Example.com/x", "HTTPS://Example.com/x"},
                {"Http://a.com", "Http://a.com"},
                {"x", "http://x"},
                {"", ""},
                {"ftp://a.com", "http://ftp://a.com"}});
    // The cases show that the first flag admits http and the second admits https: "https" with
    // (true, false) is rejected. With the default flags, ftp is rejected.
    EXPECT_TRUE(IsHttpUrl("HTTP://a.com", true, false));
    EXPECT_FALSE(IsHttpUrl("https://a.com", true, false));
    EXPECT_TRUE(IsHttpUrl("Https://a.com", false, true));
    EXPECT_FALSE(IsHttpUrl("ftp://a.com"));
    CheckTable("UrlBase", UrlBase,
               {{"http://a.com/dir/file.jpg?x=/y/z", "http://a.com/dir/"},
                {"http://a.com/dir/sub/", "http://a.com/dir/sub/"},
                {"http://a.com/", "http://a.com/"},
                {"http://a.com", "http://a.com"},
                {"http://a.com?q=/x", "http://a.com"},
                {"plain", "plain"}});
    // Drops an http or https scheme, the query and the file name. A bare host gets a trailing "/".
    // Other schemes and text without a scheme come back untouched.
    CheckTable("UrlHostPath", UrlHostPath,
               {{"http://www.a.com/d/f.jpg?x=1", "www.a.com/d/"},
                {"https://a.com/d/sub", "a.com/d/sub"},
                {"http://a.com", "a.com/"},
                {"ftp://a.com/x.jpg", "ftp://a.com/x.jpg"},
                {"a.com/x.jpg", "a.com/x.jpg"}});
    CheckTable("UrlHostWithoutWww", UrlHostWithoutWww,
               {{"http://www.Example.com/x", "example.com"},
                {"https://WWW.a.com:8080/", "a.com"},
                {"http://wwwx.com/", "wwwx.com"},
                {"http://www.bücher.de/", "xn--bcher-kva.de"},
                {"no url", ""},
                {"", ""}});
    // Exactly one trailing "*" is removed: "a**" becomes "a*".
    CheckTable("StripFileLinkMark", StripFileLinkMark,
               {{"http://a.com/x.jpg*", "http://a.com/x.jpg"}, {"a**", "a*"}, {"a", "a"}, {"", ""}});
}

TEST(IGUtilsUrls, FolderAndProjectNames)
{
    // The result always starts with "/" and has no trailing slash. In these cases "c.jpg" is
    // dropped while "b" without an extension is kept. A bare host gives "/", and empty input gives
    // empty.
    CheckTable("UrlToFolderName", UrlToFolderName,
               {{"", ""},
                {"http://a.com", "/"},
                {"http://a.com/", "/"},
                {"http://a.com/a/b/c.jpg", "/a/b"},
                {"http://a.com/a/b/", "/a/b"},
                {"http://a.com/a/b?x=1", "/a/b"}});
    // Percent-encoded dot segments, in either case and even mixed with "%2f", must not become ".."
    // parts or backslashes. A folder built from the result therefore cannot step above its parent.
    for (const QString url : {"http://a.com/a/%2e%2e/%2E%2E/../etc/x.jpg", "http://a.com/..%2f..%2fetc/"}) {
        const QString folder = UrlToFolderName(url);
        EXPECT_FALSE(folder.split('/').contains("..")) << folder.toStdString();
        EXPECT_FALSE(folder.contains('\\')) << folder.toStdString();
    }
    CheckTable("ProjectNameFromUrl", ProjectNameFromUrl,
               {{"http://example.com/my_photo-album/index.html", "My Photo Album"},
                {"example.com/gallery/summer.trip/", "Summer Trip"},
                {"http://example.com/a/cats__and--dogs/", "Cats And Dogs"},
                {"www.example.com", "Example.com"},
                {"http://www.example.com/", "Example.com"},
                {"https://WWW.my-site.org/photo.jpg", "My-Site.org"},
                {"", ""}});
    // The extension check ignores case and the query. A further extension after it, as in
    // ".plprj.zip", does not count.
    EXPECT_TRUE(IsProjectFile("http://a.com/list/cats.plprj"));
    EXPECT_TRUE(IsProjectFile("http://a.com/list/cats.PLLIST?x=1"));
    EXPECT_FALSE(IsProjectFile("http://a.com/list/cats.plprj.zip"));
    EXPECT_FALSE(IsProjectFile("http://a.com/list/"));
}

TEST(IGUtilsUrls, NormalizeUrlGivesOneKeyPerPage)
{
    for (const QString url : {"http://www.a.com/x/", "http://a.com/x", "http://user:pw@www.a.com/x*",
                              "http://a.com/x/*", "http://user@a.com/x/"})
        EXPECT_EQ(NormalizeUrl(url), "http://a.com/x") << url.toStdString();
    CheckTable("NormalizeUrl", NormalizeUrl,
               {{"", ""},
                {"https://www.a.com/", "https://www.a.com"},
                {"http://a.com//", "http://a.com/"},
                {"http://a.com/pic.jpg**", "http://a.com/pic.jpg*"},
                {"http://a.com/www./", "http://a.com/www."}});
}

TEST(IGUtilsUrls, ExtractEmbeddedUrl)
{
    // Returns the first query value that is an http URL, whether it is plain, percent-encoded or
    // base64. Decoded base64 may itself be percent-encoded. A value whose decoding is not a URL is
    // skipped, so "c" wins over "d". Text from "*" onward is cut off. With no query or no URL the
    // result is empty.
    CheckTable(
        "ExtractEmbeddedUrl", ExtractEmbeddedUrl,
        {{"http://a.com/out?url=http://b.com/pic.jpg&x=1", "http://b.com/pic.jpg"},
         {"http://a.com/out.php?u=http%3A%2F%2Fb.com%2Fp.jpg%3Fa%3D1%26b%3D2", "http://b.com/p.jpg?a=1&b=2"},
         {"http://a.com/?go=http://b.com/x.jpg*junk", "http://b.com/x.jpg"},
         {"http://a.com/r?id=5&u=" + Base64("http://b.com/v.mp4"), "http://b.com/v.mp4"},
         {"http://a.com/r?u=" + Base64("http%3A%2F%2Fb.com%2Fa.jpg"), "http://b.com/a.jpg"},
         {"http://a.com/r?a=1&b=" + Base64("no link here") + "&c=" + Base64("http://c.com/1.jpg") +
              "&d=" + Base64("http://d.com/2.jpg"),
          "http://c.com/1.jpg"},
         {"http://a.com/page?x=1", ""},
         {"http://a.com/page", ""},
         {"", ""}});
}

TEST(IGUtilsText, Base64DecodeLenient)
{
    // Whitespace and characters outside the standard alphabet, "-" and "_" among them, are
    // ignored, and missing padding is accepted. Decoded bytes that are not valid UTF-8 still give
    // the Latin-1 text expected here. A lone "a" or "=" decodes to empty.
    CheckTable("Base64DecodeLenient", Base64DecodeLenient,
               {{"aGVsbG8=", "hello"},
                {" aGVs\nbG8=\t", "hello"},
                {"a!G#V s-b_G8=ü", "hello"},
                {Base64("grüße"), "grüße"},
                {"aGVsbG8", "hello"},
                {QString::fromLatin1(QByteArray("gr\xfc\xdf").toBase64()), "grüß"},
                {"", ""},
                {"=", ""},
                {"a", ""}});
}

TEST(IGUtilsText, ReplaceRegexGroups)
{
    // On "x 12-34 y" group 0 is "12-34", group 1 is "12" and group 2 is "34".
    const QRegularExpression re(R"((\d+)-(\d+))");
    const QRegularExpressionMatch match = re.match("x 12-34 y");
    ASSERT_TRUE(match.hasMatch());
    // "{$n}" becomes group n, and leading zeros are accepted ("{$01}" gives "12"). Out-of-range or
    // negative numbers, missing numbers, trailing letters, unclosed braces and "{{$1}" all stay
    // literal. A stray "{" after a placeholder is copied as is.
    const std::vector<TTextCase> cases = {
        {"img{$2}_{$1}.jpg", "img34_12.jpg"},
        {"{$0}", "12-34"},
        {"{$1}{$2}", "1234"},
        {"{$01}", "12"},
        {"{x} {$9} {$} {$-1} {$1x} {}", "{x} {$9} {$} {$-1} {$1x} {}"},
        {"{{$1}", "{{$1}"},
        {"a{$1", "a{$1"},
        {"{$1}{", "12{"},
        {"{$1} {", "12 {"},
        {"{", "{"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReplaceRegexGroups(c.Input, match), c.Expected) << c.Input.toStdString();

    // A failed match or a default-constructed match leaves every placeholder in place, "{$0}"
    // included.
    const QRegularExpressionMatch none = re.match("no digits");
    EXPECT_EQ(ReplaceRegexGroups("img{$1}{$0}", none), "img{$1}{$0}");
    EXPECT_EQ(ReplaceRegexGroups("img{$1}", QRegularExpressionMatch()), "img{$1}");

    // Inserted text is not scanned again.
    const QRegularExpressionMatch self = QRegularExpression(R"((\{\$\d\}))").match("{$1}");
    EXPECT_EQ(ReplaceRegexGroups("<{$1}>", self), "<{$1}>");
    // A group that did not take part gives an empty text; other letters survive.
    const QRegularExpressionMatch optional = QRegularExpression("(a)?(ü+)").match("üü");
    EXPECT_EQ(ReplaceRegexGroups("[{$1}|{$2}]", optional), "[|üü]");
}

// Download workers call these at the same time.
TEST(IGUtilsText, RoutinesOfTheWorkersAreReentrant)
{
    // Read by every thread at once; each thread only reads it.
    const QString embedded = "http://a.com/r?id=5&u=" + Base64("http://b.com/v.mp4");
    std::atomic<int> wrong{0};
    std::vector<QThread *> threads;
    for (int t = 0; t < 6; ++t) {
        // Six threads, each with its own regular expression, call both helpers 1500 times.
        // Mismatches go into an atomic counter checked on the main thread. For example t=2, i=15
        // matches "2-15", and "{$2}/{$1}{" must give "15/2{".
        threads.push_back(QThread::create([&, t] {
            const QRegularExpression re(QStringLiteral("(\\d+)-(\\d+)"));
            for (int i = 0; i < 1500; ++i) {
                const QString text = QStringLiteral("%1-%2").arg(t).arg(i);
                const auto m = re.match(text);
                if (ReplaceRegexGroups("{$2}/{$1}{", m) != QStringLiteral("%1/%2{").arg(i).arg(t))
                    ++wrong;
                if (ExtractEmbeddedUrl(embedded) != QLatin1String("http://b.com/v.mp4"))
                    ++wrong;
            }
        }));
        threads.back()->start();
    }
    // Each thread is waited for before it is deleted, because Qt treats destroying a QThread that
    // is still running as an error.
    for (QThread *t : threads) {
        t->wait();
        delete t;
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST(IGUtilsVersions, SplitVersionString)
{
    // Head and Build are what the two output arguments must hold afterwards. "keep" means the call
    // must leave them untouched.
    struct TCase {
        QString Version;
        bool Result;
        QString Head, Build;
    };
    // The build is the part after the last dot: "4.1 beta.7" gives "7" and "1." gives an empty
    // build. A string with no dot returns false and writes neither output.
    const std::vector<TCase> cases = {
        {"4.1.0.123", true, "4.1", "123"}, {"4.0.5", true, "4.0", "5"},           {"4.0", true, "4", "0"},
        {"10.0.0", true, "10", "0"},       {"4.1 beta.7", true, "4.1 beta", "7"}, {"1.", true, "1", ""},
        {"400", false, "keep", "keep"},    {"", false, "keep", "keep"},
    };
    for (const auto &c : cases) {
        QString head = "keep", build = "keep";
        EXPECT_EQ(SplitVersionString(c.Version, head, build), c.Result) << c.Version.toStdString();
        EXPECT_EQ(head, c.Head) << c.Version.toStdString();
        EXPECT_EQ(build, c.Build) << c.Version.toStdString();
    }
}

TEST(IGUtilsVersions, IsOlderVersion)
{
    struct TCase {
        QString A, B;
        bool Older;
    };
    // Parts compare as numbers, so "4.10" is newer than "4.9". Trailing missing parts equal zero,
    // so "4.1" equals "4.1.0". A suffix such as " beta" makes a version older than the same one
    // without it. A part that is not a number, or is empty, ranks below 0. A too-large negative
    // part is not taken as newer.
    const std::vector<TCase> cases = {
        {"4.1 beta", "4.1", true},
        {"4.1", "4.1 beta", false},
        {"4.1", "4.2", true},
        {"4.2", "4.1", false},
        {"4.10", "4.9", false},
        {"4.9", "4.10", true},
        {"4.1", "4.1", false},
        {"", "1", true},
        {"1", "", false},
        {"", "", false},
        {"4.1", "4.1.0", false},
        {"4.1.0", "4.1", false},
        {"4.1", "4.1.1", true},
        {"4.0.0 beta", "4.0.0", true},
        {"x.1", "0.2", true},
        {".5", "0.1", true},
        // Parts too large for a number are newer than any other.
        {"4.0", "99999999999999999999.9", true},
        {"99999999999999999999.9", "4.0", false},
        {"4.0", "4.99999999999999999999", true},
        {"4.0", "4.-99999999999999999999", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsOlderVersion(c.A, c.B), c.Older) << c.A.toStdString() << " < " << c.B.toStdString();
}

TEST(IGUtilsVersions, DateTimeDiffSeconds)
{
    // b is 90500 ms after a. Both orders give 90.5, so the difference has no sign.
    const QDateTime a(QDate(2024, 1, 1), QTime(10, 0, 0), Qt::UTC);
    const QDateTime b = a.addMSecs(90500);
    EXPECT_DOUBLE_EQ(DateTimeDiffSeconds(a, b), 90.5);
    EXPECT_DOUBLE_EQ(DateTimeDiffSeconds(b, a), 90.5);
}

TEST(IGUtilsSizes, FitSizeInBox)
{
    struct TCase {
        int W, H, BoxW, BoxH;
        bool Fill, Enlarge;
        int ResultW, ResultH;
    };
    // Fitting uses the smaller of the two scale factors and Fill uses the larger; Enlarge allows
    // factors above 1. For 1000x500 in 100x100, fitting scales by min(0.1, 0.2) to give 100x50,
    // and filling scales by 0.2 to give 200x100. A box side of 0 leaves that side free, so 100x50
    // in 0x100 with Enlarge scales by 2. For the last case, filling scales 1x100000 by 100000, and
    // the height is clamped to INT_MAX.
    const std::vector<TCase> cases = {
        {1000, 500, 100, 100, false, false, 100, 50},
        {1000, 500, 100, 100, true, false, 200, 100},
        {50, 20, 100, 100, false, false, 50, 20},
        {50, 20, 100, 100, false, true, 100, 40},
        {50, 20, 100, 100, true, true, 250, 100},
        {100, 50, 0, 100, false, true, 200, 100},
        {100, 50, 0, 100, false, false, 100, 50},
        {100, 50, 0, 100, true, true, 200, 100},
        {100, 50, 100, 0, true, true, 100, 50},
        // halves go to the even integer
        {5, 2, 4, 1, false, false, 2, 1},
        {7, 2, 4, 1, false, false, 4, 1},
        // nothing to scale: no division by zero, an empty size
        {0, 0, 100, 100, false, false, 0, 0},
        {0, 0, 100, 100, true, true, 0, 0},
        {100, 100, 0, 0, false, false, 0, 0},
        {100, 100, -5, -5, true, true, 0, 0},
        // a thin picture covering a wide box stays within int
        {1, 100000, 100000, 1, true, true, 100000, 2147483647},
    };
    for (const auto &c : cases) {
        // w and h are both input and output: the box goes in and the fitted size comes out.
        int w = c.BoxW, h = c.BoxH;
        FitSizeInBox(c.W, c.H, w, h, c.Fill, c.Enlarge);
        EXPECT_EQ(w, c.ResultW) << c.W << "x" << c.H << " in " << c.BoxW << "x" << c.BoxH << " fill "
                                << c.Fill;
        EXPECT_EQ(h, c.ResultH) << c.W << "x" << c.H << " in " << c.BoxW << "x" << c.BoxH << " fill "
                                << c.Fill;
    }
}

class IGUtilsFiles : public ::testing::Test
{
protected:
    // A new folder under the home folder for each test, removed when the fixture is destroyed;
    // QTemporaryDir fills in the XXXXXX.
    QTemporaryDir FDir{QDir::homePath() + "/files-XXXXXX"};
    // Creates the folder with any missing parents and returns it with a trailing "/", so file
    // names can be appended directly.
    QString Sub(const QString &name) const
    {
        const QString path = FDir.filePath(name) + "/";
        QDir().mkpath(path);
        return path;
    }
    // Sorted entry names, hidden files included by default, never "." or "..".
    static QStringList Names(const QString &folder, QDir::Filters filters = QDir::Files | QDir::Hidden)
    {
        return QDir(folder).entryList(filters | QDir::NoDotAndDotDot, QDir::Name);
    }
};

TEST_F(IGUtilsFiles, ImportCommandLineFilesUsesThePrivateTemporaryFolder)
{
    const QString source = Sub("source");
    testutil::WriteFileBytes(source + "cats.plprj", "new");
    testutil::WriteFileBytes(source + "dogs.txt", "dogs");
    // The first argument is the program name. The "/waitmutex" switch, a missing file and a folder
    // are passed too, but only the two existing regular files are copied.
    ImportCommandLineFiles({"pelmora", source + "cats.plprj", "/waitmutex", source + "missing.plprj", source,
                            source + "dogs.txt"});
    EXPECT_EQ(ImportDir, TempFolder() + "Pelmora/import/");
    EXPECT_TRUE(ImportDir.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)));
    EXPECT_EQ(Names(ImportDir), (QStringList{"cats.plprj", "dogs.txt"}));
    EXPECT_EQ(testutil::ReadFileBytes(ImportDir + "cats.plprj"), "new");

    // Importing the same name again replaces the earlier copy with the new content.
    testutil::WriteFileBytes(source + "cats.plprj", "newer");
    ImportCommandLineFiles({"pelmora", source + "cats.plprj"});
    EXPECT_EQ(testutil::ReadFileBytes(ImportDir + "cats.plprj"), "newer");
}

TEST_F(IGUtilsFiles, BackupProjectsCopiesOrdinaryFiles)
{
    // Both globals are cleared at the end of the test so later tests do not see these folders.
    // EXPECT keeps the test running to that point.
    AppDataDir = Sub("data");
    ProjectsDir = Sub("data/Projects_v4");
    testutil::WriteFileBytes(ProjectsDir + "1.plprj", "one");
    testutil::WriteFileBytes(ProjectsDir + ".hidden", "h");
    Sub("data/Projects_v4/folder");
    // The stale backup must be overwritten. The hidden file and the subfolder must not be copied.
    testutil::WriteFileBytes(AppDataDir + "Projects.backup/1.plprj", "old");
    BackupProjects();
    const QString backup = AppDataDir + "Projects.backup/";
    EXPECT_EQ(Names(backup, QDir::AllEntries | QDir::Hidden), QStringList{"1.plprj"});
    EXPECT_EQ(testutil::ReadFileBytes(backup + "1.plprj"), "one");
    ProjectsDir.clear();
    AppDataDir.clear();
}

// Only the program's own thumbnail caches go: a file named as it names them
// (a project's index in eight hexadecimal digits) that begins as they begin.
// Another program's ".thumbs" file, or a user's, stays; so do folders and
// links, and what a link points to.
TEST_F(IGUtilsFiles, DeleteThumbCachesKeepsOtherFiles)
{
    const QString folder = Sub("thumbs");
    // The cache signature followed by eight more bytes, the start of a file the test treats as the
    // program's own.
    const QByteArray own = QByteArray("PLTHUMBS") + QByteArray(8, '\xff');
    const struct {
        const char *Name;
        QByteArray Bytes;
        bool Deleted;
    } cases[] = {
        {"0000000A.thumbs", own, true},
        {"7FFFFFFF.thumbs", own + "records", true},
        {"x.thumbs", own, false},
        {"0000000A.plprj.thumbs", own, false},
        {"0000000b.thumbs", own, false},
        {"000000B.thumbs", own, false},
        {"0000000C.thumbs", "another program's thumbnails", false},
        {"0000000D.thumbs", "PLTHUMB", false},
        {"0000000E.thumbs", "", false},
        {"0000000F.thumbs.bak", own, false},
        {"keep.txt", "x", false},
        {"thumbs", own, false},
    };
    for (const auto &c : cases)
        ASSERT_TRUE(testutil::WriteFileBytes(folder + c.Name, c.Bytes));
    // A folder bearing a cache name, plus a symbolic link to a real cache outside the folder. The
    // folder, the link and the link's target must all remain.
    Sub("thumbs/00000010.thumbs");
    const QString outside = Sub("elsewhere") + "00000011.thumbs";
    ASSERT_TRUE(testutil::WriteFileBytes(outside, own));
    ASSERT_TRUE(QFile::link(outside, folder + "00000011.thumbs"));

    DeleteThumbCaches(folder);
    for (const auto &c : cases)
        EXPECT_EQ(QFileInfo::exists(folder + c.Name), !c.Deleted) << c.Name;
    EXPECT_TRUE(QFileInfo(folder + "00000010.thumbs").isDir());
    EXPECT_TRUE(QFileInfo(folder + "00000011.thumbs").isSymLink());
    EXPECT_EQ(testutil::ReadFileBytes(outside), own);
    // An empty folder name is also passed; the test only requires that the call returns.
    DeleteThumbCaches(QString());
}

TEST_F(IGUtilsFiles, ListTemplateFiles)
{
    TemplatesDir = Sub("Templates_v4");
    for (const char *name :
         {"Default", "Gallery@example.com", "Other@site.org", ".hidden", "Deep@sub.example.com"})
        testutil::WriteFileBytes(TemplatesDir + name, "x");
    Sub("Templates_v4/folder");
    struct TCase {
        QString Host;
        bool Exclusive;
        QStringList Expected;
    };
    // Host matching ignores case. Without Exclusive, the list holds templates with no "@" (the
    // hidden file included) plus those for the host. With Exclusive, only the host's own templates
    // are listed, and "sub.example.com" does not match "@example.com". An empty host lists every
    // file, or only the general ones when Exclusive is set. The "stale" entry shows that the list
    // is cleared first.
    const std::vector<TCase> cases = {
        {"Example.com", false, {".hidden", "Default", "Gallery@example.com"}},
        {"example.com", true, {"Gallery@example.com"}},
        {"sub.example.com", true, {"Deep@sub.example.com"}},
        {"", false, {".hidden", "Deep@sub.example.com", "Default", "Gallery@example.com", "Other@site.org"}},
        {"", true, {".hidden", "Default"}},
    };
    for (const auto &c : cases) {
        QStringList list{"stale"};
        ListTemplateFiles(list, c.Host, c.Exclusive);
        list.sort();
        EXPECT_EQ(list, c.Expected) << c.Host.toStdString() << " " << c.Exclusive;
    }
    TemplatesDir.clear();
}

// A file to show at exit on a desktop whose session bus takes the connection
// and never answers: the file manager cannot be asked, so its folder opens.
TEST_F(IGUtilsFiles, ShowAtExitOpensTheFolderWhenTheBusNeverAnswers)
{
    // The bus accepts a connection but never replies. Its address is set only around queueing and
    // running, and the old value is restored at once.
    TSilentBus Bus(TSilentBus::sbSilentSocket);
    ASSERT_FALSE(Bus.Address().isEmpty());
    const QString File = Sub("Setup") + "setup.bin";
    ASSERT_TRUE(testutil::WriteFileBytes(File, "MZ"));
    TFakeOpener Opener;
    const QByteArray Saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", Bus.Address().toUtf8());
    QueueShowInFolderAtExit(File);
    RunQueuedPrograms();
    qputenv("DBUS_SESSION_BUS_ADDRESS", Saved);
    // Waits up to 30 s for the opener to record a call; the one expected call is the file's
    // folder.
    EXPECT_TRUE(testutil::WaitFor([&] { return !Opener.Calls().isEmpty(); }, 30000));
    EXPECT_EQ(Opener.Calls(), QStringList{QFileInfo(File).absolutePath()});
}

// Started by RunAtExitStartsQueuedPrograms as a separate process that ends.
TEST(IGUtilsRunAtExitChild, QueuesPrograms)
{
    // Skips unless started by the parent test, so an ordinary run of the suite queues nothing.
    const QByteArray marker = qgetenv(RunAtExitVar);
    if (marker.isEmpty())
        GTEST_SKIP() << "only runs as the child of RunAtExitStartsQueuedPrograms";
    // An empty program name is queued first and must be ignored. The marker path is quoted because
    // it contains a space.
    QueueRunAtExit(QString(), "ignored");
    QueueRunAtExit("/bin/sh", "-c \"echo started > '" + QString::fromUtf8(marker) + "'\"");
}

TEST_F(IGUtilsFiles, RunAtExitStartsQueuedPrograms)
{
    // A missing shell makes the test fail rather than skip.
    if (!QFileInfo::exists("/bin/sh"))
        FAIL() << "no /bin/sh";
    // The space in the name checks that the queued command line keeps the path in one piece.
    const QString marker = FDir.filePath("started marker");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(RunAtExitVar, marker);
    child.setProcessEnvironment(env);
    // Reruns this binary with only the child test, so the queued programs start as that process
    // exits.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=IGUtilsRunAtExitChild.*"});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitCode(), 0);
    QElapsedTimer timer;
    timer.start();
    // The started shell may outlive the child, so the marker is polled every 20 ms for up to 10 s.
    while (!QFileInfo::exists(marker) && timer.elapsed() < 10000)
        QThread::msleep(20);
    EXPECT_EQ(testutil::ReadFileBytes(marker).trimmed(), "started");
}
