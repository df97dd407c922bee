#include "MainWindowFixture.h"
#include "Screenshot.h"

#include <QGuiApplication>
#include <QPainter>

namespace
{

// What one 16 x 16 slot of the strip shows when it holds the icon, on the
// strip's own background.
QImage SlotPicture(const QIcon &Icon, QRgb Background)
{
    QImage Img(16, 16, QImage::Format_ARGB32_Premultiplied);
    Img.fill(Background);
    QPainter P(&Img);
    Icon.paint(&P, QRect(0, 0, 16, 16));
    return Img;
}

QImage Slot(const QImage &Strip, int Index)
{
    return Strip.copy(Index * 20 + 1, 1, 16, 16).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The collapsed strip of a running project with three downloads: their three
// phase icons, then seven empty slots.
TEST_F(MainWindowTest, CollapsedStripShowsThreeDownloadsAndSevenEmptySlots)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TFixtureHttpServer Server;
    Server.RoutePrefix("/slow/", [](const TFixtureRequest &) {
        auto Resp = TFixtureResponse::Text(QByteArray(200000, 's'), 200, "image/jpeg");
        Resp.Behaviour = TFixtureResponse::bhTrickle;
        Resp.TrickleBytes = 10;
        Resp.TrickleIntervalMs = 200;
        return Resp;
    });
    Server.Route("/three.html", [](const TFixtureRequest &) {
        return TFixtureResponse::Text(
            "<a href=/slow/a.jpg>a</a><a href=/slow/b.jpg>b</a><a href=/slow/c.jpg>c</a>");
    });
    MakeProjectFile("Three", Server.Url("/three.html"));
    StartWindow();
    ParallelConnections = 3;
    Window->resize(900, 600);
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    Window->tvProjects->setCurrentItem(NodeOf("Three"));
    Window->actStart->trigger();
    ASSERT_TRUE(WaitFor([&] { return Window->DM->StartedItems() == 3; }, 20000));
    ASSERT_TRUE(WaitFor([&] { return Window->lvDownloadItems->topLevelItemCount() == 3; }));
    if (Window->DownloadListShown())
        Window->pbDownlodStatusClick();
    ASSERT_FALSE(Window->DownloadListShown());
    QTest::qWait(300);

    auto *Strip = Window->findChild<QWidget *>("pbDownlodStatus");
    ASSERT_TRUE(Strip);
    const QImage Shot = screenshot::GrabWidget(Strip).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(screenshot::Save(Shot, "download-strip-collapsed"));
    EXPECT_TRUE(screenshot::Save(screenshot::GrabWidget(Window.get()), "download-strip-window"));
    ASSERT_GE(Shot.width(), 10 * 20);
    EXPECT_EQ(Shot.height(), 18);

    // The strip's background shows between the slots.
    const QRgb Background = Shot.pixel(0, 8);
    const QImage Empty = SlotPicture(MainImage(imgProjectStopped), Background);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QImage Expected = SlotPicture(Window->lvDownloadItems->topLevelItem(i)->icon(0), Background);
        EXPECT_EQ(Slot(Shot, i), Expected);
        EXPECT_NE(Slot(Shot, i), Empty);
    }
    for (int i = 3; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Slot(Shot, i), Empty);
    }
    // Nothing is drawn after the tenth slot but the expand arrow at the right.
    EXPECT_EQ(Shot.copy(10 * 20 + 1, 1, 16, 16).convertToFormat(QImage::Format_ARGB32_Premultiplied),
              SlotPicture(QIcon(), Background));

    Server.ReleaseStalled();
    CloseWindow();
}

} // namespace
