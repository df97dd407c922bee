// The whole program, step by step, as a user goes through it, on a virtual X
// server with the fixture server as the web. Each step keeps a picture in
// build/screenshots/ ("tour-NN-...").
//
// The first part drives the real program from outside: a private home with
// its settings file, links dragged onto its drop basket with the X
// drag-and-drop protocol, the restore message of a second start, its close
// box, and the files it writes.
// The second part goes through the viewer, a browser tab, the theme menu and
// minimising in the real main window inside this test program, where the
// window's controls can be reached.

#include "FileListView.h"
#include "FixtureHttpServer.h"
#include "FullScreen.h"
#include "IGClasses.h"
#include "MainWindowFixture.h"
#include "PLBrowser.h"
#include "PLNewProjectSettings.h"
#include "PelmoraProcess.h"
#include "PreviewMedia.h"
#include "RecordingUserSeam.h"
#include "Screenshot.h"
#include "SingleInstance.h"
#include "TestUtil.h"
#include "ThumbCache.h"
#include "WindowManager.h"
#include "XWindows.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSlider>
#include <QStyleFactory>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>
#include <QWebEngineScript>
#include <atomic>
#include <gtest/gtest.h>

namespace
{

constexpr int StartTimeoutMs = 60000;

QByteArray Picture(int W, int H, QColor From, QColor To)
{
    QImage Image(W, H, QImage::Format_RGB32);
    QPainter P(&Image);
    QLinearGradient G(0, 0, W, H);
    G.setColorAt(0, From);
    G.setColorAt(1, To);
    P.fillRect(Image.rect(), G);
    P.end();
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    Image.save(&Buffer, "JPG", 90);
    return Bytes;
}

// The window answers a second start once its start-up is done.
bool WaitUntilServing()
{
    return WaitFor(
        [] {
            if (SendRestoreApp(1000))
                return true;
            QThread::msleep(50);
            return false;
        },
        StartTimeoutMs);
}

// Every file below AFolder, by name (without ".part" files).
QMap<QString, qint64> FilesBelow(const QString &AFolder)
{
    QMap<QString, qint64> Files;
    QDirIterator It(AFolder, QDir::Files, QDirIterator::Subdirectories);
    while (It.hasNext()) {
        const QFileInfo Info(It.next());
        Files.insert(Info.fileName(), Info.size());
    }
    return Files;
}

// The program's windows on the screen are its main window and its drop
// basket only: nothing of its own (a browser of the parser pool, say) lies
// over the main window.
void ExpectOnlyOwnWindows(qint64 APid, const QString &AName)
{
    wmview::TDisplay Display;
    QStringList Shown;
    for (const wmview::TClient &C : Display.ShownWindowsOf(APid))
        if (C.Title != "Drop Basket" && C.Title != "Pelmora" && !C.Title.endsWith(" - Pelmora"))
            Shown << C.Describe();
    EXPECT_TRUE(Shown.isEmpty()) << AName.toStdString() << ": " << Shown.join('\n').toStdString();
}

void Shot(const QString &AName, qint64 APid)
{
    // Give the windows a moment to finish painting.
    WaitFor([] { return false; }, 500);
    ExpectOnlyOwnWindows(APid, AName);
    const QImage Screen = screenshot::GrabScreen();
    EXPECT_TRUE(screenshot::ShowsSomething(Screen)) << AName.toStdString();
    EXPECT_TRUE(screenshot::Save(screenshot::CropToWindows(Screen), AName)) << AName.toStdString();
}

// The projects of the tree file, in tree order: title and status.
QStringList ProjectsOfTree(const QString &AProjectsDir)
{
    QStringList Out;
    const QString Tree = QString::fromUtf8(ReadFileBytes(AProjectsDir + "prj_tree"));
    for (const QString &Line : Tree.split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts)) {
        if (!Line.trimmed().startsWith("/p/"))
            continue;
        TIGProject P;
        try {
            P.LoadFromFile(AProjectsDir + Line.trimmed().mid(3));
        } catch (...) {
            Out << "?";
            continue;
        }
        Out << QStringLiteral("%1 %2").arg(P.Title()).arg(int(P.Status()));
    }
    return Out;
}

TEST(Tour, TheRealProgramCrawlsDroppedLinksAndResumesAfterARestart)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TPrivateProfile Profile;
    ASSERT_TRUE(Profile.IsValid());

    // The web: two small sites and the maker's pages.
    TFixtureHttpServer Server;
    const QByteArray Red = Picture(64, 48, QColor(220, 40, 40), QColor(120, 20, 20));
    const QByteArray Blue = Picture(48, 64, QColor(40, 40, 220), QColor(20, 20, 120));
    Server.Route("/cats/", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<html><head><title>Cats</title></head><body>"
                                      "<a href=red.jpg>red</a> <a href=blue.jpg>blue</a></body></html>");
    });
    Server.Route("/cats/red.jpg",
                 [Red](const TFixtureRequest &) { return TFixtureResponse::Text(Red, 200, "image/jpeg"); });
    Server.Route("/cats/blue.jpg",
                 [Blue](const TFixtureRequest &) { return TFixtureResponse::Text(Blue, 200, "image/jpeg"); });
    // The second site is slow until the program has been started again.
    auto Slow = std::make_shared<std::atomic_bool>(true);
    const QByteArray Big = Picture(800, 600, QColor(40, 200, 40), QColor(20, 90, 20));
    Server.Route("/dogs/", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<html><head><title>Dogs</title></head><body>"
                                      "<a href=big.jpg>big</a></body></html>");
    });
    Server.Route("/dogs/big.jpg", [Slow, Big](const TFixtureRequest &) {
        auto Response = TFixtureResponse::Text(Big, 200, "image/jpeg");
        if (*Slow) {
            Response.Behaviour = TFixtureResponse::bhTrickle;
            Response.TrickleBytes = 16;
            Response.TrickleIntervalMs = 100;
        }
        return Response;
    });
    Server.RoutePrefix("/maker/", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<html><head><title>Pelmora</title></head><body>Pelmora</body></html>");
    });
    Server.Route("/startpage/", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<html><head><title>Pelmora</title></head><body>Start</body></html>");
    });

    // The settings a user would have chosen: links dropped on the basket
    // become projects at once, without the wizard, and start.
    const QString Downloads = Profile.Path("Downloads/Pelmora");
    const QString SettingsFile = Profile.Path("config/Corvane/Pelmora.ini");
    {
        QSettings Settings(SettingsFile, QSettings::IniFormat);
        Settings.setValue("UseWizardWhenDropUrl", 0);
        Settings.setValue("StartDroppedProjectsImmediately", 1);
        Settings.setValue("ShowDropBasket", 1);
        Settings.setValue("DBLeft", 1100);
        Settings.setValue("DBTop", 60);
        Settings.setValue("FormLeft", 20);
        Settings.setValue("FormTop", 20);
        Settings.setValue("FormWidth", 1000);
        Settings.setValue("FormHeight", 700);
        Settings.setValue("DefDestDir", Downloads);
        Settings.setValue("MinSize", 0);
        Settings.setValue("MaxSize", 0);
        Settings.setValue("MinWidth", 0);
        Settings.setValue("MinHeight", 0);
    }
    const QString Projects = Profile.Path("data/Pelmora/Projects_v4/");
    // The maker's host differs from the sites' host: the crawl never goes there.
    const QStringList Maker{QStringLiteral("http://localhost:%1/").arg(Server.Port()),
                            QStringLiteral("http://localhost:%1/maker/").arg(Server.Port())};

    // 1. Start: the window, its first tab on the start page, the basket.
    auto Program = std::make_unique<TPelmoraProcess>();
    Program->SetMakerSites(Maker);
    ASSERT_TRUE(Program->Start({}));
    ASSERT_TRUE(WaitUntilServing());
    EXPECT_TRUE(WaitFor([&] { return Server.RequestCount("/startpage/") > 0; }, StartTimeoutMs));
    ASSERT_TRUE(WaitFor([&] { return xwindows::HasWindow(Program->ProcessId(), "Drop Basket"); }, 30000));
    Shot("tour-01-start", Program->ProcessId());

    // 2. A link dropped on the basket becomes a project that crawls the site.
    ASSERT_TRUE(
        xwindows::DropUrlOnWindow(Program->ProcessId(), "Drop Basket", Server.Url("/cats/").toUtf8()));
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto Files = FilesBelow(Downloads);
            return Files.value("red.jpg") == Red.size() && Files.value("blue.jpg") == Blue.size();
        },
        StartTimeoutMs))
        << QStringList(FilesBelow(Downloads).keys()).join(' ').toStdString();
    Shot("tour-02-first-crawl", Program->ProcessId());

    // 3. A second link; the program is closed while its crawl runs.
    ASSERT_TRUE(
        xwindows::DropUrlOnWindow(Program->ProcessId(), "Drop Basket", Server.Url("/dogs/").toUtf8()));
    ASSERT_TRUE(WaitFor([&] { return Server.RequestCount("/dogs/big.jpg") > 0; }, StartTimeoutMs));
    Shot("tour-03-second-crawl-running", Program->ProcessId());
    ASSERT_TRUE(WaitFor([&] { return xwindows::CloseWindowsOfProcess(Program->ProcessId()) > 0; }, 30000));
    ASSERT_TRUE(Program->WaitFinished(StartTimeoutMs));
    EXPECT_EQ(Program->Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Program->Process().exitCode(), 0);
    Server.ReleaseStalled();
    // The running project was set back to queued; the tree holds both.
    const QStringList TreeAtExit = ProjectsOfTree(Projects);
    EXPECT_EQ(TreeAtExit, (QStringList{QStringLiteral("Cats %1").arg(int(psFinished)),
                                       QStringLiteral("Dogs %1").arg(int(psQueued))}));
    EXPECT_FALSE(FilesBelow(Downloads).contains("big.jpg"));
    const QByteArray TreeFile = ReadFileBytes(Projects + "prj_tree");

    // 4. Started again: the crawl goes on where it stopped and ends.
    const int PagesBefore = Server.RequestCount("/cats/") + Server.RequestCount("/dogs/");
    *Slow = false;
    Program = std::make_unique<TPelmoraProcess>();
    Program->SetMakerSites(Maker);
    ASSERT_TRUE(Program->Start({}));
    ASSERT_TRUE(WaitUntilServing());
    EXPECT_TRUE(WaitFor([&] { return FilesBelow(Downloads).value("big.jpg") == Big.size(); }, StartTimeoutMs))
        << QStringList(FilesBelow(Downloads).keys()).join(' ').toStdString();
    // No page was fetched again: the found links were kept.
    EXPECT_EQ(Server.RequestCount("/cats/") + Server.RequestCount("/dogs/"), PagesBefore);
    Shot("tour-04-resumed", Program->ProcessId());
    ASSERT_TRUE(WaitFor([&] { return xwindows::CloseWindowsOfProcess(Program->ProcessId()) > 0; }, 30000));
    ASSERT_TRUE(Program->WaitFinished(StartTimeoutMs));
    EXPECT_EQ(Program->Process().exitCode(), 0);

    // The tree and the settings are as they were.
    EXPECT_EQ(ReadFileBytes(Projects + "prj_tree"), TreeFile);
    EXPECT_EQ(ProjectsOfTree(Projects), (QStringList{QStringLiteral("Cats %1").arg(int(psFinished)),
                                                     QStringLiteral("Dogs %1").arg(int(psFinished))}));
    QSettings Settings(SettingsFile, QSettings::IniFormat);
    EXPECT_EQ(Settings.value("UseWizardWhenDropUrl").toInt(), 0);
    EXPECT_EQ(Settings.value("DefDestDir").toString(), Downloads + "/");
    EXPECT_EQ(Settings.value("DBLeft").toInt(), 1100);
    EXPECT_EQ(Settings.value("FormWidth").toInt(), 1000);
}

// ---------------------------------------------------------------- in the window

// Whether the picture has a pixel close to the colour.
bool HasColourNear(const QImage &AImage, QColor AColour, int ATolerance = 40)
{
    const QImage Image = AImage.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < Image.height(); y += 2)
        for (int x = 0; x < Image.width(); x += 2) {
            const QColor C = Image.pixelColor(x, y);
            if (std::abs(C.red() - AColour.red()) <= ATolerance &&
                std::abs(C.green() - AColour.green()) <= ATolerance &&
                std::abs(C.blue() - AColour.blue()) <= ATolerance)
                return true;
        }
    return false;
}

void SaveShot(const QImage &AImage, const QString &AName)
{
    EXPECT_TRUE(screenshot::ShowsSomething(AImage)) << AName.toStdString();
    EXPECT_TRUE(screenshot::Save(AImage, AName)) << AName.toStdString();
}

// Answers each modal dialog that opens, from a timer inside its own loop.
class TModalAnswerer
{
public:
    explicit TModalAnswerer(std::function<void(QWidget *)> AAnswer) : FAnswer(std::move(AAnswer))
    {
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            QWidget *W = QApplication::activeModalWidget();
            if (!W || W == FLast || !W->isVisible())
                return;
            FLast = W;
            ++Count;
            FAnswer(W);
        });
        FTimer.start();
    }
    int Count = 0;

private:
    std::function<void(QWidget *)> FAnswer;
    QTimer FTimer;
    QPointer<QWidget> FLast;
};

// The viewer, a browser tab with a page script, the theme menu, minimising
// and a new start of the window, in the real main window of this program.
TEST_F(MainWindowTest, TourThroughTheViewerATabTheThemesAndARestart)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TFixtureHttpServer Server;
    QStringList Foreign;
    TfrmBrowser::OnRequest = [&Foreign](QWebEngineUrlRequestInfo &Info) {
        const QString Host = Info.requestUrl().host();
        if (Host != "127.0.0.1" && Host != "localhost")
            Foreign << Info.requestUrl().toString();
    };
    MakerSiteUrls = {QStringLiteral("http://localhost:%1/").arg(Server.Port()),
                     QStringLiteral("http://localhost:%1/maker/").arg(Server.Port())};
    Server.Route("/startpage/", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<html><head><title>Pelmora</title></head><body>Start</body></html>");
    });
    const QColor Red(200, 30, 30), Blue(30, 30, 200);
    const QByteArray RedJpg = Picture(640, 480, Red, Red.darker(130));
    const QByteArray BlueJpg = Picture(480, 640, Blue, Blue.darker(130));
    const QString Clip = FHome.filePath("clip.webm");
    QString Error;
    // A Theora clip (the player's own tests use one), under a name the
    // MIME table gives a video type.
    ASSERT_TRUE(previewmedia::MakeClip(Clip, &Error)) << Error.toStdString();
    const QByteArray ClipBytes = ReadFileBytes(Clip);
    Server.Route("/pics/", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<html><head><title>Pics</title></head><body><a href=red.jpg>red</a>"
                                      " <a href=blue.jpg>blue</a> <a href=clip.webm>clip</a></body></html>");
    });
    Server.Route("/pics/red.jpg", [RedJpg](const TFixtureRequest &) {
        return TFixtureResponse::Text(RedJpg, 200, "image/jpeg");
    });
    Server.Route("/pics/blue.jpg", [BlueJpg](const TFixtureRequest &) {
        return TFixtureResponse::Text(BlueJpg, 200, "image/jpeg");
    });
    Server.Route("/pics/clip.webm", [ClipBytes](const TFixtureRequest &) {
        return TFixtureResponse::Text(ClipBytes, 200, "video/webm");
    });
    // A page whose own script asks for a project once it has loaded.
    const QString Wanted = Server.Url("/wanted/");
    Server.Route("/offer.html", [Wanted](const TFixtureRequest &) {
        return TFixtureResponse::Text(
            "<html><head><title>Offer</title></head><body>Offer<script>"
            "window.addEventListener('load', () => setTimeout(() => __plext.send('create_project',"
            " JSON.stringify({url: '" +
            Wanted.toUtf8() + "', title: 'Wanted'})), 200));</script></body></html>");
    });
    // A site that keeps a crawl running while the theme is changed.
    Server.Route("/busy/",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text("<a href=x.jpg>x</a>"); });
    Server.Route("/busy/x.jpg", [](const TFixtureRequest &) {
        auto Response = TFixtureResponse::Text(QByteArray(100000, 's'), 200, "image/jpeg");
        Response.Behaviour = TFixtureResponse::bhTrickle;
        Response.TrickleBytes = 10;
        Response.TrickleIntervalMs = 200;
        return Response;
    });
    MakeProjectFile("Pics", Server.Url("/pics/"));
    MakeProjectFile("Busy", Server.Url("/busy/"));
    AutoPlayAudioVideo = false;
    MinimizeToTray = true;

    StartWindow();
    Window->setGeometry(40, 40, 1100, 700);
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    TIGProject *Pics = ProjectOf("Pics");
    ASSERT_TRUE(Pics);
    Pics->Settings()->MimeTypes()->Add("video/webm");

    // 5. The crawl fills the file list and the thumbnails appear.
    Window->tvProjects->setCurrentItem(NodeOf("Pics"));
    Window->actStart->trigger();
    ASSERT_TRUE(WaitFor([&] { return Pics->Status() != psStarted && Pics->FileList()->Count() == 3; }, 30000))
        << Pics->FileList()->Count();
    Window->tvProjects->setCurrentItem(NodeOf("Pics"));
    Window->ChangeViewStyle(2);
    const QString Dest = Pics->DestinationDir();
    ASSERT_TRUE(WaitFor(
        [&] {
            Window->lvImages->RepaintRows();
            QApplication::processEvents();
            return Window->lvImages->Model()->rowCount() == 3 && Window->ThumbCache() &&
                   !Window->ThumbCache()->Busy() &&
                   HasColourNear(screenshot::GrabWidget(Window->lvImages), Red) &&
                   HasColourNear(screenshot::GrabWidget(Window->lvImages), Blue);
        },
        20000));
    SaveShot(screenshot::GrabWidget(Window.get()), "tour-05-thumbnails");

    // 6. The full-screen view shows the red picture over the whole screen.
    const auto RowName = [this](int Row) {
        return Window->lvImages->Model()->index(Row, 0).data().toString();
    };
    int RedRow = -1, ClipRow = -1;
    for (int Row = 0; Row < 3; ++Row) {
        const QString Name = RowName(Row);
        if (Name == "red.jpg")
            RedRow = Row;
        else if (Name == "clip.webm")
            ClipRow = Row;
    }
    ASSERT_GE(RedRow, 0);
    ASSERT_GE(ClipRow, 0);
    Window->SelectImageItem(RedRow);
    ASSERT_TRUE(WaitFor([&] { return !Window->PreviewTimer->isActive(); }));
    Window->UpdateActions();
    ASSERT_TRUE(Window->actFullscreen->isEnabled());
    Window->actFullscreen->trigger();
    ASSERT_TRUE(Window->FullScreenShowing());
    TfrmFullScreen *Full = Window->frmFullScreen.get();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Full));
    QTest::qWait(300);
    const QImage FullShot = screenshot::GrabScreen();
    SaveShot(FullShot, "tour-06-full-screen");
    EXPECT_EQ(Full->geometry(), Full->screen()->geometry());
    EXPECT_TRUE(HasColourNear(
        FullShot.copy(FullShot.rect().center().x() - 20, FullShot.rect().center().y() - 20, 40, 40), Red));
    QTest::keyClick(Full, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([&] { return !Window->FullScreenShowing() && Window->isVisible(); }));

    // 7. The clip plays in the preview.
    ASSERT_EQ(FilesBelow(Dest).value("clip.webm"), ClipBytes.size());
    Window->SelectImageItem(ClipRow);
    ASSERT_TRUE(WaitFor([&] { return !Window->PreviewTimer->isActive(); }));
    ASSERT_EQ(Window->CurrentFileType(), ftVideo);
    WaitFor([&] { return Window->Duration() > 0 || Window->panError->isVisible(); }, 20000);
    ASSERT_GT(Window->Duration(), 0) << Window->lblError->text().toStdString() << " "
                                     << (Window->Player() ? Window->Player()->errorString().toStdString()
                                                          : "");
    QTest::mouseClick(Window->btnPlayerStartOrPause, Qt::LeftButton);
    EXPECT_TRUE(
        WaitFor([&] { return Window->Player()->playbackState() == QMediaPlayer::PlayingState; }, 10000));
    EXPECT_TRUE(WaitFor([&] { return Window->tbMediaPos->value() > 0; }, 10000));
    SaveShot(screenshot::GrabWidget(Window.get()), "tour-07-video");
    QTest::mouseClick(Window->btnPlayerStartOrPause, Qt::LeftButton);
    // A favourite mark, which must outlive the restart below.
    Window->SelectImageItem(RedRow);
    ASSERT_TRUE(WaitFor([&] { return !Window->PreviewTimer->isActive(); }));
    Window->lvImages->CurrentView()->setFocus();
    QTest::keyClick(Window->lvImages->CurrentView(), Qt::Key_Backslash, Qt::NoModifier);
    ASSERT_TRUE(Window->ItemInfo(RedRow)->Fav);

    // 8. A tab loads a page whose script asks for a project: the small dialog
    // shows it, and OK puts it into the tree.
    Window->tvProjects->setCurrentItem(Window->BrowserNode());
    QString Offered;
    TModalAnswerer Answer([&](QWidget *W) {
        auto *Dialog = qobject_cast<TfrmNewProjectSettings *>(W);
        ASSERT_TRUE(Dialog);
        Offered = Dialog->edtTitle->text();
        SaveShot(screenshot::GrabScreen(), "tour-08-page-script-dialog");
        Dialog->cbStartImmediately->setChecked(false);
        Dialog->btnOk->click();
    });
    Window->CreateBrowserPage(Server.Url("/offer.html"), true);
    ASSERT_TRUE(WaitFor([&] { return NodeOf("Wanted") != nullptr; }, 30000));
    EXPECT_EQ(Answer.Count, 1);
    EXPECT_EQ(Offered, "Wanted");
    TIGProject *WantedProject = ProjectOf("Wanted");
    ASSERT_TRUE(WantedProject);
    EXPECT_EQ(WantedProject->StartUrls()->Text().trimmed(), Wanted);
    EXPECT_EQ(WantedProject->Status(), psStopped);
    Window->tvProjects->setCurrentItem(Window->BrowserNode());
    QTest::qWait(300);
    SaveShot(screenshot::GrabWidget(Window.get()), "tour-09-browser-tab");

    // 9. The theme menu while a crawl runs: it asks, and No keeps the window
    // open with the new name stored for the next start.
    Window->tvProjects->setCurrentItem(NodeOf("Busy"));
    Window->actStart->trigger();
    ASSERT_EQ(ProjectOf("Busy")->Status(), psStarted);
    QMenu *Styles = Window->pmStyles;
    ASSERT_TRUE(Styles);
    Styles->popup(Window->mapToGlobal(QPoint(200, 40)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Styles));
    QTest::qWait(200);
    SaveShot(screenshot::GrabWidget(Styles), "tour-10-theme-menu");
    const QList<QAction *> Items = Styles->actions();
    ASSERT_EQ(Items.size(), QStyleFactory::keys().size());
    EXPECT_EQ(Items.first()->text(), "Windows");
    QAction *Picked = nullptr;
    for (QAction *A : Items)
        if (!A->isChecked())
            Picked = A;
    ASSERT_TRUE(Picked);
    const QString PickedName = Picked->text();
    Styles->hide();
    {
        TRecordingUserSeam Seam(false);
        Picked->trigger();
        ASSERT_EQ(Seam.Shown.size(), 1);
        EXPECT_EQ(Seam.Shown[0].Text, "Restart to apply the new theme?");
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(Window->isVisible());
    EXPECT_EQ(ReadRegText("Software\\Corvane\\Pelmora", "StyleName"), PickedName);
    Window->actStop->trigger();
    Server.ReleaseStalled();

    // 10. Minimised without a tray (a bare X server has none): the window is
    // only minimised, and the running program's restore brings it back.
    Window->showMinimized();
    ASSERT_TRUE(WaitFor([&] { return Window->isMinimized(); }));
    QTest::qWait(200);
    EXPECT_TRUE(Window->isVisible());
    Window->RestoreWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->isMinimized() && Window->isVisible(); }));
    Window->tvProjects->setCurrentItem(NodeOf("Pics"));
    QTest::qWait(300);
    SaveShot(screenshot::GrabWidget(Window.get()), "tour-11-restored");

    // 11. Exit and start again: the tree, the mark and the settings are kept.
    const QStringList Tree = TreeShape();
    CloseWindow();
    StyleName.clear();
    StartWindow();
    EXPECT_EQ(TreeShape(), Tree);
    Window->tvProjects->setCurrentItem(NodeOf("Pics"));
    ASSERT_TRUE(WaitFor([&] { return Window->lvImages->Model()->rowCount() == 3; }));
    for (int Row = 0; Row < 3; ++Row)
        EXPECT_EQ(Window->ItemInfo(Row)->Fav, RowName(Row) == "red.jpg");
    EXPECT_EQ(ReadRegText("Software\\Corvane\\Pelmora", "StyleName"), PickedName);
    QTest::qWait(300);
    SaveShot(screenshot::GrabWidget(Window.get()), "tour-12-started-again");
    CloseWindow();
    TfrmBrowser::OnRequest = nullptr;
    EXPECT_TRUE(Foreign.isEmpty()) << Foreign.join(' ').toStdString();
}

} // namespace
