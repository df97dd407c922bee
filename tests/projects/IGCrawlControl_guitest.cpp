// A project that parses with the real parser browsers, against a local site;
// a small extension script stands in for the program's page script.

#include "FixtureHttpServer.h"
#include "HtmlParser.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "PLBrowserEngine.h"
#include "PLCefExtension.h"
#include "PLCefExtensionSettings.h"
#include "PLLinkExtractor.h"
#include "PLPageBridge.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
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

namespace
{
const char *const RestartLogInVar = "PELMORA_RESTART_LOGIN";
const char *const RestartCrawlVar = "PELMORA_RESTART_CRAWL";

// The hosts a log-in and a crawl use: by IP and by name.
QStringList RestartOrigins(const QString &APort)
{
    return {QStringLiteral("http://127.0.0.1:") + APort, QStringLiteral("http://localhost:") + APort};
}
} // namespace

// First run of the restart test: the user logs in on both hosts, in a page of
// the shared profile, and the program ends.
TEST(CrawlControlRestartChild, LogIn)
{
    const QString port = qEnvironmentVariable(RestartLogInVar);
    if (port.isEmpty())
        GTEST_SKIP() << "runs only as a child of SavedLogInReachesTheDownloadsAfterARestart";
    {
        QWebEnginePage page(TPLBrowserEngine::Profile());
        for (const QString &origin : RestartOrigins(port)) {
            bool loaded = false;
            auto c = QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool) { loaded = true; });
            page.load(QUrl(origin + QStringLiteral("/login")));
            TDownloadManager idle;
            ASSERT_TRUE(WaitUntil(idle, [&] { return loaded; }));
            QObject::disconnect(c);
        }
        TDownloadManager idle;
        ASSERT_TRUE(WaitUntil(idle, [] { return TPLBrowserEngine::Cookies().Count() == 4; }));
        // On disk a second after the change, not only at the end.
        ASSERT_TRUE(WaitUntil(
            idle,
            [] {
                const QByteArray saved = testutil::ReadFileBytes(TPLBrowserEngine::CookieMirrorFile());
                return saved.count("\"member\"") == 2 && saved.count("\"sid\"") == 2;
            },
            5000));
    }
}

// Second run: a crawl with the parser browsers and no log-in of its own.
TEST_F(CrawlControlBrowsers, RestartChildCrawl)
{
    const QString port = qEnvironmentVariable(RestartCrawlVar);
    if (port.isEmpty())
        GTEST_SKIP() << "runs only as a child of SavedLogInReachesTheDownloadsAfterARestart";
    TDownloadManager dm;
    TIGProjects projects;
    const QStringList origins = RestartOrigins(port);
    TIGProject *p = NewBrowserProject(projects, dm, origins[0] + QStringLiteral("/members/start.html"), 1);
    p->StartUrls()->Add(origins[1] + QStringLiteral("/members/start.html"));
    ASSERT_TRUE(p->Start());
    ASSERT_TRUE(WaitUntil(
        dm, [&] { return p->Status() == psFinished; }, 60000));
    EXPECT_EQ(p->FileList()->Count(), 2);
}

// A log-in of one run (a session and a persistent cookie, on a host by IP and
// one by name) is sent with the pages and with the downloads of the next run.
TEST_F(CrawlControlBrowsers, SavedLogInReachesTheDownloadsAfterARestart)
{
    const auto loggedIn = [](const TFixtureRequest &R) {
        const QByteArray c = R.Header("Cookie");
        return c.contains("sid=s1") && c.contains("member=yes");
    };
    TFixtureHttpServer server;
    server.Route("/login", [](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text("<html><body>welcome</body></html>");
        r.Header("Set-Cookie", "sid=s1; Path=/");
        r.Header("Set-Cookie", "member=yes; Path=/; Max-Age=86400");
        return r;
    });
    server.Route("/members/start.html", [](const TFixtureRequest &) {
        return TFixtureResponse::Text(ParserPage(R"(
            pl.start();
            pl.link({url: location.origin + '/members/' + location.hostname + '.jpg', ref: location.href, tag: 'img'});
            pl.finish();)"));
    });
    for (const char *name : {"/members/127.0.0.1.jpg", "/members/localhost.jpg"})
        server.Route(name, [loggedIn](const TFixtureRequest &R) {
            return loggedIn(R) ? TFixtureResponse::Text(QByteArray(2000, 'p'), 200, "image/jpeg")
                               : TFixtureResponse::Text("log in first", 403);
        });

    // Both runs share a home folder of their own; this process's profile is
    // never opened there.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PELMORA_TEST_ROOT", home.path());
    env.insert("HOME", home.path());
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString folder = home.path() + "/" + QString::fromLatin1(name).toLower();
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(name, folder);
    }
    const auto run = [&](const char *AVariable, const char *AFilter) {
        QProcess child;
        QProcessEnvironment e = env;
        e.insert(AVariable, QString::number(server.Port()));
        child.setProcessEnvironment(e);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + AFilter});
        if (!child.waitForStarted() || !child.waitForFinished(120000)) {
            child.kill();
            child.waitForFinished();
            return -1;
        }
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    };
    ASSERT_EQ(run(RestartLogInVar, "CrawlControlRestartChild.LogIn"), 0);
    // The second crawl runs after the engine's own cookie database is gone, as
    // when the program ended before the engine wrote it: the log-in comes
    // back from the program's saved copy.
    for (const bool engineDatabaseLost : {false, true}) {
        SCOPED_TRACE(engineDatabaseLost ? "engine's cookie database lost" : "engine's cookie database kept");
        if (engineDatabaseLost) {
            int removed = 0;
            QDirIterator it(home.path(), {QStringLiteral("Cookies"), QStringLiteral("Cookies-journal")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                removed += QFile::remove(it.next()) ? 1 : 0;
            ASSERT_GT(removed, 0);
        }
        server.ClearRequests();
        EXPECT_EQ(run(RestartCrawlVar, "CrawlControlBrowsers.RestartChildCrawl"), 0);

        // Every page and picture of both hosts was asked for (a retry under
        // load may ask twice), each time logged in.
        QSet<QByteArray> asked;
        for (const TFixtureRequest &r : server.Requests()) {
            const QByteArray path = r.Path();
            if (!path.startsWith("/members/"))
                continue;
            asked.insert(r.Header("Host").split(':').value(0) + path);
            EXPECT_TRUE(loggedIn(r)) << path.toStdString() << " for " << r.Header("Host").toStdString()
                                     << " came with cookies \"" << r.Header("Cookie").toStdString() << '"';
        }
        EXPECT_EQ(asked,
                  QSet<QByteArray>({"127.0.0.1/members/start.html", "localhost/members/start.html",
                                    "127.0.0.1/members/127.0.0.1.jpg", "localhost/members/localhost.jpg"}));
    }
}

namespace
{
// One link for each line of the tag scanner's default table, in a page and in
// a frame set (a frame outside a frame set is no element of the page).
const char *const TagTablePage = R"(<html><head><title>Rows</title>
<link rel="alternate" href="/rows/link.jpg"><meta url="rows/meta.jpg">
<script src="/rows/script.jpg"></script></head>
<body background="/rows/body.jpg">
<a href="/rows/a.jpg">a</a> <img src="/rows/img.jpg">
<map name="m"><area href="/rows/area.jpg#part"></map>
<bgsound src="/rows/bgsound.jpg"><embed src="/rows/embed.jpg"><form target="/rows/form.jpg"></form>
<iframe src="/rows/iframe.jpg"></iframe><input type="image" src="/rows/input.jpg">
<isindex action="/rows/isindex.jpg">
<object classid="/rows/classid.jpg" codebase="/rows/codebase.jpg" data="/rows/data.jpg"
  name="/rows/name.jpg" usemap="/rows/usemap.jpg"></object>
<table><tr><td background="/rows/td.jpg">t</td><th background="/rows/th.jpg">h</th></tr></table>
</body></html>)";
const char *const TagTableFrames =
    R"(<html><head><title>Frames</title></head><frameset><frame src="/rows/frame.jpg"></frameset></html>)";

QStringList FileNamesIn(const QString &AFolder)
{
    QStringList names = QDir(AFolder).entryList(QDir::Files);
    names.sort();
    return names;
}
} // namespace

// Every link the simple parser finds on a page, the parser browsers with the
// program's own page script find too: the default scanner's whole table over
// the page, and what a simple crawl of it downloads.
TEST_F(CrawlControlBrowsers, BrowsersFindWhatTheSimpleParserFinds)
{
    TFixtureHttpServer server;
    server.Route("/rows/page.html",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text(TagTablePage); });
    server.Route("/rows/frames.html",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text(TagTableFrames); });
    server.RoutePrefix("/rows/", [](const TFixtureRequest &) {
        return TFixtureResponse::Text(QByteArray(2000, 'p'), 200, "image/jpeg");
    });
    const QStringList starts = {server.Url("/rows/page.html"), server.Url("/rows/frames.html")};

    // What the scanner's default table reads from the two pages.
    QStringList table;
    for (const auto &[url, html] :
         {std::pair{starts[0], TagTablePage}, std::pair{starts[1], TagTableFrames}}) {
        TLinkExtractor scanner;
        scanner.SetBaseUrl(url);
        scanner.OnLink = [&](TLinkExtractor *, const QString &ALink, const QString &, const QString &,
                             const QString &) { table << QUrl(ALink).fileName(); };
        ASSERT_TRUE(scanner.Extract(nullptr, QByteArray(html)));
    }
    table.removeDuplicates();
    table.sort();
    EXPECT_EQ(table.size(), 21) << table.join(' ').toStdString();

    const auto crawl = [&](TIGPageParser AParser, const QString &AFolder) {
        TDownloadManager dm;
        TIGProjects projects;
        TIGProject *p = NewBrowserProject(projects, dm, starts[0], 1);
        p->Settings()->SetPageParser(AParser);
        p->StartUrls()->Add(starts[1]);
        p->SetDestinationDir(AFolder);
        EXPECT_TRUE(p->Start());
        EXPECT_TRUE(WaitUntil(
            dm, [&] { return p->Status() == psFinished; }, 60000));
        return FileNamesIn(AFolder);
    };
    const QStringList simple = crawl(ppSimple, temp.path() + "/simple/");
    ASSERT_TRUE(InitPageExtension());
    const QStringList browsers = crawl(ppChromium, temp.path() + "/browsers/");
    FinalizePageExtension();

    EXPECT_TRUE(simple.contains("td.jpg") && simple.contains("body.jpg")) << simple.join(' ').toStdString();
    for (const QStringList *found : std::initializer_list<const QStringList *>{&table, &simple})
        for (const QString &name : *found)
            EXPECT_TRUE(browsers.contains(name)) << name.toStdString() << " is missing from the browsers' "
                                                 << browsers.join(' ').toStdString();
}
