/*
 * Unit tests for the general helper routines: path and file-name cleaning, folder creation,
 * listing, copying and removal, the private temporary folder, platform lookups, string utilities,
 * byte-size formatting, bilinear picture resampling, password scrambling, message boxes, desktop
 * opening and the one-pass message pump. Most tests are tables of input and expected output run in
 * a loop, with the input printed on failure. File tests share a fixture whose temporary folder is
 * made fresh for each test. The message and desktop tests install a recording seam so that boxes
 * are captured rather than shown.
 */
#include "FakeOpener.h"
#include "GeneralHelpers.h"
#include "RecordingUserSeam.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{

// Converts to std::string so gtest can print both sides of a failed comparison readably.
std::string S(const QString &s)
{
    return s.toStdString();
}

// Writes a file with the given bytes (one "x" by default), failing the test if the write fails;
// tests use it just to make a path exist.
void Touch(const QString &path, const QByteArray &data = "x")
{
    ASSERT_TRUE(testutil::WriteFileBytes(path, data)) << S(path);
}

// ---- paths ----

TEST(GeneralHelpersPaths, AddAndRemovePathSlash)
{
    // Each row gives an input and the expected results of adding and of removing a trailing
    // separator. A backslash counts as a separator, an empty path stays empty, and the root "/"
    // keeps its slash either way.
    struct Case {
        const char *in, *added, *removed;
    } cases[] = {
        {"", "", ""},    {"d", "d/", "d"},          {"a/", "a/", "a"},          {"a\\", "a\\", "a"},
        {"/", "/", "/"}, {"/x/y", "/x/y/", "/x/y"}, {"/x/y/", "/x/y/", "/x/y"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(S(AddPathSlash(c.in)), c.added) << c.in;
        EXPECT_EQ(S(RemovePathSlash(c.in)), c.removed) << c.in;
    }
}

TEST(GeneralHelpersPaths, FileNameWithoutExt)
{
    // Only the last dot starts an extension, so "pic.tar.gz" keeps "pic.tar". A leading dot makes
    // the whole name an extension, and dots in folder names before a slash or backslash are
    // ignored.
    struct Case {
        const char *in, *out;
    } cases[] = {{"/d/pic.jpg", "pic"},     {"pic.tar.gz", "pic.tar"}, {"/d/.hidden", ""},
                 {"/d.x/readme", "readme"}, {"a\\b\\c.txt", "c"},      {"", ""}};
    for (const Case &c : cases)
        EXPECT_EQ(S(FileNameWithoutExt(c.in)), c.out) << c.in;
}

TEST(GeneralHelpersPaths, MakeSafeFileName)
{
    // The rows expect the replacement char to be trimmed from both ends unless nothing else is
    // left ("_" stays) and quotes to be dropped. Runs of replaced separators collapse to one, a
    // name made only of dots becomes a single replacement char, and inner dots ("a..b") stay.
    struct Case {
        const char *in;
        char rep;
        const char *out;
    } cases[] = {
        {"__a:b__", '_', "a_b"},
        {"_", '_', "_"},
        {"a<b>c|d?.jpg", '-', "a-b-c-d-.jpg"},
        {"a\tb\nc", '_', "a_b_c"},
        {"x//y\\\\z", '_', "x_y_z"},
        {"..", '_', "_"},
        {".", '-', "-"},
        {"...", '_', "_"},
        {"a..b", '_', "a..b"},
        {"", '_', ""},
        {"\"q\"", '_', "q"},
        // Names that read as "..": look-alike dots, variation selectors.
        {"\u3002\u3002", '_', "_"},
        {"\uFF61.", '-', "-"},
        {"..\uFE0F", '_', "_"},
        {".\U000E0100.", '_', "_"},
        {"a\u3002b", '_', "a\u3002b"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(S(MakeSafeFileName(c.in, QChar(c.rep))), c.out) << c.in;
}

TEST(GeneralHelpersPaths, MakeSafePathDropsDotSegments)
{
    // Percent escapes are decoded even when doubled ("%252e" to "%2e" to "."). ".." segments are
    // dropped rather than resolved, so "/a/../../x" keeps "/a/x" instead of climbing. Backslashes
    // become slashes, empty segments vanish, and spaces at a segment end or before its extension
    // are trimmed.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"/a/%2e%2e/%2e%2e/x/", "/a/x/"},
        {"/a/../../x", "/a/x"},
        {"../../etc/passwd", "etc/passwd"},
        {"a/./b/.../c", "a/b/c"},
        {"\\Cats\\Big", "/Cats/Big"},
        {"/home/u/Down loads /x", "/home/u/Down loads/x"},
        {"/a//b", "/a/b"},
        {"a<b>c", "a_b_c"},
        {"/a/_b_/c", "/a/b/c"},
        {"/a/b .c", "/a/b.c"},
        {"..", ""},
        {"/..", "/"},
        {"%252e%252e/x", "x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(S(MakeSafePath(c.in, QChar('_'))), c.out) << c.in;
}

class GeneralHelpersFiles : public ::testing::Test
{
protected:
    // A fresh temporary folder for each test, removed with its content when the fixture is
    // destroyed; P builds a path inside it.
    QTemporaryDir Tmp;
    QString P(const QString &rel) const { return Tmp.path() + "/" + rel; }
};

TEST_F(GeneralHelpersFiles, MakeUniqueFileName)
{
    const QString pic = P("pic.jpg");
    EXPECT_EQ(MakeUniqueFileName(pic, " (%d)"), pic); // free name comes back unchanged
    Touch(pic);
    // The counter starts at 1 and goes past every name already taken, whether by a file or by a
    // folder.
    EXPECT_EQ(MakeUniqueFileName(pic, " (%d)"), P("pic (1).jpg"));
    Touch(P("pic (1).jpg"));
    EXPECT_EQ(MakeUniqueFileName(pic, " (%d)"), P("pic (2).jpg"));
    QDir().mkdir(P("pic (2).jpg")); // a folder takes the name as well
    EXPECT_EQ(MakeUniqueFileName(pic, " (%d)"), P("pic (3).jpg"));
    // The suffix is a printf-style pattern, so width flags and "%%" are honoured: "_%03d" gives
    // "pic_001.jpg" and "[%d%%]" gives "pic[1%].jpg".
    EXPECT_EQ(MakeUniqueFileName(pic, "_%03d"), P("pic_001.jpg"));
    EXPECT_EQ(MakeUniqueFileName(pic, "-%.3d"), P("pic-001.jpg"));
    EXPECT_EQ(MakeUniqueFileName(pic, "[%d%%]"), P("pic[1%].jpg"));

    // A reserved device name such as "con" gets "123" appended before the extension instead of a
    // counter. Counting starts only once that name is taken too: "con123 (1).txt".
    Touch(P("con.txt"));
    EXPECT_EQ(MakeUniqueFileName(P("con.txt"), " (%d)"), P("con123.txt"));
    Touch(P("con123.txt"));
    EXPECT_EQ(MakeUniqueFileName(P("con.txt"), " (%d)"), P("con123 (1).txt"));
    Touch(P("Lpt1"));
    EXPECT_EQ(MakeUniqueFileName(P("Lpt1"), " (%d)"), P("Lpt1123"));

    // Without an extension the suffix goes at the very end of the name.
    Touch(P("noext"));
    EXPECT_EQ(MakeUniqueFileName(P("noext"), " (%d)"), P("noext (1)"));
}

TEST_F(GeneralHelpersFiles, CreateFolderPathAndFolderExists)
{
    // An empty path fails. A trailing slash is accepted, and a folder that already exists counts
    // as success.
    EXPECT_FALSE(CreateFolderPath(""));
    EXPECT_TRUE(CreateFolderPath(P("a/b/c/")));
    EXPECT_TRUE(FolderExists(P("a/b/c")));
    EXPECT_TRUE(CreateFolderPath(P("a/b/c"))); // already there
    Touch(P("file"));
    // A file standing where a folder is needed makes creation fail, and FolderExists is false for
    // a file.
    EXPECT_FALSE(CreateFolderPath(P("file/sub")));
    EXPECT_FALSE(FolderExists(P("file")));
    EXPECT_FALSE(FolderExists(""));
}

TEST_F(GeneralHelpersFiles, CreateFolderPathFromManyThreads)
{
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Eight threads create two sibling leaves under the same new parents at once. Losing the race
    // to create "x", "y" or "z" must not be reported as a failure.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            if (!CreateFolderPath(P("x/y/z/") + QString::number(t % 2)))
                ++failures;
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(GeneralHelpersFiles, FileSizeOf)
{
    // A missing path and a folder both give 0 rather than an error.
    Touch(P("f"), QByteArray(12345, 'a'));
    EXPECT_EQ(FileSizeOf(P("f")), 12345);
    EXPECT_EQ(FileSizeOf(P("missing")), 0);
    EXPECT_EQ(FileSizeOf(Tmp.path()), 0);
}

TEST_F(GeneralHelpersFiles, ListAndCopyFolderFiles)
{
    // The list is appended to, not cleared, so "kept" survives. A missing folder returns false.
    QStringList list{"kept"};
    EXPECT_FALSE(ListFolderFiles(P("nowhere"), list));
    Touch(P("s/a.jpg"));
    Touch(P("s/b.png"));
    Touch(P("s/c.JPG"));
    QDir().mkdir(P("s/sub"));
    // Only files are listed; the subfolder "sub" is not.
    EXPECT_TRUE(ListFolderFiles(P("s"), list, "*.*"));
    list.sort();
    EXPECT_EQ(list, (QStringList{"a.jpg", "b.png", "c.JPG", "kept"}));
    QStringList jpgs;
    // The pattern match is expected to be case-sensitive here, so "c.JPG" is left out.
    EXPECT_TRUE(ListFolderFiles(P("s"), jpgs, "*.jpg"));
    EXPECT_EQ(jpgs, QStringList{"a.jpg"});

    // An existing target file is overwritten, and a missing target folder is created with all its
    // parents.
    Touch(P("t/a.jpg"), "old");
    EXPECT_TRUE(CopyFolderFiles(P("s"), P("t"), "*.jpg"));
    EXPECT_EQ(testutil::ReadFileBytes(P("t/a.jpg")), QByteArray("x")); // overwritten
    EXPECT_TRUE(CopyFolderFiles(P("s"), P("new/deep")));
    EXPECT_TRUE(QFile::exists(P("new/deep/b.png")));

    // A folder in the way of one file makes the copy fail.
    QDir().mkpath(P("u/b.png/inner"));
    EXPECT_FALSE(CopyFolderFiles(P("s"), P("u")));
}

TEST_F(GeneralHelpersFiles, ClearFolderNeverFollowsLinks)
{
    // "outside" lies beyond the cleared folder and is reachable only through the two links; it
    // must survive both clearing passes.
    Touch(P("outside/precious"));
    Touch(P("c/f1"));
    Touch(P("c/sub/f2"));
    Touch(P("c/.hidden"));
    ASSERT_TRUE(QFile::link(P("outside"), P("c/sub/link")));
    ASSERT_TRUE(QFile::link(P("outside/precious"), P("c/filelink")));

    // With false, files are deleted and links are removed as links, while folders stay. Names
    // starting with a dot are kept.
    ClearFolder(P("c"), false);
    EXPECT_TRUE(QFile::exists(P("outside/precious")));
    EXPECT_FALSE(QFileInfo(P("c/sub/link")).isSymLink());
    EXPECT_FALSE(QFileInfo(P("c/filelink")).isSymLink());
    EXPECT_FALSE(QFile::exists(P("c/f1")));
    EXPECT_FALSE(QFile::exists(P("c/sub/f2")));
    EXPECT_TRUE(QFile::exists(P("c/.hidden")));
    EXPECT_TRUE(FolderExists(P("c/sub")));

    // With true, empty subfolders and then the folder itself are removed as well; a kept hidden
    // file stops the top folder from going.
    ClearFolder(P("c"), true);
    EXPECT_FALSE(FolderExists(P("c/sub")));
    EXPECT_TRUE(FolderExists(P("c"))); // the hidden file keeps it
    QFile::remove(P("c/.hidden"));
    ClearFolder(P("c"), true);
    EXPECT_FALSE(FolderExists(P("c")));
    EXPECT_TRUE(QFile::exists(P("outside/precious")));
}

TEST_F(GeneralHelpersFiles, RemoveFolderTree)
{
    // Only folders are removed, so a tree holding nothing but empty folders goes completely.
    QDir().mkpath(P("t/a/b"));
    QDir().mkpath(P("t/c"));
    EXPECT_TRUE(RemoveFolderTree(P("t")));
    EXPECT_FALSE(FolderExists(P("t")));

    QDir().mkpath(P("u/a"));
    Touch(P("u/a/file"));
    // A file anywhere in the tree makes the call fail and leaves the file in place.
    EXPECT_FALSE(RemoveFolderTree(P("u")));
    EXPECT_TRUE(QFile::exists(P("u/a/file")));

    // A link to an empty folder elsewhere is not a folder of the tree.
    QDir().mkpath(P("empty_elsewhere"));
    QDir().mkpath(P("v"));
    ASSERT_TRUE(QFile::link(P("empty_elsewhere"), P("v/link")));
    // The link is neither followed nor treated as an empty folder, so the tree is not removed and
    // the linked folder stays. A missing path also fails.
    EXPECT_FALSE(RemoveFolderTree(P("v")));
    EXPECT_TRUE(FolderExists(P("empty_elsewhere")));
    EXPECT_FALSE(RemoveFolderTree(P("missing")));
}

TEST_F(GeneralHelpersFiles, TempFolderIsPrivate)
{
    // The temporary folder is expected inside the user's generic cache location, with a trailing
    // slash and mode 0700.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString tmp = TempFolder();
    ASSERT_FALSE(tmp.isEmpty());
    EXPECT_TRUE(tmp.endsWith('/'));
    EXPECT_TRUE(tmp.startsWith(cache + "/")) << S(tmp);
    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(tmp).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Loosened permissions are tightened again; a planted link is not used.
    ::chmod(QFile::encodeName(tmp).constData(), 0777);
    // Calling again returns the same path and sets the mode back to 0700.
    EXPECT_EQ(TempFolder(), tmp);
    ASSERT_EQ(::stat(QFile::encodeName(tmp).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // After the folder is replaced by a link to elsewhere, the next call must put a real folder
    // back at the same path.
    ASSERT_TRUE(QDir(tmp).removeRecursively());
    ASSERT_TRUE(QFile::link(Tmp.path(), RemovePathSlash(tmp)));
    EXPECT_EQ(TempFolder(), tmp);
    EXPECT_FALSE(QFileInfo(RemovePathSlash(tmp)).isSymLink());
    EXPECT_TRUE(QFileInfo(tmp).isDir());
}

TEST_F(GeneralHelpersFiles, SetFileDateTime)
{
    Touch(P("f"));
    // A fixed UTC time is compared in UTC, so the local zone cannot change the result.
    const QDateTime when(QDate(2020, 5, 17), QTime(10, 20, 30), Qt::UTC);
    SetFileDateTime(P("f"), when);
    EXPECT_EQ(QFileInfo(P("f")).lastModified().toUTC(), when);
    // A missing file stays missing: setting its time does not create it.
    SetFileDateTime(P("missing"), when);
    EXPECT_FALSE(QFile::exists(P("missing")));
}

TEST(GeneralHelpersSystem, SmallPlatformRoutines)
{
    // A known extension gets a non-empty description, and an unknown one gets an empty string.
    EXPECT_FALSE(FileTypeName("photo.png").isEmpty());
    EXPECT_EQ(FileTypeName("photo.nosuchextension"), "");
    // The text for a system error number comes back as one line, without CRLF breaks.
    const QString err = SystemErrorText(ENOENT);
    EXPECT_FALSE(err.isEmpty());
    EXPECT_FALSE(err.contains("\r\n"));
    EXPECT_EQ(ExeFileVersion(), PELMORA_VERSION);
    // SpecialFolder is expected to be the standard writable location with a trailing slash.
    EXPECT_EQ(SpecialFolder(QStandardPaths::GenericDataLocation),
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/");

    // %NAME%, $NAME and ${NAME} all expand. An unset name and a lone percent sign are left as they
    // are.
    qputenv("PELMORA_X", "val");
    qunsetenv("PELMORA_NOPE");
    EXPECT_EQ(ExpandEnvVars("a%PELMORA_X%b $PELMORA_X ${PELMORA_X}c %PELMORA_NOPE% 100%"),
              "avalb val valc %PELMORA_NOPE% 100%");

    QString name = "keep", address = "keep@x";
    // The test expects both arguments to be left untouched when no default account is reported.
    DefaultMailAccount(name, address);
    EXPECT_EQ(name, "keep");
    EXPECT_EQ(address, "keep@x");
}

TEST(GeneralHelpersSystem, ReadRegTextReadsTheProgramSettings)
{
    {
        // The block scope makes the settings object write and close before ReadRegText reads the
        // same user-scope INI settings.
        QSettings s(QSettings::IniFormat, QSettings::UserScope, "Corvane", "Pelmora");
        s.setValue("AppDataDir", "/data/x");
        s.setValue("Proxy/Host", "proxy.local");
    }
    // The registry-style key maps to these settings with or without a leading backslash, and a
    // deeper key maps to a group within them. An unknown value, another key or another root gives
    // an empty string.
    EXPECT_EQ(ReadRegText("\\Software\\Corvane\\Pelmora", "AppDataDir"), "/data/x");
    EXPECT_EQ(ReadRegText("Software\\Corvane\\Pelmora\\Proxy", "Host"), "proxy.local");
    EXPECT_EQ(ReadRegText("Software\\Corvane\\Pelmora", "Missing"), "");
    EXPECT_EQ(ReadRegText("Software\\Corvane\\PelmoraX", "AppDataDir"), "");
    EXPECT_EQ(ReadRegText("Software\\Corvane\\Pelmora", "AppDataDir", TRegRoot::HKEY_CLASSES_ROOT), "");
}

TEST(GeneralHelpersSystem, LoadHtmlResource)
{
    // Line ends are expected as CRLF throughout, with exactly one at the end. An unknown resource
    // name throws EResNotFound.
    const QString text = LoadHtmlResource("CUSTOM_SCRIPT_JS");
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.endsWith("\r\n"));
    EXPECT_FALSE(text.endsWith("\r\n\r\n"));
    EXPECT_EQ(text.count('\n'), text.count("\r\n"));
    EXPECT_THROW(LoadHtmlResource("NO_SUCH_RESOURCE"), EResNotFound);
}

// ---- strings ----

TEST(GeneralHelpersStrings, SmallRoutines)
{
    // ZeroPad never cuts a longer text. CommonRunLength with true counts matching characters from
    // the end ("xjpg"/"yjpg" gives 3), and it stops at the end of the shorter text.
    EXPECT_EQ(ZeroPad("7", 3), "007");
    EXPECT_EQ(ZeroPad("1234", 3), "1234");
    EXPECT_EQ(ReplaceCharIn("a.b.c", '.', '/'), "a/b/c");
    EXPECT_EQ(CommonRunLength("abcx", "abcy", false), 3);
    EXPECT_EQ(CommonRunLength("xjpg", "yjpg", true), 3);
    EXPECT_EQ(CommonRunLength("ab", "abc", false), 2);
    EXPECT_EQ(CommonRunLength("", "abc", true), 0);
    // Each run of the char shrinks to one, including a single one at the end.
    EXPECT_EQ(CollapseDoubleChar("a___b__c_", '_'), "a_b_c_");
    // CR, LF and NUL each become a space, so CRLF gives two spaces. A tab stays unless the second
    // argument is true.
    EXPECT_EQ(OneLineText(QString::fromUtf8("a\r\nb\tc", 6) + QChar(0) + "d"), "a  b\tc d");
    EXPECT_EQ(OneLineText("a\tb\nc", true), "a b c");
    EXPECT_EQ(OneLineText("\n"), " ");
    const QString plain = QStringLiteral("http://e.com/a b");
    // Comparing data pointers checks that an unchanged result shares the input's buffer.
    EXPECT_EQ(OneLineText(plain, true).constData(), plain.constData()) << "an unchanged text is not copied";
}

// What is shown as a name loses every control and invisible format character
// and every variation selector, and nothing else: letters of any script,
// visible marks and look-alike dots stay.
TEST(GeneralHelpersStrings, StripControlChars)
{
    struct TCase {
        QString Text, Stripped;
    };
    // In the third case the tab, vertical tab, form feed and line breaks go without leaving
    // spaces, so "of\tthe" becomes "ofthe" while the real space before "of" stays.
    const TCase Cases[] = {
        {QString::fromUtf8("Ctl\x1b[31mRED\u202Eevil"), "Ctl[31mREDevil"},
        {QString("a") + QChar(0) + "b" + QChar(0x7F) + QChar(0x80) + QChar(0x9B) + QChar(0x9F) + "c", "abc"},
        {"\r\nCats\r\n of\tthe\v\f\r\n", "Cats ofthe"},
        {QString("x") + QChar(0x202A) + QChar(0x202B) + QChar(0x202C) + QChar(0x202D) + "y" + QChar(0x2066) +
             QChar(0x2067) + QChar(0x2068) + QChar(0x2069) + "z",
         "xyz"},
        // The single direction marks: left-to-right, right-to-left, Arabic letter.
        {QString("Cats") + QChar(0x200F) + QChar(0x200E) + ".jpg" + QChar(0x061C), "Cats.jpg"},
        // Zero-width spaces and joiners, soft hyphen, byte-order mark, word
        // joiner and the invisible operators, around dots that would read "..".
        {QString(".") + QChar(0x200B) + QChar(0xFEFF) + "." + QChar(0x00AD) + QChar(0x2060) + QChar(0x2064) +
             QChar(0x200C) + QChar(0x200D) + QChar(0x206A) + QChar(0x206F) + QChar(0xFFF9),
         ".."},
        // Tag characters, beyond the first plane.
        {QString("Cats") + QString::fromUcs4(U"󠀁󠁁󠁿") + "!", "Cats!"},
        // Variation selectors, those beyond the first plane too, and the
        // Mongolian ones: dots with them would still read "..".
        {QString(".") + QChar(0xFE00) + QChar(0xFE0F) + "." + QChar(0x180B) + QChar(0x180F) +
             QString::fromUcs4(U"\U000E0100\U000E01EF"),
         ".."},
        {QString::fromUcs4(U"\U0001F408\uFE0F\u2764\uFE0E"), QString::fromUcs4(U"\U0001F408\u2764")},
        // Visible neighbours: kept, fullwidth and leader dots and an emoji too.
        {QString("a") + QChar(0x2029) + QChar(0x202F) + QChar(0x2065) + QChar(0xA0) + QChar(0x2010) +
             QChar(0x061B) + QChar(0xFF0E) + QChar(0x2024) + QChar(0x3002) + QChar(0xFF61) +
             QString::fromUcs4(U"🐈") + "b",
         QString("a") + QChar(0x2029) + QChar(0x202F) + QChar(0x2065) + QChar(0xA0) + QChar(0x2010) +
             QChar(0x061B) + QChar(0xFF0E) + QChar(0x2024) + QChar(0x3002) + QChar(0xFF61) +
             QString::fromUcs4(U"🐈") + "b"},
        {QString::fromUtf8("Bilder \xc3\xa4 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"),
         QString::fromUtf8("Bilder \xc3\xa4 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d")},
        {QString(), QString()},
    };
    for (const TCase &C : Cases)
        EXPECT_EQ(StripControlChars(C.Text), C.Stripped) << C.Text.toStdString();
}

TEST(GeneralHelpersStrings, TakeUntil)
{
    // With remove true, the taken text is cut off and the delimiter stays at the front of what is
    // left; with false, the source is untouched. A delimiter at the start or one not found gives
    // an empty result and leaves the source unchanged.
    struct Case {
        const char *source, *delim;
        bool remove;
        const char *result, *left;
    } cases[] = {
        {"abc/def", "/", true, "abc", "/def"}, {"abc/def", "/", false, "abc", "abc/def"},
        {"/abc", "/", true, "", "/abc"},       {"abc", "/", true, "", "abc"},
        {"a::b", "::", true, "a", "::b"},
    };
    for (const Case &c : cases) {
        QString source = c.source;
        EXPECT_EQ(S(TakeUntil(source, c.delim, c.remove)), c.result) << c.source;
        EXPECT_EQ(S(source), c.left) << c.source;
    }
}

TEST(GeneralHelpersStrings, CapitalizeWords)
{
    // With an empty delimiter set, digits and spaces are expected to act as word breaks and a
    // hyphen not ("x1y-z" gives "X1Y-z"). Naming "-" makes it the only break. The rows also expect
    // one-letter words and a word after two spaces to stay lower case.
    struct Case {
        const char *in, *delims, *out;
    } cases[] = {
        {"a", "", "a"},         {"ab cd", "", "Ab Cd"},  {"ab  cd", "", "Ab  cd"},
        {"x1y-z", "", "X1Y-z"}, {"ab cd", "-", "Ab cd"}, {"ab-cd", "-", "Ab-Cd"},
        {"", "", ""},           {"ab c", "", "Ab c"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(S(CapitalizeWords(c.in, c.delims)), c.out) << c.in;
}

TEST(GeneralHelpersStrings, TextBetween)
{
    // The text is cut to what follows start even when stop is missing, and then the result is
    // empty. A missing start leaves the text whole, and an empty start takes everything before
    // stop.
    struct Case {
        const char *start, *stop, *text, *result, *left;
    } cases[] = {
        {"<b>", "</b>", "x<b>bold</b>y", "bold", "bold</b>y"},
        {"<b>", "</b>", "x<b></b>y", "", "</b>y"},
        {"<b>", "</b>", "x<b>bold", "", "bold"},
        // A missing start leaves the text alone.
        {"<b>", "</b>", "abcdef</b>", "", "abcdef</b>"},
        {"", "c", "abc", "ab", "abc"},
    };
    for (const Case &c : cases) {
        QString text = c.text;
        EXPECT_EQ(S(TextBetween(c.start, c.stop, text)), c.result) << c.text;
        EXPECT_EQ(S(text), c.left) << c.text;
    }
}

TEST(GeneralHelpersStrings, TrimCharFrom)
{
    // Whitespace and the given char are both trimmed from each end, mixed in any order, until
    // neither remains: "/ a /" gives "a", and "\tx\n" with 'x' gives "".
    struct Case {
        const char *in;
        char ch;
        const char *out;
    } cases[] = {{"  //a/b//  ", '/', "a/b"},
                 {"////", '/', ""},
                 {"/ a /", '/', "a"},
                 {"\tx\n", 'x', ""},
                 {"abc", '/', "abc"}};
    for (const Case &c : cases)
        EXPECT_EQ(S(TrimCharFrom(c.in, QChar(c.ch))), c.out) << c.in;
}

TEST(GeneralHelpersStrings, FindNumberRange)
{
    // When found is false, both numbers are left at INT_MAX (2147483647). With keepDigits true,
    // only the digits after the common prefix are read, so 12 and 13 give 2 and 3. Separators that
    // differ ("-" and "_") and numbers of different length still match, and case matters only when
    // caseSensitive is true.
    struct Case {
        const char *a, *b;
        bool caseSensitive, keepDigits, found;
        int first, second;
    } cases[] = {
        {"img12.jpg", "img13.jpg", false, false, true, 12, 13},
        {"img12.jpg", "img13.jpg", false, true, true, 2, 3},
        {"x-5", "x_7", false, false, true, 5, 7},
        {"abc", "abd", false, false, false, 2147483647, 2147483647},
        // The common prefix is all digits: the walk must stop at the start.
        {"1.jpg", "2.jpg", false, false, true, 1, 2},
        {"12", "13", false, false, true, 12, 13},
        {"5", "5", false, false, true, 5, 5},
        {"IMG5.JPG", "img6.jpg", false, false, true, 5, 6},
        {"IMG5.JPG", "img6.jpg", true, false, false, 2147483647, 2147483647},
        {"p2", "p10", false, false, true, 2, 10},
        {"a10b", "a9b", false, false, true, 10, 9},
        {"", "7", false, false, true, 0, 7},
    };
    for (const Case &c : cases) {
        // Both start at -1, so an untouched result would show in the comparison.
        int first = -1, second = -1;
        EXPECT_EQ(FindNumberRange(c.a, c.b, first, second, c.caseSensitive, c.keepDigits), c.found)
            << c.a << " " << c.b;
        EXPECT_EQ(first, c.first) << c.a << " " << c.b;
        EXPECT_EQ(second, c.second) << c.a << " " << c.b;
    }
}

TEST(GeneralHelpersStrings, RandomTextIsUniformAndNeverRepeatsAcrossThreads)
{
    // A length of zero gives an empty text, and the default alphabet is expected to hold only
    // ASCII letters and digits.
    EXPECT_EQ(RandomText(0), "");
    const QString def = RandomText(2000);
    EXPECT_EQ(def.size(), 2000);
    for (QChar c : def)
        EXPECT_TRUE(c.isLetterOrNumber() && c.unicode() < 128);
    const QString ab = RandomText(1000, "ab");
    EXPECT_EQ(ab.count('a') + ab.count('b'), 1000);
    // With two letters each should get roughly half. 350 of 1000 is a loose bound that a working
    // generator misses only by rare chance.
    EXPECT_GT(ab.count('a'), 350);
    EXPECT_GT(ab.count('b'), 350);

    // Calls in the same instant on several threads must not collide.
    std::mutex lock;
    // Four threads make 500 texts each, and all 2000 must be distinct. The set is filled under the
    // lock because QSet is not thread-safe.
    QSet<QString> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            QStringList mine;
            for (int i = 0; i < 500; ++i)
                mine << RandomText(16);
            std::lock_guard<std::mutex> g(lock);
            for (const QString &s : mine)
                seen.insert(s);
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(seen.size(), 2000);
}

TEST(GeneralHelpersStrings, FindInSortedList)
{
    // On failure, index is set to the insertion point: 2 for "blueberry" and 3, past the end, for
    // "zebra".
    const QStringList ci{"apple", "Banana", "cherry"}; // sorted without regard to case
    int index = -1;
    EXPECT_TRUE(FindInSortedList("banana", ci, index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(FindInSortedList("blueberry", ci, index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(FindInSortedList("zebra", ci, index));
    EXPECT_EQ(index, 3);

    const QStringList cs{"Banana", "apple", "cherry"}; // sorted by code point
    EXPECT_TRUE(FindInSortedList("apple", cs, index, Qt::CaseSensitive));
    EXPECT_EQ(index, 1);
    // The exact lookup fails; a neighbour of the insertion point matches without regard to case.
    EXPECT_TRUE(FindInSortedList("APPLE", cs, index, Qt::CaseSensitive));
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(FindInSortedList("CHERRY", cs, index, Qt::CaseSensitive));
    EXPECT_EQ(index, 2);
    // A partial name matches neither exactly nor through a neighbour. An empty list gives
    // insertion point 0.
    EXPECT_FALSE(FindInSortedList("banan", cs, index, Qt::CaseSensitive));
    EXPECT_FALSE(FindInSortedList("x", QStringList{}, index, Qt::CaseSensitive));
    EXPECT_EQ(index, 0);
}

// ---- sizes and pictures ----

TEST(GeneralHelpersSizes, FormatByteSizeAndKiloBytes)
{
    // Sizes always show one decimal and step by 1024. GB is the largest unit, so 3 TiB shows as
    // "3072.0 GB".
    struct Case {
        qint64 bytes;
        const char *text;
    } cases[] = {
        {0, "0.0 B"},
        {1023, "1023.0 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048576, "1.0 MB"},
        {1073741824, "1.0 GB"},
        {5368709120LL, "5.0 GB"},
        {3LL * 1024 * 1024 * 1024 * 1024, "3072.0 GB"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(S(FormatByteSize(c.bytes)), c.text) << c.bytes;

    LoadUtilityStrings();
    // A partial kilobyte counts as a whole one: 1 byte gives 1 KB, and 2047 bytes give 2 KB.
    EXPECT_EQ(FormatKiloBytes(0), "0 KB");
    EXPECT_EQ(FormatKiloBytes(1), "1 KB");
    EXPECT_EQ(FormatKiloBytes(1023), "1 KB");
    EXPECT_EQ(FormatKiloBytes(2047), "2 KB");
    // 5000 MiB is 5,120,000 KB, grouped with the current locale's separator.
    const QString big = FormatKiloBytes(5000LL * 1024 * 1024);
    const QString sep = QLocale().groupSeparator();
    EXPECT_EQ(big, "5" + sep + "120" + sep + "000 KB");
}

// Builds an RGB888 image from one gray value per pixel, row by row, written to all three channels.
// values must hold at least w*h entries.
QImage Rgb(int w, int h, std::initializer_list<int> values)
{
    QImage img(w, h, QImage::Format_RGB888);
    auto it = values.begin();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, ++it)
            for (int c = 0; c < 3; ++c)
                img.scanLine(y)[3 * x + c] = uchar(*it);
    return img;
}

// Reads the first channel of a pixel, which stands for all three in the gray images used here.
int Px(const QImage &img, int x, int y)
{
    return img.constScanLine(y)[3 * x];
}

TEST(GeneralHelpersPictures, ResampleBilinear24)
{
    // 2x1 to 3x1: steps of (1 * 32768) / 3 = 10922.
    QImage target(3, 1, QImage::Format_RGB888);
    ResampleBilinear24(Rgb(2, 1, {0, 255}), target);
    EXPECT_EQ(Px(target, 0, 0), 0);
    EXPECT_EQ(Px(target, 1, 0), (255 * 10922) >> 15);
    EXPECT_EQ(Px(target, 2, 0), (255 * 21844) >> 15);

    // One pixel wide and one pixel high sources have no second column or row.
    QImage tall(4, 4, QImage::Format_RGB888);
    // By the same rule, rows step by (2 * 32768) / 4 = 16384. Row 1 therefore lies halfway between
    // 0 and 100, and row 2 lands on 100; the single column is repeated across the width.
    ResampleBilinear24(Rgb(1, 3, {0, 100, 200}), tall);
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(Px(tall, x, 0), 0);
        EXPECT_EQ(Px(tall, x, 1), (100 * 16384) >> 15);
        EXPECT_EQ(Px(tall, x, 2), 100);
    }
    // A 1x1 source fills the whole target with its one value.
    QImage dot(5, 5, QImage::Format_RGB888);
    ResampleBilinear24(Rgb(1, 1, {77}), dot);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(Px(dot, x, y), 77);

    // Downscaling a 4x4 checker keeps values within range and the channels equal.
    QImage small(2, 2, QImage::Format_BGR888);
    // The source is gray, so equal channels show that no channel leaks into another, even with a
    // BGR888 target.
    ResampleBilinear24(Rgb(4, 4, {0, 255, 0, 255, 255, 0, 255, 0, 0, 255, 0, 255, 255, 0, 255, 0}), small);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const uchar *p = small.constScanLine(y) + 3 * x;
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[1], p[2]);
        }
}

// ---- password scrambling ----

TEST(GeneralHelpersScramble, KnownFormAndLengths)
{
    // "abc" fills the block as 3,'abcabcabcabc' and gives five groups.
    EXPECT_EQ(ScrambleText("abc", PasswordScrambleKey), "4530345910456534539945910");

    // Each row maps a plain length to the expected digit count, at five digits per group. Anything
    // under 10 bytes still yields five groups, and 254 bytes or more are capped at 640 digits, so
    // unscrambling returns at most 255 characters.
    struct Case {
        int bytes, digits;
    } cases[] = {{0, 25}, {1, 25}, {9, 25}, {10, 30}, {11, 30}, {254, 640}, {255, 640}, {300, 640}};
    for (const Case &c : cases) {
        const QString plain(c.bytes, QChar('p'));
        const QString scrambled = ScrambleText(plain, PasswordScrambleKey);
        EXPECT_EQ(scrambled.size(), c.digits) << c.bytes;
        for (QChar ch : scrambled)
            ASSERT_TRUE(ch.isDigit());
        EXPECT_EQ(UnscrambleText(scrambled, PasswordScrambleKey), plain.left(255)) << c.bytes;
    }
}

TEST(GeneralHelpersScramble, RoundTripsAndOldStoredText)
{
    // Leading and trailing spaces are not kept, so the round trip gives the trimmed text,
    // non-Latin text included.
    const QString samples[] = {"secret", "pässwörd €", "  padded  ", "日本語のパスワード"};
    for (const QString &s : samples)
        EXPECT_EQ(UnscrambleText(ScrambleText(s, PasswordScrambleKey), PasswordScrambleKey), s.trimmed());

    // Cutting at 255 bytes never splits a character.
    const QString wide(200, QChar(0x00E9));
    // Each é takes two UTF-8 bytes, so a cut at 255 bytes would end mid-character. The cut falls
    // at 254 bytes instead, which is 127 characters.
    EXPECT_EQ(UnscrambleText(ScrambleText(wide, PasswordScrambleKey), PasswordScrambleKey), wide.left(127));

    // Text stored by the older program holds Windows-1252 bytes ("caf\xE9").
    const unsigned char block[10] = {4, 'c', 'a', 'f', 0xE9, 'c', 'a', 'f', 0xE9, 'c'};
    QString stored;
    // Each five-digit group is the key plus two block bytes, the first as the low byte and the
    // second times 256, zero-padded. The block's first byte holds the length, as in the first
    // scramble test.
    for (int i = 0; i < 5; ++i)
        stored += ZeroPad(QString::number(PasswordScrambleKey + block[2 * i] + 256 * block[2 * i + 1]), 5);
    EXPECT_EQ(UnscrambleText(stored, PasswordScrambleKey), QString::fromUtf8("café"));

    EXPECT_EQ(UnscrambleText(ScrambleText("", PasswordScrambleKey), PasswordScrambleKey), "");
    EXPECT_EQ(UnscrambleText("", PasswordScrambleKey), "");
}

TEST(GeneralHelpersScramble, BadAndOversizedInput)
{
    // A non-digit inside a group throws EConvertError.
    EXPECT_THROW(UnscrambleText("2046a20468", PasswordScrambleKey), EConvertError);
    // More groups than the block holds: read what fits, never write past it.
    QString huge;
    for (int i = 0; i < 400; ++i)
        huge += "20533"; // key + 'A'
    EXPECT_NO_THROW(UnscrambleText(huge, PasswordScrambleKey));
}

// ---- message boxes ----

TEST(GeneralHelpersMessages, BoxesGoThroughTheSeam)
{
    // The constructor argument sets the seam's answer to confirmations, which is changed through
    // Answer further down.
    TRecordingUserSeam seam(true);
    ShowErrorBox("bad");
    ShowInfoBox("note");
    ShowWarningBox("careful");
    ShowInfoBoxFmt("%s has %d files (%.1f%%)", {QString("prj"), 3, 12.5});
    EXPECT_TRUE(AskConfirmation("sure?"));
    seam.Answer = false;
    EXPECT_FALSE(AskConfirmation("sure?"));

    // There are six entries: four boxes and two confirmations. The format call fills %s, %d and
    // %.1f from the list in order and turns "%%" into "%".
    ASSERT_EQ(seam.Shown.size(), 6);
    EXPECT_EQ(seam.Shown[0].Kind, TMsgBoxKind::mbError);
    EXPECT_EQ(seam.Shown[0].Caption, "Error");
    EXPECT_EQ(seam.Shown[1].Kind, TMsgBoxKind::mbInformation);
    EXPECT_EQ(seam.Shown[1].Caption, "Information");
    EXPECT_EQ(seam.Shown[2].Kind, TMsgBoxKind::mbWarning);
    EXPECT_EQ(seam.Shown[2].Caption, "Information");
    EXPECT_EQ(seam.Shown[3].Text, "prj has 3 files (12.5%)");
    EXPECT_EQ(seam.Shown[4].Kind, TMsgBoxKind::mbConfirmation);
    EXPECT_EQ(seam.Shown[4].Caption, "Confirmation");
}

TEST(GeneralHelpersMessages, WorkerBoxesAreShownOnTheMainThread)
{
    TRecordingUserSeam seam(true);
    std::atomic<bool> answer{false}, done{false};
    std::thread worker([&] {
        answer = AskConfirmation("from worker");
        done = true;
    });
    // The worker's question is shown on the main thread, so this thread must keep processing
    // events until the worker is done, or both would wait forever.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_TRUE(answer);
    ASSERT_EQ(seam.Shown.size(), 1);
    EXPECT_EQ(seam.Shown[0].Thread, QCoreApplication::instance()->thread());
}

TEST(GeneralHelpersMessages, NoSeamAnswersNo)
{
    // With no seam, a confirmation is answered false. The previous seam is put back so that later
    // tests still record.
    TUserSeam *previous = SetUserSeam(nullptr);
    EXPECT_FALSE(AskConfirmation("anyone?"));
    SetUserSeam(previous);
}

// ---- message pump ----

class PumpProbe : public QObject
{
public:
    // Called with each user event's offset above QEvent::User; all other events go to the base
    // class.
    std::function<void(int)> OnEvent;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() >= QEvent::User) {
            OnEvent(e->type() - QEvent::User);
            return true;
        }
        return QObject::event(e);
    }
};

TEST(GeneralHelpersDialogs, StartFolderIsAnExistingAbsoluteFolderNeverTheWorkingDirectory)
{
    QTemporaryDir Root;
    // HOME and the working directory are replaced for the test and restored at its end, so that
    // the fallback and relative names can be checked.
    const QString Home = Root.filePath("home"), Work = Root.filePath("work"), Last = Root.filePath("last");
    for (const QString &Folder : {Home, Work + "/copies", Last})
        ASSERT_TRUE(QDir().mkpath(Folder));
    const QByteArray SavedHome = qgetenv("HOME");
    const QString SavedWork = QDir::currentPath();
    qputenv("HOME", QFile::encodeName(Home));
    QDir::setCurrent(Work);
    // Candidates are tried in order. The first absolute path that names an existing folder wins,
    // trailing slash dropped, or else its nearest existing parent below the root. When none
    // qualifies, HOME is used.
    const struct {
        QStringList Candidates;
        QString Expected;
    } Cases[] = {
        {{Last, Home}, Last},
        {{Last + "/", Home}, Last},
        {{"", Last}, Last},
        // A folder gone starts at its nearest parent that is still there.
        {{Last + "/gone/deeper"}, Last},
        // Names relative to the working directory count for nothing.
        {{"copies", "work"}, Home},
        {{"copies", Last}, Last},
        // Gone up to the root: no hint at all.
        {{"/no-such-folder-anywhere/x", Last}, Last},
        {{"/no-such-folder-anywhere/x"}, Home},
        {{}, Home},
    };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(S(Case.Candidates.join('|')));
        EXPECT_EQ(DialogStartFolder(Case.Candidates), Case.Expected);
    }
    QDir::setCurrent(SavedWork);
    qputenv("HOME", SavedHome);
}

TEST(GeneralHelpersDesktop, OpenersFailureIsToldWithWhatCouldNotBeOpened)
{
    QTemporaryDir Root;
    const QString Folder = Root.filePath("my folder");
    ASSERT_TRUE(QDir().mkpath(Folder));
    const struct {
        int Exit;
        QString Message;
        int ViewerSeconds; // the opener waits this long on the program it started
        QString Told;      // empty: nothing told
    } Cases[] = {
        {0, "", 0, ""},
        {3, "no method available for opening it", 0, "xdg-open: no method available for opening it"},
        {4, "", 0, "the opener ended with status 4."},
        // The viewer showed the file and ended badly later: that is its own affair.
        {4, "", 3, ""},
        // The opener's own word counts whenever it comes.
        {4, "the program could not be run", 3, "xdg-open: the program could not be run"},
    };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(S(QString("exit %1 after %2 s").arg(Case.Exit).arg(Case.ViewerSeconds)));
        TRecordingUserSeam Seam;
        TFakeOpener Opener(Case.Exit, Case.Message, Case.ViewerSeconds);
        // Both opens return true at once, before the opener has ended, so any failure is reported
        // later. The calls are sorted because their order is not fixed.
        EXPECT_TRUE(ShellOpenFile("open", Folder));
        EXPECT_TRUE(OpenInBrowser("https://127.0.0.1:1/a b?x=1"));
        ASSERT_TRUE(Opener.WaitForCalls(2));
        QStringList Calls = Opener.Calls();
        Calls.sort();
        // The URL reaches the opener with its space percent-encoded, while the messages show it as
        // given.
        EXPECT_EQ(Calls, (QStringList{Folder, "https://127.0.0.1:1/a%20b?x=1"}));
        if (Case.Told.isEmpty()) {
            // When nothing should be told, the test waits for both openings to end and then a
            // further 300 ms on a condition that never holds, so that a late report would still be
            // caught.
            ASSERT_TRUE(Opener.WaitForEnds(2, 30000));
            // Give a report the time it would need.
            testutil::WaitFor([] { return false; }, 300);
            EXPECT_TRUE(Seam.Shown.isEmpty()) << S(Seam.Shown.value(0).Text);
            continue;
        }
        // Each failure yields one report naming what could not be opened, two in all.
        ASSERT_TRUE(testutil::WaitFor([&] { return Seam.Shown.size() == 2; }, 30000));
        QStringList Texts = {Seam.Shown[0].Text, Seam.Shown[1].Text};
        Texts.sort();
        EXPECT_EQ(Texts,
                  (QStringList{"The desktop could not open \"" + Folder + "\": " + Case.Told,
                               "The desktop could not open \"https://127.0.0.1:1/a b?x=1\": " + Case.Told}));
    }
}

TEST(GeneralHelpersDesktop, WhatCannotEvenBeHandedOverIsToldAndNeverReachesTheDesktop)
{
    QTemporaryDir Root;
    TRecordingUserSeam Seam;
    TFakeOpener Opener;
    const struct {
        std::function<bool()> Open;
        QString Told;
    } Cases[] = {
        {[] { return OpenInBrowser("file:///etc/passwd"); },
         "The desktop could not open \"file:///etc/passwd\": only web and mail addresses are opened."},
        {[] { return OpenInBrowser("javascript:alert(1)"); },
         "The desktop could not open \"javascript:alert(1)\": only web and mail addresses are opened."},
        // A maker address and a path run together: the port is no number.
        {[] { return OpenInBrowser("http://127.0.0.1:8099support/?product=Pelmora"); },
         "The desktop could not open \"http://127.0.0.1:8099support/?product=Pelmora\": it is not a valid "
         "address."},
        {[] { return OpenInBrowser("www.example.test/page"); },
         "The desktop could not open \"www.example.test/page\": it is not a valid address."},
        {[] { return ShellOpenFile("open", ""); },
         "The desktop could not open \"\": no file or folder was named."},
        {[&] { return ShellOpenFile("open", Root.filePath("missing.png")); },
         "The desktop could not open \"" + Root.filePath("missing.png") + "\": it does not exist."},
    };
    // Each rejected request returns false and shows exactly one error box at once. The list is
    // cleared for each case so that counts do not add up.
    for (const auto &Case : Cases) {
        SCOPED_TRACE(S(Case.Told));
        Seam.Shown.clear();
        EXPECT_FALSE(Case.Open());
        ASSERT_EQ(Seam.Shown.size(), 1);
        EXPECT_EQ(Seam.Shown[0].Kind, TMsgBoxKind::mbError);
        EXPECT_EQ(Seam.Shown[0].Text, Case.Told);
    }
    // After a pause the fake opener must still have no calls, which shows that none of these
    // requests reached the desktop.
    testutil::WaitFor([] { return false; }, 200);
    EXPECT_TRUE(Opener.Calls().isEmpty());
}

TEST(GeneralHelpersPump, NestedPumpDoesNothing)
{
    PumpProbe probe;
    QList<int> handled;
    QList<int> handledWhenNested;
    probe.OnEvent = [&](int n) {
        handled << n;
        if (n == 1) {
            // Pumping from inside a handler is expected to return without dispatching anything, so
            // event 2 is handled only after the outer call resumes.
            PumpOneMessage(); // must not dispatch event 2 from in here
            handledWhenNested = handled;
        }
    };
    QCoreApplication::postEvent(&probe, new QEvent(QEvent::Type(QEvent::User + 1)));
    QCoreApplication::postEvent(&probe, new QEvent(QEvent::Type(QEvent::User + 2)));
    // This outer call handles both queued events, 1 then 2.
    PumpOneMessage();
    EXPECT_EQ(handledWhenNested, QList<int>{1});
    EXPECT_EQ(handled, (QList<int>{1, 2}));

    // Once the outer call has returned, pumping works again.
    QCoreApplication::postEvent(&probe, new QEvent(QEvent::Type(QEvent::User + 3)));
    PumpOneMessage();
    EXPECT_EQ(handled.last(), 3);
}

// One call is one pass over what was pending: an event that posts itself again
// is handled once per call, so a wait loop that pumps never hangs inside it.
TEST(GeneralHelpersPump, EventsPostedDuringAPumpWaitForTheNextCall)
{
    PumpProbe probe;
    int handled = 0;
    probe.OnEvent = [&](int) {
        ++handled;
        QCoreApplication::postEvent(&probe, new QEvent(QEvent::Type(QEvent::User + 1)));
    };
    QCoreApplication::postEvent(&probe, new QEvent(QEvent::Type(QEvent::User + 1)));
    // Each call handles the one event that was pending and leaves the newly posted one for the
    // next call.
    for (int call = 1; call <= 3; ++call) {
        PumpOneMessage();
        EXPECT_EQ(handled, call);
    }
    // Drops the event still queued so that it does not reach the probe after the probe is
    // destroyed.
    QCoreApplication::removePostedEvents(&probe);
}

} // namespace
