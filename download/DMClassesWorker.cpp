#include "DMClasses.h"

#include "GeneralHelpers.h"
#include "PathSafety.h"
#include "TextEncoding.h"
#include "UrlHelpers.h"

#include <QBuffer>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace
{

// Progress reaches the main thread at most this often; the counters
// themselves are always current.
constexpr int64_t WorkReportIntervalMs = 100;

// A body up to this size (the transfer's memory buffer) may be whole before
// the owner has decided on it.
constexpr int64_t EarlyBodyBytes = 256 * 1024;
// How long the report on such a body's headers may wait for the body.
constexpr int64_t HeadReportHoldMs = 50;

// An owner's handler inside a hand-off that does more afterwards: its
// exception must not skip the engine's own steps.
template <typename F> void CallOwner(F AFn)
{
    try {
        AFn();
    } catch (const std::exception &e) {
        qWarning() << "download event handler failed:" << e.what();
    } catch (...) {
        qWarning() << "download event handler failed";
    }
}

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString DequoteText(const QString &AText)
{
    const QChar quote = AText[0];
    QString result;
    qsizetype i = 1;
    while (i < AText.size()) {
        const QChar c = AText[i];
        if (c == quote) {
            if (i + 1 < AText.size() && AText[i + 1] == quote) {
                result += quote;
                i += 2;
                continue;
            }
            break;
        }
        result += c;
        ++i;
    }
    return result;
}

// The value of one parameter of a header ("name=value" up to ";"),
// unquoted; null when the parameter is absent. AName is matched whole and
// ignoring case, so "filename" does not find "filename*".
QString HeaderParameter(const QString &AText, const QString &AName)
{
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = AText.indexOf(AName, from, Qt::CaseInsensitive);
        if (at < 0)
            return QString();
        from = at + AName.size();
        const bool startsParam = at == 0 || AText[at - 1] == QLatin1Char(';') || AText[at - 1].isSpace();
        qsizetype eq = from;
        while (eq < AText.size() && AText[eq].isSpace())
            ++eq;
        if (!startsParam || eq >= AText.size() || AText[eq] != QLatin1Char('='))
            continue;
        QString value = AText.mid(eq + 1).trimmed();
        if (!value.isEmpty() && (value[0] == QLatin1Char('"') || value[0] == QLatin1Char('\''))) {
            value = DequoteText(value);
        } else {
            const qsizetype semi = value.indexOf(QLatin1Char(';'));
            if (semi >= 0)
                value.truncate(semi);
        }
        return value.trimmed();
    }
}

// The file name of a Content-Disposition header, reduced to one safe name
// (no folders, no "." or "..", no control characters); empty when there is
// none. An encoded "filename*" (charset'language'percent-encoded bytes) wins
// over a plain "filename".
QString DispositionFileName(const QString &AHeader)
{
    // The header's bytes: UTF-8 when they are valid UTF-8, else Windows-1252.
    const QString text = DecodeAnsiText(AHeader.toLatin1()).trimmed();
    if (text.isEmpty())
        return QString();
    QString name;
    const QString extended = HeaderParameter(text, QStringLiteral("filename*"));
    if (!extended.isEmpty()) {
        const qsizetype q1 = extended.indexOf(QLatin1Char('\''));
        const qsizetype q2 = q1 >= 0 ? extended.indexOf(QLatin1Char('\''), q1 + 1) : -1;
        const QString charset = q1 >= 0 ? extended.left(q1).trimmed() : QString();
        const QByteArray bytes =
            QByteArray::fromPercentEncoding((q2 >= 0 ? extended.mid(q2 + 1) : extended).toUtf8());
        name = charset.compare(QLatin1String("ISO-8859-1"), Qt::CaseInsensitive) == 0
                   ? QString::fromLatin1(bytes)
                   : DecodeAnsiText(bytes);
    }
    if (name.trimmed().isEmpty())
        name = HeaderParameter(text, QStringLiteral("filename"));
    if (name.isEmpty())
        return QString(); // a bare disposition type names no file
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u >= 0x80 && u <= 0x9F)
            continue; // C1 controls are dropped
        clean += u < 0x20 || u == 0x7F ? QChar(QLatin1Char('_')) : c;
    }
    const qsizetype slash =
        std::max(clean.lastIndexOf(QLatin1Char('/')), clean.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        clean = clean.mid(slash + 1);
    clean = clean.trimmed();
    if (IsDotsOnlyName(clean))
        return QString();
    return clean;
}

} // namespace

// ---- Thread ----

TDownloadItemThread::~TDownloadItemThread()
{
    if (FPool)
        FPool->WaitReleased(this);
}

void TDownloadItemThread::Start()
{
    TDownloadManager *owner = FDownloadItem->FOwner;
    TDownloadWorkerPool *pool = owner->FWorkers.get();
    FPool = pool;
    pool->Run(this);
}

// ---- Worker pool ----

TDownloadWorkerPool::~TDownloadWorkerPool()
{
    {
        std::lock_guard<std::mutex> guard(FLock);
        FStopping = true;
        for (TIdleThread *t : FIdleThreads)
            t->Wake.notify_one();
    }
    for (std::thread &t : FThreads)
        t.join();
}

void TDownloadWorkerPool::Dispatch(std::vector<TIdleThread *> &AWake)
{
    while (!FJobs.empty() && FActive < FCapacity) {
        TDownloadItemThread *job = FJobs.front();
        if (!FIdleThreads.empty()) {
            // The thread that went idle last: its processor is the likeliest to
            // be awake still, which makes it the cheapest one to wake.
            TIdleThread *t = FIdleThreads.back();
            FIdleThreads.pop_back();
            t->Job = job;
            AWake.push_back(t);
        } else if (int(FThreads.size()) < FCapacity) {
            FThreads.emplace_back([this, job] { ThreadMain(job); });
        } else {
            break; // a thread that is about to end its job takes it
        }
        FJobs.pop_front();
        ++FActive;
    }
    FWaiting.store(int(FJobs.size()));
}

void TDownloadWorkerPool::Run(TDownloadItemThread *AJob)
{
    std::vector<TIdleThread *> wake;
    {
        std::lock_guard<std::mutex> guard(FLock);
        AJob->FRunning = true;
        if (AJob->FPriority)
            FJobs.insert(std::find_if(FJobs.begin(), FJobs.end(),
                                      [](const TDownloadItemThread *J) { return !J->FPriority; }),
                         AJob);
        else
            FJobs.push_back(AJob);
        Dispatch(wake);
    }
    // Woken outside the lock, so that the thread does not wake into a held mutex.
    for (TIdleThread *t : wake)
        t->Wake.notify_one();
}

bool TDownloadWorkerPool::Withdraw(TDownloadItemThread *AJob)
{
    std::lock_guard<std::mutex> guard(FLock);
    const auto it = std::find(FJobs.begin(), FJobs.end(), AJob);
    if (it == FJobs.end())
        return false;
    FJobs.erase(it);
    FWaiting.store(int(FJobs.size()));
    AJob->FRunning = false;
    FReleased.notify_all();
    return true;
}

void TDownloadWorkerPool::SetCapacity(int ACapacity)
{
    std::vector<TIdleThread *> wake;
    {
        std::lock_guard<std::mutex> guard(FLock);
        FCapacity = std::max(1, ACapacity);
        Dispatch(wake);
    }
    for (TIdleThread *t : wake)
        t->Wake.notify_one();
}

void TDownloadWorkerPool::WaitReleased(TDownloadItemThread *AJob)
{
    std::unique_lock<std::mutex> lock(FLock);
    FReleased.wait(lock, [&] { return !AJob->FRunning; });
}

void TDownloadWorkerPool::ThreadMain(TDownloadItemThread *AFirst)
{
    TIdleThread self;
    TDownloadItemThread *job = AFirst;
    for (;;) {
        job->FBegun = true;
        job->Execute(); // releases the job itself and never touches it again
        std::unique_lock<std::mutex> lock(FLock);
        job = nullptr;
        // More work waiting: taken at once, while this thread is still awake.
        if (!FJobs.empty() && FActive < FCapacity) {
            job = FJobs.front();
            FJobs.pop_front();
            FWaiting.store(int(FJobs.size()));
            ++FActive;
            continue;
        }
        if (FStopping)
            return;
        FIdleThreads.push_back(&self);
        self.Wake.wait(lock, [&] { return FStopping || self.Job; });
        job = self.Job;
        self.Job = nullptr;
        if (!job) {
            // Stopping: nobody hands this thread anything any more.
            FIdleThreads.erase(std::find(FIdleThreads.begin(), FIdleThreads.end(), &self));
            return;
        }
    }
}

void TDownloadWorkerPool::Released(TDownloadItemThread *AJob)
{
    std::lock_guard<std::mutex> guard(FLock);
    // The main thread may free the job from here on; this thread counts as
    // free already, as it only has the job's last message left to send.
    AJob->FRunning = false;
    --FActive;
    FReleased.notify_all();
}

void TDownloadItemThread::Execute()
{
    TDownloadItem *item = FDownloadItem;
    TDownloadManager *owner = item->FOwner;
    std::function<void()> report;
    try {
        Attempt(report);
    } catch (const std::exception &e) {
        qWarning() << "download worker:" << e.what();
    } catch (...) {
    }
    // The "done" report and the end of the worker travel in one message: the
    // worker has nothing left to do after it, so it need not wait for it. The
    // item is named so that its handlers may stop or delete it without waiting.
    // The job is released first, so that the main thread never waits for this
    // thread when it ends the job; after that only locals are used here.
    std::shared_ptr<TDownloadItem::THeadDecision> early = std::move(item->FEarlyDecision);
    if (!report)
        early.reset(); // nothing waits for the decision
    FPool->Released(this);
    owner->Post(item, [item, report = std::move(report), early = std::move(early)]() mutable {
        EndMessage(item, std::move(report), std::move(early));
    });
}

void TDownloadItemThread::EndMessage(TDownloadItem *AItem, std::function<void()> AReport,
                                     std::shared_ptr<TDownloadItem::THeadDecision> AEarly)
{
    // A body written before the owner's decision needs that decision, whose
    // message came first; only a handler of that message that runs an event
    // loop can bring this one in before it is made. It is then tried again
    // shortly, from the event loop.
    if (AEarly && AEarly->State.load(std::memory_order_acquire) == 0) {
        TDownloadManager *owner = AItem->FOwner;
        QTimer::singleShot(1, owner, [owner, AItem, AReport = std::move(AReport), AEarly]() mutable {
            owner->Post(AItem, [AItem, AReport = std::move(AReport), AEarly]() mutable {
                EndMessage(AItem, std::move(AReport), std::move(AEarly));
            });
        });
        return;
    }
    if (AReport)
        AReport();
    AItem->ThreadTerminated();
}

void TDownloadItemThread::Attempt(std::function<void()> &AReport)
{
    TDownloadItem *I = FDownloadItem;
    TDownloadManager *M = I->FOwner;
    TNewHttp *C = I->FHttpClient;
    bool ok = true;
    bool keepMemoryStream = false; // a page in memory stays for the "done" report
    bool moved = false;            // the temporary file is in its place already
    bool tooLarge = false;         // the body passed the owner's limit
    const auto cleanUp = [&] {
        if (I->FEarlyStream) {
            I->FEarlyStream.reset();
            QFile::remove(I->FEarlyFile);
            I->FEarlyFile.clear();
        }
        if (!keepMemoryStream)
            I->CloseDownloadStream();
        I->PostHeadReport(); // a report held back still reaches the owner
        // A body in memory never had a file of that name.
        const QString temp = I->TempFileName();
        if (!moved && !temp.isEmpty() && I->FDownloadStreamType == dsFile)
            QFile::remove(temp); // nothing happens when it is not there
    };
    const auto failGet = [I](const QString &AWhy = QString()) {
        I->FFailed = true;
        std::lock_guard<std::mutex> guard(I->FFieldLock);
        I->FFailedMethod = QStringLiteral("GET");
        if (I->FLastError.isEmpty())
            I->FLastError = AWhy;
    };
    // The page handler on the body in memory; false when it failed or a stop
    // cut it short (such a page is not done: a resume parses it again).
    const auto parsePage = [M, I] {
        bool parsed = true;
        if (M->OnDoneInThread) {
            try {
                M->OnDoneInThread(I, QStringLiteral("GET"));
            } catch (const std::exception &e) {
                qWarning() << "download page handler failed:" << e.what();
                parsed = false;
            }
        }
        return parsed && !I->FStopped;
    };
    // The "done" report; a page's memory stream is freed once its handlers have read it.
    const auto doneReport = [M, I](bool APage) {
        return [M, I, APage] {
            CallOwner([I, APage] { I->ApplyWorkerPhase(dpDone, APage); });
            CallOwner([M, I] {
                if (M->OnDone)
                    M->OnDone(I, QStringLiteral("GET"));
            });
            if (APage)
                I->CloseDownloadStream();
        };
    };
    try {
        ++I->FUsedAttempts;
        I->PrepareRequest();
        if (Terminated()) {
            cleanUp();
            return;
        }
        // Phase and start report in one message; the worker need not wait for
        // it. Unless throttled, it waits for the item's next message (see HoldReport).
        std::function<void()> start = [M, I] {
            if (!I->FTransferCounted) {
                I->FTransferCounted = true;
                ++M->FTransferringItems;
            }
            CallOwner([I] { I->ApplyWorkerPhase(dpHead); });
            if (M->OnStart)
                M->OnStart(I, QStringLiteral("HEAD"));
        };
        if (C->Intercept())
            M->Post(I, std::move(start));
        else
            I->HoldReport(std::move(start));
        if (Terminated()) {
            cleanUp();
            return;
        }
        const QString url = CanonicalizeUrl(StripUrlCredentials(I->Url()));
        if (Terminated()) {
            cleanUp();
            return;
        }

        try {
            C->Get(url);
            if (FStreamFailed)
                throw DMException(QStringLiteral("The file could not be written"));
            // Raw bytes against Content-Length: a decoded body has another size.
            if (!I->FDeleted && (I->FDownloadStream || I->FEarlyStream) && C->ContentLength() >= 0 &&
                C->RawBytesReceived() < C->ContentLength())
                throw DMException(QStringLiteral("Connection closed"));
        } catch (const std::exception &e) {
            ok = false;
            tooLarge = C->BodyTooLarge();
            // Past the item's ceiling is a failure; past the owner's file-size
            // limit, when that is the tighter one, a refusal without a report.
            const int64_t ceiling = I->FMaxBytes.load();
            const int64_t limit = I->FMaxFileSize.load();
            if (tooLarge && ceiling >= 0 && (limit < 0 || limit >= ceiling)) {
                I->FTooLarge = true;
                tooLarge = false;
            }
            if (!tooLarge)
                failGet(QString::fromUtf8(e.what()));
        }
        if (I->FTooLarge && ok) {
            ok = false; // refused at the headers
            failGet();
        }
        if (I->FEarlyStream) {
            // The whole body went to a file before the owner decided on the
            // headers: the manager places it, or drops it, by that decision.
            const QString early = I->FEarlyFile;
            const bool written = I->FEarlyStream->flush();
            if (!written && I->FEarlyStream->error() == QFileDevice::ResourceError)
                I->FDiskFull = true;
            const int64_t size = I->FEarlyStream->pos();
            I->FEarlyStream.reset();
            I->FEarlyFile.clear();
            if (ok && !written)
                failGet(QStringLiteral("The file could not be written"));
            if (ok && written && !I->FStopped) {
                if (I->FRestoreFileDateTime)
                    SetFileDateTime(early, C->LastModified()); // nothing without the header
                I->StoreSetCookies();
                // Runs on the main thread, after the owner's decision on the headers.
                AReport = [I, early, size, decision = I->FEarlyDecision, doneReport, failGet, parsePage] {
                    // A stop that came after the worker had the whole body does not undo it.
                    const bool proceed =
                        decision && decision->State.load(std::memory_order_acquire) == 1 && !I->FDeleted;
                    if (!proceed) {
                        QFile::remove(early);
                        return;
                    }
                    const int64_t limit = I->FMaxFileSize.load();
                    if (size == 0 || (limit >= 0 && size > limit)) {
                        // As if refused at the headers: an empty body, or one past the owner's limit.
                        QFile::remove(early);
                        I->Del();
                        return;
                    }
                    if (I->FDownloadStreamType == dsMemory) {
                        // The owner wants the body in memory after all (a page sent
                        // with a file's type): it is read back and handed over here.
                        QByteArray bytes;
                        {
                            QFile file(early);
                            if (file.open(QIODevice::ReadOnly))
                                bytes = file.readAll();
                        }
                        QFile::remove(early);
                        if (bytes.size() != size) {
                            failGet();
                            return;
                        }
                        auto buffer = std::make_unique<QBuffer>();
                        buffer->setData(bytes);
                        buffer->open(QIODevice::ReadWrite);
                        I->FDownloadStream = std::move(buffer);
                        if (parsePage()) {
                            doneReport(true)();
                        } else {
                            failGet();
                            I->CloseDownloadStream();
                        }
                        return;
                    }
                    {
                        std::lock_guard<std::mutex> guard(I->FFieldLock);
                        I->FTempFileName = early;
                    }
                    I->FWrittenFileSize = size;
                    if (I->FinishFile()) {
                        doneReport(false)();
                    } else {
                        QFile::remove(early);
                        failGet(QStringLiteral("The file could not be put in place"));
                    }
                };
            } else {
                QFile::remove(early);
                I->FEarlyDecision.reset();
            }
            if (I->FHeadReport) {
                // The owner hears of the headers in the same message, first.
                if (AReport && I->FEarlyDecision)
                    I->FEarlyDecision->BodyWhole = true;
                AReport = [head = std::move(I->FHeadReport), place = std::move(AReport)] {
                    head();
                    if (place)
                        place();
                };
                I->FHeadReport = nullptr;
                C->DueMs = 0;
                I->FEarlyDecision.reset(); // decided within the message itself
            }
            cleanUp();
            return;
        }
        if (tooLarge && !I->FDeleted)
            M->Handoff(I, [I] { I->Del(); }); // as if refused at the headers

        ok = ok && !I->FStopped;
        const bool empty = ok && I->FDownloadStream && I->FDownloadStream->pos() == 0;
        if (empty && !I->FDeleted)
            M->Handoff(I, [I] { I->Del(); }); // on the main thread: its queue pass belongs there
        if (ok && !I->FDownloadStream && !I->FDeleted) {
            // A 2xx answer without a body stream has nothing to hand over.
            ok = false;
            failGet();
        }
        if (ok) {
            I->StoreSetCookies();
            if (I->FDownloadStreamType == dsMemory) {
                if (I->FDownloadStream)
                    I->FDownloadStream->seek(0);
                if (parsePage()) {
                    keepMemoryStream = true;
                    AReport = doneReport(true);
                } else {
                    failGet();
                }
            } else {
                I->FLastModified = C->LastModified();
                if (!I->CloseDownloadStream()) {
                    // A file whose end never reached the disk is not a download.
                    failGet(QStringLiteral("The file could not be written"));
                } else if (empty) {
                    // Nothing to report: the clean-up deletes the empty file.
                } else if (I->FinishFile()) {
                    moved = true;
                    AReport = doneReport(false);
                } else {
                    // A file that cannot be put in place is a failed attempt: the
                    // owner hears of it and the clean-up removes the ".part" file.
                    failGet(QStringLiteral("The file could not be put in place"));
                }
            }
        }
    } catch (const std::exception &e) {
        qWarning() << "download attempt:" << e.what();
    }
    cleanUp();
}

void TDownloadItemThread::WorkBegin(TWorkMode AMode, int64_t AMax)
{
    TDownloadItem *I = FDownloadItem;
    TDownloadManager *M = I->FOwner;
    I->FBytesTotal = I->FHttpClient->ContentLength();
    FLastWorkReport = NowMs(); // the first progress report after one interval
    if (!M->WorkerEventAssigned(TDownloadManager::weWorkBegin))
        return;
    M->Notify(I, [M, I, AMode, AMax] {
        if (M->OnWorkBegin)
            M->OnWorkBegin(I, AMode, AMax);
    });
}

void TDownloadItemThread::Work(TWorkMode AMode, int64_t ACount)
{
    TDownloadItem *I = FDownloadItem;
    TDownloadManager *M = I->FOwner;
    const int64_t count = I->FStartPosition + ACount;
    I->FBytesReceived = count;
    if (!M->WorkerEventAssigned(TDownloadManager::weWork))
        return;
    const int64_t now = NowMs();
    if (now - FLastWorkReport < WorkReportIntervalMs)
        return;
    FLastWorkReport = now;
    FLastWorkCount = count;
    M->Notify(I, [M, I, AMode, count] {
        if (M->OnWork)
            M->OnWork(I, AMode, count);
    });
}

void TDownloadItemThread::WorkEnd(TWorkMode AMode)
{
    TDownloadItem *I = FDownloadItem;
    TDownloadManager *M = I->FOwner;
    const int64_t count = I->FBytesReceived;
    const bool reportLast = count != FLastWorkCount && M->WorkerEventAssigned(TDownloadManager::weWork);
    if (!reportLast && !M->WorkerEventAssigned(TDownloadManager::weWorkEnd))
        return;
    M->Notify(I, [M, I, AMode, count, reportLast] {
        if (reportLast && M->OnWork)
            M->OnWork(I, AMode, count);
        if (M->OnWorkEnd)
            M->OnWorkEnd(I, AMode);
    });
}

// ---- Worker steps of the item ----

void TDownloadItem::PrepareRequest()
{
    TNewHttp *C = FHttpClient;
    C->Request.Accept = QStringLiteral("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    C->Request.UserAgent = UserAgent();
    C->Request.Referer = StripUrlCredentials(Referer());
    // The worker's connection stays open for its next file from the same host.
    C->Request.Connection = QStringLiteral("keep-alive");
    C->Request.AcceptLanguage = QStringLiteral("en-US;q=0.7,en;q=0.3");
    C->Request.AcceptEncoding = QStringLiteral("gzip, deflate, br");
    QString cookies = GetUrlCookies(Url());
    if (FOwner && FOwner->OnGetCookies)
        FOwner->OnGetCookies(this, cookies);
    C->Cookie = cookies;
}

bool TDownloadItem::HeadersReceived()
{
    TNewHttp *C = FHttpClient;
    TDownloadManager *M = FOwner;
    const QString name = DispositionFileName(C->ResponseHeader("Content-Disposition"));
    if (!name.isEmpty()) {
        std::lock_guard<std::mutex> guard(FFieldLock);
        if (FRenameTo.isEmpty())
            FRenameTo = name;
    }
    if (C->ResponseCode() / 100 == 2) {
        const int64_t ceiling = FMaxBytes.load();
        if (ceiling >= 0 && C->ContentLength() > ceiling) {
            FTooLarge = true;
            return false; // ends the request before the body
        }
        // Counted from the first byte, also while the owner decides.
        C->MaxBodyBytes = ceiling;
        PrepareUrlFileName();
        FStartPosition = 0;
        // The "HEAD" report and the "GET" start in one message. The worker
        // goes on reading the body into memory meanwhile and learns the
        // owner's decision through BodyStreamDecision: the owner's answer
        // costs the transfer no time.
        auto decision = std::make_shared<THeadDecision>();
        FHeadDecision = decision;
        std::function<void()> report = [M, this, decision] {
            // A stop before this report (one that came after the worker had the
            // whole body) does not refuse the body; one in the handler does.
            const bool stoppedBefore = FStopped;
            CallOwner([M, this] {
                if (M->OnDone)
                    M->OnDone(this, QStringLiteral("HEAD"));
            });
            // The owner deletes the item in its "HEAD" handler when it does not want the body.
            const bool proceed = !FDeleted && (!FStopped || (decision->BodyWhole && stoppedBefore));
            if (proceed && !FStopped) {
                CallOwner([this] { ApplyWorkerPhase(dpGet); });
                CallOwner([M, this] {
                    if (M->OnStart)
                        M->OnStart(this, QStringLiteral("GET"));
                });
            }
            decision->Set(proceed);
            decision->Signal.notify_one();
        };
        // A small file's report may wait for the body; anything that may be
        // a page, or is large or throttled, is reported at once.
        const int64_t length = C->ContentLength();
        FEarlyAllowed = EarlyFileAllowed();
        HoldReport(std::move(report));
        if (length < 0 || length > EarlyBodyBytes || C->Intercept() || !FEarlyAllowed)
            PostHeadReport();
        C->SetBodyStreamPending(true);
    }
    return true;
}

void TDownloadItem::THeadDecision::Set(bool AProceed)
{
    {
        std::lock_guard<std::mutex> guard(Lock);
        State.store(AProceed ? 1 : 2, std::memory_order_release);
    }
    // The waiting worker is woken by the caller, outside the lock.
}

int TDownloadItem::THeadDecision::Wait()
{
    int state = State.load(std::memory_order_acquire);
    if (state == 0) {
        std::unique_lock<std::mutex> lock(Lock);
        Signal.wait(lock, [&] { return State.load(std::memory_order_acquire) != 0; });
        state = State.load(std::memory_order_acquire);
    }
    return state;
}

TNewHttp::TBodyStreamAnswer TDownloadItem::BodyStreamDecision(TNewHttp::TBodyStreamAsk AAsk)
{
    const std::shared_ptr<THeadDecision> decision = FHeadDecision;
    if (!decision)
        return TNewHttp::tbsDeclined;
    int state = decision->State.load(std::memory_order_acquire);
    if (state == 0 && AAsk == TNewHttp::tbsPoll) {
        // A body that comes slowly is shown as being read, as any other.
        if (FHeadReport && NowMs() >= FHeadReportDue)
            PostHeadReport();
        return TNewHttp::tbsPending;
    }
    // A whole body the owner has not decided on yet: rather than wait for
    // the main thread, this worker writes it to a temporary file now and
    // the decision is applied with the attempt's end.
    if (state == 0 && AAsk == TNewHttp::tbsWhole && FEarlyAllowed && OpenEarlyFile()) {
        FHeadDecision.reset();
        FEarlyDecision = decision;
        FHttpClient->ResponseStream = FEarlyStream.get();
        FHttpClient->MaxBodyBytes = FMaxBytes.load(); // the owner's own limit is applied with its decision
        return TNewHttp::tbsGo;
    }
    // From here on the decision is waited for: the owner must have been asked.
    PostHeadReport();
    if (state == 0)
        state = decision->Wait();
    FHeadDecision.reset();
    if (state != 1 || AAsk == TNewHttp::tbsDiscard)
        return TNewHttp::tbsDeclined;
    // Every 2xx answer gets a stream, so that its body is handed over too.
    // The temporary name is chosen here, with the owner's decisions made:
    // looking for a free name is disk work the main thread need not wait for.
    MakeTempFileName();
    OpenDownloadStream();
    if (!FDownloadStream) {
        FThread->FStreamFailed = true;
        return TNewHttp::tbsDeclined;
    }
    FHttpClient->ResponseStream = FDownloadStream.get();
    const int64_t limit = FMaxFileSize.load();
    const int64_t ceiling = FMaxBytes.load();
    FHttpClient->MaxBodyBytes = limit < 0 ? ceiling : ceiling < 0 ? limit : std::min(limit, ceiling);
    return TNewHttp::tbsGo;
}

void TDownloadItem::StoreSetCookies()
{
    TNewHttp *C = FHttpClient;
    const QString url = C->Url();
    for (const QString &value : C->_SetCookies())
        SetUrlCookie(url, value);
    C->ClearSetCookies();
}

void TDownloadItem::RedirectHook(QString &Dest, int32_t &NumRedirect, bool &Handled)
{
    TDownloadManager *M = FOwner;
    TNewHttp *C = FHttpClient;
    // The redirect answer's cookies belong to the URL that gave it.
    StoreSetCookies();
    QString combined;
    if (CombineUrl(Url(), Dest, combined))
        Dest = combined;
    TDMMRedirectInfo info;
    info.Dest = Dest;
    info.NumRedirect = NumRedirect;
    info.Handled = true;
    M->Handoff(this, [M, this, &info] {
        QString method = QStringLiteral("GET");
        if (M->OnRedirect)
            M->OnRedirect(this, info.Dest, info.NumRedirect, info.Handled, method);
    });
    {
        std::lock_guard<std::mutex> guard(FFieldLock);
        FUrl = info.Dest;
    }
    Dest = info.Dest;
    NumRedirect = info.NumRedirect;
    Handled = !info.Handled;
    if (Handled) {
        // Cookies are chosen for each request, never carried to another host.
        QString cookies = GetUrlCookies(Dest);
        if (M->OnGetCookies)
            M->OnGetCookies(this, cookies);
        C->Cookie = cookies;
    }
}

void TDownloadItem::HoldReport(std::function<void()> AReport)
{
    if (FHeadReport) {
        FHeadReport = [first = std::move(FHeadReport), next = std::move(AReport)] {
            first();
            next();
        };
        return;
    }
    FHeadReport = std::move(AReport);
    FHeadReportDue = NowMs() + HeadReportHoldMs;
    FHttpClient->DueMs = FHeadReportDue; // the transfer's wait for the network ends then
}

void TDownloadItem::PostHeadReport()
{
    if (FHttpClient)
        FHttpClient->DueMs = 0;
    if (!FHeadReport)
        return;
    std::function<void()> report = std::move(FHeadReport);
    FHeadReport = nullptr;
    FOwner->Post(this, std::move(report));
}

bool TDownloadItem::EarlyFileAllowed() const
{
    // Only a body that is plainly a file: one that may be a page waits for
    // the owner, who may want it in memory for the page parser.
    const QString type = FHttpClient->ContentType().section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return !type.isEmpty() && !type.startsWith(QLatin1String("text/")) &&
           !type.contains(QLatin1String("html")) && !type.contains(QLatin1String("xml"));
}

bool TDownloadItem::OpenEarlyFile()
{
    QString temp;
    auto file = CreateTempFile(temp);
    if (!file)
        return false;
    FEarlyFile = temp;
    FEarlyStream = std::move(file);
    return true;
}
