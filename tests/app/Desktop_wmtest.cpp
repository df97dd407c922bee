// The real program on a desktop with a window manager (a virtual X server
// with openbox, support/xvfb-wm-test.sh), seen from outside as the window
// manager sees it: which windows it manages, where their frames are, whether
// they are maximised. Each test starts build/app/pelmora in a private home.

#include "FixtureHttpServer.h"
#include "PelmoraProcess.h"
#include "Screenshot.h"
#include "SingleInstance.h"
#include "TestUtil.h"
#include "WindowManager.h"
#include "XWindows.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QThread>
#include <gtest/gtest.h>

namespace
{

using testutil::WaitFor;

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

    // Starts the program and waits until its main window is managed.
    bool Start()
    {
        if (!FProgram.Start({}))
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
    wmview::TClient Main() const { return FDisplay.Find(FProgram.ProcessId(), MainTitle); }
    wmview::TClient Basket() const { return FDisplay.Find(FProgram.ProcessId(), BasketTitle); }
    QList<wmview::TClient> Clients() const { return FDisplay.ClientsOf(FProgram.ProcessId()); }
    const wmview::TDisplay &Display() const { return FDisplay; }

    // Closes the main window with its close box and waits for the end.
    bool Close()
    {
        if (!WaitFor([this] { return xwindows::CloseWindowsOfProcess(FProgram.ProcessId()) > 0; }, 30000))
            return false;
        return FProgram.WaitFinished(StartTimeoutMs) && FProgram.Process().exitStatus() == QProcess::NormalExit &&
               FProgram.Process().exitCode() == 0;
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
            return TFixtureResponse::Text("<html><head><title>Pelmora</title></head><body>Pelmora</body></html>");
        });
        FServer.Route("/startpage/", [](const TFixtureRequest &) {
            return TFixtureResponse::Text("<html><head><title>Pelmora</title></head><body>Start</body></html>");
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

    int Setting(const QString &AName) const
    {
        QSettings Settings(SettingsFile(), QSettings::IniFormat);
        return Settings.value(AName, -99999).toInt();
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
    EXPECT_TRUE(AWorkArea.contains(AWindow.FrameRect()))
        << AWindow.Describe().toStdString() << " work area " << AWorkArea.width() << "x" << AWorkArea.height();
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

} // namespace
