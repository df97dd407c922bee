/*
 * Keeps one running instance per user. A QLockFile in a private per-user folder marks the running
 * instance, and a local socket server in the same folder lets a second start ask the first to
 * restore its window. The folder is placed under XDG_RUNTIME_DIR when usable and under the temp
 * folder otherwise. Lock and socket names are both built from it, so without a folder, locking is
 * skipped and SendRestoreApp fails. The exchange is one line from the client and one line back,
 * with both lengths capped and all waits bounded by timeouts, and the server closes when its
 * window gets a close event.
 */
#include "SingleInstance.h"

#include "GeneralHelpers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Both lines end in a newline when sent, and readers compare them after trimming.
const QByteArray RestoreAppLine = QByteArrayLiteral("WM_RESTOREAPP");
const QByteArray RestoreAnswer = QByteArrayLiteral("OK");
// A client has this long to send its line before it is dropped.
constexpr int ClientTimeoutMs = 5000;
// No line of the protocol is longer; anything longer is not ours.
constexpr qint64 MaxLineLength = 64;

// A folder only this user can enter: made with mode 0700 when missing, and
// refused when it is a link or belongs to someone else.
bool MakePrivateFolder(const QString &APath)
{
    const QByteArray native = QFile::encodeName(APath);
    // EEXIST is accepted so that an existing folder is checked instead of refused; any other mkdir
    // error refuses.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {
    };
    // lstat does not follow links, so a symbolic link fails S_ISDIR. The owner must be the
    // effective user.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Wider permissions on a folder this user owns are narrowed to 0700; a failed chmod refuses
    // the folder.
    return (st.st_mode & 0777) == 0700 || ::chmod(native.constData(), 0700) == 0;
}

QString LockFileName()
{
    const QString folder = InstanceFolder();
    // Empty when no private folder could be made, which callers treat as no locking.
    return folder.isEmpty() ? QString() : folder + InstanceLockName;
}

std::unique_ptr<QLockFile> MakeLockFile(const QString &AFileName)
{
    auto lock = std::make_unique<QLockFile>(AFileName);
    // Only a dead holder makes the lock stale, never its age: the program may
    // run for weeks.
    lock->setStaleLockTime(0);
    return lock;
}

} // namespace

QString InstanceFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative, missing or non-private runtime folder falls through to the temp folder.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()) {
        const QString folder = AddPathSlash(runtime) + QStringLiteral("Pelmora");
        if (MakePrivateFolder(folder))
            return folder + QLatin1Char('/');
    }
    const QString temp = TempFolder();
    if (temp.isEmpty())
        return QString();
    const QString folder = temp + QStringLiteral("Pelmora");
    return MakePrivateFolder(folder) ? folder + QLatin1Char('/') : QString();
}

bool HasWaitMutexSwitch(const QStringList &Arguments)
{
    // Starts at 1 to skip the program path. The match ignores case, so "/WaitMutex" also counts.
    for (int i = 1; i < Arguments.size(); ++i)
        if (Arguments[i].toLower() == QLatin1String("/waitmutex"))
            return true;
    return false;
}

bool WaitForPreviousInstance(int ATries, int ADelayMs)
{
    const QString fileName = LockFileName();
    if (fileName.isEmpty())
        return true;
    // With 10 tries of 500 ms, it waits about 5 s before returning false. ATries of 0 or less
    // returns false at once.
    for (int i = 0; i < ATries; ++i) {
        const auto probe = MakeLockFile(fileName);
        if (probe->tryLock(0)) {
            // The probe releases the lock at once; holding it is left to TInstanceLock.
            probe->unlock();
            return true;
        }
        // Only a lock that somebody holds is worth waiting for.
        if (probe->error() != QLockFile::LockFailedError)
            return true;
        QThread::msleep(ADelayMs);
    }
    return false;
}

TInstanceLock::TInstanceLock() = default;

TInstanceLock::~TInstanceLock() = default;

// True means go on running: the lock is held, there is no lock file name, or locking failed for a
// reason other than another holder. The lock stays held while FLock lives.
bool TInstanceLock::TryLock()
{
    if (IsLocked())
        return true;
    const QString fileName = LockFileName();
    if (fileName.isEmpty())
        return true;
    auto lock = MakeLockFile(fileName);
    if (lock->tryLock(0)) {
        FLock = std::move(lock);
        return true;
    }
    // The failed lock object is dropped here, so IsLocked stays false even when true is returned.
    return lock->error() != QLockFile::LockFailedError;
}

bool TInstanceLock::IsLocked() const
{
    return FLock && FLock->isLocked();
}

bool SendRestoreApp(int ATimeoutMs)
{
    const QString folder = InstanceFolder();
    if (folder.isEmpty())
        return false;
    // Every wait below draws on this one deadline, so ATimeoutMs bounds the whole exchange, not
    // each step.
    QDeadlineTimer deadline(ATimeoutMs);
    QLocalSocket socket;
    socket.connectToServer(folder + MainWindowClassName);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(RestoreAppLine + '\n');
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    while (!socket.canReadLine()) {
        // Gives up when more than 64 bytes arrive without a newline or when the deadline passes.
        if (socket.bytesAvailable() > MaxLineLength || deadline.hasExpired() ||
            !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    // Reads at most 65 bytes; only "OK" counts as success.
    return socket.readLine(MaxLineLength + 1).trimmed() == RestoreAnswer;
}

// Parented to the window, so the server is destroyed with it.
TInstanceServer::TInstanceServer(QWidget *AWindow, std::function<void()> ARestoreWindow)
    : QObject(AWindow), FWindow(AWindow), FRestoreWindow(std::move(ARestoreWindow))
{
    // Limits who may connect to the socket to this user.
    FServer.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&FServer, &QLocalServer::newConnection, this, &TInstanceServer::NewConnection);
    if (AWindow)
        AWindow->installEventFilter(this);
}

TInstanceServer::~TInstanceServer()
{
    Close();
}

bool TInstanceServer::Listen()
{
    if (FServer.isListening())
        return true;
    const QString name = ServerName();
    if (name.isEmpty())
        return false;
    if (FServer.listen(name))
        return true;
    // The socket of a killed instance stays behind; we hold the instance lock,
    // so nobody else can be serving on it.
    QLocalServer::removeServer(name);
    return FServer.listen(name);
}

void TInstanceServer::Close()
{
    FServer.close();
}

bool TInstanceServer::IsListening() const
{
    return FServer.isListening();
}

QString TInstanceServer::ServerName() const
{
    const QString folder = InstanceFolder();
    return folder.isEmpty() ? QString() : folder + MainWindowClassName;
}

bool TInstanceServer::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    // The window's shutdown begins with its close event: from then on a second
    // start finds nobody.
    if (AWatched == FWindow && AEvent->type() == QEvent::Close)
        Close();
    return QObject::eventFilter(AWatched, AEvent);
}

void TInstanceServer::NewConnection()
{
    // Takes every pending connection. Each socket deletes itself after disconnecting and is
    // aborted after ClientTimeoutMs if still open; the timer is dropped if the socket is deleted
    // first.
    while (QLocalSocket *socket = FServer.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(ClientTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A partial line waits for more data unless it is already too long.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > MaxLineLength)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(MaxLineLength + 1).trimmed();
            // Answers only while listening and with a window and a restore callback. Otherwise no
            // "OK" is sent, and the client's SendRestoreApp returns false.
            if (line == RestoreAppLine && IsListening() && FWindow && FRestoreWindow) {
                FRestoreWindow();
                socket->write(RestoreAnswer + '\n');
                socket->flush();
            }
            // Any complete line ends the connection, whether or not it matched.
            socket->disconnectFromServer();
        });
    }
}

void PostCloseApp(QWidget *AWindow)
{
    if (!AWindow)
        return;
    // Queued, so the window closes from the event loop after the caller returns, not during the
    // call.
    QMetaObject::invokeMethod(
        AWindow, [AWindow] { AWindow->close(); }, Qt::QueuedConnection);
}
