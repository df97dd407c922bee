#include "DMClasses.h"

#include "CookieStore.h"
#include "FixtureHttpServer.h"
#include "SmallDisk.h"
#include "TestUtil.h"
#include "UrlHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <sys/resource.h>

namespace
{
using testutil::WaitFor;

// Records the manager's events as text, in order.
struct TRecorder {
    QStringList Log;
    std::map<TDownloadItem *, QStringList> PerItem;

    void Attach(TDownloadManager &M)
    {
        M.OnDone = [this](TDownloadItem *I, const QString &AMethod) {
            Note(I, QStringLiteral("done ") + AMethod);
        };
        M.OnFailed = [this](TDownloadItem *I, const QString &AMethod) {
            Note(I, QStringLiteral("failed ") + AMethod);
        };
        M.OnAttemptFailed = [this](TDownloadItem *I, const QString &AMethod) {
            Note(I, QStringLiteral("attemptfailed ") + AMethod);
        };
        M.OnStart = [this](TDownloadItem *I, const QString &AMethod) {
            Note(I, QStringLiteral("start ") + AMethod);
        };
    }
    void Note(TDownloadItem *I, const QString &AText)
    {
        Log << AText;
        PerItem[I] << AText;
    }
    int CountOf(TDownloadItem *I, const QString &AText) { return int(PerItem[I].count(AText)); }
};

class DownloadManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        Local = Dir.path() + QStringLiteral("/files/");
        QDir().mkpath(Local);
        Events.Attach(DM);
    }

    // The handlers capture the test's locals: detach them before the items go.
    void TearDown() override
    {
        DM.OnAddItem = nullptr;
        DM.OnDeleteItem = nullptr;
        DM.OnPhaseChanged = nullptr;
        DM.OnStart = nullptr;
        DM.OnDone = nullptr;
        DM.OnDoneInThread = nullptr;
        DM.OnAttemptFailed = nullptr;
        DM.OnFailed = nullptr;
        DM.OnMoreItemsNeeded = nullptr;
        DM.OnRedirect = nullptr;
        DM.OnWork = nullptr;
        DM.OnWorkBegin = nullptr;
        DM.OnGetCookies = nullptr;
        Server.ReleaseStalled();
        DM.DeleteAll();
        DM.WaitForDeletedItems();
    }

    // A listed item for APath of the fixture server; not started.
    TDownloadItem *AddItem(const QString &AUrl, const QString &ALocal = QString())
    {
        auto item = std::make_unique<TDownloadItem>();
        item->SetUrl(AUrl);
        item->SetLocalDir(ALocal.isEmpty() ? Local : ALocal);
        const int at = DM.Add(std::move(item));
        return at < 0 ? nullptr : DM.Items(at);
    }

    TDownloadItem *StartItem(const QString &AUrl)
    {
        TDownloadItem *item = AddItem(AUrl);
        item->Start();
        return item;
    }

    bool WaitEnded(TDownloadItem *I, int AMs = 8000)
    {
        return WaitFor(
            [&] {
                const TDownloadPhase p = I->Phase();
                return (p == dpDone || p == dpFailed || p == dpStopped) && I->HTTPClient() == nullptr &&
                       DM.StartedItems() == 0;
            },
            AMs);
    }

    // One attempt at a fixture route answering ABytes as AType; the listed item.
    TDownloadItem *StartRoute(const QString &AName, const QByteArray &ABytes, const QByteArray &AType)
    {
        Server.Route(QStringLiteral("/") + AName, [ABytes, AType](const TFixtureRequest &) {
            return TFixtureResponse::Text(ABytes, 200, AType);
        });
        TDownloadItem *item = AddItem(Server.Url(QStringLiteral("/") + AName));
        item->SetAttempts(1);
        item->Start();
        return item;
    }

    // Until nothing runs and the item with this id is gone, deleted or ended.
    bool WaitSettled(int32_t AId)
    {
        return WaitFor([&] {
            const TDownloadItem *listed = Listed(AId);
            if (DM.StartedItems() != 0)
                return false;
            if (!listed || listed->Deleted())
                return true;
            const TDownloadPhase p = listed->Phase();
            return p == dpDone || p == dpFailed || p == dpStopped;
        });
    }

    // The item with this id while the manager still lists it, else null: a
    // deleted item is freed as soon as nothing runs, so a test never reads
    // one through an old pointer.
    TDownloadItem *Listed(int32_t AId) const
    {
        const int at = DM.IndexByUniqueID(AId);
        return at < 0 ? nullptr : DM.Items(at);
    }

    QStringList PartFiles() const { return QDir(Local).entryList({QStringLiteral("*.part")}, QDir::Files); }

    QTemporaryDir Dir;
    QString Local;
    TFixtureHttpServer Server;
    TDownloadManager DM;
    TRecorder Events;
};

// ---- Requests ----

TEST_F(DownloadManagerTest, RequestHeadersInOrderWithValues)
{
    Server.Route("/h.txt",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text("hello", 200, "text/plain"); });
    SetUrlCookie(Server.Url("/"), QStringLiteral("session=abc; Path=/"));
    TDownloadItem *item = AddItem(Server.Url("/h.txt"));
    item->SetReferer(QStringLiteral("http://user:secret@referrer.example/page"));
    item->SetUserAgent(QStringLiteral("TestAgent/1.0"));
    item->Start();
    ASSERT_TRUE(WaitEnded(item));
    ASSERT_EQ(item->Phase(), dpDone);

    const auto requests = Server.Requests();
    ASSERT_EQ(requests.size(), 1);
    const TFixtureRequest &r = requests[0];
    EXPECT_EQ(r.Method, "GET");
    EXPECT_EQ(r.Version, "HTTP/1.1");
    EXPECT_EQ(r.HeaderNames(), (QList<QByteArray>{"Host", "Accept", "User-Agent", "Referer", "Connection",
                                                  "Accept-Language", "Accept-Encoding", "Cookie"}));
    EXPECT_EQ(r.Header("Host"), QStringLiteral("127.0.0.1:%1").arg(Server.Port()).toLatin1());
    EXPECT_EQ(r.Header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_EQ(r.Header("User-Agent"), "TestAgent/1.0");
    EXPECT_EQ(r.Header("Referer"), "http://referrer.example/page");
    EXPECT_EQ(r.Header("Connection"), "keep-alive");
    EXPECT_EQ(r.Header("Accept-Language"), "en-US;q=0.7,en;q=0.3");
    EXPECT_EQ(r.Header("Accept-Encoding"), "gzip, deflate, br");
    EXPECT_EQ(r.Header("Cookie"), "session=abc");
    EXPECT_EQ(testutil::ReadFileBytes(Local + "h.txt"), "hello");
    EXPECT_EQ(item->FileName(), Local + "h.txt");
    EXPECT_TRUE(PartFiles().isEmpty());
}

TEST_F(DownloadManagerTest, WorkerKeepsItsConnectionForTheHostsNextFile)
{
    Server.RoutePrefix("/ka/", [](const TFixtureRequest &R) {
        auto resp = TFixtureResponse::Text("kept " + R.Path(), 200, "text/plain");
        resp.KeepAlive = !R.Path().contains("close");
        return resp;
    });
    DM.SetMaxConcurrents(1);
    const auto fetch = [&](const QString &AName) {
        TDownloadItem *item = StartItem(Server.Url("/ka/" + AName));
        EXPECT_TRUE(WaitEnded(item)) << AName.toStdString();
        EXPECT_EQ(item->Phase(), dpDone) << AName.toStdString();
        EXPECT_EQ(testutil::ReadFileBytes(Local + AName), "kept /ka/" + AName.toUtf8());
        return Server.Requests().last().Connection;
    };
    struct TStep {
        const char *Name;
        bool SameConnection; // as the step before
        bool CloseIdleFirst; // the server drops its idle connections first
    };
    const std::vector<TStep> steps = {
        {"a.txt", false, false},
        {"b.txt", true, false},
        {"c.txt", true, false},
        // The server closes the connection with its answer: the next file needs a new one.
        {"close.txt", true, false},
        {"d.txt", false, false},
        // A kept connection that the server dropped meanwhile is replaced without a failure.
        {"e.txt", false, true},
        {"f.txt", true, false}};
    int previous = 0;
    for (const TStep &step : steps) {
        SCOPED_TRACE(step.Name);
        if (step.CloseIdleFirst) {
            Server.CloseIdleConnections();
            QThread::msleep(50); // let the close reach the client's socket
        }
        const int connection = fetch(QString::fromLatin1(step.Name));
        if (previous != 0)
            EXPECT_EQ(connection == previous, step.SameConnection);
        previous = connection;
    }
    for (const TFixtureRequest &r : Server.Requests())
        EXPECT_EQ(r.Header("Connection"), "keep-alive");
}

TEST_F(DownloadManagerTest, AddCopiesManagerSettingsAndKeepsKeyOrder)
{
    DM.SetAttempts(7);
    DM.SetPauseBetweenAttempts(9);
    DM.SetUserAgent(QStringLiteral("UA"));
    auto item = std::make_unique<TDownloadItem>();
    EXPECT_EQ(item->Phase(), dpStopped);
    EXPECT_EQ(item->DownloadStreamType(), dsFile);
    EXPECT_EQ(item->Attempts(), 1);
    EXPECT_EQ(item->PauseBetweenAttempts(), 30);
    EXPECT_EQ(item->index(), -1);
    item->SetAttempts(2);
    item->SetUrl(QStringLiteral("http://example.test/b"));
    TDownloadItem *b = DM.Items(DM.Add(std::move(item)));
    EXPECT_EQ(b->Attempts(), 7);
    EXPECT_EQ(b->PauseBetweenAttempts(), 9);
    EXPECT_EQ(b->UserAgent(), QStringLiteral("UA"));
    EXPECT_GE(b->UniqueID(), 10);
    TDownloadItem *a = AddItem(QStringLiteral("http://example.test/A"));
    TDownloadItem *c = AddItem(QStringLiteral("http://example.test/c"));
    ASSERT_EQ(DM.Count(), 3);
    EXPECT_EQ(DM.Items(0), a);
    EXPECT_EQ(DM.Items(1), b);
    EXPECT_EQ(DM.Items(2), c);
    EXPECT_EQ(b->index(), 1);
    EXPECT_EQ(DM.IndexByUrl(QStringLiteral("HTTP://EXAMPLE.TEST/B")), 1);
    EXPECT_EQ(DM.IndexByUniqueID(c->UniqueID()), 2);
    EXPECT_EQ(DM.IndexByUrl(QStringLiteral("http://example.test/zz")), -1);
    EXPECT_EQ(DownloadPhaseNames[dpHead], QStringLiteral("Connecting..."));
    EXPECT_EQ(DownloadPhaseNames[dpWait], QStringLiteral("Paused"));
}

TEST_F(DownloadManagerTest, DuplicateUrlsAreListedOnceAndRaiseNoAddEvent)
{
    QList<TDownloadItem *> added;
    DM.OnAddItem = [&](TDownloadManager *, TDownloadItem *I) { added << I; };
    TDownloadItem *first = AddItem(QStringLiteral("http://example.test/Pic.jpg"));
    for (const QString &same : {QStringLiteral("HTTP://EXAMPLE.TEST/PIC.JPG"),
                                QStringLiteral("http://user:pw@example.test/Pic.jpg")}) {
        auto item = std::make_unique<TDownloadItem>();
        item->SetUrl(same);
        EXPECT_EQ(DM.Add(std::move(item)), 0) << same.toStdString();
    }
    EXPECT_EQ(DM.Count(), 1);
    EXPECT_EQ(DM.Items(0), first);
    EXPECT_EQ(added, QList<TDownloadItem *>{first});
}

TEST_F(DownloadManagerTest, PathAndQueryEncoding)
{
    Server.RoutePrefix("/", [](const TFixtureRequest &) { return TFixtureResponse::Text("x"); });
    TDownloadItem *item = StartItem(Server.Url("/a b/%41*c.txt?q=a b+c&x=%41&amp=%26&u=\xC3\xA9"));
    ASSERT_TRUE(WaitEnded(item));
    const auto requests = Server.Requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].Target, "/a%20b/%41%2Ac.txt?q=a%20b%2Bc&x=A&amp=%26&u=%C3%A9");
}

// ---- Retries ----

struct TRetryCase {
    int Status;
    int Attempts;
    int ExpectedRequests;
    bool Retried;
};

TEST_F(DownloadManagerTest, RetryRuleByStatus)
{
    const std::vector<TRetryCase> cases = {
        {404, 3, 1, false}, {401, 3, 1, false}, {403, 3, 1, false}, {301, 3, 1, false}, {400, 2, 2, true},
        {408, 2, 2, true},  {429, 2, 2, true},  {449, 2, 2, true},  {500, 2, 2, true},  {503, 3, 3, true},
    };
    DM.SetMaxConcurrents(int(cases.size()));
    DM.SetPauseBetweenAttempts(0);
    // The owner keeps redirects unfollowed (Handled stays true).
    DM.OnRedirect = [](TDownloadItem *, QString &, int32_t &, bool &, QString &) {};
    std::map<TDownloadItem *, TRetryCase> items;
    for (const TRetryCase &c : cases) {
        const QString path = QStringLiteral("/status/%1").arg(c.Status);
        Server.Route(path, [c](const TFixtureRequest &) {
            if (c.Status == 301)
                return TFixtureResponse::Redirect("/elsewhere", 301);
            return TFixtureResponse::Text("no", c.Status);
        });
        auto item = std::make_unique<TDownloadItem>();
        item->SetUrl(Server.Url(path));
        item->SetLocalDir(Local);
        TDownloadItem *it = DM.Items(DM.Add(std::move(item)));
        it->SetAttempts(c.Attempts);
        items[it] = c;
    }
    for (auto &entry : items)
        entry.first->Start();
    ASSERT_TRUE(WaitFor(
        [&] {
            for (auto &entry : items)
                if (Events.CountOf(entry.first, "failed GET") == 0)
                    return false;
            return true;
        },
        10000));
    for (auto &entry : items) {
        const TRetryCase &c = entry.second;
        TDownloadItem *it = entry.first;
        SCOPED_TRACE(c.Status);
        EXPECT_EQ(Server.RequestCount(QStringLiteral("/status/%1").arg(c.Status).toLatin1()),
                  c.ExpectedRequests);
        EXPECT_EQ(Events.CountOf(it, "failed GET"), 1);
        EXPECT_EQ(Events.CountOf(it, "attemptfailed GET"), c.ExpectedRequests - 1);
        EXPECT_EQ(it->UsedAttempts(), c.ExpectedRequests);
        EXPECT_EQ(it->Phase(), dpFailed);
        EXPECT_EQ(it->LastResponseCode(), c.Status);
    }
    EXPECT_TRUE(PartFiles().isEmpty());
}

TEST_F(DownloadManagerTest, RetryWaitsForThePauseAndASuccessEndsIt)
{
    std::atomic<int> calls{0};
    Server.Route("/flaky.txt", [&](const TFixtureRequest &) {
        return ++calls < 3 ? TFixtureResponse::Text("busy", 503) : TFixtureResponse::Text("finally", 200);
    });
    DM.SetPauseBetweenAttempts(2);
    TDownloadItem *item = AddItem(Server.Url("/flaky.txt"));
    item->SetAttempts(3);
    QList<int> failTicks, startTicks;
    DM.OnAttemptFailed = [&](TDownloadItem *, const QString &) { failTicks << DM.Ticks(); };
    DM.OnPhaseChanged = [&](TDownloadManager *, TDownloadItem *I) {
        if (I->Phase() == dpStarting)
            startTicks << DM.Ticks();
    };
    DM.OnDone = [&](TDownloadItem *I, const QString &M) { Events.Note(I, "done " + M); };
    item->Start();
    ASSERT_TRUE(WaitFor([&] { return item->Phase() == dpWait; }));
    // Ticks by hand are ticks too: the pause is counted in ticks, and so is
    // what is left of it.
    EXPECT_EQ(item->SecondsToNextAttempt(), 2);
    DM.TimerTick();
    EXPECT_EQ(item->SecondsToNextAttempt(), 1);
    DM.TimerTick();
    EXPECT_NE(item->Phase(), dpWait);
    EXPECT_EQ(item->SecondsToNextAttempt(), 0);
    ASSERT_TRUE(WaitFor([&] { return Events.CountOf(item, "done GET") == 1; }, 10000));
    EXPECT_EQ(calls.load(), 3);
    ASSERT_EQ(failTicks.size(), 2);
    ASSERT_EQ(startTicks.size(), 3);
    EXPECT_EQ(startTicks[1] - failTicks[0], 2);
    EXPECT_EQ(startTicks[2] - failTicks[1], 2);
    EXPECT_EQ(Events.CountOf(item, "failed GET"), 0);
    EXPECT_EQ(item->UsedAttempts(), 3);
    EXPECT_EQ(testutil::ReadFileBytes(Local + "flaky.txt"), "finally");
}

TEST_F(DownloadManagerTest, ConnectionRefusedIsRetriedAndPauseZeroDoesNotHang)
{
    DM.SetPauseBetweenAttempts(0);
    const quint16 dead = [] {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }();
    TDownloadItem *item = AddItem(QStringLiteral("http://127.0.0.1:%1/x.bin").arg(dead));
    item->SetAttempts(2);
    item->Start();
    ASSERT_TRUE(WaitFor([&] { return Events.CountOf(item, "failed GET") == 1; }, 6000));
    EXPECT_EQ(Events.CountOf(item, "attemptfailed GET"), 1);
    EXPECT_EQ(item->UsedAttempts(), 2);
}

// ---- Watchdog ----

TEST_F(DownloadManagerTest, WatchdogDisconnectsAStalledTransferAfter60Ticks)
{
    struct TCase {
        const char *Name;
        TFixtureResponse::TBehaviour Behaviour;
        bool Tls; // a TLS handshake with a server that never answers it
    };
    const std::vector<TCase> cases = {{"body", TFixtureResponse::bhStallAfterHeaders, false},
                                      {"headers", TFixtureResponse::bhStallBeforeHeaders, false},
                                      {"handshake", TFixtureResponse::bhNormal, true}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = QStringLiteral("/stall-") + c.Name;
        Server.Route(path, [c](const TFixtureRequest &) {
            TFixtureResponse r = TFixtureResponse::Text(QByteArray(1000, 'x'));
            r.Behaviour = c.Behaviour;
            return r;
        });
        const QString url =
            c.Tls ? QStringLiteral("https://127.0.0.1:%1%2").arg(Server.Port()).arg(path) : Server.Url(path);
        TDownloadItem *item = AddItem(url);
        item->SetAttempts(1);
        item->Start();
        if (c.Tls)
            ASSERT_TRUE(WaitFor([&] { return item->Phase() == dpHead; }));
        else
            ASSERT_TRUE(WaitFor([&] { return Server.RequestCount(path.toLatin1()) == 1; }));
        QThread::msleep(50);
        QCoreApplication::processEvents();
        for (int i = 0; i < 55; ++i)
            DM.TimerTick();
        QCoreApplication::processEvents();
        QThread::msleep(100);
        QCoreApplication::processEvents();
        EXPECT_TRUE(item->Started()) << "disconnected too early";
        for (int i = 0; i < 5; ++i)
            DM.TimerTick();
        ASSERT_TRUE(WaitFor([&] { return Events.CountOf(item, "failed GET") == 1; }, 3000));
        EXPECT_TRUE(item->Failed());
        EXPECT_TRUE(PartFiles().isEmpty());
    }
    Server.ReleaseStalled();
}

// A server that trickles (a byte every few milliseconds here, between every
// two ticks) never lets the no-byte count run out; its average over the
// watchdog's window is far below the minimum, so it is disconnected all the
// same, at the end of the window.
TEST_F(DownloadManagerTest, WatchdogDisconnectsATricklingTransferAtTheEndOfItsWindow)
{
    Server.Route("/trickle.bin", [](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(QByteArray(100000, 't'), 200, "application/octet-stream");
        r.Behaviour = TFixtureResponse::bhTrickle;
        r.TrickleBytes = 1;
        r.TrickleIntervalMs = 5;
        return r;
    });
    TDownloadItem *item = AddItem(Server.Url("/trickle.bin"));
    item->SetAttempts(1);
    item->Start();
    ASSERT_TRUE(WaitFor([&] { return item->BytesReceived() > 0; }));
    for (int i = 0; i < 59; ++i) {
        const int64_t before = item->BytesReceived();
        ASSERT_TRUE(WaitFor([&] { return item->BytesReceived() > before; }, 3000));
        DM.TimerTick();
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(item->Started()) << "disconnected before the window ended";
    const int64_t before = item->BytesReceived();
    ASSERT_TRUE(WaitFor([&] { return item->BytesReceived() > before; }, 3000));
    DM.TimerTick();
    ASSERT_TRUE(WaitFor([&] { return Events.CountOf(item, "failed GET") == 1; }, 3000));
    EXPECT_LT(item->BytesReceived(), 6000);
    EXPECT_TRUE(PartFiles().isEmpty());
    Server.ReleaseStalled();
}

// Two transfers stall together: one disconnect per tick, the last item first,
// and each is disconnected only once.
TEST_F(DownloadManagerTest, WatchdogDisconnectsOneStalledTransferPerTick)
{
    Server.RoutePrefix("/stall2/", [](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(QByteArray(1000, 'x'));
        r.Behaviour = TFixtureResponse::bhStallAfterHeaders;
        return r;
    });
    int disconnects = 0;
    DM.OnDisconnected = [&](TDownloadItem *) { ++disconnects; };
    TDownloadItem *first = AddItem(Server.Url("/stall2/a.bin"));
    TDownloadItem *last = AddItem(Server.Url("/stall2/b.bin"));
    ASSERT_EQ(DM.IndexOf(first), 0);
    for (TDownloadItem *item : {first, last}) {
        item->SetAttempts(1);
        item->Start();
    }
    ASSERT_TRUE(WaitFor([&] {
        return Server.RequestCount("/stall2/a.bin") == 1 && Server.RequestCount("/stall2/b.bin") == 1;
    }));
    QThread::msleep(50);
    QCoreApplication::processEvents();
    for (int i = 0; i < 60; ++i)
        DM.TimerTick();
    ASSERT_TRUE(WaitFor([&] { return Events.CountOf(last, "failed GET") == 1; }, 3000));
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_TRUE(first->Started()) << "only one transfer is disconnected per tick";
    DM.TimerTick();
    ASSERT_TRUE(WaitFor([&] { return Events.CountOf(first, "failed GET") == 1; }, 3000));
    for (int i = 0; i < 5; ++i)
        DM.TimerTick();
    QCoreApplication::processEvents();
    EXPECT_EQ(disconnects, 2);
    DM.OnDisconnected = nullptr;
    Server.ReleaseStalled();
}

// ---- Queue ----

TEST_F(DownloadManagerTest, MaxConcurrentsAndKeyOrder)
{
    std::atomic<int> running{0}, peak{0};
    QStringList order;
    Server.RoutePrefix("/q/", [&](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(QByteArray(200, 'z'));
        r.Behaviour = TFixtureResponse::bhTrickle;
        r.TrickleBytes = 50;
        r.TrickleIntervalMs = 30;
        return r;
    });
    DM.SetMaxConcurrents(2);
    int moreWhileFull = 0;
    int peakStarted = 0;
    DM.OnMoreItemsNeeded = [&](TDownloadManager *M) {
        // Two transferring and two started ahead of a free slot fill the manager.
        if (M->StartedItems() + M->WaitingItems() >= 4)
            ++moreWhileFull;
    };
    DM.OnPhaseChanged = [&](TDownloadManager *M, TDownloadItem *I) {
        if (I->Phase() == dpStarting)
            order << I->Url().mid(I->Url().lastIndexOf('/'));
        int n = 0, started = 0;
        for (int i = 0; i < M->Count(); ++i) {
            const TDownloadPhase p = M->Items(i)->Phase();
            n += p == dpHead || p == dpGet ? 1 : 0;
            started += M->Items(i)->Started() ? 1 : 0;
        }
        running = n;
        peak = std::max(peak.load(), n);
        peakStarted = std::max(peakStarted, started);
        EXPECT_LE(M->StartedItems(), 2);
    };
    QList<TDownloadItem *> items;
    for (const char *name : {"e", "a", "d", "b", "c"})
        items << AddItem(Server.Url(QStringLiteral("/q/%1.bin").arg(QLatin1String(name))));
    DM.BeginUpdate();
    for (TDownloadItem *i : items)
        i->Start();
    DM.EndUpdate(true);
    ASSERT_TRUE(WaitFor(
        [&] {
            for (TDownloadItem *i : items)
                if (i->Phase() != dpDone)
                    return false;
            return true;
        },
        10000));
    EXPECT_EQ(peak.load(), 2);
    EXPECT_EQ(peakStarted, 4); // two of them ahead of a free slot
    EXPECT_EQ(moreWhileFull, 0);
    ASSERT_EQ(order.size(), 5);
    // Workers start in key order, not in the order of adding.
    EXPECT_EQ(order, (QStringList{"/a.bin", "/b.bin", "/c.bin", "/d.bin", "/e.bin"}));
    EXPECT_EQ(Server.Requests().size(), 5);
}

// With every slot busy, the next items are started ahead on the main thread
// (their Starting phase and password request done) and wait for a worker;
// the worker that ends its transfer takes the next one without asking the
// main thread. They show no start of a transfer while they wait.
TEST_F(DownloadManagerTest, ItemsStartedAheadBeginWhenAWorkerIsFreeWithoutTheMainThread)
{
    Server.Route("/ahead/a.bin", [](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(QByteArray(1000, 'a'));
        r.Behaviour = TFixtureResponse::bhStallAfterHeaders;
        return r;
    });
    Server.RoutePrefix("/ahead/", [](const TFixtureRequest &R) { return TFixtureResponse::Text(R.Path()); });
    DM.SetMaxConcurrents(1);
    QStringList asked;
    DM.OnGetPassword = [&](TDownloadManager *, const QString &AUrl, QString &ALogin, QString &APassword) {
        asked << AUrl.mid(AUrl.lastIndexOf('/') + 1);
        ALogin = QStringLiteral("user");
        APassword = QStringLiteral("pw");
    };
    TDownloadItem *a = AddItem(Server.Url("/ahead/a.bin"));
    TDownloadItem *b = AddItem(Server.Url("/ahead/b.bin"));
    TDownloadItem *c = AddItem(Server.Url("/ahead/c.bin"));
    a->SetAttempts(1);
    for (TDownloadItem *i : {a, b, c})
        i->Start();
    ASSERT_TRUE(WaitFor([&] { return a->Phase() == dpGet; }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(b->Phase(), dpStarting);
    EXPECT_EQ(c->Phase(), dpQueued); // one slot: one item ahead
    EXPECT_EQ(DM.StartedItems(), 1);
    EXPECT_EQ(DM.WaitingItems(), 1);
    EXPECT_EQ(asked, (QStringList{"a.bin", "b.bin"}));
    EXPECT_EQ(Events.CountOf(b, "start HEAD"), 0);
    EXPECT_EQ(Server.RequestCount("/ahead/b.bin"), 0);

    // The main thread serves nothing from here on: the end of "a" cannot reach it.
    Server.ReleaseStalled();
    QElapsedTimer timer;
    timer.start();
    while (Server.RequestCount("/ahead/b.bin") == 0 && timer.elapsed() < 5000)
        QThread::msleep(2);
    ASSERT_EQ(Server.RequestCount("/ahead/b.bin"), 1);
    const QList<TFixtureRequest> requests = Server.Requests();
    for (const TFixtureRequest &r : requests)
        if (r.Path() == "/ahead/b.bin")
            EXPECT_EQ(r.Header("Authorization"), "Basic dXNlcjpwdw==");

    ASSERT_TRUE(WaitFor([&] { return b->Phase() == dpDone && c->Phase() == dpDone; }));
    EXPECT_EQ(Events.PerItem[b], (QStringList{"start HEAD", "done HEAD", "start GET", "done GET"}));
    EXPECT_EQ(Events.CountOf(a, "failed GET"), 1);
    EXPECT_EQ(asked, (QStringList{"a.bin", "b.bin", "c.bin"}));
    DM.OnGetPassword = nullptr;
}

// Priority items (the user's own downloads) start before every queued item
// without the flag, whatever their keys, and ahead of the items started
// ahead of a free slot; they wait for a free slot like any other. Each kind
// keeps the list's order. The transfers end one at a time here (the test
// stops them), so the order of the requests is exact.
TEST_F(DownloadManagerTest, PriorityItemsStartBeforeTheQueuedOthersWithinTheLimit)
{
    Server.RoutePrefix("/", [](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(QByteArray(1000, 'p'));
        r.Behaviour = TFixtureResponse::bhStallBeforeHeaders;
        return r;
    });
    DM.SetMaxConcurrents(2);
    DM.OnPhaseChanged = [](TDownloadManager *M, TDownloadItem *) { EXPECT_LE(M->StartedItems(), 2); };
    std::map<QByteArray, TDownloadItem *> byPath;
    auto add = [&](const QString &APath) {
        TDownloadItem *item = AddItem(Server.Url(APath));
        item->SetAttempts(1);
        byPath[APath.toUtf8()] = item;
        return item;
    };
    // A long queue, listed out of order.
    std::vector<int> numbers(30);
    std::iota(numbers.begin(), numbers.end(), 0);
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
    DM.BeginUpdate();
    for (int n : numbers)
        add(QStringLiteral("/p/%1.jpg").arg(n, 2, 10, QLatin1Char('0')))->Start();
    DM.EndUpdate(true);
    // Until the stopped item's worker has ended, the next transfer has begun
    // and two items wait, started ahead of a free slot.
    auto settled = [&](int ARequests, TDownloadItem *AStopped = nullptr) {
        return WaitFor([&] {
            return (!AStopped || !AStopped->HTTPClient()) && Server.Requests().size() == ARequests &&
                   DM.StartedItems() == 2 && DM.WaitingItems() == 2;
        });
    };
    ASSERT_TRUE(settled(2));

    // Keys after every one of the others, added last and out of order.
    TDownloadItem *b = add("/w/b.pllist");
    TDownloadItem *a = add("/w/a.pllist");
    for (TDownloadItem *item : {b, a}) {
        item->SetPriority(true);
        item->Start();
    }
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(a->Phase(), dpQueued); // every slot is taken
    EXPECT_EQ(b->Phase(), dpQueued);

    const char *const ends[] = {"/p/00.jpg", "/p/01.jpg", "/p/02.jpg", "/w/a.pllist", "/w/b.pllist"};
    for (int i = 0; i < 5; ++i) {
        TDownloadItem *item = byPath[ends[i]];
        ASSERT_TRUE(item->Started()) << ends[i];
        item->Stop(false);
        ASSERT_TRUE(settled(3 + i, item)) << ends[i];
        EXPECT_EQ(item->Phase(), dpStopped);
    }
    QStringList order;
    for (const TFixtureRequest &r : Server.Requests())
        order << QString::fromUtf8(r.Path());
    // The first two begin together.
    std::sort(order.begin(), order.begin() + std::min<qsizetype>(2, order.size()));
    EXPECT_EQ(order, (QStringList{"/p/00.jpg", "/p/01.jpg", "/p/02.jpg", "/w/a.pllist", "/w/b.pllist",
                                  "/p/03.jpg", "/p/04.jpg"}));
}

// The free slots are shared by creator (Data2): the window's own items
// (priority) go first; a page's long queue and a running project's files
// take turns, whatever their keys and however long either queue is; a
// project that adds one file each time it is asked gets its turns as well,
// without its queue in the manager growing. One connection and one item
// started ahead of it; the test ends the transfers one at a time, so the
// order of the requests is exact.
TEST_F(DownloadManagerTest, CreatorsTakeTurnsForFreeSlotsAfterTheWindowsOwnItems)
{
    Server.RoutePrefix("/", [](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(QByteArray(1000, 's'));
        r.Behaviour = TFixtureResponse::bhStallBeforeHeaders;
        return r;
    });
    // Data2 of the two creators: the window (its page's downloads and its own) and a project.
    int window = 0, project = 0;
    enum TFeed { fQueued, fWhenAsked };
    const struct {
        const char *Name;
        TFeed Feed;
        int OwnAfter; // the window's own two items are added after this many requests; -1: none
    } cases[] = {
        {"a project's files queued at once", fQueued, -1},
        {"a project adding a file when asked", fWhenAsked, -1},
        {"the window's own items added meanwhile", fQueued, 5},
        {"the window's own items, a project adding when asked", fWhenAsked, 5},
    };
    const int steps = 16;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        Server.ClearRequests();
        TDownloadManager dm;
        dm.SetMaxConcurrents(1);
        std::map<QByteArray, TDownloadItem *> byPath;
        auto add = [&](const QString &APath, void *ACreator, bool APriority = false) {
            auto item = std::make_unique<TDownloadItem>();
            item->SetUrl(Server.Url(APath));
            item->SetLocalDir(Local);
            item->SetData2(ACreator);
            item->SetPriority(APriority);
            TDownloadItem *listed = dm.Items(dm.Add(std::move(item)));
            listed->SetAttempts(1);
            byPath[APath.toUtf8()] = listed;
            listed->Start();
            return listed;
        };
        auto queuedOf = [&](void *ACreator) {
            int n = 0;
            for (int i = 0; i < dm.Count(); ++i)
                n += dm.Items(i)->Data2() == ACreator && dm.Items(i)->Phase() == dpQueued ? 1 : 0;
            return n;
        };
        // The project's files sort after the page's: in list order the page's whole queue would go first.
        int fed = 0, askedWhileQueued = 0;
        dm.BeginUpdate();
        for (int i = 0; i < 40; ++i)
            add(QStringLiteral("/a/page%1.jpg").arg(i, 2, 10, QLatin1Char('0')), &window);
        if (c.Feed == fQueued) {
            for (int i = 0; i < 40; ++i)
                add(QStringLiteral("/z/file%1.jpg").arg(i, 2, 10, QLatin1Char('0')), &project);
        } else {
            dm.OnMoreItemsNeeded = [&](TDownloadManager *) {
                askedWhileQueued += queuedOf(&project) > 0 ? 1 : 0;
                if (fed < 40)
                    add(QStringLiteral("/z/file%1.jpg").arg(fed++, 2, 10, QLatin1Char('0')), &project);
            };
        }
        dm.EndUpdate(true);

        QList<QByteArray> order;
        int ownAt = -1;
        for (int n = 1; n <= steps; ++n) {
            // One transfer, and one item started ahead of it.
            const bool settled = WaitFor([&] {
                return Server.Requests().size() == n && dm.StartedItems() == 1 && dm.WaitingItems() == 1;
            });
            ASSERT_TRUE(settled) << "request " << n;
            order << Server.Requests().constLast().Path();
            if (n == c.OwnAfter) {
                ownAt = n;
                add("/m/own2.pllist", &window, true);
                add("/m/own1.pllist", &window, true);
                for (int i = 0; i < 10; ++i)
                    QCoreApplication::processEvents();
                EXPECT_EQ(byPath["/m/own1.pllist"]->Phase(), dpQueued); // every slot is taken
            }
            TDownloadItem *running = byPath[order.constLast()];
            running->Stop(false);
            ASSERT_TRUE(WaitFor([&] { return running->HTTPClient() == nullptr; }));
        }
        // The window's own: next after the item that was already started ahead, in list order.
        if (c.OwnAfter >= 0) {
            ASSERT_GE(order.size(), ownAt + 3);
            EXPECT_EQ(order.mid(ownAt + 1, 2), (QList<QByteArray>{"/m/own1.pllist", "/m/own2.pllist"}));
            order.remove(ownAt + 1, 2);
        }
        // The others: the page's and the project's in turn, each in list order.
        QByteArray shape;
        int pages = 0, files = 0;
        for (const QByteArray &path : order) {
            const bool page = path.startsWith("/a/");
            shape += page ? 'p' : 'f';
            EXPECT_EQ(path,
                      page ? QStringLiteral("/a/page%1.jpg").arg(pages++, 2, 10, QLatin1Char('0')).toUtf8()
                           : QStringLiteral("/z/file%1.jpg").arg(files++, 2, 10, QLatin1Char('0')).toUtf8());
        }
        EXPECT_FALSE(shape.contains("pp")) << shape.constData();
        EXPECT_FALSE(shape.contains("ff")) << shape.constData();
        EXPECT_EQ(askedWhileQueued, 0);
        if (c.Feed == fWhenAsked)
            EXPECT_LE(queuedOf(&project), 1);
        dm.OnMoreItemsNeeded = nullptr;
        dm.DeleteAll();
        dm.WaitForDeletedItems();
    }
}

// A worker holds its start report back for a moment, so that a quick file
// reaches the owner in one message; a request the server is slow to answer
// still shows as started (row, phase, count) while it waits for the answer.
TEST_F(DownloadManagerTest, StartOfASlowRequestReachesTheOwnerWhileItWaits)
{
    Server.Route("/slow.bin", [](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(QByteArray(1000, 's'), 200, "application/octet-stream");
        r.Behaviour = TFixtureResponse::bhStallBeforeHeaders;
        return r;
    });
    Server.Route("/quick.bin", [](const TFixtureRequest &) {
        return TFixtureResponse::Text(QByteArray(1000, 'q'), 200, "application/octet-stream");
    });
    TDownloadItem *slow = AddItem(Server.Url("/slow.bin"));
    slow->SetAttempts(1);
    slow->Start();
    ASSERT_TRUE(WaitFor([&] { return Events.CountOf(slow, "start HEAD") == 1; }, 3000));
    EXPECT_EQ(slow->Phase(), dpHead);
    EXPECT_EQ(DM.StartedItems(), 1);
    EXPECT_EQ(Server.RequestCount("/slow.bin"), 1);
    EXPECT_TRUE(slow->Started()); // the answer has not come
    Server.ReleaseStalled();
    ASSERT_TRUE(WaitEnded(slow));

    TDownloadItem *quick = AddItem(Server.Url("/quick.bin"));
    quick->Start();
    ASSERT_TRUE(WaitEnded(quick));
    EXPECT_EQ(Events.PerItem[quick], (QStringList{"start HEAD", "done HEAD", "start GET", "done GET"}));
}

// An item waiting for a worker is stopped, deleted or held back at once: no
// transfer has to end first, and it never reaches the server.
TEST_F(DownloadManagerTest, ItemWaitingForAWorkerStopsAtOnceAndNeverLeaves)
{
    Server.Route("/hold/a.bin", [](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(QByteArray(1000, 'a'));
        r.Behaviour = TFixtureResponse::bhStallAfterHeaders;
        return r;
    });
    Server.RoutePrefix("/hold/", [](const TFixtureRequest &R) { return TFixtureResponse::Text(R.Path()); });
    DM.SetMaxConcurrents(1);
    TDownloadItem *a = AddItem(Server.Url("/hold/a.bin"));
    TDownloadItem *b = AddItem(Server.Url("/hold/b.bin"));
    TDownloadItem *c = AddItem(Server.Url("/hold/c.bin"));
    a->SetAttempts(1);
    a->Start();
    b->Start();
    ASSERT_TRUE(WaitFor([&] { return a->Phase() == dpGet && b->Phase() == dpStarting; }));

    // Were the stop to wait for a transfer to end, the stalled one ends after a while.
    QTimer release;
    release.setSingleShot(true);
    QObject::connect(&release, &QTimer::timeout, [&] { Server.ReleaseStalled(); });
    release.start(3000);
    QElapsedTimer timer;
    timer.start();
    b->Stop(true);
    EXPECT_LT(timer.elapsed(), 2000);
    release.stop();
    EXPECT_EQ(b->Phase(), dpStopped);
    EXPECT_EQ(DM.WaitingItems(), 0);
    EXPECT_EQ(b->UsedAttempts(), 0);

    // A speed limit takes back what waits, and starts nothing ahead.
    c->Start();
    ASSERT_TRUE(WaitFor([&] { return c->Phase() == dpStarting && DM.WaitingItems() == 1; }));
    DM.SetMaxBytesPerSec(1000000);
    ASSERT_TRUE(WaitFor([&] { return c->Phase() == dpQueued && DM.WaitingItems() == 0; }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(c->Phase(), dpQueued);
    EXPECT_EQ(c->HTTPClient(), nullptr);
    const int32_t bId = b->UniqueID();
    b->Del();
    DM.TimerTick();
    EXPECT_EQ(Listed(bId), nullptr);

    // Once the slot is free the held-back item runs, under the limit.
    bool throttled = false;
    DM.OnStart = [&](TDownloadItem *I, const QString &) {
        if (I == c)
            throttled = I->HTTPClient() && I->HTTPClient()->Intercept();
    };
    Server.ReleaseStalled();
    ASSERT_TRUE(WaitFor([&] { return c->Phase() == dpDone; }));
    EXPECT_TRUE(throttled);
    EXPECT_EQ(Server.RequestCount("/hold/b.bin"), 0);
    EXPECT_TRUE(Events.Log.filter("attemptfailed").isEmpty());
    DM.SetMaxBytesPerSec(0);
}

// The stall watchdog leaves alone an item that waits for a worker: it has
// not begun a transfer, however long it waits.
TEST_F(DownloadManagerTest, WatchdogLeavesItemsWaitingForAWorkerAlone)
{
    Server.Route("/wd/a.bin", [](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(QByteArray(1000, 'a'));
        r.Behaviour = TFixtureResponse::bhStallAfterHeaders;
        return r;
    });
    Server.Route("/wd/b.bin", [](const TFixtureRequest &) { return TFixtureResponse::Text("b"); });
    DM.SetMaxConcurrents(1);
    TDownloadItem *a = AddItem(Server.Url("/wd/a.bin"));
    TDownloadItem *b = AddItem(Server.Url("/wd/b.bin"));
    a->SetAttempts(1);
    b->SetAttempts(1);
    a->Start();
    b->Start();
    ASSERT_TRUE(WaitFor([&] { return a->Phase() == dpGet && b->Phase() == dpStarting; }));
    for (int i = 0; i < 60; ++i)
        DM.TimerTick();
    ASSERT_TRUE(WaitFor([&] { return b->Phase() == dpDone || b->Phase() == dpFailed; }));
    EXPECT_EQ(Events.CountOf(a, "failed GET"), 1);
    EXPECT_EQ(Events.PerItem[b].filter("failed").size(), 0);
    EXPECT_EQ(Events.CountOf(b, "done GET"), 1);
}

// A file left at the temporary name (an earlier run's, killed) is never
// written into or removed: the body goes to a free name beside it. Both
// ways a body reaches its file: one the owner decided on first (a page
// type), and a small picture whole before the owner's decision.
TEST_F(DownloadManagerTest, TemporaryNameTakenByALeftoverGetsAFreeName)
{
    for (const QByteArray type : {QByteArray("text/html"), QByteArray("image/jpeg")}) {
        SCOPED_TRACE(type.toStdString());
        const QString path = QStringLiteral("/left-") + QString::fromLatin1(type).section('/', 1) + ".bin";
        Server.Route(path,
                     [type](const TFixtureRequest &) { return TFixtureResponse::Text("fresh", 200, type); });
        TDownloadItem *item = AddItem(Server.Url(path));
        const QString hex =
            QStringLiteral("%1").arg(quint32(item->UniqueID()), 8, 16, QLatin1Char('0')).toUpper();
        const QString leftover = Local + path.mid(1) + "." + hex + ".part";
        ASSERT_TRUE(testutil::WriteFileBytes(leftover, "old part"));
        item->Start();
        ASSERT_TRUE(WaitEnded(item));
        EXPECT_EQ(item->Phase(), dpDone);
        EXPECT_EQ(testutil::ReadFileBytes(Local + path.mid(1)), "fresh");
        EXPECT_EQ(testutil::ReadFileBytes(leftover), "old part");
        QFile::remove(leftover);
    }
}

// ---- Content-Disposition and file names ----

struct TDispositionCase {
    QByteArray Header;
    QString PresetRenameTo;
    QString ExpectedFile; // relative to the local folder
};

TEST_F(DownloadManagerTest, ContentDispositionNames)
{
    const std::vector<TDispositionCase> cases = {
        {"attachment; filename=\"quoted name.jpg\"", QString(), "quoted name.jpg"},
        {"attachment; filename*=UTF-8''caf%C3%A9.png", QString(), "caf\u00e9.png"},
        {"attachment; filename=\"plain.png\"; filename*=utf-8''w%C3%BCnsch.png", QString(),
         "w\u00fcnsch.png"},
        {"attachment; filename*=ISO-8859-1'en'%E9t%E9.txt", QString(), "\u00e9t\u00e9.txt"},
        {"attachment; filename*=UTF-8''..%2F..%2Fup.txt", QString(), "up.txt"},
        {"attachment; filename*=UTF-8''c1%C2%85%C2%9Fgone.jpg", QString(), "c1gone.jpg"},
        {"attachment; filename=\"raw\xC2\x9F"
         "c1.jpg\"",
         QString(), "rawc1.jpg"},
        {"attachment; filename=\"tab\there.jpg\"", QString(), "tab_here.jpg"},
        {"attachment; filename='single''s.gif'; size=3", QString(), "single's.gif"},
        {"attachment; filename=\"x.jpg\"", QStringLiteral("owner.jpg"), "owner.jpg"},
        {"attachment; filename=\"../../escape.txt\"", QString(), "escape.txt"},
        {"attachment; filename=\"..\\..\\win.txt\"", QString(), "win.txt"},
        {"attachment; filename=\"..\"", QString(), "cd12.bin"},
        {"attachment", QString(), "cd13.bin"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const TDispositionCase &c = cases[i];
        SCOPED_TRACE(c.Header.toStdString());
        const QString path = QStringLiteral("/cd%1.bin").arg(i);
        Server.Route(path, [c](const TFixtureRequest &) {
            return TFixtureResponse::Text("data", 200, "application/octet-stream")
                .Header("Content-Disposition", c.Header);
        });
        TDownloadItem *item = AddItem(Server.Url(path));
        item->SetRenameTo(c.PresetRenameTo);
        item->Start();
        ASSERT_TRUE(WaitEnded(item));
        ASSERT_EQ(item->Phase(), dpDone);
        EXPECT_EQ(item->FileName(), Local + c.ExpectedFile);
        EXPECT_TRUE(QFileInfo::exists(Local + c.ExpectedFile));
    }
    // Nothing was written outside the local folder.
    EXPECT_FALSE(QFileInfo::exists(Dir.path() + "/escape.txt"));
    EXPECT_FALSE(QFileInfo::exists(Dir.path() + "/win.txt"));
    EXPECT_FALSE(QFileInfo::exists(Dir.path() + "/up.txt"));
}

TEST_F(DownloadManagerTest, ExistingFileGetsCounterUnlessOverwrite)
{
    Server.Route("/same.txt", [](const TFixtureRequest &) { return TFixtureResponse::Text("new"); });
    testutil::WriteFileBytes(Local + "same.txt", "old");
    TDownloadItem *item = StartItem(Server.Url("/same.txt"));
    ASSERT_TRUE(WaitEnded(item));
    EXPECT_EQ(item->FileName(), Local + "same-001.txt");
    EXPECT_EQ(testutil::ReadFileBytes(Local + "same.txt"), "old");
    EXPECT_EQ(testutil::ReadFileBytes(Local + "same-001.txt"), "new");

    item->SetOverwrite(true);
    item->Start();
    ASSERT_TRUE(WaitFor([&] { return Events.CountOf(item, "done GET") == 2; }));
    ASSERT_TRUE(WaitEnded(item));
    EXPECT_EQ(item->FileName(), Local + "same.txt");
    EXPECT_EQ(testutil::ReadFileBytes(Local + "same.txt"), "new");

    // MoveFileTo never replaces an existing file either.
    testutil::WriteFileBytes(Local + "sub/taken.txt", "taken");
    EXPECT_TRUE(item->MoveFileTo(Local + "sub/taken.txt"));
    EXPECT_EQ(item->FileName(), Local + "sub/taken-001.txt");
    EXPECT_EQ(testutil::ReadFileBytes(Local + "sub/taken.txt"), "taken");
    EXPECT_TRUE(item->MoveFileTo(item->FileName()));
    EXPECT_FALSE(QFileInfo::exists(Local + "same.txt"));

    // A file that is gone cannot be moved: false, and the name stays.
    ASSERT_TRUE(QFile::remove(Local + "sub/taken-001.txt"));
    EXPECT_FALSE(item->MoveFileTo(Local + "elsewhere.txt"));
    EXPECT_EQ(item->FileName(), Local + "sub/taken-001.txt");
    EXPECT_FALSE(QFileInfo::exists(Local + "elsewhere.txt"));
}

TEST_F(DownloadManagerTest, FailedFinalMoveIsAFailureAndLeavesNoTemporaryFile)
{
    Server.Route("/blocked.txt", [](const TFixtureRequest &) { return TFixtureResponse::Text("precious"); });
    testutil::WriteFileBytes(Local + "blocker", "a file where a folder should be");
    TDownloadItem *item = AddItem(Server.Url("/blocked.txt"));
    item->SetRenameTo(QStringLiteral("blocker/blocked.txt"));
    item->SetAttempts(1);
    item->Start();
    ASSERT_TRUE(WaitEnded(item));
    EXPECT_EQ(Events.CountOf(item, "done GET"), 0);
    EXPECT_EQ(Events.CountOf(item, "failed GET"), 1);
    EXPECT_EQ(item->Phase(), dpFailed);
    EXPECT_TRUE(PartFiles().isEmpty());
    EXPECT_EQ(testutil::ReadFileBytes(Local + "blocker"), "a file where a folder should be");
}

// Names at the file system's limit (in ASCII and in two-byte UTF-8): the
// second file with the same name gets a counter that still fits, and every
// name stays whole UTF-8.
TEST_F(DownloadManagerTest, UniqueNamesFitTheFileNameLimit)
{
    const QString names[] = {QString(251, QLatin1Char('n')) + ".jpg",
                             QString(125, QChar(0x00E9)) + "x.jpg"}; // 250 + 5 bytes
    for (const QString &name : names) {
        ASSERT_EQ(name.toUtf8().size(), 255);
        SCOPED_TRACE(name.left(3).toStdString());
        QStringList got;
        for (const char *folder : {"/a/", "/b/"}) {
            const QString path =
                QString::fromUtf8(QUrl::toPercentEncoding(QString::fromLatin1(folder) + name, "/"));
            Server.Route(path, [folder](const TFixtureRequest &) {
                return TFixtureResponse::Text(QByteArray("body of ") + folder, 200, "image/jpeg");
            });
            TDownloadItem *item = AddItem(Server.Url(path));
            item->SetAttempts(1);
            item->Start();
            ASSERT_TRUE(WaitEnded(item));
            ASSERT_EQ(item->Phase(), dpDone);
            got << item->FileName();
            EXPECT_EQ(testutil::ReadFileBytes(item->FileName()), QByteArray("body of ") + folder);
        }
        ASSERT_EQ(got.size(), 2);
        EXPECT_EQ(got[0], Local + name);
        EXPECT_NE(got[1], got[0]);
        const QString second = QFileInfo(got[1]).fileName();
        EXPECT_LE(second.toUtf8().size(), 255);
        EXPECT_TRUE(second.endsWith("-001.jpg")) << second.toStdString();
        EXPECT_EQ(QString::fromUtf8(second.toUtf8()), second); // no half character
        EXPECT_FALSE(second.contains(QChar::ReplacementCharacter));
        EXPECT_TRUE(PartFiles().isEmpty());
    }
}

// A file the disk refuses part of (here a file-size limit) is a failure, never
// a finished download: both when a large block fails while the body arrives
// and when only the last buffered bytes fail as the file is closed.
TEST_F(DownloadManagerTest, FileTheDiskCannotTakeWhollyIsAFailure)
{
    struct Case {
        const char *Name;
        int Size;
        rlim_t Limit;
    };
    const Case cases[] = {{"tail.bin", 12000, 8000}, {"large.bin", 600000, 300000}};
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Server.Route(QStringLiteral("/") + c.Name, [c](const TFixtureRequest &) {
            return TFixtureResponse::Text(QByteArray(c.Size, 'q'), 200, "application/octet-stream");
        });
        TDownloadItem *item = AddItem(Server.Url(QStringLiteral("/") + c.Name));
        item->SetAttempts(1);
        rlimit lim = old;
        lim.rlim_cur = c.Limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        item->Start();
        const bool ended = WaitEnded(item);
        setrlimit(RLIMIT_FSIZE, &old);
        ASSERT_TRUE(ended);
        EXPECT_EQ(Events.CountOf(item, "done GET"), 0);
        EXPECT_EQ(Events.CountOf(item, "failed GET"), 1);
        EXPECT_EQ(item->Phase(), dpFailed);
        EXPECT_FALSE(QFileInfo::exists(Local + c.Name));
        EXPECT_TRUE(PartFiles().isEmpty());
    }
    std::signal(SIGXFSZ, oldHandler);
}

// A compressed body that decodes to more than the disk holds is written
// until a look at the free space finds the room gone (or the disk itself says
// it is full); then the attempt ends for good: one request, one failure, no
// retry, nothing left behind. A body that fits is kept, however much it grew.
TEST_F(DownloadManagerTest, BodyLargerThanTheDiskEndsItsItemWithoutRetries)
{
    constexpr int64_t MiB = 1024 * 1024;
    TSmallDisk disk(48 * MiB);
    ASSERT_TRUE(disk.IsValid());
    std::printf("small disk: %s\n", disk.Mounted() ? "tmpfs mounted" : "free space reported by a stand-in");
    struct Case {
        const char *Name;
        int64_t Decoded;
        int64_t MinFree;
        bool FreeSpaceKnown;
        bool Kept;
    };
    std::vector<Case> cases = {
        {"bomb past the minimum free space", 1024 * MiB, 16 * MiB, true, false},
        {"bomb meets the disk's end, no minimum", 1024 * MiB, 0, true, false},
        {"picture that fits", 20 * MiB, 16 * MiB, true, true},
    };
    // Only a real small disk can say "no space" by itself.
    if (disk.Mounted())
        cases.push_back(
            {"bomb, free space unknown: the disk says it is full", 1024 * MiB, 16 * MiB, false, false});
    struct TRestore {
        TDownloadFreeSpaceFunc Saved = DownloadFreeSpace;
        TDownloadManager &DM;
        ~TRestore()
        {
            DownloadFreeSpace = Saved;
            DM.SetMinFreeSpace(0);
        }
    } restore{DownloadFreeSpace, DM};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Events.PerItem.clear(); // a freed item's address comes back for the next
        DownloadFreeSpace = [&](const QString &) {
            return c.FreeSpaceKnown ? disk.FreeBytes() : int64_t(-1);
        };
        const QString path =
            QStringLiteral("/disk/%1.jpg").arg(QString::fromLatin1(c.Name).replace(' ', '-'));
        const QByteArray body = TFixtureHttpServer::Bomb(TFixtureResponse::encGzip, c.Decoded);
        Server.Route(path, [body](const TFixtureRequest &) {
            return TFixtureResponse::Text(body, 200, "image/jpeg").Header("Content-Encoding", "gzip");
        });
        DM.SetMinFreeSpace(c.MinFree);
        TDownloadItem *item = AddItem(Server.Url(path), disk.Path() + QStringLiteral("/"));
        item->SetAttempts(5);
        item->SetPauseBetweenAttempts(0);
        item->Start();
        ASSERT_TRUE(WaitEnded(item, 60000));
        // A retry would start at the next tick.
        for (int i = 0; i < 3; ++i) {
            DM.TimerTick();
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(WaitEnded(item, 60000));
        EXPECT_EQ(Server.RequestCount(path.toLatin1()), 1);
        EXPECT_EQ(item->UsedAttempts(), 1);
        EXPECT_EQ(Events.CountOf(item, "attemptfailed GET"), 0);
        const QStringList files = QDir(disk.Path()).entryList(QDir::Files);
        if (c.Kept) {
            EXPECT_EQ(Events.CountOf(item, "done GET"), 1);
            EXPECT_FALSE(item->DiskFull());
            ASSERT_EQ(files.size(), 1);
            EXPECT_EQ(QFileInfo(item->FileName()).size(), c.Decoded);
            QFile::remove(item->FileName());
        } else {
            EXPECT_EQ(Events.CountOf(item, "failed GET"), 1);
            EXPECT_EQ(item->Phase(), dpFailed);
            EXPECT_TRUE(item->DiskFull());
            EXPECT_TRUE(files.isEmpty()) << files.join(", ").toStdString();
        }
        EXPECT_GT(disk.FreeBytes(), 40 * MiB);
        item->Del();
        DM.WaitForDeletedItems();
    }
}

// An item with a byte ceiling takes no more than that from any answer: one
// that announces more is refused before its body, a body without a length
// (or a compressed one, counted as decoded) ends the transfer once it passes
// the ceiling. Either is a failure that is not retried and leaves nothing
// behind; a body of exactly the ceiling is kept. An owner's file-size limit
// tighter than the ceiling still drops the item without a report.
TEST_F(DownloadManagerTest, ItemPastItsByteCeilingFailsAtOnceAndLeavesNothing)
{
    constexpr int64_t Ceiling = 100 * 1024;
    constexpr int64_t MiB = 1024 * 1024;
    enum TOutcome { Kept, Refused, Dropped };
    struct Case {
        const char *Name;
        QByteArray Body; // as sent
        TFixtureResponse::TEncoding Coding;
        bool Chunked;
        int64_t OwnerLimit;
        TOutcome Outcome;
        int64_t MostRawBytes; // taken from the server before the end
    };
    const auto bomb = [](TFixtureResponse::TEncoding AEncoding, int64_t ASize) {
        return TFixtureHttpServer::Bomb(AEncoding, ASize);
    };
    const QByteArray large(5 * MiB, 'l');
    const Case cases[] = {
        {"announced.bin", large, TFixtureResponse::encNone, false, -1, Refused, 0},
        {"unannounced.bin", large, TFixtureResponse::encNone, true, -1, Refused, Ceiling + 256 * 1024},
        {"gzip.bin", bomb(TFixtureResponse::encGzip, 64 * MiB), TFixtureResponse::encGzip, true, -1, Refused,
         Ceiling},
        {"deflate.bin", bomb(TFixtureResponse::encDeflate, 64 * MiB), TFixtureResponse::encDeflate, true, -1,
         Refused, Ceiling},
        {"br.bin", bomb(TFixtureResponse::encBrotli, 16 * MiB), TFixtureResponse::encBrotli, true, -1,
         Refused, Ceiling},
        {"one-over.bin", QByteArray(Ceiling + 1, 'o'), TFixtureResponse::encNone, true, -1, Refused,
         Ceiling + 1},
        {"exact.bin", QByteArray(Ceiling, 'e'), TFixtureResponse::encNone, false, -1, Kept, Ceiling},
        {"exact-gzip.bin", TFixtureHttpServer::Gzip(QByteArray(Ceiling, 'g')), TFixtureResponse::encGzip,
         true, -1, Kept, Ceiling},
        {"owner-limit.bin", large, TFixtureResponse::encNone, true, 50 * 1024, Dropped, Ceiling},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Events.PerItem.clear(); // a freed item's address comes back for the next
        const QString path = QStringLiteral("/ceiling/") + c.Name;
        Server.Route(path, [c](const TFixtureRequest &) {
            TFixtureResponse r = TFixtureResponse::Text(c.Body, 200, "application/octet-stream");
            if (c.Coding == TFixtureResponse::encGzip)
                r.Header("Content-Encoding", "gzip");
            else if (c.Coding == TFixtureResponse::encDeflate)
                r.Header("Content-Encoding", "deflate");
            else if (c.Coding == TFixtureResponse::encBrotli)
                r.Header("Content-Encoding", "br");
            r.Chunked = c.Chunked;
            return r;
        });
        int64_t rawTaken = 0;
        DM.OnWork = [&](TDownloadItem *, TWorkMode, int64_t ACount) {
            rawTaken = std::max(rawTaken, ACount);
        };
        TDownloadItem *item = AddItem(Server.Url(path));
        item->SetAttempts(5);
        item->SetPauseBetweenAttempts(0);
        item->SetMaxBytes(Ceiling);
        item->SetMaxFileSize(c.OwnerLimit);
        const int32_t id = item->UniqueID();
        item->Start();
        ASSERT_TRUE(WaitSettled(id));
        // A retry would start at the next tick.
        for (int i = 0; i < 3; ++i) {
            DM.TimerTick();
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(WaitSettled(id));
        DM.OnWork = nullptr;
        EXPECT_EQ(Server.RequestCount(path.toLatin1()), 1);
        EXPECT_EQ(Events.CountOf(item, "attemptfailed GET"), 0);
        EXPECT_LE(rawTaken, c.MostRawBytes);
        const QStringList files = QDir(Local).entryList(QDir::Files);
        TDownloadItem *listed = Listed(id);
        switch (c.Outcome) {
        case Kept:
            ASSERT_NE(listed, nullptr);
            EXPECT_EQ(Events.CountOf(item, "done GET"), 1);
            EXPECT_FALSE(listed->TooLarge());
            EXPECT_EQ(QFileInfo(listed->FileName()).size(), Ceiling);
            QFile::remove(listed->FileName());
            break;
        case Refused:
            ASSERT_NE(listed, nullptr);
            EXPECT_EQ(Events.CountOf(item, "failed GET"), 1);
            EXPECT_EQ(listed->Phase(), dpFailed);
            EXPECT_TRUE(listed->TooLarge());
            EXPECT_FALSE(listed->DiskFull());
            EXPECT_EQ(listed->UsedAttempts(), 1);
            EXPECT_TRUE(files.isEmpty()) << files.join(", ").toStdString();
            break;
        case Dropped:
            EXPECT_TRUE(listed == nullptr || listed->Deleted());
            EXPECT_EQ(Events.CountOf(item, "failed GET"), 0);
            EXPECT_TRUE(files.isEmpty()) << files.join(", ").toStdString();
            break;
        }
        if ((listed = Listed(id)))
            listed->Del();
        DM.WaitForDeletedItems();
    }
}

// Small files written side by side share what was last seen of their disk's
// room: 500 files of 10 KB (5 MB in all) ask the disk once per MiB.
TEST_F(DownloadManagerTest, SmallFilesShareTheLastLookAtTheirDisk)
{
    constexpr int Files = 500;
    std::atomic<int> questions{0};
    struct TRestore {
        TDownloadFreeSpaceFunc Saved = DownloadFreeSpace;
        ~TRestore() { DownloadFreeSpace = Saved; }
    } restore;
    DownloadFreeSpace = [&](const QString &AFolder) {
        ++questions;
        return SystemDownloadFreeSpace(AFolder);
    };
    ForgetDiskRooms();
    const QByteArray body(10 * 1024, 's');
    Server.RoutePrefix("/small/", [body](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(body, 200, "image/jpeg");
        r.KeepAlive = true;
        return r;
    });
    DM.BeginUpdate();
    for (int i = 0; i < Files; ++i)
        AddItem(Server.Url(QStringLiteral("/small/%1.jpg").arg(i)))->Start();
    DM.EndUpdate(true);
    ASSERT_TRUE(WaitFor(
        [&] {
            if (DM.StartedItems() != 0)
                return false;
            for (int i = 0; i < DM.Count(); ++i)
                if (DM.Items(i)->Phase() != dpDone && DM.Items(i)->Phase() != dpFailed)
                    return false;
            return true;
        },
        60000));
    EXPECT_EQ(QDir(Local).entryList(QDir::Files).size(), Files);
    // One look at the start, then one per MiB written.
    EXPECT_GE(questions.load(), 1);
    EXPECT_LE(questions.load(), 6);
}

// The shared look still stops in time: on a disk with room for a few dozen
// small files past its minimum, the files written side by side stop where
// the room ends (each refused one once, without retries), never below the
// minimum.
TEST_F(DownloadManagerTest, SmallFilesSharingALookStopWhereTheRoomEnds)
{
    constexpr int64_t KiB = 1024;
    constexpr int Files = 60;
    TSmallDisk disk(8 * 1024 * KiB);
    ASSERT_TRUE(disk.IsValid());
    struct TRestore {
        TDownloadFreeSpaceFunc Saved = DownloadFreeSpace;
        TDownloadManager &DM;
        ~TRestore()
        {
            DownloadFreeSpace = Saved;
            DM.SetMinFreeSpace(0);
        }
    } restore{DownloadFreeSpace, DM};
    DownloadFreeSpace = [&](const QString &) { return disk.FreeBytes(); };
    ForgetDiskRooms();
    const int64_t minFree = disk.FreeBytes() - 200 * KiB;
    DM.SetMinFreeSpace(minFree);
    const QByteArray body(8 * KiB, 't'); // whole pages of a tmpfs
    Server.RoutePrefix("/tight/", [body](const TFixtureRequest &) {
        return TFixtureResponse::Text(body, 200, "image/jpeg");
    });
    std::vector<TDownloadItem *> items;
    for (int i = 0; i < Files; ++i) {
        items.push_back(AddItem(Server.Url(QStringLiteral("/tight/%1.jpg").arg(i)), disk.Path() + "/"));
        items.back()->SetAttempts(3);
        items.back()->SetPauseBetweenAttempts(0);
        items.back()->Start();
    }
    const auto settled = [&] {
        if (DM.StartedItems() != 0)
            return false;
        for (TDownloadItem *i : items)
            if (i->Phase() != dpDone && i->Phase() != dpFailed)
                return false;
        return true;
    };
    ASSERT_TRUE(WaitFor(settled, 30000));
    for (int i = 0; i < 3; ++i) {
        DM.TimerTick();
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(WaitFor(settled, 30000));
    int done = 0;
    for (TDownloadItem *i : items) {
        done += i->Phase() == dpDone;
        if (i->Phase() == dpFailed)
            EXPECT_TRUE(i->DiskFull());
        EXPECT_EQ(i->UsedAttempts(), 1);
    }
    EXPECT_GT(done, 0);
    EXPECT_LE(done, 25);
    EXPECT_EQ(QDir(disk.Path()).entryList(QDir::Files).size(), done);
    EXPECT_GE(disk.FreeBytes(), minFree);
}

// The body goes on arriving while the owner decides at the headers: kept in
// memory until then (waiting for the decision once a buffer is full), written
// whole when wanted, dropped without a trace when not.
TEST_F(DownloadManagerTest, BodyArrivingBeforeTheOwnersDecisionIsKeptOrDropped)
{
    struct Case {
        const char *Name;
        int Size;
        int DecideAfterMs;
        bool Want;
    };
    const Case cases[] = {
        {"small-late.bin", 3000, 150, true},    // whole body before the decision
        {"large-late.bin", 1500000, 150, true}, // more than a buffer before the decision
        {"large-quick.bin", 1500000, 0, true},  // decided at once
        {"small-unwanted.bin", 3000, 150, false}, {"large-unwanted.bin", 1500000, 150, false},
    };
    QByteArray body(1500000, Qt::Uninitialized);
    for (int i = 0; i < body.size(); ++i)
        body[i] = char((qint64(i) * 7919) >> 3);
    DM.OnDone = [&](TDownloadItem *I, const QString &M) {
        Events.Note(I, "done " + M);
        if (M != QLatin1String("HEAD"))
            return;
        for (const Case &c : cases) {
            if (!I->Url().endsWith(QLatin1String(c.Name)))
                continue;
            QThread::msleep(c.DecideAfterMs);
            if (!c.Want)
                I->Del();
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // A freed item's address may come back for the next case's item.
        Events.PerItem.clear();
        const QByteArray bytes = body.left(c.Size);
        TDownloadItem *item = StartRoute(QString::fromLatin1(c.Name), bytes, "application/octet-stream");
        ASSERT_TRUE(WaitSettled(item->UniqueID()));
        EXPECT_EQ(Events.CountOf(item, "done HEAD"), 1);
        EXPECT_EQ(Events.CountOf(item, "failed GET"), 0);
        if (c.Want) {
            EXPECT_EQ(Events.CountOf(item, "start GET"), 1);
            EXPECT_EQ(Events.CountOf(item, "done GET"), 1);
            EXPECT_EQ(testutil::ReadFileBytes(Local + c.Name), bytes);
        } else {
            EXPECT_EQ(Events.CountOf(item, "start GET"), 0);
            EXPECT_EQ(Events.CountOf(item, "done GET"), 0);
            EXPECT_FALSE(QFileInfo::exists(Local + c.Name));
        }
        EXPECT_TRUE(PartFiles().isEmpty());
    }
}

// A small file's body is usually whole before the owner has decided on its
// headers: the worker writes it to a temporary file at once and the decision
// is applied when the manager hears of the end. Whatever the owner decides in
// its "HEAD" handler still holds, in the same order of events.
TEST_F(DownloadManagerTest, WholeSmallBodyBeforeTheDecisionFollowsIt)
{
    enum TDecision { Keep, Rename, Elsewhere, ElsewhereOverwrite, ElsewhereBlocked, Limit, Memory, Stop };
    struct Case {
        const char *Name;
        TDecision Decision;
    };
    // ElsewhereBlocked: a folder stands where the file should go.
    const Case cases[] = {{"keep.jpg", Keep},          {"moved.jpg", Rename},
                          {"other-fs.jpg", Elsewhere}, {"other-fs-replaced.jpg", ElsewhereOverwrite},
                          {"limit.jpg", Limit},        {"memory.jpg", Memory},
                          {"stop.jpg", Stop},          {"other-fs-blocked.jpg", ElsewhereBlocked}};
    // Another file system than the test's folder: the move becomes a copy.
    QTemporaryDir shm(QStringLiteral("/dev/shm/pelmora-dm-XXXXXX"));
    ASSERT_TRUE(shm.isValid()) << "/dev/shm is needed";
    const QString other = shm.path() + QStringLiteral("/deep/");
    const QByteArray bytes(5000, 'j');
    const QString sub = Local + QStringLiteral("sub/");
    TDecision decision = Keep;
    QByteArray parsed;
    DM.OnDone = [&](TDownloadItem *I, const QString &M) {
        Events.Note(I, "done " + M);
        if (M != QLatin1String("HEAD"))
            return;
        // Late enough that the body is whole on the worker by now.
        QThread::msleep(100);
        switch (decision) {
        case Rename:
            I->SetLocalDir(sub);
            I->SetRenameTo(QStringLiteral("renamed.jpg"));
            break;
        case Elsewhere:
            I->SetLocalDir(other);
            break;
        case ElsewhereOverwrite:
        case ElsewhereBlocked:
            I->SetLocalDir(other);
            I->SetOverwrite(true);
            break;
        case Limit:
            I->SetMaxFileSize(4999);
            break;
        case Memory:
            I->SetDownloadStreamType(dsMemory);
            break;
        case Stop:
            I->Stop(false);
            break;
        case Keep:
            break;
        }
    };
    DM.OnDoneInThread = [&](TDownloadItem *I, const QString &) { parsed = I->DownloadStream()->readAll(); };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Events.PerItem.clear();
        decision = c.Decision;
        parsed.clear();
        ASSERT_TRUE(QDir().mkpath(other));
        if (c.Decision == ElsewhereOverwrite)
            ASSERT_TRUE(testutil::WriteFileBytes(other + c.Name, "old"));
        if (c.Decision == ElsewhereBlocked)
            ASSERT_TRUE(QDir().mkpath(other + c.Name));
        TDownloadItem *item = StartRoute(QString::fromLatin1(c.Name), bytes, "image/jpeg");
        ASSERT_TRUE(WaitSettled(item->UniqueID()));
        const QStringList reported = Events.PerItem[item];
        // A copy to another file system never leaves its half behind.
        EXPECT_TRUE(QDir(other).entryList({QStringLiteral("*.xdev-*")}, QDir::Files).isEmpty());
        if (c.Decision == ElsewhereBlocked) {
            // The move failed: a failed attempt, and nothing of it stays anywhere.
            EXPECT_EQ(reported.count(QStringLiteral("failed GET")), 1);
            EXPECT_TRUE(QFileInfo(other + c.Name).isDir());
            EXPECT_TRUE(PartFiles().isEmpty());
            continue;
        }
        const bool kept = c.Decision == Keep || c.Decision == Rename || c.Decision == Elsewhere ||
                          c.Decision == ElsewhereOverwrite || c.Decision == Memory;
        if (kept)
            EXPECT_EQ(reported, (QStringList{"start HEAD", "done HEAD", "start GET", "done GET"}));
        else
            EXPECT_EQ(reported.count(QStringLiteral("done GET")), 0);
        EXPECT_EQ(reported.count(QStringLiteral("failed GET")), 0);
        EXPECT_EQ(QFileInfo::exists(Local + c.Name), c.Decision == Keep);
        if (c.Decision == Rename)
            EXPECT_EQ(testutil::ReadFileBytes(sub + QStringLiteral("renamed.jpg")), bytes);
        if (c.Decision == Keep)
            EXPECT_EQ(testutil::ReadFileBytes(Local + c.Name), bytes);
        if (c.Decision == Elsewhere || c.Decision == ElsewhereOverwrite)
            EXPECT_EQ(testutil::ReadFileBytes(other + c.Name), bytes);
        EXPECT_EQ(parsed, c.Decision == Memory ? bytes : QByteArray());
        EXPECT_TRUE(PartFiles().isEmpty());
        EXPECT_TRUE(QDir(sub).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
    }
}

// Many items deleted by their owner when done (as a crawl does): they go in
// passes of their own between ticks as well as at the tick, each exactly once,
// and the manager ends empty with every file in place.
TEST_F(DownloadManagerTest, ManyItemsDeletedWhenDoneAreEachFreedOnce)
{
    constexpr int Count = 150;
    Server.Route("/many", [](const TFixtureRequest &) { return TFixtureResponse::Text("x"); });
    std::map<TDownloadItem *, int> freed;
    std::set<int32_t> ids;
    DM.OnDeleteItem = [&](TDownloadManager *, TDownloadItem *I) { ++freed[I]; };
    DM.OnDone = [&](TDownloadItem *I, const QString &M) {
        if (M == QLatin1String("GET"))
            I->Del();
    };
    DM.SetMaxConcurrents(5);
    for (int i = 0; i < Count; ++i) {
        TDownloadItem *item =
            AddItem(Server.Url(QStringLiteral("/many?n=%1").arg(i)), Local + QStringLiteral("d%1/").arg(i));
        ASSERT_NE(item, nullptr);
        ids.insert(item->UniqueID());
        item->Start();
    }
    EXPECT_EQ(int(ids.size()), Count);
    ASSERT_TRUE(WaitFor([&] { return DM.StartedItems() == 0 && int(freed.size()) == Count; }, 20000));
    DM.TimerTick();
    EXPECT_EQ(DM.Count(), 0);
    for (const auto &entry : freed)
        EXPECT_EQ(entry.second, 1);
    for (int i = 0; i < Count; ++i) {
        const QDir dir(Local + QStringLiteral("d%1").arg(i));
        const QStringList files = dir.entryList(QDir::Files);
        ASSERT_EQ(files.size(), 1) << i;
        EXPECT_EQ(testutil::ReadFileBytes(dir.filePath(files[0])), "x") << i;
    }
}

TEST_F(DownloadManagerTest, TemporaryFileNameLiesInTheDestination)
{
    QString seen;
    Server.Route("/pic.jpg", [](const TFixtureRequest &) { return TFixtureResponse::Text("jpg"); });
    // Named once the owner has decided where the file goes; seen when the body has arrived.
    DM.OnWorkEnd = [&](TDownloadItem *I, TWorkMode) { seen = I->TempFileName(); };
    TDownloadItem *item = StartItem(Server.Url("/pic.jpg"));
    ASSERT_TRUE(WaitEnded(item));
    const QString hex =
        QStringLiteral("%1").arg(quint32(item->UniqueID()), 8, 16, QLatin1Char('0')).toUpper();
    EXPECT_EQ(seen, Local + "pic.jpg." + hex + ".part");
    EXPECT_FALSE(QFileInfo::exists(seen));
}

// ---- Bodies ----

TEST_F(DownloadManagerTest, TruncatedBodyFailsAndIsRetried)
{
    Server.Route("/short.bin", [](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(QByteArray(500, 's'), 200, "application/octet-stream");
        r.ContentLengthOverride = 1000;
        return r;
    });
    DM.SetPauseBetweenAttempts(0);
    TDownloadItem *item = AddItem(Server.Url("/short.bin"));
    item->SetAttempts(2);
    item->Start();
    ASSERT_TRUE(WaitFor([&] { return Events.CountOf(item, "failed GET") == 1; }, 6000));
    EXPECT_EQ(Events.CountOf(item, "attemptfailed GET"), 1);
    EXPECT_EQ(Server.RequestCount("/short.bin"), 2);
    EXPECT_EQ(Events.CountOf(item, "done GET"), 0);
    EXPECT_FALSE(QFileInfo::exists(Local + "short.bin"));
    EXPECT_TRUE(PartFiles().isEmpty());
}

TEST_F(DownloadManagerTest, ResetAfterHeadersFails)
{
    Server.Route("/reset.bin", [](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(QByteArray(5000, 'r'));
        r.Behaviour = TFixtureResponse::bhResetAfterHeaders;
        return r;
    });
    TDownloadItem *item = AddItem(Server.Url("/reset.bin"));
    item->SetAttempts(1);
    item->Start();
    ASSERT_TRUE(WaitFor([&] { return Events.CountOf(item, "failed GET") == 1; }));
    EXPECT_TRUE(PartFiles().isEmpty());
}

TEST_F(DownloadManagerTest, EncodedAndChunkedBodiesAreDecoded)
{
    QByteArray text;
    for (int i = 0; i < 3000; ++i)
        text += "line " + QByteArray::number(i) + "\n";
    struct TCase {
        const char *Name;
        TFixtureResponse::TEncoding Encoding;
        bool Chunked;
    };
    const std::vector<TCase> cases = {{"gz.txt", TFixtureResponse::encGzip, false},
                                      {"deflate.txt", TFixtureResponse::encDeflate, false},
                                      {"br.txt", TFixtureResponse::encBrotli, false},
                                      {"chunked.txt", TFixtureResponse::encNone, true},
                                      {"gzchunked.txt", TFixtureResponse::encGzip, true}};
    DM.SetMaxConcurrents(5);
    QList<TDownloadItem *> items;
    for (const TCase &c : cases) {
        Server.Route(QStringLiteral("/") + c.Name, [c, text](const TFixtureRequest &) {
            TFixtureResponse r = TFixtureResponse::Text(text, 200, "text/plain");
            r.Encoding = c.Encoding;
            r.Chunked = c.Chunked;
            return r;
        });
        items << StartItem(Server.Url(QStringLiteral("/") + c.Name));
    }
    for (int i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(cases[size_t(i)].Name);
        ASSERT_TRUE(WaitFor([&] { return items[i]->Phase() == dpDone || items[i]->Phase() == dpFailed; }));
        EXPECT_EQ(items[i]->Phase(), dpDone);
        EXPECT_EQ(testutil::ReadFileBytes(Local + cases[size_t(i)].Name), text);
    }
}

TEST_F(DownloadManagerTest, EmptyBodyDeletesTheItemWithoutFileOrReport)
{
    Server.Route("/empty.txt", [](const TFixtureRequest &) { return TFixtureResponse::Text(""); });
    QList<TDownloadItem *> deleted;
    DM.OnDeleteItem = [&](TDownloadManager *, TDownloadItem *I) { deleted << I; };
    TDownloadItem *item = StartItem(Server.Url("/empty.txt"));
    const int32_t id = item->UniqueID();
    ASSERT_TRUE(WaitFor([&] {
        const TDownloadItem *listed = Listed(id);
        return deleted.contains(item) || (listed && listed->Deleted() && listed->HTTPClient() == nullptr);
    }));
    EXPECT_EQ(Events.CountOf(item, "done HEAD"), 1);
    EXPECT_EQ(Events.CountOf(item, "done GET"), 0);
    EXPECT_EQ(Events.CountOf(item, "failed GET"), 0);
    EXPECT_FALSE(QFileInfo::exists(Local + "empty.txt"));
    EXPECT_TRUE(PartFiles().isEmpty());
    DM.TimerTick();
    EXPECT_EQ(deleted, QList<TDownloadItem *>{item});
    EXPECT_EQ(DM.Count(), 0);
}

TEST_F(DownloadManagerTest, Other2xxWithBodyIsStored)
{
    Server.Route("/203.txt",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text("non-authoritative", 203); });
    TDownloadItem *item = StartItem(Server.Url("/203.txt"));
    ASSERT_TRUE(WaitEnded(item));
    EXPECT_EQ(item->Phase(), dpDone);
    EXPECT_EQ(testutil::ReadFileBytes(Local + "203.txt"), "non-authoritative");
}

TEST_F(DownloadManagerTest, DeletingAtHeadEndsTheTransfer)
{
    Server.Route("/unwanted.bin", [](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(QByteArray(100000, 'u'));
        r.Behaviour = TFixtureResponse::bhStallAfterHeaders; // a body that would never end
        return r;
    });
    DM.OnDone = [&](TDownloadItem *I, const QString &M) {
        Events.Note(I, "done " + M);
        if (M == QLatin1String("HEAD"))
            I->Del();
    };
    QList<TDownloadItem *> deleted;
    DM.OnDeleteItem = [&](TDownloadManager *, TDownloadItem *I) { deleted << I; };
    TDownloadItem *item = StartItem(Server.Url("/unwanted.bin"));
    const int32_t id = item->UniqueID();
    ASSERT_TRUE(WaitFor(
        [&] {
            const TDownloadItem *listed = Listed(id);
            return (deleted.contains(item) || (listed && listed->HTTPClient() == nullptr)) &&
                   Events.CountOf(item, "done HEAD") == 1;
        },
        3000));
    EXPECT_EQ(Events.Log.filter("GET").size(), 0);
    EXPECT_EQ(Events.CountOf(item, "failed GET"), 0);
    EXPECT_TRUE(PartFiles().isEmpty());
    DM.TimerTick();
    EXPECT_EQ(deleted, QList<TDownloadItem *>{item});
    Server.ReleaseStalled();
}

TEST_F(DownloadManagerTest, MemoryDownloadRunsTheThreadHandlerFirst)
{
    Server.Route("/page.html", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<a href=b>b</a><a href=a>a</a>");
    });
    DM.OnDone = [&](TDownloadItem *I, const QString &M) {
        Events.Note(I, "done " + M);
        if (M == QLatin1String("HEAD"))
            I->SetDownloadStreamType(dsMemory);
        else
            Events.Note(I, QString::fromLatin1(I->MemoryData()));
    };
    Qt::HANDLE mainThread = QThread::currentThreadId();
    bool onWorker = false;
    DM.OnDoneInThread = [&](TDownloadItem *I, const QString &M) {
        onWorker = QThread::currentThreadId() != mainThread;
        Events.Note(I, "inthread " + M);
        const QByteArray data = I->DownloadStream()->readAll();
        I->ParsedLinks().Add(QString::fromLatin1(data.mid(data.indexOf("href=") + 5, 1)), 1);
    };
    TDownloadItem *item = StartItem(Server.Url("/page.html"));
    ASSERT_TRUE(WaitEnded(item));
    EXPECT_TRUE(onWorker);
    EXPECT_EQ(Events.PerItem[item], (QStringList{"start HEAD", "done HEAD", "start GET", "inthread GET",
                                                 "done GET", "<a href=b>b</a><a href=a>a</a>"}));
    EXPECT_EQ(item->ParsedLinks().Count(), 1);
    EXPECT_FALSE(QFileInfo::exists(Local + "page.html"));
    EXPECT_TRUE(PartFiles().isEmpty());
}

TEST_F(DownloadManagerTest, MemoryDownloadBeyondTheLimitFails)
{
    const int64_t oldLimit = MaxMemoryDownloadBytes;
    MaxMemoryDownloadBytes = 4096;
    DM.SetAttempts(1);
    Server.Route("/small.html",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text(QByteArray(4096, 'a')); });
    Server.Route("/big.html",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text(QByteArray(4097, 'a')); });
    DM.OnDone = [&](TDownloadItem *I, const QString &M) {
        Events.Note(I, "done " + M);
        if (M == QLatin1String("HEAD"))
            I->SetDownloadStreamType(dsMemory);
        else
            Events.Note(I, QString::number(I->MemoryData().size()));
    };
    TDownloadItem *small = StartItem(Server.Url("/small.html"));
    TDownloadItem *big = StartItem(Server.Url("/big.html"));
    const bool ended = WaitEnded(small) && WaitEnded(big);
    MaxMemoryDownloadBytes = oldLimit;
    ASSERT_TRUE(ended);
    EXPECT_EQ(Events.CountOf(small, "done GET"), 1);
    EXPECT_EQ(Events.CountOf(small, "4096"), 1);
    EXPECT_EQ(Events.CountOf(big, "done GET"), 0);
    EXPECT_EQ(big->Phase(), dpFailed);
}

TEST_F(DownloadManagerTest, ExceptionInAHandlerNeverBlocksTheWorker)
{
    Server.Route("/ok.txt", [](const TFixtureRequest &) { return TFixtureResponse::Text("fine"); });
    DM.OnDone = [&](TDownloadItem *I, const QString &M) {
        Events.Note(I, "done " + M);
        throw DMException(QStringLiteral("owner failed"));
    };
    DM.OnWorkBegin = [](TDownloadItem *, TWorkMode, int64_t) { throw std::runtime_error("boom"); };
    TDownloadItem *item = StartItem(Server.Url("/ok.txt"));
    ASSERT_TRUE(WaitEnded(item));
    EXPECT_EQ(Events.CountOf(item, "done GET"), 1);
    EXPECT_EQ(testutil::ReadFileBytes(Local + "ok.txt"), "fine");
}

// ---- Stop and delete ----

TEST_F(DownloadManagerTest, StopWaitEndsTheWorkerWithoutAFailure)
{
    Server.Route("/slow.bin", [](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(QByteArray(100000, 's'));
        r.Behaviour = TFixtureResponse::bhTrickle;
        r.TrickleBytes = 100;
        r.TrickleIntervalMs = 20;
        return r;
    });
    // The owner's handlers keep running while Stop waits.
    int works = 0;
    DM.OnWork = [&](TDownloadItem *, TWorkMode, int64_t) { ++works; };
    TDownloadItem *item = StartItem(Server.Url("/slow.bin"));
    ASSERT_TRUE(WaitFor([&] { return item->Phase() == dpGet && item->BytesReceived() > 0; }));
    item->Stop(true);
    EXPECT_EQ(item->HTTPClient(), nullptr);
    EXPECT_EQ(DM.StartedItems(), 0);
    EXPECT_EQ(item->Phase(), dpStopped);
    QCoreApplication::processEvents();
    EXPECT_EQ(Events.CountOf(item, "failed GET"), 0);
    EXPECT_EQ(Events.CountOf(item, "attemptfailed GET"), 0);
    EXPECT_TRUE(PartFiles().isEmpty());
    Server.ReleaseStalled();
}

// A deleted item outlives its worker. While other items run, it goes with
// the next tick; once nothing runs any more, it goes as soon as the event
// loop runs, and the owner is asked for more work right away.
TEST_F(DownloadManagerTest, DeletedRunningItemIsFreedAfterItsWorkerEnded)
{
    Server.Route("/del.bin", [](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(QByteArray(100000, 'd'));
        r.Behaviour = TFixtureResponse::bhTrickle;
        return r;
    });
    Server.Route("/other.bin", [](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(QByteArray(1000, 'o'));
        r.Behaviour = TFixtureResponse::bhStallAfterHeaders;
        return r;
    });
    QList<TDownloadItem *> deleted;
    DM.OnDeleteItem = [&](TDownloadManager *, TDownloadItem *I) { deleted << I; };
    int asked = 0;
    DM.OnMoreItemsNeeded = [&](TDownloadManager *) { ++asked; };

    // The manager's own timer may tick while a worker ends; what a tick
    // does is then no proof, and the case is judged only without one.
    // Another item still runs: the deleted one waits for the tick.
    TDownloadItem *other = StartItem(Server.Url("/other.bin"));
    TDownloadItem *item = StartItem(Server.Url("/del.bin"));
    ASSERT_TRUE(WaitFor([&] { return item->Phase() == dpGet && other->Phase() == dpGet; }));
    int32_t ticks = DM.Ticks();
    item->Del();
    EXPECT_EQ(DM.Count(), 2);
    // Freed items are never read: the list of deleted ones is asked first.
    ASSERT_TRUE(WaitFor([&] { return deleted.contains(item) || item->HTTPClient() == nullptr; }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    if (DM.Ticks() == ticks) {
        EXPECT_EQ(DM.Count(), 2);
        EXPECT_TRUE(deleted.isEmpty());
    }
    DM.TimerTick();
    EXPECT_EQ(deleted, QList<TDownloadItem *>{item});
    EXPECT_EQ(DM.Count(), 1);

    // The last running item: it goes without a tick, and more work is asked for.
    ticks = DM.Ticks();
    other->Del();
    EXPECT_EQ(DM.Count(), 1);
    asked = 0;
    ASSERT_TRUE(WaitFor([&] { return deleted.contains(other) || other->HTTPClient() == nullptr; }));
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    if (DM.Ticks() == ticks) {
        EXPECT_EQ(DM.Count(), 0);
        EXPECT_EQ(deleted, (QList<TDownloadItem *>{item, other}));
        EXPECT_GE(asked, 1);
    }
    ASSERT_TRUE(WaitFor([&] { return DM.Count() == 0; }));
    EXPECT_EQ(deleted, (QList<TDownloadItem *>{item, other}));
    Server.ReleaseStalled();
}

TEST_F(DownloadManagerTest, QueueRestartsARunningItemAndStartIsRefusedWhileStarted)
{
    std::atomic<int> hits{0};
    Server.Route("/requeue.bin", [&](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(QByteArray(2000, 'q'));
        if (++hits == 1) {
            r.Behaviour = TFixtureResponse::bhTrickle; // the first attempt runs long
            r.TrickleBytes = 10;
            r.TrickleIntervalMs = 50;
        }
        return r;
    });
    TDownloadItem *item = StartItem(Server.Url("/requeue.bin"));
    ASSERT_TRUE(WaitFor([&] { return item->Phase() == dpGet; }));
    EXPECT_FALSE(item->Start());
    item->SetUrl(QStringLiteral("http://ignored.example/")); // ignored while started
    EXPECT_EQ(item->Url(), Server.Url("/requeue.bin"));
    item->Queue();
    ASSERT_TRUE(WaitFor([&] { return item->Phase() == dpDone; }));
    EXPECT_EQ(hits.load(), 2);
    EXPECT_EQ(Events.CountOf(item, "failed GET"), 0);
    EXPECT_EQ(testutil::ReadFileBytes(item->FileName()), QByteArray(2000, 'q'));
}

TEST_F(DownloadManagerTest, StopAllAndDeleteAllEmptyTheManager)
{
    Server.RoutePrefix("/many/", [](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text(QByteArray(100000, 'm'));
        r.Behaviour = TFixtureResponse::bhTrickle;
        return r;
    });
    for (int i = 0; i < 6; ++i)
        StartItem(Server.Url(QStringLiteral("/many/%1.bin").arg(i)));
    ASSERT_TRUE(WaitFor([&] { return DM.StartedItems() == 5; }));
    DM.StopAll();
    DM.WaitForStoppedItems();
    for (int i = 0; i < DM.Count(); ++i)
        EXPECT_EQ(DM.Items(i)->Phase(), dpStopped);
    DM.DeleteAll();
    DM.WaitForDeletedItems();
    EXPECT_EQ(DM.Count(), 0);
    EXPECT_TRUE(Events.Log.filter("failed").isEmpty());
    Server.ReleaseStalled();
}

// ---- Redirects ----

TEST_F(DownloadManagerTest, RedirectLeftHandledFailsWithTheTargetAsUrl)
{
    Server.Route("/r1", [](const TFixtureRequest &) { return TFixtureResponse::Redirect("/target.txt"); });
    Server.Route("/target.txt", [](const TFixtureRequest &) { return TFixtureResponse::Text("t"); });
    QStringList dests;
    DM.OnRedirect = [&](TDownloadItem *, QString &Dest, int32_t &, bool &Handled, QString &) {
        dests << Dest;
        EXPECT_TRUE(Handled);
    };
    TDownloadItem *item = AddItem(Server.Url("/r1"));
    item->SetAttempts(3);
    item->Start();
    ASSERT_TRUE(WaitFor([&] { return Events.CountOf(item, "failed GET") == 1; }));
    EXPECT_EQ(dests, QStringList{Server.Url("/target.txt")});
    EXPECT_EQ(item->Url(), Server.Url("/target.txt"));
    EXPECT_EQ(Server.RequestCount("/target.txt"), 0);
    EXPECT_EQ(Events.CountOf(item, "attemptfailed GET"), 0);
}

TEST_F(DownloadManagerTest, RedirectFollowedAcrossSchemesOverTls)
{
    ASSERT_TRUE(Server.StartTls());
    Server.Route("/secure.txt", [](const TFixtureRequest &R) {
        return TFixtureResponse::Text(R.Tls ? "over tls" : "plain");
    });
    Server.Route("/go", [&](const TFixtureRequest &) {
        return TFixtureResponse::Redirect(Server.TlsUrl("/secure.txt").toLatin1(), 301);
    });
    DM.OnRedirect = [&](TDownloadItem *, QString &, int32_t &ANum, bool &Handled, QString &) {
        EXPECT_EQ(ANum, 1);
        Handled = false;
    };
    TDownloadItem *item = StartItem(Server.Url("/go"));
    ASSERT_TRUE(WaitEnded(item));
    EXPECT_EQ(item->Phase(), dpDone);
    EXPECT_EQ(item->Url(), Server.TlsUrl("/secure.txt"));
    EXPECT_EQ(testutil::ReadFileBytes(Local + "secure.txt"), "over tls");
    EXPECT_EQ(Server.Requests().last().Header("Host"),
              QStringLiteral("127.0.0.1:%1").arg(Server.TlsPort()).toLatin1());
}

TEST_F(DownloadManagerTest, RedirectLoopIsCapped)
{
    std::atomic<int> hits{0};
    Server.Route("/loop", [&](const TFixtureRequest &) {
        ++hits;
        return TFixtureResponse::Redirect("/loop");
    });
    DM.OnRedirect = [](TDownloadItem *, QString &, int32_t &, bool &Handled, QString &) { Handled = false; };
    TDownloadItem *item = AddItem(Server.Url("/loop"));
    item->SetAttempts(3);
    item->Start();
    ASSERT_TRUE(WaitFor([&] { return Events.CountOf(item, "failed GET") == 1; }));
    EXPECT_LE(hits.load(), 16);
    EXPECT_EQ(Events.CountOf(item, "attemptfailed GET"), 0);
}

// ---- Cookies ----

TEST_F(DownloadManagerTest, CookiesRoundTripAndNeverFollowToAnotherHost)
{
    GlobalCookieStore().Clear();
    // 127.0.0.1 and localhost are two hosts for the cookie store.
    const QString otherHost = QStringLiteral("http://localhost:%1").arg(Server.Port());
    Server.Route("/login", [&](const TFixtureRequest &) {
        return TFixtureResponse::Redirect((otherHost + "/landing.txt").toLatin1())
            .Header("Set-Cookie", "sid=one; Path=/");
    });
    Server.Route("/landing.txt", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("landed").Header("Set-Cookie", "land=two; Path=/");
    });
    Server.Route("/again.txt", [](const TFixtureRequest &) { return TFixtureResponse::Text("again"); });
    DM.OnRedirect = [](TDownloadItem *, QString &, int32_t &, bool &Handled, QString &) { Handled = false; };
    TDownloadItem *item = StartItem(Server.Url("/login"));
    ASSERT_TRUE(WaitEnded(item));
    ASSERT_EQ(item->Phase(), dpDone);
    auto requests = Server.Requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_FALSE(requests[1].HasHeader("Cookie")) << requests[1].Header("Cookie").toStdString();
    EXPECT_EQ(GetUrlCookies(Server.Url("/x")), QStringLiteral("sid=one"));
    EXPECT_EQ(GetUrlCookies(otherHost + "/x"), QStringLiteral("land=two"));

    // The next request to the first host carries its cookie; the owner may replace them.
    Server.ClearRequests();
    TDownloadItem *again = StartItem(Server.Url("/again.txt"));
    ASSERT_TRUE(WaitEnded(again));
    EXPECT_EQ(Server.Requests().value(0).Header("Cookie"), "sid=one");

    DM.OnGetCookies = [](TDownloadItem *, QString &ACookies) { ACookies += QStringLiteral("; extra=3"); };
    Server.ClearRequests();
    again->Start();
    ASSERT_TRUE(WaitFor([&] { return Server.Requests().size() == 1; }));
    ASSERT_TRUE(WaitEnded(again));
    EXPECT_EQ(Server.Requests().value(0).Header("Cookie"), "sid=one; extra=3");
}

// ---- Parsed links ----

// The list's order of URLs and link texts is the library's case-insensitive
// order, also where ASCII and other characters meet.
TEST(ParsedLinksTest, CompareIgnoringCaseGivesTheLibrarysOrder)
{
    const QStringList texts = {
        "",
        "a",
        "A",
        "b",
        "B",
        "_",
        "[",
        "`",
        "{",
        "~",
        "@",
        "Z",
        "z",
        "a_",
        "aB",
        "Ab",
        "HTTP://HOST/PATH/IMG001.JPG",
        "http://host/path/img001.jpg",
        "http://host/path/img001.jpg?x",
        "http://host/path/IMG002.jpg",
        QString::fromUtf8("http://host/caf\u00e9"),
        QString::fromUtf8("http://host/CAF\u00c9"),
        QString::fromUtf8("http://host/cafe"),
        QString::fromUtf8("http://host/\u212a"),
        "http://host/k",
        "http://host/K",
        "http://host/l",
        // Pairs that straddle four code units, one with a folding of its own.
        QString::fromUtf8("abc\U0001F600"),
        QString::fromUtf8("abc\U0001F601"),
        QString::fromUtf8("abc\U00010400"),
        QString::fromUtf8("abc\U00010428"),
        QString::fromUtf8("abc\U00010400x"),
        QString::fromUtf8("abc\U00010428y"),
        QString::fromUtf8("http://host/\U0001F600"),
        QString::fromUtf8("http://host/\U0001F601"),
        QString::fromUtf8("http://host/\u00df"),
        "http://host/ss",
        QString::fromUtf8("x\u0130"),
        "xi",
    };
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const QString &a : texts)
        for (const QString &b : texts)
            EXPECT_EQ(sign(CompareIgnoringCase(a, b)), sign(QString::compare(a, b, Qt::CaseInsensitive)))
                << a.toStdString() << " / " << b.toStdString();
}

TEST(ParsedLinksTest, CollectAndExtractModes)
{
    TParsedLinks links;
    EXPECT_EQ(links.Mode(), plmCollect);
    links.Add(QStringLiteral("B"), 2);
    links.Add(QStringLiteral("a"), 1);
    links.Add(QStringLiteral("B"), 0);
    ASSERT_EQ(links.Count(), 3);
    EXPECT_EQ(links.GetLinks(0), QStringLiteral("a"));
    EXPECT_EQ(links.GetLinks(1), QStringLiteral("B"));
    EXPECT_EQ(links.GetLinks(2), QStringLiteral("B"));
    links.SetMode(plmExtract);
    EXPECT_EQ((QStringList{links.GetLinks(0), links.GetLinks(1), links.GetLinks(2)}),
              (QStringList{"B", "a", "B"}));
    EXPECT_EQ((QList<int>{links.GetLinkType(0), links.GetLinkType(1), links.GetLinkType(2)}),
              (QList<int>{2, 1, 0}));
    EXPECT_EQ(links.GetTag(2), quintptr(0 + 16 * 2));
    links.Add(QStringLiteral("0"), 3); // appended in extract mode
    EXPECT_EQ(links.GetLinks(3), QStringLiteral("0"));
    links.SetMode(plmCollect);
    EXPECT_EQ(links.GetLinks(0), QStringLiteral("0"));
    EXPECT_EQ(links.GetLinks(1), QStringLiteral("a"));
}

// Collecting many links stays quick (each one used to be inserted in
// order), and reading in between keeps the same order as sorting all at once.
TEST(ParsedLinksTest, ManyLinksCollectInOrderQuickly)
{
    TParsedLinks links;
    std::vector<QString> texts;
    const int n = 300000;
    texts.reserve(n);
    for (int i = 0; i < n; ++i)
        texts.push_back(QStringLiteral("http://h/%1").arg((i * 7919LL) % 100003) +
                        (i % 3 == 0 ? QStringLiteral("X") : QStringLiteral("x")));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < n; ++i) {
        links.Add(texts[size_t(i)], i % 5);
        if (i == n / 3) { // a read in the middle
            ASSERT_EQ(links.Count(), i + 1);
            EXPECT_FALSE(links.GetLinks(0).isEmpty());
        }
    }
    ASSERT_EQ(links.Count(), n);
    const std::vector<TParsedLinks::TEntry> &sorted = links.List();
    EXPECT_LT(timer.elapsed(), 5000) << "collecting is no longer O(n log n)";
    for (int i = 1; i < n; ++i) {
        const int c =
            QString::compare(sorted[size_t(i - 1)].Text, sorted[size_t(i)].Text, Qt::CaseInsensitive);
        ASSERT_LE(c, 0) << i;
        if (c == 0)
            ASSERT_LT(sorted[size_t(i - 1)].Tag >> 4, sorted[size_t(i)].Tag >> 4)
                << "equal texts in the order added";
    }
    links.SetMode(plmExtract);
    for (int i = 0; i < n; i += 9973) {
        EXPECT_EQ(links.GetLinks(i), texts[size_t(i)]);
        EXPECT_EQ(links.GetLinkType(i), i % 5);
    }
}

// ---- How the list grows ----

// The list's operations at 10,000 and 100,000 items, counted in steps (keys
// compared, entries moved or passed over) rather than timed: ten times the
// items may cost ten times the steps, times the growth of log n, and a little
// more. The few items the manager starts wait on a server that never answers.
TEST(DownloadListGrowthTest, AddRemoveAndDeleteAllGrowNoFasterThanNLogN)
{
    TFixtureHttpServer server;
    server.RoutePrefix("/g/", [](const TFixtureRequest &) {
        TFixtureResponse r = TFixtureResponse::Text("x");
        r.Behaviour = TFixtureResponse::bhStallBeforeHeaders;
        return r;
    });
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    enum TOrder { oAscending, oDescending, oRandom };
    const auto urls = [&](int ACount, TOrder AOrder) {
        std::vector<QString> list;
        for (int i = 0; i < ACount; ++i)
            list.push_back(server.Url(QStringLiteral("/g/%1.jpg").arg(i, 7, 10, QLatin1Char('0'))));
        if (AOrder == oDescending)
            std::reverse(list.begin(), list.end());
        else if (AOrder == oRandom)
            std::shuffle(list.begin(), list.end(), std::mt19937(uint32_t(ACount)));
        return list;
    };
    const auto fill = [&](TDownloadManager &ADM, const std::vector<QString> &AUrls) {
        for (const QString &url : AUrls) {
            auto item = std::make_unique<TDownloadItem>();
            item->SetUrl(url);
            item->SetLocalDir(dir.path());
            ADM.Items(ADM.Add(std::move(item)))->Start();
        }
    };
    const auto inKeyOrder = [](const TDownloadManager &ADM) {
        for (int i = 1; i < ADM.Count(); ++i)
            if (CompareIgnoringCase(ADM.Items(i - 1)->Url(), ADM.Items(i)->Url()) >= 0)
                return false;
        return true;
    };
    using TSteps = std::function<uint64_t(TDownloadManager &, int)>;
    const auto adding = [&](TOrder AOrder) -> TSteps {
        return [&, AOrder](TDownloadManager &ADM, int ACount) {
            fill(ADM, urls(ACount, AOrder));
            EXPECT_EQ(ADM.Count(), ACount);
            EXPECT_TRUE(inKeyOrder(ADM));
            return ADM.ListSteps();
        };
    };
    struct Case {
        const char *Name;
        TSteps Steps;
    };
    const Case cases[] = {
        {"add, ascending URLs", adding(oAscending)},
        {"add, descending URLs", adding(oDescending)},
        {"add, random URLs", adding(oRandom)},
        {"find every item by identity, id and URL",
         [&](TDownloadManager &ADM, int ACount) {
             const std::vector<QString> list = urls(ACount, oRandom);
             fill(ADM, list);
             std::vector<TDownloadItem *> items;
             for (const QString &url : list)
                 items.push_back(ADM.Items(ADM.IndexByUrl(url)));
             const uint64_t before = ADM.ListSteps();
             for (TDownloadItem *item : items) {
                 const int at = item->index();
                 EXPECT_EQ(ADM.Items(at), item);
                 EXPECT_EQ(ADM.IndexOf(item), at);
                 EXPECT_EQ(ADM.IndexByUniqueID(item->UniqueID()), at);
                 EXPECT_EQ(ADM.IndexByUrl(item->Url()), at);
             }
             return ADM.ListSteps() - before;
         }},
        {"remove one at a time, each freed before the next",
         [&](TDownloadManager &ADM, int ACount) {
             fill(ADM, urls(ACount, oAscending));
             std::vector<QString> gone = urls(ACount, oRandom);
             const uint64_t before = ADM.ListSteps();
             for (const QString &url : gone) {
                 ADM.Delete(ADM.IndexByUrl(url));
                 ADM.WaitForDeletedItems();
             }
             EXPECT_EQ(ADM.Count(), 0);
             return ADM.ListSteps() - before;
         }},
        {"DeleteAll of a full queue",
         [&](TDownloadManager &ADM, int ACount) {
             fill(ADM, urls(ACount, oAscending));
             const uint64_t before = ADM.ListSteps();
             ADM.DeleteAll();
             ADM.WaitForDeletedItems();
             EXPECT_EQ(ADM.Count(), 0);
             return ADM.ListSteps() - before;
         }},
        {"stop all, then DeleteAll (a project stopping)",
         [&](TDownloadManager &ADM, int ACount) {
             fill(ADM, urls(ACount, oRandom));
             const uint64_t before = ADM.ListSteps();
             ADM.UndeleteAll();
             ADM.StopAll();
             ADM.WaitForStoppedItems();
             ADM.DeleteAll();
             ADM.WaitForDeletedItems();
             EXPECT_EQ(ADM.Count(), 0);
             return ADM.ListSteps() - before;
         }},
    };
    const int small = 10000, large = 100000;
    const double allowed = 10.0 * std::log2(double(large)) / std::log2(double(small)) * 1.3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        uint64_t steps[2] = {};
        for (int k = 0; k < 2; ++k) {
            TDownloadManager dm;
            steps[k] = c.Steps(dm, k == 0 ? small : large);
        }
        ASSERT_GT(steps[0], 0u);
        EXPECT_LE(double(steps[1]), allowed * double(steps[0]))
            << steps[0] << " steps at " << small << " items, " << steps[1] << " at " << large;
        // And a few steps per item and level of the list.
        EXPECT_LE(double(steps[1]), 16.0 * large * std::log2(double(large))) << steps[1];
        std::printf("%-50s %12llu steps at %d items, %12llu at %d\n", c.Name, (unsigned long long)steps[0],
                    small, (unsigned long long)steps[1], large);
    }
}

static_assert(sizeof(std::declval<TDownloadItem>().BytesReceived()) == 8, "byte counters are 64-bit");
static_assert(sizeof(std::declval<TDownloadItem>().BytesTotal()) == 8, "byte counters are 64-bit");

} // namespace
