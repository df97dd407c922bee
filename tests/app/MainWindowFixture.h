#pragma once

// A main window started for one test from a private home: its own data and
// settings folders, the settings at their defaults, helpers to make project
// files and to read the tree.

#include "DMClasses.h"
#include "FixtureHttpServer.h"
#include "GeneralHelpers.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "MediaProbe.h"
#include "PLBrowserEngine.h"
#include "PLMain.h"
#include "SmallDisk.h"
#include "TestUtil.h"
#include "VideoThumbnail.h"
#include "ZTreeView.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using testutil::ReadFileBytes;
using testutil::WaitFor;
using testutil::WriteFileBytes;

// The window opens browser tabs: the engine's switches before the first page,
// and its profile freed after the last window while the application exists.
class MainWindowBrowserEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { TPLBrowserEngine::InitCommandLine(); }
    void TearDown() override { TPLBrowserEngine::Finalize(); }
};
inline ::testing::Environment *const MainWindowBrowserEnv =
    ::testing::AddGlobalTestEnvironment(new MainWindowBrowserEnvironment);

// While it lives, the window's and the download engine's questions about the
// free space of folders on ADisk are answered by it; other folders are asked
// of whoever answered before (a small disk made earlier, or the real disk).
// What the engine last saw of any disk is forgotten both ways, as a new small
// disk may get the device number of an earlier one.
class TSmallDiskSpace
{
public:
    explicit TSmallDiskSpace(const TSmallDisk &ADisk) : FDisk(ADisk), FRoot(AddPathSlash(ADisk.Path()))
    {
        ForgetDiskRooms();
        DownloadFreeSpace = [this, Engine = FEngine](const QString &Path) {
            return OnDisk(Path) ? FDisk.FreeBytes() : Engine(Path);
        };
        FreeDiskSpace = [this, Window = FWindow](const QString &Path, qint64 &Free, QString &Root,
                                                 QString &Error) {
            if (!OnDisk(Path))
                return Window(Path, Free, Root, Error);
            Root = FRoot;
            Free = FDisk.FreeBytes();
            return true;
        };
    }
    ~TSmallDiskSpace()
    {
        DownloadFreeSpace = FEngine;
        FreeDiskSpace = FWindow;
        ForgetDiskRooms();
    }
    TSmallDiskSpace(const TSmallDiskSpace &) = delete;
    TSmallDiskSpace &operator=(const TSmallDiskSpace &) = delete;

    // The disk's folder as the window names it.
    QString Root() const { return FRoot; }
    bool OnDisk(const QString &Path) const { return Path.startsWith(FRoot) || Path == FDisk.Path(); }

private:
    const TSmallDisk &FDisk;
    QString FRoot;
    TDownloadFreeSpaceFunc FEngine = DownloadFreeSpace;
    TFreeSpaceFunc FWindow = FreeDiskSpace;
};

// A fresh user for one test: its own data and settings folders, the
// settings at their defaults.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FHome.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(FHome.filePath("data")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FHome.filePath("config")));
        QDir().mkpath(FHome.filePath("data"));
        QDir().mkpath(FHome.filePath("config"));
        // Qt keeps the settings folder it found first; each test has its own.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, FHome.filePath("config"));
        InitGlobals();
        DefDestDir = FHome.filePath("downloads");
        ThumbCacheDir.clear();
        ParallelConnections = 5;
        MinDiskFreeSpace = 30;
        MaxDownloadSpeed = 0;
        SpeedLimitWarning = false;
        ProjectsDir = AppDataDir + "Projects_v4/";
        QDir().mkpath(ProjectsDir);
        FreeDiskSpace = SystemFreeDiskSpace;
        // Balloon texts go to the status bar, whatever bus the machine has.
        DesktopNotify = nullptr;
        // The player's trial runs and the thumbnails use the helper built
        // beside the program.
        SetVideoThumbHelper(QStringLiteral(PELMORA_BUILD_DIR "/app/pelmora-videothumb"));
        SetMediaProbeLimits(TMediaProbeLimits());
        ForgetMediaVerdicts();
        // The maker's pages (the first tab's start page among them) point at
        // a closed local port unless a test serves them; on another host name
        // than the tests' sites, which the crawl would not follow otherwise.
        FSavedMakerSites = MakerSiteUrls;
        MakerSiteUrls = {QStringLiteral("http://localhost:1/"), QStringLiteral("http://localhost:1/maker/")};
    }
    void TearDown() override
    {
        Window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MakerSiteUrls = FSavedMakerSites;
        FreeDiskSpace = SystemFreeDiskSpace;
        DesktopNotify = SendDesktopNotification;
        SetVideoThumbHelper(QString());
        SetMediaProbeLimits(TMediaProbeLimits());
        ForgetMediaVerdicts();
        QFile::setPermissions(ProjectsDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void StartWindow()
    {
        Window = std::make_unique<TfrmPelmora>();
        Window->show();
        Window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    }
    void CloseWindow()
    {
        Window->close();
        Window.reset();
    }

    // A project file saved into the projects folder; returns its index.
    int32_t MakeProjectFile(const QString &Title, const QString &StartUrl,
                            TIGProjectStatus Status = psStopped)
    {
        TIGProject P;
        P.SetTitle(Title);
        if (!StartUrl.isEmpty())
            P.StartUrls()->Add(StartUrl);
        P.SetDestinationDir(FHome.filePath("downloads/" + Title));
        P.Settings()->SetPageParser(ppSimple);
        P.Settings()->SetMinSize(0);
        P.Settings()->SetMinWidth(0);
        P.Settings()->SetMinHeight(0);
        P.Settings()->SetScanDepth(1);
        P.SetStatus(Status);
        P.SaveToFile(ProjectsDir + TIGProject::IndexToFileName(P.Index()));
        return P.Index();
    }

    QTreeWidgetItem *NodeOf(const QString &Caption) const
    {
        const auto Found = Window->tvProjects->findItems(Caption, Qt::MatchExactly | Qt::MatchRecursive);
        return Found.isEmpty() ? nullptr : Found.first();
    }
    TIGProject *ProjectOf(const QString &Title) const { return GetProjectFromNode(NodeOf(Title)); }

    // Lines of the tree as "TABs caption [+]" (the + marks an expanded node).
    QStringList TreeShape() const
    {
        QStringList Lines;
        std::function<void(QTreeWidgetItem *, int)> Walk = [&](QTreeWidgetItem *N, int Level) {
            Lines << QString(Level, '\t') + N->text(0) + (N->isExpanded() ? " +" : "");
            for (int i = 0; i < N->childCount(); ++i)
                Walk(N->child(i), Level + 1);
        };
        for (int i = 0; i < Window->tvProjects->topLevelItemCount(); ++i)
            Walk(Window->tvProjects->topLevelItem(i), 0);
        return Lines;
    }

    QString StatusText(int Index) const { return Window->Status(Index); }

    QTemporaryDir FHome;
    std::unique_ptr<TfrmPelmora> Window;
    QStringList FSavedMakerSites;
};

inline QString Hex(int32_t Index)
{
    return TIGProject::IndexToFileName(Index);
}
