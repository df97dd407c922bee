#include "MainWindowFixture.h"
#include "Screenshot.h"

#include <QGuiApplication>
#include <QLabel>
#include <QStatusBar>

namespace
{

// A run's message too long for the window: the panel ends it with "…" (three
// dots on the base line, where a cut letter would reach up) and keeps the
// whole text for its tooltip.
TEST_F(MainWindowTest, ALongStatusTextEndsWithAnEllipsis)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    StartWindow();
    Window->resize(640, 480);
    const QString Text = "\"Media\" is completed. Downloaded 12 files. 4 pictures were smaller than the "
                         "project's minimum width or height. 2 links could not be downloaded.";
    Window->SetStatus(1, Text);
    QTest::qWait(300);
    auto *Panel = Window->findChild<QLabel *>("SBPanel1");
    ASSERT_TRUE(Panel);
    const QImage Shot = screenshot::GrabWidget(Panel).convertToFormat(QImage::Format_ARGB32);
    EXPECT_TRUE(screenshot::Save(screenshot::GrabWidget(Window->statusBar()), "status-bar-long-text"));
    EXPECT_EQ(Window->StatusToolTip(1), Text);

    // Ink: pixels clearly darker than the panel's background.
    const QRgb Background = Shot.pixel(Shot.width() - 1, 0);
    const auto Ink = [&](int X, int Y) { return qGray(Shot.pixel(X, Y)) + 80 < qGray(Background); };
    int Right = -1, Top = Shot.height(), Bottom = -1;
    for (int X = 0; X < Shot.width(); ++X)
        for (int Y = 0; Y < Shot.height(); ++Y)
            if (Ink(X, Y)) {
                Right = X;
                Top = std::min(Top, Y);
                Bottom = std::max(Bottom, Y);
            }
    ASSERT_GE(Right, 0) << "nothing drawn";
    // The text runs to the panel's end, and its last glyph is low dots.
    const int Dots = Panel->fontMetrics().horizontalAdvance(QChar(0x2026));
    EXPECT_GE(Right, Panel->contentsRect().right() - Dots);
    const int Middle = (Top + Bottom) / 2;
    for (int X = Right - Dots / 2; X <= Right; ++X)
        for (int Y = Top; Y < Middle; ++Y)
            EXPECT_FALSE(Ink(X, Y)) << "ink at " << X << "," << Y << " above the dots";
    CloseWindow();
}

} // namespace
