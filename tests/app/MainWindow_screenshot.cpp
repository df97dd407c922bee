#include "PelmoraProcess.h"
#include "Screenshot.h"
#include "SingleInstance.h"
#include "TestUtil.h"

#include <QGuiApplication>
#include <QThread>
#include <gtest/gtest.h>

namespace
{

// The real program after its start-up, as the user first sees it.
TEST(Screenshots, MainWindowAfterStartUp)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TPrivateProfile profile;
    ASSERT_TRUE(profile.IsValid());
    TPelmoraProcess program;
    ASSERT_TRUE(program.Start({}));
    // The window answers a second start once its start-up is done.
    ASSERT_TRUE(testutil::WaitFor(
        [] {
            if (SendRestoreApp(1000))
                return true;
            QThread::msleep(50);
            return false;
        },
        60000));
    QImage shot;
    ASSERT_TRUE(testutil::WaitFor(
        [&] {
            shot = screenshot::GrabScreen();
            return screenshot::ShowsSomething(shot);
        },
        30000));
    // Give the window a moment to finish painting.
    testutil::WaitFor([] { return false; }, 1000);
    shot = screenshot::GrabScreen();
    EXPECT_TRUE(screenshot::ShowsSomething(shot));
    EXPECT_TRUE(screenshot::Save(screenshot::CropToWindows(shot), QStringLiteral("main-window")));
    EXPECT_TRUE(program.IsRunning());
}

} // namespace
