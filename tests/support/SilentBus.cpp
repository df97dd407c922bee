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
    if (Kind == sbSilentSocket) {
        FServer = std::make_unique<QLocalServer>();
        const QString Path = FDir.filePath(QStringLiteral("bus"));
        if (!FServer->listen(Path))
            return;
        // Connections are taken and kept open, never answered.
        QObject::connect(FServer.get(), &QLocalServer::newConnection, FServer.get(), [this] {
            while (QLocalSocket *Socket = FServer->nextPendingConnection()) {
                Socket->setParent(FServer.get());
                ++FConnections;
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
    return Kind == sbSilentSocket ? "a socket that never answers" : "a stopped bus daemon";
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
