// The tray icon: minimising to it, its clicks and its balloons, through a
// stand-in icon (the offscreen platform has no notification area).

#include "MainWindowFixture.h"
#include "PelmoraProcess.h"
#include "SingleInstance.h"
#include "TrayIcon.h"

namespace
{

// TFakeTray records the tooltip and every balloon as "Title: Text" so tests can compare them.
// Click, DoubleClick and BalloonClick emit the signals that user input on an icon would.
class TFakeTray : public TTrayIcon
{
public:
    using TTrayIcon::TTrayIcon;
    void SetToolTip(const QString &Text) override { ToolTip = Text; }
    void SetContextMenu(QMenu *) override {}
    void Show() override {}
    void ShowMessage(const QString &Title, const QString &Text, bool, int) override
    {
        Messages << Title + ": " + Text;
    }
    void Click() { Q_EMIT Clicked(); }
    void DoubleClick() { Q_EMIT DoubleClicked(); }
    void BalloonClick() { Q_EMIT MessageClicked(); }

    QString ToolTip;
    QStringList Messages;
};

// When WithTray is false, the factory returns nullptr, as for a desktop without a notification
// area. SetUp turns on minimising to the tray, the first-run hint and single-click opening before
// each test starts its window.
class TrayTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        TrayIconFactory = [this](const QIcon &, QObject *Parent) -> TTrayIcon * {
            if (!WithTray)
                return nullptr;
            Tray = new TFakeTray(Parent);
            return Tray;
        };
        MinimizeToTray = true;
        FirstRun = true;
        SingleClickToOpen = true;
    }
    void TearDown() override
    {
        MainWindowTest::TearDown();
        TrayIconFactory = CreateSystemTrayIcon;
        MinimizeToTray = false;
    }
    // The short wait lets the window react to the state change before the test checks its
    // visibility.
    void Minimise()
    {
        Window->showMinimized();
        QTest::qWait(20);
    }

    bool WithTray = true;
    TFakeTray *Tray = nullptr;
};

TEST_F(TrayTest, FirstMinimiseShowsTheHintOnceAndAClickBringsTheWindowBack)
{
    StartWindow();
    ASSERT_NE(Tray, nullptr);
    EXPECT_TRUE(Tray->ToolTip.endsWith("(click to show/hide the main window)"));
    Minimise();
    EXPECT_FALSE(Window->isVisible());
    EXPECT_EQ(
        Tray->Messages,
        QStringList{"Pelmora: To show the Main Window click this icon or double-click on the Drop Basket"});
    // The first minimise shows the hint and clears FirstRun. The second minimise then adds no
    // balloon, so the count stays at 1.
    EXPECT_FALSE(FirstRun);
    Tray->Click();
    EXPECT_TRUE(Window->isVisible());
    EXPECT_FALSE(Window->isMinimized());
    Minimise();
    EXPECT_FALSE(Window->isVisible());
    EXPECT_EQ(Tray->Messages.size(), 1);
    CloseWindow();
}

TEST_F(TrayTest, DoubleClickWhenSingleClicksDoNotOpen)
{
    // This is set before StartWindow, like the settings in SetUp.
    SingleClickToOpen = false;
    StartWindow();
    Minimise();
    ASSERT_FALSE(Window->isVisible());
    // With single clicks off, a click leaves the window hidden; only a double click restores it.
    Tray->Click();
    EXPECT_FALSE(Window->isVisible());
    Tray->DoubleClick();
    EXPECT_TRUE(Window->isVisible());
    CloseWindow();
}

TEST_F(TrayTest, WithoutANotificationAreaTheWindowOnlyMinimises)
{
    WithTray = false;
    StartWindow();
    Minimise();
    // Without a tray, the window stays visible but minimised, so it can still be reached from the
    // taskbar.
    EXPECT_TRUE(Window->isVisible());
    EXPECT_TRUE(Window->isMinimized());
    CloseWindow();
}

// A balloon text goes to the tray where there is one, else to the desktop's
// notification service, and to the status bar only where neither takes it.
TEST_F(TrayTest, BalloonTextsReachTheUserOnEveryDesktop)
{
    // Each case gives whether a tray exists and how the desktop service answers, then where the
    // text must end up: tray, service, status bar.
    enum TService { svNone, svAnswers, svRefuses };
    const struct {
        const char *Name;
        bool Tray;
        TService Service;
        bool InTray, Notified, OnStatusBar;
    } Cases[] = {
        {"a tray", true, svAnswers, true, false, false},
        {"a notification service, no tray", false, svAnswers, false, true, false},
        {"neither", false, svNone, false, false, true},
        {"a service that refuses the call", false, svRefuses, false, true, true},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        WithTray = C.Tray;
        // The factory only assigns Tray when WithTray is true, so it is cleared here; otherwise a
        // tray-less case would check the previous case's tray.
        Tray = nullptr;
        QStringList Notified;
        // The hook returns false when there is no service. Otherwise it records the call, and a
        // refusing service runs Refused from a zero timer, after already returning true. In the
        // refusing case this gives Notified true and the status bar true.
        DesktopNotify = [&](const QString &Title, const QString &Text, bool Warning,
                            std::function<void()> Refused) {
            if (C.Service == svNone)
                return false;
            Notified << Title + ": " + Text + (Warning ? " (warning)" : "");
            if (C.Service == svRefuses)
                QTimer::singleShot(0, std::move(Refused));
            return true;
        };
        StartWindow();
        // "before" marks the status panel, so an unchanged bar can be told apart from one the
        // balloon wrote to.
        Window->SetStatus(1, "before");
        Window->ShowBalloon("Big zip", "The file did not fit.", true);
        // The wait lets the zero-timer refusal run before the checks.
        QTest::qWait(50);
        EXPECT_EQ(Tray ? Tray->Messages.contains("Big zip: The file did not fit.") : false, C.InTray);
        EXPECT_EQ(Notified.contains("Big zip: The file did not fit. (warning)"), C.Notified);
        EXPECT_EQ(StatusText(1), C.OnStatusBar ? "The file did not fit." : "before");
        CloseWindow();
        // The hook is cleared, since its lambda captures this iteration's locals.
        DesktopNotify = nullptr;
    }
}

TEST_F(TrayTest, BalloonClickSelectsTheCompletedProject)
{
    TFixtureHttpServer Server;
    // The page has no links, so the project finishes having downloaded 0 files, as the balloon
    // text expects.
    Server.Route("/done.html",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text("<p>nothing here</p>"); });
    MakeProjectFile("Quick", Server.Url("/done.html"));
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    Window->tvProjects->setCurrentItem(NodeOf("Quick"));
    Window->actStart->trigger();
    ASSERT_TRUE(WaitFor([&] { return ProjectOf("Quick")->Status() == psFinished; }));
    EXPECT_TRUE(Tray->Messages.contains("Quick: \"Quick\" is completed. Downloaded 0 files."));
    // Selecting the root and hiding the window makes the balloon click both restore the window and
    // move the selection back to the project.
    Window->tvProjects->setCurrentItem(Window->ProjectRoot());
    Window->hide();
    Tray->BalloonClick();
    EXPECT_TRUE(Window->isVisible());
    EXPECT_EQ(Window->tvProjects->currentItem(), NodeOf("Quick"));
    CloseWindow();
}

// A second start of the real program while the window hides in the tray:
// its restore message through the instance socket brings the window back.
TEST_F(TrayTest, SecondStartBringsTheHiddenWindowBack)
{
    TPrivateProfile Profile;
    ASSERT_TRUE(Profile.IsValid());
    // The profile moved the data and settings folders: this test's own again.
    MainWindowTest::TearDown();
    MainWindowTest::SetUp();
    // Holding the instance lock makes this process the first instance, so the second start finds
    // the lock taken and sends its restore message instead.
    TInstanceLock Lock;
    ASSERT_TRUE(Lock.TryLock());
    StartWindow();
    // The server is parented to the window, and its callback restores that window.
    auto *Server = new TInstanceServer(Window.get(), [W = Window.get()] { W->RestoreWindow(); });
    ASSERT_TRUE(Server->Listen());
    Minimise();
    ASSERT_FALSE(Window->isVisible());

    TPelmoraProcess Second;
    ASSERT_TRUE(Second.Start({}));
    ASSERT_TRUE(Second.WaitFinished(60000));
    // Exit code 0 shows the second start ended normally after handing over, rather than opening a
    // window of its own.
    EXPECT_EQ(Second.Process().exitCode(), 0);
    EXPECT_TRUE(WaitFor([&] { return Window->isVisible() && !Window->isMinimized(); }));
    CloseWindow();
}

} // namespace
