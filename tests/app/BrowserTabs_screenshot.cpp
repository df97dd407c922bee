// The main window on a virtual X server with "{ Web Browser }" selected and
// two browser tabs on pages of the fixture server.

#include "MainWindowFixture.h"
#include "PLBrowser.h"
#include "Screenshot.h"

#include <QGuiApplication>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>

namespace
{

TFixtureResponse ColouredPage(const QByteArray &Title, const QByteArray &Colour)
{
    const QByteArray Style =
        "html,body{margin:0;height:100%;background:" + Colour + ";color:white;font:24px sans-serif}";
    return TFixtureResponse::Text("<html><head><title>" + Title + "</title><style>" + Style +
                                      "</style></head><body>" + Title +
                                      " of the fixture server</body></html>",
                                  200, "text/html; charset=utf-8");
}

// The screen's colour at the centre of a widget.
QRgb CentreOf(const QImage &Screen, QWidget *W)
{
    const QPoint At = W->mapToGlobal(W->rect().center());
    return Screen.pixel(At) & 0xffffff;
}

TEST_F(MainWindowTest, BrowserTabsOnTwoFixturePages)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TFixtureHttpServer Server;
    // The first tab opens on the maker's start page, here a page of the server.
    MakerSiteUrls = {QStringLiteral("http://localhost:%1/").arg(Server.Port()),
                     QStringLiteral("http://localhost:%1/maker/").arg(Server.Port())};
    Server.Route("/startpage/",
                 [](const TFixtureRequest &) { return ColouredPage("Start page", "#20a040"); });
    Server.Route("/gallery.html", [](const TFixtureRequest &) { return ColouredPage("Gallery", "#c81e8c"); });
    // Nothing but the fixture server is asked for anything.
    QStringList Foreign;
    TfrmBrowser::OnRequest = [&Foreign](QWebEngineUrlRequestInfo &AInfo) {
        const QString Host = AInfo.requestUrl().host();
        if (Host != "127.0.0.1" && Host != "localhost")
            Foreign << AInfo.requestUrl().toString();
    };
    struct TResetHook {
        ~TResetHook() { TfrmBrowser::OnRequest = nullptr; }
    } ResetHook;
    StartWindow();
    Window->resize(1000, 700);
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    Window->tvProjects->setCurrentItem(Window->BrowserNode());
    Window->CreateBrowserPage(Server.Url("/gallery.html"), true);

    QTabWidget *Tabs = Window->BrowserTabs();
    ASSERT_EQ(Tabs->count(), 2);
    ASSERT_TRUE(
        WaitFor([&] { return Tabs->tabText(0) == "Start page" && Tabs->tabText(1) == "Gallery"; }, 20000));
    EXPECT_EQ(Tabs->currentIndex(), 1);
    EXPECT_EQ(Window->findChild<QStackedWidget *>("nbRightPart")->currentWidget(), Tabs);
    EXPECT_EQ(Window->tvProjects->currentItem()->text(0), "{ Web Browser }");
    EXPECT_EQ(Window->BrowserForm(1)->Url(), Server.Url("/gallery.html"));

    // The page itself is painted where the current tab's browser is.
    QWidget *View = Window->BrowserForm(1)->GetWB();
    QImage Shot;
    const bool Painted = WaitFor(
        [&] {
            Shot = screenshot::GrabScreen();
            return CentreOf(Shot, View) == 0xc81e8c;
        },
        20000);
    // The text comes a moment after the background.
    QTest::qWait(500);
    Shot = screenshot::GrabScreen();
    EXPECT_TRUE(screenshot::Save(Shot.copy(Window->frameGeometry()), "browser-tabs"));
    EXPECT_TRUE(Painted) << std::hex << CentreOf(Shot, View);
    // The tree beside it is the window's, not the page.
    EXPECT_NE(CentreOf(Shot, Window->tvProjects), 0xc81e8c);

    // The other tab shows its own page once chosen.
    Tabs->setCurrentIndex(0);
    QWidget *First = Window->BrowserForm(0)->GetWB();
    EXPECT_TRUE(WaitFor([&] { return CentreOf(screenshot::GrabScreen(), First) == 0x20a040; }, 20000));
    CloseWindow();
    EXPECT_TRUE(Foreign.isEmpty()) << Foreign.join(' ').toStdString();
}

} // namespace
