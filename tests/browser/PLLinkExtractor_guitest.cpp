// The parser-browser pool against real pages on 127.0.0.1, with a small
// extension script standing in for the program's page script.

#include "BrowserTestSupport.h"
#include "PLBrowserDialog.h"
#include "PLCefExtensionSettings.h"
#include "PLLinkExtractor.h"
#include "PLPageBridge.h"
#include "PLProtocol.h"
#include "TestUtil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkCookie>
#include <QPushButton>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <thread>

static ::testing::Environment *const GEnv = ::testing::AddGlobalTestEnvironment(new BrowserTestEnvironment);

namespace
{

// `$plapp.onPageLoad` calls the page's own parsePage(); `pl` sends the messages.
const char *const TestExtension = R"JS(
window.$plapp = {
  onPageLoad: function (kind) { if (typeof window.parsePage === 'function') window.parsePage(kind); },
  onContextCreated: function (kind) { window.contextKind = kind; }
};
window.pl = {
  start: function () { __plext.send('process_start', ''); },
  finish: function () { __plext.send('process_finish', ''); },
  abort: function () { __plext.send('process_abort', ''); },
  link: function (o) { __plext.send('add_download_item', typeof o === 'string' ? o : JSON.stringify(o)); },
  dialog: function (id, url) { __plext.send('browser_dialog', id, url); }
};
)JS";

QByteArray ParserPage(const QByteArray &ABody, const QByteArray &AHtml = {})
{
    return "<html><head><script>function parsePage(kind) {" + ABody + "}</script></head><body>" + AHtml +
           "</body></html>";
}

struct Link {
    TPLChromium *Sender;
    QString Url, Ref, Tag, FileName;
    int Depth;
    bool Bypass;
};

class LinkExtractorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TPLPageBridge::SetExtensionScript(QString::fromUtf8(TestExtension));
        Pool = std::make_unique<TPLLinkExtractor>();
        Pool->OnAddDownloadItem = [this](TPLChromium *S, const QString &U, const QString &R, const QString &T,
                                         const QString &F, int D, bool B) {
            Links.append({S, U, R, T, F, D, B});
            Log << "link " + U;
        };
        Pool->OnDone = [this](QObject *) {
            ++Done;
            Log << "done";
        };
        Pool->OnPageLoadStart = [this](TPLChromium *b) { Log << "loadstart " + Path(b); };
        Pool->OnPageLoadEnd = [this](TPLChromium *b) { Log << "loadend " + Path(b); };
        Pool->OnPageParseStart = [this](TPLChromium *b) { Log << "parsestart " + Path(b); };
        Pool->OnPageParseEnd = [this](TPLChromium *b) { Log << "parseend " + Path(b); };
        Pool->OnPageParseAbort = [this](TPLChromium *b) { Log << "parseabort " + Path(b); };
    }
    void TearDown() override
    {
        Pool.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TPLPageBridge::SetExtensionScript(QString());
    }
    QString Path(TPLChromium *ABrowser) const { return QUrl(ABrowser->Url()).path(); }
    int BusyCount() const
    {
        int n = 0;
        for (int i = 0; i < Pool->BrowserCount(); ++i)
            n += Pool->Browsers(i)->Busy() ? 1 : 0;
        return n;
    }
    QStringList LogOf(const QString &APrefix) const
    {
        QStringList r;
        for (const QString &l : Log)
            if (l.startsWith(APrefix))
                r << l;
        return r;
    }
    QString Session(const QString &AKey) { return Pool->Settings().GetValue(AKey); }

    TestHttpServer Server;
    std::unique_ptr<TPLLinkExtractor> Pool;
    QList<Link> Links;
    QStringList Log;
    int Done = 0;
};

} // namespace

// Links a page script reports reach OnAddDownloadItem with all their fields
// and the page's depth; a "parseonly" link is queued as a page instead, and
// its first request carries its referrer.
TEST_F(LinkExtractorTest, ReportedLinksReachTheProject)
{
    Server.SetPage("/start", ParserPage(R"(
        pl.start();
        pl.link({url: 'http://127.0.0.1/a.jpg', ref: location.href, tag: 'a:img', filename: 'cat.jpg', bypassfilters: true});
        pl.link({url: 'http://127.0.0.1/b.jpg'});
        __plext.send('status_text', 'working');
        __plext.send('show_sticker', 'Log in first', 'login');
        __plext.send('no_such_message', 'ignored');
        pl.link('[1, 2]');
        pl.link('not json');
        pl.link({url: location.origin + '/next', ref: location.origin + '/from/here?x=1', parseonly: true});
        pl.link({url: location.origin + '/next2', ref: 'http://referrer.test/page?q', parseonly: true});
        pl.link({url: 'file:///etc/hostname', parseonly: true});
        pl.link({url: 'javascript:alert(1)', parseonly: true});
        pl.finish();)"));
    Server.SetPage(
        "/next",
        ParserPage("pl.start(); pl.link({url: 'http://127.0.0.1/c.jpg', tag: 'img'}); pl.finish();"));
    QStringList texts;
    Pool->OnStatusMessage = [&](QObject *S, const QString &M) {
        texts << QString("status %1 %2").arg(S != nullptr).arg(M);
    };
    Pool->OnShowSticker = [&](TPLChromium *S, const QString &M, const QString &C) {
        texts << QString("sticker %1 %2 %3").arg(S != nullptr).arg(M, C);
    };
    Pool->AddBrowser(1);
    Pool->Run();
    EXPECT_TRUE(Pool->Parse(Server.Url("/start"), QString(), 7, QString()));
    ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
    ASSERT_EQ(Links.size(), 3);
    TPLChromium *b = Pool->Browsers(0);
    const Link &a = Links[0];
    EXPECT_EQ(a.Sender, b);
    EXPECT_EQ(a.Url, "http://127.0.0.1/a.jpg");
    EXPECT_EQ(a.Ref, Server.Url("/start"));
    EXPECT_EQ(a.Tag, "a:img");
    EXPECT_EQ(a.FileName, "cat.jpg");
    EXPECT_EQ(a.Depth, 7);
    EXPECT_TRUE(a.Bypass);
    const Link &bare = Links[1];
    EXPECT_EQ(bare.Ref, "");
    EXPECT_EQ(bare.Tag, "");
    EXPECT_EQ(bare.FileName, "");
    EXPECT_FALSE(bare.Bypass);
    // The "parseonly" page ran at the reporting page's depth.
    EXPECT_EQ(Links[2].Url, "http://127.0.0.1/c.jpg");
    EXPECT_EQ(Links[2].Depth, 7);
    ASSERT_NE(Server.First("/next"), std::nullopt);
    EXPECT_EQ(QString::fromUtf8(Server.First("/next")->Header("referer")), Server.Url("/from/here?x=1"));
    // A referrer from another site is cut to its origin, as the engine's policy demands.
    ASSERT_NE(Server.First("/next2"), std::nullopt);
    EXPECT_EQ(QString::fromUtf8(Server.First("/next2")->Header("referer")), "http://referrer.test/");
    EXPECT_EQ(QString::fromUtf8(Server.First("/start")->Header("referer")), "");
    // Used once: the map is empty again.
    EXPECT_EQ(Pool->Referers().Count(), 0);
    EXPECT_EQ(Log.count("done"), 1);
    EXPECT_EQ(texts, QStringList({"status 1 working", "sticker 1 Log in first login"}));
    // Only web pages are opened for parsing.
    EXPECT_EQ(LogOf("loadstart"), QStringList({"loadstart /start", "loadstart /next", "loadstart /next2"}));
    // One page's events in order, the end last; the run's end after every page.
    QStringList next;
    for (const QString &l : Log)
        if (l.endsWith(" /next") || l.endsWith("/c.jpg"))
            next << l;
    EXPECT_EQ(next, QStringList({"loadstart /next", "loadend /next", "parsestart /next",
                                 "link http://127.0.0.1/c.jpg", "parseend /next"}));
    EXPECT_EQ(Log.last(), "done");
}

// Three browsers, five pages: three start, two wait; every end hands out the
// next page; OnDone fires once, after the last.
TEST_F(LinkExtractorTest, ThreeBrowsersFivePages)
{
    for (int i = 1; i <= 5; ++i)
        Server.SetPage(QStringLiteral("/p%1").arg(i),
                       ParserPage("pl.start(); setTimeout(function () { pl.finish(); }, 300);"));
    Pool->AddBrowser(3);
    Pool->Run();
    QList<int> queueAtParseEnd;
    Pool->OnPageParseEnd = [&](TPLChromium *b) {
        queueAtParseEnd << Pool->Queue().size();
        Log << "parseend " + Path(b);
    };
    for (int i = 1; i <= 5; ++i)
        Pool->Parse(Server.Url(QStringLiteral("/p%1").arg(i)), QString(), 1, QString());
    EXPECT_EQ(BusyCount(), 3);
    EXPECT_EQ(Pool->Queue().size(), 2);
    EXPECT_TRUE(Pool->Busy());
    ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
    ServeEvents(300);
    EXPECT_EQ(Done, 1);
    EXPECT_FALSE(Pool->Busy());
    EXPECT_EQ(LogOf("parseend").size(), 5);
    EXPECT_EQ(LogOf("parsestart").size(), 5);
    // "process_finish" reports the end before the next page is handed out.
    EXPECT_EQ(queueAtParseEnd.value(0), 2);
    EXPECT_EQ(Log.last(), "done");
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(Server.CountFor(QStringLiteral("/p%1").arg(i)), 1);
}

// A URL asked for twice in a run, in any letter case, is queued once; after
// Run it can be queued again.
TEST_F(LinkExtractorTest, SameUrlOncePerRun)
{
    Server.SetPage("/Page", ParserPage("pl.start(); pl.finish();"));
    Pool->AddBrowser(1);
    Pool->Run();
    EXPECT_TRUE(Pool->Parse(Server.Url("/Page"), QString(), 1, QString()));
    EXPECT_FALSE(Pool->Parse(Server.Url("/Page"), QString(), 1, QString()));
    EXPECT_FALSE(Pool->Parse(Server.Url("/page"), QString(), 1, QString()));
    ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
    Pool->Run();
    EXPECT_TRUE(Pool->Parse(Server.Url("/Page"), QString(), 1, QString()));
    ASSERT_TRUE(WaitUntil([&] { return Done == 2; }));
    EXPECT_EQ(Server.CountFor("/Page"), 2);
}

// After its 20th page a browser is replaced before the next page is handed
// out; the new one sits at the end of the pool.
TEST_F(LinkExtractorTest, BrowserIsReplacedAfterTwentyPages)
{
    Server.SetPage("/p", ParserPage("pl.start(); pl.finish();"));
    Pool->AddBrowser(2);
    Pool->Run();
    QPointer<TPLChromium> first = Pool->Browsers(0);
    TPLChromium *second = Pool->Browsers(1);
    for (int i = 0; i < 20; ++i) {
        Pool->Parse(Server.Url(QStringLiteral("/p?%1").arg(i)), QString(), 1, QString());
        ASSERT_TRUE(WaitUntil([&] { return Done == i + 1; }));
    }
    EXPECT_EQ(first->LoadCounter(), 20);
    EXPECT_EQ(second->LoadCounter(), 0);
    Pool->Parse(Server.Url("/p?last"), QString(), 1, QString());
    ASSERT_EQ(Pool->BrowserCount(), 2);
    EXPECT_EQ(Pool->Browsers(0), second);
    EXPECT_NE(Pool->Browsers(1), first.data());
    EXPECT_TRUE(second->Busy());
    ASSERT_TRUE(WaitUntil([&] { return Done == 21; }));
    ASSERT_TRUE(WaitUntil([&] { return first.isNull(); }));
}

// A popup opened while parsing is reported as a "newwindow" link and never opens.
TEST_F(LinkExtractorTest, PopupBecomesNewWindowLink)
{
    Server.SetPage("/popup", "<html><body>popup</body></html>");
    Server.SetPage("/opener", ParserPage("pl.start(); window.open('/popup');"));
    Pool->AddBrowser(1);
    Pool->Run();
    Pool->Parse(Server.Url("/opener"), QString(), 4, QString());
    ASSERT_TRUE(WaitUntil([&] { return Links.size() == 1; }));
    ServeEvents(200);
    ASSERT_EQ(Links.size(), 1);
    EXPECT_EQ(Links[0].Url, Server.Url("/popup"));
    EXPECT_EQ(Links[0].Ref, Server.Url("/opener"));
    EXPECT_EQ(Links[0].Tag, "newwindow");
    EXPECT_EQ(Links[0].FileName, "");
    EXPECT_EQ(Links[0].Depth, 4);
    EXPECT_FALSE(Links[0].Bypass);
    EXPECT_EQ(Server.CountFor("/popup"), 0);
}

// A page given with its text is not fetched again: it runs from that text
// under its own address, and learns that it runs in a parser browser.
TEST_F(LinkExtractorTest, PageGivenWithTextRunsUnderItsAddress)
{
    Pool->AddBrowser(1);
    Pool->Run();
    // The context statement comes by its own message: the page waits for it.
    const QString html = QString::fromUtf8(ParserPage(R"(pl.start();
        (function report() {
          if (!window.contextKind) { setTimeout(report, 20); return; }
          pl.link({url: location.href, tag: kind + '/' + window.contextKind});
          pl.finish();
        })();)"));
    Pool->Parse(Server.Url("/given"), "http://referrer.test/", 2, html);
    ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
    ASSERT_EQ(Links.size(), 1);
    EXPECT_EQ(Links[0].Url, Server.Url("/given"));
    EXPECT_EQ(Links[0].Tag, "parser/parser");
    EXPECT_EQ(Server.CountFor("/given"), 0);
}

// A page that fails to load, or whose script never reports, still ends:
// OnPageParseAbort fires, the queue goes on, and the run completes.
TEST_F(LinkExtractorTest, FailingAndSilentPagesStillEnd)
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const QString dead = QStringLiteral("http://127.0.0.1:%1/dead").arg(closed.serverPort());
    closed.close();
    Server.SetPage("/silent", "<html><body>no script</body></html>");
    Server.SetPage("/ok", ParserPage("pl.start(); pl.finish();"));
    Pool->SetPageTimeout(700);
    Pool->AddBrowser(1);
    Pool->Run();
    Pool->Parse(dead, QString(), 1, QString());
    Pool->Parse(Server.Url("/silent"), QString(), 1, QString());
    Pool->Parse(Server.Url("/ok"), QString(), 1, QString());
    ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
    EXPECT_EQ(LogOf("parseabort"), QStringList({"parseabort /dead", "parseabort /silent"}));
    EXPECT_EQ(LogOf("parseend"), QStringList({"parseend /ok"}));
    EXPECT_EQ(Pool->Browsers(0)->LoadCounter(), 3);
    EXPECT_FALSE(Pool->Busy());
}

// A page that never finishes loading is ended by the time-out; its load,
// stopped only afterwards, must not end the next page the browser was given.
TEST_F(LinkExtractorTest, LateLoadErrorOfATimedOutPageLeavesTheNextAlone)
{
    QTcpServer stalled; // accepts and never answers
    stalled.listen(QHostAddress::LocalHost, 0);
    Server.SetPage("/hang", QStringLiteral("<html><body><iframe src=\"http://127.0.0.1:%1/never\"></iframe>"
                                           "</body></html>")
                                .arg(stalled.serverPort())
                                .toUtf8());
    Server.SetPage("/ok", ParserPage("pl.start(); setTimeout(function () { pl.finish(); }, 400);"));
    Pool->SetPageTimeout(700);
    Pool->AddBrowser(1);
    Pool->Run();
    // The next page is handed out right after this; it gets time enough on a
    // busy machine, so only the stopped load could end it.
    Pool->OnPageParseAbort = [this](TPLChromium *b) {
        Log << "parseabort " + Path(b);
        Pool->SetPageTimeout(8000);
    };
    Pool->Parse(Server.Url("/hang"), QString(), 1, QString());
    Pool->Parse(Server.Url("/ok"), QString(), 1, QString());
    ASSERT_TRUE(WaitUntil([&] { return Done == 1; }, 20000));
    ServeEvents(300);
    EXPECT_EQ(Done, 1);
    EXPECT_EQ(LogOf("parseabort"), QStringList({"parseabort /hang"}));
    EXPECT_EQ(LogOf("parseend"), QStringList({"parseend /ok"}));
    EXPECT_EQ(Pool->Browsers(0)->LoadCounter(), 2);
}

// A page that sends the browser on to another address while it loads is
// parsed at that address; the first address does not end the page early.
TEST_F(LinkExtractorTest, ScriptRedirectIsParsedAtItsTarget)
{
    Server.SetPage("/moved", "<html><head><script>location.replace('/target');</script></head></html>");
    Server.SetPage("/target", ParserPage("pl.start(); pl.link({url: 'http://127.0.0.1/t.jpg'}); "
                                         "setTimeout(pl.finish, 100);"));
    Pool->AddBrowser(1);
    Pool->Run();
    Pool->Parse(Server.Url("/moved"), QString(), 1, QString());
    ASSERT_TRUE(WaitUntil([&] { return Done >= 1; }));
    ServeEvents(300);
    EXPECT_EQ(Done, 1);
    EXPECT_TRUE(LogOf("parseabort").isEmpty());
    ASSERT_EQ(Links.size(), 1);
    EXPECT_EQ(Log.last(), "done");
}

// A page ended by its time-out that reports its end later changes nothing:
// the run was already reported done and is not reported again.
TEST_F(LinkExtractorTest, LateEndOfATimedOutPageIsIgnored)
{
    Server.SetPage("/slow",
                   ParserPage("pl.start(); setTimeout(pl.finish, 900); setTimeout(pl.abort, 1000);"));
    Pool->SetPageTimeout(300);
    Pool->AddBrowser(1);
    Pool->Run();
    Pool->Parse(Server.Url("/slow"), QString(), 1, QString());
    ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
    ServeEvents(1000);
    EXPECT_EQ(Done, 1);
    EXPECT_EQ(LogOf("parseabort"), QStringList({"parseabort /slow"}));
    EXPECT_TRUE(LogOf("parseend").isEmpty());
    EXPECT_EQ(Pool->Browsers(0)->LoadCounter(), 1);
}

// "process_abort" frees the browser and hands out the next page before
// OnPageParseAbort fires.
TEST_F(LinkExtractorTest, ProcessAbortStartsTheNextPageFirst)
{
    Server.SetPage("/a", ParserPage("pl.start(); pl.abort();"));
    Server.SetPage("/b", ParserPage("pl.start(); pl.finish();"));
    Pool->AddBrowser(1);
    Pool->Run();
    QString handedOutAtAbort;
    Pool->OnPageParseAbort = [&](TPLChromium *b) {
        handedOutAtAbort = Path(b) + " busy=" + (b->Busy() ? "yes" : "no");
        Log << "parseabort";
    };
    Pool->Parse(Server.Url("/a"), QString(), 1, QString());
    Pool->Parse(Server.Url("/b"), QString(), 1, QString());
    ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
    EXPECT_EQ(handedOutAtAbort, "/b busy=yes");
}

// Abort empties the queue, reports every browser, marks the session store and
// drops links reported afterwards; the next Parse clears the mark.
TEST_F(LinkExtractorTest, AbortAndSessionStoreFlags)
{
    EXPECT_EQ(Session(PLKeyAborted), "false");
    EXPECT_EQ(Session(PLKeyRunning), "false");
    EXPECT_EQ(Session(PLKeyDebug), "false");
    // Both pages end only when the program sends them a message.
    const QByteArray endOnMessage = R"(__plext.onMessage(function (name) {
        if (name !== 'set_app_var') return;
        pl.link({url: 'http://127.0.0.1/late.jpg'}); pl.finish(); });)";
    Server.SetPage("/slow", ParserPage("pl.start();" + endOnMessage));
    Server.SetPage("/next", ParserPage("pl.start(); pl.finish();"));
    Server.SetPage("/never", ParserPage("pl.start();" + endOnMessage));
    Pool->AddBrowser(2);
    Pool->Run();
    EXPECT_EQ(Session(PLKeyRunning), "true");
    Pool->Parse(Server.Url("/slow"), QString(), 1, QString());
    Pool->Parse(Server.Url("/next"), QString(), 1, QString());
    Pool->Parse(Server.Url("/never"), QString(), 1, QString());
    Pool->Parse(Server.Url("/never2"), QString(), 1, QString());
    ASSERT_TRUE(WaitUntil([&] { return LogOf("parseend").size() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return LogOf("parsestart").size() == 3; }));
    Pool->Abort();
    EXPECT_TRUE(Pool->Queue().isEmpty());
    EXPECT_TRUE(Pool->Aborted());
    EXPECT_EQ(Session(PLKeyAborted), "true");
    EXPECT_EQ(LogOf("parseabort").size(), 2);
    // Links the pages report now are dropped; their ends start nothing.
    Pool->SetAppQueuedLinks(1);
    ASSERT_TRUE(WaitUntil([&] { return !Pool->Busy(); }));
    ServeEvents(100);
    EXPECT_TRUE(Links.isEmpty());
    EXPECT_EQ(LogOf("parseend").size(), 3);
    EXPECT_EQ(Server.CountFor("/never2"), 0);
    EXPECT_EQ(Done, 0);
    // The next page clears the aborted state.
    Pool->Parse(Server.Url("/next?again"), QString(), 1, QString());
    EXPECT_FALSE(Pool->Aborted());
    EXPECT_EQ(Session(PLKeyAborted), "false");
    ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
    Pool->Finish();
    EXPECT_EQ(Session(PLKeyRunning), "false");
    EXPECT_EQ(Session(PLKeyAborted), "false");
}

// ClearBrowsers reports a busy browser before it goes; a handler may free the
// browsers from inside the browser's own message (as the project does when it
// finishes).
TEST_F(LinkExtractorTest, BrowsersFreedFromTheirOwnHandlers)
{
    Server.SetPage("/hang", ParserPage("pl.start();"));
    Server.SetPage("/p", ParserPage("pl.start(); pl.finish();"));
    Pool->AddBrowser(2);
    Pool->Run();
    Pool->Parse(Server.Url("/hang"), QString(), 1, QString());
    ASSERT_TRUE(WaitUntil([&] { return LogOf("parsestart").size() == 1; }));
    QPointer<TPLChromium> hung = Pool->Browsers(0);
    Pool->ClearBrowsers();
    EXPECT_EQ(Pool->BrowserCount(), 0);
    EXPECT_EQ(LogOf("parseabort"), QStringList({"parseabort /hang"}));
    ASSERT_TRUE(WaitUntil([&] { return hung.isNull(); }));

    Pool->AddBrowser(1);
    Pool->OnDone = [&](QObject *) {
        ++Done;
        Pool->ClearBrowsers();
    };
    Pool->OnPageParseEnd = [&](TPLChromium *) { Log << "end"; };
    Pool->Parse(Server.Url("/p"), QString(), 1, QString());
    ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
    EXPECT_EQ(Pool->BrowserCount(), 0);
    ServeEvents(100);
    EXPECT_EQ(Done, 1);
}

// GetCookies answers a worker thread at once with the profile's cookies,
// HttpOnly included and never quoted; SetCookies puts one in the store.
TEST_F(LinkExtractorTest, CookiesBothWays)
{
    Server.SetPage("/login", ParserPage("pl.start(); pl.finish();"),
                   {"Set-Cookie: session=x y; Path=/; HttpOnly"});
    Server.SetPage("/p", ParserPage("pl.start(); pl.finish();"));
    Pool->AddBrowser(1);
    Pool->Run();
    Pool->Parse(Server.Url("/login"), QString(), 1, QString());
    ASSERT_TRUE(WaitUntil([&] { return !Pool->GetCookies(Server.Url("/")).isEmpty(); }));

    QString fromWorker;
    std::thread worker([&] { fromWorker = Pool->GetCookies(Server.Url("/any/page")); });
    worker.join();
    EXPECT_EQ(fromWorker, "session=x y");
    EXPECT_EQ(Pool->GetCookies(QStringLiteral("http://localhost:%1/").arg(Server.serverPort())), "");

    EXPECT_TRUE(Pool->SetCookies(Server.Url("/"), {"ignored=1", "pref=blue; Path=/p; Max-Age=600"}));
    ASSERT_TRUE(WaitUntil([&] { return Pool->GetCookies(Server.Url("/p")).contains("pref=blue"); }));
    EXPECT_EQ(Pool->GetCookies(Server.Url("/p")), "pref=blue;session=x y");
    EXPECT_EQ(Pool->GetCookies(Server.Url("/q")), "session=x y");
    EXPECT_FALSE(Pool->SetCookies(Server.Url("/"), {}));
    // The page's own request carries both.
    Pool->Run();
    Pool->Parse(Server.Url("/p"), QString(), 1, QString());
    ASSERT_TRUE(WaitUntil([&] { return Server.CountFor("/p") == 1; }));
    EXPECT_EQ(QString::fromUtf8(Server.First("/p")->Header("cookie")), "pref=blue; session=x y");
    TPLBrowserEngine::Profile()->cookieStore()->deleteAllCookies();
    ASSERT_TRUE(WaitUntil([&] { return Pool->GetCookies(Server.Url("/p")).isEmpty(); }));
}

// A flood of cookie changes rewrites the mirror's file at most once a second,
// and the last change is on disk a second later.
TEST_F(LinkExtractorTest, CookieFloodSavesTheMirrorOncePerSecond)
{
    Server.SetPage("/p", ParserPage("pl.start(); pl.finish();"));
    Pool->AddBrowser(1);
    Pool->Run();
    Pool->Parse(Server.Url("/p"), QString(), 1, QString());
    ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
    const QByteArray file = TPLBrowserEngine::CookieMirrorFile().toLocal8Bit();
    // Every write replaces the file: its inode, time or size changes.
    const auto stamp = [&] {
        struct stat st {
        };
        if (::stat(file.constData(), &st) != 0)
            return QByteArray();
        return QByteArray::number(qulonglong(st.st_ino)) + '/' +
               QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' +
               QByteArray::number(qlonglong(st.st_mtim.tv_nsec)) + '/' +
               QByteArray::number(qlonglong(st.st_size));
    };
    QByteArray last = stamp();
    int writes = 0;
    QElapsedTimer clock;
    clock.start();
    int made = 0;
    while (clock.elapsed() < 2500) {
        // Below the engine's limit of cookies per site; each one set anew.
        Pool->SetCookies(Server.Url("/"), {QStringLiteral("flood%1=%2; Path=/").arg(made % 100).arg(made)});
        ++made;
        QCoreApplication::processEvents();
        const QByteArray now = stamp();
        if (now != last) {
            ++writes;
            last = now;
        }
        QThread::msleep(1);
    }
    const qint64 seconds = clock.elapsed() / 1000;
    EXPECT_GT(made, 200);
    EXPECT_LE(writes, seconds + 1) << made << " cookies";
    ASSERT_TRUE(WaitUntil(
        [&] {
            return testutil::ReadFileBytes(QString::fromLocal8Bit(file))
                .contains(QStringLiteral("\"value\":\"%1\"").arg(made - 1).toUtf8());
        },
        10000));
    TPLBrowserEngine::Profile()->cookieStore()->deleteAllCookies();
    ASSERT_TRUE(WaitUntil([&] { return TPLBrowserEngine::Cookies().Count() == 0; }));
}

// SetCookies reads the last line as a Set-Cookie value: Max-Age counts from
// now (30 days when it is not a number), the earlier of Expires and Max-Age
// wins, no expiry makes a session cookie, and the flags and path are kept.
TEST_F(LinkExtractorTest, SetCookiesReadsTheCookieAttributes)
{
    // The engine's cookie store works once a page exists.
    Pool->AddBrowser(1);
    QMap<QString, QNetworkCookie> added;
    QWebEngineCookieStore *store = TPLBrowserEngine::Profile()->cookieStore();
    auto c = QObject::connect(store, &QWebEngineCookieStore::cookieAdded, [&](const QNetworkCookie &AC) {
        added.insert(QString::fromUtf8(AC.name()), AC);
    });
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString inTwoHours = QLocale::c().toString(now.addSecs(7200), "ddd, dd MMM yyyy hh:mm:ss 'GMT'");
    struct Case {
        QString Line;
        qint64 ExpiresIn; // seconds from now; -1: a session cookie
    };
    const QList<Case> cases = {
        {"maxage=1; Max-Age=600", 600},
        {"notanumber=1; Max-Age=soon", 2592000},
        {"earlier=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT; Max-Age=600", 600},
        {"expiresfirst=1; Max-Age=86400; Expires=" + inTwoHours, 7200},
        {"session=1", -1},
        {"flags=a b; Path=/x; HttpOnly", -1},
    };
    for (const Case &k : cases)
        EXPECT_TRUE(Pool->SetCookies(Server.Url("/"), {"first=ignored", k.Line})) << k.Line.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return added.size() >= cases.size(); }));
    for (const Case &k : cases) {
        const QString name = k.Line.left(k.Line.indexOf('='));
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(added.contains(name));
        const QNetworkCookie &cookie = added[name];
        if (k.ExpiresIn < 0) {
            EXPECT_TRUE(cookie.isSessionCookie());
        } else {
            ASSERT_FALSE(cookie.isSessionCookie());
            EXPECT_NEAR(double(now.secsTo(cookie.expirationDate())), double(k.ExpiresIn), 60.0);
        }
    }
    EXPECT_FALSE(added.contains("first"));
    EXPECT_EQ(added["flags"].value(), "a b");
    EXPECT_EQ(added["flags"].path(), "/x");
    EXPECT_TRUE(added["flags"].isHttpOnly());
    QObject::disconnect(c);
    store->deleteAllCookies();
    ASSERT_TRUE(WaitUntil([&] { return Pool->GetCookies(Server.Url("/x")).isEmpty(); }));
}

// Requests to the built-in block list never leave the browser; the others
// pass the owner's hook, which may block them too.
TEST_F(LinkExtractorTest, BlockListCancelsRequests)
{
    Server.SetPage("/doubleclick.net/ad.js", "window.adLoaded = true;");
    Server.SetPage("/owner.js", "window.ownerLoaded = true;");
    Server.SetPage("/page", "<html><head><script src=\"/doubleclick.net/ad.js\"></script>"
                            "<script src=\"/owner.js\"></script><script>"
                            "function parsePage() { pl.start(); "
                            "pl.link({url: String(!!window.adLoaded) + ' ' + String(!!window.ownerLoaded)}); "
                            "pl.finish(); }</script></head><body><img src=\"/picture.jpg\"></body></html>");
    // The owner's hook sees the requests that pass the list and may block them.
    QStringList seen;
    Pool->OnBeforeResourceLoad = [&](TPLChromium *, QWebEngineUrlRequestInfo &AInfo) {
        seen << AInfo.requestUrl().path();
        if (AInfo.requestUrl().path() == "/owner.js")
            AInfo.block(true);
    };
    Pool->AddBrowser(1);
    Pool->Run();
    Pool->Parse(Server.Url("/page"), QString(), 1, QString());
    ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
    EXPECT_EQ(Server.CountFor("/doubleclick.net/ad.js"), 0);
    EXPECT_EQ(Server.CountFor("/owner.js"), 0);
    EXPECT_FALSE(seen.contains("/doubleclick.net/ad.js"));
    EXPECT_TRUE(seen.contains("/page"));
    EXPECT_TRUE(seen.contains("/owner.js"));
    // Parser browsers load no pictures.
    EXPECT_EQ(Server.CountFor("/picture.jpg"), 0);
    ASSERT_EQ(Links.size(), 1);
    EXPECT_EQ(Links[0].Url, "false false");
}

// "set_app_var" reaches every parser page; a "browser_dialog" request shows
// the log-in dialog from a timer and the page gets [index, result] back.
TEST_F(LinkExtractorTest, AppVariablesAndTheLogInExchange)
{
    Server.SetPage("/login", "<html><body>log in</body></html>", {"Set-Cookie: member=yes; Path=/"});
    Server.SetPage("/p", ParserPage(R"(
        __plext.onMessage(function (name, args) {
          pl.link({url: name + ':' + JSON.stringify(args)});
          if (name === 'browser_dialog') pl.finish();
        });
        pl.start(); pl.dialog(5, location.origin + '/login');)"));
    Pool->AddBrowser(1);
    Pool->Run();
    QString dialogUrl;
    bool toolbar = false;
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [&, timer]() {
        auto *d = qobject_cast<TfrmBrowserDialog *>(QApplication::activeModalWidget());
        if (!d)
            return;
        timer->stop();
        timer->deleteLater();
        dialogUrl = d->FUrl;
        toolbar = d->Panel1->isVisible() && d->Panel2->isVisible();
        WaitUntil([&] { return !Pool->GetCookies(Server.Url("/")).isEmpty(); });
        Pool->SetAppQueuedLinks(42);
        ServeEvents(200);
        d->btnContinue->click();
    });
    timer->start();
    Pool->Parse(Server.Url("/p"), QString(), 1, QString());
    ASSERT_TRUE(WaitUntil([&] { return Done == 1; }, 15000));
    EXPECT_EQ(dialogUrl, Server.Url("/login"));
    EXPECT_TRUE(toolbar);
    QStringList urls;
    for (const Link &l : Links)
        urls << l.Url;
    EXPECT_EQ(urls, QStringList({"set_app_var:[\"queuedlinks\",\"42\"]", "browser_dialog:[5,true]"}));
    // The log-in's cookie is the pool's too.
    EXPECT_EQ(Pool->GetCookies(Server.Url("/p")), "member=yes");
    TPLBrowserEngine::Profile()->cookieStore()->deleteAllCookies();
    EXPECT_TRUE(WaitUntil([&] { return Pool->GetCookies(Server.Url("/p")).isEmpty(); }));
}

// A locked browser gets no page until it is unlocked; a busy one cannot be
// locked. Titles and console lines of the pages reach the pool's events, and
// a browser's session keys end with its id.
TEST_F(LinkExtractorTest, LockTitleConsoleAndSessionKeys)
{
    EXPECT_EQ(Pool->AddBrowser(0), nullptr);
    TPLChromium *b = Pool->AddBrowser(1);
    EXPECT_EQ(Pool->Browsers(0), b);
    EXPECT_EQ(Pool->Browsers(1), nullptr);
    EXPECT_EQ(Pool->Browsers(-1), nullptr);
    EXPECT_EQ(b->No(), 0);
    QStringList titles, console;
    Pool->OnTitleChange = [&](TPLChromium *, const QString &u, const QString &t) { titles << u + " " + t; };
    Pool->OnConsoleMessage = [&](TPLChromium *, int, const QString &m, int, const QString &) {
        console << m;
    };
    Server.SetPage("/t", ParserPage("console.log('hello ' + kind); pl.start(); setTimeout(pl.finish, 200);",
                                    "<title>Titled page</title>"));
    Pool->Run();

    EXPECT_TRUE(b->Lock());
    EXPECT_TRUE(b->Busy());
    EXPECT_FALSE(Pool->Parse(Server.Url("/t"), QString(), 1, QString()));
    EXPECT_EQ(Pool->Queue().size(), 1);
    ServeEvents(100);
    EXPECT_EQ(Server.CountFor("/t"), 0);
    EXPECT_TRUE(b->Unlock());
    EXPECT_FALSE(b->Unlock());
    // The next call that processes the queue hands the waiting page out.
    EXPECT_FALSE(Pool->Parse(Server.Url("/t"), QString(), 1, QString()));
    EXPECT_TRUE(Pool->Parse(Server.Url("/t?second"), QString(), 1, QString()));
    EXPECT_EQ(b->Url(), Server.Url("/t"));
    EXPECT_FALSE(b->Lock());
    ASSERT_TRUE(WaitUntil([&] { return Done == 1; }));
    EXPECT_EQ(b->Title(), "Titled page");
    EXPECT_TRUE(titles.contains(Server.Url("/t") + " Titled page"));
    EXPECT_TRUE(console.contains("hello parser"));

    b->SetSessionVars("aborted", "true");
    EXPECT_EQ(Session("aborted" + QString::number(b->BrowserId())), "true");
    EXPECT_EQ(b->GetSessionVars("aborted"), "true");
    EXPECT_EQ(Session("aborted"), "false");
}

// A parser page sees a visible 800 x 800 window, as a page in a browser would,
// so scripts that wait for visibility or layout run; its dialogs answer at
// once, while it is parsed and after, instead of waiting for a user.
TEST_F(LinkExtractorTest, PageEnvironment)
{
    Server.SetPage("/v", ParserPage(R"(pl.start();
        pl.link({url: window.innerWidth + 'x' + window.innerHeight + ' ' + document.visibilityState});
        alert('nobody reads this');
        pl.link({url: 'confirm ' + confirm('sure?')});
        pl.finish();
        setTimeout(function () { pl.link({url: 'later ' + confirm('sure?') + ' ' + prompt('name?', 'x')}); }, 50);)"));
    Pool->AddBrowser(1);
    Pool->Run();
    Pool->Parse(Server.Url("/v"), QString(), 1, QString());
    ASSERT_TRUE(WaitUntil([&] { return Done == 1 && Links.size() == 3; }));
    EXPECT_EQ(Links[0].Url, "800x800 visible");
    EXPECT_EQ(Links[1].Url, "confirm false");
    EXPECT_EQ(Links[2].Url, "later false null");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A page address that turns out to be a file download is not saved by the
// browser; the page ends as aborted so the run still completes.
TEST_F(LinkExtractorTest, DownloadInsteadOfPageEndsThePage)
{
    Server.SetPage("/file.zip", "PK not really",
                   {"Content-Type: application/zip", "Content-Disposition: attachment; filename=file.zip"});
    QStringList downloads;
    Pool->OnBeforeDownload = [&](TPLChromium *, QWebEngineDownloadRequest *ARequest) {
        downloads << ARequest->url().path();
    };
    Pool->AddBrowser(1);
    Pool->Run();
    Pool->Parse(Server.Url("/file.zip"), QString(), 1, QString());
    ASSERT_TRUE(WaitUntil([&] { return Done == 1 && !downloads.isEmpty(); }));
    EXPECT_EQ(downloads, QStringList({"/file.zip"}));
    EXPECT_EQ(LogOf("parseabort"), QStringList({"parseabort /file.zip"}));
}
