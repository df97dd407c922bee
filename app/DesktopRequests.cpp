#include "DesktopRequests.h"

#include "GeneralHelpers.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <memory>
#include <mutex>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// How long the bus may take to greet a new client, and to answer a question.
// A working session bus answers both within milliseconds.
constexpr int GreetingLimitMsec = 1500;
constexpr int AnswerLimitMsec = 1500;
// How long the start waits for the session bus to take a client and answer
// its Hello.
constexpr int StartAnswerLimitMsec = 2000;
// A request not handed to the service by then falls back, whatever holds the
// bus thread (Qt's connection has no limit of its own once greeted).
constexpr int SettleLimitMsec = 5000;
// How long the end of the program waits for the bus thread.
constexpr int EndLimitMsec = 4000;

std::atomic<bool> BusThreadLeft{false};

// A value of a bus address ("unix:path=/run/user/1000/bus,guid=..."), its
// %-escapes decoded.
QString AddressValue(const QString &Entry, const QString &Key)
{
    const QString Values = Entry.section(QLatin1Char(':'), 1);
    for (const QString &Pair : Values.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (Pair.section(QLatin1Char('='), 0, 0) == Key)
            return QFile::decodeName(
                QByteArray::fromPercentEncoding(Pair.section(QLatin1Char('='), 1).toUtf8()));
    }
    return QString();
}

QString EscapeAddressValue(const QString &Value)
{
    return QString::fromLatin1(QFile::encodeName(Value).toPercentEncoding("/.*", QByteArray()));
}

// The greeting of a bus client: the credentials byte, then an AUTH without a
// mechanism, which every bus answers with the mechanisms it takes.
bool Greets(QIODevice &Socket, const QDeadlineTimer &Deadline,
            const std::function<bool(int)> &WaitForReadyRead)
{
    if (Socket.write(QByteArray("\0AUTH\r\n", 7)) != 7)
        return false;
    while (!Socket.canReadLine()) {
        const int Left = int(Deadline.remainingTime());
        if (Left <= 0 || !WaitForReadyRead(Left))
            return false;
    }
    return true;
}

} // namespace

QString SessionBusAddress()
{
    const QString Address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!Address.isEmpty())
        return Address;
    // Where a systemd session keeps it when the variable is not passed on.
    const QString Runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!Runtime.isEmpty() && QFileInfo::exists(Runtime + QStringLiteral("/bus")))
        return QStringLiteral("unix:path=") + EscapeAddressValue(Runtime + QStringLiteral("/bus"));
    return QString();
}

std::function<QString()> DesktopBusAddress = SessionBusAddress;

namespace
{

// Whether the first entry of a bus address that can be reached greets within
// Msec. A transport this check does not know is never handed to Qt's
// connection, which could wait for it without a limit.
bool Greeting(const QString &Address, int Msec)
{
    const QDeadlineTimer Deadline(Msec);
    for (const QString &Entry : Address.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString Transport = Entry.section(QLatin1Char(':'), 0, 0);
        if (Transport == QLatin1String("unix")) {
            QLocalSocket Socket;
            QString Name = AddressValue(Entry, QStringLiteral("path"));
            if (Name.isEmpty()) {
                Name = AddressValue(Entry, QStringLiteral("abstract"));
                Socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
            }
            if (Name.isEmpty())
                continue;
            Socket.connectToServer(Name);
            if (!Socket.waitForConnected(qMax(1, int(Deadline.remainingTime()))))
                continue;
            return Greets(Socket, Deadline, [&Socket](int Ms) { return Socket.waitForReadyRead(Ms); });
        }
        if (Transport == QLatin1String("tcp")) {
            QTcpSocket Socket;
            Socket.connectToHost(AddressValue(Entry, QStringLiteral("host")),
                                 quint16(AddressValue(Entry, QStringLiteral("port")).toUInt()));
            if (!Socket.waitForConnected(qMax(1, int(Deadline.remainingTime()))))
                continue;
            return Greets(Socket, Deadline, [&Socket](int Ms) { return Socket.waitForReadyRead(Ms); });
        }
    }
    return false;
}

// The child's part of the start's check: the session bus found as Qt's own
// connection finds it (the variable, else the desktop's usual places),
// connected and asked Hello by the same library, which may wait for either
// far longer than the start can, or for ever. Writes one byte when the bus
// answered.
[[noreturn]] void AskSessionBus(int AnswerFd)
{
    using TBusGetPrivate = void *(*)(int Type, void *Error);
    constexpr int SessionBusType = 0;
    bool Answered = false;
    if (void *Library = ::dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL))
        if (const auto BusGet = reinterpret_cast<TBusGetPrivate>(::dlsym(Library, "dbus_bus_get_private")))
            Answered = BusGet(SessionBusType, nullptr) != nullptr;
    if (Answered)
        Answered = ::write(AnswerFd, "1", 1) == 1;
    ::_exit(Answered ? 0 : 1);
}

// Whether the child's byte comes before the deadline. Its end without the
// byte is a bus that refused or could not be reached.
bool ChildAnswered(int AnswerFd, const QDeadlineTimer &Deadline)
{
    pollfd Answer{AnswerFd, POLLIN, 0};
    int Ready;
    do
        Ready = ::poll(&Answer, 1, int(qMax<qint64>(0, Deadline.remainingTime())));
    while (Ready < 0 && errno == EINTR);
    char Byte = 0;
    return Ready > 0 && ::read(AnswerFd, &Byte, 1) == 1 && Byte == '1';
}

} // namespace

bool BusAnswers(const QString &Address, int Msec)
{
    return Greeting(Address, Msec);
}

void HideSilentSessionBus()
{
    const QDeadlineTimer Deadline(StartAnswerLimitMsec);
    bool Answered = false;
    int Pipe[2];
    if (::pipe2(Pipe, O_CLOEXEC) == 0) {
        const pid_t Child = ::fork();
        if (Child == 0) {
            // A group of its own: a program the library starts for a transport
            // (unixexec:, autolaunch:) goes with the child.
            ::setpgid(0, 0);
            ::close(Pipe[0]);
            AskSessionBus(Pipe[1]);
        }
        ::close(Pipe[1]);
        if (Child > 0) {
            ::setpgid(Child, Child);
            Answered = ChildAnswered(Pipe[0], Deadline);
            // Ended whatever it is doing: one caught in the library would
            // never end by itself.
            if (!Answered)
                ::kill(-Child, SIGKILL);
            ::kill(Child, SIGKILL);
            while (::waitpid(Child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        ::close(Pipe[0]);
    }
    if (Answered)
        return;
    // An address of no known transport: every client fails at once, and none
    // looks for a bus elsewhere.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

// The part of the desktop bus that lives in the bus thread: every call to Qt's
// D-Bus module is made here.
class TDesktopBusWorker : public QObject
{
public:
    explicit TDesktopBusWorker(TDesktopBus *Owner) : FOwner(Owner) {}
    ~TDesktopBusWorker() override { Disconnect(); }

    void Send(const QString &Address, const QString &Service, const QDBusMessage &Call, quint64 Id)
    {
        if (!Connect(Address)) {
            Tell(Id, TDesktopBus::raFallBack);
            return;
        }
        QDBusConnection Bus(FName);
        const int Has = HasService(Bus, Service);
        if (Has < 0)
            GoSilent();
        if (Has <= 0) {
            Tell(Id, TDesktopBus::raFallBack);
            return;
        }
        const QDBusPendingCall Pending = Bus.asyncCall(Call);
        if (Pending.isFinished() && Pending.isError()) {
            Tell(Id, TDesktopBus::raFallBack);
            return;
        }
        Tell(Id, TDesktopBus::raSent);
        auto *Watcher = new QDBusPendingCallWatcher(Pending, this);
        connect(Watcher, &QDBusPendingCallWatcher::finished, this, [this, Id](QDBusPendingCallWatcher *Done) {
            Done->deleteLater();
            // A service slow to answer may still act: only a refusal falls back.
            const QDBusError::ErrorType Error = Done->error().type();
            const bool Refused =
                Done->isError() && Error != QDBusError::NoReply && Error != QDBusError::Timeout;
            Tell(Id, Refused ? TDesktopBus::raFallBack : TDesktopBus::raDone);
        });
    }

    // Set while Qt's D-Bus module is connecting, which has no time limit of its own.
    std::atomic<bool> Connecting{false};

    void Orphan()
    {
        const std::lock_guard<std::mutex> Guard(FOwnerLock);
        FOwner = nullptr;
    }

private:
    bool Connect(const QString &Address)
    {
        if (Address == FAddress && (FSilent || (!FName.isEmpty() && QDBusConnection(FName).isConnected())))
            return !FSilent;
        Disconnect();
        FAddress = Address;
        FSilent = false;
        // Qt's connection waits for the bus's greeting without a limit: it is
        // only made once the bus was seen to greet in time.
        if (!BusAnswers(Address, GreetingLimitMsec)) {
            GoSilent();
            return false;
        }
        FName = QStringLiteral("pelmora-desktop-%1").arg(++FConnections);
        Connecting = true;
        const bool Connected = QDBusConnection::connectToBus(Address, FName).isConnected();
        Connecting = false;
        if (!Connected)
            GoSilent();
        return Connected;
    }

    void Disconnect()
    {
        if (!FName.isEmpty())
            QDBusConnection::disconnectFromBus(FName);
        FName.clear();
    }

    // A bus that did not answer in time is not asked again; the window's side
    // learns it, so its later requests fall back at once.
    void GoSilent()
    {
        FSilent = true;
        Disconnect();
        Post([Owner = FOwner, Address = FAddress] { Owner->MarkSilent(Address); });
    }

    void Tell(quint64 Id, TDesktopBus::TRequestAnswer Answer)
    {
        Post([Owner = FOwner, Id, Answer] { Owner->Answered(Id, Answer); });
    }

    // Runs Fn on the owner's thread, unless the owner has left this thread
    // behind (its events go with it).
    template <typename F> void Post(F Fn)
    {
        const std::lock_guard<std::mutex> Guard(FOwnerLock);
        if (FOwner)
            QMetaObject::invokeMethod(FOwner, std::move(Fn), Qt::QueuedConnection);
    }

    static bool NoAnswer(const QDBusMessage &Answer)
    {
        if (Answer.type() != QDBusMessage::ErrorMessage)
            return false;
        const QDBusError::ErrorType Error = QDBusError(Answer).type();
        return Error == QDBusError::NoReply || Error == QDBusError::Timeout ||
               Error == QDBusError::Disconnected;
    }

    static QDBusMessage Ask(QDBusConnection &Bus, const QString &Member, const QVariantList &Arguments)
    {
        QDBusMessage Question = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), Member);
        Question.setArguments(Arguments);
        return Bus.call(Question, QDBus::Block, AnswerLimitMsec);
    }

    // 1 when the service runs or the bus can start it, 0 when not, -1 when
    // the bus did not answer in time.
    static int HasService(QDBusConnection &Bus, const QString &Service)
    {
        const QDBusMessage Owned = Ask(Bus, QStringLiteral("NameHasOwner"), {Service});
        if (NoAnswer(Owned))
            return -1;
        if (Owned.type() == QDBusMessage::ReplyMessage && Owned.arguments().value(0).toBool())
            return 1;
        const QDBusMessage Startable = Ask(Bus, QStringLiteral("ListActivatableNames"), {});
        if (NoAnswer(Startable))
            return -1;
        return Startable.type() == QDBusMessage::ReplyMessage &&
               Startable.arguments().value(0).toStringList().contains(Service);
    }

    std::mutex FOwnerLock; // guards FOwner, which lives in the window's thread
    TDesktopBus *FOwner;
    QString FAddress;
    QString FName; // of the connection to FAddress, empty when none
    bool FSilent = false;
    int FConnections = 0;
};

TDesktopBus::TDesktopBus(QObject *Parent)
    : QObject(Parent), FThread(new QThread), FWorker(new TDesktopBusWorker(this))
{
    FThread->setObjectName(QStringLiteral("Desktop bus"));
    FWorker->moveToThread(FThread);
    FThread->start();
}

TDesktopBus::~TDesktopBus()
{
    FThread->quit();
    if (!FThread->wait(EndLimitMsec) && FWorker->Connecting) {
        // Caught in Qt's connection to a bus that stopped answering after its
        // greeting: the thread cannot be joined, and is left to the exit.
        FWorker->Orphan();
        BusThreadLeft = true;
        return;
    }
    FThread->wait();
    delete FWorker;
    delete FThread;
}

TDesktopBus *TDesktopBus::Instance()
{
    static QPointer<TDesktopBus> Bus;
    if (!Bus)
        Bus = new TDesktopBus(QCoreApplication::instance());
    return Bus;
}

bool TDesktopBus::Left()
{
    return BusThreadLeft;
}

bool TDesktopBus::Send(const QString &Service, const QDBusMessage &Call, std::function<void()> OrElse)
{
    const QString Address = DesktopBusAddress ? DesktopBusAddress() : QString();
    if (Address.isEmpty() || FSilent.contains(Address))
        return false;
    const quint64 Id = ++FLastRequest;
    FRequests[Id] = TRequest{std::move(OrElse), false};
    QMetaObject::invokeMethod(
        FWorker, [Worker = FWorker, Address, Service, Call, Id] { Worker->Send(Address, Service, Call, Id); },
        Qt::QueuedConnection);
    QTimer::singleShot(SettleLimitMsec, this, [this, Id, Address] {
        const auto It = FRequests.find(Id);
        if (It == FRequests.end() || It->second.Sent)
            return;
        MarkSilent(Address);
        Answered(Id, raFallBack);
    });
    return true;
}

void TDesktopBus::Answered(quint64 Id, TRequestAnswer Answer)
{
    const auto It = FRequests.find(Id);
    if (It == FRequests.end())
        return;
    if (Answer == raSent) {
        It->second.Sent = true;
        return;
    }
    const std::function<void()> OrElse = std::move(It->second.OrElse);
    FRequests.erase(It);
    if (Answer == raFallBack && OrElse)
        OrElse();
}

bool ShowFileInFolder(const QString &FileName)
{
    const QString Folder = QFileInfo(FileName).absolutePath();
    const QString Service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusMessage Call = QDBusMessage::createMethodCall(
        Service, QStringLiteral("/org/freedesktop/FileManager1"), Service, QStringLiteral("ShowItems"));
    Call << QStringList{QUrl::fromLocalFile(QFileInfo(FileName).absoluteFilePath())
                            .toString(QUrl::FullyEncoded)}
         << QString();
    // The answer is not waited for: the file manager may take its time to start.
    if (TDesktopBus::Instance()->Send(Service, Call,
                                      [Folder] { ShellOpenFile(QStringLiteral("open"), Folder); }))
        return true;
    return ShellOpenFile(QStringLiteral("open"), Folder);
}

bool OpenFileWith(const QString &FileName)
{
    const QString Path = QFileInfo(FileName).absoluteFilePath();
    const int Fd = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_CLOEXEC);
    if (Fd >= 0) {
        QDBusMessage Call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                           QStringLiteral("/org/freedesktop/portal/desktop"),
                                                           QStringLiteral("org.freedesktop.portal.OpenURI"),
                                                           QStringLiteral("OpenFile"));
        QVariantMap Options;
        Options.insert(QStringLiteral("ask"), true);
        // The message keeps a copy of the descriptor of its own.
        Call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(Fd)) << Options;
        ::close(Fd);
        if (TDesktopBus::Instance()->Send(QStringLiteral("org.freedesktop.portal.Desktop"), Call,
                                          [Path] { ShellOpenFile(QStringLiteral("edit"), Path); }))
            return true;
    }
    return ShellOpenFile(QStringLiteral("edit"), Path);
}
