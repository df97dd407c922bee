#include "FixtureHttpServer.h"
#include "PelmoraProcess.h"
#include "Screenshot.h"
#include "SingleInstance.h"
#include "TestUtil.h"
#include "XWindows.h"

#include <QFile>

#include <QGuiApplication>
#include <QThread>
#include <gtest/gtest.h>

namespace
{

// The window answers a second start once its start-up is done.
bool WaitUntilServing()
{
    return testutil::WaitFor(
        [] {
            if (SendRestoreApp(1000))
                return true;
            QThread::msleep(50);
            return false;
        },
        60000);
}

// The real program after its start-up, as the user first sees it.
TEST(Screenshots, MainWindowAfterStartUp)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TPrivateProfile profile;
    ASSERT_TRUE(profile.IsValid());
    TPelmoraProcess program;
    ASSERT_TRUE(program.Start({}));
    ASSERT_TRUE(WaitUntilServing());
    // The first tab shows the maker's start page, served here.
    EXPECT_TRUE(
        testutil::WaitFor([&] { return program.MakerServer()->RequestCount("/startpage/") > 0; }, 60000));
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

// The window's close box: the shutdown runs (the settings are written), the
// program ends by itself with exit code 0 and releases the instance lock.
TEST(MainWindowOnX, CloseBoxRunsTheShutdownAndEndsTheProgram)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TPrivateProfile profile;
    ASSERT_TRUE(profile.IsValid());
    TPelmoraProcess program;
    ASSERT_TRUE(program.Start({}));
    ASSERT_TRUE(WaitUntilServing());
    const QString lockFile = InstanceFolder() + InstanceLockName;
    const QString settingsFile = profile.Path(QStringLiteral("config/Corvane/Pelmora.ini"));
    ASSERT_TRUE(QFile::exists(lockFile));
    ASSERT_FALSE(QFile::exists(settingsFile));

    // The window is mapped a moment after it answered.
    int closed = 0;
    ASSERT_TRUE(testutil::WaitFor(
        [&] { return (closed = xwindows::CloseWindowsOfProcess(program.ProcessId())) > 0; }, 30000));
    EXPECT_EQ(closed, 1);
    ASSERT_TRUE(program.WaitFinished(60000));
    EXPECT_EQ(program.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.Process().exitCode(), 0);
    EXPECT_TRUE(QFile::exists(settingsFile));
    EXPECT_FALSE(QFile::exists(lockFile));
    EXPECT_FALSE(QFile::exists(InstanceFolder() + MainWindowClassName));
}

} // namespace
