/*
 * Builds, for each kind, an address that the program's D-Bus client gets no answer from, and
 * removes whatever that address brought up. The socket kinds listen with a QLocalServer in the
 * object's temporary folder. The daemon kind starts dbus-daemon, reads the address it prints and
 * stops it. The other kinds only form an address string. ProgramsLeft finds, through /proc, the
 * processes started from the unixexec address, and the destructor kills them. TWatchdog waits on a
 * thread of its own and ends the process if it is not destroyed in time.
 */
#include "SilentBus.h"

#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

TSilentBus::TSilentBus(TKind Kind)
{
    // Without the temporary folder every kind returns here, leaving FAddress empty, which is the
    // header's sign of failure.
    if (!FDir.isValid())
        return;
    if (Kind == sbNobodyListens) {
        // The socket file of a bus that has gone: connections are refused.
        const QByteArray Path = QFile::encodeName(FDir.filePath(QStringLiteral("bus")));
        sockaddr_un Name{};
        Name.sun_family = AF_UNIX;
        // Name is zero-filled and the copy stops short of the last byte, so sun_path always keeps
        // its terminating zero.
        if (size_t(Path.size()) >= sizeof(Name.sun_path))
            return;
        std::memcpy(Name.sun_path, Path.constData(), size_t(Path.size()));
        const int Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool Bound = Fd >= 0 && ::bind(Fd, reinterpret_cast<sockaddr *>(&Name), sizeof(Name)) == 0;
        // The socket is closed right after bind, so the socket file stays while nobody listens on
        // it, and connecting to it is refused.
        if (Fd >= 0)
            ::close(Fd);
        if (Bound)
            FAddress = QStringLiteral("unix:path=") + QFile::decodeName(Path);
        return;
    }
    if (Kind == sbSilentProgram) {
        // Named after this object, so that what a client started is found.
        FProgramName = "silent-bus-" + QByteArray::number(::getpid()) + "-" +
                       QFileInfo(FDir.path()).fileName().toLatin1().toPercentEncoding();
        FAddress = QStringLiteral("unixexec:path=/bin/sleep,argv0=%1,argv1=600")
                       .arg(QString::fromLatin1(FProgramName.toPercentEncoding()));
        return;
    }
    if (Kind == sbUnknownTransport) {
        FAddress = QStringLiteral("nosuchtransport:path=") + FDir.filePath(QStringLiteral("bus"));
        return;
    }
    // Only sbSilentSocket and sbSilentAfterGreeting reach this point.
    if (Kind != sbStoppedDaemon) {
        FServer = std::make_unique<QLocalServer>();
        const QString Path = FDir.filePath(QStringLiteral("bus"));
        if (!FServer->listen(Path))
            return;
        // Connections are taken and kept open; past the greeting, or from the
        // start, nothing is answered.
        QObject::connect(FServer.get(), &QLocalServer::newConnection, FServer.get(), [this, Kind] {
            while (QLocalSocket *Socket = FServer->nextPendingConnection()) {
                // Parenting keeps each socket open for as long as FServer exists. For
                // sbSilentSocket no readyRead handler is connected, so nothing is ever read or
                // written.
                Socket->setParent(FServer.get());
                ++FConnections;
                if (Kind == sbSilentAfterGreeting)
                    QObject::connect(Socket, &QLocalSocket::readyRead, Socket, [Socket] { Greet(*Socket); });
            }
        });
        FAddress = QStringLiteral("unix:path=") + Path;
        return;
    }
    // Only sbStoppedDaemon reaches this point.
    FDaemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
    if (!FDaemon.waitForStarted(10000))
        return;
    testutil::WaitFor([this] { return FDaemon.canReadLine(); }, 10000);
    const QString Address = QString::fromUtf8(FDaemon.readLine()).trimmed();
    // SIGSTOP is sent only after the daemon has printed its address, so it already listens. The
    // address is kept only if the stop succeeded.
    if (!Address.isEmpty() && ::kill(pid_t(FDaemon.processId()), SIGSTOP) == 0)
        FAddress = Address;
}

TSilentBus::~TSilentBus()
{
    if (FDaemon.state() != QProcess::NotRunning) {
        ::kill(pid_t(FDaemon.processId()), SIGCONT);
        FDaemon.kill();
        FDaemon.waitForFinished(10000);
    }
    if (FServer)
        FServer->close();
    // These are the sleep processes that clients started through the unixexec address.
    for (const qint64 Pid : ProgramsLeft())
        ::kill(pid_t(Pid), SIGKILL);
}

QList<qint64> TSilentBus::ProgramsLeft() const
{
    QList<qint64> Pids;
    if (FProgramName.isEmpty())
        return Pids;
    // For each numeric /proc entry, the first zero-separated field of cmdline is argv[0]. A
    // process whose argv[0] equals FProgramName is counted.
    for (const QString &Entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool Number = false;
        const qint64 Pid = Entry.toLongLong(&Number);
        QFile CommandLine(QStringLiteral("/proc/%1/cmdline").arg(Entry));
        if (Number && CommandLine.open(QIODevice::ReadOnly) &&
            CommandLine.readAll().split('\0').value(0) == FProgramName)
            Pids << Pid;
    }
    return Pids;
}

const char *TSilentBus::KindName(TKind Kind)
{
    switch (Kind) {
    case sbSilentSocket:
        return "a socket that never answers";
    case sbStoppedDaemon:
        return "a stopped bus daemon";
    case sbSilentAfterGreeting:
        return "a bus that greets and never answers a call";
    case sbNobodyListens:
        return "a socket nobody listens on";
    case sbSilentProgram:
        return "a bus program that never speaks";
    case sbUnknownTransport:
        return "a transport no client knows";
    }
    // Reached only for a value outside the enum.
    return "";
}

// The bus's side of a client's greeting (the authentication lines), up to the
// client's BEGIN; what comes after it is left unread.
void TSilentBus::Greet(QLocalSocket &Socket)
{
    // The "begun" property keeps the BEGIN state across readyRead calls. After it, lines stay
    // unread, so no call is ever answered. A line that starts with a zero byte (the client's first
    // byte) is stripped before the match. For example, a zero byte followed by AUTH EXTERNAL and
    // its argument gets the OK line.
    while (!Socket.property("begun").toBool() && Socket.canReadLine()) {
        QByteArray Line = Socket.readLine().trimmed();
        while (Line.startsWith('\0'))
            Line.remove(0, 1);
        // A bare AUTH is answered with EXTERNAL as the only mechanism.
        if (Line == "AUTH")
            Socket.write("REJECTED EXTERNAL\r\n");
        else if (Line.startsWith("AUTH EXTERNAL"))
            Socket.write("OK 0123456789abcdef0123456789abcdef\r\n");
        else if (Line == "NEGOTIATE_UNIX_FD")
            Socket.write("AGREE_UNIX_FD\r\n");
        else if (Line == "BEGIN")
            Socket.setProperty("begun", true);
        else
            Socket.write("ERROR\r\n");
    }
}

TWatchdog::TWatchdog(int Seconds, std::string Message)
    : FThread([this, Seconds, Message = std::move(Message)] {
          std::unique_lock<std::mutex> Guard(FLock);
          // The predicate also covers a dismissal that happened before the wait began. On timeout
          // the message is printed, every stream is flushed, and _Exit ends the process without
          // running destructors.
          if (!FWake.wait_for(Guard, std::chrono::seconds(Seconds), [this] { return FDismissed; })) {
              std::fprintf(stderr, "Failure: %s (still after %d s)\n", Message.c_str(), Seconds);
              std::fflush(nullptr);
              std::_Exit(1);
          }
      })
{
}

TWatchdog::~TWatchdog()
{
    {
        // The flag is set under the lock, so the waiting thread cannot check it and then sleep
        // past the notify.
        std::lock_guard<std::mutex> Guard(FLock);
        FDismissed = true;
    }
    FWake.notify_all();
    // Joining keeps the thread from outliving the members it uses.
    FThread.join();
}
