#pragma once

#include "TestUtil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStringList>
#include <QVariant>

#include <signal.h>

// Header only: the test support library does not link Qt's D-Bus module, the
// program's own tests do.

// org.freedesktop.Notifications as far as the program uses it: each Notify
// is recorded as "summary: body" and answered with an id.
class TRecordingNotifications : public QDBusVirtualObject
{
public:
    QStringList Calls;
    QList<QVariant> LastArguments; // of the last Notify
    bool Refuse = false;           // answers Notify with an error

    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &Message, const QDBusConnection &Connection) override
    {
        if (Message.member() == QLatin1String("Notify")) {
            const QList<QVariant> Args = Message.arguments();
            if (Args.size() == 8)
                Calls << Args[3].toString() + QStringLiteral(": ") + Args[4].toString();
            LastArguments = Args;
            Connection.send(
                Refuse ? Message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("not now"))
                       : Message.createReply(QVariant::fromValue(uint(Calls.size()))));
            return true;
        }
        if (Message.member() == QLatin1String("GetCapabilities")) {
            Connection.send(Message.createReply(QStringList{QStringLiteral("body")}));
            return true;
        }
        return false;
    }
};

// A session bus of the test's own (dbus-daemon), ended with the object.
class TPrivateBus
{
public:
    // On the session configuration's own address, or on Listen.
    explicit TPrivateBus(const QString &Listen = QString())
    {
        QStringList Arguments{QStringLiteral("--session"), QStringLiteral("--nofork"),
                              QStringLiteral("--print-address=1")};
        if (!Listen.isEmpty())
            Arguments << QStringLiteral("--address=") + Listen;
        FDaemon.start(QStringLiteral("dbus-daemon"), Arguments);
        if (!FDaemon.waitForStarted(10000))
            return;
        testutil::WaitFor([this] { return FDaemon.canReadLine(); }, 10000);
        FAddress = QString::fromUtf8(FDaemon.readLine()).trimmed();
    }
    ~TPrivateBus()
    {
        Resume();
        QDBusConnection::disconnectFromBus(QStringLiteral("test-private-bus"));
        FDaemon.kill();
        FDaemon.waitForFinished(10000);
    }
    TPrivateBus(const TPrivateBus &) = delete;
    TPrivateBus &operator=(const TPrivateBus &) = delete;

    QString Address() const { return FAddress; }
    // SIGSTOP and SIGCONT: the daemon keeps its connections and stops answering.
    void Stop() { ::kill(pid_t(FDaemon.processId()), SIGSTOP); }
    void Resume() { ::kill(pid_t(FDaemon.processId()), SIGCONT); }
    QDBusConnection Connect()
    {
        return QDBusConnection::connectToBus(FAddress, QStringLiteral("test-private-bus"));
    }

private:
    QProcess FDaemon;
    QString FAddress;
};
