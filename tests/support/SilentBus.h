#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// A session bus that never answers, at an address to hand to the program:
// a socket that takes every connection and never writes a byte, a bus daemon
// of its own (dbus-daemon) stopped with SIGSTOP once it listens, or a socket
// that greets every client as a bus does and then never answers a call (a
// client's connection waits 25 s for its first answer). Or one that cannot
// be reached: a socket nobody listens on, a bus program (unixexec:) that
// never speaks and runs for ten minutes, a transport no client knows. The
// daemon is woken and ended with the object, and so is every bus program a
// client left running.
class TSilentBus
{
public:
    enum TKind {
        sbSilentSocket,
        sbStoppedDaemon,
        sbSilentAfterGreeting,
        sbNobodyListens,
        sbSilentProgram,
        sbUnknownTransport
    };

    explicit TSilentBus(TKind Kind);
    ~TSilentBus();
    TSilentBus(const TSilentBus &) = delete;
    TSilentBus &operator=(const TSilentBus &) = delete;

    // Empty when the socket or the daemon could not be set up.
    QString Address() const { return FAddress; }
    // How many connections the bus was asked for so far.
    int Connections() const { return FConnections; }

    // The bus programs still running that clients started for this address.
    QList<qint64> ProgramsLeft() const;

    static const char *KindName(TKind Kind);

private:
    static void Greet(QLocalSocket &Socket);

    QTemporaryDir FDir;
    std::unique_ptr<QLocalServer> FServer;
    QProcess FDaemon;
    QString FAddress;
    QByteArray FProgramName; // the bus program's argv[0]
    int FConnections = 0;
};

// Ends the test program with a message when it is not dismissed within its
// time: a thread that hangs (the window's, on a bus that never answers)
// fails the test instead of holding it until the test runner gives up.
class TWatchdog
{
public:
    TWatchdog(int Seconds, std::string Message);
    ~TWatchdog();
    TWatchdog(const TWatchdog &) = delete;
    TWatchdog &operator=(const TWatchdog &) = delete;

private:
    std::mutex FLock; // guards FDismissed
    std::condition_variable FWake;
    bool FDismissed = false;
    std::thread FThread;
};
