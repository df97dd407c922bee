// The real program on a desktop with a window manager (a virtual X server
// with openbox, support/xvfb-wm-test.sh), seen from outside as the window
// manager sees it: which windows it manages, where their frames are, whether
// they are maximised. Each test starts build/app/pelmora in a private home.

#include "DropBasket.h"
#include "FixtureHttpServer.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "PelmoraProcess.h"
#include "PrivateBus.h"
#include "Screenshot.h"
#include "SilentBus.h"
#include "SingleInstance.h"
#include "TestUtil.h"
#include "WindowManager.h"
#include "XWindows.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTabBar>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace
{

constexpr int StartTimeoutMs = 60000;
const QByteArray MainTitle = "Pelmora";
const QByteArray BasketTitle = "Drop Basket";

QByteArray Picture(int W, int H, QColor AColour)
{
    QImage Image(W, H, QImage::Format_RGB32);
    Image.fill(AColour);
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    Image.save(&Buffer, "JPG", 90);
    return Bytes;
}

QString RectText(const QRect &R)
{
    return QStringLiteral("%1,%2 %3x%4").arg(R.x()).arg(R.y()).arg(R.width()).arg(R.height());
}

QStringList Describe(const QList<wmview::TClient> &AClients)
{
    QStringList Out;
    for (const wmview::TClient &C : AClients)
        Out << C.Describe();
    return Out;
}

// One run of the real program in the test's private home, with the maker's
// pages on the test's own server.
class TDesktopProgram
{
public:
    explicit TDesktopProgram(const QStringList &AMakerSites = {})
    {
        if (!AMakerSites.isEmpty())
            FProgram.SetMakerSites(AMakerSites);
    }

    // Starts the program without waiting for its window.
    bool Launch() { return FProgram.Start({}); }
    // Starts the program and waits until its main window is managed.
    bool Start()
    {
        if (!Launch())
            return false;
        // The window answers a second start once its start-up is done.
        if (!WaitFor(
                [] {
                    if (SendRestoreApp(1000))
                        return true;
                    QThread::msleep(50);
                    return false;
                },
                StartTimeoutMs))
            return false;
        return WaitFor([this] { return Main().Viewable && !Main().Frame.isNull(); }, 30000);
    }

    qint64 Pid() { return FProgram.ProcessId(); }
    // A round trip through the program's event loop: what the window manager
    // did before has reached the program too (a user is never fast enough to
    // act before that).
    bool Settle() const { return SendRestoreApp(10000); }
    // The main window's frame once it no longer moves (the program corrects
    // its size when the window manager has told it the frame's margins).
    QRect SettledFrame() const
    {
        Settle();
        QRect Last = Main().FrameRect();
        int Same = 0;
        WaitFor(
            [&] {
                QThread::msleep(100);
                const QRect Now = Main().FrameRect();
                Same = Now == Last ? Same + 1 : 0;
                Last = Now;
                return Same >= 3;
            },
            10000);
        return Last;
    }
    wmview::TClient Main() const { return FDisplay.Find(FProgram.ProcessId(), MainTitle); }
    wmview::TClient Basket() const { return FDisplay.Find(FProgram.ProcessId(), BasketTitle); }
    QList<wmview::TClient> Clients() const { return FDisplay.ClientsOf(FProgram.ProcessId()); }
    const wmview::TDisplay &Display() const { return FDisplay; }

    // Closes the main window with its close box and waits for the end.
    bool Close()
    {
        if (!WaitFor([this] { return xwindows::CloseWindowsOfProcess(FProgram.ProcessId()) > 0; }, 30000))
            return false;
        return FProgram.WaitFinished(StartTimeoutMs) &&
               FProgram.Process().exitStatus() == QProcess::NormalExit && FProgram.Process().exitCode() == 0;
    }

private:
    TPelmoraProcess FProgram;
    wmview::TDisplay FDisplay;
};

class DesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(FProfile.IsValid());
        wmview::TDisplay Display;
        ASSERT_TRUE(Display.IsValid());
        ASSERT_TRUE(Display.HasWindowManager()) << "run under support/xvfb-wm-test.sh";
        FServer.RoutePrefix("/maker/", [](const TFixtureRequest &) {
            return TFixtureResponse::Text(
                "<html><head><title>Pelmora</title></head><body>Pelmora</body></html>");
        });
        FServer.Route("/startpage/", [](const TFixtureRequest &) {
            return TFixtureResponse::Text(
                "<html><head><title>Pelmora</title></head><body>Start</body></html>");
        });
        FMaker = {QStringLiteral("http://localhost:%1/").arg(FServer.Port()),
                  QStringLiteral("http://localhost:%1/maker/").arg(FServer.Port())};
    }

    QString SettingsFile() const { return FProfile.Path("config/Corvane/Pelmora.ini"); }

    void WriteSettings(const QList<QPair<QString, QVariant>> &AValues)
    {
        QSettings Settings(SettingsFile(), QSettings::IniFormat);
        for (const auto &V : AValues)
            Settings.setValue(V.first, V.second);
    }

    int Setting(const QString &AName) const { return SettingValue(AName).toInt(); }
    QVariant SettingValue(const QString &AName) const
    {
        QSettings Settings(SettingsFile(), QSettings::IniFormat);
        return Settings.value(AName, -99999);
    }
    QRect StoredBounds() const
    {
        return QRect(Setting("FormLeft"), Setting("FormTop"), Setting("FormWidth"), Setting("FormHeight"));
    }

    TPrivateProfile FProfile;
    TFixtureHttpServer FServer;
    QStringList FMaker;
};

// The whole frame, title bar included, lies in the work area.
void ExpectFrameOnScreen(const wmview::TClient &AWindow, const QRect &AWorkArea, const char *AWhen)
{
    SCOPED_TRACE(AWhen);
    EXPECT_FALSE(AWindow.Frame.isNull()) << AWindow.Describe().toStdString();
    EXPECT_TRUE(AWorkArea.contains(AWindow.FrameRect())) << AWindow.Describe().toStdString() << " work area "
                                                         << AWorkArea.width() << "x" << AWorkArea.height();
}

// ---------------------------------------------------------------- browsers

TEST_F(DesktopTest, ParserBrowsersNeverShowAsWindowsDuringACrawl)
{
    // A site whose pictures come slowly, so the crawl lasts a while, and
    // whose page runs a script: only a browser of the parser pool calls back.
    const QByteArray Jpg = Picture(64, 48, QColor(200, 40, 40));
    FServer.Route("/site/", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<html><head><title>Site</title></head><body>"
                                      "<a href=a.jpg>a</a> <a href=b.jpg>b</a> <a href=c.jpg>c</a>"
                                      "<script>fetch('/site/script-ran')</script></body></html>");
    });
    FServer.Route("/site/script-ran", [](const TFixtureRequest &) { return TFixtureResponse::Text("ok"); });
    for (const char *Name : {"/site/a.jpg", "/site/b.jpg", "/site/c.jpg"})
        FServer.Route(Name, [Jpg](const TFixtureRequest &) {
            auto Response = TFixtureResponse::Text(Jpg, 200, "image/jpeg");
            Response.Behaviour = TFixtureResponse::bhTrickle;
            Response.TrickleBytes = 200;
            Response.TrickleIntervalMs = 100;
            return Response;
        });
    const QString Downloads = FProfile.Path("Downloads/Pelmora");
    // Links dropped on the basket become projects with the default settings
    // (pages parsed by both parsers) and start at once.
    WriteSettings({{"UseWizardWhenDropUrl", 0},
                   {"StartDroppedProjectsImmediately", 1},
                   {"ShowDropBasket", 1},
                   {"DefDestDir", Downloads},
                   {"MinSize", 0},
                   {"MaxSize", 0},
                   {"MinWidth", 0},
                   {"MinHeight", 0}});

    TDesktopProgram Program(FMaker);
    ASSERT_TRUE(Program.Start());
    ASSERT_TRUE(WaitFor([&] { return Program.Basket().Viewable; }, 30000));
    const QSet<xcb_window_t> Own{Program.Main().Id, Program.Basket().Id};
    ASSERT_EQ(Own.size(), 2);

    ASSERT_TRUE(xwindows::DropUrlOnWindow(Program.Pid(), BasketTitle, FServer.Url("/site/").toUtf8()));
    // Every window of the program shown on the screen while the crawl runs,
    // from the moment it starts until every picture has arrived.
    QStringList Foreign;
    bool ScriptRan = false, Shot = false;
    const auto Done = [&] {
        int Count = 0;
        QDirIterator It(Downloads, QDir::Files, QDirIterator::Subdirectories);
        while (It.hasNext())
            Count += QFileInfo(It.next()).size() == Jpg.size() ? 1 : 0;
        return Count == 3;
    };
    const bool Finished = WaitFor(
        [&] {
            for (const wmview::TClient &C : Program.Clients())
                if (!Own.contains(C.Id))
                    Foreign << "managed: " + C.Describe();
            for (const wmview::TClient &C : Program.Display().ShownWindowsOf(Program.Pid()))
                if (!Own.contains(C.Id))
                    Foreign << "shown: " + C.Describe();
            ScriptRan = ScriptRan || FServer.RequestCount("/site/script-ran") > 0;
            if (ScriptRan && !Shot && FServer.RequestCount("/site/a.jpg") > 0) {
                // Mid-crawl: nothing of the program's own covers its window.
                Shot = screenshot::Save(screenshot::GrabScreen(), "wm-crawl-with-browser-parser");
            }
            return ScriptRan && Done();
        },
        StartTimeoutMs);
    EXPECT_TRUE(ScriptRan) << "no parser browser loaded the page";
    if (!Finished)
        screenshot::Save(screenshot::GrabScreen(), "wm-crawl-with-browser-parser-end");
    QStringList Files;
    for (QDirIterator It(Downloads, QDir::Files, QDirIterator::Subdirectories); It.hasNext();) {
        const QFileInfo Info(It.next());
        Files << QStringLiteral("%1 %2").arg(Info.filePath()).arg(Info.size());
    }
    QStringList Requests;
    for (const TFixtureRequest &R : FServer.Requests())
        Requests << QString::fromUtf8(R.Path());
    EXPECT_TRUE(Finished) << Files.join('\n').toStdString() << " of " << Jpg.size() << "; requests "
                          << Requests.join(' ').toStdString();
    EXPECT_TRUE(Shot);
    Foreign.removeDuplicates();
    EXPECT_TRUE(Foreign.isEmpty()) << Foreign.join('\n').toStdString();
    // The window manager's list still holds the two windows, and the main
    // window has not lost the focus to a browser.
    EXPECT_EQ(Program.Clients().size(), 2) << Describe(Program.Clients()).join('\n').toStdString();
    EXPECT_TRUE(Program.Close());
}

// ---------------------------------------------------------------- window

TEST_F(DesktopTest, TheWholeFrameIsOnScreenAtTheFirstStartAndAfterARestart)
{
    const QRect Area = wmview::TDisplay().WorkArea();
    // The first start, without a settings file: the designed place.
    QRect First;
    {
        TDesktopProgram Program(FMaker);
        ASSERT_TRUE(Program.Start());
        // The window may settle once the window manager has framed it.
        First = Program.SettledFrame();
        ExpectFrameOnScreen(Program.Main(), Area, "first start");
        ASSERT_TRUE(Program.Close());
    }
    // The stored bounds are the frame's, as the user sees the window.
    EXPECT_EQ(RectText(StoredBounds()), RectText(First));
    {
        TDesktopProgram Program(FMaker);
        ASSERT_TRUE(Program.Start());
        WaitFor([&] { return Program.Main().FrameRect() == First; }, 5000);
        ExpectFrameOnScreen(Program.Main(), Area, "after a restart");
        EXPECT_EQ(RectText(Program.Main().FrameRect()), RectText(First))
            << Program.Main().Describe().toStdString();
        ASSERT_TRUE(Program.Close());
    }
    EXPECT_EQ(RectText(StoredBounds()), RectText(First));

    // Stored bounds: the frame's top-left corner lands on the stored point
    // and the frame has the stored size; bounds reaching beyond the work
    // area are pulled into it.
    const struct {
        const char *Name;
        QRect Stored, Expected;
    } Cases[] = {
        {"inside", QRect(100, 60, 900, 600), QRect(100, 60, 900, 600)},
        {"at the top-left corner", QRect(0, 0, 800, 500), QRect(0, 0, 800, 500)},
        {"below the bottom", QRect(50, Area.bottom() - 100, 700, 500), QRect(50, Area.top(), 700, 500)},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteSettings({{"FormLeft", C.Stored.x()},
                       {"FormTop", C.Stored.y()},
                       {"FormWidth", C.Stored.width()},
                       {"FormHeight", C.Stored.height()},
                       {"Maximized", false}});
        TDesktopProgram Program(FMaker);
        ASSERT_TRUE(Program.Start());
        WaitFor([&] { return Program.Main().FrameRect() == C.Expected; }, 5000);
        EXPECT_EQ(RectText(Program.Main().FrameRect()), RectText(C.Expected))
            << Program.Main().Describe().toStdString();
        ExpectFrameOnScreen(Program.Main(), Area, C.Name);
        ASSERT_TRUE(Program.Close());
        EXPECT_EQ(RectText(StoredBounds()), RectText(C.Expected));
    }
}

TEST_F(DesktopTest, AMaximisedWindowComesBackMaximisedWithItsNormalBounds)
{
    const QRect Normal(80, 60, 900, 600);
    WriteSettings({{"FormLeft", Normal.x()},
                   {"FormTop", Normal.y()},
                   {"FormWidth", Normal.width()},
                   {"FormHeight", Normal.height()}});
    const auto IsMaximized = [](const wmview::TClient &C) {
        return C.Has("MAXIMIZED_VERT") && C.Has("MAXIMIZED_HORZ");
    };
    {
        TDesktopProgram Program(FMaker);
        ASSERT_TRUE(Program.Start());
        ASSERT_TRUE(WaitFor([&] { return Program.Main().FrameRect() == Normal; }, 5000))
            << Program.Main().Describe().toStdString();
        // The user maximises the window with the window manager's button.
        Program.Display().SetMaximized(Program.Main().Id, true);
        ASSERT_TRUE(WaitFor([&] { return IsMaximized(Program.Main()); }, 10000))
            << Program.Main().Describe().toStdString();
        ASSERT_TRUE(Program.Settle());
        ASSERT_TRUE(Program.Close());
    }
    EXPECT_TRUE(SettingValue("Maximized").toBool()) << SettingValue("Maximized").toString().toStdString();
    EXPECT_EQ(RectText(StoredBounds()), RectText(Normal));
    for (int Start = 0; Start < 2; ++Start) {
        SCOPED_TRACE(Start);
        TDesktopProgram Program(FMaker);
        ASSERT_TRUE(Program.Start());
        EXPECT_TRUE(WaitFor([&] { return IsMaximized(Program.Main()); }, 10000))
            << Program.Main().Describe().toStdString();
        ASSERT_TRUE(Program.Settle());
        if (Start == 1) {
            // Restored by the user: the window goes back to its normal bounds.
            Program.Display().SetMaximized(Program.Main().Id, false);
            EXPECT_TRUE(WaitFor(
                [&] { return !IsMaximized(Program.Main()) && Program.Main().FrameRect() == Normal; }, 10000))
                << Program.Main().Describe().toStdString();
            ASSERT_TRUE(Program.Settle());
        }
        ASSERT_TRUE(Program.Close());
        EXPECT_EQ(SettingValue("Maximized").toBool(), Start == 0);
        EXPECT_EQ(RectText(StoredBounds()), RectText(Normal));
    }
}

TEST_F(DesktopTest, PaneSizesAreKeptAcrossARestart)
{
    const QRect Bounds(20, 20, 1100, 720);
    WriteSettings({{"FormLeft", Bounds.x()},
                   {"FormTop", Bounds.y()},
                   {"FormWidth", Bounds.width()},
                   {"FormHeight", Bounds.height()},
                   {"CompactDownloads", false},
                   {"ProjectTVWidth", 300},
                   {"ImagesLVWidth", 420},
                   {"DownloadsLVHeight", 200}});
    {
        TDesktopProgram Program(FMaker);
        ASSERT_TRUE(Program.Start());
        ASSERT_TRUE(WaitFor([&] { return Program.Main().FrameRect() == Bounds; }, 5000))
            << Program.Main().Describe().toStdString();
        // The user drags the edge between the project tree and the rest
        // 60 pixels to the right.
        const QRect Client = Program.Main().Client;
        const QPoint Edge(Client.x() + 300 + 2, Client.center().y());
        ASSERT_TRUE(wmview::Drag(Edge, Edge + QPoint(60, 0)));
        ASSERT_TRUE(Program.Close());
    }
    EXPECT_EQ(Setting("ProjectTVWidth"), 360);
    EXPECT_EQ(Setting("ImagesLVWidth"), 420);
    EXPECT_EQ(Setting("DownloadsLVHeight"), 200);
    {
        TDesktopProgram Program(FMaker);
        ASSERT_TRUE(Program.Start());
        ASSERT_TRUE(Program.Close());
    }
    EXPECT_EQ(Setting("ProjectTVWidth"), 360);
    EXPECT_EQ(Setting("ImagesLVWidth"), 420);
    EXPECT_EQ(Setting("DownloadsLVHeight"), 200);
}

// ---------------------------------------------------------------- desktop bus

// Every kind of session bus the program may be handed: none, one that works
// (with a notification service), and ones that never answer at some step or
// cannot be reached, whatever their transport. Qt's own X11 parts would ask
// the bus on the window's thread. The window shows within seconds, a project
// completes at the start and its text goes to the service (or, without one,
// to the status bar), the window keeps answering, the close box ends the
// program at once, and nothing a client started for the bus is left running.
TEST_F(DesktopTest, TheWindowShowsAndTheProgramEndsAtOnceOnEverySessionBus)
{
    constexpr int ShowLimitMs = 10000;
    constexpr int EndLimitMs = 3000;
    FServer.Route("/done.html",
                  [](const TFixtureRequest &) { return TFixtureResponse::Text("<p>nothing</p>"); });
    struct TCase {
        const char *Name;
        std::optional<TSilentBus::TKind> Silent; // none: no bus, or a working one
        bool Working = false;
    };
    const TCase Cases[] = {
        {"no session bus", std::nullopt},
        {"a working bus with a notification service", std::nullopt, true},
        {TSilentBus::KindName(TSilentBus::sbSilentSocket), TSilentBus::sbSilentSocket},
        {TSilentBus::KindName(TSilentBus::sbStoppedDaemon), TSilentBus::sbStoppedDaemon},
        {TSilentBus::KindName(TSilentBus::sbSilentAfterGreeting), TSilentBus::sbSilentAfterGreeting},
        {TSilentBus::KindName(TSilentBus::sbNobodyListens), TSilentBus::sbNobodyListens},
        {TSilentBus::KindName(TSilentBus::sbSilentProgram), TSilentBus::sbSilentProgram},
        {TSilentBus::KindName(TSilentBus::sbUnknownTransport), TSilentBus::sbUnknownTransport},
    };
    int Run = 0;
    for (const TCase &Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TRecordingNotifications Service; // outlives its connection
        std::unique_ptr<TSilentBus> Silent;
        std::unique_ptr<TPrivateBus> Working;
        QString Address;
        if (Case.Silent) {
            Silent = std::make_unique<TSilentBus>(*Case.Silent);
            Address = Silent->Address();
            ASSERT_FALSE(Address.isEmpty()) << "dbus-daemon (package dbus) did not start";
        }
        if (Case.Working) {
            Working = std::make_unique<TPrivateBus>();
            Address = Working->Address();
            ASSERT_FALSE(Address.isEmpty()) << "dbus-daemon (package dbus) did not start";
            QDBusConnection Connection = Working->Connect();
            ASSERT_TRUE(Connection.isConnected());
            ASSERT_TRUE(Connection.registerVirtualObject("/org/freedesktop/Notifications", &Service));
            ASSERT_TRUE(Connection.registerService("org.freedesktop.Notifications"));
        }
        const QString Title = QStringLiteral("Quick %1").arg(++Run);
        const QString Projects =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Pelmora/Projects_v4/";
        ASSERT_TRUE(QDir().mkpath(Projects));
        {
            TIGProject P;
            P.SetTitle(Title);
            P.StartUrls()->Add(FServer.Url("/done.html"));
            P.SetDestinationDir(FProfile.Path(Title + "/"));
            P.Settings()->SetPageParser(ppSimple);
            P.Settings()->SetScanDepth(1);
            P.SetStatus(psQueued);
            P.SaveToFile(Projects + TIGProject::IndexToFileName(P.Index()));
        }
        const int Requests = FServer.RequestCount("/done.html");

        TDesktopProgram Program(FMaker);
        const QByteArray SavedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        if (Address.isEmpty())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", Address.toUtf8());
        const bool Launched = Program.Launch();
        if (SavedBus.isEmpty())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", SavedBus);
        ASSERT_TRUE(Launched);
        QElapsedTimer Clock;
        Clock.start();
        if (!WaitFor([&] { return Program.Main().Viewable; }, ShowLimitMs)) {
            ADD_FAILURE() << "the window did not show within " << ShowLimitMs << " ms";
            continue;
        }
        ASSERT_TRUE(WaitFor([&] { return FServer.RequestCount("/done.html") > Requests; }, 60000));
        const QString Told = Title + ": \"" + Title + "\" is completed.";
        if (Case.Working)
            EXPECT_TRUE(WaitFor(
                [&] {
                    return std::any_of(Service.Calls.begin(), Service.Calls.end(),
                                       [&](const QString &Call) { return Call.startsWith(Told); });
                },
                10000))
                << Service.Calls.join('\n').toStdString();
        Clock.restart();
        while (Clock.elapsed() < 3000) {
            EXPECT_TRUE(SendRestoreApp(1500))
                << "the window did not answer after " << Clock.elapsed() << " ms";
            WaitFor([] { return false; }, 100);
        }
        Clock.restart();
        EXPECT_TRUE(Program.Close());
        EXPECT_LT(Clock.elapsed(), EndLimitMs) << "the program took that long to end";
        if (Silent)
            EXPECT_EQ(Silent->ProgramsLeft(), QList<qint64>()) << "bus programs left running";
    }
}

// ---------------------------------------------------------------- drop basket

// openbox's configuration: the file it announces on the root window, else
// the system's one, which it reads when the user has none
// (support/xvfb-wm-test.sh gives it an empty configuration folder).
QByteArray OpenboxConfig()
{
    QProcess Xprop;
    Xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_OB_CONFIG_FILE")});
    if (!Xprop.waitForFinished(30000))
        return {};
    const QString Line = QString::fromUtf8(Xprop.readAllStandardOutput());
    const qsizetype Quote = Line.indexOf(QLatin1Char('"'));
    QString File;
    if (Quote >= 0) {
        File = Line.mid(Quote + 1).section(QLatin1Char('"'), 0, 0);
    } else {
        const QString Dirs = qEnvironmentVariable("XDG_CONFIG_DIRS", QStringLiteral("/etc/xdg"));
        for (const QString &Dir : Dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
            if (File.isEmpty() && QFileInfo::exists(Dir + QStringLiteral("/openbox/rc.xml")))
                File = Dir + QStringLiteral("/openbox/rc.xml");
    }
    QFile Config(File);
    if (!Config.open(QIODevice::ReadOnly))
        return {};
    return Config.readAll();
}

// The text of the first <Tag> element in Text from From on; empty when none.
QByteArray Element(const QByteArray &Text, const QByteArray &Tag, qsizetype From = 0)
{
    const qsizetype Open = Text.indexOf("<" + Tag + ">", From);
    if (Open < 0)
        return {};
    const qsizetype Start = Open + Tag.size() + 2;
    return Text.mid(Start, Text.indexOf("</" + Tag + ">", Start) - Start).trimmed();
}

// How openbox draws a title bar: its layout ("NLIMC": icon, label, iconify,
// maximise, close), the font of the active window's title and how the theme
// places the title in the label ("left", "center" or "right").
struct TOpenboxTitle {
    QByteArray Layout;
    QFont Font;
    QByteArray Justify;
};

TOpenboxTitle OpenboxTitle()
{
    const QByteArray Config = OpenboxConfig();
    TOpenboxTitle Title;
    const QByteArray Theme = Element(Config, "theme");
    Title.Layout = Element(Theme, "titleLayout");
    if (Title.Layout.isEmpty())
        Title.Layout = "NLIMC"; // openbox's own default
    const qsizetype Active = Config.indexOf("<font place=\"ActiveWindow\">");
    const QByteArray Name = Active >= 0 ? Element(Config, "name", Active) : QByteArray("sans");
    const int Points = Active >= 0 ? Element(Config, "size", Active).toInt() : 8;
    const bool Bold = Active < 0 || Element(Config, "weight", Active) == "bold";
    Title.Font = QFont(QString::fromUtf8(Name), Points > 0 ? Points : 8, Bold ? QFont::Bold : QFont::Normal);
    // The theme's own setting, else its wildcard one, else openbox's default;
    // empty when the theme cannot be read.
    const QString ThemeName = QString::fromUtf8(Element(Theme, "name"));
    for (const QString &Dir : {QDir::homePath() + "/.themes/", QStringLiteral("/usr/share/themes/")}) {
        QFile Rc(Dir + ThemeName + "/openbox-3/themerc");
        if (ThemeName.isEmpty() || !Rc.open(QIODevice::ReadOnly))
            continue;
        QByteArray Label, Any;
        for (const QByteArray &Line : Rc.readAll().split('\n')) {
            const QByteArray Value = Line.mid(Line.indexOf(':') + 1).trimmed().toLower();
            if (Line.startsWith("window.label.text.justify:"))
                Label = Value;
            else if (Line.startsWith("*.justify:"))
                Any = Value;
        }
        Title.Justify = !Label.isEmpty() ? Label : !Any.isEmpty() ? Any : QByteArray("left");
        break;
    }
    return Title;
}

// Where the title's text lies on the screen: in the label, between the
// buttons at each end (each about as wide as the bar is high), placed as the
// theme says, with a good margin for the window manager's own measure of the
// text.
QRect TitleTextRect(const QRect &Frame, int Bar, const TOpenboxTitle &ATitle, const QString &Text)
{
    const qsizetype Label = ATitle.Layout.indexOf('L');
    const int Left = Frame.left() + int(Label) * Bar;
    const int Right = Frame.right() + 1 - int(ATitle.Layout.size() - Label - 1) * Bar;
    const int Width = std::min(Right - Left, QFontMetrics(ATitle.Font).horizontalAdvance(Text) * 5 / 4 + Bar);
    int X = Left;
    if (ATitle.Justify == "center")
        X = Left + (Right - Left - Width) / 2;
    else if (ATitle.Justify == "right")
        X = Right - Width;
    return QRect(X, Frame.top(), Width, Bar);
}

// What of the main window lies under the basket: the frame's buttons and the
// title, as the window manager draws them, and the client area's controls.
QStringList CoveredBy(TfrmPelmora &AWindow, const wmview::TClient &AMain, const QRect &ABasket,
                      const TOpenboxTitle &ATitle)
{
    QStringList Covered;
    const QByteArray &ALayout = ATitle.Layout;
    // The buttons sit at the ends of the title bar, each no wider than the
    // bar is high. Both ends are kept clear of as many buttons as the layout
    // has on its fuller side: some desktops put them left, most right.
    const QRect Frame = AMain.FrameRect();
    const int Bar = AMain.Frame.top();
    const qsizetype Label = ALayout.indexOf('L');
    const int Buttons = int(std::max(Label, ALayout.size() - Label - 1));
    const int Reach = (Buttons + 1) * Bar;
    const QRect Ends[] = {QRect(Frame.left(), Frame.top(), Reach, Bar),
                          QRect(Frame.right() + 1 - Reach, Frame.top(), Reach, Bar)};
    for (const QRect &End : Ends)
        if (End.intersects(ABasket))
            Covered << QStringLiteral("title bar buttons at %1").arg(RectText(End));
    const QRect Title = TitleTextRect(Frame, Bar, ATitle, AWindow.windowTitle());
    if (Title.intersects(ABasket))
        Covered << QStringLiteral("the title '%1' at %2").arg(AWindow.windowTitle(), RectText(Title));
    for (QWidget *W : AWindow.findChildren<QWidget *>()) {
        if (!W->isVisible() || W->window() != &AWindow)
            continue;
        // A tab bar's empty stretch is no control, its tabs are.
        if (auto *Tabs = qobject_cast<QTabBar *>(W)) {
            for (int i = 0; i < Tabs->count(); ++i) {
                const QRect Tab(Tabs->mapToGlobal(Tabs->tabRect(i).topLeft()), Tabs->tabRect(i).size());
                if (Tabs->isTabVisible(i) && Tab.intersects(ABasket))
                    Covered << QStringLiteral("tab '%1' at %2").arg(Tabs->tabText(i), RectText(Tab));
            }
            continue;
        }
        const bool Control = qobject_cast<QAbstractButton *>(W) || qobject_cast<QAbstractItemView *>(W) ||
                             qobject_cast<QComboBox *>(W) || qobject_cast<QLineEdit *>(W) ||
                             qobject_cast<QAbstractSlider *>(W);
        const QRect OnScreen(W->mapToGlobal(QPoint(0, 0)), W->size());
        if (Control && OnScreen.intersects(ABasket))
            Covered << QStringLiteral("%1 %2 at %3")
                           .arg(QString::fromLatin1(W->metaObject()->className()), W->objectName(),
                                RectText(OnScreen));
    }
    QMenuBar *Menus = AWindow.menuBar();
    for (QAction *A : Menus->actions()) {
        const QRect Item(Menus->mapToGlobal(Menus->actionGeometry(A).topLeft()),
                         Menus->actionGeometry(A).size());
        if (A->isVisible() && !Item.isEmpty() && Item.intersects(ABasket))
            Covered << QStringLiteral("menu '%1' at %2").arg(A->text(), RectText(Item));
    }
    return Covered;
}

// The real main window of this program, framed by the window manager: its
// drop basket, at the place it takes by itself, covers no control of the
// window through starts, maximising and a window that fills the screen, and
// a place the user chose is kept.
TEST_F(MainWindowTest, TheDropBasketCoversNoControlOfTheWindow)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const wmview::TDisplay Display;
    ASSERT_TRUE(Display.HasWindowManager()) << "run under support/xvfb-wm-test.sh";
    const TOpenboxTitle Title = OpenboxTitle();
    const QByteArray &Layout = Title.Layout;
    ASSERT_TRUE(Layout.contains('L') && Layout.contains('C')) << Layout.toStdString();
    ASSERT_FALSE(Title.Justify.isEmpty()) << "openbox's theme could not be read";
    const QRect Area = Display.WorkArea();
    MakeProjectFile("Pics", "http://127.0.0.1:1/pics/");
    const auto IsMaximized = [](const wmview::TClient &C) {
        return C.Has("MAXIMIZED_VERT") && C.Has("MAXIMIZED_HORZ");
    };
    const auto Store = [](const QList<QPair<QString, QVariant>> &AValues) {
        QSettings Settings(QSettings::IniFormat, QSettings::UserScope, "Corvane", "Pelmora");
        for (const auto &V : AValues)
            Settings.setValue(V.first, V.second);
    };
    enum TStep { stNone, stMaximize, stRestore };
    const struct {
        const char *Name;
        QList<QPair<QString, QVariant>> Stored; // before the start
        TStep Step;                             // what the user does then
        bool Maximized;
    } Cases[] = {
        {"first start", {}, stNone, false},
        {"after a restart", {}, stNone, false},
        {"maximised by the user", {}, stMaximize, true},
        {"started maximised", {}, stNone, true},
        {"restored by the user", {}, stRestore, false},
        {"filling the work area",
         {{"FormLeft", Area.left()},
          {"FormTop", Area.top()},
          {"FormWidth", Area.width()},
          {"FormHeight", Area.height()},
          {"Maximized", false},
          {"DBLeft", Area.left() + Area.width() - 40},
          {"DBTop", Area.top()}},
         stNone,
         false},
        {"against the right edge",
         {{"FormLeft", Area.left() + Area.width() - 700},
          {"FormTop", Area.top() + 150},
          {"FormWidth", 700},
          {"FormHeight", 500},
          {"DBLeft", Area.left() + Area.width() - 40},
          {"DBTop", Area.top() + 150}},
         stNone,
         false},
        {"a small window in the middle",
         {{"FormLeft", Area.left() + 300},
          {"FormTop", Area.top() + 150},
          {"FormWidth", 700},
          {"FormHeight", 500},
          {"DBLeft", Area.left() + 300 + 700 - 40},
          {"DBTop", Area.top() + 150}},
         stNone,
         false},
    };
    QRect Shown;
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        Store(C.Stored);
        StartWindow();
        ASSERT_TRUE(WaitFor([&] { return NodeOf("Pics") != nullptr; }));
        TfrmDropBasket *Basket = Window->DropBasket();
        ASSERT_TRUE(Basket);
        const auto Main = [&] { return Display.Describe(xcb_window_t(Window->winId())); };
        ASSERT_TRUE(WaitFor([&] { return Basket->isVisible() && !Main().Frame.isNull(); }, 10000))
            << Main().Describe().toStdString();
        if (C.Step != stNone) {
            Display.SetMaximized(xcb_window_t(Window->winId()), C.Step == stMaximize);
            ASSERT_TRUE(WaitFor([&] { return IsMaximized(Main()) == (C.Step == stMaximize); }, 10000))
                << Main().Describe().toStdString();
        }
        EXPECT_TRUE(WaitFor([&] { return IsMaximized(Main()) == C.Maximized; }, 10000))
            << Main().Describe().toStdString();
        // Once the window and the basket have stopped moving.
        const auto Where = [&] {
            return RectText(Main().FrameRect()) + " " +
                   RectText(Display.Describe(xcb_window_t(Basket->winId())).Client);
        };
        QString Last = Where();
        int Same = 0;
        WaitFor(
            [&] {
                QTest::qWait(100);
                const QString Now = Where();
                Same = Now == Last ? Same + 1 : 0;
                Last = Now;
                return Same >= 4;
            },
            10000);
        const wmview::TClient Frame = Main();
        Shown = Display.Describe(xcb_window_t(Basket->winId())).Client;
        EXPECT_EQ(Shown.size(), QSize(40, 40));
        EXPECT_TRUE(Area.contains(Shown)) << RectText(Shown).toStdString();
        // In reach of the window: beside its frame or on it.
        EXPECT_TRUE(Frame.FrameRect().adjusted(-60, -60, 60, 60).contains(Shown))
            << RectText(Shown).toStdString() << " " << Frame.Describe().toStdString();
        // On the file list's page and on the browser tabs' page.
        for (QTreeWidgetItem *Node : {NodeOf("Pics"), Window->BrowserNode()}) {
            ASSERT_TRUE(Node);
            SCOPED_TRACE(Node->text(0).toStdString());
            Window->tvProjects->setCurrentItem(Node);
            QTest::qWait(200);
            const QStringList Covered = CoveredBy(*Window, Frame, Shown, Title);
            EXPECT_TRUE(Covered.isEmpty())
                << "basket at " << RectText(Shown).toStdString() << " over "
                << Covered.join("; ").toStdString() << "; " << Frame.Describe().toStdString();
        }
        CloseWindow();
    }

    // The user drags the basket elsewhere: the place is kept across a
    // restart, and the window no longer takes it along.
    StartWindow();
    TfrmDropBasket *Basket = Window->DropBasket();
    ASSERT_TRUE(Basket);
    ASSERT_TRUE(WaitFor([&] { return Basket->isVisible(); }, 10000));
    QTest::qWait(300);
    const QRect Before = Display.Describe(xcb_window_t(Basket->winId())).Client;
    const QPoint Target(Area.left() + 120, Area.bottom() - 150);
    ASSERT_TRUE(wmview::Drag(Before.center(), Target));
    QRect Moved;
    ASSERT_TRUE(WaitFor(
        [&] {
            Moved = Display.Describe(xcb_window_t(Basket->winId())).Client;
            return (Moved.center() - Target).manhattanLength() < 30;
        },
        10000))
        << RectText(Moved).toStdString();
    ASSERT_TRUE(WaitFor([&] { return Basket->pos() == Moved.topLeft(); }, 5000));
    CloseWindow();
    {
        QSettings Settings(QSettings::IniFormat, QSettings::UserScope, "Corvane", "Pelmora");
        EXPECT_EQ(QPoint(Settings.value("DBLeft").toInt(), Settings.value("DBTop").toInt()), Moved.topLeft());
    }
    StartWindow();
    Basket = Window->DropBasket();
    ASSERT_TRUE(WaitFor([&] { return Basket->isVisible(); }, 10000));
    Display.SetMaximized(xcb_window_t(Window->winId()), true);
    QTest::qWait(500);
    EXPECT_EQ(RectText(Display.Describe(xcb_window_t(Basket->winId())).Client), RectText(Moved));

    // Program Options > Drop Basket > Reset forgets that place: the basket
    // comes back to the window at once, keeps with it and is stored so.
    WhenModalShown([](QWidget *Dialog) {
        auto *Reset = Dialog->findChild<QPushButton *>("Button1");
        ASSERT_TRUE(Reset);
        Reset->click();
        Dialog->findChild<QPushButton *>("btnOk")->click();
    });
    Window->findChild<QAction *>("actPreferences")->trigger();
    const auto Main = [&] { return Display.Describe(xcb_window_t(Window->winId())); };
    QRect Back;
    ASSERT_TRUE(WaitFor(
        [&] {
            Back = Display.Describe(xcb_window_t(Basket->winId())).Client;
            return Back != Moved && Main().FrameRect().adjusted(-60, -60, 60, 60).contains(Back);
        },
        10000))
        << RectText(Back).toStdString() << " " << Main().Describe().toStdString();
    QTest::qWait(300);
    Back = Display.Describe(xcb_window_t(Basket->winId())).Client;
    const QStringList Covered = CoveredBy(*Window, Main(), Back, Title);
    EXPECT_TRUE(Covered.isEmpty()) << Covered.join("; ").toStdString();
    Display.SetMaximized(xcb_window_t(Window->winId()), false);
    ASSERT_TRUE(WaitFor([&] { return !IsMaximized(Main()); }, 10000));
    EXPECT_TRUE(WaitFor([&] {
        return Main()
            .FrameRect()
            .adjusted(-60, -60, 60, 60)
            .contains(Display.Describe(xcb_window_t(Basket->winId())).Client);
    }));
    CloseWindow();
    {
        QSettings Settings(QSettings::IniFormat, QSettings::UserScope, "Corvane", "Pelmora");
        EXPECT_EQ(QPoint(Settings.value("DBLeft").toInt(), Settings.value("DBTop").toInt()),
                  QPoint(Settings.value("FormLeft").toInt() + Settings.value("FormWidth").toInt() - 40,
                         Settings.value("FormTop").toInt()));
    }
}

} // namespace
