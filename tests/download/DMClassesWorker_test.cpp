#include "DMClasses.h"

#include "FixtureHttpServer.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

namespace
{
using testutil::WaitFor;

class DownloadWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        Local = Dir.path() + QStringLiteral("/files/");
        QDir().mkpath(Local);
        Server.RoutePrefix(QStringLiteral("/f/"), [](const TFixtureRequest &R) {
            return TFixtureResponse::Text(R.Path() + QByteArray(3000, 'x'));
        });
    }

    void TearDown() override
    {
        DM.OnPhaseChanged = nullptr;
        DM.OnStart = nullptr;
        DM.OnDone = nullptr;
        DM.OnFailed = nullptr;
        DM.OnAttemptFailed = nullptr;
        DM.OnConnected = nullptr;
        DM.OnDisconnected = nullptr;
        DM.OnWorkBegin = nullptr;
        DM.OnWork = nullptr;
        DM.OnWorkEnd = nullptr;
        DM.DeleteAll();
        DM.WaitForDeletedItems();
    }

    TDownloadItem *AddItem(const QString &AUrl, const QString &ALocal)
    {
        auto item = std::make_unique<TDownloadItem>();
        item->SetUrl(AUrl);
        item->SetLocalDir(ALocal);
        const int at = DM.Add(std::move(item));
        return at < 0 ? nullptr : DM.Items(at);
    }

    QTemporaryDir Dir;
    QString Local;
    TFixtureHttpServer Server;
    TDownloadManager DM;
};

// Attempts share worker threads; each attempt still reports its own events,
// in their order, and never more than MaxConcurrents run at once.
TEST_F(DownloadWorkerTest, ManyAttemptsOnSharedWorkersReportEachItsEventsInOrder)
{
    std::map<TDownloadItem *, QStringList> seen;
    int mostStarted = 0;
    DM.SetMaxConcurrents(3);
    DM.OnPhaseChanged = [&](TDownloadManager *M, TDownloadItem *I) {
        seen[I] << QStringLiteral("phase ") + DownloadPhaseNames[I->Phase()];
        mostStarted = std::max(mostStarted, M->StartedItems());
    };
    DM.OnStart = [&](TDownloadItem *I, const QString &M) { seen[I] << QStringLiteral("start ") + M; };
    DM.OnDone = [&](TDownloadItem *I, const QString &M) { seen[I] << QStringLiteral("done ") + M; };
    DM.OnFailed = [&](TDownloadItem *I, const QString &M) { seen[I] << QStringLiteral("failed ") + M; };
    DM.OnConnected = [&](TDownloadItem *I) { seen[I] << QStringLiteral("connected"); };
    DM.OnDisconnected = [&](TDownloadItem *I) { seen[I] << QStringLiteral("disconnected"); };
    DM.OnWorkBegin = [&](TDownloadItem *I, TWorkMode, int64_t) { seen[I] << QStringLiteral("workbegin"); };
    DM.OnWork = [&](TDownloadItem *I, TWorkMode, int64_t ACount) {
        if (ACount == I->BytesTotal())
            seen[I] << QStringLiteral("work all");
    };
    DM.OnWorkEnd = [&](TDownloadItem *I, TWorkMode) { seen[I] << QStringLiteral("workend"); };

    QList<TDownloadItem *> items;
    for (int i = 0; i < 24; ++i)
        items << AddItem(Server.Url(QStringLiteral("/f/%1.bin").arg(i)), Local);
    for (TDownloadItem *item : items)
        item->Start();
    ASSERT_TRUE(WaitFor([&] {
        for (TDownloadItem *item : items)
            if (item->Phase() != dpDone || item->HTTPClient())
                return false;
        return DM.StartedItems() == 0;
    }));

    // The last progress report comes with the end of the transfer.
    const QStringList expected = {
        "phase Queued",       "phase Starting...", "phase Connecting...",
        "start HEAD",         "connected",         "done HEAD",
        "phase Verifying...", "start GET",         "workbegin",
        "disconnected",       "work all",          "workend",
        "phase Done",         "done GET",
    };
    for (int i = 0; i < items.size(); ++i) {
        EXPECT_EQ(seen[items[i]], expected) << i;
        EXPECT_EQ(testutil::ReadFileBytes(Local + QStringLiteral("%1.bin").arg(i)),
                  QStringLiteral("/f/%1.bin").arg(i).toUtf8() + QByteArray(3000, 'x'));
    }
    EXPECT_LE(mostStarted, 3);
    EXPECT_TRUE(QDir(Local).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
}

// Reports that decide nothing (connection, progress) are queued for the main
// thread, not waited for: a small picture is fetched and put in place, and
// the worker goes on to the next item, while the main thread serves nothing.
TEST_F(DownloadWorkerTest, ProgressReportsDoNotHoldTheWorker)
{
    Server.RoutePrefix(QStringLiteral("/pic/"), [](const TFixtureRequest &R) {
        return TFixtureResponse::Text(R.Path() + QByteArray(3000, 'p'), 200, "image/jpeg");
    });
    QStringList seen;
    DM.SetMaxConcurrents(1);
    DM.OnConnected = [&](TDownloadItem *) { seen << QStringLiteral("connected"); };
    DM.OnDisconnected = [&](TDownloadItem *) { seen << QStringLiteral("disconnected"); };
    DM.OnWorkBegin = [&](TDownloadItem *, TWorkMode, int64_t) { seen << QStringLiteral("workbegin"); };
    DM.OnWork = [&](TDownloadItem *, TWorkMode, int64_t) { seen << QStringLiteral("work"); };
    DM.OnWorkEnd = [&](TDownloadItem *, TWorkMode) { seen << QStringLiteral("workend"); };
    DM.OnDone = [&](TDownloadItem *, const QString &M) { seen << QStringLiteral("done ") + M; };
    TDownloadItem *x = AddItem(Server.Url(QStringLiteral("/pic/x.jpg")), Local);
    TDownloadItem *y = AddItem(Server.Url(QStringLiteral("/pic/y.jpg")), Local);
    x->Start();
    y->Start();
    QElapsedTimer timer;
    timer.start();
    while (Server.RequestCount("/pic/y.jpg") == 0 && timer.elapsed() < 5000)
        QThread::msleep(2);
    ASSERT_EQ(Server.RequestCount("/pic/y.jpg"), 1);
    EXPECT_TRUE(seen.isEmpty());
    ASSERT_TRUE(
        WaitFor([&] { return x->Phase() == dpDone && y->Phase() == dpDone && DM.StartedItems() == 0; }));
    const QStringList one = {"connected", "done HEAD", "workbegin", "disconnected",
                             "work",      "workend",   "done GET"};
    EXPECT_EQ(seen, one + one);
    EXPECT_EQ(testutil::ReadFileBytes(Local + "x.jpg"), QByteArray("/pic/x.jpg") + QByteArray(3000, 'p'));
}

// Workers that hand over files faster than the main thread handles them
// never keep its other events waiting: the timer ticks and finished items
// are freed while the run goes on, so memory does not grow with the run.
TEST_F(DownloadWorkerTest, BusyMainThreadStillServesItsOtherEvents)
{
    const int count = 150;
    DM.SetMaxConcurrents(3);
    int done = 0;
    int doneWhenTimerFired = -1;
    int freedWhileRunning = 0;
    DM.OnDone = [&](TDownloadItem *I, const QString &M) {
        if (M != QLatin1String("GET"))
            return;
        QThread::usleep(3000); // an owner that is slower than the transfers
        ++done;
        I->Del();
    };
    DM.OnDeleteItem = [&](TDownloadManager *, TDownloadItem *) {
        if (done < count)
            ++freedWhileRunning;
    };
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { doneWhenTimerFired = done; });
    for (int i = 0; i < count; ++i)
        AddItem(Server.Url(QStringLiteral("/f/busy%1.bin").arg(i)), Local)->Start();
    timer.start(50);
    ASSERT_TRUE(WaitFor([&] { return done == count; }, 30000));
    EXPECT_GE(doneWhenTimerFired, 0);
    EXPECT_LT(doneWhenTimerFired, count / 2);
    EXPECT_GT(freedWhileRunning, 0);
    DM.OnDeleteItem = nullptr;
}

// The worker creates the temporary file; when it cannot, the attempt fails at
// its "GET" stage and nothing is left behind.
TEST_F(DownloadWorkerTest, TemporaryFileThatCannotBeCreatedFailsTheAttempt)
{
    testutil::WriteFileBytes(Local + "blocker", "a file where a folder should be");
    QStringList events;
    DM.OnDone = [&](TDownloadItem *, const QString &M) { events << QStringLiteral("done ") + M; };
    DM.OnFailed = [&](TDownloadItem *, const QString &M) { events << QStringLiteral("failed ") + M; };
    TDownloadItem *item = AddItem(Server.Url(QStringLiteral("/f/a.bin")), Local + "blocker/sub/");
    item->SetAttempts(1);
    item->Start();
    ASSERT_TRUE(WaitFor([&] { return item->Phase() == dpFailed && DM.StartedItems() == 0; }));
    EXPECT_EQ(events, QStringList({"done HEAD", "failed GET"}));
    EXPECT_EQ(item->LastResponseCode(), 200);
    EXPECT_TRUE(QFileInfo(Local + "blocker").isFile());
    EXPECT_FALSE(QFileInfo::exists(item->TempFileName()));

    // The same item, given a folder that can be made, succeeds on the next start.
    item->SetLocalDir(Local + "fine/");
    item->SetAttempts(2);
    ASSERT_TRUE(item->Start());
    ASSERT_TRUE(WaitFor([&] { return item->Phase() == dpDone && DM.StartedItems() == 0; }));
    EXPECT_EQ(testutil::ReadFileBytes(Local + "fine/a.bin"), QByteArray("/f/a.bin") + QByteArray(3000, 'x'));
}

} // namespace
