/*
 * Gets one video frame by running a helper program in a restricted child process and reading its
 * raw RGB reply, and remembers what came of it. A failure is kept in a session set keyed by path
 * and file stamp, and in a 1x1 PNG note in the desktop thumbnail cache's fail folder; a quick
 * success can mark the file playable. Helper path, limits and the failure set share one mutex. A
 * cancel counter lets any thread stop the children that are running. Thumbnails are PNGs with tEXt
 * chunks placed after IHDR.
 */
#include "VideoThumbnail.h"

#include "MediaProbe.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QMutex>
#include <QProcess>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <QtEndian>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

namespace
{

// The lock is only held for short reads and writes, never while a child runs.
QMutex StateLock; // guards Helper, Limits and Failed
// Empty means the default path beside the executable.
QString Helper;
TVideoThumbLimits Limits;
// Keys are the absolute path, a newline, and the file stamp, so a file that changes gets a new key
// and is tried again.
QSet<QString> Failed;
// Raised by CancelVideoFrames; a child started under an older value is stopped.
std::atomic<quint64> CancelEpoch{0};

#if defined(__x86_64__)
// Architecture the filter accepts; on any other architecture the child gets no filter, only the
// resource limits.
#define PL_SECCOMP_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define PL_SECCOMP_ARCH AUDIT_ARCH_AARCH64
#endif

#ifdef PL_SECCOMP_ARCH
// The child may make local sockets only: creating any other socket, and the
// io_uring and x32 doors around that check, fail with EACCES.
const sock_filter NoNetwork[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PL_SECCOMP_ARCH, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 5, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 4, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 4),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 2, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
};
#endif

// Runs in the child between fork and exec: system calls only.
void RestrictChild(rlim_t Memory, rlim_t CpuSeconds)
{
    // Soft and hard limits are equal, so the child cannot raise them.
    const rlimit As{Memory, Memory};
    // The hard limit one second above the soft one lets SIGXCPU come first, then SIGKILL.
    const rlimit Cpu{CpuSeconds, CpuSeconds + 1};
    const rlimit Core{0, 0};
    if (setrlimit(RLIMIT_AS, &As) != 0 || setrlimit(RLIMIT_CPU, &Cpu) != 0 ||
        setrlimit(RLIMIT_CORE, &Core) != 0)
        _exit(126);
    // The child goes with the thread that waits for it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#ifdef PL_SECCOMP_ARCH
    // The instruction count comes from the array size.
    sock_fprog Program{static_cast<unsigned short>(sizeof(NoNetwork) / sizeof(NoNetwork[0])),
                       const_cast<sock_filter *>(NoNetwork)};
    // NO_NEW_PRIVS must be set before an unprivileged process can install a filter; if either step
    // fails the child exits before exec.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &Program) != 0)
        _exit(126);
#endif
}

// The helper's answer: "PLVT", uint32 width, uint32 height, RGB rows. Anything
// that is not exactly that, or larger than the box, is refused.
QImage ParseFrame(const QByteArray &Out, int Box)
{
    // The header is 12 bytes: four magic bytes, then width and height.
    if (Out.size() < 12 || !Out.startsWith("PLVT"))
        return QImage();
    const quint32 W = qFromLittleEndian<quint32>(Out.constData() + 4);
    const quint32 H = qFromLittleEndian<quint32>(Out.constData() + 8);
    // The length must match exactly: with Box 256, a 256x144 frame needs 12 + 256*144*3 = 110604
    // bytes.
    if (W == 0 || H == 0 || W > quint32(Box) || H > quint32(Box) || Out.size() != 12 + qint64(W) * H * 3)
        return QImage();
    QImage Img(int(W), int(H), QImage::Format_RGB888);
    if (Img.isNull())
        return QImage();
    // Rows are copied one at a time because QImage pads each scan line to a multiple of four
    // bytes.
    for (quint32 Y = 0; Y < H; ++Y)
        memcpy(Img.scanLine(int(Y)), Out.constData() + 12 + qint64(Y) * W * 3, size_t(W) * 3);
    return Img;
}

QByteArray TextChunk(const QByteArray &Key, const QByteArray &Value)
{
    const QByteArray Body = QByteArray("tEXt") + Key + '\0' + Value;
    QByteArray Chunk(4, '\0');
    // The length counts only the data, not the 4-byte type: key "Software" and value "Pelmora"
    // give a Body of 20 bytes and a length of 16.
    qToBigEndian<quint32>(quint32(Body.size() - 4), Chunk.data());
    Chunk += Body;
    QByteArray Crc(4, '\0');
    // The PNG CRC covers type and data, and is written big-endian.
    qToBigEndian<quint32>(
        quint32(crc32(0, reinterpret_cast<const Bytef *>(Body.constData()), uInt(Body.size()))), Crc.data());
    return Chunk + Crc;
}

// A PNG of the picture with the text chunks placed right after its header
// chunk, uncompressed (tEXt) as the desktop's thumbnail readers expect.
QByteArray PngWithText(const QImage &Img, const QList<QPair<QByteArray, QByteArray>> &Texts)
{
    QByteArray Png;
    QBuffer Buffer(&Png);
    Buffer.open(QIODevice::WriteOnly);
    QImageWriter Writer(&Buffer, "png");
    if (!Writer.write(Img))
        return QByteArray();
    // 8 signature bytes, then IHDR: 4 length bytes, 4 type bytes, 13 data bytes and 4 CRC bytes,
    // 33 in all.
    constexpr int AfterHeader = 8 + 4 + 4 + 13 + 4; // signature, IHDR
    // The type of the first chunk sits right after the signature and the length field.
    if (Png.size() < AfterHeader || Png.mid(12, 4) != "IHDR")
        return QByteArray();
    QByteArray Chunks;
    for (const auto &T : Texts)
        Chunks += TextChunk(T.first, T.second);
    Png.insert(AfterHeader, Chunks);
    return Png;
}

QString DesktopThumbnailRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/thumbnails/");
}

QString FailEntryPath(const QString &FileName)
{
    return DesktopThumbnailRoot() + QStringLiteral("fail/pelmora/") + DesktopThumbnailName(FileName);
}

const char *const StampKey = "X-Pelmora::Stamp";

// MTime is in whole seconds and Size is in bytes; the failure check compares both against the live
// file.
QList<QPair<QByteArray, QByteArray>> EntryTexts(const QFileInfo &Info)
{
    return {
        {"Thumb::URI", QUrl::fromLocalFile(Info.absoluteFilePath()).toEncoded()},
        {"Thumb::MTime", QByteArray::number(Info.lastModified().toSecsSinceEpoch())},
        {"Thumb::Size", QByteArray::number(Info.size())},
        {"Software", "Pelmora"},
    };
}

// QSaveFile writes a temporary file and renames it on commit, so a reader sees the old entry or
// the whole new one.
bool WritePrivate(const QString &Path, const QByteArray &Data)
{
    QSaveFile Out(Path);
    if (!Out.open(QIODevice::WriteOnly) || Out.write(Data) != Data.size() || !Out.commit())
        return false;
    QFile::setPermissions(Path, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

} // namespace

void RestrictHelperProcess(QProcess &Child, qint64 MemoryBytes, int CpuSeconds, bool Input)
{
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    // Fewer malloc arenas keep the decoder threads inside the address-space limit.
    Env.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("2"));
    Env.remove(QStringLiteral("GST_DEBUG"));
    Child.setProcessEnvironment(Env);
    if (!Input)
        Child.setStandardInputFile(QProcess::nullDevice());
    Child.setStandardErrorFile(QProcess::nullDevice());
    // Floors: MemoryBytes 0 gives 16 MiB and CpuSeconds 0 gives 1 second.
    const rlim_t Memory = rlim_t(qMax<qint64>(MemoryBytes, 16 * 1024 * 1024));
    const rlim_t Cpu = rlim_t(qMax(1, CpuSeconds));
    // The lambda copies both values and runs in the child after fork, before exec.
    Child.setChildProcessModifier([Memory, Cpu] { RestrictChild(Memory, Cpu); });
}

QString VideoThumbHelper()
{
    QMutexLocker Locker(&StateLock);
    if (!Helper.isEmpty())
        return Helper;
    // The default path is built anew on each call and is not stored.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/pelmora-videothumb");
}

void SetVideoThumbHelper(const QString &Program)
{
    QMutexLocker Locker(&StateLock);
    Helper = Program;
}

TVideoThumbLimits VideoThumbLimits()
{
    QMutexLocker Locker(&StateLock);
    return Limits;
}

void SetVideoThumbLimits(const TVideoThumbLimits &Value)
{
    QMutexLocker Locker(&StateLock);
    Limits = Value;
}

QByteArray FileStamp(const QString &FileName)
{
    struct stat St {
    };
    // stat follows symlinks; a directory, device or missing file gives an empty stamp.
    if (FileName.isEmpty() ||
        ::stat(QFile::encodeName(QFileInfo(FileName).absoluteFilePath()).constData(), &St) != 0 ||
        !S_ISREG(St.st_mode))
        return QByteArray();
    // Nanoseconds are padded to nine digits: tv_sec 7 and tv_nsec 5 give "7.000000005".
    const auto Time = [](const timespec &T) {
        return QByteArray::number(qint64(T.tv_sec)) + '.' +
               QByteArray::number(qint64(T.tv_nsec)).rightJustified(9, '0');
    };
    return QByteArray::number(quint64(St.st_ino)) + ' ' + Time(St.st_ctim) + ' ' +
           QByteArray::number(qint64(St.st_size)) + ' ' + Time(St.st_mtim);
}

bool IsVideoFile(const QString &FileName)
{
    static const QMimeDatabase Db;
    return Db.mimeTypeForFile(FileName).name().startsWith(QLatin1String("video/"));
}

void CancelVideoFrames()
{
    // Each running loop compares this against the value it captured and stops its child when they
    // differ.
    ++CancelEpoch;
}

void ForgetVideoFrameFailures()
{
    QMutexLocker Locker(&StateLock);
    Failed.clear();
}

QImage MakeVideoFrame(const QString &FileName, int Box)
{
    const QFileInfo Info(FileName);
    // What is learnt here holds for the file as it is now.
    const QByteArray Stamp = FileStamp(FileName);
    // Neither an empty stamp nor a bad Box is recorded as a failure.
    if (Stamp.isEmpty() || Box <= 0)
        return QImage();
    const QString Key = Info.absoluteFilePath() + QLatin1Char('\n') + QString::fromLatin1(Stamp);
    // Helper and limits are copied first, so the lock is not held while the child runs.
    const QString Program = VideoThumbHelper();
    const TVideoThumbLimits L = VideoThumbLimits();
    {
        QMutexLocker Locker(&StateLock);
        if (Failed.contains(Key))
            return QImage();
    }
    // What failed before, here or in the player's trial run, fails again.
    const TMediaVerdict Known = KnownMediaVerdict(FileName);
    // A bad verdict or a failure note from earlier puts the file in the session set without
    // running the helper.
    if (Known == TMediaVerdict::Crashed || Known == TMediaVerdict::TimedOut ||
        Known == TMediaVerdict::Unplayable || !DesktopThumbnailFailure(FileName).isEmpty()) {
        QMutexLocker Locker(&StateLock);
        Failed.insert(Key);
        return QImage();
    }
    // Captured before the start, so a cancel from here on stops this child.
    const quint64 Epoch = CancelEpoch.load();
    // Clamped after the check above: Box 8 becomes 16, and 4000 becomes 2048.
    Box = qBound(16, Box, 2048);

    QProcess Child;
    Child.setProgram(Program);
    Child.setArguments({Info.absoluteFilePath(), QString::number(Box)});
    // The wall-clock limit below is the one that counts; the processor-time
    // limit only ends a child left running, and allows for decoder threads.
    RestrictHelperProcess(Child, L.MemoryBytes, 4 * (L.TimeMs / 1000 + 1));

    // The largest valid reply for the box: 196620 bytes for Box 256.
    const qint64 MaxOut = 12 + qint64(Box) * Box * 3;
    QByteArray Out;
    bool Cancelled = false;
    bool Done = false;
    QElapsedTimer Clock;
    Clock.start();
    Child.start(QIODevice::ReadOnly);
    const bool Started = Child.waitForStarted(qMax(1000, L.TimeMs));
    if (Started) {
        while (true) {
            // Waiting 50 ms at a time lets cancellation, flooding and the wall clock be checked
            // between waits.
            Done = Child.waitForFinished(50) || Child.state() == QProcess::NotRunning;
            // Reading stdout every round keeps the child from stalling on a full pipe.
            Out += Child.readAllStandardOutput();
            if (Done || Out.size() > MaxOut)
                break;
            if (CancelEpoch.load() != Epoch) {
                Cancelled = true;
                break;
            }
            if (Clock.elapsed() > L.TimeMs)
                break;
        }
    }
    const bool Flooded = Out.size() > MaxOut;
    // A child still running is killed and reaped, for at most five seconds.
    if (!Done && Child.state() != QProcess::NotRunning) {
        Child.kill();
        Child.waitForFinished(5000);
    }
    QImage Img;
    // Output is parsed only after a normal exit with code 0.
    if (Done && Child.exitStatus() == QProcess::NormalExit && Child.exitCode() == 0)
        Img = ParseFrame(Out, Box);
    if (!Img.isNull()) {
        // A frame made within the player's trial time vouches for the file.
        if (Clock.elapsed() <= MediaProbeLimits().TimeMs)
            RememberMediaVerdict(FileName, TMediaVerdict::Playable, QString(), true, Stamp);
        return Img;
    }
    // A cancelled run leaves no failure, either in the session set or on disk.
    if (Cancelled)
        return Img;
    {
        QMutexLocker Locker(&StateLock);
        Failed.insert(Key);
    }
    // A helper that could not start says nothing about the file.
    if (Started) {
        // Still running with output in bounds means "timeout"; a crash exit means "crash"; a
        // nonzero exit, a bad reply or a flood means "noframe".
        const QByteArray Reason = !Done && !Flooded                                   ? "timeout"
                                  : Done && Child.exitStatus() == QProcess::CrashExit ? "crash"
                                                                                      : "noframe";
        // The stamp from before the run is passed, so nothing is written if the file changed while
        // it ran.
        SaveDesktopThumbnailFailure(FileName, Reason, Stamp);
    }
    return Img;
}

QString DesktopThumbnailName(const QString &FileName)
{
    const QByteArray Uri = QUrl::fromLocalFile(QFileInfo(FileName).absoluteFilePath()).toEncoded();
    // The hex MD5 of the encoded file URI, plus ".png"; the same name is used in every size folder
    // and in the failure folder.
    return QString::fromLatin1(QCryptographicHash::hash(Uri, QCryptographicHash::Md5).toHex()) +
           QStringLiteral(".png");
}

void SaveDesktopThumbnails(const QString &FileName, const QImage &Frame)
{
    const QFileInfo Info(FileName);
    if (Frame.isNull() || !Info.isFile())
        return;
    const QString Root = DesktopThumbnailRoot();
    // Thumbnails of the thumbnails themselves are never stored.
    if (Info.absoluteFilePath().startsWith(Root))
        return;
    const QList<QPair<QByteArray, QByteArray>> Texts = EntryTexts(Info);
    const QString Name = DesktopThumbnailName(FileName);
    const std::pair<const char *, int> Sizes[] = {{"normal", 128}, {"large", 256}};
    for (const auto &[Folder, Size] : Sizes) {
        const QString Dir = Root + QLatin1String(Folder);
        if (!QDir().mkpath(Dir))
            continue;
        // On every save, the root and the size folder are set to owner-only access.
        QFile::setPermissions(Root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(Dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Frames are only ever shrunk: a 320x180 frame gives 128x72 and 256x144.
        const QImage Fitted = Frame.width() > Size || Frame.height() > Size
                                  ? Frame.scaled(Size, Size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                  : Frame;
        const QByteArray Png = PngWithText(Fitted, Texts);
        if (Png.isEmpty())
            continue;
        // A failed write is ignored; the other size is still tried.
        WritePrivate(Dir + QLatin1Char('/') + Name, Png);
    }
}

QByteArray DesktopThumbnailFailure(const QString &FileName)
{
    const QFileInfo Info(FileName);
    if (!Info.isFile())
        return QByteArray();
    // The reader's own text lookup cuts keys at their first colon; the
    // picture's is exact.
    QImageReader Reader(FailEntryPath(FileName), "png");
    const QImage Entry = Reader.read();
    const QString MTime = Entry.text(QStringLiteral("Thumb::MTime"));
    const QString Size = Entry.text(QStringLiteral("Thumb::Size"));
    // MTime must match exactly; a missing Size is accepted, but a Size that is present must match.
    if (MTime != QString::number(Info.lastModified().toSecsSinceEpoch()) ||
        (!Size.isEmpty() && Size != QString::number(Info.size())))
        return QByteArray();
    // The time and size a rewrite can keep; the stamp it cannot.
    const QByteArray Stamp = FileStamp(FileName);
    // A note without a stamp has empty text, which never equals a non-empty stamp.
    if (Stamp.isEmpty() || Entry.text(QString::fromLatin1(StampKey)).toLatin1() != Stamp)
        return QByteArray();
    const QByteArray Reason = Entry.text(QStringLiteral("X-Pelmora::Failure")).toLatin1();
    // A note without a reason reads as "failed".
    return Reason.isEmpty() ? QByteArrayLiteral("failed") : Reason;
}

void SaveDesktopThumbnailFailure(const QString &FileName, const QByteArray &Reason, const QByteArray &Stamp)
{
    const QFileInfo Info(FileName);
    const QString Root = DesktopThumbnailRoot();
    const QByteArray Now = FileStamp(FileName);
    // Nothing is noted for a file that is not regular, has changed since Stamp, or lies inside the
    // cache.
    if (Now.isEmpty() || (!Stamp.isEmpty() && Stamp != Now) || Info.absoluteFilePath().startsWith(Root))
        return;
    const QString Dir = Root + QStringLiteral("fail/pelmora");
    if (!QDir().mkpath(Dir))
        return;
    for (const QString &D : {Root, Root + QStringLiteral("fail"), Dir})
        QFile::setPermissions(D, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The picture is a 1x1 transparent pixel; only its text chunks matter.
    QImage Blank(1, 1, QImage::Format_ARGB32);
    Blank.fill(Qt::transparent);
    QList<QPair<QByteArray, QByteArray>> Texts = EntryTexts(Info);
    Texts.append({"X-Pelmora::Failure", Reason});
    // The stamp stored is the current one, which equals Stamp whenever Stamp was given.
    Texts.append({StampKey, Now});
    const QByteArray Png = PngWithText(Blank, Texts);
    if (!Png.isEmpty())
        WritePrivate(FailEntryPath(FileName), Png);
}
