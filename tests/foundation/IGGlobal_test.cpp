// Checks the program's start-up globals in a fixed order within one process. The tests cover the
// defaults before InitGlobals, then the folder, version strings and two SQLite stores that
// InitGlobals sets up, then later start-ups that keep stored scripts and set damaged stores aside,
// reporting them once, and finally the style name from user settings and the rules for the maker
// addresses. Later tests rely on AppDataDir as set by an earlier InitGlobals call. Defining
// SQLITE_HAS_CODEC makes the sqlcipher header declare sqlite3_key, which HasTable needs.
#define SQLITE_HAS_CODEC 1
#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGUtils.h"
#include "PLCefExtensionSettings.h"
#include "TestUtil.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

namespace
{

// Whether the database file holds the table, read on a connection of its own.
bool HasTable(const QString &path, const QString &table, const QByteArray &key = {})
{
    sqlite3 *db = nullptr;
    bool found = false;
    // The file opens read-only without create, so a missing file fails and found stays false. A
    // given key must be applied before the first statement, or an encrypted file does not read as
    // a database.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK &&
        (key.isEmpty() || sqlite3_key(db, key.constData(), key.size()) == SQLITE_OK)) {
        sqlite3_stmt *st = nullptr;
        const QByteArray sql =
            "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='" + table.toUtf8() + "'";
        // count(*) is 1 only when a table of exactly that name exists. Without the right key the
        // catalogue cannot be read, so prepare or step fails and the result is false, as the
        // keyless check of the script store expects.
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            found = sqlite3_column_int(st, 0) == 1;
        sqlite3_finalize(st);
    }
    // Close runs even after a failed open, because sqlite3_open_v2 can still return a handle that
    // must be released; closing a null handle does nothing.
    sqlite3_close(db);
    return found;
}

QSettings ProgramSettings()
{
    // This is the user-scope INI store whose StyleName the theme test writes and InitGlobals
    // reads.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "Corvane", "Pelmora");
}

} // namespace

// The tests of this file run in order in one process, as the program starts.
TEST(IGGlobal, DefaultsBeforeStart)
{
    // Before InitGlobals the style already has its default and AppDataDir is empty; DebugLog is
    // called here to show it can run before any folder exists.
    EXPECT_EQ(StyleName, "Smokey Quartz Kamri");
    EXPECT_EQ(DefaultStyleName, "Smokey Quartz Kamri");
    EXPECT_TRUE(AppDataDir.isEmpty());
    DebugLog("nothing happens");
}

TEST(IGGlobal, StartUpGivesFoldersVersionsAndStores)
{
    // A StyleName left over in the user's settings would break the default-style check below, so
    // the test stops at once.
    ASSERT_FALSE(ProgramSettings().contains("StyleName"));
    InitGlobals();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    EXPECT_EQ(AppDataDir, data + "/Pelmora/");
    EXPECT_TRUE(QFileInfo(AppDataDir).isDir());

    EXPECT_EQ(FileVersion, PELMORA_VERSION);
    QString head, build;
    // The full version string must split into a head and a build, which the globals hold
    // separately.
    ASSERT_TRUE(SplitVersionString(PELMORA_VERSION, head, build));
    EXPECT_EQ(ProgramVersion, head);
    EXPECT_EQ(ProgramBuild, build);
    EXPECT_FALSE(ProgramVersion.isEmpty());
    EXPECT_EQ(StyleName, "Smokey Quartz Kamri");

    const QString scripts = AppDataDir + "scripts.db3";
    ASSERT_TRUE(QFileInfo::exists(scripts));
    // A plain SQLite file starts with this header, so its absence means the store is encrypted; it
    // then opens with the key and not without it.
    EXPECT_FALSE(testutil::ReadFileBytes(scripts).startsWith("SQLite format 3"));
    EXPECT_TRUE(HasTable(scripts, "scripts", "Qibrantosulem"));
    EXPECT_FALSE(HasTable(scripts, "scripts"));

    const QString session = TempFolder() + "pl_session.db3";
    ASSERT_TRUE(QFileInfo::exists(session));
    // The session store lives under the cache location, not in AppDataDir.
    EXPECT_TRUE(session.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)));
    EXPECT_TRUE(HasTable(session, "settings"));
}

TEST(IGGlobal, StartUpKeepsStoredScriptsAndRecoversDamagedStores)
{
    {
        // The inner scope destroys the store before InitGlobals runs again, so the written row is
        // already in the file.
        TPLCefExtScripts scripts(AppDataDir + ScriptStoreFileName);
        scripts.SetPassword(ScriptStorePassword);
        scripts.OpenDB();
        scripts.Update("gallery", "2024-01-01", "code");
    }
    InitGlobals();
    {
        TPLCefExtScripts scripts(AppDataDir + ScriptStoreFileName);
        scripts.SetPassword(ScriptStorePassword);
        scripts.OpenDB();
        EXPECT_EQ(scripts.GetContent("gallery"), "code");
    }
    EXPECT_TRUE(TakeStartupStoreProblems().isEmpty());

    const QString session = TempFolder() + SessionStoreFileName;
    // 8 bytes repeated 600 times gives 4800 bytes that are no SQLite file; the same bytes are
    // written over both stores.
    const QByteArray junk = QByteArray("damaged ").repeated(600);
    ASSERT_TRUE(testutil::WriteFileBytes(AppDataDir + ScriptStoreFileName, junk));
    ASSERT_TRUE(testutil::WriteFileBytes(session, junk));
    EXPECT_NO_THROW(InitGlobals());
    EXPECT_TRUE(HasTable(AppDataDir + ScriptStoreFileName, "scripts", "Qibrantosulem"));
    EXPECT_TRUE(HasTable(session, "settings"));
    // The damaged script store is kept byte for byte under the .bad suffix, and a fresh store
    // takes its place.
    EXPECT_EQ(testutil::ReadFileBytes(AppDataDir + ScriptStoreFileName + ".bad"), junk);
    // The script store set aside is said, once; the session store, which
    // lives for one run, is not.
    const QStringList problems = TakeStartupStoreProblems();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].contains("\"" + AppDataDir + ScriptStoreFileName + "\""))
        << problems[0].toStdString();
    EXPECT_TRUE(problems[0].contains("\"" + AppDataDir + ScriptStoreFileName + ".bad\""))
        << problems[0].toStdString();
    // Taking the problems clears them, so a second call returns nothing.
    EXPECT_TRUE(TakeStartupStoreProblems().isEmpty());
}

TEST(IGGlobal, ThemeNameFromTheSettings)
{
    {
        QSettings settings = ProgramSettings();
        // Leaving the block destroys the QSettings object, which writes the value before
        // InitGlobals reads it.
        settings.setValue("StyleName", "Carbon");
    }
    InitGlobals();
    EXPECT_EQ(StyleName, "Carbon");
    // Removing the key restores the default style for later runs, which the start-up test asserts.
    ProgramSettings().remove("StyleName");
}

// Only addresses on this machine may replace the maker's: whatever else the
// variable holds leaves the maker's own addresses in place.
TEST(IGGlobal, LocalMakerSitesReplaceTheMakersAddressesOnlyWhenAllAreLocal)
{
    const QStringList makers = MakerSiteUrls;
    const struct {
        QString list;
        bool taken;
    } cases[] = {
        {"http://127.0.0.1:8080/ http://localhost:8080/maker/", true},
        {"  http://localhost:1/  ", true},
        {"http://[::1]:9/", true},
        {"", false},
        {"   ", false},
        {"http://127.0.0.1:8080/ https://www.example.com/", false},
        {"https://127.0.0.1:8080/", false},
        {"ftp://127.0.0.1/", false},
        {"http://127.0.0.2/", false},
        {"http://localhost.example.com/", false},
        {"http://user:pw@127.0.0.1/", false},
        {"127.0.0.1:8080", false},
        {"file:///etc/passwd", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list.toStdString());
        // Each case starts from the original addresses, so a taken list cannot carry over into the
        // next case.
        MakerSiteUrls = makers;
        EXPECT_EQ(UseLocalMakerSites(c.list), c.taken);
        EXPECT_EQ(MakerSiteUrls, c.taken ? c.list.split(' ', Qt::SkipEmptyParts) : makers);
    }
    MakerSiteUrls = makers;
}

// The product's pages hang below its first maker address with one "/"
// between, however the address was configured.
TEST(IGGlobal, MakerSiteAddressesJoinWithExactlyOneSlash)
{
    const QStringList makers = MakerSiteUrls;
    const struct {
        QString site, path, address;
    } cases[] = {
        {"http://127.0.0.1:8099", "support/?product=Pelmora",
         "http://127.0.0.1:8099/support/?product=Pelmora"},
        {"http://127.0.0.1:8099/", "support/?product=Pelmora",
         "http://127.0.0.1:8099/support/?product=Pelmora"},
        {"http://127.0.0.1:8099//", "/startpage/", "http://127.0.0.1:8099/startpage/"},
        {"http://localhost:8099/maker", "startpage/", "http://localhost:8099/maker/startpage/"},
        {"http://localhost:8099/maker/", "/startpage/", "http://localhost:8099/maker/startpage/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.site + " + " + c.path).toStdString());
        // MakerSiteAddress uses only the first address, so one is enough. A site ending in "//"
        // joined with "/startpage/" still gives one slash.
        MakerSiteUrls = {c.site};
        EXPECT_EQ(MakerSiteAddress(c.path), c.address);
    }
    MakerSiteUrls = makers;
}
