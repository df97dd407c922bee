#include "DesktopRequests.h"

#include "GeneralHelpers.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

std::function<QDBusConnection()> DesktopBus = [] { return QDBusConnection::sessionBus(); };

// Whether a service runs or can be started on the bus.
bool ServiceAvailable(QDBusConnection &Bus, const QString &Name)
{
    if (!Bus.isConnected() || !Bus.interface())
        return false;
    if (Bus.interface()->isServiceRegistered(Name).value())
        return true;
    return Bus.interface()->activatableServiceNames().value().contains(Name);
}

bool CallOrElse(QDBusConnection &Bus, const QDBusMessage &Call, std::function<void()> Fallback)
{
    QDBusPendingCall Pending = Bus.asyncCall(Call);
    if (Pending.isFinished() && Pending.isError())
        return false;
    auto *Watcher = new QDBusPendingCallWatcher(Pending);
    QObject::connect(Watcher, &QDBusPendingCallWatcher::finished, Watcher,
                     [Fallback = std::move(Fallback)](QDBusPendingCallWatcher *Done) {
                         Done->deleteLater();
                         // A service slow to answer may still act: only a refusal falls back.
                         const QDBusError::ErrorType Error = Done->error().type();
                         if (Done->isError() && Error != QDBusError::NoReply && Error != QDBusError::Timeout)
                             Fallback();
                     });
    return true;
}

bool ShowFileInFolder(const QString &FileName)
{
    const QString Path = QFileInfo(FileName).absoluteFilePath();
    QDBusConnection Bus = DesktopBus();
    const QString Service = QStringLiteral("org.freedesktop.FileManager1");
    if (ServiceAvailable(Bus, Service)) {
        QDBusMessage Call = QDBusMessage::createMethodCall(
            Service, QStringLiteral("/org/freedesktop/FileManager1"), Service, QStringLiteral("ShowItems"));
        Call << QStringList{QUrl::fromLocalFile(Path).toString(QUrl::FullyEncoded)} << QString();
        // The answer is not waited for: the file manager may take its time to start.
        if (CallOrElse(Bus, Call,
                       [Path] { ShellOpenFile(QStringLiteral("open"), QFileInfo(Path).absolutePath()); }))
            return true;
    }
    return ShellOpenFile(QStringLiteral("open"), QFileInfo(Path).absolutePath());
}

bool OpenFileWith(const QString &FileName)
{
    const QString Path = QFileInfo(FileName).absoluteFilePath();
    QDBusConnection Bus = DesktopBus();
    const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
    if (ServiceAvailable(Bus, Service)) {
        const int Fd = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_CLOEXEC);
        if (Fd >= 0) {
            QDBusMessage Call = QDBusMessage::createMethodCall(
                Service, QStringLiteral("/org/freedesktop/portal/desktop"),
                QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
            QVariantMap Options;
            Options.insert(QStringLiteral("ask"), true);
            Call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(Fd)) << Options;
            const bool Sent = CallOrElse(Bus, Call, [Path] { ShellOpenFile(QStringLiteral("edit"), Path); });
            ::close(Fd);
            if (Sent)
                return true;
        }
    }
    return ShellOpenFile(QStringLiteral("edit"), Path);
}
