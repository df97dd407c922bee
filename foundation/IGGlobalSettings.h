#pragma once

// The program settings kept under "Software\Corvane\Pelmora": program-wide
// variables with their built-in defaults, and their binding to the settings
// storage. AppDataDir (IGGlobal.h) is one of them; StyleName (IGGlobal.h) is
// kept under the same key but read and written on its own.

#include "RegistryStorage.h"

#include <QString>

#include <cstdint>
#include <memory>

// The proxy part of the settings, field for field the download manager's
// proxy record (the application copies it over).
struct TProxySettings {
    int32_t UseProxy = 0; // 0 direct, 1 HTTP proxy, 2 SOCKS proxy
    QString Host;         // at most 255 characters
    int32_t Port = 1080;
    int32_t Version = 0; // 0 SOCKS4, 1 SOCKS4A, 2 SOCKS5
    QString UserID;      // at most 255 characters
    QString Password;    // scrambled (ScrambleText with PasswordScrambleKey)
};

extern const QString SettingsKeyPath; // "Software\Corvane\Pelmora" under HKEY_CURRENT_USER

extern TProxySettings ProxySettings;
extern QString UserAgent; // empty: the manager gets the built-in browser string
extern int32_t Attempts;
extern int32_t PauseBetweenAttempts; // seconds
extern QString LastCopyDir;
// Limits offered to new projects; -1 none.
extern int32_t MinSize;
extern int32_t MaxSize;
extern int32_t MinWidth;
extern int32_t MinHeight;
extern bool CompactDownloads;
// Main window layout: the window copies its designed layout in before binding.
extern int32_t FormLeft;
extern int32_t FormTop;
extern int32_t FormWidth;
extern int32_t FormHeight;
extern bool Maximized;
extern bool ImageShrink;
extern int32_t ImagesLVWidth;
extern int32_t ProjectTVWidth;
extern int32_t DownloadsLVHeight;
extern int32_t DStatusColumnWidth;
extern int32_t DSizeColumnWidth;
extern int32_t DDoneColumnWidth;
extern int32_t DAvgSpeedColumnWidth;
extern int32_t SlideshowPause; // seconds
extern int32_t SlideshowOrder; // 0 forward, 1 backward, 2 random
extern int32_t DBLeft;
extern int32_t DBTop;
extern bool ShowDropBasket;
extern QString DefDestDir;     // ends with "/" after start-up
extern QString FullDefDestDir; // copy of DefDestDir made at every start
extern bool CreateSubfolders;
extern bool FirstTimeOpenRepository;
extern bool FirstRun;
extern bool SpeedLimitWarning;
extern QString Version; // program version of the last run
extern QString ExeName; // program path of the last run
extern int32_t JFFWidth;
extern int32_t JFFHeight;
extern int32_t PSFWidth;
extern int32_t PSFHeight;
extern int32_t LFWidth;
extern int32_t LFHeight;
extern QString DefDropProjectFolder; // tree folder path joined by "/"
extern bool UseWizardWhenDropUrl;
extern bool StartDroppedProjectsImmediately;
extern bool ConfirmDeleteImages;
extern bool ConfirmDeleteProject;
extern bool DeletePicturesWhenDeletingProject;
extern bool RememberSelectedFile;
extern bool AutoPlayAudioVideo;
extern bool ActiveSelectLastPic;
extern bool AutoSelectNewPic;
extern bool NotifyProjectCompleted;
extern bool SingleClickToOpen;
extern bool MinimizeToTray;
extern bool MinimizeByEscape;
extern bool AutoSelectStartedProjects;
extern bool DeleteFilesToRecycleBin;
extern bool DeveloperVersion; // read once, never written back
extern QString LastUsedTemplate;
extern QString LastUsedMime;
extern QString DownloadPageURL;
extern int32_t MinDiskFreeSpace; // MB
extern int32_t VideoZoom;        // percent; 0 fits the window
extern int32_t ViewStyle;        // file list view: 0 thumbnails, 2 list, 3 details
extern QString ThumbCacheDir;
extern int32_t MaxDownloadSpeed; // KB/s; 0 or less: no limit
extern int32_t ParallelConnections;

// The one storage of the settings; made by CreateSettingsStorage, owned here.
extern std::unique_ptr<TRegistryStorage> SettingsStorage;

// Binds the settings above to the storage, in their stored order.
void BindProgramSettings(TRegistryStorage &Storage);
// Makes SettingsStorage on the settings key with every setting bound (reading
// is the caller's step).
TRegistryStorage &CreateSettingsStorage();
// Writes StyleName under the settings key (the theme menu's choice).
void WriteStyleName();
