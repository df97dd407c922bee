/*
 * Defines the stored program settings as globals with their built-in defaults and binds each to a
 * storage by key name and value type. BindProgramSettings gives the storage the address of every
 * global, so the storage reads into and writes from these variables directly; as globals they
 * outlive any storage. CreateSettingsStorage builds the one shared storage and binds it, leaving
 * reading to the caller. WriteStyleName uses a short-lived storage of its own for a single value.
 */
#include "IGGlobalSettings.h"

#include "IGGlobal.h"

const QString SettingsKeyPath = QStringLiteral("Software\\Corvane\\Pelmora");

// Starts from TProxySettings' own defaults: no proxy, port 1080, SOCKS version 0.
TProxySettings ProxySettings;
QString UserAgent;
// Five tries with 20 seconds between them, until a stored value replaces them.
int32_t Attempts = 5;
int32_t PauseBetweenAttempts = 20;
QString LastCopyDir;
int32_t MinSize = -1;
int32_t MaxSize = -1;
int32_t MinWidth = -1;
int32_t MinHeight = -1;
bool CompactDownloads = true;
// Zero is only a placeholder for these layout values; whatever the window copies in and the
// storage then reads takes its place.
int32_t FormLeft = 0;
int32_t FormTop = 0;
int32_t FormWidth = 0;
int32_t FormHeight = 0;
bool Maximized = false;
bool ImageShrink = true;
int32_t ImagesLVWidth = 0;
int32_t ProjectTVWidth = 0;
int32_t DownloadsLVHeight = 0;
int32_t DStatusColumnWidth = 0;
int32_t DSizeColumnWidth = 0;
int32_t DDoneColumnWidth = 0;
int32_t DAvgSpeedColumnWidth = 0;
// Five seconds per picture, in forward order (0).
int32_t SlideshowPause = 5;
int32_t SlideshowOrder = 0;
int32_t DBLeft = 0;
int32_t DBTop = 0;
bool ShowDropBasket = true;
QString DefDestDir;
QString FullDefDestDir;
bool CreateSubfolders = true;
bool FirstTimeOpenRepository = true;
bool FirstRun = true;
bool SpeedLimitWarning = true;
QString Version;
QString ExeName;
int32_t JFFWidth = 0;
int32_t JFFHeight = 0;
int32_t PSFWidth = 0;
int32_t PSFHeight = 0;
int32_t LFWidth = 0;
int32_t LFHeight = 0;
QString DefDropProjectFolder;
bool UseWizardWhenDropUrl = true;
bool StartDroppedProjectsImmediately = true;
bool ConfirmDeleteImages = true;
bool ConfirmDeleteProject = true;
bool DeletePicturesWhenDeletingProject = false;
bool RememberSelectedFile = true;
bool AutoPlayAudioVideo = false;
bool ActiveSelectLastPic = false;
bool AutoSelectNewPic = false;
bool NotifyProjectCompleted = true;
bool SingleClickToOpen = true;
bool MinimizeToTray = false;
bool MinimizeByEscape = false;
bool AutoSelectStartedProjects = false;
bool DeleteFilesToRecycleBin = false;
bool DeveloperVersion = false;
QString LastUsedTemplate;
// A comma-separated list of MIME types, the starting choice before anything is stored.
QString LastUsedMime = QStringLiteral("image/jpeg,image/gif,image/png");
QString DownloadPageURL = QStringLiteral("https://www.pelmora.example/downloads/");
// Thirty megabytes of free disk space is the starting minimum.
int32_t MinDiskFreeSpace = 30;
// 100 percent, actual size; 0 would fit the window.
int32_t VideoZoom = 100;
// 0 starts the file list as thumbnails.
int32_t ViewStyle = 0;
QString ThumbCacheDir;
// Zero means no speed limit until a stored value sets one.
int32_t MaxDownloadSpeed = 0;
int32_t ParallelConnections = 5;

// Empty until CreateSettingsStorage; each later call destroys the previous storage, so a reference
// taken from an earlier call must not be kept.
std::unique_ptr<TRegistryStorage> SettingsStorage;

void BindProgramSettings(TRegistryStorage &S)
{
    // Proxy host, user and password are bound as short strings, in line with the 255-character
    // limit noted on those fields.
    S.AddValue(QStringLiteral("UseProxy"), vtInteger, &ProxySettings.UseProxy);
    S.AddValue(QStringLiteral("SocksHost"), vtShortString, &ProxySettings.Host);
    S.AddValue(QStringLiteral("SocksPort"), vtInteger, &ProxySettings.Port);
    S.AddValue(QStringLiteral("SocksVersion"), vtInteger, &ProxySettings.Version);
    S.AddValue(QStringLiteral("SocksUserID"), vtShortString, &ProxySettings.UserID);
    S.AddValue(QStringLiteral("SocksPassword"), vtShortString, &ProxySettings.Password);
    S.AddValue(QStringLiteral("UserAgent"), vtString, &UserAgent);
    S.AddValue(QStringLiteral("Attempts"), vtInteger, &Attempts);
    S.AddValue(QStringLiteral("PauseBetweenAttempts"), vtInteger, &PauseBetweenAttempts);
    S.AddValue(QStringLiteral("LastCopyDir"), vtString, &LastCopyDir);
    S.AddValue(QStringLiteral("MinSize"), vtInteger, &MinSize);
    S.AddValue(QStringLiteral("MaxSize"), vtInteger, &MaxSize);
    S.AddValue(QStringLiteral("MinWidth"), vtInteger, &MinWidth);
    S.AddValue(QStringLiteral("MinHeight"), vtInteger, &MinHeight);
    // Reset just before binding, so each binding starts this value from true rather than from
    // whatever an earlier read left in it; no other setting is reset here, the rest keep their
    // current values.
    CompactDownloads = true;
    S.AddValue(QStringLiteral("CompactDownloads"), vtBool, &CompactDownloads);
    S.AddValue(QStringLiteral("FormLeft"), vtInteger, &FormLeft);
    S.AddValue(QStringLiteral("FormTop"), vtInteger, &FormTop);
    S.AddValue(QStringLiteral("FormWidth"), vtInteger, &FormWidth);
    S.AddValue(QStringLiteral("FormHeight"), vtInteger, &FormHeight);
    S.AddValue(QStringLiteral("Maximized"), vtBool, &Maximized);
    S.AddValue(QStringLiteral("ImageShrink"), vtBool, &ImageShrink);
    S.AddValue(QStringLiteral("ImagesLVWidth"), vtInteger, &ImagesLVWidth);
    S.AddValue(QStringLiteral("ProjectTVWidth"), vtInteger, &ProjectTVWidth);
    S.AddValue(QStringLiteral("DownloadsLVHeight"), vtInteger, &DownloadsLVHeight);
    S.AddValue(QStringLiteral("DStatusColumnWidth"), vtInteger, &DStatusColumnWidth);
    S.AddValue(QStringLiteral("DSizeColumnWidth"), vtInteger, &DSizeColumnWidth);
    S.AddValue(QStringLiteral("DDoneColumnWidth"), vtInteger, &DDoneColumnWidth);
    S.AddValue(QStringLiteral("DAvgSpeedColumnWidth"), vtInteger, &DAvgSpeedColumnWidth);
    S.AddValue(QStringLiteral("SlideshowPause"), vtInteger, &SlideshowPause);
    S.AddValue(QStringLiteral("SlideshowOrder"), vtInteger, &SlideshowOrder);
    S.AddValue(QStringLiteral("DBLeft"), vtInteger, &DBLeft);
    S.AddValue(QStringLiteral("DBTop"), vtInteger, &DBTop);
    S.AddValue(QStringLiteral("ShowDropBasket"), vtBool, &ShowDropBasket);
    S.AddValue(QStringLiteral("DefDestDir"), vtString, &DefDestDir);
    S.AddValue(QStringLiteral("FullDefDestDir"), vtString, &FullDefDestDir);
    S.AddValue(QStringLiteral("CreateSubfolders"), vtBool, &CreateSubfolders);
    S.AddValue(QStringLiteral("FirstTimeOpenRepository"), vtBool, &FirstTimeOpenRepository);
    S.AddValue(QStringLiteral("FirstRun"), vtBool, &FirstRun);
    S.AddValue(QStringLiteral("SpeedLimitWarning"), vtBool, &SpeedLimitWarning);
    S.AddValue(QStringLiteral("Version"), vtString, &Version);
    S.AddValue(QStringLiteral("ExeName"), vtString, &ExeName);
    S.AddValue(QStringLiteral("JFFWidth"), vtInteger, &JFFWidth);
    S.AddValue(QStringLiteral("JFFHeight"), vtInteger, &JFFHeight);
    S.AddValue(QStringLiteral("PSFWidth"), vtInteger, &PSFWidth);
    S.AddValue(QStringLiteral("PSFHeight"), vtInteger, &PSFHeight);
    S.AddValue(QStringLiteral("LFWidth"), vtInteger, &LFWidth);
    S.AddValue(QStringLiteral("LFHeight"), vtInteger, &LFHeight);
    S.AddValue(QStringLiteral("DefDropProjectFolder"), vtString, &DefDropProjectFolder);
    S.AddValue(QStringLiteral("UseWizardWhenDropUrl"), vtBool, &UseWizardWhenDropUrl);
    S.AddValue(QStringLiteral("StartDroppedProjectsImmediately"), vtBool, &StartDroppedProjectsImmediately);
    S.AddValue(QStringLiteral("ConfirmDeleteImages"), vtBool, &ConfirmDeleteImages);
    S.AddValue(QStringLiteral("ConfirmDeleteProject"), vtBool, &ConfirmDeleteProject);
    S.AddValue(QStringLiteral("DeletePicturesWhenDeletingProject"), vtBool,
               &DeletePicturesWhenDeletingProject);
    S.AddValue(QStringLiteral("RememberSelectedFile"), vtBool, &RememberSelectedFile);
    S.AddValue(QStringLiteral("AutoPlayAudioVideo"), vtBool, &AutoPlayAudioVideo);
    S.AddValue(QStringLiteral("ActiveSelectLastPic"), vtBool, &ActiveSelectLastPic);
    S.AddValue(QStringLiteral("AutoSelectNewPic"), vtBool, &AutoSelectNewPic);
    S.AddValue(QStringLiteral("NotifyProjectCompleted"), vtBool, &NotifyProjectCompleted);
    S.AddValue(QStringLiteral("SingleClickToOpen"), vtBool, &SingleClickToOpen);
    S.AddValue(QStringLiteral("MinimizeToTray"), vtBool, &MinimizeToTray);
    S.AddValue(QStringLiteral("MinimizeByEscape"), vtBool, &MinimizeByEscape);
    S.AddValue(QStringLiteral("AutoSelectStartedProjects"), vtBool, &AutoSelectStartedProjects);
    S.AddValue(QStringLiteral("DeleteFilesToRecycleBin"), vtBool, &DeleteFilesToRecycleBin);
    S.AddValue(QStringLiteral("DeveloperVersion"), vtBool, &DeveloperVersion);
    S.AddValue(QStringLiteral("LastUsedTemplate"), vtString, &LastUsedTemplate);
    S.AddValue(QStringLiteral("LastUsedMime"), vtString, &LastUsedMime);
    S.AddValue(QStringLiteral("DownloadPageURL"), vtString, &DownloadPageURL);
    S.AddValue(QStringLiteral("MinDiskFreeSpace"), vtInteger, &MinDiskFreeSpace);
    S.AddValue(QStringLiteral("VideoZoom"), vtInteger, &VideoZoom);
    S.AddValue(QStringLiteral("ViewStyle"), vtInteger, &ViewStyle);
    // AppDataDir is bound here, so reading this storage can replace the folder InitGlobals
    // computed; paths built from AppDataDir before that read keep the old folder.
    S.AddValue(QStringLiteral("AppDataDir"), vtString, &AppDataDir);
    S.AddValue(QStringLiteral("ThumbCacheDir"), vtString, &ThumbCacheDir);
    S.AddValue(QStringLiteral("MaxDownloadSpeed"), vtInteger, &MaxDownloadSpeed);
    S.AddValue(QStringLiteral("ParallelConnections"), vtInteger, &ParallelConnections);
}

TRegistryStorage &CreateSettingsStorage()
{
    // The current user's settings key; assigning destroys any earlier storage.
    SettingsStorage = std::make_unique<TRegistryStorage>(SettingsKeyPath, TRegRoot::HKEY_CURRENT_USER);
    BindProgramSettings(*SettingsStorage);
    // The reference stays valid until the next call or until SettingsStorage is reset.
    return *SettingsStorage;
}

void WriteStyleName()
{
    // A separate storage bound to StyleName alone, so this write has no other bound value and the
    // shared SettingsStorage is not used; StyleName is never bound in BindProgramSettings.
    TRegistryStorage storage(SettingsKeyPath, TRegRoot::HKEY_CURRENT_USER);
    storage.AddValue(QStringLiteral("StyleName"), vtString, &StyleName);
    storage.Write();
}
