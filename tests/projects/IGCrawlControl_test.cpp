#include "FixtureHttpServer.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "IGUtils.h"
#include "PLCefExtensionSettings.h"
#include "RecordingUserSeam.h"
#include "TestUtil.h"

#include <QMutex>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <ostream>
#include <stdexcept>

namespace
{

// The parser pool behind its interface: records what the project asks of it;
// tests raise its events themselves.
class TFakePool : public TPLLinkExtractorIntf
{
public:
    TFakePool() { FSettings.OpenOrRecreateDB(); }
    ~TFakePool() override { FSettings.CloseDB(); }

    TPLCefExtSettings &Settings() override { return FSettings; }
    TPLChromium *AddBrowser(int ACount) override
    {
        AddBrowserCalls << ACount;
        return Browser(0);
    }
    // Like the real pool: no browser and no queue left is idle.
    void ClearBrowsers() override
    {
        ++ClearCalls;
        IsBusy = false;
    }
    int BrowserCount() const override { return 0; }
    QString BrowserUrl(const TPLChromium *ABrowser) const override
    {
        return BrowserUrls.value(reinterpret_cast<quintptr>(ABrowser));
    }
    bool Busy() const override { return IsBusy; }
    int QueueCount() const override { return Waiting; }
    void Run() override { ++RunCalls; }
    bool Parse(const QString &AUrl, const QString &ARef, int AScanDepth, const QString &ASourceHtml) override
    {
        Q_UNUSED(ASourceHtml);
        Parsed << QStringLiteral("%1 %2 %3").arg(AUrl, ARef).arg(AScanDepth);
        return true;
    }
    void Abort() override
    {
        ++AbortCalls;
        IsBusy = false;
    }
    void Finish() override { ++FinishCalls; }
    // Download workers ask for cookies on their own threads, several at once.
    QString GetCookies(const QString &AUrl) override
    {
        QMutexLocker lock(&CookieLock);
        CookieQueries << AUrl;
        return Cookies;
    }
    bool SetCookies(const QString &, const QStringList &) override { return false; }
    void SetAppQueuedLinks(int ACount) override { QueuedCounts << ACount; }
    void DebugMessage(const QString &) override {}

    // A stand-in browser: only its address is used.
    TPLChromium *Browser(int ANo) { return reinterpret_cast<TPLChromium *>(&FBrowserSlots[ANo]); }
    // The browser "parsed" the page: the end of its parse is reported.
    void EndPage(int ANo, const QString &AUrl)
    {
        BrowserUrls[reinterpret_cast<quintptr>(Browser(ANo))] = AUrl;
        if (OnPageParseEnd)
            OnPageParseEnd(Browser(ANo));
    }

    void Reset()
    {
        AddBrowserCalls.clear();
        ClearCalls = RunCalls = AbortCalls = FinishCalls = 0;
        Parsed.clear();
        {
            QMutexLocker lock(&CookieLock);
            CookieQueries.clear();
            Cookies.clear();
        }
        QueuedCounts.clear();
        BrowserUrls.clear();
        IsBusy = false;
        Waiting = 0;
    }

    QList<int> AddBrowserCalls;
    int ClearCalls = 0;
    int RunCalls = 0;
    int AbortCalls = 0;
    int FinishCalls = 0;
    QStringList Parsed;
    QMutex CookieLock; // guards CookieQueries and Cookies
    QStringList CookieQueries;
    QList<int> QueuedCounts;
    QHash<quintptr, QString> BrowserUrls;
    bool IsBusy = false;
    int Waiting = 0; // pages the pool has not given a browser yet
    QString Cookies;

private:
    TPLCefExtSettings FSettings;
    int FBrowserSlots[4] = {};
};

TFakePool *Pool()
{
    if (!LinkExtractorFactory())
        LinkExtractorFactory() = [] { return std::make_unique<TFakePool>(); };
    return static_cast<TFakePool *>(GlobalLinkExtractor);
}

const QStringList WorkingExts = {".plp", ".plr", ".plq", ".plt", ".pla"};

QByteArray Picture(char fill)
{
    return QByteArray(3000, fill);
}

class CrawlControl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FTemp.isValid());
        FOldProjectsDir = ProjectsDir;
        ProjectsDir = FTemp.path() + "/projects/";
        QDir().mkpath(ProjectsDir);
        Pool();
        FProjects = std::make_unique<TIGProjects>();
        ASSERT_NE(Pool(), nullptr);
        Pool()->Reset();
        FDM = std::make_unique<TDownloadManager>();
        FDM->SetAttempts(1);
        FDM->OnDone = [this](TDownloadItem *, const QString &) { ++FWindowDone; };
        FDM->OnFailed = [this](TDownloadItem *, const QString &) { ++FWindowFailed; };
        FDM->OnMoreItemsNeeded = [this](TDownloadManager *) { ++FWindowMore; };
        FDM->OnRedirect = [this](TDownloadItem *, QString &, int32_t &, bool &Handled, QString &) {
            ++FWindowRedirect;
            Handled = true;
        };

        FServer.Route("/start.html", [](const TFixtureRequest &) {
            return TFixtureResponse::Text("<html><head><title>Start</title></head><body>"
                                          "<a href=\"/page2.html\">next</a>"
                                          "<img src=\"/a.jpg\"><img src=\"/b.jpg\"></body></html>");
        });
        FServer.Route("/page2.html", [](const TFixtureRequest &) {
            return TFixtureResponse::Text("<html><body><img src=\"/c.jpg\"></body></html>");
        });
        for (const char *name : {"a", "b", "c", "img1", "img2", "img3"}) {
            const QString path = QStringLiteral("/%1.jpg").arg(QLatin1String(name));
            FServer.Route(path, [this, name](const TFixtureRequest &) {
                TFixtureResponse r = TFixtureResponse::Text(Picture(name[0]), 200, "image/jpeg");
                if (name[0] == 'b' && FStallB.load())
                    r.Behaviour = TFixtureResponse::bhStallAfterHeaders;
                return r;
            });
        }
    }

    void TearDown() override
    {
        FServer.ReleaseStalled();
        FProjects.reset();
        FDM->StopAll();
        FDM->DeleteAll();
        FDM->WaitForDeletedItems();
        FDM.reset();
        ProjectsDir = FOldProjectsDir;
    }

    TIGProject *NewProject(TIGPageParser Parser, const QStringList &StartUrls)
    {
        TIGProject *p = FProjects->GetItems(FProjects->CreateNewProject(FDM.get()));
        p->Settings()->SetPageParser(Parser);
        p->Settings()->SetScanDepth(2);
        p->Settings()->SetMinSize(0);
        p->Settings()->MimeTypes()->Add(QStringLiteral("image/jpeg"));
        p->Settings()->SetChromiumInstances(2);
        p->SetDestinationDir(FTemp.path() + "/dl/");
        for (const QString &u : StartUrls)
            p->StartUrls()->Add(u);
        p->OnStart = [this](TIGProject *) { ++FOnStart; };
        p->OnStop = [this](TIGProject *) { ++FOnStop; };
        p->OnDone = [this](TIGProject *) { ++FOnDone; };
        return p;
    }

    // Serves the manager's events and drives its tick until Done holds.
    bool RunUntil(const std::function<bool()> &Done, int TimeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        qint64 lastTick = 0;
        while (!Done()) {
            if (timer.elapsed() > TimeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (timer.elapsed() - lastTick >= 50) {
                lastTick = timer.elapsed();
                FDM->TimerTick();
            }
            QThread::msleep(2);
        }
        return true;
    }

    bool WorkingFilesExist(TIGProject *P, bool All)
    {
        for (const QString &ext : WorkingExts)
            if (QFile::exists(P->WorkingFileName(ext)) != All)
                return false;
        return true;
    }

    // The window's handlers are back on the manager and the project's page
    // and cookie hooks are gone.
    void ExpectWindowHandlers()
    {
        const int done = FWindowDone, more = FWindowMore;
        ASSERT_TRUE(FDM->OnDone);
        FDM->OnDone(nullptr, QStringLiteral("GET"));
        EXPECT_EQ(FWindowDone, done + 1);
        ASSERT_TRUE(FDM->OnMoreItemsNeeded);
        FDM->OnMoreItemsNeeded(FDM.get());
        EXPECT_EQ(FWindowMore, more + 1);
        EXPECT_FALSE(FDM->OnDoneInThread);
        EXPECT_FALSE(FDM->OnGetCookies);
    }

    QString Dl(const QString &Name) { return FTemp.path() + "/dl/" + Name; }

    QTemporaryDir FTemp;
    QString FOldProjectsDir;
    TFixtureHttpServer FServer;
    std::unique_ptr<TDownloadManager> FDM;
    std::unique_ptr<TIGProjects> FProjects;
    std::atomic<bool> FStallB{false};
    int FWindowDone = 0, FWindowFailed = 0, FWindowMore = 0, FWindowRedirect = 0;
    int FOnStart = 0, FOnStop = 0, FOnDone = 0;
};

QString FindFile(const QString &Folder, const QString &Name)
{
    QDirIterator it(Folder, {Name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

} // namespace

TEST_F(CrawlControl, SimpleRunFinishesAndGivesTheManagerBack)
{
    TIGProject *p = NewProject(ppSimple, {FServer.Url("/start.html")});
    EXPECT_TRUE(p->Start());
    EXPECT_EQ(p->Status(), psStarted);
    EXPECT_EQ(FProjects->StartedProject(), p);
    EXPECT_EQ(FOnStart, 1);
    EXPECT_EQ(FDM->Count(), 1); // the start link, with the project's depth
    EXPECT_EQ(FDM->Items(0)->Data3(), 2);

    ASSERT_TRUE(RunUntil([&] { return p->Status() == psFinished; }));
    for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
        EXPECT_FALSE(FindFile(FTemp.path() + "/dl", name).isEmpty()) << name;
    EXPECT_FALSE(p->Started());
    EXPECT_EQ(FProjects->StartedProject(), nullptr);
    EXPECT_EQ(FOnDone, 1);
    EXPECT_EQ(FOnStop, 0);
    EXPECT_TRUE(WorkingFilesExist(p, false));
    EXPECT_FALSE(p->CanRestart());
    // The project called the window's handlers for every item first.
    EXPECT_GE(FWindowDone, 5);
    EXPECT_GE(FWindowMore, 1);
    ExpectWindowHandlers();
    EXPECT_EQ(Pool()->RunCalls, 0); // a simple run makes no parser browsers
    EXPECT_EQ(Pool()->ClearCalls, 0);
    // but the page scripts learn that no project runs any more.
    EXPECT_EQ(Pool()->FinishCalls, 1);

    // A second run skips the files the first one downloaded.
    FServer.ClearRequests();
    EXPECT_TRUE(p->Start());
    ASSERT_TRUE(RunUntil([&] { return p->Status() == psFinished; }));
    EXPECT_EQ(FServer.RequestCount("/a.jpg"), 0);
    EXPECT_EQ(FServer.RequestCount("/start.html"), 1);
}

TEST_F(CrawlControl, StartWithoutAddressesOrTwiceIsRefused)
{
    TIGProject *p = NewProject(ppSimple, {});
    EXPECT_FALSE(p->Start());
    EXPECT_EQ(p->Status(), psStopped);
    EXPECT_FALSE(p->Started());
    EXPECT_EQ(FOnStart, 0);
    EXPECT_FALSE(p->Resume([](int, const QString &) {}));

    TIGProject *q = NewProject(ppChromium, {FServer.Url("/start.html")});
    EXPECT_TRUE(q->Start());
    EXPECT_FALSE(q->Start());
    EXPECT_FALSE(q->Resume([](int, const QString &) {}));
    q->Stop();
}

TEST_F(CrawlControl, PatternAddressGivesOneItemPerUrl)
{
    TIGProject *p = NewProject(
        ppSimple, {"  " + FServer.Url("/img[1-3].jpg") + "  ", " ", FServer.Url("/none[5-1].jpg")});
    ASSERT_TRUE(p->Start());
    EXPECT_EQ(p->WorkLinks()->ToStringList(),
              (QStringList{FServer.Url("/img1.jpg"), FServer.Url("/img2.jpg"), FServer.Url("/img3.jpg"),
                           FServer.Url("/none[5-1].jpg")}));
    EXPECT_EQ(FDM->Count(), 4);
    ASSERT_TRUE(RunUntil([&] { return p->Status() == psFinished; }));
    for (const char *name : {"img1.jpg", "img2.jpg", "img3.jpg"})
        EXPECT_FALSE(FindFile(FTemp.path() + "/dl", name).isEmpty()) << name;
}

TEST_F(CrawlControl, ChromiumStartHandsTheWorkLinksToThePool)
{
    TIGProject *p = NewProject(ppChromium, {FServer.Url("/start.html"), FServer.Url("/p[1-2].html")});
    p->Settings()->SetCustomScript(QStringLiteral("window.x = 1;"));
    p->Settings()->SetHandleMultiPage(true);
    ASSERT_TRUE(p->Start());
    EXPECT_EQ(FDM->Count(), 0);
    EXPECT_EQ(Pool()->Parsed, (QStringList{FServer.Url("/p1.html") + "  2", FServer.Url("/p2.html") + "  2",
                                           FServer.Url("/start.html") + "  2"}));
    EXPECT_EQ(Pool()->AddBrowserCalls, QList<int>{2});
    EXPECT_EQ(Pool()->ClearCalls, 1);
    EXPECT_EQ(Pool()->RunCalls, 1);
    TPLCefExtSettings &store = Pool()->Settings();
    EXPECT_EQ(store.GetValue("custom_script"), QStringLiteral("window.x = 1;"));
    EXPECT_EQ(store.GetValue("project_info"),
              QStringLiteral("{\"data_file\":\"%1\",\"id\":\"%2\"}")
                  .arg(p->WorkingFileName(".db3"), TIGProject::IndexToFileName(p->Index())));
    EXPECT_TRUE(store.HandleMultiPage());

    // A parser page's title is kept under its address.
    ASSERT_TRUE(Pool()->OnTitleChange);
    Pool()->OnTitleChange(Pool()->Browser(0), FServer.Url("/start.html"), QStringLiteral("Start page"));
    EXPECT_EQ(p->UrlTitles()->Value(FServer.Url("/start.html")), QStringLiteral("Start page"));

    // A link from a parser browser becomes a download of the project.
    Pool()->IsBusy = true;
    Pool()->OnAddDownloadItem(Pool()->Browser(0), FServer.Url("/a.jpg"), FServer.Url("/start.html"), "img",
                              "", 2, false);
    ASSERT_TRUE(
        RunUntil([&] { return !FindFile(FTemp.path() + "/dl", "a.jpg").isEmpty() && FDM->Count() == 0; }));
    // Nothing queued, but the pool is still at work: the run goes on.
    for (int i = 0; i < 5; ++i)
        RunUntil([] { return false; }, 60);
    EXPECT_EQ(p->Status(), psStarted);

    Pool()->EndPage(0, FServer.Url("/start.html"));
    EXPECT_TRUE(TIGProject::IsListed(FServer.Url("/start.html"), p->ProcessedUrls()));
    Pool()->IsBusy = false;
    Pool()->OnDone(Pool());
    ASSERT_TRUE(RunUntil([&] { return p->Status() == psFinished; }));
    EXPECT_EQ(Pool()->FinishCalls, 1);
    EXPECT_EQ(Pool()->ClearCalls, 2);
    // The pool no longer calls into the project.
    EXPECT_FALSE(Pool()->OnDone);
    EXPECT_FALSE(Pool()->OnAddDownloadItem);
    EXPECT_FALSE(Pool()->OnPageParseEnd);
    EXPECT_FALSE(Pool()->OnTitleChange);
    ExpectWindowHandlers();
}

// Pages waiting in the pool's queue are links still to do: they are in the
// count the page scripts get, and the run ends only after them.
TEST_F(CrawlControl, PagesWaitingInThePoolCountAsQueuedLinks)
{
    TIGProject *p = NewProject(ppChromium, {FServer.Url("/start.html"), FServer.Url("/p[1-3].html")});
    ASSERT_TRUE(p->Start());
    ASSERT_EQ(Pool()->Parsed.size(), 4);
    // Two browsers took two pages; two wait.
    Pool()->IsBusy = true;
    Pool()->Waiting = 2;
    p->NotifyChange();
    EXPECT_EQ(p->QueuedLinksCount(), 2);
    EXPECT_EQ(Pool()->QueuedCounts, QList<int>{2});

    // With the manager's items and the frontier; adding and dropping the
    // item send the count again.
    p->ResumeUrls()->AddUrl(FServer.Url("/c.jpg"), FServer.Url("/start.html"), 1, true);
    auto item = std::make_unique<TDownloadItem>();
    item->SetUrl(QStringLiteral("http://127.0.0.1:1/window.jpg"));
    FDM->Add(std::move(item));
    EXPECT_EQ(p->QueuedLinksCount(), 4);
    // The frontier goes first: a manager whose last items are freed while
    // nothing runs asks for more work at once, and would take the link.
    p->ResumeUrls()->Clear();
    FDM->DeleteAll();
    FDM->WaitForDeletedItems();

    // The pool's own idea of busy aside, a waiting page keeps the run going.
    Pool()->IsBusy = false;
    Pool()->Waiting = 1;
    p->NotifyChange();
    EXPECT_EQ(p->Status(), psStarted);
    EXPECT_EQ(Pool()->QueuedCounts, (QList<int>{2, 3, 1}));

    Pool()->Waiting = 0;
    Pool()->OnDone(Pool());
    ASSERT_TRUE(RunUntil([&] { return p->Status() == psFinished; }));
}

TEST_F(CrawlControl, ChromiumCookiesComeFromThePool)
{
    TIGProject *p = NewProject(ppChromium, {FServer.Url("/start.html")});
    TDownloadItem item;
    item.SetUrl(FServer.Url("/a.jpg"));
    QString cookies = QStringLiteral("old=1");
    p->GetItemCookies(&item, cookies);
    EXPECT_EQ(cookies, QString()); // replaced even by nothing
    EXPECT_EQ(Pool()->CookieQueries, QStringList{FServer.Url("/a.jpg")});

    p->Settings()->SetPageParser(ppSimple);
    cookies = QStringLiteral("old=1");
    p->GetItemCookies(&item, cookies);
    EXPECT_EQ(cookies, QStringLiteral("old=1"));
}

TEST_F(CrawlControl, SecondProjectWaitsQueuedWithoutHooks)
{
    TIGProject *a = NewProject(ppChromium, {FServer.Url("/start.html")});
    TIGProject *b = NewProject(ppSimple, {FServer.Url("/img[1-3].jpg")});
    ASSERT_TRUE(a->Start());
    Pool()->IsBusy = true;
    EXPECT_TRUE(b->Start());
    EXPECT_EQ(b->Status(), psQueued);
    EXPECT_FALSE(b->Started());
    EXPECT_EQ(FProjects->StartedProject(), a);
    EXPECT_EQ(FDM->Count(), 0);
    EXPECT_TRUE(b->Resume([](int, const QString &) {}));
    EXPECT_EQ(b->Status(), psQueued);

    a->Stop();
    EXPECT_EQ(a->Status(), psStopped);
    // b never saved a's handlers as the window's.
    ExpectWindowHandlers();

    b->Stop();
    EXPECT_EQ(b->Status(), psStopped);
    ASSERT_TRUE(b->Start());
    EXPECT_EQ(b->Status(), psStarted);
    EXPECT_EQ(FProjects->StartedProject(), b);
    ASSERT_TRUE(RunUntil([&] { return b->Status() == psFinished; }));
    ExpectWindowHandlers();
}

TEST_F(CrawlControl, StopSavesTheFrontierAndResumeFinishes)
{
    FStallB = true;
    TIGProject *p = NewProject(ppSimple, {FServer.Url("/start.html")});
    ASSERT_TRUE(p->Start());
    // Everything but b.jpg, whose body never comes.
    ASSERT_TRUE(RunUntil([&] {
        return !FindFile(FTemp.path() + "/dl", "a.jpg").isEmpty() &&
               !FindFile(FTemp.path() + "/dl", "c.jpg").isEmpty() && FDM->Count() == 1 &&
               p->ResumeUrls()->Count() == 0;
    }));
    EXPECT_EQ(FDM->Items(0)->Url(), FServer.Url("/b.jpg"));
    const int64_t files = p->TotalFileCount();
    p->AutoFileNames()->AddOrSetValue(Dl("img.jpg"), 7);

    p->Stop();
    EXPECT_EQ(p->Status(), psStopped);
    EXPECT_FALSE(p->Started());
    EXPECT_EQ(FOnStop, 1);
    EXPECT_EQ(FOnDone, 0);
    EXPECT_EQ(FDM->Count(), 0);
    EXPECT_EQ(FProjects->StartedProject(), nullptr);
    EXPECT_TRUE(WorkingFilesExist(p, true));
    EXPECT_TRUE(p->CanRestart());
    EXPECT_TRUE(QFile::exists(ProjectsDir + TIGProject::IndexToFileName(p->Index())));
    ExpectWindowHandlers();

    // The unfinished item is in the frontier file with its referrer and depth.
    TResumeUrls frontier;
    frontier.LoadFromFile(p->WorkingFileName(".plr"));
    ASSERT_EQ(frontier.Count(), 1);
    EXPECT_EQ(StripFileLinkMark(frontier[0]), FServer.Url("/b.jpg"));
    EXPECT_EQ(frontier.GetReferer(0), FServer.Url("/start.html"));
    EXPECT_EQ(frontier.GetScanDepth(0), 1);
    TStrList processed;
    processed.LoadFromFile(p->WorkingFileName(".plp"));
    EXPECT_GE(processed.IndexOf(NormalizeUrl(FServer.Url("/a.jpg"))), 0);
    EXPECT_GE(processed.IndexOf(NormalizeUrl(FServer.Url("/start.html"))), 0);
    EXPECT_LT(processed.IndexOf(NormalizeUrl(FServer.Url("/b.jpg"))), 0);
    TStrList queued;
    queued.LoadFromFile(p->WorkingFileName(".plq"));
    EXPECT_EQ(queued.ToStringList(), QStringList{NormalizeUrl(FServer.Url("/b.jpg"))});
    TStrStrDictionary titles;
    titles.LoadFromFile(p->WorkingFileName(".plt"));
    EXPECT_EQ(titles.Value(FServer.Url("/start.html")), QStringLiteral("Start"));
    TStrIntDictionary numbers;
    numbers.LoadFromFile(p->WorkingFileName(".pla"));
    EXPECT_EQ(numbers.Value(Dl("img.jpg")), 7);
    // Nothing of the run stays in memory once it is on disk.
    EXPECT_EQ(p->ResumeUrls()->Count(), 0);
    EXPECT_EQ(p->UrlTitles()->Count(), 0);
    EXPECT_EQ(p->AutoFileNames()->Count(), 0);
    // The counters went into the project file.
    TIGProject copy;
    copy.LoadFromFile(ProjectsDir + TIGProject::IndexToFileName(p->Index()));
    EXPECT_EQ(copy.TotalFileCount(), files);

    FStallB = false;
    FServer.ReleaseStalled();
    FServer.ClearRequests();
    QList<int> percents;
    ASSERT_TRUE(p->Resume([&](int Percents, const QString &) { percents << Percents; }));
    EXPECT_EQ(percents.first(), -1);
    EXPECT_EQ(percents.last(), 101);
    EXPECT_EQ(p->Status(), psStarted);
    EXPECT_EQ(p->ResumeUrls()->Count(), 1);
    EXPECT_EQ(p->UrlTitles()->Value(FServer.Url("/start.html")), QStringLiteral("Start"));
    EXPECT_EQ(p->AutoFileNames()->Value(Dl("img.jpg")), 7);
    EXPECT_TRUE(TIGProject::IsListed(FServer.Url("/c.jpg"), p->ProcessedUrls()));
    ASSERT_TRUE(RunUntil([&] { return p->Status() == psFinished; }));
    EXPECT_FALSE(FindFile(FTemp.path() + "/dl", "b.jpg").isEmpty());
    EXPECT_EQ(FServer.RequestCount("/a.jpg"), 0);
    EXPECT_EQ(FServer.RequestCount("/start.html"), 0);
    EXPECT_TRUE(WorkingFilesExist(p, false));
    EXPECT_EQ(FOnDone, 1);
}

// A download may have ended on its worker while its end still waits for
// this thread when the project stops: it is finished during the stop and
// must not stay in the saved frontier, or the resume would fetch it again.
TEST_F(CrawlControl, FileFinishedDuringTheStopIsNotFetchedAgainOnResume)
{
    FServer.Route("/a.jpg", [](const TFixtureRequest &) {
        QThread::msleep(300);
        return TFixtureResponse::Text(Picture('a'), 200, "image/jpeg");
    });
    FStallB = true;
    TIGProject *p = NewProject(ppSimple, {FServer.Url("/start.html")});
    ASSERT_TRUE(p->Start());
    ASSERT_TRUE(RunUntil([&] { return FServer.RequestCount("/a.jpg") == 1; }));
    // a.jpg is answered and its worker ends while this thread serves nothing.
    QThread::msleep(1000);
    p->Stop();
    EXPECT_FALSE(FindFile(FTemp.path() + "/dl", "a.jpg").isEmpty());
    TResumeUrls frontier;
    frontier.LoadFromFile(p->WorkingFileName(".plr"));
    QStringList saved;
    for (int i = 0; i < frontier.Count(); ++i)
        saved << StripFileLinkMark(frontier[i]);
    EXPECT_FALSE(saved.contains(FServer.Url("/a.jpg")));
    EXPECT_TRUE(saved.contains(FServer.Url("/b.jpg")));

    FStallB = false;
    FServer.ReleaseStalled();
    FServer.ClearRequests();
    ASSERT_TRUE(p->Resume(nullptr));
    ASSERT_TRUE(RunUntil([&] { return p->Status() == psFinished; }));
    EXPECT_FALSE(FindFile(FTemp.path() + "/dl", "b.jpg").isEmpty());
    EXPECT_EQ(FServer.RequestCount("/a.jpg"), 0);
}

TEST_F(CrawlControl, StopKeepsPagesThePoolHadNotParsed)
{
    TIGProject *p = NewProject(ppChromium, {FServer.Url("/start.html")});
    ASSERT_TRUE(p->Start());
    Pool()->IsBusy = true;
    // Two more pages waiting in the pool; the start page gets parsed.
    p->ParseInPool(FServer.Url("/page2.html"), FServer.Url("/start.html"), 3, QString());
    p->ParseInPool(FServer.Url("/page3.html"), FServer.Url("/start.html"), 1, QString());
    Pool()->EndPage(1, FServer.Url("/start.html"));
    p->Stop();
    EXPECT_EQ(Pool()->AbortCalls, 1);
    EXPECT_EQ(p->Status(), psStopped);

    TResumeUrls frontier;
    frontier.LoadFromFile(p->WorkingFileName(".plr"));
    ASSERT_EQ(frontier.Count(), 2);
    EXPECT_EQ(frontier[0], FServer.Url("/page2.html"));
    EXPECT_EQ(frontier.GetReferer(0), FServer.Url("/start.html"));
    EXPECT_EQ(frontier.GetScanDepth(0), 3);
    EXPECT_EQ(frontier[1], FServer.Url("/page3.html"));

    // Resuming fetches the pages again and hands them to the pool.
    QFile::remove(p->WorkingFileName(".plq"));
    Pool()->Reset();
    QStringList messages;
    ASSERT_TRUE(p->Resume([&](int Percents, const QString &Msg) {
        messages << QStringLiteral("%1 %2").arg(Percents).arg(Msg);
    }));
    // The queued links were rebuilt from the frontier.
    EXPECT_TRUE(TIGProject::IsListed(FServer.Url("/page2.html"), p->QueuedLinks()));
    EXPECT_TRUE(TIGProject::IsListed(FServer.Url("/page3.html"), p->QueuedLinks()));
    EXPECT_EQ(messages.mid(0, 5),
              (QStringList{"-1 ", "1 Loading queued links...", "2 Loading queued links...",
                           "0 Loading queued links...", "50 Loading queued links..."}));
    EXPECT_EQ(messages.last(), QStringLiteral("101 "));
    EXPECT_EQ(Pool()->RunCalls, 1);
    // page3 is missing on the server; page2 reaches the pool again.
    ASSERT_TRUE(RunUntil([&] { return FDM->Count() == 0 && !Pool()->Parsed.isEmpty(); }));
    EXPECT_EQ(Pool()->Parsed,
              QStringList{FServer.Url("/page2.html") + " " + FServer.Url("/start.html") + " 3"});
    EXPECT_EQ(FServer.RequestCount("/page3.html"), 1);
    ASSERT_TRUE(RunUntil([&] { return p->Status() == psFinished; }));
}

TEST_F(CrawlControl, ResumeWithEmptyFrontierStartsAfresh)
{
    TIGProject *p = NewProject(ppChromium, {FServer.Url("/start.html")});
    ASSERT_TRUE(testutil::WriteFileBytes(p->WorkingFileName(".plr"), QByteArray()));
    QList<int> percents;
    ASSERT_TRUE(p->Resume([&](int Percents, const QString &) { percents << Percents; }));
    EXPECT_EQ(p->Status(), psStarted);
    EXPECT_EQ(Pool()->Parsed, QStringList{FServer.Url("/start.html") + "  2"});
    EXPECT_FALSE(QFile::exists(p->WorkingFileName(".plr")));
    EXPECT_EQ(percents, (QList<int>{-1, 1, 2, 101}));
    p->Stop();
}

TEST_F(CrawlControl, FailedPatternLeavesNothingRunning)
{
    TIGProject *p = NewProject(ppSimple, {FServer.Url("/x[1-3:0].jpg")});
    try {
        p->Start();
        ADD_FAILURE() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid step value (0)"));
    }
    EXPECT_FALSE(p->Started());
    EXPECT_EQ(p->Status(), psStopped);
    EXPECT_EQ(FProjects->StartedProject(), nullptr);
    EXPECT_EQ(FOnStop, 1);
    ExpectWindowHandlers();

    // The queue is free: the next project runs at once.
    TIGProject *q = NewProject(ppSimple, {FServer.Url("/img1.jpg")});
    ASSERT_TRUE(q->Start());
    EXPECT_EQ(q->Status(), psStarted);
    ASSERT_TRUE(RunUntil([&] { return q->Status() == psFinished; }));

    // A start address beyond the limit fails the same way, before any link is built.
    TIGProject *r = NewProject(ppSimple, {FServer.Url("/[1-10000][1-10000].jpg")});
    EXPECT_THROW(r->Start(), Exception);
    EXPECT_EQ(r->WorkLinks()->Count(), 0);
    EXPECT_EQ(FDM->Count(), 0);
    EXPECT_EQ(FProjects->StartedProject(), nullptr);
}

TEST_F(CrawlControl, FailingWindowHandlerStillDropsTheItem)
{
    FDM->OnFailed = [this](TDownloadItem *, const QString &) {
        ++FWindowFailed;
        throw std::runtime_error("window failed");
    };
    TIGProject *p = NewProject(ppSimple, {FServer.Url("/missing.html")});
    ASSERT_TRUE(p->Start());
    ASSERT_TRUE(RunUntil([&] { return p->Status() == psFinished; }));
    EXPECT_EQ(FWindowFailed, 1);
    EXPECT_EQ(FDM->Count(), 0);
}

TEST_F(CrawlControl, LoginRefusedStopsWithFilesSaved)
{
    TIGProject *p = NewProject(ppSimple, {FServer.Url("/start.html")});
    p->SetManualLogin(true);
    QString asked;
    p->OnManualLogin = [&](TIGProject *, const QString &StartUrl, QString &, QString &) {
        asked = StartUrl;
        return false;
    };
    EXPECT_TRUE(p->Start());
    EXPECT_EQ(asked, FServer.Url("/start.html"));
    EXPECT_EQ(p->Status(), psStopped);
    EXPECT_FALSE(p->Started());
    EXPECT_EQ(FDM->Count(), 0);
    EXPECT_TRUE(QFile::exists(ProjectsDir + TIGProject::IndexToFileName(p->Index())));
    EXPECT_TRUE(WorkingFilesExist(p, true));
    ExpectWindowHandlers();

    // Accepted, the run goes on.
    p->OnManualLogin = [](TIGProject *, const QString &, QString &, QString &) { return true; };
    ASSERT_TRUE(p->Start());
    ASSERT_TRUE(RunUntil([&] { return p->Status() == psFinished; }));
}

TEST_F(CrawlControl, FailedSaveOnStopIsReportedAndTheFrontierKept)
{
    TRecordingUserSeam seam;
    // The projects folder is a file: nothing can be written below it.
    ASSERT_TRUE(testutil::WriteFileBytes(FTemp.path() + "/blocker", "x"));
    ProjectsDir = FTemp.path() + "/blocker/";
    TIGProject *p = NewProject(ppChromium, {FServer.Url("/start.html")});
    ASSERT_TRUE(p->Start());
    p->ParseInPool(FServer.Url("/page2.html"), FServer.Url("/start.html"), 3, QString());
    p->Stop();
    EXPECT_EQ(p->Status(), psStopped);
    EXPECT_FALSE(p->Started());
    EXPECT_EQ(FProjects->StartedProject(), nullptr);
    ASSERT_EQ(seam.Shown.size(), 1);
    EXPECT_EQ(seam.Shown[0].Kind, TMsgBoxKind::mbError);
    EXPECT_TRUE(seam.Shown[0].Text.contains("blocker")) << seam.Shown[0].Text.toStdString();
    ASSERT_EQ(p->ResumeUrls()->Count(), 2);
    EXPECT_GE(p->ResumeUrls()->IndexOf(FServer.Url("/page2.html")), 0);
    EXPECT_TRUE(p->Changed());
    ExpectWindowHandlers();
}

// Start addresses no request can be made for are left out; when none is
// left the run ends at once, the user is told and the next project gets its
// turn, with either parser. A usable address among them is crawled alone.
TEST_F(CrawlControl, StartWithNoUsableAddressEndsAndSaysSo)
{
    TRecordingUserSeam seam;
    const QStringList unusable = {"file:///etc/passwd",
                                  "javascript:alert(1)",
                                  "data:text/html,<b>x</b>",
                                  "ftp://127.0.0.1/x.jpg",
                                  "http://",
                                  "http:///only/a/path",
                                  "http://exa mple.com/x/",
                                  "mailto:a@b.example"};
    for (const TIGPageParser parser : {ppSimple, ppChromium}) {
        SCOPED_TRACE(int(parser));
        seam.Shown.clear();
        TIGProject *p = NewProject(parser, unusable);
        p->SetTitle("Nothing usable");
        ASSERT_TRUE(p->Start());
        EXPECT_FALSE(p->Started()) << "the run never ended";
        EXPECT_EQ(p->Status(), psStopped);
        EXPECT_EQ(FProjects->StartedProject(), nullptr);
        EXPECT_EQ(FDM->Count(), 0);
        EXPECT_TRUE(Pool()->Parsed.isEmpty());
        ASSERT_EQ(seam.Shown.size(), 1);
        EXPECT_EQ(seam.Shown[0].Text, "No start address of \"Nothing usable\" could be used.");
        EXPECT_EQ(FOnStop, 1);
        ExpectWindowHandlers();
        // The next project of the queue runs.
        TIGProject *next = NewProject(ppSimple, {FServer.Url("/a.jpg")});
        ASSERT_TRUE(next->Start());
        ASSERT_TRUE(RunUntil([&] { return next->Status() == psFinished; }));
        FOnStop = 0;
        FProjects->Delete(FProjects->IndexOf(next));
        FProjects->Delete(FProjects->IndexOf(p));
    }

    seam.Shown.clear();
    TIGProject *q = NewProject(ppSimple, QStringList(unusable) << FServer.Url("/b.jpg"));
    ASSERT_TRUE(q->Start());
    EXPECT_EQ(q->WorkLinks()->ToStringList(), QStringList{FServer.Url("/b.jpg")});
    ASSERT_TRUE(RunUntil([&] { return q->Status() == psFinished; }));
    EXPECT_FALSE(FindFile(FTemp.path() + "/dl", "b.jpg").isEmpty());
    EXPECT_TRUE(seam.Shown.isEmpty());
}

// A running project writes its state at every interval, as a stop would
// leave it: the files as they are on disk while it runs (as after a kill)
// load and resume to the end, fetching only what was not done yet.
TEST_F(CrawlControl, RunningProjectSavesItsStateForAResumeAfterAKill)
{
    const int oldInterval = RunningStateSaveIntervalMs;
    RunningStateSaveIntervalMs = 100;
    FStallB = true;
    TIGProject *p = NewProject(ppSimple, {FServer.Url("/start.html")});
    ASSERT_TRUE(p->Start());
    ASSERT_TRUE(RunUntil([&] { return p->IsFileListLoaded() && p->FileList()->Count() == 2; }));
    ASSERT_TRUE(RunUntil([&] { return FServer.RequestCount("/b.jpg") > 0; }));
    // From here on nothing changes but the stalled picture: the next save is whole.
    const QString name = TIGProject::IndexToFileName(p->Index());
    const QStringList exts = {"", ".plf", ".plp", ".plr", ".plq", ".plt", ".pla"};
    for (const QString &ext : exts)
        QFile::remove(ProjectsDir + name + ext);
    ASSERT_TRUE(RunUntil([&] { return QFile::exists(ProjectsDir + name + ".pla"); }, 5000))
        << "nothing was saved while the project ran";
    EXPECT_TRUE(p->Started());
    const QString copy = FTemp.path() + "/after-kill/";
    ASSERT_TRUE(QDir().mkpath(copy));
    for (const QString &ext : exts)
        if (ext != ".plf")
            EXPECT_TRUE(QFile::copy(ProjectsDir + name + ext, copy + name + ext)) << ext.toStdString();
    QFile::copy(ProjectsDir + name + ".plf", copy + name + ".plf");
    RunningStateSaveIntervalMs = oldInterval;
    p->Stop();
    FServer.ReleaseStalled();
    FStallB = false;
    FServer.ClearRequests();

    // The program starting again: a project that was running is queued and resumed.
    ProjectsDir = copy;
    TIGProject q(FDM.get());
    q.LoadFromFile(copy + name);
    EXPECT_EQ(q.Status(), psStarted);
    EXPECT_EQ(q.FileCount(), 2);
    q.SetStatus(psQueued);
    ASSERT_TRUE(q.CanRestart());
    ASSERT_TRUE(q.Resume([](int, const QString &) {}));
    ASSERT_TRUE(RunUntil([&] { return q.Status() == psFinished; }));
    EXPECT_EQ(FServer.RequestCount("/b.jpg"), 1);
    for (const char *done : {"/start.html", "/page2.html", "/a.jpg", "/c.jpg"})
        EXPECT_EQ(FServer.RequestCount(done), 0) << done;
    EXPECT_EQ(q.FileList()->Count(), 3);
}

// The periodic save of a running project writes a big frontier as it
// stands, with the download under way added, without a copy of it.
TEST_F(CrawlControl, RunningStateSaveWritesABigFrontierWithoutCopyingIt)
{
    FStallB = true;
    TIGProject *p = NewProject(ppSimple, {FServer.Url("/start.html")});
    ASSERT_TRUE(p->Start());
    ASSERT_TRUE(RunUntil([&] { return FServer.RequestCount("/b.jpg") > 0; }));
    TResumeUrls *frontier = p->ResumeUrls();
    const int before = frontier->Count();
    for (int i = 0; i < 300000; ++i)
        frontier->AddUrl(QStringLiteral("http://127.0.0.1:1/gallery/%1/page%2.html").arg(i / 100).arg(i),
                         QStringLiteral("http://127.0.0.1:1/gallery/%1/").arg(i / 100), 3, true);
    const QString plr = p->WorkingFileName(".plr");
    const qint64 grownKb = testutil::LeastPeakGrowthKb([&] { p->SaveRunningState(); });
    ASSERT_GE(grownKb, 0);
    const qint64 writtenKb = QFileInfo(plr).size() / 1024;
    ASSERT_GT(writtenKb, 20 * 1024);
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed blocks in quarantine, so the resident
    // size says nothing about what the save held; the plain build checks it.
    std::printf("memory bound not checked under the address sanitizer (%lld KB grown)\n",
                static_cast<long long>(grownKb));
#else
    EXPECT_LT(grownKb, writtenKb / 4) << "KB grown while writing a frontier of " << writtenKb << " KB";
#endif

    TResumeUrls saved;
    saved.LoadFromFile(plr, seUtf8Bom);
    EXPECT_GT(saved.Count(), frontier->Count());
    const int picture = saved.IndexOf(FServer.Url("/b.jpg"));
    EXPECT_GE(picture, 0) << "the stalled picture is still to do";
    EXPECT_LT(picture, saved.TopImagesCount()) << "in the media block at the head";
    EXPECT_EQ(frontier->IndexOf(FServer.Url("/b.jpg")), -1);
    // The pages were only written: the run goes on without them.
    while (frontier->Count() > before)
        frontier->Delete(frontier->Count() - 1);
    p->Stop();
}

TEST_F(CrawlControl, RedirectCarriesThePageTitle)
{
    TIGProject *p = NewProject(ppSimple, {FServer.Url("/start.html")});
    p->UrlTitles()->AddOrSetValue("http://h/a", "Title A");
    p->UrlTitles()->AddOrSetValue("http://h/c", "Title C");
    TDownloadItem item;
    item.SetUrl("http://h/a");
    QString dest = "http://h/b", method = "GET";
    int32_t num = 1;
    bool handled = true;
    p->ItemRedirected(&item, dest, num, handled, method);
    EXPECT_FALSE(handled);
    EXPECT_EQ(p->UrlTitles()->Value("http://h/b"), QStringLiteral("Title A"));
    // A destination with its own title keeps it.
    dest = "http://h/c";
    p->ItemRedirected(&item, dest, num, handled, method);
    EXPECT_EQ(p->UrlTitles()->Value("http://h/c"), QStringLiteral("Title C"));
    EXPECT_EQ(FWindowRedirect, 0);
}

TEST_F(CrawlControl, QueuedProjectStopsToStopped)
{
    TIGProject *a = NewProject(ppChromium, {FServer.Url("/start.html")});
    TIGProject *b = NewProject(ppChromium, {FServer.Url("/start.html")});
    ASSERT_TRUE(a->Start());
    ASSERT_TRUE(b->Start());
    EXPECT_EQ(b->Status(), psQueued);
    b->Stop();
    EXPECT_EQ(b->Status(), psStopped);
    EXPECT_EQ(a->Status(), psStarted);
    a->Stop();
}

// ---- The project list ----

TEST_F(CrawlControl, ProjectListPositionsAndLookups)
{
    TIGProjects &list = *FProjects;
    const int first = list.CreateNewProject(FDM.get());
    const int second = list.CreateNewProject(FDM.get());
    TIGProject *p = list[first];
    TIGProject *q = list[second];
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(p->Owner(), &list);
    EXPECT_EQ(list.Add(q), second);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.IndexOf(q), 1);
    EXPECT_EQ(list.IndexOf(nullptr), -1);

    auto *outside = new TIGProject(FDM.get());
    EXPECT_EQ(list.Add(outside), 2);
    EXPECT_EQ(outside->Owner(), &list);

    EXPECT_EQ(list.GetItemByIndex(q->Index()), q);
    EXPECT_EQ(list.GetItemByIndex(1), nullptr); // positions are not indexes
    EXPECT_EQ(list.GetItemByRepositoryId(0), p);
    q->SetRepositoryId(77);
    p->SetRepositoryId(5);
    EXPECT_EQ(list.GetItemByRepositoryId(77), q);
    EXPECT_EQ(list.GetItemByRepositoryId(0), outside);
    EXPECT_EQ(list.GetItemByRepositoryId(9), nullptr);

    list.Delete(0);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0], q);
    list.DeleteAll();
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(CrawlControl, DeletingARunningProjectStopsItFirst)
{
    TIGProject *p = NewProject(ppChromium, {FServer.Url("/start.html")});
    const QString base = p->BaseFileName();
    ASSERT_TRUE(p->Start());
    p->ParseInPool(FServer.Url("/page2.html"), FServer.Url("/start.html"), 3, QString());
    FProjects->Delete(FProjects->IndexOf(p));
    EXPECT_EQ(FProjects->StartedProject(), nullptr);
    EXPECT_EQ(FOnStop, 1);
    EXPECT_TRUE(QFile::exists(base + ".plr"));
    EXPECT_TRUE(QFile::exists(base));
    ExpectWindowHandlers();
    EXPECT_FALSE(Pool()->OnDone);
}

TEST_F(CrawlControl, PoolOutlivesTheListUntilFreed)
{
    TPLLinkExtractorIntf *pool = GlobalLinkExtractor;
    ASSERT_NE(pool, nullptr);
    FProjects.reset();
    EXPECT_EQ(GlobalLinkExtractor, pool);
    // A second list reuses it.
    FProjects = std::make_unique<TIGProjects>();
    EXPECT_EQ(GlobalLinkExtractor, pool);
    FProjects.reset();
    FreeGlobalLinkExtractor();
    EXPECT_EQ(GlobalLinkExtractor, nullptr);
    FreeGlobalLinkExtractor();
    // The next list makes a new one.
    FProjects = std::make_unique<TIGProjects>();
    EXPECT_NE(GlobalLinkExtractor, nullptr);
}

// A frontier file without its media count: Resume counts the media block again
// at the end where the project keeps it.
TEST_F(CrawlControl, ResumeCountsTheMediaBlockAgain)
{
    struct Case {
        bool firstScanWebsite;
        QStringList urls;
        QList<int> percents; // after 1 and 2, before 101
    } cases[] = {
        {false, {"http://h/m1.jpg", "http://h/m2.png", "http://h/page.html"}, {0, 33}},
        {true, {"http://h/page.html", "http://h/m1.jpg", "http://h/m2.png"}, {34, 67}},
    };
    for (const Case &c : cases) {
        TIGProject *p = NewProject(ppChromium, {FServer.Url("/start.html")});
        p->Settings()->SetFirstScanWebsite(c.firstScanWebsite);
        QByteArray text;
        for (const QString &u : c.urls)
            text += u.toUtf8() + "\r\nhttp://h/\r\n1\r\n";
        ASSERT_TRUE(testutil::WriteFileBytes(p->WorkingFileName(".plr"), text));
        // The queued links come from their own file this time.
        ASSERT_TRUE(testutil::WriteFileBytes(p->WorkingFileName(".plq"), "http://h/queued\r\n"));
        QList<int> percents;
        ASSERT_TRUE(p->Resume([&](int Percents, const QString &) { percents << Percents; }));
        EXPECT_EQ(percents, (QList<int>{-1, 1, 2} + c.percents + QList<int>{101})) << c.firstScanWebsite;
        EXPECT_EQ(p->ResumeUrls()->TopImagesCount(), 2);
        EXPECT_EQ(p->QueuedLinks()->ToStringList(), QStringList{"http://h/queued"});
        // Without stored work links the start addresses are taken as entered.
        EXPECT_EQ(p->WorkLinks()->ToStringList(), QStringList{FServer.Url("/start.html")});
        p->Stop();
    }
}

// Refused on resume, the log-in stops the run again with the frontier saved,
// while another download of the window is still under way.
TEST_F(CrawlControl, LoginRefusedOnResumeStopsAgain)
{
    FStallB = true;
    auto windowItem = std::make_unique<TDownloadItem>();
    windowItem->SetUrl(FServer.Url("/b.jpg"));
    windowItem->SetLocalDir(FTemp.path() + "/window/");
    TDownloadItem *item = FDM->Items(FDM->Add(std::move(windowItem)));
    item->Start();
    ASSERT_TRUE(RunUntil([&] { return item->Phase() == dpGet || item->Phase() == dpHead; }));

    TIGProject *p = NewProject(ppSimple, {FServer.Url("/start.html")});
    p->SetManualLogin(true);
    p->ResumeUrls()->AddUrl(FServer.Url("/page2.html"), FServer.Url("/start.html"), 1, true);
    p->SaveResumeUrls();
    p->ResumeUrls()->Clear();
    int asked = 0;
    p->OnManualLogin = [&](TIGProject *, const QString &, QString &, QString &) {
        ++asked;
        return false;
    };
    ASSERT_TRUE(p->Resume([](int, const QString &) {}));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(p->Status(), psStopped);
    EXPECT_FALSE(p->Started());
    EXPECT_EQ(FDM->Count(), 0);
    EXPECT_FALSE(FDM->IsUpdating());
    // The window's unfinished download went into the frontier as well.
    TResumeUrls frontier;
    frontier.LoadFromFile(p->WorkingFileName(".plr"));
    EXPECT_EQ(frontier.Count(), 2);
    EXPECT_GE(frontier.IndexOf(FServer.Url("/page2.html")), 0);
    EXPECT_TRUE(p->CanRestart());
    ExpectWindowHandlers();
}

// With both parsers the start links are downloaded while the pool runs beside
// them; its page events reach the project's events with the browser as sender,
// and the number of queued links reaches the page scripts only when it changes.
TEST_F(CrawlControl, BothParsersDownloadStartLinksAndPassThePoolEventsOn)
{
    FStallB = true;
    TIGProject *p = NewProject(ppBoth, {FServer.Url("/b.jpg")});
    TPLChromium *browser = Pool()->Browser(1);
    QStringList events;
    const auto record = [&](const QString &Name) {
        return [&events, Name, browser](TPLChromium *Sender) {
            events << Name + (Sender == browser ? " browser" : " other");
        };
    };
    p->OnPageLoadStart = record("load start");
    p->OnPageLoadEnd = record("load end");
    p->OnPageParseStart = record("parse start");
    p->OnPageParseAbort = record("parse abort");
    p->OnPageParseEnd = record("parse end");
    p->OnStatusMessage = [&](QObject *Sender, const QString &Msg) {
        events << "status " + Msg + (Sender == Pool() ? " pool" : " other");
    };
    p->OnShowSticker = [&](TPLChromium *Sender, const QString &Msg, const QString &Code) {
        events << "sticker " + Msg + " " + Code + (Sender == browser ? " browser" : " other");
    };
    int changes = 0;
    p->OnChange = [&](TIGProject *) { ++changes; };

    ASSERT_TRUE(p->Start());
    EXPECT_EQ(FDM->Count(), 1);
    EXPECT_EQ(FDM->Items(0)->Url(), FServer.Url("/b.jpg"));
    EXPECT_TRUE(Pool()->Parsed.isEmpty());
    EXPECT_EQ(Pool()->AddBrowserCalls, QList<int>{2});
    EXPECT_EQ(Pool()->RunCalls, 1);

    Pool()->OnPageLoadStart(browser);
    Pool()->OnPageLoadEnd(browser);
    Pool()->OnPageParseStart(browser);
    Pool()->OnStatusMessage(Pool(), QStringLiteral("Parsing"));
    Pool()->OnShowSticker(browser, QStringLiteral("Log in first"), QStringLiteral("login"));
    Pool()->EndPage(1, FServer.Url("/start.html"));
    EXPECT_EQ(events, (QStringList{"load start browser", "load end browser", "parse start browser",
                                   "status Parsing pool", "sticker Log in first login browser",
                                   "parse end browser"}));

    // The start link's item counts once; asking again sends nothing new.
    EXPECT_EQ(Pool()->QueuedCounts, QList<int>{1});
    changes = 0;
    p->NotifyChange();
    p->NotifyChange();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(Pool()->QueuedCounts, QList<int>{1});
    p->ResumeUrls()->AddUrl(FServer.Url("/c.jpg"), FServer.Url("/start.html"), 1, true);
    p->NotifyChange();
    EXPECT_EQ(Pool()->QueuedCounts, (QList<int>{1, 2}));
    EXPECT_EQ(p->Status(), psStarted);

    // A page the pool gave up on is not its to hand back on Stop; one still
    // waiting is.
    p->ParseInPool(FServer.Url("/page2.html"), FServer.Url("/start.html"), 2, QString());
    p->ParseInPool(FServer.Url("/page3.html"), FServer.Url("/start.html"), 2, QString());
    Pool()->BrowserUrls[reinterpret_cast<quintptr>(browser)] = FServer.Url("/page2.html");
    Pool()->OnPageParseAbort(browser);
    EXPECT_EQ(events.last(), QStringLiteral("parse abort browser"));
    p->Stop();
    TResumeUrls frontier;
    frontier.LoadFromFile(p->WorkingFileName(".plr"));
    QStringList urls;
    for (int i = 0; i < frontier.Count(); ++i)
        urls << StripFileLinkMark(frontier[i]);
    urls.sort();
    EXPECT_EQ(urls, (QStringList{FServer.Url("/b.jpg"), FServer.Url("/c.jpg"), FServer.Url("/page3.html")}));
}

// The page scripts get the data file's path as plain ASCII JSON, whatever the
// characters of the projects folder.
TEST_F(CrawlControl, ProjectInfoEscapesQuotesControlAndNonAsciiCharacters)
{
    ProjectsDir = FTemp.path() + QStringLiteral("/Bilder \"neu\"\\\u00e9\u732b\t/");
    QDir().mkpath(ProjectsDir);
    TIGProject *p = NewProject(ppChromium, {FServer.Url("/start.html")});
    const QString id = TIGProject::IndexToFileName(p->Index());
    const QString json = p->ProjectInfoJson();
    EXPECT_EQ(json, QStringLiteral("{\"data_file\":\"%1/Bilder \\\"neu\\\"\\\\\\u00e9\\u732b\\u0009/%2.db3\","
                                   "\"id\":\"%2\"}")
                        .arg(FTemp.path(), id));
    EXPECT_TRUE(std::all_of(json.begin(), json.end(),
                            [](QChar c) { return c.unicode() >= 32 && c.unicode() <= 127; }));
    const QJsonObject info = QJsonDocument::fromJson(json.toUtf8()).object();
    EXPECT_EQ(info.value("data_file").toString(), p->WorkingFileName(".db3"));
    EXPECT_EQ(info.value("id").toString(), id);

    ASSERT_TRUE(p->Start());
    EXPECT_EQ(Pool()->Settings().GetValue("project_info"), json);
    p->Stop();
}

// A handler failing while the run begins stops the run again: nothing stays
// hooked or updating, and the queue of projects goes on.
TEST_F(CrawlControl, FailureWhileTheRunBeginsLeavesNothingRunning)
{
    for (const bool resume : {false, true}) {
        SCOPED_TRACE(resume);
        TIGProject *p = NewProject(ppChromium, {FServer.Url("/start.html")});
        if (resume) {
            p->ResumeUrls()->AddUrl(FServer.Url("/page2.html"), FServer.Url("/start.html"), 1, true);
            p->SaveResumeUrls();
            p->ResumeUrls()->Clear();
        }
        p->OnStart = [](TIGProject *) { throw std::runtime_error("window failed"); };
        EXPECT_THROW(resume ? p->Resume([](int, const QString &) {}) : p->Start(), std::runtime_error);
        EXPECT_FALSE(p->Started());
        EXPECT_NE(p->Status(), psStarted);
        EXPECT_EQ(FProjects->StartedProject(), nullptr);
        EXPECT_FALSE(FDM->IsUpdating());
        EXPECT_FALSE(Pool()->OnDone);
        ExpectWindowHandlers();

        TIGProject *q = NewProject(ppSimple, {FServer.Url("/img1.jpg")});
        ASSERT_TRUE(q->Start());
        EXPECT_EQ(q->Status(), psStarted);
        ASSERT_TRUE(RunUntil([&] { return q->Status() == psFinished; }));

        // Without the failing handler the project itself runs again.
        p->OnStart = nullptr;
        ASSERT_TRUE(p->Start());
        EXPECT_EQ(p->Status(), psStarted);
        p->Stop();
    }
}

// A resume after a run that logged in goes on without asking again.
TEST_F(CrawlControl, ResumeAsksForTheLoginOnlyWhenNotLoggedIn)
{
    TIGProject *p = NewProject(ppChromium, {FServer.Url("/start.html")});
    p->SetManualLogin(true);
    int asked = 0;
    p->OnManualLogin = [&](TIGProject *, const QString &, QString &, QString &) {
        ++asked;
        return true;
    };
    ASSERT_TRUE(p->Start());
    EXPECT_EQ(asked, 1);
    p->ParseInPool(FServer.Url("/page2.html"), FServer.Url("/start.html"), 1, QString());
    p->Stop();
    ASSERT_TRUE(p->CanRestart());

    ASSERT_TRUE(p->Resume([](int, const QString &) {}));
    EXPECT_EQ(p->Status(), psStarted);
    EXPECT_EQ(asked, 1);
    p->Stop();
}
