#pragma once

// The download engine's model and its main-thread half: the manager, its
// items, the parsed-link list and the proxy settings record.

#include "NewHttp.h"
#include "PLException.h"

#include <QDateTime>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

class QFile;
class TDownloadItem;
class TDownloadItemThread;
class TDownloadManager;
class TDownloadWorkerPool;

enum TDownloadPhase : uint8_t { dpStopped, dpWait, dpQueued, dpStarting, dpHead, dpGet, dpDone, dpFailed };

// Status texts of the phases; the main window may replace them with translations.
extern QString DownloadPhaseNames[8];

enum TDownloadStreamType : uint8_t { dsFile, dsMemory };

// A body read into memory (a page for the parser) larger than this fails its
// attempt instead of growing without bound; a server decides how much it sends.
inline int64_t MaxMemoryDownloadBytes = int64_t(64) * 1024 * 1024;

// Bytes free for this user on the file system that holds AFolder; -1 when it
// cannot be told. Workers ask it while they write a body (what it said of a
// disk serves every download writing there for the next MiB); tests replace it.
using TDownloadFreeSpaceFunc = std::function<int64_t(const QString &AFolder)>;
extern TDownloadFreeSpaceFunc DownloadFreeSpace;
int64_t SystemDownloadFreeSpace(const QString &AFolder);
// Forgets what DownloadFreeSpace said of every disk, so that the next write
// asks again: for whoever replaced it, or knows that a disk was changed.
void ForgetDiskRooms();

class DMException : public Exception
{
public:
    using Exception::Exception;
};

// Proxy settings kept in the program settings. Password is the scrambled text.
struct TDMProxyParams {
    int32_t UseProxy = 0; // 0 direct, 1 HTTP proxy, 2 SOCKS proxy
    QString Host;
    int32_t Port = 0;
    int32_t Version = 0; // 0 SOCKS4, 1 SOCKS4A, 2 SOCKS5
    QString UserID;
    QString Password;

    bool operator==(const TDMProxyParams &) const = default;
};

struct TDMMRedirectInfo {
    QString Dest;
    int32_t NumRedirect = 0;
    bool Handled = true;
};

// The order of QString::compare(A, B, Qt::CaseInsensitive), without the
// library's full case folding for the plain ASCII start of the texts (all of
// most URLs): sorted lists of URLs compare a dozen times per item.
int CompareIgnoringCase(QStringView A, QStringView B);

enum TParsedLinksMode : uint8_t { plmCollect, plmExtract };

// Links a page parser found in a downloaded page. In collect mode the list is
// sorted by text (case-insensitive, duplicates kept); in extract mode it is in
// the order of adding. Each entry carries tag = type + 16 * sequence number.
class TParsedLinks
{
public:
    struct TEntry {
        QString Text;
        quintptr Tag = 0;
    };

    // In collect mode the links are kept in text order (letter case aside;
    // equal texts in the order added). Adding only appends; the order is
    // made when the list is next read, so that collecting n links costs
    // O(n log n). Answers the number of links before this one.
    int Add(const QString &AStr, int AType);
    int Count() const { return int(FLinks.size()); }
    QString GetLinks(int AIndex) const { return Sorted().at(size_t(AIndex)).Text; }
    int GetLinkType(int AIndex) const { return int(Sorted().at(size_t(AIndex)).Tag & 15); }
    quintptr GetTag(int AIndex) const { return Sorted().at(size_t(AIndex)).Tag; }
    const std::vector<TEntry> &List() const { return Sorted(); }
    void Clear()
    {
        FLinks.clear();
        FSortedCount = 0;
    }

    TParsedLinksMode Mode() const { return FMode; }
    void SetMode(TParsedLinksMode AMode);

private:
    const std::vector<TEntry> &Sorted() const;

    mutable std::vector<TEntry> FLinks;
    // Collect mode: FLinks[0, FSortedCount) is in order, the rest was appended since.
    mutable size_t FSortedCount = 0;
    TParsedLinksMode FMode = plmCollect;
};

// Events. Sender is the item or the manager as the event table says.
using TDMDownloadItemEvent = std::function<void(TDownloadManager *Sender, TDownloadItem *Item)>;
using TDMMMethodEvent = std::function<void(TDownloadItem *Sender, const QString &Method)>;
using TDMManagerNotifyEvent = std::function<void(TDownloadManager *Sender)>;
using TDMItemNotifyEvent = std::function<void(TDownloadItem *Sender)>;
using TDMRedirectEvent = std::function<void(TDownloadItem *Sender, QString &Dest, int32_t &NumRedirect,
                                            bool &Handled, QString &Method)>;
using TDMWorkBeginEvent =
    std::function<void(TDownloadItem *Sender, TWorkMode AWorkMode, int64_t AWorkCountMax)>;
using TDMWorkEvent = std::function<void(TDownloadItem *Sender, TWorkMode AWorkMode, int64_t AWorkCount)>;
using TDMWorkEndEvent = std::function<void(TDownloadItem *Sender, TWorkMode AWorkMode)>;
using TDMGetPasswordEvent =
    std::function<void(TDownloadManager *Sender, const QString &AUrl, QString &Login, QString &Password)>;
using TDMSetCookiesEvent = std::function<void(TDownloadItem *Sender, QString &Cookies)>;
using TDMAuthorizationEvent =
    std::function<bool(const QString &Url, const QString &Realm, QString &Login, QString &Password)>;
using TDMStatusEvent = std::function<void(TDownloadItem *Sender, const QString &Text)>;

// One file to download. Create it, set Url, LocalDir and the creator's
// fields (Data2 marks the creator), hand it to TDownloadManager::Add (which
// takes ownership), then call Start on the listed item.
//
// Thread rules: every operation except PrepareRequest runs on the main
// thread. The worker of a running attempt writes the counters and, while
// the main thread serves one of its hand-offs, the text fields; the text
// fields are guarded by one small lock so that reading them is always safe.
class TDownloadItem
{
public:
    TDownloadItem();
    virtual ~TDownloadItem();
    TDownloadItem(const TDownloadItem &) = delete;
    TDownloadItem &operator=(const TDownloadItem &) = delete;

    // The connection of the running attempt; null between attempts.
    TNewHttp *HTTPClient() const { return FHttpClient; }
    TDownloadManager *Owner() const { return FOwner; }

    QString Url() const;
    void SetUrl(const QString &AUrl); // ignored while started
    int32_t UniqueID() const { return FUniqueID; }
    QString RenameTo() const;
    void SetRenameTo(const QString &AValue);
    QString LocalDir() const; // always with a trailing "/" when not empty
    void SetLocalDir(const QString &AValue);
    QString FileName() const;
    QString TempFileName() const;

    void *Data1() const { return FData; }
    void SetData1(void *AValue) { FData = AValue; }
    void *Data2() const { return FData2; }
    void SetData2(void *AValue) { FData2 = AValue; }
    intptr_t Data3() const { return FData3; }
    void SetData3(intptr_t AValue) { FData3 = AValue; }

    bool Stopped() const { return FStopped; }
    TDownloadPhase Phase() const { return FPhase; }
    void SetPhase(TDownloadPhase AValue);
    bool Started() const;
    int index() const;
    bool Deleted() const { return FDeleted; }

    // The body of the running attempt (a QFile or a QBuffer); null without one.
    QIODevice *DownloadStream() const { return FDownloadStream.get(); }
    // Bytes written to the file of the last attempt (-1 before one was closed):
    // the size of the finished file without asking the disk.
    int64_t WrittenFileSize() const { return FWrittenFileSize; }
    // The bytes of a memory download (empty for file downloads).
    QByteArray MemoryData() const;

    int32_t Attempts() const { return FAttempts; }
    void SetAttempts(int32_t AValue) { FAttempts = AValue; }
    bool Overwrite() const { return FOverwrite; }
    void SetOverwrite(bool AValue) { FOverwrite = AValue; }
    // The largest body the owner accepts (decoded bytes); a larger one ends
    // the transfer as soon as it passes this and the item is deleted without
    // a file or a report. -1: no limit. May be set in the "HEAD" handler.
    int64_t MaxFileSize() const { return FMaxFileSize.load(); }
    void SetMaxFileSize(int64_t AValue) { FMaxFileSize = AValue; }
    // The most body bytes (decoded) this item may bring at all: an answer
    // that announces more is refused at its headers, a body that passes it
    // ends the transfer, and either is a failure that is not retried
    // (TooLarge). -1: no ceiling. Set before Start.
    int64_t MaxBytes() const { return FMaxBytes.load(); }
    void SetMaxBytes(int64_t AValue) { FMaxBytes = AValue; }
    QString UserAgent() const;
    void SetUserAgent(const QString &AValue);
    QString Referer() const;
    void SetReferer(const QString &AValue);
    int64_t BytesReceived() const { return FBytesReceived; }
    int32_t UsedAttempts() const { return FUsedAttempts; }
    int32_t PauseBetweenAttempts() const { return FPauseBetweenAttempts; }
    void SetPauseBetweenAttempts(int32_t AValue) { FPauseBetweenAttempts = AValue; }
    // Whole seconds until a waiting item's next attempt; 0 when it is not waiting.
    int32_t SecondsToNextAttempt() const;
    int64_t BytesTotal() const { return FBytesTotal; }
    bool Failed() const { return FFailed; }
    QString FailedMethod() const;
    int64_t StartPosition() const { return FStartPosition; }
    QDateTime TimeStarted() const { return FTimeStarted.toLocalTime(); }
    int32_t TotalSeconds() const { return FTotalSeconds; }
    void SetTotalSeconds(int32_t AValue) { FTotalSeconds = AValue; }
    TDownloadStreamType DownloadStreamType() const { return FDownloadStreamType; }
    void SetDownloadStreamType(TDownloadStreamType AValue); // only while no stream exists
    TParsedLinks &ParsedLinks() { return FParsedLinks; }
    bool RestoreFileDateTime() const { return FRestoreFileDateTime; }
    void SetRestoreFileDateTime(bool AValue) { FRestoreFileDateTime = AValue; }
    bool Unlimited() const { return FUnlimited; }
    void SetUnlimited(bool AValue) { FUnlimited = AValue; }
    // Starts before every queued item without the flag, within the same
    // connection limit: what the user asked for does not wait behind a long
    // queue of someone else's. Either kind keeps the list's order among
    // its own. Items without it share the free slots by creator (Data2):
    // a creator with a long queue does not hold another's.
    bool Priority() const { return FPriority; }
    void SetPriority(bool AValue);

    // The last attempt ended because its file met a full disk or would have
    // left less than the manager's MinFreeSpace: it is not tried again.
    bool DiskFull() const { return FDiskFull; }
    // The last attempt ended because its body was larger than MaxBytes.
    bool TooLarge() const { return FTooLarge; }
    // The file whose write met the full disk: the name it was to have, in
    // the folder it was written to. Empty unless DiskFull.
    QString DiskFullFileName() const;
    // Why the last attempt failed, in the HTTP client's or the worker's
    // words; empty when it did not fail.
    QString LastError() const;
    // HTTP status of the last answer of the last attempt (0 before any answer).
    int LastResponseCode() const { return FLastResponseCode; }

    // Returns false while started; queues the item when it has a URL and an owner.
    bool Start(const QString &AUrl = QString());
    void Stop(bool AWait);
    void Del();
    void Wait();
    void Queue();
    // Moves the finished file; never replaces an existing file (a counter is added).
    bool MoveFileTo(const QString &ANewFN);

    // Sets the request headers and the cookies; runs on the worker.
    virtual void PrepareRequest();

private:
    friend class TDownloadManager;
    friend class TDownloadItemThread;

    void MakeTempFileName();
    // Creates the temporary file: under the plain name first (no look-up
    // before), else, when that name is taken or its folder is missing, under a
    // free name in a folder made for it. Null when neither can be created;
    // AName gets the name used.
    std::unique_ptr<QFile> CreateTempFile(QString &AName);
    // The file name the URL gives (default "index.html"); the worker works it
    // out ahead so that the main thread finds it ready.
    QString UrlFileName() const;
    void PrepareUrlFileName();
    void OpenDownloadStream();
    // False when the last data of a file stream could not be written.
    bool CloseDownloadStream();
    void ThreadTerminated();
    bool HeadersReceived();
    // The owner's decision on a body after the "HEAD" report: 0 while it is
    // pending, 1 to read the body, 2 to leave it.
    struct THeadDecision {
        std::atomic<int> State{0};
        // Set by the worker before a held-back report leaves: the body was
        // whole by then, so a stop that came later does not refuse it.
        bool BodyWhole = false;
        std::mutex Lock;
        std::condition_variable Signal;
        void Set(bool AProceed); // main thread
        int Wait();              // worker
    };
    std::shared_ptr<THeadDecision> FHeadDecision; // worker only
    // A small body that was whole before the owner's decision on the headers
    // goes to a temporary file at once; the manager applies the decision to
    // it when it hears of the attempt's end (see TDownloadItemThread).
    bool EarlyFileAllowed() const;
    bool FEarlyAllowed = false; // worker only: the current answer's body may go to a file early
    bool OpenEarlyFile();
    QString FEarlyFile;                            // worker only until the attempt's end
    std::unique_ptr<QFile> FEarlyStream;           // worker only
    std::shared_ptr<THeadDecision> FEarlyDecision; // worker only until the attempt's end
    // The "HEAD" report of a small file, held back by the worker: when the
    // body is whole before anyone needs the decision, the report travels in
    // the attempt's end message (one message to the main thread instead of two).
    // The start report goes the same way: a transfer that ends, or gets its
    // headers, within the hold travels with them; a slower one sends it at
    // the hold's end.
    std::function<void()> FHeadReport; // worker only
    int64_t FHeadReportDue = 0;        // worker only: ms after which a slow body sends it anyway
    // Holds AReport back behind any report held already.
    void HoldReport(std::function<void()> AReport);
    void PostHeadReport();
    TNewHttp::TBodyStreamAnswer BodyStreamDecision(TNewHttp::TBodyStreamAsk AAsk);
    void RedirectHook(QString &Dest, int32_t &NumRedirect, bool &Handled);
    void StoreSetCookies();
    void ApplyWorkerPhase(TDownloadPhase AValue, bool AEvenIfStopped = false);
    QString TargetFileName() const;
    bool FinishFile();

    TNewHttp *FHttpClient = nullptr;
    QString FUrl;
    std::unique_ptr<TDownloadItemThread> FThread;
    TDownloadManager *FOwner = nullptr;
    int32_t FUniqueID = 0;
    QString FRenameTo;
    QString FLocalDir;
    QString FFileName;
    QString FTempFileName;
    void *FData = nullptr;
    std::atomic<bool> FStopped{false};
    std::atomic<TDownloadPhase> FPhase{dpStopped};
    std::unique_ptr<QIODevice> FDownloadStream;
    int32_t FAttempts = 1;
    bool FOverwrite = false;
    std::atomic<int64_t> FMaxFileSize{-1};
    std::atomic<int64_t> FMaxBytes{-1};
    QString FUserAgent;
    QString FReferer;
    int32_t FCheckTimeout = 0;
    int64_t FCheckBytesReceived = 0;
    int32_t FWindowTicks = 0;      // watchdog: ticks of the current averaging window
    int64_t FWindowStartBytes = 0; // and the bytes received when it began
    std::atomic<int64_t> FBytesReceived{0};
    std::atomic<int32_t> FUsedAttempts{0};
    int32_t FPauseBetweenAttempts = 30;
    int32_t FStartTime = 0;
    void *FData2 = nullptr;
    intptr_t FData3 = 0;
    std::atomic<bool> FDeleted{false};
    std::atomic<int64_t> FBytesTotal{0};
    std::atomic<bool> FFailed{false};
    std::atomic<bool> FDiskFull{false};
    std::atomic<bool> FTooLarge{false};
    QString FFailedMethod;
    QString FLastError; // under FFieldLock
    int64_t FStartPosition = 0;
    QDateTime FTimeStarted; // UTC: cheap to take for every attempt
    int32_t FTotalSeconds = 0;
    TDownloadStreamType FDownloadStreamType = dsFile;
    TParsedLinks FParsedLinks;
    bool FRestoreFileDateTime = false;
    bool FUnlimited = false;
    bool FPriority = false; // main thread only
    // Main thread only: the creator whose share of the queue the item is in
    // (queued without priority) and whose started items it counts in (with a
    // worker, FStartGrouped); Data2 when it entered either.
    void *FQueueGroup = nullptr;
    void *FStartGroup = nullptr;
    bool FStartGrouped = false;

    std::atomic<int> FLastResponseCode{0};
    bool FListed = false;          // main thread only
    bool FTransferCounted = false; // main thread only: counted in FTransferringItems
    bool FInDeletedList = false;   // main thread only: in the manager's list of deleted items
    QString FKey;                  // main thread only: the item's key in the manager's list
    int FInHandoff = 0;            // main thread only: hand-offs of this item being served
    QDateTime FLastModified;
    int64_t FWrittenFileSize = -1;
    QString FUrlFileNameOf; // the URL that FUrlFileName was made for
    QString FUrlFileName;
    mutable std::mutex FFieldLock; // guards the text fields above
};

// The worker of one attempt of one item. Owned by the item; it runs on a
// thread of the manager's worker pool, and its end is handed to the main
// thread, which frees it once the pool thread has let go of it.
class TDownloadItemThread
{
public:
    explicit TDownloadItemThread(TDownloadItem *AItem) : FDownloadItem(AItem) {}
    ~TDownloadItemThread();
    void Start();
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated.load(); }

private:
    friend class TDownloadItem;
    friend class TDownloadManager;
    friend class TDownloadWorkerPool;
    void Execute();
    // One attempt; a successful one leaves its "done" report in AReport, to
    // reach the main thread together with the end of the worker.
    void Attempt(std::function<void()> &AReport);
    // The end message: the attempt's report, then the end of the worker.
    static void EndMessage(TDownloadItem *AItem, std::function<void()> AReport,
                           std::shared_ptr<TDownloadItem::THeadDecision> AEarly);
    void WorkBegin(TWorkMode AMode, int64_t AMax);
    void Work(TWorkMode AMode, int64_t ACount);
    void WorkEnd(TWorkMode AMode);

    TDownloadItem *FDownloadItem;
    bool FPriority = false; // the item's, when the job was made
    TDownloadWorkerPool *FPool = nullptr;
    bool FRunning = false; // guarded by the pool's lock
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FBegun{false}; // a pool thread has taken the job
    int64_t FLastWorkReport = 0;     // worker only: ms of the last progress hand-off
    int64_t FLastWorkCount = -1;
    bool FStreamFailed = false;
};

// Threads that run attempts, one attempt at a time each, so that an attempt
// does not pay for a new thread. At most Capacity attempts run at once; jobs
// beyond that wait in order, and a thread that ends its job takes the next
// waiting one at once, without going to sleep and without asking the main
// thread. The pool grows up to Capacity threads; they end with the pool.
class TDownloadWorkerPool
{
public:
    // AOwner: the manager whose attempts the pool runs.
    explicit TDownloadWorkerPool(TDownloadManager *AOwner) : FOwner(AOwner) {}
    ~TDownloadWorkerPool();
    TDownloadWorkerPool(const TDownloadWorkerPool &) = delete;
    TDownloadWorkerPool &operator=(const TDownloadWorkerPool &) = delete;

    // Hands AJob to the thread that went idle last, or starts a thread for
    // it, or (all threads busy) queues it for the first thread that is done;
    // a priority job waits ahead of the others.
    void Run(TDownloadItemThread *AJob);
    // Takes back a job no thread has begun; false when one has.
    bool Withdraw(TDownloadItemThread *AJob);
    // Returns once no pool thread runs AJob any more.
    void WaitReleased(TDownloadItemThread *AJob);
    // Called by the thread running AJob when it is done with the job.
    void Released(TDownloadItemThread *AJob);
    // The most attempts that run at once (at least 1).
    void SetCapacity(int ACapacity);
    // Jobs waiting for a thread.
    int Waiting() const { return FWaiting.load(); }

private:
    // An idle thread waits on its own signal for the job handed to it.
    struct TIdleThread {
        std::condition_variable Wake;
        TDownloadItemThread *Job = nullptr;
    };
    void ThreadMain(TDownloadItemThread *AFirst);
    // Gives waiting jobs to idle or new threads while fewer than Capacity run;
    // the idle threads to wake (outside the lock) go to AWake.
    void Dispatch(std::vector<TIdleThread *> &AWake);

    TDownloadManager *FOwner;

    std::mutex FLock; // guards every field below and the jobs' FRunning
    std::condition_variable FReleased;
    std::deque<TDownloadItemThread *> FJobs; // jobs waiting for a thread, in order
    std::vector<TIdleThread *> FIdleThreads; // waiting threads, the last idle last
    std::vector<std::thread> FThreads;
    int FActive = 0; // threads that hold a job
    int FCapacity = 1;
    bool FStopping = false;
    std::atomic<int> FWaiting{0}; // FJobs.size(), readable without the lock
};

// The download manager: owns the items, runs at most MaxConcurrents transfers
// and raises every event on the main thread. Up to MaxConcurrents more items
// are started ahead (Starting phase and password request on the main thread)
// and wait for the first worker that ends its transfer. Workers hand their
// events to the main thread; they wait only for the owner's decisions
// (headers, redirects), and every wait loop of the manager keeps serving
// those hand-offs.
class TDownloadManager : public QObject
{
    Q_OBJECT
public:
    explicit TDownloadManager(QObject *AParent = nullptr);
    ~TDownloadManager() override;

    // Takes ownership; returns the list index. A URL that is already listed
    // is not added again: the new item is freed and the listed item's index
    // is returned.
    int Add(std::unique_ptr<TDownloadItem> Item);
    void Delete(int Index);
    void DeleteAll();
    void StopAll();
    void UndeleteAll();
    void WaitForDeletedItems();
    void WaitForStoppedItems();
    void BeginUpdate();
    void EndUpdate(bool ARefresh = true);
    int IndexOf(const TDownloadItem *Item) const;
    int IndexByUniqueID(int32_t ID) const;
    int IndexByUrl(const QString &AUrl) const;

    int Count() const;
    TDownloadItem *Items(int Index) const; // std::out_of_range outside 0 .. Count() - 1
    bool IsUpdating() const { return FUpdateCount > 0; }
    // Items whose worker transfers: what counts against MaxConcurrents.
    int StartedItems() const { return FTransferringItems; }
    // Items started ahead of a free slot: their Starting phase and password
    // request are behind them, and they wait for the first worker that is
    // done with its file (at most MaxConcurrents of them, and none while a
    // speed limit applies).
    int WaitingItems() const { return FStartedItems - FTransferringItems; }
    int32_t Ticks() const { return FTicks; }
    // Steps the list's own operations took (keys compared, entries moved or
    // passed over): how adding, removing and deleting grow with the list.
    uint64_t ListSteps() const { return FListSteps; }

    int32_t Attempts() const { return FAttempts; }
    void SetAttempts(int32_t AValue) { FAttempts = AValue; }
    int32_t PauseBetweenAttempts() const { return FPauseBetweenAttempts; }
    void SetPauseBetweenAttempts(int32_t AValue) { FPauseBetweenAttempts = AValue; }
    int32_t MaxConcurrents() const { return FMaxConcurrents; }
    void SetMaxConcurrents(int32_t AValue);
    int64_t MaxBytesPerSec() const { return FMaxBytesPerSec; }
    void SetMaxBytesPerSec(int64_t AValue);
    QString UserAgent() const { return FUserAgent; }
    void SetUserAgent(const QString &AValue) { FUserAgent = AValue; }
    QString Referer() const { return FReferer; }
    void SetReferer(const QString &AValue) { FReferer = AValue; }
    QString TempDirectory() const { return FTempDirectory; }
    void SetTempDirectory(const QString &AValue);
    const TDMProxyParams &ProxyParams() const { return FProxyParams; }
    // The least free space (bytes) a body being written must leave on its disk.
    int64_t MinFreeSpace() const { return FMinFreeSpace.load(); }
    void SetMinFreeSpace(int64_t AValue) { FMinFreeSpace = std::max<int64_t>(0, AValue); }
    void SetProxyParams(const TDMProxyParams &AValue);

    virtual int32_t GenerateUniqueID();
    virtual QString GetTempFileName(TDownloadItem *Item);
    // The name GetTempFileName gives while nothing of that name exists,
    // without looking: the item's id in it makes it free in the usual case.
    QString PlainTempFileName(TDownloadItem *Item) const;
    // True for the names GetTempFileName makes ("<name>.<8 hex digits>.part",
    // maybe with a counter before ".part").
    static bool IsTempFileName(const QString &AFileName);
    // Removes the temporary files of earlier attempts below AFolder (only
    // names IsTempFileName takes); the number removed.
    static int RemoveTempFiles(const QString &AFolder);
    virtual void ProcessQueue();
    // The 1-second tick; public so that the owner (and tests) can drive it.
    virtual void TimerTick();

    // Runs the waiting hand-offs of the workers; wait loops call it.
    void ServeHandoffs();

    // Events a worker needs the main thread for only when the owner assigned
    // them; workers read this snapshot, taken on the main thread.
    enum TWorkerEvent : unsigned {
        weConnected = 1,
        weDisconnected = 2,
        weWorkBegin = 4,
        weWork = 8,
        weWorkEnd = 16,
    };
    bool WorkerEventAssigned(TWorkerEvent AEvent) const { return (FAssignedEvents.load() & AEvent) != 0; }

    // Applies the current per-connection share to one client.
    void UpdateThrottle(TNewHttp *Client);
    // The share of each of ARunning throttled downloads in a total limit:
    // the limit is shared among the downloads that run, not among the slots.
    static int64_t ThrottleShare(int64_t ALimit, int ARunning);
    // Throttled downloads running now (main thread).
    int ThrottledRunning() const { return FThrottledRunning; }

    TDMDownloadItemEvent OnAddItem;
    TDMDownloadItemEvent OnDeleteItem;
    TDMDownloadItemEvent OnPhaseChanged;
    TDMMMethodEvent OnStart;
    TDMMMethodEvent OnDone;
    TDMMMethodEvent OnDoneInThread; // on the worker
    TDMMMethodEvent OnAttemptFailed;
    TDMMMethodEvent OnFailed;
    TDMManagerNotifyEvent OnMoreItemsNeeded;
    TDMRedirectEvent OnRedirect;
    TDMItemNotifyEvent OnConnected;
    TDMItemNotifyEvent OnDisconnected;
    TDMWorkBeginEvent OnWorkBegin;
    TDMWorkEvent OnWork;
    TDMWorkEndEvent OnWorkEnd;
    TDMGetPasswordEvent OnGetPassword;
    TDMSetCookiesEvent OnGetCookies;       // on the worker
    TDMAuthorizationEvent OnAuthorization; // never raised by the engine
    TDMStatusEvent OnStatus;               // never raised by the engine

private:
    friend class TDownloadItem;
    friend class TDownloadItemThread;
    friend class TDownloadWorkerPool;

    struct THandoff {
        std::function<void()> Run;
        TDownloadItem *Item = nullptr;
        bool Blocking = true;
        bool Done = false;
        std::condition_variable DoneSignal; // only the waiting worker is woken
    };

    // Worker side: runs Fn on the main thread and waits until it has run.
    // An exception of the handler is caught where it runs.
    void Handoff(TDownloadItem *Item, std::function<void()> Fn);
    // Worker side: queues Fn for the main thread without waiting.
    void Post(TDownloadItem *Item, std::function<void()> Fn);
    // Worker side: a report that decides nothing (progress, connection),
    // queued without waiting, after the held-back report of the headers.
    void Notify(TDownloadItem *Item, std::function<void()> Fn);
    void RunHandoff(const std::shared_ptr<THandoff> &H);
    void QueueHandoff(const std::shared_ptr<THandoff> &H);
    void PumpWait();
    void ServeScheduled(); // the queued pass of ServeHandoffs
    void SnapshotAssignedEvents();

    // One pass over the queue; true when the "more items" handler queued
    // items for the next pass (a follow-up pass leaves that to the event loop).
    bool QueuePass(bool AFollowUp = false);
    void StartItem(TDownloadItem *Item);
    void CreateHttpClient(TDownloadItem *Item);
    // A throttled download started or ended: every running one gets the new share.
    void ThrottledCountChanged(int ADelta);
    void FreeIdleClients();
    void SetupProxy(TDownloadItem *Item);
    void AttemptFailed(TDownloadItem *Item, const QString &AMethod, int ACode);
    void FreeDeletedItems();
    void ScheduleFreePass(); // a pass of FreeDeletedItems as soon as the event loop runs
    void PhaseChanged(TDownloadItem *Item, TDownloadPhase AOld);
    static QString MakeKey(const QString &AUrl);
    // The listed items in list order, for walks whose handlers may change the list.
    std::vector<TDownloadItem *> Snapshot() const;
    bool Lists(const TDownloadItem *Item) const;
    void NoteDeleted(TDownloadItem *Item);

    std::mutex FLock; // held only while a temporary file name is made
    struct TItemList;
    std::unique_ptr<TItemList> FItems; // the items, sorted by key
    QString FTempDirectory;
    QString FUserAgent;
    QString FReferer;
    int32_t FAttempts = 3;
    int32_t FMaxConcurrents = 5;
    int32_t FTicks = 0;
    int32_t FPauseBetweenAttempts = 5;
    std::vector<std::unique_ptr<TNewHttp>> FHttpClientList;
    int FStartedItems = 0;      // items with a worker: transferring or waiting for a thread
    int FTransferringItems = 0; // main thread: items whose worker has reported its start
    // How many items may be started ahead of free slots.
    int AheadLimit() const { return FMaxBytesPerSec > 0 ? 0 : FMaxConcurrents; }
    // Takes back the workers no thread has begun; their items end as a
    // stopped worker's would (ThreadTerminated, through the hand-off queue).
    // AItem: only that item's; null: every one.
    void WithdrawWaiting(TDownloadItem *AItem);
    int FThrottledRunning = 0;       // started items whose client has a throttler
    mutable uint64_t FListSteps = 0; // main thread only
    int FQueuedItems = 0;            // listed items in dpQueued: a queue pass without any is skipped
    // The listed items in dpQueued, each set in list order, so that a queue
    // pass does not walk the whole list (finished items stay listed until
    // the tick).
    struct TKeyOrder {
        uint64_t *Steps;
        bool operator()(const TDownloadItem *A, const TDownloadItem *B) const
        {
            ++*Steps;
            return CompareIgnoringCase(A->FKey, B->FKey) < 0;
        }
    };
    std::set<TDownloadItem *, TKeyOrder> FPriorityQueued{TKeyOrder{&FListSteps}};
    // The items of one creator (Data2) without priority: each free slot goes
    // to the creator with the fewest started items, on a tie to the one
    // served longest ago, so that a creator's long queue does not hold
    // another's.
    struct TQueueGroup {
        explicit TQueueGroup(TKeyOrder AOrder) : Queued(AOrder) {}
        std::set<TDownloadItem *, TKeyOrder> Queued;
        int Started = 0;   // its items with a worker
        uint64_t Turn = 0; // FTurns when it was last given a slot
    };
    std::map<void *, TQueueGroup> FGroups;
    uint64_t FTurns = 0;
    // The creator that the "more items" handler adds for (learnt from what it
    // queues): it keeps its queue outside the manager and adds an item when
    // asked, so it is asked when its turn comes while others' items wait.
    void *FFeeder = nullptr;
    bool FFeederKnown = false;
    bool FFeeding = false;   // the "more items" handler runs
    bool FFeederDry = false; // asked in this pass, it added nothing
    TQueueGroup &Group(void *AKey);
    void EnterQueue(TDownloadItem *Item);
    void LeaveQueue(TDownloadItem *Item);
    void GroupStarted(TDownloadItem *Item);
    void GroupEnded(TDownloadItem *Item);
    void ForgetIdleGroups();
    // Raises OnMoreItemsNeeded; true when the handler queued items.
    bool AskForMoreItems();
    // Starts the next item by the rules above (it costs a slot even when it
    // cannot start); false when none is queued that could.
    bool StartNextQueued();
    int FUpdateCount = 0;
    bool FRefreshing = false;
    int64_t FMaxBytesPerSec = 0;
    std::atomic<int64_t> FMinFreeSpace{0};
    TDMProxyParams FProxyParams;
    int FTimerId = 0;

    std::mutex FHandoffLock;                // guards FHandoffs and each hand-off's Done flag
    std::condition_variable FHandoffQueued; // wakes a main-thread wait loop
    std::deque<std::shared_ptr<THandoff>> FHandoffs;
    bool FServeScheduled = false; // a ServeScheduled call is queued on the main thread
    // Listed items marked deleted, so that freeing them does not walk the list.
    std::vector<TDownloadItem *> FDeletedItems;
    bool FFreeing = false;       // FreeDeletedItems is running (its handlers may pump)
    int FFreeablePending = 0;    // main thread only: deleted items ended since the last pass
    bool FFreeScheduled = false; // main thread only: an early pass is queued
    std::atomic<unsigned> FAssignedEvents{0};
    std::unique_ptr<TDownloadWorkerPool> FWorkers;

protected:
    void timerEvent(QTimerEvent *AEvent) override;
};
