#include "DMClasses.h"

#include "GeneralHelpers.h"
#include "PathSafety.h"
#include "UrlHelpers.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <chrono>
#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <stdexcept>
#include <unordered_map>

QString DownloadPhaseNames[8] = {
    QStringLiteral("Stopped"),     QStringLiteral("Paused"),        QStringLiteral("Queued"),
    QStringLiteral("Starting..."), QStringLiteral("Connecting..."), QStringLiteral("Verifying..."),
    QStringLiteral("Done"),        QStringLiteral("Failed"),
};

namespace
{
constexpr int StallTicks = 60;
// A transfer slower than this on average over StallTicks ticks counts as
// stalled too: a byte now and then must not hold a connection for ever.
constexpr int64_t MinBytesPerTick = 100;
} // namespace

TDownloadManager::TDownloadManager(QObject *AParent) : QObject(AParent)
{
    FUserAgent = QStringLiteral("Mozilla/3.0 (compatible; https://www.pelmora.example)");
    FReferer = QStringLiteral("https://www.pelmora.example");
    FTempDirectory = TempFolder();
    FItems = std::make_unique<TItemList>(&FListSteps);
    FWorkers = std::make_unique<TDownloadWorkerPool>(this);
    FWorkers->SetCapacity(FMaxConcurrents);
    FTimerId = startTimer(1000);
}

TDownloadManager::~TDownloadManager()
{
    DeleteAll();
    WaitForDeletedItems();
    if (FTimerId)
        killTimer(FTimerId);
    FPriorityQueued.clear();
    FGroups.clear();
    FDeletedItems.clear();
    FItems.reset();
    FHttpClientList.clear();
    FWorkers.reset();
}

void TDownloadManager::timerEvent(QTimerEvent *AEvent)
{
    if (AEvent->timerId() != FTimerId)
        return;
    try {
        TimerTick();
    } catch (const std::exception &e) {
        qWarning() << "download tick:" << e.what();
    }
}

// ---- Hand-offs from the workers ----

void TDownloadManager::QueueHandoff(const std::shared_ptr<THandoff> &H)
{
    bool schedule = false;
    {
        std::lock_guard<std::mutex> guard(FHandoffLock);
        FHandoffs.push_back(H);
        // One queued serve call drains every hand-off that arrives before it runs.
        schedule = !FServeScheduled;
        FServeScheduled = true;
    }
    FHandoffQueued.notify_one();
    if (schedule)
        QMetaObject::invokeMethod(this, &TDownloadManager::ServeScheduled, Qt::QueuedConnection);
}

void TDownloadManager::Handoff(TDownloadItem *Item, std::function<void()> Fn)
{
    auto h = std::make_shared<THandoff>();
    h->Run = std::move(Fn);
    h->Item = Item;
    if (QThread::currentThread() == thread()) {
        RunHandoff(h);
        return;
    }
    // The owner hears of the headers before anything that follows them.
    if (Item)
        Item->PostHeadReport();
    QueueHandoff(h);
    std::unique_lock<std::mutex> lock(FHandoffLock);
    h->DoneSignal.wait(lock, [&] { return h->Done; });
}

void TDownloadManager::Post(TDownloadItem *Item, std::function<void()> Fn)
{
    auto h = std::make_shared<THandoff>();
    h->Run = std::move(Fn);
    h->Item = Item;
    h->Blocking = false;
    QueueHandoff(h);
}

void TDownloadManager::Notify(TDownloadItem *Item, std::function<void()> Fn)
{
    // The owner hears of the headers before anything that follows them.
    Item->PostHeadReport();
    Post(Item, std::move(Fn));
}

void TDownloadManager::RunHandoff(const std::shared_ptr<THandoff> &H)
{
    TDownloadItem *item = H->Item;
    if (item)
        ++item->FInHandoff;
    // The worker must be released whatever the owner's handler does.
    try {
        H->Run();
    } catch (const std::exception &e) {
        qWarning() << "download event handler failed:" << e.what();
    } catch (...) {
        qWarning() << "download event handler failed";
    }
    if (item) {
        --item->FInHandoff;
        // Many finished items between two ticks make every list pass slow: past
        // a few dozen, they go in a pass of their own as soon as the event loop
        // runs, never under a handler's feet.
        if (item->FDeleted && !item->FThread && item->FInHandoff == 0 && ++FFreeablePending >= 64)
            ScheduleFreePass();
    }
    SnapshotAssignedEvents();
    if (!H->Blocking)
        return;
    {
        std::lock_guard<std::mutex> guard(FHandoffLock);
        H->Done = true;
    }
    // Woken outside the lock, so that the worker does not wake into a held mutex.
    H->DoneSignal.notify_one();
}

void TDownloadManager::ServeHandoffs()
{
    // Everything queued when this pass began, in one go, in order (a handler
    // that waits serves the next ones itself, from the same queue). What
    // arrives meanwhile waits for the next pass, after the event loop's other
    // events: workers that are faster than this thread must not keep the
    // timer, and the freeing of finished items, from ever running.
    size_t budget = 0;
    {
        std::lock_guard<std::mutex> guard(FHandoffLock);
        budget = FHandoffs.size();
    }
    for (; budget > 0; --budget) {
        std::shared_ptr<THandoff> h;
        {
            std::lock_guard<std::mutex> guard(FHandoffLock);
            if (FHandoffs.empty())
                break;
            h = FHandoffs.front();
            FHandoffs.pop_front();
        }
        RunHandoff(h);
    }
    {
        std::lock_guard<std::mutex> guard(FHandoffLock);
        if (FHandoffs.empty() || FServeScheduled)
            return;
        FServeScheduled = true;
    }
    QMetaObject::invokeMethod(this, &TDownloadManager::ServeScheduled, Qt::QueuedConnection);
}

void TDownloadManager::ServeScheduled()
{
    {
        std::lock_guard<std::mutex> guard(FHandoffLock);
        FServeScheduled = false; // what is queued from now on asks for a pass of its own
    }
    ServeHandoffs();
}

void TDownloadManager::SnapshotAssignedEvents()
{
    unsigned mask = 0;
    if (OnConnected)
        mask |= weConnected;
    if (OnDisconnected)
        mask |= weDisconnected;
    if (OnWorkBegin)
        mask |= weWorkBegin;
    if (OnWork)
        mask |= weWork;
    if (OnWorkEnd)
        mask |= weWorkEnd;
    FAssignedEvents.store(mask);
}

// One round of a main-thread wait: the workers' hand-offs first (also when
// this wait is nested in another), then the other events.
void TDownloadManager::PumpWait()
{
    ServeHandoffs();
    PumpOneMessage();
    std::unique_lock<std::mutex> lock(FHandoffLock);
    FHandoffQueued.wait_for(lock, std::chrono::milliseconds(5), [&] { return !FHandoffs.empty(); });
}

// ---- List ----

// A balanced tree that knows the size of every subtree: an item is found,
// added or removed by its key or its position in log n steps, where a sorted
// array would move half the list for each. The manager owns the items; the
// tree and the id index point at them.
struct TDownloadManager::TItemList {
    struct TCompare {
        uint64_t *Steps;
        bool operator()(const QString &A, const QString &B) const
        {
            ++*Steps;
            return CompareIgnoringCase(A, B) < 0;
        }
    };
    using TTree = __gnu_pbds::tree<QString, TDownloadItem *, TCompare, __gnu_pbds::rb_tree_tag,
                                   __gnu_pbds::tree_order_statistics_node_update>;

    explicit TItemList(uint64_t *ASteps) : Tree(TCompare{ASteps}) {}

    TTree Tree;
    std::unordered_map<const TDownloadItem *, std::unique_ptr<TDownloadItem>> Owned;
    std::unordered_map<int32_t, TDownloadItem *> ById;
};

QString TDownloadManager::MakeKey(const QString &AUrl)
{
    QString key = StripUrlCredentials(AUrl);
    for (QChar &c : key)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    return key;
}

int TDownloadManager::Count() const
{
    return int(FItems->Tree.size());
}

TDownloadItem *TDownloadManager::Items(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("download item index");
    return FItems->Tree.find_by_order(size_t(Index))->second;
}

std::vector<TDownloadItem *> TDownloadManager::Snapshot() const
{
    std::vector<TDownloadItem *> items;
    items.reserve(FItems->Tree.size());
    for (const auto &entry : FItems->Tree)
        items.push_back(entry.second);
    FListSteps += items.size();
    return items;
}

// Looks at the pointer only: an item freed meanwhile is simply not listed.
bool TDownloadManager::Lists(const TDownloadItem *Item) const
{
    return Item && FItems->Owned.count(Item) != 0;
}

int TDownloadManager::Add(std::unique_ptr<TDownloadItem> Item)
{
    if (!Item)
        return -1;
    const QString key = MakeKey(Item->Url());
    TDownloadItem *item = Item.get();
    // The listed item stays the only one: the caller's row must not be made
    // for an item that is not listed.
    if (!FItems->Tree.insert(std::make_pair(key, item)).second)
        return int(FItems->Tree.order_of_key(key));
    item->FOwner = this;
    item->FUniqueID = GenerateUniqueID();
    item->FKey = key;
    item->SetUserAgent(FUserAgent);
    item->FAttempts = FAttempts;
    item->FPauseBetweenAttempts = FPauseBetweenAttempts;
    FItems->ById[item->FUniqueID] = item;
    FItems->Owned[item] = std::move(Item);
    item->FListed = true;
    if (item->FDeleted)
        NoteDeleted(item);
    if (OnAddItem)
        OnAddItem(this, item);
    // The handler may have changed the list.
    return IndexOf(item);
}

int TDownloadManager::IndexOf(const TDownloadItem *Item) const
{
    if (!Lists(Item))
        return -1;
    return int(FItems->Tree.order_of_key(Item->FKey));
}

int TDownloadManager::IndexByUniqueID(int32_t ID) const
{
    const auto it = FItems->ById.find(ID);
    return it == FItems->ById.end() ? -1 : IndexOf(it->second);
}

int TDownloadManager::IndexByUrl(const QString &AUrl) const
{
    const QString key = MakeKey(AUrl);
    if (FItems->Tree.find(key) == FItems->Tree.end())
        return -1;
    return int(FItems->Tree.order_of_key(key));
}

int32_t TDownloadManager::GenerateUniqueID()
{
    for (;;) {
        const int32_t id = int32_t(QRandomGenerator::global()->bounded(0x7FFFFFEB)) + 10;
        if (!FItems->ById.count(id))
            return id;
    }
}

void TDownloadManager::Delete(int Index)
{
    Items(Index)->Del();
}

void TDownloadManager::NoteDeleted(TDownloadItem *Item)
{
    if (Item->FInDeletedList)
        return;
    Item->FInDeletedList = true;
    FDeletedItems.push_back(Item);
}

void TDownloadManager::DeleteAll()
{
    // One update around it all: nothing is started only to be deleted, and
    // the queue runs once at the end instead of after every item.
    BeginUpdate();
    try {
        // The running items first, from the last to the first, until none is
        // left (a handler may add more); then every item.
        for (;;) {
            bool any = false;
            const std::vector<TDownloadItem *> items = Snapshot();
            for (auto it = items.rbegin(); it != items.rend(); ++it)
                if (Lists(*it) && !(*it)->Stopped()) {
                    any = true;
                    (*it)->Del();
                }
            if (!any)
                break;
        }
        const std::vector<TDownloadItem *> items = Snapshot();
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            if (Lists(*it))
                (*it)->Del();
    } catch (...) {
        EndUpdate(false);
        throw;
    }
    EndUpdate(true);
}

void TDownloadManager::StopAll()
{
    if (IsUpdating())
        return;
    BeginUpdate();
    for (auto &client : FHttpClientList)
        client->Disconnect();
    const std::vector<TDownloadItem *> items = Snapshot();
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (Lists(*it))
            (*it)->Stop(false);
    EndUpdate(true);
}

void TDownloadManager::UndeleteAll()
{
    for (TDownloadItem *item : FDeletedItems) {
        item->FDeleted = false;
        item->FInDeletedList = false;
    }
    FDeletedItems.clear();
}

void TDownloadManager::ScheduleFreePass()
{
    if (FFreeScheduled)
        return;
    FFreeScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FFreeScheduled = false;
            const int before = Count();
            FreeDeletedItems();
            // With nothing running, what the freed items leave behind may be
            // the end of the owner's work: ask for more now, as the tick would.
            if (Count() < before && FStartedItems == 0)
                ProcessQueue();
        },
        Qt::QueuedConnection);
}

void TDownloadManager::FreeDeletedItems()
{
    // Only this routine removes items: a pass started from inside its own
    // handlers would free items the outer pass still holds.
    if (FFreeing)
        return;
    FFreeablePending = 0;
    const auto freeable = [](const TDownloadItem *I) {
        return I->FDeleted && !I->FThread && I->FInHandoff == 0;
    };
    FListSteps += FDeletedItems.size();
    std::vector<TDownloadItem *> gone;
    for (TDownloadItem *item : FDeletedItems)
        if (freeable(item))
            gone.push_back(item);
    if (gone.empty())
        return;
    // Every handler first, then the list: the items stay listed (and in the
    // list of deleted items, so that a handler's UndeleteAll reaches them)
    // until every handler has run.
    if (OnDeleteItem) {
        FFreeing = true;
        try {
            for (TDownloadItem *item : gone)
                if (freeable(item)) // an earlier handler may have undeleted it
                    OnDeleteItem(this, item);
        } catch (...) {
            FFreeing = false;
            throw;
        }
        FFreeing = false;
    }
    std::vector<std::unique_ptr<TDownloadItem>> owned;
    for (TDownloadItem *item : gone) {
        if (!freeable(item) || !item->FListed)
            continue;
        item->FListed = false;
        item->FInDeletedList = false;
        if (item->FPhase == dpQueued) {
            --FQueuedItems;
            LeaveQueue(item);
        }
        FItems->Tree.erase(item->FKey);
        FItems->ById.erase(item->FUniqueID);
        auto it = FItems->Owned.find(item);
        owned.push_back(std::move(it->second));
        FItems->Owned.erase(it);
    }
    FDeletedItems.erase(std::remove_if(FDeletedItems.begin(), FDeletedItems.end(),
                                       [](TDownloadItem *I) { return !I->FInDeletedList; }),
                        FDeletedItems.end());
    // The items are destroyed once the list is whole again.
}

void TDownloadManager::WaitForDeletedItems()
{
    for (;;) {
        FreeDeletedItems();
        if (Count() == 0 || FDeletedItems.empty())
            return; // nothing left that could ever go
        PumpWait();
    }
}

void TDownloadManager::WaitForStoppedItems()
{
    for (;;) {
        bool anyWorker = false;
        for (const auto &entry : FItems->Tree)
            anyWorker = anyWorker || entry.second->FThread != nullptr;
        if (!anyWorker)
            return;
        PumpWait();
    }
}

void TDownloadManager::BeginUpdate()
{
    ++FUpdateCount;
}

void TDownloadManager::EndUpdate(bool ARefresh)
{
    if (FUpdateCount > 0)
        --FUpdateCount;
    if (FUpdateCount == 0 && ARefresh)
        ProcessQueue();
}

void TDownloadManager::SetMaxConcurrents(int32_t AValue)
{
    AValue = std::max<int32_t>(1, AValue);
    if (AValue == FMaxConcurrents)
        return;
    FMaxConcurrents = AValue;
    FWorkers->SetCapacity(FMaxConcurrents);
    ProcessQueue();
}

void TDownloadManager::SetMaxBytesPerSec(int64_t AValue)
{
    const int64_t old = FMaxBytesPerSec;
    FMaxBytesPerSec = AValue < 0 ? 0 : AValue;
    // Items started ahead have clients made without a limit: they start
    // again, under it, when their turn comes.
    if (old == 0 && FMaxBytesPerSec > 0)
        WithdrawWaiting(nullptr);
}

void TDownloadManager::WithdrawWaiting(TDownloadItem *AItem)
{
    std::vector<TDownloadItem *> items;
    if (AItem) {
        items.push_back(AItem);
    } else {
        items = Snapshot();
    }
    for (TDownloadItem *item : items) {
        TDownloadItemThread *job = item->FThread.get();
        if (!job || !FWorkers->Withdraw(job))
            continue;
        job->Terminate();
        // Not stopped by the user: queued again, so that it starts once the
        // worker's end has been handled.
        if (!AItem && item->FListed && !item->FStopped)
            item->SetPhase(dpQueued);
        Post(item, [item] { TDownloadItemThread::EndMessage(item, nullptr, nullptr); });
    }
}

void TDownloadManager::SetTempDirectory(const QString &AValue)
{
    for (const auto &entry : FItems->Tree)
        if (entry.second->Started())
            return;
    FTempDirectory = AValue;
}

void TDownloadManager::SetProxyParams(const TDMProxyParams &AValue)
{
    FProxyParams = AValue;
}

// ---- Queue ----

void TDownloadManager::ProcessQueue()
{
    if (FRefreshing || IsUpdating())
        return;
    // What the "more items" handler queued starts in the next pass. The first
    // such pass follows this one at once (a worker that ended is usually
    // replaced that way); any further one comes through the event loop, so
    // that a handler that keeps queueing cannot hold this thread.
    if (QueuePass())
        QueuePass(true);
}

bool TDownloadManager::QueuePass(bool AFollowUp)
{
    if (FRefreshing || IsUpdating())
        return false;
    bool more = false;
    FRefreshing = true;
    try {
        const int limit = FMaxConcurrents + AheadLimit();
        FFeederDry = false;
        // One slot at a time, each from what is queued then: a start raises
        // events that may add, stop or delete items.
        for (int free = limit - FStartedItems; free > 0 && FQueuedItems > 0; --free)
            if (!StartNextQueued())
                break;
        if (OnMoreItemsNeeded && limit - FStartedItems > 0) {
            more = AskForMoreItems();
            // Rather than with the next tick or worker end.
            if (more && AFollowUp)
                QMetaObject::invokeMethod(this, &TDownloadManager::ProcessQueue, Qt::QueuedConnection);
        }
    } catch (...) {
        FFeeding = false;
        FRefreshing = false;
        throw;
    }
    FRefreshing = false;
    return more;
}

bool TDownloadManager::AskForMoreItems()
{
    const int queuedBefore = FQueuedItems;
    FFeeding = true;
    OnMoreItemsNeeded(this);
    FFeeding = false;
    return FQueuedItems > queuedBefore;
}

bool TDownloadManager::StartNextQueued()
{
    // A stopped worker that has not ended yet keeps its item waiting.
    const auto firstStartable = [](const std::set<TDownloadItem *, TKeyOrder> &AQueued) -> TDownloadItem * {
        for (TDownloadItem *item : AQueued)
            if (!item->FThread)
                return item;
        return nullptr;
    };
    const auto servedFirst = [](int AStarted, uint64_t ATurn, const TQueueGroup &AOther) {
        return AStarted < AOther.Started || (AStarted == AOther.Started && ATurn < AOther.Turn);
    };
    TDownloadItem *item = firstStartable(FPriorityQueued);
    if (!item) {
        TQueueGroup *best = nullptr;
        for (bool asked = false;; asked = true) {
            best = nullptr;
            for (auto &[key, group] : FGroups) {
                TDownloadItem *first = firstStartable(group.Queued);
                if (first && (!best || servedFirst(group.Started, group.Turn, *best))) {
                    best = &group;
                    item = first;
                }
            }
            if (!best)
                return false;
            // The creator that adds its items only when asked has its turn
            // too while others' items wait (with nothing else queued it is
            // asked after the pass, as ever).
            if (asked || FFeederDry || !OnMoreItemsNeeded)
                break;
            const auto feeder = FFeederKnown ? FGroups.find(FFeeder) : FGroups.end();
            const bool known = feeder != FGroups.end();
            if (known && firstStartable(feeder->second.Queued))
                break;
            if (!servedFirst(known ? feeder->second.Started : 0, known ? feeder->second.Turn : 0, *best))
                break;
            // The handler may change the queue: the choice is made again.
            if (!AskForMoreItems())
                FFeederDry = true;
        }
        best->Turn = ++FTurns;
    }
    if (item->FListed && item->FPhase == dpQueued)
        StartItem(item);
    return true;
}

TDownloadManager::TQueueGroup &TDownloadManager::Group(void *AKey)
{
    return FGroups.try_emplace(AKey, TKeyOrder{&FListSteps}).first->second;
}

void TDownloadManager::ForgetIdleGroups()
{
    // A creator between two of its files keeps its place in the turns; only
    // when many were seen (projects of earlier runs) are the idle ones dropped.
    constexpr size_t KeptGroups = 16;
    if (FGroups.size() <= KeptGroups)
        return;
    for (auto it = FGroups.begin(); it != FGroups.end();)
        if (it->second.Queued.empty() && it->second.Started == 0)
            it = FGroups.erase(it);
        else
            ++it;
}

void TDownloadManager::EnterQueue(TDownloadItem *Item)
{
    if (Item->FPriority) {
        FPriorityQueued.insert(Item);
        return;
    }
    Item->FQueueGroup = Item->FData2;
    Group(Item->FQueueGroup).Queued.insert(Item);
    if (FFeeding) {
        FFeeder = Item->FQueueGroup;
        FFeederKnown = true;
    }
}

void TDownloadManager::LeaveQueue(TDownloadItem *Item)
{
    if (Item->FPriority) {
        FPriorityQueued.erase(Item);
        return;
    }
    const auto it = FGroups.find(Item->FQueueGroup);
    if (it == FGroups.end())
        return;
    it->second.Queued.erase(Item);
    ForgetIdleGroups();
}

void TDownloadManager::GroupStarted(TDownloadItem *Item)
{
    // Priority items take no share: they go first anyway.
    Item->FStartGrouped = !Item->FPriority;
    if (!Item->FStartGrouped)
        return;
    Item->FStartGroup = Item->FData2;
    ++Group(Item->FStartGroup).Started;
}

void TDownloadManager::GroupEnded(TDownloadItem *Item)
{
    if (!Item->FStartGrouped)
        return;
    Item->FStartGrouped = false;
    const auto it = FGroups.find(Item->FStartGroup);
    if (it == FGroups.end())
        return;
    --it->second.Started;
    ForgetIdleGroups();
}

void TDownloadManager::StartItem(TDownloadItem *Item)
{
    if (IsUpdating() || Item->Started())
        return;
    // A stopped worker that has not ended yet keeps the item waiting.
    if (Item->FThread || Item->Url().isEmpty() || !Item->FOwner)
        return;
    ++FStartedItems;
    GroupStarted(Item);
    SnapshotAssignedEvents();
    if (!Item->FHttpClient)
        CreateHttpClient(Item);
    Item->SetPhase(dpStarting);
    QString login, password;
    if (OnGetPassword)
        OnGetPassword(this, Item->Url(), login, password);
    TNewHttp *client = Item->FHttpClient;
    client->Request.Username = login;
    client->Request.Password = password;
    client->Request.BasicAuthentication = !login.isEmpty();
    SetupProxy(Item);
    if (client->Intercept())
        ThrottledCountChanged(1);
    Item->FThread = std::make_unique<TDownloadItemThread>(Item);
    Item->FThread->FPriority = Item->FPriority;
    Item->FStopped = false;
    Item->FFailed = false;
    Item->FDiskFull = false;
    Item->FTooLarge = false;
    {
        std::lock_guard<std::mutex> guard(Item->FFieldLock);
        Item->FLastError.clear();
    }
    Item->FTimeStarted = QDateTime::currentDateTimeUtc();
    Item->FThread->Start();
}

void TDownloadManager::CreateHttpClient(TDownloadItem *Item)
{
    auto client = std::make_unique<TNewHttp>();
    TNewHttp *c = client.get();
    if (!Item->FUnlimited && FMaxBytesPerSec > 0)
        c->SetIntercept(std::make_unique<TIGThrottler>());
    c->AllowCookies = true;
    c->Tag = Item->FUniqueID;
    c->OnAfterRetrieveHeaders = [Item](TNewHttp *) { return Item->HeadersReceived(); };
    c->OnBodyStream = [Item](TNewHttp *, TNewHttp::TBodyStreamAsk AAsk) {
        return Item->BodyStreamDecision(AAsk);
    };
    c->OnRedirect = [Item](TNewHttp *, QString &Dest, int32_t &NumRedirect, bool &Handled) {
        Item->RedirectHook(Dest, NumRedirect, Handled);
    };
    c->OnWorkBegin = [Item](TNewHttp *, TWorkMode AMode, int64_t AMax) {
        Item->FThread->WorkBegin(AMode, AMax);
    };
    c->OnWork = [Item](TNewHttp *, TWorkMode AMode, int64_t ACount) { Item->FThread->Work(AMode, ACount); };
    c->OnWorkEnd = [Item](TNewHttp *, TWorkMode AMode) { Item->FThread->WorkEnd(AMode); };
    c->OnDue = [Item](TNewHttp *) { Item->PostHeadReport(); };
    c->OnConnected = [this, Item](TNewHttp *) {
        if (!WorkerEventAssigned(weConnected))
            return;
        Notify(Item, [this, Item] {
            if (OnConnected)
                OnConnected(Item);
        });
    };
    c->OnDisconnected = [this, Item](TNewHttp *) {
        if (!WorkerEventAssigned(weDisconnected))
            return;
        Notify(Item, [this, Item] {
            if (OnDisconnected)
                OnDisconnected(Item);
        });
    };
    FHttpClientList.push_back(std::move(client));
    Item->FHttpClient = c;
    UpdateThrottle(c);
    FreeIdleClients();
}

void TDownloadManager::FreeIdleClients()
{
    FHttpClientList.erase(
        std::remove_if(FHttpClientList.begin(), FHttpClientList.end(),
                       [](const std::unique_ptr<TNewHttp> &c) { return c->Tag.load() == 0; }),
        FHttpClientList.end());
}

int64_t TDownloadManager::ThrottleShare(int64_t ALimit, int ARunning)
{
    return ALimit <= 0 ? 0 : ALimit / std::max(1, ARunning);
}

void TDownloadManager::UpdateThrottle(TNewHttp *Client)
{
    if (!Client || !Client->Intercept())
        return;
    const int64_t share = ThrottleShare(FMaxBytesPerSec, FThrottledRunning);
    Client->Intercept()->SetBytesPerSec(share);
    if (share > 0 && share <= 16384)
        Client->SetReceiveBufferSize(int(2 * share));
}

void TDownloadManager::ThrottledCountChanged(int ADelta)
{
    FThrottledRunning = std::max(0, FThrottledRunning + ADelta);
    // Only the clients of running attempts are pooled (idle ones are freed as
    // new ones are made), so this is a walk over the running downloads.
    for (auto &client : FHttpClientList)
        if (client->Tag.load() != 0)
            UpdateThrottle(client.get());
}

namespace
{
QString PlainPassword(const QString &AStored)
{
    if (AStored.isEmpty())
        return QString();
    try {
        return UnscrambleText(AStored, PasswordScrambleKey);
    } catch (const std::exception &) {
        return AStored; // not in the scrambled form: taken as written
    }
}
} // namespace

void TDownloadManager::SetupProxy(TDownloadItem *Item)
{
    TNewHttp *client = Item->FHttpClient;
    client->Proxy = TNewHttpProxy();
    const TDMProxyParams &p = FProxyParams;
    if (p.UseProxy == 1) {
        client->Proxy.Kind = pkHttp;
    } else if (p.UseProxy == 2) {
        client->Proxy.Kind = p.Version == 0 ? pkSocks4 : p.Version == 1 ? pkSocks4A : pkSocks5;
    } else {
        return;
    }
    client->Proxy.Host = p.Host;
    client->Proxy.Port = p.UseProxy == 2 ? (p.Port & 0xFFFF) : p.Port;
    client->Proxy.Username = p.UserID;
    client->Proxy.Password = PlainPassword(p.Password);
    client->Proxy.Authentication = !p.UserID.isEmpty();
}

void TDownloadManager::PhaseChanged(TDownloadItem *Item, TDownloadPhase AOld)
{
    if (AOld == dpQueued) {
        --FQueuedItems;
        LeaveQueue(Item);
    }
    if (Item->FPhase == dpQueued) {
        ++FQueuedItems;
        EnterQueue(Item);
    }
    if (OnPhaseChanged)
        OnPhaseChanged(this, Item);
    ProcessQueue();
}

void TDownloadManager::AttemptFailed(TDownloadItem *Item, const QString &AMethod, int ACode)
{
    const unsigned code = unsigned(ACode) & 0xFFFF;
    const unsigned cls = code / 100;
    // A disk that is full now is full for the next attempt too, and a body
    // past the item's ceiling will pass it again.
    const bool retry = !Item->FDiskFull && !Item->FTooLarge && Item->FUsedAttempts < Item->FAttempts &&
                       ((cls != 3 && cls != 4) || code == 400 || code == 408 || code == 429 || code == 449);
    if (retry) {
        if (OnAttemptFailed)
            OnAttemptFailed(Item, AMethod);
        Item->Wait();
    } else if (OnFailed) {
        OnFailed(Item, AMethod);
    }
}

// ---- Tick ----

void TDownloadManager::TimerTick()
{
    FreeDeletedItems();

    ++FTicks;
    const std::vector<TDownloadItem *> items = Snapshot();
    for (TDownloadItem *item : items) {
        // "<=" so that a pause of 0 restarts at the next tick instead of never.
        if (item->FListed && item->FPhase == dpWait && item->FStartTime <= FTicks) {
            item->FStartTime = 0;
            item->Start();
        }
    }

    try {
        // Only disconnects below: no handler runs that could change the list.
        for (auto it = FItems->Tree.end(); it != FItems->Tree.begin();) {
            TDownloadItem *item = (--it)->second;
            // An item started ahead has no transfer yet that could stall.
            if (!item->Started() || (item->FThread && !item->FThread->FBegun))
                continue;
            const int64_t bytes = item->FBytesReceived;
            bool stalled = false;
            if (bytes > item->FCheckBytesReceived) {
                item->FCheckBytesReceived = bytes;
                item->FCheckTimeout = 0;
            } else {
                stalled = ++item->FCheckTimeout == StallTicks;
            }
            if (++item->FWindowTicks >= StallTicks) {
                // A speed limit shared so thinly that its share is below the
                // minimum is the user's choice, not a stall.
                const bool throttledBelow =
                    !item->FUnlimited && FMaxBytesPerSec > 0 &&
                    FMaxBytesPerSec / std::max(1, FTransferringItems) < 2 * MinBytesPerTick;
                stalled = stalled ||
                          (!throttledBelow && bytes - item->FWindowStartBytes < MinBytesPerTick * StallTicks);
                item->FWindowTicks = 0;
                item->FWindowStartBytes = bytes;
            }
            if (stalled) {
                // Also ends a hang in name resolution, connect or the TLS handshake.
                if (item->FHttpClient)
                    item->FHttpClient->Disconnect();
                break;
            }
        }
    } catch (...) {
    }

    for (const auto &entry : FItems->Tree)
        if (entry.second->FHttpClient)
            UpdateThrottle(entry.second->FHttpClient);

    ProcessQueue();
}

QString TDownloadManager::GetTempFileName(TDownloadItem *Item)
{
    const QString path = PlainTempFileName(Item);
    // The item's id in the name keeps any two listed items from choosing the
    // same name, so the usual answer (no such file yet) needs no lock that
    // all workers would queue for; only a file left from an earlier run
    // sends the search for a free counter under the lock.
    const QString free = MakeUniqueFileName(path, QStringLiteral("-%.3d"));
    if (free == path)
        return free;
    std::lock_guard<std::mutex> guard(FLock);
    return MakeUniqueFileName(path, QStringLiteral("-%.3d"));
}

QString TDownloadManager::PlainTempFileName(TDownloadItem *Item) const
{
    QString dir = Item->LocalDir();
    if (dir.isEmpty())
        dir = AddPathSlash(FTempDirectory.isEmpty() ? TempFolder() : FTempDirectory);
    // The id and ".part" always stay whole (and room for a counter): they
    // tell the engine's own temporary files from any other file.
    const QString suffix =
        QLatin1Char('.') +
        QStringLiteral("%1").arg(quint32(Item->FUniqueID), 8, 16, QLatin1Char('0')).toUpper() +
        QStringLiteral(".part");
    const QString name = FitNameBytes(Item->UrlFileName(), MaxNameBytes - int(suffix.size()) - 4) + suffix;
    return ConfinePath(dir, name);
}

bool TDownloadManager::IsTempFileName(const QString &AFileName)
{
    static const QRegularExpression pattern(QStringLiteral("^.+\\.[0-9A-F]{8}(-[0-9]{3,})?\\.part$"));
    return pattern.match(AFileName).hasMatch();
}

int TDownloadManager::RemoveTempFiles(const QString &AFolder)
{
    if (AFolder.isEmpty() || !QFileInfo(AFolder).isDir())
        return 0;
    int removed = 0;
    QDirIterator it(AFolder, {QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (IsTempFileName(it.fileName()) && QFile::remove(it.filePath()))
            ++removed;
    }
    return removed;
}
