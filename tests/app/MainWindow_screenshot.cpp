#include "FixtureHttpServer.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "PelmoraProcess.h"
#include "PreviewMedia.h"
#include "Screenshot.h"
#include "SingleInstance.h"
#include "TestUtil.h"
#include "WindowManager.h"
#include "XWindows.h"

#include <QDir>
#include <QElapsedTimer>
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

// A clip whose index would keep the player's demuxer busy for minutes is the
// file shown when the window closes: the program saves what it keeps and
// ends within a few seconds all the same.
TEST(MainWindowOnX, AClipWithAPaddedIndexDoesNotHoldTheExit)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TPrivateProfile profile;
    ASSERT_TRUE(profile.IsValid());
    // A project whose only file is the clip.
    InitGlobals();
    ProjectsDir = AppDataDir + QStringLiteral("Projects_v4/");
    ASSERT_TRUE(QDir().mkpath(ProjectsDir));
    const QString dest = profile.Path(QStringLiteral("Downloads/Clips/"));
    ASSERT_TRUE(QDir().mkpath(dest));
    const QString clip = dest + QStringLiteral("padded.mp4");
    QString error;
    ASSERT_TRUE(previewmedia::MakeClip(clip, previewmedia::TClipKind::H264Aac, &error))
        << error.toStdString();
    ASSERT_EQ(previewmedia::AddEmptyBoxes(clip, 1000000, previewmedia::TBoxPlace::Track), QString());
    QString projectFile;
    {
        TIGProject project;
        project.SetTitle(QStringLiteral("Clips"));
        project.StartUrls()->Add(QStringLiteral("http://127.0.0.1:1/"));
        project.SetDestinationDir(dest);
        project.SetStatus(psFinished);
        project.FileList()->AddRec(clip, QStringLiteral("http://127.0.0.1:1/padded.mp4"), QString(), 0, 0,
                                   true);
        projectFile = ProjectsDir + TIGProject::IndexToFileName(project.Index());
        project.SaveToFile(projectFile);
        project.SaveFileList();
        QFile tree(ProjectsDir + QStringLiteral("prj_tree"));
        ASSERT_TRUE(tree.open(QIODevice::WriteOnly));
        tree.write("/pr/\r\n\t/p/" + TIGProject::IndexToFileName(project.Index()).toLatin1() + "\r\n");
    }
    TPelmoraProcess program;
    ASSERT_TRUE(program.Start({}));
    ASSERT_TRUE(WaitUntilServing());
    // The start page selects the browser's node first; then a click on the
    // project (the tree's third row) shows its file.
    ASSERT_TRUE(
        testutil::WaitFor([&] { return program.MakerServer()->RequestCount("/startpage/") > 0; }, 60000));
    testutil::WaitFor([] { return false; }, 1000);
    QString mainWindow;
    {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
                     {"search", "--onlyvisible", "--pid", QString::number(program.ProcessId())});
        ASSERT_TRUE(search.waitForFinished(30000));
        for (const QByteArray &id : search.readAllStandardOutput().trimmed().split('\n')) {
            QProcess name;
            name.start(QStringLiteral("xdotool"), {"getwindowname", QString::fromLatin1(id)});
            ASSERT_TRUE(name.waitForFinished(30000));
            if (name.readAllStandardOutput().trimmed().endsWith(" - Pelmora"))
                mainWindow = QString::fromLatin1(id);
        }
    }
    ASSERT_FALSE(mainWindow.isEmpty());
    ASSERT_TRUE(wmview::Xdotool({"mousemove", "--window", mainWindow, "80", "64", "click", "1"}));
    testutil::WaitFor([] { return false; }, 3000);
    QImage shot = screenshot::GrabScreen();
    EXPECT_TRUE(screenshot::Save(screenshot::CropToWindows(shot), QStringLiteral("padded-clip")));

    const QString settingsFile = profile.Path(QStringLiteral("config/Corvane/Pelmora.ini"));
    ASSERT_FALSE(QFile::exists(settingsFile));
    QElapsedTimer closing;
    ASSERT_TRUE(testutil::WaitFor(
        [&] {
            closing.start();
            return xwindows::CloseWindowsOfProcess(program.ProcessId()) > 0;
        },
        30000));
    // Generous: the hold this guards against lasted minutes.
    ASSERT_TRUE(program.WaitFinished(30000)) << "still running after " << closing.elapsed() << " ms";
    EXPECT_EQ(program.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.Process().exitCode(), 0);
    // What the program keeps was saved first.
    EXPECT_TRUE(QFile::exists(settingsFile));
    // The project was saved with the clip as the file it showed.
    TIGProject saved;
    saved.LoadFromFile(projectFile);
    EXPECT_EQ(saved.LastSelectedFile(), clip);
    EXPECT_FALSE(QFile::exists(InstanceFolder() + InstanceLockName));
}

} // namespace
