#pragma once

// What the program does with its settings: the fix-ups after they are read,
// pushing them into the download manager and the window, and the commands
// that change them (the options dialog, the connections menu).

#include "DMClasses.h"
#include "IGGlobalSettings.h"

#include <QList>
#include <QLocale>
#include <QString>

// The main-window controls the settings drive. The main window implements it.
class TProgramSettingsView
{
public:
    virtual ~TProgramSettingsView() = default;

    // Start-up steps of the window that run between the fix-ups.
    virtual void ImportFromPreviousVersions() {}
    virtual void CreateThumbCacheAndLoadPasswords() {}

    // Checks the video zoom item of that zoom (0 "&Fit Window", 50, 100, 200);
    // -1 checks none.
    virtual void CheckVideoZoomItem(int Zoom) = 0;
    virtual void SetSlideshowInterval(int Msec) = 0;
    // The speed and connections label of the status bar.
    virtual void SetConnectionInfo(const QString &Text) = 0;
    // Whether a double click on the tray icon shows the window.
    virtual void SetTrayDoubleClickShows(bool On) = 0;
    virtual void SetAutoPlayChecked(bool On) = 0;
    // Whether the minimised window leaves the taskbar for the tray.
    virtual void SetTrayAutoHide(bool On) = 0;
    // Checks the "Number of Connections" item with that tag, unchecking the others.
    virtual void CheckConnectionsItem(int Tag) = 0;

    // The program options at a page (0 the first); true when confirmed.
    virtual bool ShowProgramSettings(int Page) = 0;
    // Shows the selected project tree node again.
    virtual void RefreshShownNode() = 0;
    virtual void RestartApplication();
};

// The User-Agent downloads send when the settings name none.
extern const QString DefaultDownloadUserAgent;

// One radio item of the "Number of Connections" menu.
struct TConnectionsItem {
    QString Caption;
    int Tag = 0;
};
constexpr int ConnectionsGroupIndex = 123;
// "1" to "10", tag = the number.
QList<TConnectionsItem> ConnectionsMenuItems();

// "DL speed limit: 512 KB/s (4.0 Mbps), 5 connections"; "(unlim)" for a
// speed of 0 or less. The Mbps figure follows the locale's separators.
QString ConnectionInfoText(int32_t SpeedKBs, int32_t Connections, const QLocale &Locale = QLocale());

TDMProxyParams ProxyParamsFromSettings(const TProxySettings &Settings);

class TProgramSettings
{
public:
    // All three must outlive this object.
    TProgramSettings(TRegistryStorage &Storage, TDownloadManager &DM, TProgramSettingsView &View);

    // The fix-ups after the settings were read at start-up: derived folders,
    // MIME table, video zoom, version, default download folder.
    void FixUpAfterReading();
    // Pushes the settings into the download manager and the window.
    void UpdateSettings();
    // Writes the settings; an error is shown to the user. True when written.
    bool WriteSettings();

    // "Program Options...".
    void PreferencesExecute();
    // A click on the speed and connections label: the options at their connection page.
    void ConnectionInfoClick();
    // An item of the "Number of Connections" menu was chosen.
    void ConnectionsItemClick(int Tag);
    // Checks the item of the manager's connection count; none matching changes nothing.
    void UpdateConnectionsMenu();

private:
    void ApplyThumbCacheDirChange(const QString &AOldDir);

    TRegistryStorage &FStorage;
    TDownloadManager &FDM;
    TProgramSettingsView &FView;
};
