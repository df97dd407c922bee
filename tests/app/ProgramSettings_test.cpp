/*
 * Tests the program-settings layer through its INI-backed storage, a real download manager and a
 * fake window that records every call made on it. The setting variables are globals bound by
 * pointer into the storage, so each test starts from the same state: SetUp deletes the settings
 * file and restores the built-in values from a snapshot taken once. The code under test is used in
 * this order: Read fills the globals, FixUpAfterReading repairs values, creates folders and starts
 * the window's start-up steps, and UpdateSettings pushes values into the manager and the window.
 * PreferencesExecute and ConnectionInfoClick open the options dialog through the view and, only on
 * OK, apply, write, move thumbnail caches and may ask for a restart.
 */
#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "IGUtils.h"
#include "MimeTypes.h"
#include "ProgramSettings.h"
#include "RecordingUserSeam.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <variant>

namespace
{

using TStoredValue = std::variant<bool, int32_t, int64_t, double, QString>;
using TSnapshot = std::vector<TStoredValue>;

// Copies each bound variable's current value in storage order, so entry i of the snapshot always
// belongs to Variables(i), and its variant alternative follows the pointer's type.
TSnapshot TakeSnapshot(const TRegistryStorage &s)
{
    TSnapshot snap;
    for (int i = 0; i < s.Count(); ++i)
        std::visit([&](auto *p) { snap.push_back(*p); }, s.Variables(i));
    return snap;
}

// Writes each value back through its pointer; std::get throws if an entry's alternative differs
// from the pointer's type, so the snapshot must come from a binding with the same order and types.
void RestoreSnapshot(const TRegistryStorage &s, const TSnapshot &snap)
{
    for (int i = 0; i < s.Count(); ++i)
        std::visit([&](auto *p) { *p = std::get<std::remove_pointer_t<decltype(p)>>(snap[size_t(i)]); },
                   s.Variables(i));
}

// The path QSettings uses for the user-scope INI file; tests delete, rewrite and inspect this file
// directly, bypassing the storage.
QString SettingsFile()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "Corvane", "Pelmora").fileName();
}

// The data folder used when none is stored: the generic data location plus the program's folder
// name, with a trailing slash.
QString DefaultAppDataDir()
{
    return SpecialFolder(QStandardPaths::GenericDataLocation) + "Pelmora/";
}

// The window's side, recorded.
class TFakeView : public TProgramSettingsView
{
public:
    // Steps records the start-up and command calls in the order they arrive, so a test can check
    // that the import ran before the thumbnail cache was created.
    void ImportFromPreviousVersions() override { Steps.append("import"); }
    void CreateThumbCacheAndLoadPasswords() override { Steps.append("thumbcache"); }
    // Left as an empty optional until called, so "never checked" can be told apart from any zoom
    // value, including 0.
    void CheckVideoZoomItem(int Zoom) override { ZoomChecked = Zoom; }
    void SetSlideshowInterval(int Msec) override { SlideshowMsec = Msec; }
    void SetConnectionInfo(const QString &Text) override { ConnectionInfo = Text; }
    void SetTrayDoubleClickShows(bool On) override { DoubleClickShows = On; }
    void SetAutoPlayChecked(bool On) override { AutoPlayChecked = On; }
    void SetTrayAutoHide(bool On) override { TrayAutoHide = On; }
    // Appends on every call, so the list shows each check in order, for example {7, 10} after two
    // different choices.
    void CheckConnectionsItem(int Tag) override { ConnectionsChecked.append(Tag); }
    // Records every page the dialog is opened on; with no Dialog set it answers as Cancel.
    bool ShowProgramSettings(int Page) override
    {
        Pages.append(Page);
        return Dialog ? Dialog() : false;
    }
    // Logged so a test can tell whether a confirmed dialog changed something that needs the shown
    // node redrawn.
    void RefreshShownNode() override { Steps.append("refresh"); }
    void RestartApplication() override { Steps.append("restart"); }

    QStringList Steps;
    std::optional<int> ZoomChecked;
    // -1 stays until SetSlideshowInterval is called.
    int SlideshowMsec = -1;
    QString ConnectionInfo;
    // Empty until the matching setter runs, so a test sees whether UpdateSettings touched these at
    // all.
    std::optional<bool> DoubleClickShows, AutoPlayChecked, TrayAutoHide;
    QList<int> ConnectionsChecked;
    QList<int> Pages;
    // Runs inside ShowProgramSettings, so it can change globals the way the options dialog would
    // before returning OK or Cancel.
    std::function<bool()> Dialog; // the user's edits; the result is OK (true) or Cancel
};

class ProgramSettingsTest : public ::testing::Test
{
protected:
    // The order matters: the file goes first so nothing stored leaks into Read, the C locale makes
    // labels use '.' and no digit grouping, and Settings is built last from the ready storage,
    // manager and view.
    void SetUp() override
    {
        QFile::remove(SettingsFile());
        QLocale::setDefault(QLocale::c());
        // CreateSettingsStorage hands back a reference; keeping its address lets each test call
        // Read and Write on the same binding.
        Storage = &CreateSettingsStorage();
        // Only the first SetUp in the process takes the snapshot, before any test has changed a
        // value; later tests reuse it.
        if (!Defaults)
            Defaults = TakeSnapshot(*Storage);
        RestoreSnapshot(*Storage, *Defaults);
        // FixUpAfterReading rewrites the data folder, so it is reset here as well.
        AppDataDir = DefaultAppDataDir();
        NewAppDataDir.clear();
        QString build;
        // Fills ProgramVersion from the executable's version; the build part is not used.
        SplitVersionString(ExeFileVersion(), ProgramVersion, build);
        Settings = std::make_unique<TProgramSettings>(*Storage, DM, View);
    }
    void TearDown() override
    {
        // A fresh binding: the fix-ups drop "DeveloperVersion" from the storage.
        RestoreSnapshot(CreateSettingsStorage(), *Defaults);
        // Deleting the file again keeps a test's writes out of the next test's Read.
        QFile::remove(SettingsFile());
    }

    // Replaces the settings file as a user editing it would. Its time is moved
    // on so that a rewrite of the same size is never mistaken for the old file.
    void WriteIni(const QByteArray &text)
    {
        // Static, so it keeps counting across tests: the first edit is dated one second ahead, the
        // second two seconds ahead, and so on, and no two edits ever share a time.
        static int edits = 0;
        ASSERT_TRUE(testutil::WriteFileBytes(SettingsFile(), text));
        QFile file(SettingsFile());
        // setFileTime needs an open file, hence the read-write open after the bytes are written.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(QDateTime::currentDateTime().addSecs(++edits), QFileDevice::FileModificationTime);
    }
    QString StoredText(const QString &name)
    {
        // Reads straight from the file, so the result shows what was actually written rather than
        // what the globals hold.
        return QSettings(SettingsFile(), QSettings::IniFormat).value(name).toString();
    }

    // Static inline, so one copy is shared by all tests of this fixture.
    static inline std::optional<TSnapshot>
        Defaults; // the built-in values, taken before any test changes them
    TRegistryStorage *Storage = nullptr;
    TDownloadManager DM;
    TFakeView View;
    // Built in SetUp after the storage exists, since it holds references to the storage, the
    // manager and the view.
    std::unique_ptr<TProgramSettings> Settings;
};

struct TExpectedSetting {
    const char *Name;
    TValueType Kind;
    // A monostate default is not compared, because the value depends on the window's layout.
    std::variant<std::monostate, bool, int32_t, QString> Default; // monostate: from the window's layout
};

// Listed in the storage's binding order: entry i must match Storage->Names(i) and Types(i);
// AppDataDir sits at index 70.
const TExpectedSetting ExpectedSettings[] = {
    {"UseProxy", vtInteger, 0},
    {"SocksHost", vtShortString, QString()},
    {"SocksPort", vtInteger, 1080},
    {"SocksVersion", vtInteger, 0},
    {"SocksUserID", vtShortString, QString()},
    {"SocksPassword", vtShortString, QString()},
    {"UserAgent", vtString, QString()},
    {"Attempts", vtInteger, 5},
    {"PauseBetweenAttempts", vtInteger, 20},
    {"LastCopyDir", vtString, QString()},
    {"MinSize", vtInteger, -1},
    {"MaxSize", vtInteger, -1},
    {"MinWidth", vtInteger, -1},
    {"MinHeight", vtInteger, -1},
    {"CompactDownloads", vtBool, true},
    {"FormLeft", vtInteger, {}},
    {"FormTop", vtInteger, {}},
    {"FormWidth", vtInteger, {}},
    {"FormHeight", vtInteger, {}},
    {"Maximized", vtBool, false},
    {"ImageShrink", vtBool, true},
    {"ImagesLVWidth", vtInteger, {}},
    {"ProjectTVWidth", vtInteger, {}},
    {"DownloadsLVHeight", vtInteger, {}},
    {"DStatusColumnWidth", vtInteger, 0},
    {"DSizeColumnWidth", vtInteger, 0},
    {"DDoneColumnWidth", vtInteger, 0},
    {"DAvgSpeedColumnWidth", vtInteger, 0},
    {"SlideshowPause", vtInteger, 5},
    {"SlideshowOrder", vtInteger, 0},
    {"DBLeft", vtInteger, {}},
    {"DBTop", vtInteger, {}},
    {"ShowDropBasket", vtBool, true},
    {"DefDestDir", vtString, QString()},
    {"FullDefDestDir", vtString, QString()},
    {"CreateSubfolders", vtBool, true},
    {"FirstTimeOpenRepository", vtBool, true},
    {"FirstRun", vtBool, true},
    {"SpeedLimitWarning", vtBool, true},
    {"Version", vtString, QString()},
    {"ExeName", vtString, QString()},
    {"JFFWidth", vtInteger, 0},
    {"JFFHeight", vtInteger, 0},
    {"PSFWidth", vtInteger, 0},
    {"PSFHeight", vtInteger, 0},
    {"LFWidth", vtInteger, 0},
    {"LFHeight", vtInteger, 0},
    {"DefDropProjectFolder", vtString, QString()},
    {"UseWizardWhenDropUrl", vtBool, true},
    {"StartDroppedProjectsImmediately", vtBool, true},
    {"ConfirmDeleteImages", vtBool, true},
    {"ConfirmDeleteProject", vtBool, true},
    {"DeletePicturesWhenDeletingProject", vtBool, false},
    {"RememberSelectedFile", vtBool, true},
    {"AutoPlayAudioVideo", vtBool, false},
    {"ActiveSelectLastPic", vtBool, false},
    {"AutoSelectNewPic", vtBool, false},
    {"NotifyProjectCompleted", vtBool, true},
    {"SingleClickToOpen", vtBool, true},
    {"MinimizeToTray", vtBool, false},
    {"MinimizeByEscape", vtBool, false},
    {"AutoSelectStartedProjects", vtBool, false},
    {"DeleteFilesToRecycleBin", vtBool, false},
    {"DeveloperVersion", vtBool, false},
    {"LastUsedTemplate", vtString, QString()},
    {"LastUsedMime", vtString, QString("image/jpeg,image/gif,image/png")},
    {"DownloadPageURL", vtString, QString("https://www.pelmora.example/downloads/")},
    {"MinDiskFreeSpace", vtInteger, 30},
    {"VideoZoom", vtInteger, 100},
    {"ViewStyle", vtInteger, 0},
    {"AppDataDir", vtString, {}},
    {"ThumbCacheDir", vtString, QString()},
    {"MaxDownloadSpeed", vtInteger, 0},
    {"ParallelConnections", vtInteger, 5},
};

} // namespace

// ---- The stored settings ----

TEST_F(ProgramSettingsTest, FreshProfileGetsEveryDefaultAndItsDownloadsFolder)
{
    // 74 bindings before any fix-up; FixUpAfterReading later removes DeveloperVersion from the
    // binding.
    ASSERT_EQ(Storage->Count(), 74);
    ASSERT_EQ(std::size(ExpectedSettings), 74u);
    // Read returns the names whose stored text could not be parsed; with no file at all the list
    // is empty.
    EXPECT_TRUE(Storage->Read().isEmpty());
    for (int i = 0; i < 74; ++i) {
        const TExpectedSetting &e = ExpectedSettings[i];
        SCOPED_TRACE(e.Name);
        EXPECT_EQ(Storage->Names(i), e.Name);
        EXPECT_EQ(Storage->Types(i), e.Kind);
        // Each branch compares through the pointer type that matches the expected default;
        // monostate entries fall through every branch unchecked.
        const TBoundVariable var = Storage->Variables(i);
        if (const bool *b = std::get_if<bool>(&e.Default))
            EXPECT_EQ(*std::get<bool *>(var), *b);
        else if (const int32_t *n = std::get_if<int32_t>(&e.Default))
            EXPECT_EQ(*std::get<int32_t *>(var), *n);
        else if (const QString *s = std::get_if<QString>(&e.Default))
            EXPECT_EQ(*std::get<QString *>(var), *s);
    }
    // Index 70 is bound to the global AppDataDir by address, not to a copy of it.
    EXPECT_EQ(std::get<QString *>(Storage->Variables(70)), &AppDataDir);
    EXPECT_EQ(AppDataDir, DefaultAppDataDir());

    // Creates the downloads and data subfolders and fills in the derived folders; an empty
    // thumbnail cache folder becomes the projects folder.
    Settings->FixUpAfterReading();
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    EXPECT_EQ(DefDestDir, downloads + "/Pelmora/");
    EXPECT_TRUE(QFileInfo(DefDestDir).isDir());
    EXPECT_EQ(FullDefDestDir, DefDestDir);
    EXPECT_EQ(TemplatesDir, AppDataDir + "Templates_v4/");
    EXPECT_EQ(ProjectsDir, AppDataDir + "Projects_v4/");
    EXPECT_TRUE(QFileInfo(TemplatesDir).isDir());
    EXPECT_TRUE(QFileInfo(ProjectsDir).isDir());
    EXPECT_EQ(ThumbCacheDir, ProjectsDir);
    EXPECT_EQ(DM.TempDirectory(), TempFolder());
    EXPECT_EQ(DefDropProjectFolder, "{ Drop Basket }");
    EXPECT_FALSE(ProgramVersion.isEmpty());
    EXPECT_EQ(Version, ProgramVersion);
    EXPECT_EQ(ExeName, QCoreApplication::applicationFilePath());
    EXPECT_EQ(View.ZoomChecked, 100);
    // The start-up steps run during fix-up, import first and thumbnail cache second.
    EXPECT_EQ(View.Steps, QStringList({"import", "thumbcache"}));

    // Everything but "DeveloperVersion" is written back.
    Storage->Write();
    QSettings ini(SettingsFile(), QSettings::IniFormat);
    // 73 keys: all 74 settings except DeveloperVersion, which the fix-up dropped from the binding.
    EXPECT_EQ(ini.allKeys().size(), 73);
    EXPECT_FALSE(ini.contains("DeveloperVersion"));
    EXPECT_EQ(ini.value("DefDestDir").toString(), DefDestDir);
    EXPECT_EQ(ini.value("LastUsedMime").toString(), "image/jpeg,image/gif,image/png");
}

// Every binding gets a non-default value and is written; after the defaults are restored, Read
// must bring back exactly what was written.
TEST_F(ProgramSettingsTest, WriteReadRoundTripKeepsAll74Values)
{
    // A value unlike its default for every setting, texts with the characters
    // an INI file treats specially.
    for (int i = 0; i < Storage->Count(); ++i) {
        const QString name = Storage->Names(i);
        std::visit(
            [&](auto *p) {
                using T = std::remove_pointer_t<decltype(p)>;
                // Bools are flipped and ints alternate sign and stay unique: index 0 gets 100000
                // and index 1 gets -100001. Texts carry a comma, quotes, a semicolon, '#', '=',
                // '@', a backslash and a non-ASCII letter; other alternatives are left unchanged.
                if constexpr (std::is_same_v<T, bool>)
                    *p = !*p;
                else if constexpr (std::is_same_v<T, int32_t>)
                    *p = (i % 2 ? -1 : 1) * (100000 + i);
                else if constexpr (std::is_same_v<T, QString>)
                    *p = name + ", \"x\"; #=@ \\ \u00e9";
            },
            Storage->Variables(i));
    }
    const TSnapshot written = TakeSnapshot(*Storage);
    Storage->Write();
    RestoreSnapshot(*Storage, *Defaults);
    // Proves that restoring the defaults really changed the values, so a passing comparison below
    // can only come from Read.
    ASSERT_NE(TakeSnapshot(*Storage), written);

    EXPECT_TRUE(Storage->Read().isEmpty());
    const TSnapshot read = TakeSnapshot(*Storage);
    for (int i = 0; i < Storage->Count(); ++i)
        EXPECT_TRUE(read[size_t(i)] == written[size_t(i)]) << Storage->Names(i).toStdString();
    // 74 keys here, because no fix-up ran and DeveloperVersion is still bound.
    EXPECT_EQ(QSettings(SettingsFile(), QSettings::IniFormat).allKeys().size(), 74);
}

TEST_F(ProgramSettingsTest, BadStoredValueKeepsItsDefaultOnly)
{
    // Only the unparsable Attempts fails; the other keys on the same line set are still read.
    WriteIni("[General]\nAttempts=many\nParallelConnections=9\nUserAgent=Agent/1\n");
    EXPECT_EQ(Storage->Read(), QStringList{"Attempts"});
    // The failed setting keeps its default, 5, instead of becoming zero.
    EXPECT_EQ(Attempts, 5);
    EXPECT_EQ(ParallelConnections, 9);
    EXPECT_EQ(UserAgent, "Agent/1");
}

// The style name is stored by its own call outside the bound settings; a later Write of the
// storage keeps it in the file.
TEST_F(ProgramSettingsTest, StyleNameIsWrittenOnItsOwn)
{
    const QString old = StyleName;
    StyleName = "Amethyst";
    WriteStyleName();
    // Restored before checking, so only the file holds the new name.
    StyleName = old;
    EXPECT_EQ(ReadRegText(SettingsKeyPath, "StyleName"), "Amethyst");
    EXPECT_EQ(QSettings(SettingsFile(), QSettings::IniFormat).allKeys(), QStringList{"StyleName"});
    // The settings storage leaves it alone.
    Storage->Write();
    EXPECT_EQ(StoredText("StyleName"), "Amethyst");
}

// ---- Fix-ups after reading ----

TEST_F(ProgramSettingsTest, VideoZoomIsFixedUpAndItsItemChecked)
{
    // Per the cases: 1–49 and values above 200 become 100; 0, 50–200 and negatives are kept. The
    // menu item checked is the value itself for 0, 50, 100 and 200, and -1 for any other value,
    // such as 75 or 150.
    const struct {
        int32_t Stored, Fixed, Checked;
    } cases[] = {
        {25, 100, 100}, {1, 100, 100},   {49, 100, 100},  {0, 0, 0},    {50, 50, 50}, {100, 100, 100},
        {150, 150, -1}, {200, 200, 200}, {201, 100, 100}, {-5, -5, -1}, {75, 75, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Stored);
        // Each case rewrites the file with a later time, so Read sees a new file every time.
        WriteIni("[General]\nVideoZoom=" + QByteArray::number(c.Stored) + "\n");
        Storage->Read();
        Settings->FixUpAfterReading();
        EXPECT_EQ(VideoZoom, c.Fixed);
        EXPECT_EQ(View.ZoomChecked, c.Checked);
    }
}

// An empty download folder becomes the system downloads folder plus the program's folder; a
// missing trailing slash is added, and each result is created on disk.
TEST_F(ProgramSettingsTest, DownloadFolderAndDataFolderFixUps)
{
    const QString base = QDir::homePath() + "/fixups";
    const struct {
        QString StoredDest, Dest;
    } cases[] = {
        {"", QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + "/Pelmora/"},
        {base + "/mine", base + "/mine/"},
        {base + "/deeper/still/", base + "/deeper/still/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.StoredDest.toStdString());
        // Set directly, with no file or Read, to isolate the fix-up.
        DefDestDir = c.StoredDest;
        Settings->FixUpAfterReading();
        EXPECT_EQ(DefDestDir, c.Dest);
        EXPECT_EQ(FullDefDestDir, c.Dest);
        EXPECT_TRUE(QFileInfo(c.Dest).isDir());
    }

    // A stored data folder gets its slash and the folders below it.
    WriteIni(QString("[General]\nAppDataDir=%1\nThumbCacheDir=%2\n")
                 .arg(base + "/data", base + "/thumbs/")
                 .toUtf8());
    Storage->Read();
    Settings->FixUpAfterReading();
    // A stored data folder gets its trailing slash, and Templates_v4 and Projects_v4 are built
    // below it.
    EXPECT_EQ(AppDataDir, base + "/data/");
    EXPECT_EQ(TemplatesDir, base + "/data/Templates_v4/");
    EXPECT_EQ(ProjectsDir, base + "/data/Projects_v4/");
    EXPECT_TRUE(QFileInfo(ProjectsDir).isDir());
    // A stored thumbnail folder is kept as written and does not follow the data folder.
    EXPECT_EQ(ThumbCacheDir, base + "/thumbs/");

    // An empty one would put the data into the working folder: the default stays.
    WriteIni("[General]\nAppDataDir=\n");
    Storage->Read();
    // The empty stored text really reached the global before the fix-up ran.
    ASSERT_TRUE(AppDataDir.isEmpty());
    Settings->FixUpAfterReading();
    EXPECT_EQ(AppDataDir, DefaultAppDataDir());
    EXPECT_EQ(ProjectsDir, DefaultAppDataDir() + "Projects_v4/");
}

// DeveloperVersion is read and keeps its value through the fix-up, but the fix-up removes its
// binding, so a later Write cannot change the stored "1" even after the global becomes false.
TEST_F(ProgramSettingsTest, DeveloperVersionIsHonouredButNotWrittenBack)
{
    WriteIni("[General]\nDeveloperVersion=1\nDefDropProjectFolder=Mine/Dropped\n");
    Storage->Read();
    EXPECT_TRUE(DeveloperVersion);
    Settings->FixUpAfterReading();
    EXPECT_TRUE(DeveloperVersion);
    EXPECT_EQ(DefDropProjectFolder, "Mine/Dropped");
    EXPECT_EQ(Storage->IndexOf("DeveloperVersion"), -1);
    DeveloperVersion = false;
    Storage->Write();
    EXPECT_EQ(StoredText("DeveloperVersion"), "1");
}

TEST_F(ProgramSettingsTest, MimeTableIsLoadedFromTheDataFolder)
{
    Settings->FixUpAfterReading();
    // Before the data folder holds a mime.ini, the test type has no extensions.
    EXPECT_EQ(MimeTable.GetMimeExts("image/x-pelmora-test"), "");
    ASSERT_TRUE(
        testutil::WriteFileBytes(AppDataDir + "mime.ini", "[Pictures]\r\n.pmt=image/x-pelmora-test\r\n"));
    // Each fix-up reloads the table from the data folder's mime.ini, so the new entry shows up.
    Settings->FixUpAfterReading();
    EXPECT_EQ(MimeTable.GetMimeExts("image/x-pelmora-test"), "pmt");
    QFile::remove(AppDataDir + "mime.ini");
    // The file is removed and the default table reloaded so later tests see the built-in types.
    MimeTable.LoadDefault();
}

// ---- Pushing the settings ----

TEST_F(ProgramSettingsTest, UpdateSettingsPushesIntoTheManager)
{
    // The proxy fields reach the manager unchanged, with the password kept in its scrambled form.
    ProxySettings = {2, "proxy.local", 1081, 2, "user", ScrambleText("secret", PasswordScrambleKey)};
    // An empty user agent makes the manager use a built-in browser string instead.
    UserAgent.clear();
    Attempts = 7;
    PauseBetweenAttempts = 12;
    // Given in seconds: 3 reaches the view as 3000 ms.
    SlideshowPause = 3;
    Settings->UpdateSettings();
    const TDMProxyParams expected{2, "proxy.local", 1081,
                                  2, "user",        ScrambleText("secret", PasswordScrambleKey)};
    EXPECT_EQ(DM.ProxyParams(), expected);
    EXPECT_EQ(DM.UserAgent(), "Mozilla/5.0 (Windows NT 6.2; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
                              "Chrome/55.0.2883.87 Safari/537.36");
    EXPECT_EQ(DM.Attempts(), 7);
    EXPECT_EQ(DM.PauseBetweenAttempts(), 12);
    EXPECT_EQ(View.SlideshowMsec, 3000);

    UserAgent = "Agent/2.0";
    // 3000000 × 1000 = 3,000,000,000 ms, above INT_MAX (2,147,483,647), so the interval is clamped
    // to INT_MAX.
    SlideshowPause = 3000000; // would overflow the timer's milliseconds
    Settings->UpdateSettings();
    EXPECT_EQ(DM.UserAgent(), "Agent/2.0");
    EXPECT_EQ(View.SlideshowMsec, INT_MAX);
}

TEST_F(ProgramSettingsTest, SpeedAndConnectionsReachTheManagerAndTheLabel)
{
    // The speed is in KB/s: bytes per second are speed × 1024 (512 → 524288), and Mbps is speed ×
    // 8 / 1024 with one decimal (512 → 4.0, 100 → 0.78 → 0.8). Zero or negative means unlimited
    // (0), and 0 connections run as 1.
    const struct {
        int32_t Speed, Connections;
        int64_t BytesPerSec;
        int32_t Running;
        const char *Label;
    } cases[] = {
        {0, 5, 0, 5, "DL speed limit: (unlim), 5 connections"},
        {512, 5, 524288, 5, "DL speed limit: 512 KB/s (4.0 Mbps), 5 connections"},
        {100, 3, 102400, 3, "DL speed limit: 100 KB/s (0.8 Mbps), 3 connections"},
        {-3, 20, 0, 20, "DL speed limit: (unlim), 20 connections"},
        {3000000, 15, 3072000000LL, 15, "DL speed limit: 3000000 KB/s (23437.5 Mbps), 15 connections"},
        {1, 0, 1024, 1, "DL speed limit: 1 KB/s (0.0 Mbps), 1 connections"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Label);
        MaxDownloadSpeed = c.Speed;
        ParallelConnections = c.Connections;
        Settings->UpdateSettings();
        EXPECT_EQ(DM.MaxBytesPerSec(), c.BytesPerSec);
        EXPECT_EQ(DM.MaxConcurrents(), c.Running);
        EXPECT_EQ(View.ConnectionInfo, c.Label);
    }
}

// Not a fixture test: the locale is passed in, so grouping and the decimal mark follow it. 1280000
// KB/s × 8 / 1024 = 10000.0 Mbps, written as 10.000,0 in German, 10,000.0 in US English and
// 10000.0 in the C locale.
TEST(ProgramSettingsLabel, SeparatorsFollowTheLocale)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const struct {
        QLocale Locale;
        int32_t Speed;
        const char *Text;
    } cases[] = {
        {german, 512, "DL speed limit: 512 KB/s (4,0 Mbps), 5 connections"},
        {english, 1280000, "DL speed limit: 1,280,000 KB/s (10,000.0 Mbps), 5 connections"},
        {german, 1280000, "DL speed limit: 1.280.000 KB/s (10.000,0 Mbps), 5 connections"},
        {QLocale::c(), 1280000, "DL speed limit: 1280000 KB/s (10000.0 Mbps), 5 connections"},
        {german, 0, "DL speed limit: (unlim), 5 connections"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConnectionInfoText(c.Speed, 5, c.Locale), c.Text);
}

// The tray's double-click behaviour is the inverse of SingleClickToOpen; autoplay and tray
// auto-hide copy their settings.
TEST_F(ProgramSettingsTest, TrayAndAutoplayFollowTheSettings)
{
    const struct {
        bool SingleClick, AutoPlay, ToTray;
    } cases[] = {{true, false, false}, {false, true, true}, {true, true, false}, {false, false, true}};
    for (const auto &c : cases) {
        SingleClickToOpen = c.SingleClick;
        AutoPlayAudioVideo = c.AutoPlay;
        MinimizeToTray = c.ToTray;
        Settings->UpdateSettings();
        EXPECT_EQ(View.DoubleClickShows, !c.SingleClick);
        EXPECT_EQ(View.AutoPlayChecked, c.AutoPlay);
        EXPECT_EQ(View.TrayAutoHide, c.ToTray);
    }
}

// ---- Commands ----

TEST_F(ProgramSettingsTest, ConnectionsMenuChoice)
{
    // The menu offers ten items, with captions "1" to "10" and matching tags.
    const QList<TConnectionsItem> items = ConnectionsMenuItems();
    ASSERT_EQ(items.size(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(items[i].Caption, QString::number(i + 1));
        EXPECT_EQ(items[i].Tag, i + 1);
    }

    // A click sets the global, pushes it into the manager, checks the item and rebuilds the label
    // in one step.
    Settings->ConnectionsItemClick(7);
    EXPECT_EQ(DM.MaxConcurrents(), 7);
    EXPECT_EQ(ParallelConnections, 7);
    EXPECT_EQ(View.ConnectionsChecked, QList<int>{7});
    EXPECT_EQ(View.ConnectionInfo, "DL speed limit: (unlim), 7 connections");

    // 15 from the options dialog: no item matches, so the checked one stays.
    ParallelConnections = 15;
    Settings->UpdateSettings();
    Settings->UpdateConnectionsMenu();
    EXPECT_EQ(DM.MaxConcurrents(), 15);
    EXPECT_EQ(View.ConnectionsChecked, QList<int>{7});

    ParallelConnections = 10;
    Settings->UpdateSettings();
    Settings->UpdateConnectionsMenu();
    // A value that matches an item (10) is checked again.
    EXPECT_EQ(View.ConnectionsChecked, QList<int>({7, 10}));
}

// The dialog changes ParallelConnections but answers Cancel, so nothing is applied, no file is
// written and the manager keeps 5. The preferences command opens page 0 and the label's command
// opens page 2.
TEST_F(ProgramSettingsTest, CancelledOptionsChangeNothing)
{
    View.Dialog = [] {
        ParallelConnections = 9;
        return false;
    };
    Settings->PreferencesExecute();
    Settings->ConnectionInfoClick();
    EXPECT_EQ(View.Pages, QList<int>({0, 2}));
    EXPECT_FALSE(QFileInfo::exists(SettingsFile()));
    EXPECT_EQ(DM.MaxConcurrents(), 5);
    EXPECT_TRUE(View.ConnectionsChecked.isEmpty());
}

// The proxy's log-in is kept in the settings file: confirming the options
// leaves it readable by the user alone, also when an older version left it
// readable by everybody.
TEST_F(ProgramSettingsTest, TheProxyLogInIsWrittenForTheUserAlone)
{
    // Records message boxes instead of showing them; the argument is the answer it gives.
    TRecordingUserSeam seam(false);
    WriteIni("[General]\nUseProxy=0\n");
    // Starts the file as readable by group and others (0644) to check that confirming the options
    // narrows it.
    ASSERT_TRUE(QFile::setPermissions(SettingsFile(), QFile::ReadOwner | QFile::WriteOwner |
                                                          QFile::ReadGroup | QFile::ReadOther));
    Settings->FixUpAfterReading();
    View.Dialog = [] {
        ProxySettings.UseProxy = 1;
        ProxySettings.UserID = QStringLiteral("proxyuser");
        ProxySettings.Password = QStringLiteral("proxypassword");
        return true;
    };
    Settings->PreferencesExecute();
    EXPECT_EQ(StoredText("SocksUserID"), "proxyuser");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(SettingsFile()).constData(), &st), 0);
    // Only the owner's read and write bits remain: octal 600.
    EXPECT_EQ(QString::number(st.st_mode & 07777, 8), "600");
    EXPECT_TRUE(seam.Shown.isEmpty());
    ProxySettings = TProxySettings();
}

// On OK with a new cache folder, only the program's own cache files (a .thumbs name with the
// header built below) are deleted from the old folder. Other files, and .thumbs files without that
// header, stay.
TEST_F(ProgramSettingsTest, ConfirmedOptionsApplyWriteAndMoveTheThumbnailCaches)
{
    TRecordingUserSeam seam(false);
    Settings->FixUpAfterReading();
    const QString oldThumbs = ThumbCacheDir;
    const QString newThumbs = QDir::homePath() + "/thumbs-new/";
    // The program's caches go; another program's, or a user's, ".thumbs" file stays.
    const QByteArray own = QByteArray("PLTHUMBS") + QByteArray(8, '\xff');
    ASSERT_TRUE(testutil::WriteFileBytes(oldThumbs + "0000000A.thumbs", own));
    ASSERT_TRUE(testutil::WriteFileBytes(oldThumbs + "0000000A", "project"));
    ASSERT_TRUE(testutil::WriteFileBytes(oldThumbs + "a.thumbs", "another program's"));
    View.Dialog = [&] {
        ParallelConnections = 8;
        MaxDownloadSpeed = 512;
        ThumbCacheDir = newThumbs;
        return true;
    };
    Settings->PreferencesExecute();
    // Only one dialog was opened, on page 0.
    EXPECT_EQ(View.Pages, QList<int>{0});
    EXPECT_EQ(DM.MaxConcurrents(), 8);
    EXPECT_EQ(View.ConnectionInfo, "DL speed limit: 512 KB/s (4.0 Mbps), 8 connections");
    EXPECT_EQ(View.ConnectionsChecked, QList<int>{8});
    EXPECT_EQ(StoredText("ParallelConnections"), "8");
    EXPECT_EQ(StoredText("ThumbCacheDir"), newThumbs);
    EXPECT_TRUE(View.Steps.contains("refresh"));
    EXPECT_FALSE(QFileInfo::exists(oldThumbs + "0000000A.thumbs"));
    EXPECT_TRUE(QFileInfo::exists(oldThumbs + "0000000A"));
    EXPECT_EQ(testutil::ReadFileBytes(oldThumbs + "a.thumbs"), "another program's");
    EXPECT_TRUE(QFileInfo(newThumbs).isDir());
    EXPECT_TRUE(seam.Shown.isEmpty()); // no new data folder: no restart question
    EXPECT_FALSE(View.Steps.contains("restart"));

    // An emptied cache folder means the default one at once, not the working folder.
    View.Steps.clear();
    ASSERT_TRUE(testutil::WriteFileBytes(newThumbs + "0000000B.thumbs", own));
    ASSERT_TRUE(testutil::WriteFileBytes(newThumbs + "0000000C.thumbs", "a user's file"));
    View.Dialog = [] {
        ThumbCacheDir.clear();
        return true;
    };
    // The label's command also applies a confirmed dialog and moves caches, here from the folder
    // set above.
    Settings->ConnectionInfoClick();
    EXPECT_EQ(View.Pages, QList<int>({0, 2}));
    // An emptied cache folder falls back to the projects folder at once.
    EXPECT_EQ(ThumbCacheDir, ProjectsDir);
    EXPECT_TRUE(View.Steps.contains("refresh"));
    EXPECT_FALSE(QFileInfo::exists(newThumbs + "0000000B.thumbs"));
    EXPECT_EQ(testutil::ReadFileBytes(newThumbs + "0000000C.thumbs"), "a user's file");

    // Unchanged folder: nothing refreshed or deleted.
    View.Steps.clear();
    // OK with nothing changed: the cache folder is the same, so there is no refresh and no
    // deletion.
    View.Dialog = [] { return true; };
    ASSERT_TRUE(testutil::WriteFileBytes(ProjectsDir + "0000000D.thumbs", own));
    Settings->PreferencesExecute();
    EXPECT_FALSE(View.Steps.contains("refresh"));
    EXPECT_TRUE(QFileInfo::exists(ProjectsDir + "0000000D.thumbs"));
    // Cleans up the files this test left behind so later tests start from empty folders.
    for (const QString &file : {ProjectsDir + "0000000D.thumbs", oldThumbs + "a.thumbs",
                                oldThumbs + "0000000A", newThumbs + "0000000C.thumbs"})
        QFile::remove(file);
}

// A new data folder from the preferences command asks once for a restart, and restarts only on
// "yes". AppDataDir itself stays as it was until the next start.
TEST_F(ProgramSettingsTest, NewDataFolderAsksForARestart)
{
    for (const bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        TRecordingUserSeam seam(answer);
        View.Steps.clear();
        View.Dialog = [] {
            NewAppDataDir = QDir::homePath() + "/newdata/";
            return true;
        };
        Settings->PreferencesExecute();
        ASSERT_EQ(seam.Shown.size(), 1);
        EXPECT_EQ(seam.Shown[0].Kind, TMsgBoxKind::mbConfirmation);
        EXPECT_EQ(seam.Shown[0].Text, "Do you want to restart the application to apply the changes?");
        EXPECT_EQ(View.Steps.contains("restart"), answer);
        // The new folder takes effect at the next start only.
        EXPECT_EQ(AppDataDir, DefaultAppDataDir());
    }

    // The label's dialog does not ask.
    TRecordingUserSeam seam(true);
    View.Steps.clear();
    // The dialog opened from the label never asks for a restart, even when the answer would be
    // "yes".
    Settings->ConnectionInfoClick();
    EXPECT_TRUE(seam.Shown.isEmpty());
    EXPECT_FALSE(View.Steps.contains("restart"));
}

// A plain file placed where the settings folder should be makes the write fail. The error box
// names the INI path, and the rest of the command still applies.
TEST_F(ProgramSettingsTest, WriteErrorIsReported)
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    ASSERT_TRUE(testutil::WriteFileBytes(config + "/Blockedmaker", "not a folder"));
    // A separate storage whose key path places its INI file below the blocked folder.
    TRegistryStorage blocked("Software\\Blockedmaker\\Pelmora");
    // Binds the same global setting variables to this storage, so the command writes through it.
    BindProgramSettings(blocked);
    TProgramSettings settings(blocked, DM, View);
    TRecordingUserSeam seam;
    View.Dialog = [] {
        ParallelConnections = 4;
        return true;
    };
    settings.PreferencesExecute();
    ASSERT_EQ(seam.Shown.size(), 1);
    EXPECT_EQ(seam.Shown[0].Kind, TMsgBoxKind::mbError);
    EXPECT_TRUE(seam.Shown[0].Text.contains("Blockedmaker/Pelmora.ini")) << seam.Shown[0].Text.toStdString();
    // The rest of the command still ran.
    EXPECT_EQ(DM.MaxConcurrents(), 4);
    EXPECT_EQ(View.ConnectionsChecked, QList<int>{4});
    // WriteSettings reports the failure as false.
    EXPECT_FALSE(settings.WriteSettings());
    // Removes the blocking file so later tests can write their settings.
    QFile::remove(config + "/Blockedmaker");
}
