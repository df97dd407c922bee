// A project that parses with the real parser browsers, against a local site;
// a small extension script stands in for the program's page script.

#include "FixtureHttpServer.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "PLBrowserEngine.h"
#include "PLCefExtensionSettings.h"
#include "PLLinkExtractor.h"
#include "PLPageBridge.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>

namespace
{

class EngineEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        InitGlobals();
        TPLBrowserEngine::InitCommandLine();
    }
    // The pool's pages go before the engine's profile.
    void TearDown() override
    {
        FreeGlobalLinkExtractor();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TPLBrowserEngine::Finalize();
    }
};

::testing::Environment *const GEnv = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

const char *const TestExtension = R"JS(
window.$plapp = {
  onPageLoad: function (kind) { if (typeof window.parsePage === 'function') window.parsePage(kind); },
  onContextCreated: function (kind) {}
};
window.pl = {
  start: function () { __plext.send('process_start', ''); },
  finish: function () { __plext.send('process_finish', ''); },
  link: function (o) { __plext.send('add_download_item', JSON.stringify(o)); }
};
)JS";

QByteArray ParserPage(const QByteArray &ABody)
{
    return "<html><head><title>Gallery</title><script>function parsePage(kind) {" + ABody +
           "}</script></head><body></body></html>";
}

// Serves events (a real loop, so that deleteLater runs) and the manager's tick.
bool WaitUntil(TDownloadManager &DM, const std::function<bool()> &Done, int TimeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    qint64 lastTick = 0;
    QEventLoop loop;
    while (!Done()) {
        if (timer.elapsed() > TimeoutMs)
            return false;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
        if (timer.elapsed() - lastTick >= 100) {
            lastTick = timer.elapsed();
            DM.TimerTick();
        }
    }
    return true;
}

} // namespace

// Projects in a private folder, parser browsers with the test's page script;
// both are put back after each test, also when it stops early.
class CrawlControlBrowsers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        FOldProjectsDir = ProjectsDir;
        ProjectsDir = temp.path() + "/projects/";
        QDir().mkpath(ProjectsDir);
        TPLPageBridge::SetExtensionScript(QString::fromUtf8(TestExtension));
        LinkExtractorFactory() = [] { return std::make_unique<TPLLinkExtractor>(); };
    }
    void TearDown() override
    {
        TPLPageBridge::SetExtensionScript(QString());
        ProjectsDir = FOldProjectsDir;
    }

    // The two pictures of the gallery the page scripts link to.
    static void RoutePictures(TFixtureHttpServer &Server)
    {
        for (const char *name : {"/gallery/a.jpg", "/gallery/b.jpg"})
            Server.Route(name, [](const TFixtureRequest &) {
                return TFixtureResponse::Text(QByteArray(2000, 'p'), 200, "image/jpeg");
            });
    }

    // A project that reads its start page with AInstances parser browsers,
    // one level deep, and keeps every JPEG.
    TIGProject *NewBrowserProject(TIGProjects &AProjects, TDownloadManager &ADM, const QString &AStart,
                                  int AInstances)
    {
        TIGProject *p = AProjects[AProjects.CreateNewProject(&ADM)];
        p->Settings()->SetPageParser(ppChromium);
        p->Settings()->SetChromiumInstances(AInstances);
        p->Settings()->SetScanDepth(1);
        p->Settings()->SetMinSize(0);
        p->Settings()->MimeTypes()->Add(QStringLiteral("image/jpeg"));
        p->SetDestinationDir(temp.path() + "/dl/");
        p->StartUrls()->Add(AStart);
        return p;
    }

    QTemporaryDir temp;

private:
    QString FOldProjectsDir;
};

TEST_F(CrawlControlBrowsers, ChromiumRunFinishesThroughThePool)
{
    TFixtureHttpServer server;
    server.Route("/gallery/start.html", [](const TFixtureRequest &) {
        return TFixtureResponse::Text(ParserPage(R"(
            pl.start();
            pl.link({url: location.origin + '/gallery/a.jpg', ref: location.href, tag: 'img'});
            pl.link({url: location.origin + '/gallery/b.jpg', ref: location.href, tag: 'img'});
            pl.finish();)"));
    });
    RoutePictures(server);

    TDownloadManager dm;
    int windowDone = 0;
    dm.OnDone = [&](TDownloadItem *, const QString &) { ++windowDone; };
    {
        TIGProjects projects;
        ASSERT_NE(GlobalLinkExtractor, nullptr);
        TIGProject *p = NewBrowserProject(projects, dm, server.Url("/gallery/start.html"), 2);
        int parsed = 0;
        p->OnPageParseEnd = [&](TPLChromium *) { ++parsed; };

        ASSERT_TRUE(p->Start());
        EXPECT_EQ(dm.Count(), 0);
        EXPECT_EQ(GlobalLinkExtractor->BrowserCount(), 2);
        const QJsonObject info =
            QJsonDocument::fromJson(GlobalLinkExtractor->Settings().GetValue("project_info").toUtf8())
                .object();
        EXPECT_EQ(info.value("id").toString(), TIGProject::IndexToFileName(p->Index()));
        EXPECT_EQ(info.value("data_file").toString(), p->WorkingFileName(".db3"));
        EXPECT_TRUE(GlobalLinkExtractor->Settings().Running());

        ASSERT_TRUE(WaitUntil(dm, [&] { return p->Status() == psFinished; }));
        EXPECT_EQ(parsed, 1);
        EXPECT_EQ(server.RequestCount("/gallery/a.jpg"), 1);
        EXPECT_EQ(server.RequestCount("/gallery/b.jpg"), 1);
        EXPECT_EQ(p->TotalFileCount(), 2);
        EXPECT_EQ(p->FileList()->Count(), 2);
        EXPECT_GE(windowDone, 4);
        EXPECT_EQ(projects.StartedProject(), nullptr);
        EXPECT_EQ(GlobalLinkExtractor->BrowserCount(), 0);
        EXPECT_FALSE(GlobalLinkExtractor->Settings().Running());
        EXPECT_FALSE(QFile::exists(p->WorkingFileName(".plr")));
    }
    // The pool outlives the list.
    EXPECT_NE(GlobalLinkExtractor, nullptr);
}

// Stopped while a parser browser is still on its page, the run keeps that page
// in its frontier; the resumed run hands it to the browsers again and finishes.
TEST_F(CrawlControlBrowsers, ChromiumRunStopsMidPageAndResumes)
{
    // The first visit never reports its end; the second one does.
    std::atomic<int> visits{0};
    TFixtureHttpServer server;
    server.Route("/gallery/start.html", [&visits](const TFixtureRequest &) {
        const bool first = ++visits == 1;
        return TFixtureResponse::Text(ParserPage(first ? R"(
            pl.start();
            pl.link({url: location.origin + '/gallery/a.jpg', ref: location.href, tag: 'img'});)"
                                                       : R"(
            pl.start();
            pl.link({url: location.origin + '/gallery/b.jpg', ref: location.href, tag: 'img'});
            pl.finish();)"));
    });
    RoutePictures(server);

    TDownloadManager dm;
    {
        TIGProjects projects;
        ASSERT_NE(GlobalLinkExtractor, nullptr);
        const QString start = server.Url("/gallery/start.html");
        TIGProject *p = NewBrowserProject(projects, dm, start, 1);

        ASSERT_TRUE(p->Start());
        ASSERT_TRUE(WaitUntil(dm, [&] { return p->TotalFileCount() == 1 && dm.Count() == 0; }));
        EXPECT_TRUE(GlobalLinkExtractor->Busy());
        p->Stop();
        EXPECT_EQ(p->Status(), psStopped);
        EXPECT_TRUE(p->CanRestart());
        EXPECT_EQ(projects.StartedProject(), nullptr);
        EXPECT_EQ(GlobalLinkExtractor->BrowserCount(), 0);
        TResumeUrls frontier;
        frontier.LoadFromFile(p->WorkingFileName(".plr"));
        ASSERT_EQ(frontier.Count(), 1);
        EXPECT_EQ(frontier[0], start);
        EXPECT_EQ(frontier.GetScanDepth(0), 1);

        ASSERT_TRUE(p->Resume([](int, const QString &) {}));
        EXPECT_EQ(p->Status(), psStarted);
        EXPECT_EQ(GlobalLinkExtractor->BrowserCount(), 1);
        ASSERT_TRUE(WaitUntil(dm, [&] { return p->Status() == psFinished; }));
        EXPECT_GE(visits.load(), 2);
        EXPECT_EQ(server.RequestCount("/gallery/a.jpg"), 1);
        EXPECT_EQ(server.RequestCount("/gallery/b.jpg"), 1);
        EXPECT_EQ(p->TotalFileCount(), 2);
        EXPECT_FALSE(QFile::exists(p->WorkingFileName(".plr")));
        EXPECT_FALSE(GlobalLinkExtractor->Settings().Running());
    }
}
