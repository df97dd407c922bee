/*
 * Applies the program's stored settings. After start-up reading, FixUpAfterReading derives the
 * data, template, project and thumbnail folders, loads an optional MIME table, clamps the video
 * zoom and picks a default download folder, calling the view's start-up hooks between these steps.
 * UpdateSettings copies the network values into the download manager and the display values into
 * the view. The options dialog and the connections menu both go back through UpdateSettings,
 * WriteSettings and UpdateConnectionsMenu, so the manager, the stored values and the checked menu
 * item agree after each change. Storage, manager and view are held by reference.
 */
#include "ProgramSettings.h"

#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGUtils.h"
#include "MimeTypes.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <climits>

// Sent by UpdateSettings whenever the settings' UserAgent is empty.
const QString DefaultDownloadUserAgent =
    QStringLiteral("Mozilla/5.0 (Windows NT 6.2; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/55.0.2883.87 Safari/537.36");

// The :: prefix selects the global function; an unqualified call here would call this method again
// and recurse.
void TProgramSettingsView::RestartApplication()
{
    ::RestartApplication();
}

QList<TConnectionsItem> ConnectionsMenuItems()
{
    QList<TConnectionsItem> items;
    // Ten items, so UpdateConnectionsMenu can only check a count from 1 to 10.
    for (int i = 1; i <= 10; ++i)
        items.append({QString::number(i), i});
    return items;
}

QString ConnectionInfoText(int32_t SpeedKBs, int32_t Connections, const QLocale &Locale)
{
    // Mbps is KB/s times 8 divided by 1024. 512 KB/s gives 4.0, and 100 KB/s gives 0.78, shown as
    // 0.8; the double cast keeps the fraction.
    const QString speed = SpeedKBs <= 0 ? QStringLiteral("(unlim)")
                                        : QStringLiteral("%1 KB/s (%2 Mbps)")
                                              .arg(Locale.toString(SpeedKBs),
                                                   Locale.toString(double(SpeedKBs) * 8 / 1024, 'f', 1));
    return QStringLiteral("DL speed limit: %1, %2 connections").arg(speed).arg(Connections);
}

// A field-by-field copy into the manager's type, so a new proxy field must also be added here.
TDMProxyParams ProxyParamsFromSettings(const TProxySettings &Settings)
{
    TDMProxyParams params;
    params.UseProxy = Settings.UseProxy;
    params.Host = Settings.Host;
    params.Port = Settings.Port;
    params.Version = Settings.Version;
    params.UserID = Settings.UserID;
    params.Password = Settings.Password;
    return params;
}

TProgramSettings::TProgramSettings(TRegistryStorage &Storage, TDownloadManager &DM,
                                   TProgramSettingsView &View)
    : FStorage(Storage), FDM(DM), FView(View)
{
}

void TProgramSettings::FixUpAfterReading()
{
    // An empty stored data folder would put every data file into the working folder.
    if (AppDataDir.isEmpty())
        AppDataDir = SpecialFolder(QStandardPaths::GenericDataLocation) + QStringLiteral("Pelmora/");
    // Stored and default paths both get a trailing slash, which every folder built below relies on
    // when it appends a name.
    AppDataDir = AddPathSlash(AppDataDir);
    TemplatesDir = AppDataDir + QStringLiteral("Templates_v4/");
    FDM.SetTempDirectory(TempFolder());
    ProjectsDir = AppDataDir + QStringLiteral("Projects_v4/");
    // An empty thumbnail folder means the projects folder; ApplyThumbCacheDirChange applies the
    // same default later.
    if (ThumbCacheDir.isEmpty())
        ThumbCacheDir = ProjectsDir;

    // Import runs after the folders are named but before they are created.
    FView.ImportFromPreviousVersions();
    CreateFolderPath(TemplatesDir);
    CreateFolderPath(ProjectsDir);

    const QString mimeFile = AppDataDir + QStringLiteral("mime.ini");
    // The MIME file is optional; when it is absent, MimeTable is not loaded from it.
    if (QFileInfo::exists(mimeFile))
        MimeTable.LoadFromFile(mimeFile);

    FView.CreateThumbCacheAndLoadPasswords();

    // Zooms between 1 and 49 or above 200 become 100, e.g. 30 or 250. Zoom 0 (fit window) and 50
    // to 200 stay, and a negative value is left as it is.
    if ((VideoZoom > 0 && VideoZoom < 50) || VideoZoom > 200)
        VideoZoom = 100;
    // Only 0, 50, 100 and 200 have menu items; a kept value such as 75 checks none.
    FView.CheckVideoZoomItem(
        VideoZoom == 0 || VideoZoom == 50 || VideoZoom == 100 || VideoZoom == 200 ? VideoZoom : -1);

    // Overwritten at each start, so the stored values give the running program's version and path.
    Version = ProgramVersion;
    ExeName = QCoreApplication::applicationFilePath();

    // Honoured for this run only.
    FStorage.DeleteValue(QStringLiteral("DeveloperVersion"));

    if (DefDropProjectFolder.isEmpty())
        DefDropProjectFolder = QStringLiteral("{ Drop Basket }");

    if (DefDestDir.isEmpty()) {
        // SpecialFolder results are joined directly to a name, so they are taken to end in a
        // slash; the home path is given one explicitly.
        QString folder = SpecialFolder(QStandardPaths::DownloadLocation);
        if (folder.isEmpty())
            folder = SpecialFolder(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty())
            folder = AddPathSlash(QDir::homePath());
        DefDestDir = folder + QStringLiteral("Pelmora");
    }
    DefDestDir = AddPathSlash(DefDestDir);
    FullDefDestDir = DefDestDir;
    CreateFolderPath(DefDestDir);
}

void TProgramSettings::UpdateSettings()
{
    FDM.SetProxyParams(ProxyParamsFromSettings(ProxySettings));
    FDM.SetUserAgent(UserAgent.isEmpty() ? DefaultDownloadUserAgent : UserAgent);
    FDM.SetMaxConcurrents(ParallelConnections);
    // The speed is stored in KB/s and the manager takes bytes. Widening to 64 bits before
    // multiplying keeps large values from overflowing: 512 becomes 524288.
    FDM.SetMaxBytesPerSec(int64_t(MaxDownloadSpeed) * 1024);
    FDM.SetAttempts(Attempts);
    FDM.SetPauseBetweenAttempts(PauseBetweenAttempts);
    // Stored in MB: 100 becomes 104857600 bytes.
    FDM.SetMinFreeSpace(int64_t(MinDiskFreeSpace) * 1048576);

    // Seconds become milliseconds in 64 bits, clamped to int. A pause of 3000000 s would overflow
    // 32 bits and becomes INT_MAX; a negative pause becomes 0.
    FView.SetSlideshowInterval(int(std::clamp<int64_t>(int64_t(SlideshowPause) * 1000, 0, INT_MAX)));
    // The manager runs at least one connection whatever is stored; the label says what it runs.
    FView.SetConnectionInfo(ConnectionInfoText(MaxDownloadSpeed, FDM.MaxConcurrents()));
    FView.SetTrayDoubleClickShows(!SingleClickToOpen);
    FView.SetAutoPlayChecked(AutoPlayAudioVideo);
    FView.SetTrayAutoHide(MinimizeToTray);
}

bool TProgramSettings::WriteSettings()
{
    // Only Exception is caught. Its message is shown, and false is returned.
    try {
        FStorage.Write();
        return true;
    } catch (const Exception &e) {
        ShowErrorBox(e.Message());
        return false;
    }
}

void TProgramSettings::ApplyThumbCacheDirChange(const QString &AOldDir)
{
    // An emptied folder means the default one, as at start-up.
    if (ThumbCacheDir.isEmpty())
        ThumbCacheDir = ProjectsDir;
    // An unchanged folder means nothing is deleted or created.
    if (ThumbCacheDir == AOldDir)
        return;
    FView.RefreshShownNode();
    // The old folder's caches are deleted rather than moved, so the new folder starts empty.
    DeleteThumbCaches(AOldDir);
    CreateFolderPath(ThumbCacheDir);
}

void TProgramSettings::PreferencesExecute()
{
    // Captured before the dialog can change ThumbCacheDir. Cancelling returns with nothing applied
    // or written.
    const QString oldThumbCacheDir = ThumbCacheDir;
    if (!FView.ShowProgramSettings(0))
        return;
    UpdateSettings();
    WriteSettings();
    UpdateConnectionsMenu();
    ApplyThumbCacheDirChange(oldThumbCacheDir);
    // A non-empty NewAppDataDir offers a restart; declining leaves the program running as it is.
    if (!NewAppDataDir.isEmpty() &&
        AskConfirmation(QStringLiteral("Do you want to restart the application to apply the changes?")))
        FView.RestartApplication();
}

void TProgramSettings::ConnectionInfoClick()
{
    const QString oldThumbCacheDir = ThumbCacheDir;
    // Same sequence as PreferencesExecute, opened at page 2 and without the restart question.
    if (!FView.ShowProgramSettings(2))
        return;
    UpdateSettings();
    WriteSettings();
    UpdateConnectionsMenu();
    // The dialog's other pages are open from here too.
    ApplyThumbCacheDirChange(oldThumbCacheDir);
}

void TProgramSettings::ConnectionsItemClick(int Tag)
{
    FDM.SetMaxConcurrents(Tag);
    // Read back from the manager, which may not take Tag as given. UpdateSettings then pushes this
    // value again and refreshes the label.
    ParallelConnections = FDM.MaxConcurrents();
    UpdateConnectionsMenu();
    UpdateSettings();
}

void TProgramSettings::UpdateConnectionsMenu()
{
    // The view unchecks the other items; a count outside 1 to 10 returns without touching the
    // menu.
    for (const TConnectionsItem &item : ConnectionsMenuItems()) {
        if (item.Tag == FDM.MaxConcurrents()) {
            FView.CheckConnectionsItem(item.Tag);
            return;
        }
    }
}
