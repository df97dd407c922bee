/*
 * Tests the download engine's bandwidth throttling and its proxy use. TIGThrottler::SleepMs,
 * TIGThrottler::PaceUs and TDownloadManager::ThrottleShare are checked against tables of expected
 * numbers. TDownloadManager::UpdateThrottle is checked for the share and receive buffer size it
 * gives a TNewHttp client's intercept. The EngineNetworkTest fixture then runs real downloads from
 * a local TFixtureHttpServer through the manager, collecting finished and failed items through
 * OnDone and OnFailed, to see the share follow the throttled downloads that run. The proxy tests
 * send those downloads through spawned proxy processes or an in-process SOCKS4 server and check
 * what reached the server.
 */
#include "DMClasses.h"
#include "IGThrottler.h"

#include "FixtureHttpServer.h"
#include "GeneralHelpers.h"
#include "ProxyProcess.h"
#include "Socks4Server.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using testutil::WaitFor;

// ---- Throttling ----

TEST(ThrottlerTest, SleepFollowsTheBlockSize)
{
    // Length bytes at Rate bytes per second, and the sleep in milliseconds expected for them.
    struct TCase {
        int64_t Length, Rate, Ms;
    };
    // Traced: 20480 bytes at 10240 B/s is 2 s, so 2000 ms, and 16384 at 16384 is 1000 ms. A zero
    // or negative rate means no sleep. The last row, 3·2^31 bytes at 1 B/s, expects a result far
    // past the 32-bit range, so the computation has to stay in 64 bits.
    for (const TCase &c : std::vector<TCase>{{20480, 10240, 2000},
                                             {1000, 0, 0},
                                             {1000, -5, 0},
                                             {16384, 16384, 1000},
                                             {int64_t(3) << 31, 1, (int64_t(3) << 31) * 1000}}) {
        EXPECT_EQ(TIGThrottler::SleepMs(c.Length, c.Rate), c.Ms) << c.Length << " at " << c.Rate;
    }
}

TEST(ThrottlerTest, NeverSleepsOnTheMainThreadAndStopsOnAbort)
{
    TIGThrottler t;
    // At one byte per second a million bytes would mean an endless sleep, so the timing bounds
    // below pass only if Receive skips the sleep or stops early.
    t.SetBytesPerSec(1);
    QElapsedTimer timer;
    timer.start();
    t.Receive(1000000); // main thread: no sleep at all
    EXPECT_LT(timer.elapsed(), 100);

    // Receive on a worker thread has to consult Aborted while it sleeps: the join must return
    // within 500 ms of the flag being set, not after the million seconds the rate asks for.
    std::atomic<bool> abort{false};
    t.Aborted = [&] { return abort.load(); };
    std::thread worker([&] { t.Receive(1000000); });
    QThread::msleep(100);
    abort = true;
    timer.restart();
    worker.join();
    EXPECT_LT(timer.elapsed(), 500);
}

TEST(ThrottlerTest, PaceMakesUpForLatenessButNeverBursts)
{
    // 1 MB/s: a 10,000-byte block is 10 ms of the connection's time.
    const int64_t rate = 1000000;
    // Now is the clock in microseconds and Length a block's size. Sleep is the expected return,
    // and NextDue the value PaceUs must leave in the due time it updates by reference.
    struct TStep {
        int64_t Now, Length, Sleep, NextDue;
    };
    const std::vector<TStep> steps = {
        // The first block may use the slack: a connection starts without debt.
        {1000000, 10000, 0, 910000},
        // Blocks that follow at once are paced back to back.
        {1000000, 100000, 10000, 1010000},
        {1010000, 10000, 10000, 1020000},
        // A worker that woke 5 ms late has that time made up on the next block.
        {1025000, 10000, 5000, 1030000},
        // After a long pause the credit is the slack, never the whole pause.
        {3000000, 50000, 0, 2950000},
        {3000000, 60000, 10000, 3010000},
        // Nothing received, no rate: nothing changes.
        {3010000, 0, 0, 3010000},
    };
    // due starts at zero and is carried from step to step. The table fits a rule where due is
    // first raised to no earlier than Now minus 100000 us of slack, then moved on by the block's
    // time at the rate. Step one gives 1000000-100000+10000 = 910000 with no sleep. Step two gives
    // 910000+100000 = 1010000 and a sleep of 10000. Step five raises 1030000 to 2900000, then adds
    // 50000.
    int64_t due = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const TStep &s = steps[i];
        EXPECT_EQ(TIGThrottler::PaceUs(due, s.Now, s.Length, rate), s.Sleep) << i;
        EXPECT_EQ(due, s.NextDue) << i;
    }
    // A zero rate gives no sleep and leaves due where it was.
    EXPECT_EQ(TIGThrottler::PaceUs(due, 3010000, 1000, 0), 0);
    EXPECT_EQ(due, 3010000);
    // A huge block at a tiny rate does not overflow.
    int64_t far = 0;
    EXPECT_EQ(TIGThrottler::PaceUs(far, 0, int64_t(1) << 40, 1), (int64_t(1) << 40) * 1000000);
}

TEST(ThrottlerTest, LimitIsSharedAmongRunningDownloads)
{
    // A byte limit, the number of throttled downloads running, and the share each one is expected
    // to get.
    struct TCase {
        int64_t Limit;
        int Running;
        int64_t Share;
    };
    // The share is Limit divided by Running in whole bytes: 102400/5 = 20480. Zero running counts
    // as one, so the first download gets the whole limit. 3/5 rounds down to 0, and a zero or
    // negative limit yields 0.
    for (const TCase &c : std::vector<TCase>{{102400, 5, 20480},
                                             {102400, 10, 10240},
                                             {1048576, 1, 1048576},
                                             {1048576, 4, 262144},
                                             {20971520, 4, 5242880},
                                             {102400, 0, 102400}, // the first to start
                                             {3, 5, 0},
                                             {0, 3, 0},
                                             {-7, 1, 0}})
        EXPECT_EQ(TDownloadManager::ThrottleShare(c.Limit, c.Running), c.Share)
            << c.Limit << " / " << c.Running;

    // With nothing running, a client gets the whole limit, and a small share
    // shrinks its receive buffer to two seconds' worth.
    struct TBufferCase {
        int64_t Limit;
        int Buffer;
    };
    // 10240 gives 20480 and 16384 gives 32768, twice the share. 16385 and 102400 give 0, which is
    // also what a client with no intercept reports, so only shares up to 16384 set a buffer. A
    // limit of 3 gives 6.
    for (const TBufferCase &c :
         std::vector<TBufferCase>{{102400, 0}, {10240, 20480}, {16384, 32768}, {16385, 0}, {3, 6}}) {
        // A fresh manager per case, so no download runs and the share is the whole limit; the five
        // slots do not divide it.
        TDownloadManager dm;
        dm.SetMaxBytesPerSec(c.Limit);
        dm.SetMaxConcurrents(5);
        TNewHttp client;
        // UpdateThrottle works on the client's intercept, so the client needs one first.
        client.SetIntercept(std::make_unique<TIGThrottler>());
        dm.UpdateThrottle(&client);
        SCOPED_TRACE(c.Limit);
        EXPECT_EQ(client.Intercept()->BytesPerSec(), c.Limit);
        EXPECT_EQ(client.ReceiveBufferSize(), c.Buffer);
    }
    // A client without an intercept is left alone.
    TDownloadManager dm;
    dm.SetMaxBytesPerSec(1000);
    TNewHttp plain;
    dm.UpdateThrottle(&plain);
    EXPECT_EQ(plain.Intercept(), nullptr);
    EXPECT_EQ(plain.ReceiveBufferSize(), 0);
}

// Runs downloads through a real TDownloadManager against a local fixture server and writes the
// files under a temporary directory.
class EngineNetworkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Local = Dir.path() + QStringLiteral("/files/");
        // No pause and a single attempt, so a failing download ends at once instead of retrying.
        DM.SetPauseBetweenAttempts(0);
        DM.SetAttempts(1);
        // Only a GET marks the item done. Another request of the item, such as the HEAD that
        // OnStart reports below, must not end Run early.
        DM.OnDone = [this](TDownloadItem *I, const QString &M) {
            if (M == QLatin1String("GET"))
                Done << I;
        };
        DM.OnFailed = [this](TDownloadItem *I, const QString &) { Failed << I; };
    }
    void TearDown() override
    {
        // The callbacks capture this and the fixture's lists. They are cleared before the items
        // are deleted and waited for, ahead of the members' destruction.
        DM.OnDone = nullptr;
        DM.OnFailed = nullptr;
        DM.OnStart = nullptr;
        DM.DeleteAll();
        DM.WaitForDeletedItems();
    }

    // Adds an item that saves into Local and starts it at once; AUnlimited exempts it from the
    // byte limit. The manager owns the item, and the returned pointer stays valid until DeleteAll.
    TDownloadItem *Start(const QString &AUrl, bool AUnlimited = false)
    {
        auto item = std::make_unique<TDownloadItem>();
        item->SetUrl(AUrl);
        item->SetLocalDir(Local);
        item->SetUnlimited(AUnlimited);
        TDownloadItem *it = DM.Items(DM.Add(std::move(item)));
        it->Start();
        return it;
    }

    // Runs the item to its end; true when it was downloaded.
    bool Run(TDownloadItem *AItem, int AMs = 8000)
    {
        // A timeout fails this expectation, and Run then returns false.
        EXPECT_TRUE(WaitFor([&] { return Done.contains(AItem) || Failed.contains(AItem); }, AMs));
        return Done.contains(AItem);
    }

    QTemporaryDir Dir;
    QString Local;
    TFixtureHttpServer Server;
    TDownloadManager DM;
    QList<TDownloadItem *> Done, Failed;
};

TEST_F(EngineNetworkTest, LimitSlowsEachConnectionToItsShareButNotUnlimitedItems)
{
    // 48 KiB, enough that at 32 KiB/s the throttled copy takes over a second.
    const QByteArray body(48 * 1024, 'b');
    Server.RoutePrefix("/big", [body](const TFixtureRequest &) {
        return TFixtureResponse::Text(body, 200, "application/octet-stream");
    });
    DM.SetMaxConcurrents(2);
    DM.SetMaxBytesPerSec(32 * 1024);
    QList<int64_t> shares;
    // At each item's HEAD, records the share its client was given. It records -1 when the client
    // has no intercept, as an unlimited item's has none.
    DM.OnStart = [&](TDownloadItem *I, const QString &M) {
        if (M == QLatin1String("HEAD"))
            shares << (I->HTTPClient()->Intercept() ? I->HTTPClient()->Intercept()->BytesPerSec() : -1);
    };
    QElapsedTimer timer;
    timer.start();
    // The two run one after the other, so the throttled one is alone when its share is set.
    TDownloadItem *free = Start(Server.Url("/big-free.bin"), true);
    ASSERT_TRUE(Run(free));
    const qint64 freeMs = timer.elapsed();
    timer.restart();
    TDownloadItem *slow = Start(Server.Url("/big-slow.bin"));
    ASSERT_TRUE(Run(slow));
    const qint64 slowMs = timer.elapsed();
    // Alone, the throttled download has the whole limit, not a slot's share of it.
    EXPECT_EQ(shares, (QList<int64_t>{-1, 32 * 1024}));
    EXPECT_LT(freeMs, 1000);
    // 48 KiB at 32 KiB/s: about 1.5 s of sleeping after the blocks.
    EXPECT_GE(slowMs, 1000);
    EXPECT_EQ(testutil::ReadFileBytes(Local + "big-slow.bin"), body);
    // Once finished, no throttled download counts as running.
    EXPECT_EQ(DM.ThrottledRunning(), 0);
}

TEST_F(EngineNetworkTest, ShareFollowsTheDownloadsThatRun)
{
    // Paths containing "long" get 160 KiB and the others 4 KiB, so the short download ends while
    // the long one still runs under the limit.
    Server.RoutePrefix("/s/", [](const TFixtureRequest &R) {
        return TFixtureResponse::Text(QByteArray(R.Path().contains("long") ? 160 * 1024 : 4 * 1024, 's'), 200,
                                      "application/octet-stream");
    });
    const int64_t limit = 128 * 1024;
    DM.SetMaxConcurrents(5);
    DM.SetMaxBytesPerSec(limit);
    // An unlimited download alongside takes nothing from the limit.
    TDownloadItem *unlimited = Start(Server.Url("/s/free-long.bin"), true);
    TDownloadItem *shortOne = Start(Server.Url("/s/short.bin"));
    // Alone among the throttled, the short download has the whole 131072 bytes per second.
    EXPECT_EQ(shortOne->HTTPClient()->Intercept()->BytesPerSec(), limit);
    TDownloadItem *longOne = Start(Server.Url("/s/long.bin"));
    // Both started before any of their messages was served.
    EXPECT_EQ(DM.ThrottledRunning(), 2);
    EXPECT_EQ(shortOne->HTTPClient()->Intercept()->BytesPerSec(), limit / 2);
    EXPECT_EQ(longOne->HTTPClient()->Intercept()->BytesPerSec(), limit / 2);
    ASSERT_TRUE(Run(shortOne));
    // Once the short one has ended, the long one has the whole limit.
    EXPECT_TRUE(WaitFor(
        [&] {
            // Polls until the long download is the only throttled one and its client has been
            // raised to the whole limit. HTTPClient is checked for null before use.
            return Done.contains(longOne) || (DM.ThrottledRunning() == 1 && longOne->HTTPClient() &&
                                              longOne->HTTPClient()->Intercept()->BytesPerSec() == limit);
        },
        4000));
    EXPECT_FALSE(Done.contains(longOne)) << "the long download ended before the short one's share came to it";
    ASSERT_TRUE(Run(longOne));
    ASSERT_TRUE(Run(unlimited));
    EXPECT_EQ(DM.ThrottledRunning(), 0);
}

// ---- Proxies ----

TEST_F(EngineNetworkTest, EnvironmentProxiesAreIgnored)
{
    Server.Route("/direct.txt", [](const TFixtureRequest &) { return TFixtureResponse::Text("direct"); });
    // A port from FreePort with nothing listening on it, so a request sent there would fail.
    const QByteArray dead = "http://127.0.0.1:" + QByteArray::number(TProxyProcess::FreePort());
    // Every common spelling is set, so the test would notice if any of them were honoured.
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        qputenv(name, dead);
    TDownloadItem *item = Start(Server.Url("/direct.txt"));
    const bool ok = Run(item);
    // The variables are removed before the checks, so a failed expectation cannot leave them set
    // for later tests.
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        qunsetenv(name);
    EXPECT_TRUE(ok);
    // The fixture proxies add a Via header, so its absence shows the request went direct.
    EXPECT_FALSE(Server.Requests().value(0).HasHeader("Via"));
}

TEST_F(EngineNetworkTest, HttpProxyWithAndWithoutUser)
{
    Server.RoutePrefix("/p/", [](const TFixtureRequest &) { return TFixtureResponse::Text("proxied"); });
    {
        // UseProxy 1 sends the download through a spawned HTTP proxy process on its own port.
        TProxyProcess proxy(TProxyProcess::pkTinyproxy);
        ASSERT_TRUE(proxy.IsRunning()) << proxy.ErrorText().toStdString();
        TDMProxyParams p;
        p.UseProxy = 1;
        p.Host = QStringLiteral("127.0.0.1");
        p.Port = proxy.Port();
        DM.SetProxyParams(p);
        TDownloadItem *item = Start(Server.Url("/p/open.txt"));
        ASSERT_TRUE(Run(item));
        const TFixtureRequest r = Server.Requests().last();
        // The proxy's own name in Via tells a proxied request from a direct one.
        EXPECT_TRUE(r.Header("Via").contains("fixtureproxy")) << r.Header("Via").toStdString();
    }
    {
        // This proxy requires the user and password given here.
        TProxyProcess proxy(TProxyProcess::pkTinyproxy, QStringLiteral("puser"), QStringLiteral("ppass"));
        ASSERT_TRUE(proxy.IsRunning()) << proxy.ErrorText().toStdString();
        TDMProxyParams p;
        p.UseProxy = 1;
        p.Host = QStringLiteral("127.0.0.1");
        p.Port = proxy.Port();
        p.UserID = QStringLiteral("puser");
        // The manager keeps the proxy password scrambled with PasswordScrambleKey, so it is stored
        // that way here.
        p.Password = ScrambleText(QStringLiteral("ppass"), PasswordScrambleKey);
        DM.SetProxyParams(p);
        TDownloadItem *good = Start(Server.Url("/p/auth.txt"));
        ASSERT_TRUE(Run(good));
        EXPECT_TRUE(Server.Requests().last().Header("Via").contains("fixtureproxy"));
        // The proxy log-in goes to the proxy only and must not be passed on to the server.
        EXPECT_FALSE(Server.Requests().last().HasHeader("Proxy-Authorization"));

        p.UserID.clear(); // no credentials: the proxy refuses
        DM.SetProxyParams(p);
        TDownloadItem *refused = Start(Server.Url("/p/refused.txt"));
        EXPECT_FALSE(Run(refused));
        // The proxy's 407 becomes the item's response code, and the server never sees the request.
        EXPECT_EQ(refused->LastResponseCode(), 407);
        EXPECT_EQ(Server.RequestCount("/p/refused.txt"), 0);
    }
}

TEST_F(EngineNetworkTest, Socks5ProxyWithAndWithoutUser)
{
    Server.RoutePrefix("/s/", [](const TFixtureRequest &) { return TFixtureResponse::Text("socks"); });
    TDMProxyParams p;
    // UseProxy 2 selects SOCKS. Version 2 is used with the SOCKS5 proxy process below, while the
    // SOCKS4 test uses 0 and 1.
    p.UseProxy = 2;
    p.Version = 2;
    p.Host = QStringLiteral("127.0.0.1");
    {
        TProxyProcess proxy(TProxyProcess::pkMicrosocks);
        ASSERT_TRUE(proxy.IsRunning()) << proxy.ErrorText().toStdString();
        p.Port = proxy.Port();
        DM.SetProxyParams(p);
        EXPECT_TRUE(Run(Start(Server.Url("/s/open.txt"))));
    }
    // The same settings with the proxy gone fail: the request did go through it.
    EXPECT_FALSE(Run(Start(Server.Url("/s/gone.txt"))));
    // The server got no request, so the failure came from the missing proxy and not from a direct
    // attempt.
    EXPECT_EQ(Server.RequestCount("/s/gone.txt"), 0);
    {
        TProxyProcess proxy(TProxyProcess::pkMicrosocks, QStringLiteral("suser"), QStringLiteral("spass"));
        ASSERT_TRUE(proxy.IsRunning()) << proxy.ErrorText().toStdString();
        p.Port = proxy.Port();
        p.UserID = QStringLiteral("suser");
        p.Password = ScrambleText(QStringLiteral("spass"), PasswordScrambleKey);
        DM.SetProxyParams(p);
        EXPECT_TRUE(Run(Start(Server.Url("/s/auth.txt"))));
        // A wrong password must fail at the proxy without reaching the server.
        p.Password = ScrambleText(QStringLiteral("wrong"), PasswordScrambleKey);
        DM.SetProxyParams(p);
        EXPECT_FALSE(Run(Start(Server.Url("/s/wrong.txt"))));
        EXPECT_EQ(Server.RequestCount("/s/wrong.txt"), 0);
    }
}

TEST_F(EngineNetworkTest, Socks4AndSocks4AWithAndWithoutUser)
{
    Server.RoutePrefix("/v4/", [](const TFixtureRequest &) { return TFixtureResponse::Text("v4"); });
    // An in-process SOCKS4 server that records each connect request it receives.
    TSocks4Server socks;
    struct TCase {
        int Version;
        QString User;
        QString Host; // of the URL
    };
    // Version 0 with an IP host and version 1 with a host name, each with and without a user ID.
    const std::vector<TCase> cases = {{0, QString(), QStringLiteral("127.0.0.1")},
                                      {0, QStringLiteral("alice"), QStringLiteral("127.0.0.1")},
                                      {1, QString(), QStringLiteral("localhost")},
                                      {1, QStringLiteral("bob"), QStringLiteral("localhost")}};
    for (size_t i = 0; i < cases.size(); ++i) {
        const TCase &c = cases[i];
        SCOPED_TRACE(i);
        TDMProxyParams p;
        p.UseProxy = 2;
        p.Version = c.Version;
        p.Host = QStringLiteral("127.0.0.1");
        p.Port = socks.Port();
        p.UserID = c.User;
        DM.SetProxyParams(p);
        // Each case fetches its own path through the one SOCKS server, so recorded request i
        // belongs to case i.
        const QString url = QStringLiteral("http://%1:%2/v4/%3.txt").arg(c.Host).arg(Server.Port()).arg(i);
        ASSERT_TRUE(Run(Start(url)));
        const TSocks4Request r = socks.Requests().value(int(i));
        EXPECT_EQ(r.UserId, c.User.toLatin1());
        EXPECT_EQ(r.Port, Server.Port());
        // With version 1 the name goes to the proxy unresolved. With version 0 the client resolves
        // it and sends the address.
        if (c.Version == 1)
            EXPECT_EQ(r.HostName, "localhost"); // the proxy resolves the name
        else
            EXPECT_EQ(r.Address, 0x7F000001u);
    }
}

} // namespace
