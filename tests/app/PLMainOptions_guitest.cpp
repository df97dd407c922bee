// "Program Options..." from the window: what its OK reaches (the download
// manager, the settings file, the connections menu), a new thumbnail folder
// and the restart for a new data folder.

#include "DMClasses.h"
#include "IGUtils.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "ProgramSettingsDialog.h"
#include "RecordingUserSeam.h"
#include "ThumbCache.h"

#include <QAction>
#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>

namespace
{

class ProgramOptionsFromTheWindow : public MainWindowTest
{
protected:
    void TearDown() override
    {
        SetMainWindowCloser(nullptr);
        MainWindowTest::TearDown();
        NewAppDataDir.clear();
        ProxySettings = TProxySettings();
    }

    QAction *Action(const char *Name) const
    {
        auto *A = Window->findChild<QAction *>(QString::fromLatin1(Name));
        EXPECT_NE(A, nullptr) << Name;
        return A;
    }
    // Opens the options with the command and runs Answer on the dialog.
    void OpenOptions(std::function<void(TfrmProgramSettings *)> Answer)
    {
        bool Shown = false;
        WhenModalShown([&](QWidget *W) {
            auto *D = qobject_cast<TfrmProgramSettings *>(W);
            ASSERT_NE(D, nullptr);
            Shown = true;
            EXPECT_EQ(D->windowTitle(), "Program Options");
            Answer(D);
        });
        Action("actPreferences")->trigger();
        EXPECT_TRUE(Shown);
    }
    QVariant Stored(const QString &Name) const
    {
        QSettings S(QSettings::IniFormat, QSettings::UserScope, "Corvane", "Pelmora");
        return S.value(Name);
    }
    QStringList Files(const QString &Folder, const QString &Pattern) const
    {
        return QDir(Folder).entryList({Pattern}, QDir::Files | QDir::Hidden, QDir::Name);
    }
};

TEST_F(ProgramOptionsFromTheWindow, OkReachesTheDownloadManagerTheSettingsFileAndTheMenu)
{
    // The fixture server stands in for the proxy: a download through it asks
    // for the whole address of a host nobody resolves.
    TFixtureHttpServer Proxy;
    Proxy.Route("http://example.test/index.html",
                [](const TFixtureRequest &) { return TFixtureResponse::Text("<a href=\"/p.jpg\">p</a>"); });
    Proxy.Route("http://example.test/p.jpg", [](const TFixtureRequest &) {
        return TFixtureResponse::Text(QByteArray(3000, 'j'), 200, "image/jpeg");
    });
    MakeProjectFile("Proxied", "http://example.test/index.html");
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    EXPECT_EQ(Window->DM->ProxyParams().UseProxy, 0);

    OpenOptions([&](TfrmProgramSettings *D) {
        EXPECT_EQ(D->pglOptions->currentIndex(), 0);
        D->udParallelConnections->setValue(3);
        D->udMaxDownloadSpeed->setValue(200);
        D->udAttempts->setValue(4);
        D->udPauseBetweenAttempts->setValue(7);
        D->rbHttpProxy->click();
        D->edtProxyHost->setText("127.0.0.1");
        D->udProxyPort->setValue(Proxy.Port());
        D->edtProxyUser->setText("ann");
        D->edtProxyPassword->setText("secret");
        D->btnOk->click();
    });

    // The download manager.
    EXPECT_EQ(Window->DM->MaxConcurrents(), 3);
    EXPECT_EQ(Window->DM->MaxBytesPerSec(), 200 * 1024);
    EXPECT_EQ(Window->DM->Attempts(), 4);
    EXPECT_EQ(Window->DM->PauseBetweenAttempts(), 7);
    const TDMProxyParams &P = Window->DM->ProxyParams();
    EXPECT_EQ(P.UseProxy, 1);
    EXPECT_EQ(P.Host, "127.0.0.1");
    EXPECT_EQ(P.Port, Proxy.Port());
    EXPECT_EQ(P.UserID, "ann");
    EXPECT_NE(P.Password, "secret"); // kept scrambled
    EXPECT_EQ(UnscrambleText(P.Password, PasswordScrambleKey), "secret");
    // The status bar and the connections menu.
    auto *ConnectionInfo = Window->findChild<QLabel *>("lblConnectionInfo");
    ASSERT_NE(ConnectionInfo, nullptr);
    EXPECT_EQ(ConnectionInfo->text(), ConnectionInfoText(200, 3));
    QStringList Checked;
    for (QAction *A : Window->findChildren<QAction *>(QRegularExpression("^miConnections\\d+$")))
        if (A->isChecked())
            Checked << A->objectName();
    EXPECT_EQ(Checked, QStringList{"miConnections3"});
    // The settings file, at once.
    EXPECT_EQ(Stored("ParallelConnections").toInt(), 3);
    EXPECT_EQ(Stored("MaxDownloadSpeed").toInt(), 200);
    EXPECT_EQ(Stored("UseProxy").toInt(), 1);
    EXPECT_EQ(Stored("SocksPort").toInt(), Proxy.Port());
    EXPECT_EQ(Stored("SocksUserID").toString(), "ann");
    EXPECT_EQ(Stored("SocksPassword").toString(), P.Password);

    // A project started now goes through the proxy with its log-in.
    Window->tvProjects->setCurrentItem(NodeOf("Proxied"));
    Window->actStart->trigger();
    ASSERT_TRUE(WaitFor([&] { return ProjectOf("Proxied")->Status() == psFinished; }, 20000));
    EXPECT_EQ(Proxy.RequestCount("http://example.test/p.jpg"), 1);
    for (const TFixtureRequest &R : Proxy.Requests())
        EXPECT_EQ(R.Header("Proxy-Authorization"), "Basic " + QByteArray("ann:secret").toBase64());
    EXPECT_EQ(ReadFileBytes(FHome.filePath("downloads/Proxied/p.jpg")), QByteArray(3000, 'j'));

    // The connection label opens the Connections page; Cancel changes nothing.
    bool Shown = false;
    WhenModalShown([&](QWidget *W) {
        auto *D = qobject_cast<TfrmProgramSettings *>(W);
        ASSERT_NE(D, nullptr);
        Shown = true;
        EXPECT_EQ(D->pglOptions->currentIndex(), 2);
        EXPECT_EQ(D->udParallelConnections->value(), 3);
        D->udParallelConnections->setValue(9);
        D->btnCancel->click();
    });
    QTest::mouseClick(ConnectionInfo, Qt::LeftButton);
    EXPECT_TRUE(Shown);
    EXPECT_EQ(Window->DM->MaxConcurrents(), 3);
    EXPECT_EQ(Stored("ParallelConnections").toInt(), 3);
    CloseWindow();
}

TEST_F(ProgramOptionsFromTheWindow, NewThumbnailFolderDeletesTheOldCachesAndTheShownProjectMoves)
{
    MakeProjectFile("Shown", "http://127.0.0.1:1/");
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    const QString Old = ProjectsDir;
    Window->tvProjects->setCurrentItem(NodeOf("Shown"));
    const QString ShownCache = Window->ThumbCache()->FileName();
    ASSERT_EQ(QFileInfo(ShownCache).absolutePath() + "/", Old);
    ASSERT_TRUE(QFileInfo::exists(ShownCache));
    // A cache the program left behind, and ".thumbs" files it did not write:
    // another program's, and a user's file under a name it could have given.
    ASSERT_TRUE(WriteFileBytes(Old + "0000ABCD.thumbs", QByteArray("PLTHUMBS") + QByteArray(8, '\xff')));
    ASSERT_TRUE(WriteFileBytes(Old + "photos.thumbs", "another program's thumbnails"));
    ASSERT_TRUE(WriteFileBytes(Old + "0000ABCE.thumbs", "a user's notes"));
    ASSERT_TRUE(WriteFileBytes(Old + "keep.txt", "kept"));

    // The same folder again changes nothing.
    OpenOptions([](TfrmProgramSettings *D) { D->btnOk->click(); });
    EXPECT_EQ(Files(Old, "*.thumbs").size(), 4);

    const QString New = FHome.filePath("thumbs/new");
    OpenOptions([&](TfrmProgramSettings *D) {
        EXPECT_EQ(D->edtThumbCacheDir->text(), Old);
        D->edtThumbCacheDir->setText(New);
        D->btnOk->click();
    });
    EXPECT_EQ(ThumbCacheDir, New + "/");
    EXPECT_EQ(Stored("ThumbCacheDir").toString(), New + "/");
    EXPECT_EQ(Files(Old, "*.thumbs"), QStringList({"0000ABCE.thumbs", "photos.thumbs"}));
    EXPECT_EQ(ReadFileBytes(Old + "photos.thumbs"), "another program's thumbnails");
    EXPECT_EQ(ReadFileBytes(Old + "0000ABCE.thumbs"), "a user's notes");
    EXPECT_TRUE(QFileInfo::exists(Old + "keep.txt"));
    // The shown project's cache is the new folder's, not a deleted file.
    EXPECT_EQ(Window->ThumbCache()->FileName(), New + "/" + QFileInfo(ShownCache).fileName());
    EXPECT_TRUE(QFileInfo::exists(Window->ThumbCache()->FileName()));
    CloseWindow();
}

TEST_F(ProgramOptionsFromTheWindow, NewDataFolderAsksToRestart)
{
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    const QString Current = AppDataDir;
    const QString Moved = FHome.filePath("moved-data") + "/";
    int Closed = 0;
    SetMainWindowCloser([&] {
        ++Closed;
        QTimer::singleShot(0, Window.get(), &QWidget::close);
    });
    const QString Question = "Do you want to restart the application to apply the changes?";

    // No: the change waits for the next start, and nothing is queued.
    {
        TRecordingUserSeam Seam(false);
        OpenOptions([&](TfrmProgramSettings *D) {
            D->edtAppDataDir->setText(Moved);
            D->btnOk->click();
        });
        ASSERT_EQ(Seam.Shown.size(), 1);
        EXPECT_EQ(Seam.Shown[0].Text, Question);
    }
    EXPECT_EQ(NewAppDataDir, Moved);
    EXPECT_EQ(AppDataDir, Current);
    EXPECT_EQ(Closed, 0);
    EXPECT_TRUE(QueuedAtExit().isEmpty());
    QTest::qWait(50);
    EXPECT_FALSE(Window->Closing());

    // An untouched options dialog asks again while the change is pending;
    // Yes queues the program with "/waitmutex" and closes the window, whose
    // shutdown stores the new folder for that start.
    {
        TRecordingUserSeam Seam(true);
        OpenOptions([&](TfrmProgramSettings *D) {
            EXPECT_EQ(D->edtAppDataDir->text(), Moved);
            D->btnOk->click();
        });
        ASSERT_EQ(Seam.Shown.size(), 1);
        EXPECT_EQ(Seam.Shown[0].Text, Question);
    }
    EXPECT_EQ(Closed, 1);
    EXPECT_EQ(QueuedAtExit(), QStringList{"run " + QCoreApplication::applicationFilePath() + " /waitmutex"});
    ASSERT_TRUE(WaitFor([&] { return Window->Closing() && Window->isHidden(); }));
    EXPECT_EQ(Stored("AppDataDir").toString(), Moved);
    // The copy of this test program that the exit starts ends at once (see
    // the test main); it is started here rather than at exit.
    RunQueuedPrograms();
    EXPECT_TRUE(QueuedAtExit().isEmpty());
}

} // namespace
