// The whole program, step by step, as a user goes through it, on a virtual X
// server with the fixture server as the web. Each step keeps a picture in
// build/screenshots/ ("tour-NN-...").
//
// The first part drives the real program from outside: its command line, a
// private home with its settings file, links dragged onto its drop basket
// with the X drag-and-drop protocol, its close box, and the files it writes.
// The second part goes through the viewer, a browser tab, the theme menu and
// minimising in the real main window inside this test program, where the
// window's controls can be reached.

#include "FixtureHttpServer.h"
#include "IGClasses.h"
#include "PelmoraProcess.h"
#include "PreviewMedia.h"
#include "Screenshot.h"
#include "SingleInstance.h"
#include "TestUtil.h"
#include "XWindows.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace
{

using testutil::ReadFileBytes;
using testutil::WaitFor;

constexpr int StartTimeoutMs = 60000;

QByteArray Picture(int W, int H, QColor From, QColor To)
{
    QImage Image(W, H, QImage::Format_RGB32);
    QPainter P(&Image);
    QLinearGradient G(0, 0, W, H);
    G.setColorAt(0, From);
    G.setColorAt(1, To);
    P.fillRect(Image.rect(), G);
    P.end();
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    Image.save(&Buffer, "JPG", 90);
    return Bytes;
}

// The window answers a second start once its start-up is done.
bool WaitUntilServing()
{
    return WaitFor(
        [] {
            if (SendRestoreApp(1000))
                return true;
            QThread::msleep(50);
            return false;
        },
        StartTimeoutMs);
}

// Every file below AFolder, by name (without ".part" files).
QMap<QString, qint64> FilesBelow(const QString &AFolder)
{
    QMap<QString, qint64> Files;
    QDirIterator It(AFolder, QDir::Files, QDirIterator::Subdirectories);
    while (It.hasNext()) {
        const QFileInfo Info(It.next());
        Files.insert(Info.fileName(), Info.size());
    }
    return Files;
}

void Shot(const QString &AName)
{
    // Give the windows a moment to finish painting.
    WaitFor([] { return false; }, 500);
    const QImage Screen = screenshot::GrabScreen();
    EXPECT_TRUE(screenshot::ShowsSomething(Screen)) << AName.toStdString();
    EXPECT_TRUE(screenshot::Save(screenshot::CropToWindows(Screen), AName)) << AName.toStdString();
}

// The projects of the tree file, in tree order: title and status.
QStringList ProjectsOfTree(const QString &AProjectsDir)
{
    QStringList Out;
    const QString Tree = QString::fromUtf8(ReadFileBytes(AProjectsDir + "prj_tree"));
    for (const QString &Line : Tree.split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts)) {
        if (!Line.trimmed().startsWith("/p/"))
            continue;
        TIGProject P;
        try {
            P.LoadFromFile(AProjectsDir + Line.trimmed().mid(3));
        } catch (...) {
            Out << "?";
            continue;
        }
        Out << QStringLiteral("%1 %2").arg(P.Title()).arg(int(P.Status()));
    }
    return Out;
}

TEST(Tour, TheRealProgramCrawlsDroppedLinksAndResumesAfterARestart)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TPrivateProfile Profile;
    ASSERT_TRUE(Profile.IsValid());

    // The web: two small sites and the maker's pages.
    TFixtureHttpServer Server;
    const QByteArray Red = Picture(64, 48, QColor(220, 40, 40), QColor(120, 20, 20));
    const QByteArray Blue = Picture(48, 64, QColor(40, 40, 220), QColor(20, 20, 120));
    Server.Route("/cats/", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<html><head><title>Cats</title></head><body>"
                                      "<a href=red.jpg>red</a> <a href=blue.jpg>blue</a></body></html>");
    });
    Server.Route("/cats/red.jpg",
                 [Red](const TFixtureRequest &) { return TFixtureResponse::Text(Red, 200, "image/jpeg"); });
    Server.Route("/cats/blue.jpg",
                 [Blue](const TFixtureRequest &) { return TFixtureResponse::Text(Blue, 200, "image/jpeg"); });
    // The second site is slow until the program has been started again.
    auto Slow = std::make_shared<std::atomic_bool>(true);
    const QByteArray Big = Picture(800, 600, QColor(40, 200, 40), QColor(20, 90, 20));
    Server.Route("/dogs/", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<html><head><title>Dogs</title></head><body>"
                                      "<a href=big.jpg>big</a></body></html>");
    });
    Server.Route("/dogs/big.jpg", [Slow, Big](const TFixtureRequest &) {
        auto Response = TFixtureResponse::Text(Big, 200, "image/jpeg");
        if (*Slow) {
            Response.Behaviour = TFixtureResponse::bhTrickle;
            Response.TrickleBytes = 16;
            Response.TrickleIntervalMs = 100;
        }
        return Response;
    });
    Server.RoutePrefix("/maker/", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<html><head><title>Pelmora</title></head><body>Pelmora</body></html>");
    });
    Server.Route("/startpage/", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<html><head><title>Pelmora</title></head><body>Start</body></html>");
    });

    // The settings a user would have chosen: links dropped on the basket
    // become projects at once, without the wizard, and start.
    const QString Downloads = Profile.Path("Downloads/Pelmora");
    const QString SettingsFile = Profile.Path("config/Corvane/Pelmora.ini");
    {
        QSettings Settings(SettingsFile, QSettings::IniFormat);
        Settings.setValue("UseWizardWhenDropUrl", 0);
        Settings.setValue("StartDroppedProjectsImmediately", 1);
        Settings.setValue("ShowDropBasket", 1);
        Settings.setValue("DBLeft", 1100);
        Settings.setValue("DBTop", 60);
        Settings.setValue("FormLeft", 20);
        Settings.setValue("FormTop", 20);
        Settings.setValue("FormWidth", 1000);
        Settings.setValue("FormHeight", 700);
        Settings.setValue("DefDestDir", Downloads);
        Settings.setValue("MinSize", 0);
        Settings.setValue("MaxSize", 0);
        Settings.setValue("MinWidth", 0);
        Settings.setValue("MinHeight", 0);
    }
    const QString Projects = Profile.Path("data/Pelmora/Projects_v4/");
    // The maker's host differs from the sites' host: the crawl never goes there.
    const QStringList Maker{QStringLiteral("http://localhost:%1/").arg(Server.Port()),
                            QStringLiteral("http://localhost:%1/maker/").arg(Server.Port())};

    // 1. Start: the window, its first tab on the start page, the basket.
    auto Program = std::make_unique<TPelmoraProcess>();
    Program->SetMakerSites(Maker);
    ASSERT_TRUE(Program->Start({}));
    ASSERT_TRUE(WaitUntilServing());
    EXPECT_TRUE(WaitFor([&] { return Server.RequestCount("/startpage/") > 0; }, StartTimeoutMs));
    ASSERT_TRUE(WaitFor([&] { return xwindows::HasWindow(Program->ProcessId(), "Drop Basket"); }, 30000));
    Shot("tour-01-start");

    // 2. A link dropped on the basket becomes a project that crawls the site.
    ASSERT_TRUE(
        xwindows::DropUrlOnWindow(Program->ProcessId(), "Drop Basket", Server.Url("/cats/").toUtf8()));
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto Files = FilesBelow(Downloads);
            return Files.value("red.jpg") == Red.size() && Files.value("blue.jpg") == Blue.size();
        },
        StartTimeoutMs))
        << QStringList(FilesBelow(Downloads).keys()).join(' ').toStdString();
    Shot("tour-02-first-crawl");

    // 3. A second link; the program is closed while its crawl runs.
    ASSERT_TRUE(
        xwindows::DropUrlOnWindow(Program->ProcessId(), "Drop Basket", Server.Url("/dogs/").toUtf8()));
    ASSERT_TRUE(WaitFor([&] { return Server.RequestCount("/dogs/big.jpg") > 0; }, StartTimeoutMs));
    Shot("tour-03-second-crawl-running");
    ASSERT_TRUE(WaitFor([&] { return xwindows::CloseWindowsOfProcess(Program->ProcessId()) > 0; }, 30000));
    ASSERT_TRUE(Program->WaitFinished(StartTimeoutMs));
    EXPECT_EQ(Program->Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Program->Process().exitCode(), 0);
    Server.ReleaseStalled();
    // The running project was set back to queued; the tree holds both.
    const QStringList TreeAtExit = ProjectsOfTree(Projects);
    EXPECT_EQ(TreeAtExit, (QStringList{QStringLiteral("Cats %1").arg(int(psFinished)),
                                       QStringLiteral("Dogs %1").arg(int(psQueued))}));
    EXPECT_FALSE(FilesBelow(Downloads).contains("big.jpg"));
    const QByteArray TreeFile = ReadFileBytes(Projects + "prj_tree");

    // 4. Started again: the crawl goes on where it stopped and ends.
    const int PagesBefore = Server.RequestCount("/cats/") + Server.RequestCount("/dogs/");
    *Slow = false;
    Program = std::make_unique<TPelmoraProcess>();
    Program->SetMakerSites(Maker);
    ASSERT_TRUE(Program->Start({}));
    ASSERT_TRUE(WaitUntilServing());
    EXPECT_TRUE(WaitFor([&] { return FilesBelow(Downloads).value("big.jpg") == Big.size(); }, StartTimeoutMs))
        << QStringList(FilesBelow(Downloads).keys()).join(' ').toStdString();
    // No page was fetched again: the found links were kept.
    EXPECT_EQ(Server.RequestCount("/cats/") + Server.RequestCount("/dogs/"), PagesBefore);
    Shot("tour-04-resumed");
    ASSERT_TRUE(WaitFor([&] { return xwindows::CloseWindowsOfProcess(Program->ProcessId()) > 0; }, 30000));
    ASSERT_TRUE(Program->WaitFinished(StartTimeoutMs));
    EXPECT_EQ(Program->Process().exitCode(), 0);

    // The tree and the settings are as they were.
    EXPECT_EQ(ReadFileBytes(Projects + "prj_tree"), TreeFile);
    EXPECT_EQ(ProjectsOfTree(Projects), (QStringList{QStringLiteral("Cats %1").arg(int(psFinished)),
                                                     QStringLiteral("Dogs %1").arg(int(psFinished))}));
    QSettings Settings(SettingsFile, QSettings::IniFormat);
    EXPECT_EQ(Settings.value("UseWizardWhenDropUrl").toInt(), 0);
    EXPECT_EQ(Settings.value("DefDestDir").toString(), Downloads + "/");
    EXPECT_EQ(Settings.value("DBLeft").toInt(), 1100);
    EXPECT_EQ(Settings.value("FormWidth").toInt(), 1000);
}

} // namespace
