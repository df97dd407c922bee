#include "DMClasses.h"

#include "GeneralHelpers.h"
#include "PathSafety.h"
#include "UrlHelpers.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace
{

// Copies ASource to a new file ATarget (never over an existing one), for a
// move to another file system; the caller removes the source once the copy
// is where it belongs. 1 when done, 0 when ATarget exists, -1 on any other
// error (nothing is left at ATarget then).
int CopyNoReplace(const QByteArray &ASource, const QByteArray &ATarget)
{
    const int in = ::open(ASource.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    struct stat st {
    };
    const mode_t mode = ::fstat(in, &st) == 0 ? (st.st_mode & 0777) : 0644;
    const int out = ::open(ATarget.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error == EEXIST ? 0 : -1;
    }
    bool ok = true;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    if (ok) {
        struct timespec times[2] = {st.st_atim, st.st_mtim}; // the file's date goes with it
        ::futimens(out, times);
    }
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok) {
        ::unlink(ATarget.constData());
        return -1;
    }
    return 1;
}

// Moves ASource to ATarget without ever replacing an existing file unless
// AOverwrite: a taken name gets the next counter. AFinal receives the name
// used. A target on another file system gets a copy and the source goes.
bool MoveNoReplace(const QString &ASource, const QString &ATarget, bool AOverwrite, QString &AFinal)
{
    const QByteArray src = QFile::encodeName(ASource);
    if (AOverwrite) {
        const QByteArray dst = QFile::encodeName(ATarget);
        if (::rename(src.constData(), dst.constData()) != 0) {
            if (errno != EXDEV)
                return false;
            // A copy beside the target first, so that the old file is replaced whole.
            const QByteArray part = dst + ".xdev-" + QByteArray::number(::getpid());
            if (CopyNoReplace(src, part) != 1)
                return false;
            if (::rename(part.constData(), dst.constData()) != 0) {
                ::unlink(part.constData()); // the bytes stay where they were
                return false;
            }
            ::unlink(src.constData());
        }
        AFinal = ATarget;
        return true;
    }
    for (int tries = 0; tries < 1000; ++tries) {
        // The wanted name first without looking: the rename itself refuses a taken one.
        const QString candidate = tries == 0 ? ATarget : MakeUniqueFileName(ATarget, QStringLiteral("-%.3d"));
        const QByteArray dst = QFile::encodeName(candidate);
        if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0) {
            AFinal = candidate;
            return true;
        }
        if (errno == EEXIST)
            continue; // taken meanwhile: the next counter
        if (errno == EXDEV) {
            const int copied = CopyNoReplace(src, dst);
            if (copied == 0)
                continue;
            if (copied < 0)
                return false;
            ::unlink(src.constData());
            AFinal = candidate;
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        // A file system without the no-replace rename: a hard link fails on an existing name too.
        if (::link(src.constData(), dst.constData()) == 0) {
            ::unlink(src.constData());
            AFinal = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

QString FolderOf(const QString &APath)
{
    const qsizetype slash = APath.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? APath.left(slash) : QString();
}

// A disk's free space is asked again after this many bytes were written to
// it, by all downloads together, at the latest.
constexpr int64_t SpaceCheckBytes = 1024 * 1024;

// What was last seen of a disk's room: shared by every body written to that
// disk, so that small files need no question of their own.
struct TDiskRoom {
    int64_t Free = -1;       // bytes free at the last look; -1: the disk cannot tell
    int64_t Written = 0;     // bytes written to the disk, in all
    int64_t LookWritten = 0; // of them, those on the disk before the last look
    int64_t InFlight = 0;    // bytes allowed whose write has not ended yet
    int64_t LookAllowed = 0; // bytes allowed in all (written or not) when the last look began
    bool Seen = false;       // looked at once at least
    bool Asking = false;     // a writer is asking the disk now
};

// A folder's disk, as found when.
struct TFolderDisk {
    TDiskRoom *Disk;
    int64_t FoundMs; // steady clock
};

// The disks' rooms by file system. LedgerLock guards the maps and every
// TDiskRoom; it is never held while a disk is asked.
std::mutex LedgerLock;
std::unordered_map<QString, TFolderDisk> LedgerFolders;
std::unordered_map<uint64_t, std::unique_ptr<TDiskRoom>> LedgerDisks;
// A crawl makes folders without end: their names are forgotten now and then
// (the disks' entries stay, so nothing seen is lost).
constexpr size_t LedgerMaxFolders = 4096;
// A folder's disk is looked up again after this long: another disk may have
// been mounted there meanwhile.
constexpr int64_t LedgerFolderMs = 10000;

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The shared room of the file system that holds AFolder; null when the
// folder cannot be looked at.
TDiskRoom *SharedDiskRoom(const QString &AFolder)
{
    const int64_t now = SteadyMs();
    {
        std::lock_guard<std::mutex> guard(LedgerLock);
        const auto known = LedgerFolders.find(AFolder);
        if (known != LedgerFolders.end() && now - known->second.FoundMs < LedgerFolderMs)
            return known->second.Disk;
    }
    struct stat st {
    };
    if (AFolder.isEmpty() || ::stat(QFile::encodeName(AFolder).constData(), &st) != 0)
        return nullptr;
    std::lock_guard<std::mutex> guard(LedgerLock);
    std::unique_ptr<TDiskRoom> &disk = LedgerDisks[uint64_t(st.st_dev)];
    if (!disk)
        disk = std::make_unique<TDiskRoom>();
    if (LedgerFolders.size() >= LedgerMaxFolders)
        LedgerFolders.clear();
    LedgerFolders[AFolder] = TFolderDisk{disk.get(), now};
    return disk.get();
}

// Whether ALen more bytes may go to ADisk (the disk of AFolder) and leave
// AMinFree: the room of the last look less everything written or being
// written since must cover them, and the disk is asked again at least every
// SpaceCheckBytes. Allowed bytes are in flight until WroteToDisk.
bool TakeDiskRoom(TDiskRoom &ADisk, const QString &AFolder, int64_t ALen, int64_t AMinFree)
{
    int64_t writtenAtAsk = 0;
    int64_t allowedAtAsk = 0;
    {
        std::lock_guard<std::mutex> guard(LedgerLock);
        ADisk.InFlight += ALen;
        const int64_t since = ADisk.Written - ADisk.LookWritten + ADisk.InFlight;
        const bool covered = ADisk.Seen && (ADisk.Free < 0 || ADisk.Free - since >= AMinFree);
        const int64_t allowed = ADisk.Written + ADisk.InFlight;
        // Past the interval one writer asks; the others go on while the last look covers them.
        if (covered && (allowed - ADisk.LookAllowed < SpaceCheckBytes || ADisk.Asking))
            return true;
        ADisk.Asking = true;
        writtenAtAsk = ADisk.Written;
        allowedAtAsk = allowed;
    }
    const int64_t free = DownloadFreeSpace ? DownloadFreeSpace(AFolder) : -1;
    std::lock_guard<std::mutex> guard(LedgerLock);
    ADisk.Asking = false;
    // Writes that ended while the disk was asked, and those still going on,
    // may be missing from its answer.
    if (!ADisk.Seen || writtenAtAsk >= ADisk.LookWritten) {
        ADisk.Seen = true;
        ADisk.Free = free;
        ADisk.LookWritten = writtenAtAsk;
        ADisk.LookAllowed = allowedAtAsk;
    }
    // An unknown room lets the write itself tell.
    if (free < 0 || free - (ADisk.Written - writtenAtAsk + ADisk.InFlight) >= AMinFree)
        return true;
    ADisk.InFlight -= ALen; // refused, so never written
    return false;
}

// The write of ALen bytes that TakeDiskRoom allowed has ended (whether or not
// all of them reached the disk).
void WroteToDisk(TDiskRoom &ADisk, int64_t ALen)
{
    std::lock_guard<std::mutex> guard(LedgerLock);
    ADisk.InFlight -= ALen;
    ADisk.Written += ALen;
}

// A body's file that watches the free space while it is written: a write
// that meets a full disk, or would leave less than the minimum, fails and
// marks the item, so that a body larger than the disk (a small compressed
// answer can decode to gigabytes) fills it once, not on every attempt.
class TSpaceCheckedFile : public QFile
{
public:
    TSpaceCheckedFile(const QString &AName, int64_t AMinFree, std::atomic<bool> &ADiskFull)
        : QFile(AName), FMinFree(AMinFree), FDiskFull(ADiskFull)
    {
    }

    bool FlushChecked()
    {
        bool ok = flush();
        if (!ok && error() != QFileDevice::ResourceError) {
            // A short write leaves no reason behind; the next try gives it.
            unsetError();
            ok = flush();
        }
        if (!ok)
            NoteError();
        return ok;
    }

protected:
    qint64 writeData(const char *AData, qint64 ALen) override
    {
        if (!HasRoom(ALen)) {
            FDiskFull = true;
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        const qint64 done = WriteAll(AData, ALen);
        WroteToDisk(*FDisk, ALen);
        return done;
    }

private:
    qint64 WriteAll(const char *AData, qint64 ALen)
    {
        qint64 done = 0;
        bool retried = false;
        while (done < ALen) {
            const qint64 written = QFile::writeData(AData + done, ALen - done);
            if (written > 0) {
                done += written;
                continue;
            }
            // A short write leaves no reason behind; the next try gives it.
            if (!retried && error() != QFileDevice::ResourceError) {
                retried = true;
                unsetError();
                continue;
            }
            NoteError();
            return -1;
        }
        return done;
    }

    void NoteError()
    {
        if (error() == QFileDevice::ResourceError) // ENOSPC
            FDiskFull = true;
    }

    bool HasRoom(qint64 ALen)
    {
        if (!FDisk) {
            FFolder = FolderOf(fileName());
            FDisk = SharedDiskRoom(FFolder);
            if (!FDisk)
                FDisk = &FOwnDisk; // a folder that cannot be looked at: this file alone counts
        }
        return TakeDiskRoom(*FDisk, FFolder, ALen, FMinFree);
    }

    int64_t FMinFree;
    std::atomic<bool> &FDiskFull;
    QString FFolder;
    TDiskRoom *FDisk = nullptr; // shared with the other files on that disk, or FOwnDisk
    TDiskRoom FOwnDisk;
};

} // namespace

TDownloadFreeSpaceFunc DownloadFreeSpace = SystemDownloadFreeSpace;

void ForgetDiskRooms()
{
    std::lock_guard<std::mutex> guard(LedgerLock);
    for (auto &disk : LedgerDisks)
        disk.second->Seen = false;
    LedgerFolders.clear();
}

int64_t SystemDownloadFreeSpace(const QString &AFolder)
{
    struct statvfs st {
    };
    if (AFolder.isEmpty() || ::statvfs(QFile::encodeName(AFolder).constData(), &st) != 0)
        return -1;
    return int64_t(st.f_bavail) * int64_t(st.f_frsize);
}

TDownloadItem::TDownloadItem() = default;

TDownloadItem::~TDownloadItem() = default;

QString TDownloadItem::Url() const
{
    std::lock_guard<std::mutex> guard(FFieldLock);
    return FUrl;
}

void TDownloadItem::SetUrl(const QString &AUrl)
{
    if (Started())
        return;
    std::lock_guard<std::mutex> guard(FFieldLock);
    FUrl = AUrl;
}

QString TDownloadItem::RenameTo() const
{
    std::lock_guard<std::mutex> guard(FFieldLock);
    return FRenameTo;
}

void TDownloadItem::SetRenameTo(const QString &AValue)
{
    std::lock_guard<std::mutex> guard(FFieldLock);
    FRenameTo = AValue;
}

QString TDownloadItem::LocalDir() const
{
    std::lock_guard<std::mutex> guard(FFieldLock);
    return FLocalDir;
}

void TDownloadItem::SetLocalDir(const QString &AValue)
{
    QString dir = AValue;
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')) && !dir.endsWith(QLatin1Char('\\')))
        dir += QLatin1Char('/');
    std::lock_guard<std::mutex> guard(FFieldLock);
    FLocalDir = dir;
}

QString TDownloadItem::FileName() const
{
    std::lock_guard<std::mutex> guard(FFieldLock);
    return FFileName;
}

QString TDownloadItem::TempFileName() const
{
    std::lock_guard<std::mutex> guard(FFieldLock);
    return FTempFileName;
}

QString TDownloadItem::DiskFullFileName() const
{
    if (!FDiskFull)
        return QString();
    QString folder = FolderOf(TempFileName());
    if (folder.isEmpty())
        folder = LocalDir();
    const QString name = QFileInfo(TargetFileName()).fileName();
    return folder.isEmpty() ? name : AddPathSlash(folder) + name;
}

QString TDownloadItem::LastError() const
{
    std::lock_guard<std::mutex> guard(FFieldLock);
    return FLastError;
}

QString TDownloadItem::UserAgent() const
{
    std::lock_guard<std::mutex> guard(FFieldLock);
    return FUserAgent;
}

void TDownloadItem::SetUserAgent(const QString &AValue)
{
    std::lock_guard<std::mutex> guard(FFieldLock);
    FUserAgent = AValue;
}

QString TDownloadItem::Referer() const
{
    std::lock_guard<std::mutex> guard(FFieldLock);
    return FReferer;
}

void TDownloadItem::SetReferer(const QString &AValue)
{
    std::lock_guard<std::mutex> guard(FFieldLock);
    FReferer = AValue;
}

QString TDownloadItem::FailedMethod() const
{
    std::lock_guard<std::mutex> guard(FFieldLock);
    return FFailedMethod;
}

QByteArray TDownloadItem::MemoryData() const
{
    if (auto *buffer = dynamic_cast<QBuffer *>(FDownloadStream.get()))
        return buffer->data();
    return QByteArray();
}

void TDownloadItem::SetDownloadStreamType(TDownloadStreamType AValue)
{
    if (!FDownloadStream)
        FDownloadStreamType = AValue;
}

void TDownloadItem::SetPriority(bool AValue)
{
    if (FPriority == AValue)
        return;
    // The queue is ordered by the flag: a queued item takes its new place.
    const bool queued = FOwner && FListed && FPhase == dpQueued;
    if (queued)
        FOwner->LeaveQueue(this);
    FPriority = AValue;
    if (queued) {
        FOwner->EnterQueue(this);
        FOwner->ProcessQueue();
    }
}

bool TDownloadItem::Started() const
{
    const TDownloadPhase p = FPhase;
    return p == dpStarting || p == dpHead || p == dpGet;
}

int TDownloadItem::index() const
{
    return FOwner ? FOwner->IndexOf(this) : -1;
}

void TDownloadItem::SetPhase(TDownloadPhase AValue)
{
    if (!FOwner)
        return;
    FOwner->Handoff(this, [this, AValue] {
        const TDownloadPhase old = FPhase;
        if (!FListed || old == AValue)
            return;
        FPhase = AValue;
        FOwner->PhaseChanged(this, old);
    });
}

// A worker's phase change is dropped once the item was stopped, so that a
// late worker never turns a stopped item back into a running one. Main thread.
void TDownloadItem::ApplyWorkerPhase(TDownloadPhase AValue, bool AEvenIfStopped)
{
    const TDownloadPhase old = FPhase;
    if (!FListed || old == AValue || (FStopped && !AEvenIfStopped))
        return;
    FPhase = AValue;
    FOwner->PhaseChanged(this, old);
}

bool TDownloadItem::Start(const QString &AUrl)
{
    if (Started())
        return false;
    FCheckBytesReceived = 0;
    FCheckTimeout = 0;
    FWindowTicks = 0;
    FWindowStartBytes = 0;
    FBytesReceived = 0;
    SetDownloadStreamType(dsFile);
    if (!AUrl.isEmpty()) {
        std::lock_guard<std::mutex> guard(FFieldLock);
        FUrl = AUrl;
    }
    if (Url().isEmpty() || !FOwner)
        return false;
    SetPhase(dpQueued);
    return true;
}

void TDownloadItem::Stop(bool AWait)
{
    // A stopped item that was queued or set waiting again is stopped once more.
    if (FStopped && FPhase != dpQueued && FPhase != dpWait)
        return;
    FStopped = true;
    if (FOwner) {
        FOwner->BeginUpdate();
        if (FHttpClient)
            FHttpClient->Disconnect();
        if (FThread) {
            FThread->Terminate();
            // A worker waiting for a thread never begins.
            FOwner->WithdrawWaiting(this);
        }
        FOwner->EndUpdate(true);
        // Inside one of this item's own hand-offs the worker waits for us: no wait then.
        if (AWait)
            while (FThread && FInHandoff == 0)
                FOwner->PumpWait();
    }
    if (FListed)
        SetPhase(dpStopped);
}

void TDownloadItem::Del()
{
    Stop(false);
    FDeleted = true;
    if (FOwner && FListed)
        FOwner->NoteDeleted(this);
}

void TDownloadItem::Wait()
{
    if (Started()) {
        Stop(false);
        FStopped = false;
    }
    if (!Url().isEmpty() && FOwner) {
        FStartTime = FOwner->FTicks + std::max<int32_t>(0, FPauseBetweenAttempts);
        SetPhase(dpWait);
    }
}

int32_t TDownloadItem::SecondsToNextAttempt() const
{
    if (FPhase != dpWait || !FOwner)
        return 0;
    // The tick that reaches FStartTime starts the item: one second is the least left.
    return std::max<int32_t>(1, FStartTime - FOwner->FTicks);
}

void TDownloadItem::Queue()
{
    if (Started())
        Stop(true);
    if (!Url().isEmpty() && FOwner)
        SetPhase(dpQueued);
}

bool TDownloadItem::MoveFileTo(const QString &ANewFN)
{
    const QString current = FileName();
    if (ANewFN == current)
        return true;
    if (current.isEmpty() || !QFileInfo::exists(current))
        return false;
    const QString folder = FolderOf(ANewFN);
    if (!folder.isEmpty() && !CreateFolderPath(folder))
        return false;
    QString used;
    if (!MoveNoReplace(current, ANewFN, false, used))
        return false;
    std::lock_guard<std::mutex> guard(FFieldLock);
    FFileName = used;
    return true;
}

QString TDownloadItem::UrlFileName() const
{
    const QString url = Url();
    {
        std::lock_guard<std::mutex> guard(FFieldLock);
        if (!FUrlFileNameOf.isNull() && FUrlFileNameOf == url)
            return FUrlFileName;
    }
    return UrlToFileName(url, QStringLiteral("index.html"));
}

void TDownloadItem::PrepareUrlFileName()
{
    const QString url = Url();
    const QString name = UrlToFileName(url, QStringLiteral("index.html"));
    std::lock_guard<std::mutex> guard(FFieldLock);
    FUrlFileNameOf = url;
    FUrlFileName = name;
}

// On the worker, once the owner has had its say on the headers: where the
// body goes. The file itself is made by OpenDownloadStream, which looks for
// a free name only when this one turns out to be taken.
void TDownloadItem::MakeTempFileName()
{
    if (!FOwner)
        return;
    QString temp;
    try {
        temp = FOwner->PlainTempFileName(this);
    } catch (const std::exception &) {
        temp.clear();
    }
    std::lock_guard<std::mutex> guard(FFieldLock);
    FTempFileName = temp;
}

std::unique_ptr<QFile> TDownloadItem::CreateTempFile(QString &AName)
{
    if (!FOwner)
        return nullptr;
    try {
        if (AName.isEmpty())
            AName = FOwner->PlainTempFileName(this);
        if (AName.isEmpty())
            return nullptr;
        auto file = std::make_unique<TSpaceCheckedFile>(AName, FOwner->MinFreeSpace(), FDiskFull);
        // Unbuffered: a write has reached the disk when the free-space guard
        // counts it (the transfer hands over large pieces anyway).
        const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered;
        if (file->open(mode))
            return file;
        const QString folder = FolderOf(AName);
        if (!folder.isEmpty())
            CreateFolderPath(folder);
        AName = FOwner->GetTempFileName(this);
        if (AName.isEmpty())
            return nullptr;
        file->setFileName(AName);
        if (file->open(mode))
            return file;
    } catch (const std::exception &) {
    }
    return nullptr;
}

namespace
{
// Memory stream that refuses to grow past its limit: the write fails and so
// does the attempt.
class TBoundedBuffer : public QBuffer
{
public:
    explicit TBoundedBuffer(int64_t ALimit) : FLimit(ALimit) {}

protected:
    qint64 writeData(const char *AData, qint64 ALen) override
    {
        if (pos() + ALen > FLimit)
            return -1;
        return QBuffer::writeData(AData, ALen);
    }

private:
    int64_t FLimit;
};
} // namespace

// On the worker: creates the temporary file (or the memory stream) named on
// the main thread, so that the main thread never waits for the disk here.
// Any error leaves the item without a stream.
void TDownloadItem::OpenDownloadStream()
{
    FWrittenFileSize = -1;
    try {
        if (FDownloadStreamType == dsMemory) {
            auto buffer = std::make_unique<TBoundedBuffer>(MaxMemoryDownloadBytes);
            buffer->open(QIODevice::ReadWrite);
            FDownloadStream = std::move(buffer);
        } else {
            QString temp = TempFileName();
            if (temp.isEmpty())
                return;
            auto file = CreateTempFile(temp);
            {
                std::lock_guard<std::mutex> guard(FFieldLock);
                FTempFileName = temp;
            }
            if (!file)
                return;
            FDownloadStream = std::move(file);
        }
        FStartPosition = 0;
    } catch (const std::exception &) {
        FDownloadStream.reset();
    }
}

bool TDownloadItem::CloseDownloadStream()
{
    const bool wasOpen = FDownloadStream != nullptr;
    bool written = true;
    if (wasOpen && FDownloadStreamType == dsFile) {
        // Buffered bytes must reach the disk before the file counts as whole.
        if (auto *checked = dynamic_cast<TSpaceCheckedFile *>(FDownloadStream.get()))
            written = checked->FlushChecked();
        else if (auto *file = dynamic_cast<QFileDevice *>(FDownloadStream.get()))
            written = file->flush();
        FWrittenFileSize = written ? FDownloadStream->pos() : -1;
    }
    FDownloadStream.reset();
    if (wasOpen && FDownloadStreamType == dsFile && FRestoreFileDateTime && FLastModified.isValid())
        SetFileDateTime(TempFileName(), FLastModified); // a missing file is left alone
    return written;
}

QString TDownloadItem::TargetFileName() const
{
    QString name = RenameTo();
    if (name.isEmpty())
        name = UrlFileName();
    const QString dir = LocalDir();
    if (dir.isEmpty())
        return name;
    return ConfinePath(dir, name, QStringLiteral("index.html"));
}

// Moves the finished temporary file into place. False keeps the received
// data in the temporary file and makes the attempt a failure.
bool TDownloadItem::FinishFile()
{
    const QString temp = TempFileName();
    const QString target = TargetFileName();
    QString used;
    if (!MoveNoReplace(temp, target, FOverwrite, used)) {
        // A missing target folder is made only when the move needs it.
        const QString folder = FolderOf(target);
        if (folder.isEmpty() || FolderExists(folder) || !CreateFolderPath(folder) ||
            !MoveNoReplace(temp, target, FOverwrite, used))
            return false;
    }
    std::lock_guard<std::mutex> guard(FFieldLock);
    FFileName = used;
    return true;
}

void TDownloadItem::ThreadTerminated()
{
    TDownloadManager *owner = FOwner;
    std::unique_ptr<TDownloadItemThread> thread = std::move(FThread);
    thread.reset(); // joins: the worker has handed over its very last step
    const bool failed = FFailed;
    int code = 0;
    bool throttled = false;
    if (FHttpClient) {
        code = FHttpClient->ResponseCode();
        throttled = FHttpClient->Intercept() != nullptr;
        FHttpClient->Tag = 0;
        FHttpClient = nullptr;
    }
    if (throttled)
        owner->ThrottledCountChanged(-1);
    FLastResponseCode = code;
    --owner->FStartedItems;
    owner->GroupEnded(this);
    if (FTransferCounted) {
        FTransferCounted = false;
        --owner->FTransferringItems;
    }
    // The worker is gone before the owner hears of the failure, so that its
    // handlers may wait for the manager's workers.
    if (failed && !FStopped) {
        SetPhase(dpFailed);
        owner->AttemptFailed(this, FailedMethod(), code);
    }
    owner->ProcessQueue();
    // The last running item has ended: the items deleted meanwhile are freed
    // right after this message rather than at the next tick, so that whoever
    // waits for the list to empty (a crawl counting what is left) hears it now.
    if (owner->FStartedItems == 0)
        owner->ScheduleFreePass();
}
