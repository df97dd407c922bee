// The program's own stored files, damaged one at a time before a start of the
// main window: the tree file, the settings file, the site passwords, a project
// file, a file list and the page-script stores. Each is cut short, emptied,
// overwritten with random bytes or made unreadable (for an ordinary user: the
// window runs without root's power to read every file). The window starts,
// tells the user once, and after it closes the damaged file's bytes are still
// there (in place or set aside) and every other project and file is intact.

#include "MainWindowFixture.h"
#include "NoPermissionOverride.h"
#include "PLCefExtension.h"
#include "PLCefExtensionSettings.h"
#include "RecordingUserSeam.h"
#include "StrList.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <map>

namespace
{

enum TStoredFile { sfTree, sfSettings, sfPasswords, sfProject, sfFileList, sfScripts, sfData };
enum TDamage { dmCut, dmEmpty, dmRandom, dmUnreadable };

const char *const FileNames[] = {"tree", "settings", "passwords", "project", "filelist", "scripts", "data"};
const char *const DamageNames[] = {"cut", "empty", "random", "unreadable"};

const QString PageAgent = QStringLiteral("StoredFilesTest/1.0");

class StoredFilesTest : public MainWindowTest, public ::testing::WithParamInterface<std::tuple<int, int>>
{
protected:
    void TearDown() override
    {
        FinalizePageExtension();
        // Whatever the test left unreadable is removed with the home folder.
        QDirIterator It(FHome.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (It.hasNext())
            QFile::setPermissions(It.next(), QFile::ReadOwner | QFile::WriteOwner);
        MainWindowTest::TearDown();
    }

    QString SettingsFile() const
    {
        return QSettings(QSettings::IniFormat, QSettings::UserScope, "Corvane", "Pelmora").fileName();
    }
    QString PasswordFile() const
    {
        return AppDataDir + QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + ".wsp";
    }

    // Every file of the profile by path, with its bytes.
    // The program's own files under the private home. The browser engine's
    // profile ("QtWebEngine") is left out: its temporary files come and go
    // on their own while the window runs.
    std::map<QString, QByteArray> Snapshot() const
    {
        std::map<QString, QByteArray> Files;
        QDirIterator It(FHome.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (It.hasNext()) {
            const QString Path = It.next();
            if (Path.contains(QLatin1String("/QtWebEngine/")))
                continue;
            Files[Path] = ReadFileBytes(Path);
        }
        return Files;
    }

    // Titles of the projects that the tree file names, in its order, and
    // whether "Alpha" sits in the folder "Pics".
    QStringList TreeTitles(bool &AlphaInPics) const
    {
        QStringList Titles;
        AlphaInPics = false;
        bool InPics = false;
        for (const QString &Line : QString::fromUtf8(ReadFileBytes(ProjectsDir + "prj_tree")).split("\r\n")) {
            if (Line.startsWith("\t/f/"))
                InPics = Line.mid(5) == "Pics";
            else if (Line.startsWith("\t/p/"))
                InPics = false;
            if (!Line.trimmed().startsWith("/p/"))
                continue;
            TIGProject P;
            try {
                P.LoadFromFile(ProjectsDir + Line.trimmed().mid(3));
            } catch (...) {
                continue;
            }
            Titles << P.Title();
            if (P.Title() == "Alpha" && InPics && Line.startsWith("\t\t/p/"))
                AlphaInPics = true;
        }
        return Titles;
    }

    int32_t FAlpha = 0, FBeta = 0;
};

TEST_P(StoredFilesTest, DamagedFileIsKeptAndToldAndNothingElseIsLost)
{
    const auto File = TStoredFile(std::get<0>(GetParam()));
    const auto Damage = TDamage(std::get<1>(GetParam()));

    // A profile that the program itself wrote: two projects (one in a folder,
    // with a file list), a site password, a setting, both page-script stores.
    FAlpha = MakeProjectFile("Alpha", "http://127.0.0.1:1/alpha/");
    FBeta = MakeProjectFile("Beta", "http://127.0.0.1:1/beta/");
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + "prj_tree", "/pr/\r\n\t/f/+Pics\r\n\t\t/p/" +
                                                             Hex(FAlpha).toUtf8() + "\r\n\t/p/" +
                                                             Hex(FBeta).toUtf8() + "\r\n"));
    TRecordingUserSeam FirstSeam;
    ASSERT_TRUE(InitPageExtension());
    {
        TPLCefExtScripts Scripts(AppDataDir + "scripts.db3");
        Scripts.SetPassword(ScriptStorePassword);
        Scripts.OpenDB();
        Scripts.Update("gallery", "2026-01-01", "run();");
        TPLDictionaryDB Data(AppDataDir + "data.db3", "data");
        Data.SetPassword(DataStorePassword);
        Data.OpenDB();
        Data.SetValue("key", "value");
    }
    StartWindow();
    TIGProject *Alpha = ProjectOf("Alpha");
    ASSERT_TRUE(Alpha);
    for (int i = 0; i < 3; ++i)
        Alpha->FileList()->AddRec(FHome.filePath(QString("downloads/Alpha/%1.jpg").arg(i)),
                                  QString("http://127.0.0.1:1/alpha/%1.jpg").arg(i), QString(), 10, 20,
                                  false);
    Alpha->SetChanged(true);
    Window->SetSitePassword("http://site.example/", "user", "secret");
    UserAgent = PageAgent;
    CloseWindow();
    FinalizePageExtension();
    ASSERT_TRUE(FirstSeam.Shown.isEmpty()) << FirstSeam.Shown.value(0).Text.toStdString();

    const QString Targets[] = {ProjectsDir + "prj_tree",
                               SettingsFile(),
                               PasswordFile(),
                               ProjectsDir + Hex(FBeta),
                               ProjectsDir + Hex(FAlpha) + ".plf",
                               AppDataDir + "scripts.db3",
                               AppDataDir + "data.db3"};
    const QString Target = Targets[File];
    const auto Before = Snapshot();
    ASSERT_TRUE(Before.count(Target)) << Target.toStdString();
    for (const QString &T : Targets)
        ASSERT_TRUE(Before.count(T) && !Before.at(T).isEmpty()) << T.toStdString();
    const QByteArray Original = Before.at(Target);

    switch (Damage) {
    case dmCut: {
        int Keep = Original.size() / 2;
        while (Keep > 1 && Original.at(Keep - 1) == '\n')
            --Keep;
        ASSERT_TRUE(WriteFileBytes(Target, Original.left(Keep)));
        break;
    }
    case dmEmpty:
        ASSERT_TRUE(WriteFileBytes(Target, QByteArray()));
        break;
    case dmRandom: {
        QByteArray Noise(4096, '\0');
        QRandomGenerator Random(File * 10 + 7);
        for (char &C : Noise)
            C = char(Random.bounded(256));
        ASSERT_TRUE(WriteFileBytes(Target, Noise));
        break;
    }
    case dmUnreadable:
        ASSERT_TRUE(QFile::setPermissions(Target, {}));
        break;
    }
    const QByteArray Damaged = Damage == dmUnreadable ? Original : ReadFileBytes(Target);

    // The second start, as the user who cannot read the unreadable file, in
    // the program's order: the globals first, then the page extension.
    {
        TRecordingUserSeam Seam;
        TNoPermissionOverride AsUser;
        ASSERT_TRUE(TNoPermissionOverride::UnreadableFilesHold(FHome.path()));
        InitGlobals();
        ASSERT_TRUE(InitPageExtension());
        UserAgent.clear();
        StartWindow();
        EXPECT_TRUE(WaitFor([&] { return !Seam.Shown.isEmpty(); }, 5000));
        CloseWindow();
        FinalizePageExtension();
        ASSERT_EQ(Seam.Shown.size(), 1);
        EXPECT_EQ(Seam.Shown[0].Kind, TMsgBoxKind::mbWarning);
        EXPECT_TRUE(Seam.Shown[0].Text.contains(Target)) << Seam.Shown[0].Text.toStdString();
        // Only the damaged file is named.
        for (const QString &T : Targets)
            if (T != Target)
                EXPECT_FALSE(Seam.Shown[0].Text.contains(T + "\"")) << Seam.Shown[0].Text.toStdString();
    }

    // The damaged file's bytes are still there: in place or set aside beside it.
    const auto After = Snapshot();
    QStringList Kept;
    for (const auto &[Path, Bytes] : After)
        if ((Path == Target || Path.startsWith(Target + ".bad")) && Bytes == Damaged)
            Kept << Path;
    EXPECT_FALSE(Kept.isEmpty()) << Target.toStdString();

    // Every other file: the projects with their tree, the file list, the
    // password, the setting and the stores.
    bool AlphaInPics = false;
    const QStringList Titles = TreeTitles(AlphaInPics);
    EXPECT_TRUE(Titles.contains("Alpha")) << Titles.join('|').toStdString();
    if (File != sfProject)
        EXPECT_TRUE(Titles.contains("Beta")) << Titles.join('|').toStdString();
    if (File != sfTree)
        EXPECT_TRUE(AlphaInPics);
    if (File != sfFileList) {
        EXPECT_EQ(After.at(Targets[sfFileList]), Before.at(Targets[sfFileList]));
    }
    if (File != sfPasswords)
        EXPECT_EQ(After.at(Targets[sfPasswords]), Before.at(Targets[sfPasswords]));
    if (File != sfSettings)
        EXPECT_EQ(QSettings(SettingsFile(), QSettings::IniFormat).value("UserAgent").toString(), PageAgent);
    for (TStoredFile Store : {sfScripts, sfData})
        if (File != Store)
            EXPECT_EQ(After.at(Targets[Store]), Before.at(Targets[Store])) << FileNames[Store];
    // Nothing else was taken away.
    for (const auto &[Path, Bytes] : Before)
        EXPECT_TRUE(Path == Target || After.count(Path)) << Path.toStdString();
}

INSTANTIATE_TEST_SUITE_P(EachFileEachDamage, StoredFilesTest,
                         ::testing::Combine(::testing::Range(0, 7), ::testing::Range(0, 4)),
                         [](const auto &Info) {
                             return std::string(FileNames[std::get<0>(Info.param)]) + "_" +
                                    DamageNames[std::get<1>(Info.param)];
                         });

} // namespace
