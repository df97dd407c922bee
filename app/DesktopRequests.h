#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <map>

// Requests to the desktop that have no Qt call of their own: showing a file
// selected in the file manager and opening a file with a chosen program.

// The address of the bus the requests go to: the session bus's, or the one a
// test points at. Empty when there is none.
extern std::function<QString()> DesktopBusAddress;
QString SessionBusAddress();

// Whether something at a bus address answers a client's greeting within
// Msec. Blocks the calling thread up to that long: never the window's.
bool BusAnswers(const QString &Address, int Msec);

// At the start, before Qt's first thread and window: the session bus is asked
// to take a client and answer its Hello, by the library Qt's own connection
// uses, whatever the transport, in a child process that is ended when it does
// not answer in time. A bus that has not answered is taken from the
// environment, so that neither Qt's own parts that ask it on the window's
// thread (accessibility, menus, the tray on X11 and Wayland) nor the programs
// started from here wait for it or look for another. Waits up to two seconds,
// and only when the bus does not answer.
void HideSilentSessionBus();

class QThread;
class TDesktopBusWorker;

// The session bus, connected to and asked from a thread of its own with short
// time limits: a bus that accepts and never answers holds that thread, never
// the window's. A bus that did not answer in time is remembered, and every
// later request falls back at once.
class TDesktopBus : public QObject
{
    Q_OBJECT
public:
    // Made on first use; it goes with the application object.
    static TDesktopBus *Instance();
    ~TDesktopBus() override;

    // Sends Call when the bus has Service (running or startable), without
    // waiting for its answer. OrElse runs later on this thread when the bus
    // does not answer in time (within seconds), has no such service, or the
    // service refuses (not when it is only slow). False, without OrElse, when
    // the bus is missing or already known not to answer.
    bool Send(const QString &Service, const QDBusMessage &Call, std::function<void()> OrElse);

    // True when the bus thread was still caught in a connection at the end:
    // the libraries' clean-up at exit would wait for it.
    static bool Left();

private:
    // What became of a request: handed to the service (its refusal may still
    // come), done, or to be done without the bus.
    enum TRequestAnswer { raSent, raDone, raFallBack };
    struct TRequest {
        std::function<void()> OrElse;
        bool Sent = false;
    };

    explicit TDesktopBus(QObject *Parent);
    void MarkSilent(const QString &Address) { FSilent.insert(Address); }
    void Answered(quint64 Id, TRequestAnswer Answer);

    QThread *FThread;
    TDesktopBusWorker *FWorker; // lives in FThread
    QSet<QString> FSilent;      // addresses that did not answer in time
    std::map<quint64, TRequest> FRequests;
    quint64 FLastRequest = 0;
    friend class TDesktopBusWorker;
};

// The file manager's ShowItems over D-Bus when a file manager offers it;
// otherwise, or when it refuses, the folder opens (without the file selected).
// A folder the desktop cannot open is reported to the user.
bool ShowFileInFolder(const QString &FileName);
// The desktop portal's application chooser for the file; without a portal, or
// when it refuses, the file's default program.
bool OpenFileWith(const QString &FileName);
