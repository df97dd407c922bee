/*
 * Puts the desktop's QSystemTrayIcon behind the TTrayIcon interface and sends desktop
 * notifications over D-Bus. Callers go through the global TrayIconFactory and DesktopNotify, which
 * default to the two functions here and can be replaced. The adapter turns only single and double
 * clicks into its own signals and forwards clicks on a balloon.
 */
#include "TrayIcon.h"

#include "DesktopRequests.h"

#include <QDBusMessage>
#include <QSystemTrayIcon>

namespace
{

class TSystemTrayIcon : public TTrayIcon
{
public:
    TSystemTrayIcon(const QIcon &Icon, QObject *Parent) : TTrayIcon(Parent), FIcon(Icon, this)
    {
        // Only Trigger and DoubleClick are forwarded; context-menu and middle-click activations
        // emit nothing.
        connect(&FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason Reason) {
            if (Reason == QSystemTrayIcon::Trigger)
                Q_EMIT Clicked();
            else if (Reason == QSystemTrayIcon::DoubleClick)
                Q_EMIT DoubleClicked();
        });
        connect(&FIcon, &QSystemTrayIcon::messageClicked, this, &TTrayIcon::MessageClicked);
    }
    void SetToolTip(const QString &Text) override { FIcon.setToolTip(Text); }
    void SetContextMenu(QMenu *Menu) override { FIcon.setContextMenu(Menu); }
    void Show() override { FIcon.show(); }
    void ShowMessage(const QString &Title, const QString &Text, bool Warning, int Msec) override
    {
        FIcon.showMessage(Title, Text, Warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
                          Msec);
    }

private:
    QSystemTrayIcon FIcon;
};

} // namespace

TTrayIcon *CreateSystemTrayIcon(const QIcon &Icon, QObject *Parent)
{
    // Callers must handle null, which is what they get on a desktop without a notification area.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    return new TSystemTrayIcon(Icon, Parent);
}

// Every caller of TrayIconFactory gets whatever is assigned here, so replacing it changes which
// icon the whole program makes.
TTrayIconFactory TrayIconFactory = CreateSystemTrayIcon;

TDesktopNotifyFunc DesktopNotify = SendDesktopNotification;

bool SendDesktopNotification(const QString &Title, const QString &Text, bool Warning,
                             std::function<void()> NotShown)
{
    const QString Service = QStringLiteral("org.freedesktop.Notifications");
    // Most services read the body as simple markup: names from the web must
    // not turn into it.
    QString Body = Text;
    // '&' must be replaced first, or the '&' of an inserted "&lt;" would become "&amp;lt;";
    // "a<b&c" ends up as "a&lt;b&amp;c".
    Body.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"));
    QDBusMessage Call = QDBusMessage::createMethodCall(
        Service, QStringLiteral("/org/freedesktop/Notifications"), Service, QStringLiteral("Notify"));
    QVariantMap Hints;
    // Urgency 1 is the notification standard's normal level, sent as a byte as the standard
    // requires.
    Hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    // Notify's arguments in order: application name, replaces-id 0 for a new notification, icon
    // name, summary, body, no actions, hints, and expiry in milliseconds.
    Call << QStringLiteral("Pelmora") << uint(0)
         << (Warning ? QStringLiteral("dialog-warning") : QStringLiteral("dialog-information")) << Title
         << Body << QStringList() << Hints << int(5000);
    // A null NotShown is replaced by an empty callable, so Send always gets something it can call.
    return TDesktopBus::Instance()->Send(
        Service, Call, NotShown ? std::move(NotShown) : [] {});
}
