#include "TrayIcon.h"

#include <QSystemTrayIcon>

namespace
{

class TSystemTrayIcon : public TTrayIcon
{
public:
    TSystemTrayIcon(const QIcon &Icon, QObject *Parent) : TTrayIcon(Parent), FIcon(Icon, this)
    {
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
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    return new TSystemTrayIcon(Icon, Parent);
}

TTrayIconFactory TrayIconFactory = CreateSystemTrayIcon;
