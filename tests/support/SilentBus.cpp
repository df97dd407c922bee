#include "SilentBus.h"

#include "TestUtil.h"

#include <QLocalSocket>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <signal.h>

TSilentBus::TSilentBus(TKind Kind)
{
    if (!FDir.isValid())
        return;
    if (Kind != sbStoppedDaemon) {
        FServer = std::make_unique<QLocalServer>();
        const QString Path = FDir.filePath(QStringLiteral("bus"));
        if (!FServer->listen(Path))
            return;
        // Connections are taken and kept open; past the greeting, or from the
        // start, nothing is answered.
        QObject::connect(FServer.get(), &QLocalServer::newConnection, FServer.get(), [this, Kind] {
            while (QLocalSocket *Socket = FServer->nextPendingConnection()) {
                Socket->setParent(FServer.get());
                ++FConnections;
                if (Kind == sbSilentAfterGreeting)
                    QObject::connect(Socket, &QLocalSocket::readyRead, Socket, [Socket] { Greet(*Socket); });
            }
        });
        FAddress = QStringLiteral("unix:path=") + Path;
        return;
    }
    FDaemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
    if (!FDaemon.waitForStarted(10000))
        return;
    testutil::WaitFor([this] { return FDaemon.canReadLine(); }, 10000);
    const QString Address = QString::fromUtf8(FDaemon.readLine()).trimmed();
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
    }
    return "";
}

// The bus's side of a client's greeting (the authentication lines), up to the
// client's BEGIN; what comes after it is left unread.
void TSilentBus::Greet(QLocalSocket &Socket)
{
    while (!Socket.property("begun").toBool() && Socket.canReadLine()) {
        QByteArray Line = Socket.readLine().trimmed();
        while (Line.startsWith('\0'))
            Line.remove(0, 1);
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
        std::lock_guard<std::mutex> Guard(FLock);
        FDismissed = true;
    }
    FWake.notify_all();
    FThread.join();
}
