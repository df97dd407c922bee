// The window's housekeeping: its position, the download strip, the
// background tick and the theme menu.

#include "IGUtils.h"
#include "MainWindowFixture.h"
#include "RecordingUserSeam.h"
#include "SmallDisk.h"
#include "TrayIcon.h"

#include <QAction>
#include <QClipboard>
#include <QDirIterator>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

namespace
{

// A tray that only records its balloons (the offscreen platform has no notification area).
class TMessageCountingTray : public TTrayIcon
{
public:
    // FMessages refers to the caller's list, which must outlive the tray.
    TMessageCountingTray(QObject *Parent, QStringList &AMessages) : TTrayIcon(Parent), FMessages(AMessages) {}
    void SetToolTip(const QString &) override {}
    void SetContextMenu(QMenu *) override {}
    void Show() override {}
    // Each balloon is recorded as "Title: Text"; the flag and the timeout are ignored.
    void ShowMessage(const QString &Title, const QString &Text, bool, int) override
    {
        FMessages << Title + ": " + Text;
    }

private:
    QStringList &FMessages;
};

TEST_F(MainWindowTest, StoredPositionsArePulledIntoTheWorkArea)
{
    StartWindow();
    // availableGeometry leaves out panels and docks, so every expected rectangle is placed within
    // this work area.
    const QRect Area = Window->screen()->availableGeometry();
    const struct {
        const char *name;
        int left, top, width, height;
        QRect expected;
    } cases[] = {
        {"far left", -5000, Area.top() + 10, 400, 300, QRect(Area.left(), Area.top() + 10, 400, 300)},
        {"too narrow", Area.left() + 10, Area.top() + 10, 120, 150,
         QRect(Area.left() + 10, Area.top() + 10, 200, 200)},
        {"too wide", Area.left() + 10, Area.top(), Area.width() + 300, 300,
         QRect(Area.left(), Area.top(), Area.width(), 300)},
        {"ending exactly at the right edge", Area.left() + Area.width() - 400, Area.top(), 400, 300,
         QRect(Area.left() + Area.width() - 400, Area.top(), 400, 300)},
    };
    // Far left moves the left edge to the area's left. Too narrow grows both sides to 200. Too
    // wide cuts the width to the area's and moves the left back. A window that ends exactly at the
    // right edge stays where it is.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // RestoreWindowPosition reads these stored-position values and writes them back pulled
        // into the work area. Maximized is cleared so that the bounds are applied.
        Maximized = false;
        FormLeft = c.left;
        FormTop = c.top;
        FormWidth = c.width;
        FormHeight = c.height;
        Window->RestoreWindowPosition();
        EXPECT_EQ(QRect(FormLeft, FormTop, FormWidth, FormHeight), c.expected);
    }
    CloseWindow();
}

TEST_F(MainWindowTest, MaximisedWindowKeepsItsNormalBounds)
{
    StartWindow();
    Window->setGeometry(40, 50, 700, 450);
    QCoreApplication::processEvents();
    // The stored bounds are the frame's.
    const QRect Normal = Window->frameGeometry();
    Window->showMaximized();
    QCoreApplication::processEvents();
    // For a maximised window, SaveWindowPosition records Maximized but keeps the normal frame
    // bounds from before the maximise.
    Window->SaveWindowPosition();
    EXPECT_TRUE(Maximized);
    EXPECT_EQ(QRect(FormLeft, FormTop, FormWidth, FormHeight), Normal);
    CloseWindow();
}

TEST_F(MainWindowTest, StoredPaneSizesComeBackAndNeverLeaveAPaneUnusable)
{
    MakeProjectFile("Pics", "http://127.0.0.1:1/pics/");
    const struct {
        const char *Name;
        QSize Window;
        int Tree, List, Downloads; // stored
        bool Exact;                // they all fit as stored
    } Cases[] = {
        {"as stored", QSize(780, 560), 250, 300, 150, true},
        {"a small window", QSize(640, 420), 400, 900, 160, false},
        {"tiny stored sizes", QSize(780, 560), 5, 3, 4, false},
    };
    // The small window cannot hold a 400-pixel tree beside a 900-pixel list, and stored sizes of 3
    // to 5 pixels would hide the panes. Both must be adjusted rather than shown as stored.
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        {
            // The window reads these values in StartWindow. The block ends Settings so that they
            // are written before then.
            QSettings Settings(QSettings::IniFormat, QSettings::UserScope, "Corvane", "Pelmora");
            // (A value of its own per case: Qt rereads a settings file that
            // changed within the same second only when its size changed.)
            Settings.setValue("TestCase", C.Name);
            Settings.setValue("FormLeft", 0);
            Settings.setValue("FormTop", 0);
            Settings.setValue("FormWidth", C.Window.width());
            Settings.setValue("FormHeight", C.Window.height());
            Settings.setValue("Maximized", false);
            Settings.setValue("CompactDownloads", false);
            Settings.setValue("ProjectTVWidth", C.Tree);
            Settings.setValue("ImagesLVWidth", C.List);
            Settings.setValue("DownloadsLVHeight", C.Downloads);
        }
        StartWindow();
        // Waits for the project tree to be filled before Pics is selected, which shows its file
        // list.
        ASSERT_TRUE(WaitFor([&] { return NodeOf("Pics") != nullptr; }));
        Window->tvProjects->setCurrentItem(NodeOf("Pics"));
        QWidget *Tree = Window->findChild<QWidget *>("panLeftPart");
        QWidget *Right = Window->findChild<QWidget *>("splRight");
        QWidget *Bottom = Window->findChild<QWidget *>("panBottom");
        QWidget *List = Window->lvImages;
        QWidget *Preview = Window->findChild<QWidget *>("panPreview");
        ASSERT_TRUE(Tree && Right && Bottom && List && Preview);
        // The download list must be shown for its stored height to apply; CompactDownloads false
        // above makes it start expanded.
        ASSERT_TRUE(WaitFor([&] { return List->isVisible() && Window->DownloadListShown(); }));
        // Gives the splitters time to settle their sizes before they are read.
        QTest::qWait(50);
        const QString Sizes = QStringLiteral("tree %1 list %2 preview %3 downloads %4 of %5")
                                  .arg(Tree->width())
                                  .arg(List->width())
                                  .arg(Preview->width())
                                  .arg(Bottom->height())
                                  .arg(Right->height());
        if (C.Exact) {
            EXPECT_EQ(Tree->width(), C.Tree) << Sizes.toStdString();
            EXPECT_EQ(List->width(), C.List) << Sizes.toStdString();
            EXPECT_EQ(Bottom->height(), C.Downloads) << Sizes.toStdString();
        }
        // Usable: the tree leaves half of the window to the rest, the download
        // list half of the right side to the files, the file list a quarter
        // to the preview; and no pane is squeezed to a sliver.
        EXPECT_LE(Tree->width(), Window->width() / 2) << Sizes.toStdString();
        EXPECT_LE(Bottom->height(), Right->height() / 2) << Sizes.toStdString();
        // Worked example: with a list of 300 and a preview of 100, the preview must be at least
        // 400 / 4 - 8 = 92, so it passes.
        EXPECT_GE(Preview->width(), (List->width() + Preview->width()) / 4 - 8) << Sizes.toStdString();
        for (int Size : {Tree->width(), List->width(), Preview->width(), Bottom->height()})
            EXPECT_GE(Size, 60) << Sizes.toStdString();
        // The sizes are read before CloseWindow, which stores them and destroys the widgets.
        const int Shown[] = {Tree->width(), List->width(), Bottom->height()};
        CloseWindow();
        // What was shown is what is stored for the next start.
        QSettings Settings(QSettings::IniFormat, QSettings::UserScope, "Corvane", "Pelmora");
        EXPECT_EQ(Settings.value("ProjectTVWidth").toInt(), Shown[0]);
        EXPECT_EQ(Settings.value("ImagesLVWidth").toInt(), Shown[1]);
        EXPECT_EQ(Settings.value("DownloadsLVHeight").toInt(), Shown[2]);
    }
}

TEST_F(MainWindowTest, TheSmallestWindowStillShowsEveryPane)
{
    MakeProjectFile("Summer holiday 2024", "http://127.0.0.1:1/pics/");
    MakeProjectFile("Cats", "http://127.0.0.1:1/cats/");
    // Both download layouts are tried, since the strip and the list take different room at the
    // bottom.
    for (const bool Compact : {true, false}) {
        SCOPED_TRACE(Compact ? "download strip" : "download list");
        {
            QSettings Settings(QSettings::IniFormat, QSettings::UserScope, "Corvane", "Pelmora");
            Settings.setValue("CompactDownloads", Compact);
            Settings.setValue("Maximized", false);
        }
        StartWindow();
        ASSERT_TRUE(WaitFor([&] { return NodeOf("Summer holiday 2024") && NodeOf("Cats"); }));
        Window->tvProjects->setCurrentItem(NodeOf("Cats"));
        // The user drags the window's corner as far in as it goes.
        Window->resize(1, 1);
        QTest::qWait(100);
        // The window cannot shrink below its minimum size, so this is the smallest size the layout
        // allows.
        const QSize Smallest = Window->size();
        const QString Shown = QStringLiteral("window %1x%2 tree %3 list %4x%5 preview %6x%7")
                                  .arg(Smallest.width())
                                  .arg(Smallest.height())
                                  .arg(Window->tvProjects->viewport()->width())
                                  .arg(Window->lvImages->CurrentView()->viewport()->width())
                                  .arg(Window->lvImages->CurrentView()->viewport()->height())
                                  .arg(Window->panPreviewBody->width())
                                  .arg(Window->panPreviewBody->height());
        // Small enough for a small screen.
        EXPECT_LE(Smallest.width(), 800) << Shown.toStdString();
        EXPECT_LE(Smallest.height(), 600) << Shown.toStdString();

        // Every name in the tree is readable to its end.
        QTreeWidget *Tree = Window->tvProjects;
        const QFontMetrics Metrics(Tree->font());
        // Checks the longest project name, a short one, the browser node and the projects' parent
        // node.
        for (QTreeWidgetItem *Node : {NodeOf("Summer holiday 2024"), NodeOf("Cats"), Window->BrowserNode(),
                                      NodeOf("Cats")->parent()}) {
            ASSERT_TRUE(Node);
            SCOPED_TRACE(Node->text(0).toStdString());
            Tree->scrollToItem(Node);
            const QRect Row = Tree->visualItemRect(Node);
            // The text starts after the icon. Where the tree sets no icon size, the style's small
            // icon size is used instead.
            const int Icon = Tree->iconSize().isValid()
                                 ? Tree->iconSize().width()
                                 : Tree->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, Tree);
            const int TextEnd = Row.left() + Icon + Metrics.horizontalAdvance(Node->text(0));
            EXPECT_TRUE(Row.isValid()) << Shown.toStdString();
            EXPECT_LE(TextEnd, Tree->viewport()->width()) << Shown.toStdString();
        }
        // The file list has room for a whole thumbnail, the preview for a
        // picture one can make out, the status bar for its panels.
        EXPECT_GE(Window->lvImages->CurrentView()->viewport()->width(), Window->ThumbW)
            << Shown.toStdString();
        EXPECT_GE(Window->lvImages->CurrentView()->viewport()->height(), Window->ThumbH)
            << Shown.toStdString();
        EXPECT_GE(Window->panPreviewBody->width(), 120) << Shown.toStdString();
        EXPECT_GE(Window->panPreviewBody->height(), 90) << Shown.toStdString();
        QStatusBar *Status = Window->statusBar();
        EXPECT_TRUE(Status->isVisible());
        EXPECT_TRUE(Window->rect().contains(Status->geometry())) << Shown.toStdString();
        // Each status panel must keep at least its own minimum width.
        for (const char *Panel : {"SBPanel0", "SBPanel2"}) {
            auto *Label = Window->findChild<QLabel *>(Panel);
            ASSERT_TRUE(Label);
            EXPECT_GE(Label->width(), Label->minimumWidth()) << Panel;
        }
        if (!Compact) {
            // The download list keeps its header and a row.
            QTreeWidget *Downloads = Window->lvDownloadItems;
            // Below the header there is room for at least one line of text.
            EXPECT_GE(Downloads->viewport()->height(), Metrics.height()) << Shown.toStdString();
        }
        CloseWindow();
    }
}

TEST_F(MainWindowTest, DownloadStripCollapsesExpandsAndCopiesUrls)
{
    StartWindow();
    QTreeWidget *List = Window->lvDownloadItems;
    // Compact downloads is the default: the list starts collapsed.
    EXPECT_FALSE(Window->DownloadListShown());
    // pbDownlodStatusClick toggles the download list between shown and collapsed.
    Window->pbDownlodStatusClick();
    EXPECT_TRUE(Window->DownloadListShown());
    auto *Split = Window->findChild<QSplitter *>("splRight");
    // A height of 123 is set by hand, like a user's drag, so that the stored value can be traced.
    Split->setSizes({300, 123});
    QCoreApplication::processEvents();
    // The splitter may adjust 123, so the height it actually gave is the one kept for the checks.
    const int Height = Split->sizes()[1];
    Window->pbDownlodStatusClick();
    EXPECT_FALSE(List->isVisible());
    // Collapsing stores the list's height in DownloadsLVHeight and shrinks the bottom panel to an
    // 18-pixel strip.
    EXPECT_EQ(DownloadsLVHeight, Height);
    EXPECT_EQ(Window->findChild<QWidget *>("panBottom")->height(), 18);
    Window->pbDownlodStatusClick();
    QCoreApplication::processEvents();
    // Expanding again brings the stored height back.
    EXPECT_EQ(Split->sizes()[1], Height);

    for (int i = 0; i < 3; ++i)
        List->addTopLevelItem(new QTreeWidgetItem(QStringList{QString("http://127.0.0.1/%1.jpg").arg(i)}));
    // With no current item the Copy URL action is disabled.
    Window->pmDownloadItemsPopup();
    EXPECT_FALSE(Window->CopyURL1->isEnabled());
    List->setCurrentItem(List->topLevelItem(1));
    Window->pmDownloadItemsPopup();
    ASSERT_TRUE(Window->CopyURL1->isEnabled());
    // Copies the current row's text from column 0 to the clipboard.
    Window->CopyURL1->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://127.0.0.1/1.jpg");
    List->clear();
    CloseWindow();
}

TEST_F(MainWindowTest, BackgroundTickStopsEveryProjectWhenTheDiskFillsUp)
{
    TFixtureHttpServer Server;
    // Each /slow/ file trickles 10 bytes every 200 ms, 100000 bytes in all, so about 2000 s. The
    // project keeps running for the whole test.
    Server.RoutePrefix("/slow/", [](const TFixtureRequest &) {
        auto Resp = TFixtureResponse::Text(QByteArray(100000, 's'), 200, "image/jpeg");
        Resp.Behaviour = TFixtureResponse::bhTrickle;
        Resp.TrickleBytes = 10;
        Resp.TrickleIntervalMs = 200;
        return Resp;
    });
    Server.Route("/tick.html", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<a href=/slow/a.jpg>a</a><a href=/slow/b.jpg>b</a>");
    });
    MakeProjectFile("Ticking", Server.Url("/tick.html"));
    MakeProjectFile("Waiting", Server.Url("/tick.html"));
    StartWindow();
    // Waits for the start-up timer to finish before the background timer is stopped.
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    Window->BGTimer->stop(); // the test drives the ticks
    Window->tvProjects->setCurrentItem(NodeOf("Ticking"));
    Window->actStart->trigger();
    // Waiting is queued behind Ticking, and a full disk must stop it too rather than let it start.
    ProjectOf("Waiting")->SetStatus(psQueued);
    ASSERT_TRUE(WaitFor([&] { return Window->DM->StartedItems() > 0; }));

    bool Full = false;
    // For every path, FreeDiskSpace reports 1 TB free with root "/" until Full is set, and 0 after
    // that.
    FreeDiskSpace = [&](const QString &, qint64 &Free, QString &Root, QString &) {
        Root = "/";
        Free = Full ? 0 : qint64(1) << 40;
        return true;
    };
    // Four ticks with plenty of room leave the project started.
    for (int i = 0; i < 4; ++i)
        Window->BGTimerTimer();
    EXPECT_EQ(ProjectOf("Ticking")->Status(), psStarted);
    Full = true;
    // The check runs once every 2 s, that is every fourth tick of 500 ms.
    for (int i = 0; i < 4; ++i)
        Window->BGTimerTimer();
    EXPECT_NE(ProjectOf("Ticking")->Status(), psStarted);
    EXPECT_EQ(ProjectOf("Waiting")->Status(), psStopped);
    // MinDiskFreeSpace is not set in this test, and the message names a limit of 30 MB.
    EXPECT_EQ(StatusText(1), "There is less than 30 MB free space on disk /.");
    // Ends the responses still trickling before the window closes.
    Server.ReleaseStalled();
    CloseWindow();
}

// A picture that decodes to more than the disk holds, in a project without a
// largest size: tried once, the projects stopped as the free-space guard
// stops them (its own check passes again once the file is gone), and the user
// told once. The disk is a small one the test makes.
TEST_F(MainWindowTest, BombPictureIsTriedOnceStopsTheProjectsAndIsToldOnce)
{
    constexpr int64_t MiB = 1024 * 1024;
    // A 64 MiB disk. With 16 MB that must stay free, a picture that decodes to 1 GiB cannot fit.
    TSmallDisk Disk(64 * MiB);
    ASSERT_TRUE(Disk.IsValid());
    std::printf("small disk: %s\n", Disk.Mounted() ? "tmpfs mounted" : "free space reported by a stand-in");
    QStringList Messages;
    // Puts back the engine's free-space function, the tray factory and the retry settings when the
    // test ends, even after a failed assertion.
    struct TRestore {
        TDownloadFreeSpaceFunc Engine = DownloadFreeSpace;
        int32_t SavedAttempts = Attempts, SavedPause = PauseBetweenAttempts;
        ~TRestore()
        {
            DownloadFreeSpace = Engine;
            TrayIconFactory = CreateSystemTrayIcon;
            Attempts = SavedAttempts;
            PauseBetweenAttempts = SavedPause;
        }
    } Restore;
    // The download engine and the window's own check both read the small disk's free bytes.
    DownloadFreeSpace = [&](const QString &) { return Disk.FreeBytes(); };
    FreeDiskSpace = [&](const QString &, qint64 &Free, QString &Root, QString &) {
        Root = AddPathSlash(Disk.Path());
        Free = Disk.FreeBytes();
        return true;
    };
    // Every tray the window creates records its balloons in Messages.
    TrayIconFactory = [&](const QIcon &, QObject *Parent) -> TTrayIcon * {
        return new TMessageCountingTray(Parent, Messages);
    };
    // 16 MB must stay free. With five attempts and a short pause, any retry of the bomb would show
    // up in the request count.
    MinDiskFreeSpace = 16;
    Attempts = 5;
    PauseBetweenAttempts = 1;

    TFixtureHttpServer Server;
    Server.Route("/bomb.html",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text("<a href=/bomb.jpg>b</a>"); });
    // A gzip body that inflates to 1 GiB, served as a JPEG with Content-Encoding gzip.
    const QByteArray Bomb = TFixtureHttpServer::Bomb(TFixtureResponse::encGzip, 1024 * MiB);
    Server.Route("/bomb.jpg", [Bomb](const TFixtureRequest &) {
        return TFixtureResponse::Text(Bomb, 200, "image/jpeg").Header("Content-Encoding", "gzip");
    });
    MakeProjectFile("Bomb", Server.Url("/bomb.html"));
    MakeProjectFile("Waiting", Server.Url("/bomb.html"));
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    Window->BGTimer->stop(); // the guard's own check is not what stops it here
    ProjectOf("Bomb")->SetDestinationDir(Disk.Path() + "/Bomb/");
    Window->tvProjects->setCurrentItem(NodeOf("Bomb"));
    Window->actStart->trigger();
    ProjectOf("Waiting")->SetStatus(psQueued);
    // Allows up to 60 s for the download to fill the disk and stop the project.
    ASSERT_TRUE(WaitFor([&] { return ProjectOf("Bomb")->Status() != psStarted; }, 60000));
    // Time for a retry, had there been one.
    QTest::qWait(2500);
    // A single request: the full-disk failure is not retried, despite Attempts being 5.
    EXPECT_EQ(Server.RequestCount("/bomb.jpg"), 1);
    EXPECT_EQ(ProjectOf("Bomb")->Status(), psStopped);
    EXPECT_EQ(ProjectOf("Waiting")->Status(), psStopped);
    // The file and the disk it was written to are named; both projects keep
    // the reason in their message when the user looks at them again.
    const QString Reason =
        "The file \"bomb.jpg\" did not fit on disk " + AddPathSlash(Disk.Path()) + " (16 MB must stay free).";
    // One balloon, for Bomb alone, although both projects were stopped.
    EXPECT_EQ(Messages, QStringList{"Bomb: " + Reason});
    // Waiting is visited both before and after Bomb, which checks that looking at another project
    // does not clear the reason.
    const struct {
        const char *Node;
        QString Panel1;
    } Shown[] = {
        {"Waiting", "\"Waiting\" is stopped. " + Reason},
        {"Bomb", "\"Bomb\" is stopped. " + Reason + " Downloaded 0 files. 1 link could not be downloaded."},
        {"Waiting", "\"Waiting\" is stopped. " + Reason}};
    for (const auto &S : Shown) {
        Window->tvProjects->setCurrentItem(NodeOf(S.Node));
        EXPECT_EQ(StatusText(1), S.Panel1) << S.Node;
    }
    Window->tvProjects->setCurrentItem(NodeOf("Bomb"));
    // The tool tip adds the failed URL and its cause after the panel's text.
    EXPECT_TRUE(Window->StatusToolTip(1).endsWith(StatusText(1) + "\n" + Server.Url("/bomb.jpg") +
                                                  ": the disk is full"))
        << Window->StatusToolTip(1).toStdString();
    // Nothing of the partial file is left on the small disk.
    QStringList Left;
    QDirIterator It(Disk.Path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (It.hasNext())
        Left << It.next();
    EXPECT_TRUE(Left.isEmpty()) << Left.join(", ").toStdString();
    CloseWindow();
}

// A full disk stops the projects that write to it and no other: a queued
// project whose destination lies on another disk with room starts in its
// turn and brings its files. Both ways the window learns of a full disk: a
// download that meets it, and the background tick's look at the running
// project's disk.
class FullDiskTest : public MainWindowTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(FullDiskTest, AFullDiskStopsOnlyTheProjectsOnThatDisk)
{
    // True means the background tick finds the disk full; false means a download runs into it.
    const bool ByTheTick = GetParam();
    constexpr int64_t MiB = 1024 * 1024;
    TSmallDisk DiskA(64 * MiB), DiskB(64 * MiB);
    ASSERT_TRUE(DiskA.IsValid() && DiskB.IsValid());
    // Both space objects are held for the whole test; SpaceA.Root() gives the disk root that the
    // messages name.
    const TSmallDiskSpace SpaceA(DiskA), SpaceB(DiskB);
    MinDiskFreeSpace = 16;

    TFixtureHttpServer Server;
    const QByteArray Bomb = TFixtureHttpServer::Bomb(TFixtureResponse::encGzip, 1024 * MiB);
    // Filler links either to a slow trickled file, in which case other.bin fills the disk, or to
    // the 1 GiB gzip bomb, which fills it by itself.
    Server.Route("/fill.html", [ByTheTick](const TFixtureRequest &) {
        return TFixtureResponse::Text(ByTheTick ? "<a href=/slow.jpg>s</a>" : "<a href=/big.jpg>b</a>");
    });
    Server.Route("/big.jpg", [Bomb](const TFixtureRequest &) {
        return TFixtureResponse::Text(Bomb, 200, "image/jpeg").Header("Content-Encoding", "gzip");
    });
    Server.Route("/slow.jpg", [](const TFixtureRequest &) {
        auto Resp = TFixtureResponse::Text(QByteArray(100000, 's'), 200, "image/jpeg");
        Resp.Behaviour = TFixtureResponse::bhTrickle;
        Resp.TrickleBytes = 10;
        Resp.TrickleIntervalMs = 200;
        return Resp;
    });
    Server.Route("/other.html", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<a href=/other/1.jpg>1</a><a href=/other/2.jpg>2</a>");
    });
    Server.RoutePrefix("/other/", [](const TFixtureRequest &R) {
        // Each /other/ file is 3000 bytes followed by its own path, so the two files differ.
        return TFixtureResponse::Text(QByteArray(3000, 'o') + R.Path(), 200, "image/jpeg");
    });
    MakeProjectFile("Filler", Server.Url("/fill.html"));
    MakeProjectFile("SameDisk", Server.Url("/other.html"));
    MakeProjectFile("OtherDisk", Server.Url("/other.html"));
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    Window->BGTimer->stop(); // the test drives the ticks
    // Filler and SameDisk write to disk A, OtherDisk to disk B.
    ProjectOf("Filler")->SetDestinationDir(DiskA.Path() + "/Filler/");
    ProjectOf("SameDisk")->SetDestinationDir(DiskA.Path() + "/SameDisk/");
    ProjectOf("OtherDisk")->SetDestinationDir(DiskB.Path() + "/OtherDisk/");
    Window->tvProjects->setCurrentItem(NodeOf("Filler"));
    Window->actStart->trigger();
    ProjectOf("SameDisk")->SetStatus(psQueued);
    ProjectOf("OtherDisk")->SetStatus(psQueued);

    QString Reason;
    if (ByTheTick) {
        // Waits until the slow download has begun, so that Filler is running when the disk fills.
        ASSERT_TRUE(WaitFor([&] { return Server.RequestCount("/slow.jpg") > 0; }));
        // Something else takes the room while the project's file comes.
        QFile Other(DiskA.Path() + "/other.bin");
        ASSERT_TRUE(Other.open(QIODevice::WriteOnly));
        // 56 MiB of the 64 leaves 8 MiB, less than the 16 MB that must stay free.
        ASSERT_EQ(Other.write(QByteArray(56 * MiB, 'x')), 56 * MiB);
        Other.close();
        // Four ticks ensure that the disk check, which runs on every fourth tick, runs once.
        for (int i = 0; i < 4; ++i)
            Window->BGTimerTimer();
        Reason = "There is less than 16 MB free space on disk " + SpaceA.Root() + ".";
    } else {
        Reason = "The file \"big.jpg\" did not fit on disk " + SpaceA.Root() + " (16 MB must stay free).";
    }
    ASSERT_TRUE(WaitFor([&] { return ProjectOf("Filler")->Status() == psStopped; }, 60000));
    // SameDisk was queued on the full disk and is stopped without running.
    EXPECT_EQ(ProjectOf("SameDisk")->Status(), psStopped);
    EXPECT_TRUE(WaitFor([&] { return ProjectOf("OtherDisk")->Status() == psFinished; }, 30000))
        << "OtherDisk: " << int(ProjectOf("OtherDisk")->Status());
    // other.html was requested once, by OtherDisk alone; SameDisk never fetched its page.
    EXPECT_EQ(Server.RequestCount("/other.html"), 1);
    QStringList Arrived;
    QDirIterator It(DiskB.Path() + "/OtherDisk", QDir::Files, QDirIterator::Subdirectories);
    while (It.hasNext())
        Arrived << It.next().section('/', -1);
    Arrived.sort();
    // Both of OtherDisk's files arrived on disk B.
    EXPECT_EQ(Arrived, (QStringList{"1.jpg", "2.jpg"}));
    Window->tvProjects->setCurrentItem(NodeOf("SameDisk"));
    EXPECT_EQ(StatusText(1), "\"SameDisk\" is stopped. " + Reason);
    Server.ReleaseStalled();
    CloseWindow();
}

// Names the two runs ByADownload and ByTheTick.
INSTANTIATE_TEST_SUITE_P(BothWays, FullDiskTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &I) {
                             return I.param ? "ByTheTick" : "ByADownload";
                         });

TEST_F(MainWindowTest, ThemeMenuListsStylesAndAsksWhileAProjectRuns)
{
    StartWindow();
    QList<QAction *> Items = Window->pmStyles->actions();
    // One menu item for each style Qt offers, and exactly one of them is checked.
    ASSERT_EQ(Items.size(), QStyleFactory::keys().size());
    int Checked = 0;
    for (QAction *A : Items)
        Checked += A->isChecked();
    EXPECT_EQ(Checked, 1);
    const QString Picked = Items.last()->text();

    // A project runs: No keeps the window open and the name for the next start.
    TFixtureHttpServer Server;
    Server.Route("/start.html",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text("<a href=/x.jpg>x</a>"); });
    Server.Route("/x.jpg", [](const TFixtureRequest &) {
        auto Resp = TFixtureResponse::Text(QByteArray(100000, 's'), 200, "image/jpeg");
        Resp.Behaviour = TFixtureResponse::bhTrickle;
        Resp.TrickleBytes = 10;
        Resp.TrickleIntervalMs = 200;
        return Resp;
    });
    MakeProjectFile("Busy", Server.Url("/start.html"));
    // The window is started again so that it finds the Busy project file.
    CloseWindow();
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    Window->tvProjects->setCurrentItem(NodeOf("Busy"));
    Window->actStart->trigger();
    ASSERT_EQ(ProjectOf("Busy")->Status(), psStarted);
    // The seam records the question it is asked and answers No.
    TRecordingUserSeam Seam(false);
    Window->StyleMenuItemClick(Picked);
    ASSERT_EQ(Seam.Shown.size(), 1);
    EXPECT_EQ(Seam.Shown[0].Text, "Restart to apply the new theme?");
    QCoreApplication::processEvents();
    EXPECT_TRUE(Window->isVisible());
    // The picked style is stored for the next start even though the answer was No.
    EXPECT_EQ(ReadRegText("Software\\Corvane\\Pelmora", "StyleName"), Picked);
    Server.ReleaseStalled();
    CloseWindow();
}

// Yes, or no project running, restarts the program at once: it is queued
// to run again with "/waitmutex" and the window closes.
TEST_F(MainWindowTest, ThemePickedRestartsWhenNothingRunsOrAfterYes)
{
    TFixtureHttpServer Server;
    Server.Route("/start.html",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text("<a href=/x.jpg>x</a>"); });
    Server.Route("/x.jpg", [](const TFixtureRequest &) {
        auto Resp = TFixtureResponse::Text(QByteArray(100000, 's'), 200, "image/jpeg");
        Resp.Behaviour = TFixtureResponse::bhTrickle;
        Resp.TrickleBytes = 10;
        Resp.TrickleIntervalMs = 200;
        return Resp;
    });
    const int32_t Busy = MakeProjectFile("Busy", Server.Url("/start.html"));
    // The one program the exit must queue: this executable with /waitmutex.
    const QStringList Restart{"run " + QCoreApplication::applicationFilePath() + " /waitmutex"};
    for (const bool Running : {false, true}) {
        SCOPED_TRACE(Running ? "a project runs" : "nothing runs");
        StartWindow();
        ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
        if (Running) {
            Window->tvProjects->setCurrentItem(NodeOf("Busy"));
            Window->actStart->trigger();
            ASSERT_EQ(ProjectOf("Busy")->Status(), psStarted);
        }
        QAction *Picked = nullptr;
        // An unchecked item is a style other than the current one, so triggering it is a change.
        for (QAction *A : Window->pmStyles->actions())
            if (!A->isChecked())
                Picked = A;
        ASSERT_TRUE(Picked);
        const QString Name = Picked->text();
        {
            // The seam answers Yes; the question is asked only while a project runs.
            TRecordingUserSeam Seam(true);
            Picked->trigger();
            EXPECT_EQ(Seam.Shown.size(), Running ? 1 : 0);
        }
        EXPECT_EQ(QueuedAtExit(), Restart);
        // The restart closes and hides the window.
        EXPECT_TRUE(WaitFor([&] { return Window->Closing() && Window->isHidden(); }));
        EXPECT_EQ(ReadRegText("Software\\Corvane\\Pelmora", "StyleName"), Name);
        // Destroying the window completes the shutdown, which stores the project.
        Window.reset();
        // The shutdown stopped the crawl and queued it for the next start.
        TIGProject Stored;
        Stored.LoadFromFile(ProjectsDir + Hex(Busy));
        // A running crawl is stored as queued so that it resumes at the next start; one that never
        // ran stays stopped.
        EXPECT_EQ(Stored.Status(), Running ? psQueued : psStopped);
        // The copy of this test program that the exit would start ends at
        // once (see the test main); it is started here rather than at exit.
        RunQueuedPrograms();
        EXPECT_TRUE(QueuedAtExit().isEmpty());
        Server.ReleaseStalled();
    }
}

// Status panel 2 shows the running project's average speed, sampled once a
// second by the background tick; a project that starts begins a new window.
// Speeds of thousands of KB/s, and the speed limit the program warns of at
// start, read in the number format of every other count: "2,560 KB/s".
TEST_F(MainWindowTest, SpeedsAreShownInTheUsersNumberFormat)
{
    // US English groups thousands with commas, as the expected "20,480 KB/s" needs.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Restores the C locale when the test ends.
    struct TRestoreLocale {
        ~TRestoreLocale() { QLocale::setDefault(QLocale::c()); }
    } RestoreLocale;
    TRecordingUserSeam Seam;
    TFixtureHttpServer Server;
    Server.Route("/fast/",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text("<a href=big.jpg>x</a>"); });
    Server.Route("/fast/big.jpg", [](const TFixtureRequest &) {
        // 40 MiB trickled at 256 KB every 50 ms is about 5120 KB/s, so the speeds run into the
        // thousands.
        auto Resp = TFixtureResponse::Text(QByteArray(40 * 1024 * 1024, 's'), 200, "image/jpeg");
        Resp.Behaviour = TFixtureResponse::bhTrickle;
        Resp.TrickleBytes = 256 * 1024;
        Resp.TrickleIntervalMs = 50;
        return Resp;
    });
    MakeProjectFile("Fast", Server.Url("/fast/"));
    // A limit of 20480 KB/s with SpeedLimitWarning on makes the window show its warning once at
    // start.
    MaxDownloadSpeed = 20480;
    SpeedLimitWarning = true;
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    ASSERT_EQ(Seam.Shown.size(), 1);
    EXPECT_TRUE(Seam.Shown[0].Text.startsWith("The maximum download speed is limited to 20,480 KB/s."))
        << Seam.Shown[0].Text.toStdString();

    Window->tvProjects->setCurrentItem(NodeOf("Fast"));
    Window->actStart->trigger();
    // Matches a number with at least one comma group, such as 2,560 KB/s; a speed below 1,000 does
    // not match.
    const QRegularExpression Grouped("^[1-9]\\d{0,2}(,\\d{3})+ KB/s$");
    const auto RowSpeed = [&] {
        const QTreeWidgetItem *Row = Window->lvDownloadItems->topLevelItem(0);
        // Column 4 of the first download row holds its speed; the text is empty while no row
        // exists.
        return Row ? Row->text(4) : QString();
    };
    QString Panel, Row;
    // Panel and Row keep the first grouped text each one shows, since the values change from tick
    // to tick.
    EXPECT_TRUE(WaitFor(
        [&] {
            if (Grouped.match(StatusText(2)).hasMatch())
                Panel = StatusText(2);
            if (Grouped.match(RowSpeed()).hasMatch())
                Row = RowSpeed();
            return !Panel.isEmpty() && !Row.isEmpty();
        },
        15000))
        << StatusText(2).toStdString() << " / " << RowSpeed().toStdString();
    Window->actStop->trigger();
    CloseWindow();
}

TEST_F(MainWindowTest, SpeedPanelFollowsTheRunningProjectAndStartsOverWithTheNext)
{
    TFixtureHttpServer Server;
    for (const char *Site : {"/a/", "/b/"})
        Server.Route(Site,
                     [](const TFixtureRequest &) { return TFixtureResponse::Text("<a href=x.jpg>x</a>"); });
    // Any other path trickles 400000 bytes at 4096 bytes per 50 ms, about 80 KB/s.
    Server.RoutePrefix("/", [](const TFixtureRequest &) {
        auto Resp = TFixtureResponse::Text(QByteArray(400000, 's'), 200, "image/jpeg");
        Resp.Behaviour = TFixtureResponse::bhTrickle;
        Resp.TrickleBytes = 4096;
        Resp.TrickleIntervalMs = 50;
        return Resp;
    });
    MakeProjectFile("A", Server.Url("/a/"));
    MakeProjectFile("B", Server.Url("/b/"));
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    Window->BGTimer->stop(); // the test drives the ticks
    int64_t Now = 0;
    // The average's clock reads Now, which the loop below advances by hand, 500 ms per tick.
    Window->Speed() = TSpeedAverage([&] { return Now; });
    const QRegularExpression Shown("^[1-9][0-9]* KB/s$");

    Window->tvProjects->setCurrentItem(NodeOf("A"));
    Window->actStart->trigger();
    ASSERT_TRUE(WaitFor([&] { return Window->DM->StartedItems() > 0; }, 20000));
    // No sample is taken before the first tick.
    EXPECT_EQ(Window->Speed().SampleCount(), 0);
    // Two ticks make a second (the first sample comes at the second or the
    // third tick, as the tick count stands); the picture arrives meanwhile.
    for (int Tick = 1; Tick <= 7; ++Tick) {
        QTest::qWait(150);
        Now += 500;
        Window->BGTimerTimer();
    }
    // Seven ticks of 500 ms span 3.5 s, which gives three one-second samples.
    EXPECT_EQ(Window->Speed().SampleCount(), 3);
    EXPECT_TRUE(Shown.match(StatusText(2)).hasMatch()) << StatusText(2).toStdString();

    Window->actStop->trigger();
    ASSERT_TRUE(WaitFor([&] { return ProjectOf("A")->Status() != psStarted; }));
    Window->tvProjects->setCurrentItem(NodeOf("B"));
    Window->actStart->trigger();
    ASSERT_EQ(ProjectOf("B")->Status(), psStarted);
    // Starting B begins a new averaging window with no samples.
    EXPECT_EQ(Window->Speed().SampleCount(), 0);
    Server.ReleaseStalled();
    CloseWindow();
}

} // namespace
