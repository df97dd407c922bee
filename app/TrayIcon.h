#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QIcon;
class QMenu;

// The program's icon in the desktop's notification area. The desktop's own
// (QSystemTrayIcon) is made only where a notification area exists; tests
// install their own.
class TTrayIcon : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void SetToolTip(const QString &Text) = 0;
    virtual void SetContextMenu(QMenu *Menu) = 0;
    virtual void Show() = 0;
    // A balloon with an information or a warning icon.
    virtual void ShowMessage(const QString &Title, const QString &Text, bool Warning, int Msec) = 0;

Q_SIGNALS:
    void Clicked();
    void DoubleClicked();
    void MessageClicked();
};

// Makes the tray icon, or null where the desktop has no notification area.
using TTrayIconFactory = std::function<TTrayIcon *(const QIcon &Icon, QObject *Parent)>;
extern TTrayIconFactory TrayIconFactory;
TTrayIcon *CreateSystemTrayIcon(const QIcon &Icon, QObject *Parent);

// Shows a balloon text through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), for desktops without a
// tray, without waiting for the bus. False when there is no bus or it is
// known not to answer; otherwise NotShown runs later when the bus has no such
// service, does not answer in time, or the service turns the call down.
using TDesktopNotifyFunc = std::function<bool(const QString &Title, const QString &Text, bool Warning,
                                              std::function<void()> NotShown)>;
extern TDesktopNotifyFunc DesktopNotify;
bool SendDesktopNotification(const QString &Title, const QString &Text, bool Warning,
                             std::function<void()> NotShown);
