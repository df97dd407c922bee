#pragma once

#include "FileListView.h"
#include "IGClasses.h"
#include "MainWindowIntf.h"
#include "MyWalpaper.h"
#include "ProgramSettings.h"
#include "SpeedAverage.h"
#include "StatusPanel.h"
#include "TrayIcon.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <QSet>
#include <atomic>
#include <functional>
#include <memory>

class QAction;
class QAudioOutput;
class QCheckBox;
class QGroupBox;
class QMediaPlayer;
class QMovie;
class QPushButton;
class QScrollArea;
class QSlider;
class QThreadPool;
class QToolBar;
class QToolButton;
class TMediaProbe;
class TPropImage;
struct TBytePatch;
struct TIndexCheck;
class TVideoWindow;
class QVideoSink;
class QIODevice;
class TfrmFullScreen;
class QKeyEvent;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TMultiStringList;
class TfrmDropBasket;
struct TProjectListRun;
class TUrlDropTarget;
class TZTreeView;
class TfrmBrowser;
class TPLTabPage;
class QToolButton;
class QWebEngineView;
class TTreeViewFiler;
class TFilterSettings;
class TArchiveExtractor;
class TThumbCache;
class QToolButton;
class TLiteFileList;

enum TSortMode { smOneNode, smFull };

// Kinds of file the preview shows.
enum TFileType { ftImage, ftVideo, ftAudio, ftOther, ftError };
// Where navigation moves the file list's selection.
enum TMoveOrder { moNext, moPrevious, moRandom, moFirst, moLast, moNextFolder, moPrevFolder };

// Images of the tree and the download list, by their index.
enum TMainImage : int {
    imgProjectStopped = 3,
    imgProjectQueued = 5,
    imgProjectStarted = 6,
    imgProjectFinished = 9,
    imgProjectRoot = 22,
    imgFolder = 23,
    imgFolderOpen = 24,
    imgBrowser = 39,
    imgRowFree = 100,
    imgRowStarting,
    imgRowConnecting,
    imgRowVerifying,
    imgRowDownloading,
    imgRowPage,
    imgStripCollapse,
    imgStripExpand,
};
QIcon MainImage(int Index);
int ProjectStatusImage(TIGProjectStatus Status);

// Helpers of the window's parts.
// "1,234,567": groups of three digits, the leading one without zeros.
QString FormatThousands(qint64 Value);
// Microseconds as "hh:mm:ss" (rounded to the second); "N/A" for the lowest value.
QString FormatDuration(qint64 Value);
QString StripLeadingTabs(const QString &Text);
void CenterInfoPanel(QWidget *Panel);
bool IsCustomThemeActive();
// "(1,500)    " after a project node with files; empty otherwise.
QString ProjectCountText(const QTreeWidgetItem *Node);
// Whether a media player left to a busy demuxer is still there: the process
// then ends without waiting for it.
bool MediaPlayersLeft();

// Free space of the file system that holds Path (or its nearest existing
// parent). False with Error set when it cannot be told. Tests replace it.
using TFreeSpaceFunc =
    std::function<bool(const QString &Path, qint64 &FreeBytes, QString &Root, QString &Error)>;
extern TFreeSpaceFunc FreeDiskSpace;
bool SystemFreeDiskSpace(const QString &Path, qint64 &FreeBytes, QString &Root, QString &Error);

// "1 file", "2,500 files": a count in the user's number format with its noun.
QString CountText(qint64 Count, const QString &Noun);
// "1,113 KB/s": a speed in bytes per second, in the user's number format.
QString SpeedText(double BytesPerSecond);
// Why a download failed, for the user: "HTTP 404", "connection refused",
// "timed out", "the disk is full", or the client's own words.
QString DownloadFailureReason(const TDownloadItem *Item);

// The site password list: host, user name, scrambled password.
extern std::unique_ptr<TMultiStringList> SitePasswords;

// The main window of the program: project tree, download list, status bar
// and the queue of projects.
class TfrmPelmora : public QMainWindow, public TProgramSettingsView, public TMainWindowIntf
{
    Q_OBJECT
public:
    explicit TfrmPelmora(QWidget *Parent = nullptr);
    ~TfrmPelmora() override;

    // ---- Window ----
    // Shows the window (from the tray or minimised), brings it to the front
    // and focuses it: what a second start of the program asks for.
    void RestoreWindow();
    void UpdateCaption();
    void RestoreWindowPosition();
    void SaveWindowPosition();
    // Gives the panes their stored sizes, each kept usable within the window;
    // done once the window is laid out at its size (the file list once its
    // page is first shown).
    void RestorePaneSizes();
    void RestoreImagesPane();
    QString Status(int Index) const;
    void SetStatus(int Index, const QString &Text);
    // Lines the panel's tooltip adds below its text (until the next SetStatus).
    void SetStatusDetails(int Index, const QString &Details);
    QString StatusToolTip(int Index) const;
    // A tray balloon; without a tray the desktop's notification service;
    // status panel 1 where there is neither.
    void ShowBalloon(const QString &Title, const QString &Text, bool Warning = false);
    // What the window's own downloads came to: on status panel 1 while no
    // project speaks there, else as a balloon, and in a box where no balloon
    // can be shown (a box only when Boxed; a passing notice goes to the panel).
    void TellOwnOutcome(const QString &Title, const QString &Text, bool Warning, bool Boxed = true);
    // Runs the shutdown once; true when every save went through.
    bool FinalizeApp();
    bool Closing() const { return FClosing; }

    // ---- Project tree ----
    TZTreeView *tvProjects = nullptr;
    QTreeWidgetItem *GetNearestNode() const;
    TIGProject *GetNearestProject() const;
    bool IsProjectsOrFoldersSelected() const;
    QTreeWidgetItem *GetNearestNodeForCreatingProject() const;
    static bool CanCreateProject(const QTreeWidgetItem *Node);
    void UpdateNode(QTreeWidgetItem *Node);
    // Orders two siblings by the sort mode: folders first, folders by caption.
    int tvProjectsCompare(const QTreeWidgetItem *A, const QTreeWidgetItem *B) const;
    void SortChildren(QTreeWidgetItem *Parent, TSortMode Mode);
    void LoadProjectTree();
    void SaveProjects(TIGProject *Project);
    void InitProject(TIGProject *Project);
    QTreeWidgetItem *InsertProject(TIGProject *Project, QTreeWidgetItem *ANode, bool StartImmediately,
                                   bool AutoSelect);
    void LoadLostProjects();
    void StopSelectedProjects();
    TIGProjects *Projects() const { return FProjects.get(); }
    QTreeWidgetItem *ProjectRoot() const { return FProjectRoot; }
    QTreeWidgetItem *BrowserNode() const { return FBrowserNode; }
    // Problems met while loading the tree and the projects (shown on the status bar).
    QStringList LoadProblems() const { return FLoadProblems; }

    // ---- Queue ----
    TIGProject *StartNextProject();
    bool CheckDiskFreeSpace(TIGProject *Project, bool StopAll);
    // A download's file (FileName, in the folder it was written to) met a
    // full disk or the minimum free space; Own: one of the window's own downloads.
    void DiskFullReached(const QString &FileName, bool Own);
    // Stops the projects and keeps Reason in their message until they run again.
    void StopProjectsFor(const QList<TIGProject *> &Stopping, const QString &Reason);
    // The queued projects and the running one.
    QList<TIGProject *> ProjectsToRun() const;
    void CalcReadyToContribute(TIGProject *Project);
    void StartProjectCommand(TIGProject *Project);
    int FilesDownloaded() const { return FFilesDownloaded; }

    // ---- Download list ----
    QTreeWidget *lvDownloadItems = nullptr;
    void RemoveIdleDownloadRows();

    // ---- Site passwords ----
    void DoGetPassword(const QString &Host, QString &UserName, QString &Password) const;
    void DoSetPassword(const QString &Host, const QString &UserName, const QString &Password);

    // ---- TMainWindowIntf ----
    void SetSitePassword(const QString &Url, const QString &UserName, const QString &Password) override;
    void GetSitePassword(const QString &Url, QString &UserName, QString &Password) const override;
    void DownloadProject(const QString &Url, const QString &Referer) override;
    void HidePlayer() override;
    TDownloadManager *DownloadManager() const override { return DM; }
    const QTreeWidget *ProjectTree() const override;

    // ---- TProgramSettingsView ----
    void ImportFromPreviousVersions() override;
    void CreateThumbCacheAndLoadPasswords() override;
    void CheckVideoZoomItem(int Zoom) override;
    void SetSlideshowInterval(int Msec) override;
    void SetConnectionInfo(const QString &Text) override;
    void SetTrayDoubleClickShows(bool On) override;
    void SetAutoPlayChecked(bool On) override;
    void SetTrayAutoHide(bool On) override;
    void CheckConnectionsItem(int Tag) override;
    bool ShowProgramSettings(int Page) override;
    void RefreshShownNode() override;

    // Actions, by their names.
    QAction *actStart = nullptr, *actResume = nullptr, *actStop = nullptr, *actStartAll = nullptr,
            *actStopAll = nullptr, *miResetAllProjects = nullptr, *actRename = nullptr, *actExit = nullptr,
            *actFindActiveProject = nullptr, *actPreferences = nullptr;
    QMenu *pmProjects = nullptr;
    QMenu *miNumberOfConnections = nullptr;
    QTimer *tmStart = nullptr;
    QTimer *BGTimer = nullptr;
    // A window command with its object name. It does nothing once shutdown
    // has begun or while the commands are suspended; with AddToWindow its
    // shortcut works anywhere in the window.
    QAction *NewAction(const char *Name, const QString &Caption, std::function<void()> Fn,
                       bool AddToWindow = true);
    // Re-evaluates which actions are enabled.
    void UpdateActions();

    TDownloadManager *DM = nullptr;

    // ---- File list, its filter and archives (PLMainFiles.cpp) ----
    TFileListView *lvImages = nullptr;
    QWidget *panFilter = nullptr;
    QWidget *panCurrPath = nullptr;
    QLabel *lblCurrentFolder = nullptr;
    QToolButton *btnDisplayAll = nullptr, *btnDisplayNew = nullptr, *btnDisplayFav = nullptr,
                *btnFilterSetup = nullptr, *btnSelectFolder = nullptr, *btnViewList = nullptr,
                *btnViewReport = nullptr, *btnViewThumbs = nullptr;
    QAction *actMarkAsFavorite = nullptr, *actMarkAsViewed = nullptr, *actMarkAsUnviewed = nullptr,
            *actSelectAll = nullptr;
    QTimer *PreviewTimer = nullptr;
    QTimer *ThumbRepaintTimer = nullptr;
    // Thumbnail box at 96 DPI.
    int ThumbW = 126, ThumbH = 110;
    void tvProjectsChange(QTreeWidgetItem *Node);
    void ClearImageList();
    bool AddImageToList(const QString &Name, int64_t Size, int W, int H, bool ANew, bool AJustAdded,
                        bool AFavorite);
    void AddImagesFromProject(TIGProject *Project);
    void AddImagesFromArchive();
    void RefreshImageList();
    void DeleteImageFromList(int Index, TIGProject *AProject = nullptr);
    TIGProject *GetProjectByIndex(int Index) const;
    void SelectImageItem(int Index);
    int GetActiveListItem() const;
    void UpdateFileCountInfo(const QString &ANoun = QStringLiteral("file"));
    void UpdateListViewThumbView();
    void ChangeViewStyle(int Tag);
    int lvImagesDataFind(const QString &Text, int StartIndex, bool Wrap);
    void lvImagesDblClick();
    void MarkFileAsViewed(int Index, bool Viewed);
    void MarkFileAsFavorite(int Index, bool Favorite);
    // Runs Fn for every selected row, with the progress bar for more than one.
    void ForSelectedFiles(const std::function<void(int Row)> &Fn);
    void MarkSelectedFilesAsViewed(bool Viewed);
    void MarkSelectedFilesAsFavorite(bool Favorite);
    void OpenArchiveFile(const QString &FileName);
    void _OnStartProgress();
    void _OnProgress(int Current, int Max);
    void _OnStopProgress();
    void _OnResumeProgress(int Percents);
    TLiteFileList *FileList() const { return FFileList.get(); }
    TItemInfo *ItemInfo(int Row) const;
    TFilterSettings *FilterSettings() const { return FFilterSettings.get(); }
    TArchiveExtractor *ArchiveExtractor() const { return FArchiveExtractor.get(); }
    TThumbCache *ThumbCache() const { return FThumbCache.get(); }
    TIGProject *CurrentProject() const { return FCurrentProject; }
    TViewStyle SaveViewStyle() const { return FSaveViewStyle; }
    // Files stat-ed or measured for the list's rows (a test hook).
    int64_t RowsMeasured() const { return FRowsMeasured; }
    // Shows the web browser's page for its node (the browser tabs fill it).
    void ShowBrowserPage();

    // ---- Main commands and deleting (PLMainCommands.cpp) ----
    QAction *actNewFolder = nullptr, *actUpOneLevel = nullptr, *actSortProject = nullptr,
            *actDeleteCompletedProjects = nullptr, *actProperties = nullptr, *actDeleteProject = nullptr,
            *actAbout = nullptr;
    void DeleteProjectNode(QTreeWidgetItem *Node, bool DeleteFiles, bool Recycle);
    // Moves a folder or project node onto Target as a drop would; false when refused.
    bool MoveTreeNode(QTreeWidgetItem *Dragged, QTreeWidgetItem *Target);
    // The project settings dialog for the project; true when confirmed.
    std::function<bool(TIGProject *Project)> EditProjectSettingsHook;

    // ---- Housekeeping: download strip, background tick, speed, theme (PLMainHousekeeping.cpp) ----
    QMenu *pmStyles = nullptr;
    QMenu *pmDownloadItems = nullptr;
    QAction *CopyURL1 = nullptr;
    // Collapses the download list to its strip, or expands it again.
    void pbDownlodStatusClick();
    bool DownloadListShown() const;
    void pmDownloadItemsPopup();
    void BGTimerTimer();
    void StyleMenuItemClick(const QString &Name);
    TSpeedAverage &Speed() { return FSpeed; }
    // The tray icon's menu and clicks, and minimising to the tray.
    QMenu *pmTray = nullptr;
    void TrayIconClick();
    void TrayIconDblClick();
    void OnTrayIconClick();
    void TrayIconBalloonClick();

    // ---- File actions and the gallery (PLMainFileActions.cpp) ----
    QAction *actCopyTo = nullptr, *actDelete = nullptr, *actShellOpen = nullptr, *actShellEdit = nullptr,
            *actCopyUrl = nullptr, *actCopyPageUrl = nullptr, *actOpenWebPage = nullptr,
            *actOpenPicFolder = nullptr, *actSetWallpaperCenter = nullptr, *actSetWallpaperTile = nullptr,
            *actSetWallpaperStretch = nullptr, *actShareImage = nullptr, *actOpenInBrowser = nullptr,
            *actOpenProjectFolder = nullptr, *actContribute = nullptr, *actEMailFiles = nullptr;
    QMenu *miFiles = nullptr;
    QMenu *pmImages = nullptr;
    QMenu *pmLink = nullptr;
    // Gives the file shortcuts (Ctrl+C, Delete, open, edit) to a widget whose
    // focus they follow: the file list, and the preview.
    void AddFileActionShortcuts(QWidget *Widget);
    // Drops pmLink down below the preview's link button.
    void ToolButton15Click(QWidget *Button);
    void panContributeClick();
    void SetWallpaper(TWallpaperStyle Style);
    // The rows a file command works on, in ascending order.
    QList<int> TakenRows() const;
    // The folder picker of "Copy To..."; empty when cancelled.
    std::function<QString(const QString &StartDir)> SelectCopyDirHook;
    // Where OpenUrl sends an address instead of a new tab (tests).
    std::function<void(const QString &Url)> OpenUrlHook;
    // The gallery dialog; returns the gallery id (0 none, -1 not a number).
    std::function<int32_t(TIGProject *Project)> ShowContributeHook;

    // ---- Project settings, site passwords and MIME table (PLMainSettings.cpp) ----
    QAction *actPasswords = nullptr, *miMimeTypes = nullptr;
    TMultiStringList *SitePasswordList() const override;

    // ---- The window's own keys and "Show Queued Links..." (PLMainKeys.cpp) ----
    QAction *miShowQueuedLinks = nullptr;
    // True when the focus is where the window's keys apply: the project tree,
    // the file list or the preview, never a text input or a browser tab.
    bool WindowKeysApply(const QWidget *Focus) const;
    // Delete, F5, Left and Right; true when the key was consumed.
    bool FormKeyDown(const QWidget *Focus, const QKeyEvent *Event);
    // Enter, Esc, Space, "*" and "\"; true when the key was consumed.
    bool FormKeyPress(const QWidget *Focus, const QKeyEvent *Event);
    void MinimizeByEscapeKey();
    void miShowQueuedLinksClick();

protected:
    void closeEvent(QCloseEvent *Event) override;
    void showEvent(QShowEvent *Event) override;
    void changeEvent(QEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void CreateControls();
    void CreateActions();
    void InitApp();
    void LoadSitePasswords();
    void SaveSitePasswords();

    // Tree file handlers.
    // A stored file found damaged: a copy kept aside (the file itself moved
    // aside when it cannot be read) and the user told at start-up.
    void ReportDamagedFile(const QString &FileName, const QString &Reason);
    void CheckSettingsFile(const QString &FileName);
    void CheckFileList(const QString &FileName);
    // A project file that cannot be loaded is renamed aside and reported.
    void SetProjectFileAside(const QString &Path, const QString &Reason);
    void LoadNodeEvent(QTreeWidgetItem *Node, const QString &Text);
    void SaveNodeEvent(QTreeWidgetItem *Node, QString &Text);
    void ProjectChangeStatus(TIGProject *Sender);
    bool ProjectManualLogin(TIGProject *Sender, const QString &StartUrl, QString &ContinueUrl,
                            QString &Referrer);
    void tvProjectsEdited(QTreeWidgetItem *Node);
    void SetActionsSuspended(bool On);
    void ForEachNode(const std::function<void(QTreeWidgetItem *)> &Fn) const;
    void StopProjectsBelow(QTreeWidgetItem *Folder);

    // Commands.
    void actStartExecute();
    void actResumeExecute();
    void actStopExecute();
    void actStartAllExecute();
    void actStopAllExecute();
    void miResetAllProjectsClick();
    void actRenameExecute();
    void actFindActiveProjectExecute();
    void tmStartTimer();
    void ConnectionsItemClick(int Tag);

    // Project events.
    void ProjectAddImage(TIGProject *Sender, int Index);
    void ProjectChange(TIGProject *Sender);
    void ProjectDone(TIGProject *Sender);
    void ProjectStop(TIGProject *Sender);
    void ProjectStart(TIGProject *Sender);
    QString ProgressText(TIGProject *Project) const;
    // What the run turned away or found already on disk, as sentences after its message.
    QString RunSummary(TIGProject *Project) const;
    // "3 links could not be downloaded." and the list of them with their reasons.
    QString FailedLinksText() const;
    QString FailedLinksDetails() const;
    void SaveProjectsAfterRun(TIGProject *Project);
    // The project panels 1 and 2 speak of: the selected project, else the
    // running one, else none.
    TIGProject *StatusProject() const;
    // Panels 1 and 2 for StatusProject: a running project's progress and
    // speed, another's message of its last run in this session, or nothing.
    void UpdateProjectStatus();

    // Download list.
    QTreeWidgetItem *RowOfItem(TDownloadItem *Item) const;
    QTreeWidgetItem *RowOfBrowser(TPLChromium *Browser) const;
    QTreeWidgetItem *TakeFreeRow();
    void BlankRow(QTreeWidgetItem *Row);
    void DMStart(TDownloadItem *Sender, const QString &Method);
    void DMWorkBegin(TDownloadItem *Sender, TWorkMode Mode, int64_t Max);
    void DMWork(TDownloadItem *Sender, TWorkMode Mode, int64_t Count);
    void DMPhaseChanged(TDownloadItem *Item);
    // A row that names an item waiting for its next attempt, and the countdown of all such rows.
    void ShowWaitingRow(TDownloadItem *Item);
    void RefreshWaitingRows();
    void DMDeleteItem(TDownloadItem *Item);
    void DMRedirect(TDownloadItem *Sender, QString &Dest);
    void DMDone(TDownloadItem *Sender, const QString &Method);
    void DMFailed(TDownloadItem *Sender, const QString &Method);
    void LinkExtPageRow(TPLChromium *Sender, const QString &Format);
    void LinkExtParseEnd(TPLChromium *Sender);
    void LinkExtStatusMessage(TPLChromium *Sender, const QString &Text);

    // Controls.
    QSplitter *splMain = nullptr;
    QSplitter *splRight = nullptr;
    QWidget *panLeftPart = nullptr;
    QStackedWidget *nbRightPart = nullptr;
    QWidget *panImages = nullptr;
    QWidget *panBottom = nullptr;
    QWidget *pbDownlodStatus = nullptr;
    QTabWidget *pgBrowsers = nullptr;
    TStatusPanel *FStatusPanels[3] = {};
    QProgressBar *LoadPB = nullptr;
    QLabel *lblConnectionInfo = nullptr;
    TTrayIcon *TrayIcon = nullptr; // null without a notification area
    QTimer *pmTimer = nullptr;
    QTimer *FActionTimer = nullptr;
    QList<QAction *> FConnectionItems;

    // State.
    std::unique_ptr<TIGProjects> FProjects;
    std::unique_ptr<TProgramSettings> FSettings;
    QTreeWidgetItem *FProjectRoot = nullptr;
    QTreeWidgetItem *FBrowserNode = nullptr;
    QTreeWidgetItem *FPopupNode = nullptr;
    QTreeWidgetItem *FNodeToDelete = nullptr;
    TIGProject *FCurrentProject = nullptr;
    TIGProject *FCompletedProject = nullptr;
    TIGProject *FProjectToSave = nullptr;
    TSortMode FSortMode = smOneNode;
    bool FUpdatingTreeView = false;
    bool FClosing = false;
    bool FDiskFullPending = false; // the stop for a full disk is on its way
    // The stored frame bounds still wait for the frame's margins: they are
    // known once the window is on the screen, and applied while it is normal.
    bool FFramePending = false;
    bool FPanesRestored = false;
    bool FMaximizePending = false;
    QMargins FFrameMargins;
    QMargins FrameMargins();
    void PlaceFrame();
    void ApplyPendingFrame();
    bool FImagesPaneRestored = false;
    bool FPanesSettled = false;
    bool FImagesPaneSettled = false;
    bool FApplyingPanes = false;
    bool FApplyingImagesPane = false;
    bool FActive = false;
    bool FActionsSuspended = false;
    bool FEditing = false;
    QString FEditingOldText;
    int FFilesDownloaded = 0;
    int FFilesFoundOnDisk = 0;            // files of the run that were already on disk
    int FPicturesTurnedAway = 0;          // pictures of the run under the minimum width or height
    QHash<int32_t, QString> FStopReasons; // why the guard stopped a project, until it runs again
    // Links of the running project's run that could not be downloaded: how
    // many, and the first FailedLinksNamed of them (address, reason).
    static constexpr int FailedLinksNamed = 10;
    int FFailedLinkCount = 0;
    QList<QPair<QString, QString>> FFailedLinks;
    QString FSpeedText;               // the running project's average speed
    bool FProjectStatusShown = false; // panel 1 holds a project's text
    QStringList FLoadProblems;
    bool FSitePasswordsUnread = false; // the password file exists but could not be read
    bool FTreeLinesDropped = false;    // the tree file being loaded has lines that mean nothing
    QStringList FSaveErrors;
    // Event filters that call into the window; they go before it does.
    QList<QPointer<QObject>> FEventFilters;

    // File list, its filter and archives (PLMainFiles.cpp).
    void CreateFileListControls();
    void CreateFileListActions();
    void InitFileList();
    void FinalizeFileList();
    QVariant lvImagesData(int Row, int Column, int Role);
    // The name an archive's entry is extracted under; empty for other rows
    // and for folders.
    QString ArchiveEntryName(const TItemInfo *Info) const;
    bool DrawThumbItem(QPainter *Painter, const QStyleOptionViewItem &Option, int Row);
    // Forgets the thumbnails asked for rows that are no longer on screen.
    void DropOffScreenThumbRequests();
    void DrawFolderSeparator(QPainter *Painter, const QStyleOptionViewItem &Option, int Row);
    void MeasureRow(int Row, TItemInfo *Info);
    void lvImagesSelectItem();
    void btnDisplayAllClick();
    void btnFilterSetupClick();
    void btnFilterSetupMouseDown();
    void btnSelectFolderClick();
    void actMarkAsFavoriteExecute();
    void actSelectAllExecute();
    void UpdateFileListActions();
    void FileListAddImage(TIGProject *Sender, int Index);
    void BGTickFileList();
    void OpenProjectThumbs(TIGProject *Project);
    std::unique_ptr<TLiteFileList> FFileList;
    // The file rows of FFileList by path, made only when first asked for
    // (a running project's new file): a rebuild does not need them.
    QSet<QString> FListedFiles;
    bool FListedFilesKnown = false;
    const QSet<QString> &ListedFiles();
    std::unique_ptr<TFilterSettings> FFilterSettings;
    std::unique_ptr<TArchiveExtractor> FArchiveExtractor;
    std::unique_ptr<TThumbCache> FThumbCache;
    // Files the thumbnail view drew without their thumbnail since the last
    // repaint for arrived ones: only their arrival needs a repaint.
    QSet<QString> FThumbsAwaited;
    TViewStyle FSaveViewStyle = vsIcon;
    int FUpdateListView = 0;
    bool FFileOperation = false;
    int64_t FRowsMeasured = 0;
    QElapsedTimer FProgressPaint;

    // Main commands and deleting (PLMainCommands.cpp).
    void CreateCommandActions();
    void actNewFolderExecute();
    void actUpOneLevelExecute();
    void actSortProjectExecute();
    void actDeleteCompletedProjectsExecute();
    void actPropertiesExecute();
    void actDeleteProjectExecute();
    void DeleteOneProject(TIGProject *Project, bool DeleteFiles, bool Recycle);
    void DeleteSubtree(QTreeWidgetItem *Node, bool DeleteFiles, bool Recycle);
    void DeleteCompletedBelow(QTreeWidgetItem *Node);
    // Tells how many files a delete with files kept, and why.
    void TellKeptFiles();
    // Files of the deleted projects that stayed on disk: found there by the
    // project, or listed by another project.
    int FKeptFoundFiles = 0;
    int FKeptListedFiles = 0;
    void UpdateCommandActions();
    bool tvProjectsDragEvent(QEvent *Event);
    QTreeWidgetItem *FDragNode = nullptr;
    QPoint FDragStart;
    int FDragX = 0, FDragY = 0;

    // Housekeeping (PLMainHousekeeping.cpp).
    QWidget *CreateDownloadStrip(QWidget *Parent);
    void CreateHousekeeping();
    unsigned FBGTimerCnt = 0;
    int FSaveDownloadItemCount = 0;
    TSpeedAverage FSpeed;
    QString FCopyUrl;
    bool FTrayDoubleClickShows = false;

    // ---- Preview pane, navigation, slideshow, full screen and media player
    //      (PLMainPreview.cpp, PLMainPlayer.cpp) ----
public:
    void PreviewTimerTimer();
    // Loads a picture, decoding a JPEG at 1/2, 1/4 or 1/8 when it is more than
    // twice the box (MaxW x MaxH; 0 x 0 for full size). Raises on failure.
    bool LoadPic(const QString &Source, QImage &Bitmap, int MaxW, int MaxH);
    static TFileType GetFileType(const QString &FileName);
    static bool IsImage(const QString &FileName) { return GetFileType(FileName) == ftImage; }
    // The name as the information line shows it (long names shortened).
    static QString ShortInfoName(const QString &Name);
    void UpdateImageInfo();
    void UpdateFileInfoPanel(const QString &FileName = QString());
    void ShowErrorPanel(const QString &ErrorMsg, bool FileOpenError);
    void HideImagePreview();
    void AdjustImagePosition();
    void NextImage(TMoveOrder Order, bool Loop);
    // The wheel over the picture or the player: true when it moved the selection.
    bool WheelHandler(TMoveOrder Order, QWidget *Target);
    void UpdateVideoWindow();
    // Where the video window goes in an area of AreaW x AreaH below a bar of
    // BarTop pixels; Zoom in percent, 0 or less fits the area.
    static QRect VideoWindowRect(int VideoW, int VideoH, int Zoom, int AreaW, int AreaH, int BarTop);
    // "%.2d:%.2d:%.2d" of a time in microseconds; "N/A" when it is negative.
    static QString FormatDuration(int64_t Us);
    bool FullScreenShowing() const;
    TFileType CurrentFileType() const { return FCurrentFileType; }
    QString CurrentFile() const { return FCurrentFile; }
    const QImage &PreviewBitmap() const { return FBitmap; }
    int BitmapW() const { return FBitmapW; }
    int BitmapH() const { return FBitmapH; }
    int VideoW() const { return FVideoW; }
    int VideoH() const { return FVideoH; }
    int64_t Duration() const { return FDuration; }
    bool AnimatedGif() const { return FAnimatedGif; }
    int ExtractedTempFiles() const { return FExtractedTempFiles; }
    QMediaPlayer *Player() const { return FPlayer; }
    // Whether the file shown is in its trial run before the player gets it.
    bool MediaProbeRunning() const;
    QMovie *GifMovie() const { return FMovie; }

    QTimer *SlideshowTimer = nullptr;
    QAction *actNextImage = nullptr, *actPrevImage = nullptr, *actNextFolder = nullptr,
            *actPrevFolder = nullptr, *actSlideshow = nullptr, *actFullscreen = nullptr, *actFit = nullptr;
    QMenu *pmVideoZoom = nullptr;
    // The file list (index 0) and the preview (index 1).
    QSplitter *splImages = nullptr;
    QWidget *panPreview = nullptr;
    QToolBar *ToolBar2 = nullptr;
    TStatusPanel *panImgInfo = nullptr;
    QWidget *panPreviewBody = nullptr;
    QScrollArea *sbxImage = nullptr;
    TPropImage *imgPreview = nullptr;
    QWidget *panPlayer = nullptr;
    QWidget *panPlayerNav = nullptr;
    TVideoWindow *VideoWindow = nullptr;
    QToolButton *btnPlayerStartOrPause = nullptr;
    QToolButton *btnVideoZoom = nullptr;
    QSlider *tbMediaPos = nullptr;
    QSlider *tbMediaVol = nullptr;
    QLabel *lblMediaTime = nullptr;
    QLabel *lblMediaVol = nullptr;
    QCheckBox *cbAutoPlayAudioVideo = nullptr;
    QGroupBox *panError = nullptr;
    QLabel *lblError = nullptr;
    QLabel *lblErrorLink = nullptr;
    QPushButton *btnRemoveNonExistingItems = nullptr;
    QPushButton *btnSpecifyNewLocation = nullptr;
    QGroupBox *panFileInfo = nullptr;
    QLabel *lblFileNameValue = nullptr;
    QLabel *lblFileSizeValue = nullptr;
    QLabel *lblFileDescriptionValue = nullptr;
    QPushButton *btnRun = nullptr;
    QPushButton *btnViewArchive = nullptr;
    std::unique_ptr<TfrmFullScreen> frmFullScreen;

    // Handlers.
    void actFitExecute();
    void actSlideshowExecute();
    void SlideshowTimerTimer();
    void actFullscreenExecute();
    void btnPlayerStartOrPauseClick();
    void btnRemoveNonExistingItemsClick();
    void btnSpecifyNewLocationClick();
    void VideoZoomClick(int Tag);
    void imgPreviewDblClick();
    // Takes the active style's colours over into the preview and the lists.
    void FormShow();
    // The start-up tick's step: the player's panel and bar laid out once.
    void ShowPlayerOnce();
    // Shows the transport bar's controls that fit its width, dropping the
    // least needed first.
    void FitPlayerNav();

private:
    void CreatePreviewControls();
    void CreatePreviewActions();
    void InitPreview();
    void FinalizePreview();
    void UpdatePreviewActions();
    void PlacePreviewPanels();
    void SetPreviewColor(const QColor &Color);
    bool PreviewEvent(QObject *Watched, QEvent *Event);
    friend class TPreviewEventFilter;
    TIGProject *ShownProject() const;
    bool IsFileRow(int Row) const;
    // The selected row, else the focused row, else -1: where navigation starts.
    int NavigationRow() const;
    void FocusFileList();
    void OpenMedia(const QString &FileName, bool Paused);
    void EnsurePlayer();
    void StartMediaSource();
    void PlayMediaSource(QList<TBytePatch> Repairs);
    // Gives the file to the player once a trial run in a child process, or
    // an earlier one, has vouched for it.
    void ProbeMediaSource(QList<TBytePatch> Repairs, bool CheckFragments,
                          const std::shared_ptr<std::atomic_bool> &Cancel);
    void RefuseProbedMedia(int Verdict, const QString &Reason);
    void CheckMediaFragments(const QString &FileName, const std::shared_ptr<std::atomic_bool> &Cancel);
    // Stops the reading of a clip's index that has not answered yet.
    void CancelMediaCheck();
    void RefuseMedia(const TIndexCheck &Check);
    // Whether stopping the player would wait for its demuxer to finish the
    // clip's index.
    bool PlayerStillLoading() const;
    struct TDetachedPlayer {
        QMediaPlayer *Player;
        QAudioOutput *Output;
        QVideoSink *Sink;
        QIODevice *Device;
    };
    // Takes the player, its output, sink and device from the window.
    TDetachedPlayer DetachPlayer();
    void LeavePlayer();
    void DropFailedPlayer();
    void PlayerError(int Error, const QString &Message);
    void FFPlayerFileOpen(int64_t DurationUs, int FrameWidth, int FrameHeight);
    void FFPlayerPosition(int64_t PositionUs);
    void SetPlayButtonImage(bool Playing);
    void tbMediaPosChange(int Value);
    void tbMediaVolChange(int Value);
    void TrackBarMouseDown(QSlider *Bar, int X);
    void BeginImageDrag(int X, int Y);
    void DragImageTo(int X, int Y);
    void EndImageDrag();

    QString FCurrentFile;
    TFileType FCurrentFileType = ftError;
    QImage FBitmap;
    int FBitmapW = 0;
    int FBitmapH = 0;
    bool FAnimatedGif = false;
    int FSaveArchiveEntry = -1; // the archive entry last extracted for the preview
    QString FSaveCurrentFile;
    int FExtractedTempFiles = 0;
    bool FDragImage = false;
    int FLastX = 0;
    int FLastY = 0;
    bool FOpeningMedia = false;
    bool FNavAtTop = true;
    QMediaPlayer *FPlayer = nullptr;
    QAudioOutput *FAudioOutput = nullptr;
    QMovie *FMovie = nullptr;
    bool FMediaOpened = false;
    // The file the player is opening, how, and whether it was opened again
    // after a failed first attempt.
    QString FMediaFile;
    // The file's stamp when the player got it.
    QByteArray FMediaStamp;
    bool FMediaPaused = false;
    bool FMediaReopened = false;
    // The player's last media status (QMediaPlayer::MediaStatus).
    int FMediaStatus = 0;
    // The repaired bytes of a clip the player reads instead of its file.
    QIODevice *FMediaDevice = nullptr;
    void ReleaseMediaDevice();
    // Reads the index of clips off this thread; the flag stops the last one.
    QThreadPool *FMediaChecks = nullptr;
    std::shared_ptr<std::atomic_bool> FMediaCheckCancel;
    // The trial run of the file shown, while it runs.
    TMediaProbe *FMediaProbe = nullptr;
    int FVideoW = 480;
    int FVideoH = 600;
    // The player (or the animated GIF) gave the frame size of the file shown
    // now: until then FVideoW and FVideoH only place the video window.
    bool FVideoSizeKnown = false;
    int64_t FDuration = 0;
    bool FTrackChanging = false;
    QList<QAction *> FVideoZoomItems;

    // ---- Projects in and out: project files, export and import, dropped
    // links, the drop basket and the window's own downloads ----
public:
    // Suspends (false) or restores the window's commands and the tray menu
    // around a modal wizard.
    void SetCommandsEnabled(bool Enabled);
    TIGProject *RunWizard(const QString &Url, bool &StartNow, const QString &Title, bool StayOnTop,
                          bool ShowDontUseWizard);
    QAction *actNew = nullptr, *actImportProject = nullptr, *actImportFromClipboard = nullptr,
            *actExportProject = nullptr, *actExportToClipboard = nullptr, *actShowDropBasket = nullptr;
    QTimer *DropUrlTimer = nullptr;
    TfrmDropBasket *DropBasket() const { return frmDropBasket; }
    // A link dropped on the window or the basket: a project file is
    // downloaded, anything else becomes a project 100 ms later.
    void DropURLTargetDrop(const QString &Url, const QString &Title);
    void DownloadSetupFile(const QString &Url);
    void ImportProjectFile(const QString &FileName, bool Quiet);
    void ImportWaitingProjectFiles();
    QTreeWidgetItem *GetDefDropFolderNode(const QString &Path);
    static QString ExportFileNameOf(const QString &Title);
    QString ExportText(TIGProject *Project) const;

private:
    void CreateImportActions();
    void CreateDropBasket();
    // The basket goes back beside the window, its stored place forgotten.
    void ResetDropBasketPlace();
    void InitDropTargets();
    void CloseDropTargets();
    void UpdateImportActions();
    void actNewExecute();
    void actShowDropBasketExecute();
    void actExportProjectExecute();
    void actExportToClipboardExecute();
    void actImportProjectExecute();
    void actImportFromClipboardExecute();
    void InsertImportedProject(std::unique_ptr<TIGProject> Project, const QString &Version);
    QString TreePathOf(TIGProject *Project) const;
    QString ProjectFileFolder() const;
    void DropUrlTimerTimer();
    void DownloadProjectLink(const QString &Url, const QString &Marker, int ListDepth, int ListRun = 0);
    void DownloadSetupFileAt(const QString &Url, int Redirects);
    bool StartOwnDownload(std::unique_ptr<TDownloadItem> Item, const QString &UserAgent);
    void RedirectOwnDownload(TDownloadItem *Item, const QString &Dest);
    void FinishOwnDownload(TDownloadItem *Item);
    // Project lists (PLMainImport.cpp): one run per dropped list, told once at its end.
    bool ImportProjectFileAs(const QString &FileName, bool Quiet, int ListRun);
    int StartListRun(const QString &Name, const QString &Marker);
    void ReadProjectList(const QString &FileName, const QString &Marker, int ListDepth, int ListRun);
    void OwnDownloadFailed(TDownloadItem *Item);
    void OwnDownloadTooLarge(TDownloadItem *Item);
    void TellOwnDownloadRefused(TDownloadItem *Item, const QString &Refusal);
    void OwnDownloadGone(TDownloadItem *Item);
    void ListRunDownloadEnded(TDownloadItem *Item, const QString &Reason);
    void ListRunStepDone(int ListRun);
    void FinishListRun(int ListRun);
    void ShowListRunWaits();
    bool ProjectHoldsStatus() const;
    void ShowOwnStatus(const QString &Text);
    void ShowBalloonOr(const QString &Title, const QString &Text, bool Warning,
                       std::function<void()> Elsewhere);
    void FinishSetupFile(const QString &FileName, const QString &Url);
    TfrmDropBasket *frmDropBasket = nullptr;
    TUrlDropTarget *DropURLTarget = nullptr;
    TUrlDropTarget *FTreeDropTarget = nullptr;
    QString FNewProjectUrl;
    QString FNewProjectTitle;
    bool FNewProjectTitleFromUrl = false; // no title came with the drop
    QHash<int, std::shared_ptr<TProjectListRun>> FListRuns;
    int FLastListRun = 0;
    QString FProjectFileFolder; // of the last export or import file

private:
    // File actions (PLMainFileActions.cpp).
    void CreateFileActions();
    void UpdateFileActions();
    void actCopyToExecute();
    void actDeleteExecute();
    void actCopyUrlExecute(bool PageUrls);
    void actOpenWebPageExecute();
    void actOpenPicFolderExecute();
    void actShellOpenExecute(bool Edit);
    void actShareImageExecute();
    void actOpenInBrowserExecute();
    void actOpenProjectFolderExecute();
    void actContributeExecute();
    QString ActiveFilePath() const;

    // Project settings, site passwords and MIME table (PLMainSettings.cpp).
    void CreateSettingsActions();
    void actPasswordsExecute();
    void miMimeTypesClick();

    // ---- Browser tabs and the page-script messages of the tabs ----
public:
    // Adds a tab that opens AUrl (the start page when empty); it becomes the
    // active tab only with AFocusTab.
    void CreateBrowserPage(const QString &AUrl, bool AFocusTab);
    // Closes the tab at Index; the active tab for a negative Index.
    void CloseBrowserPage(int Index);
    // Selects the browser node and opens AUrl in a new, focused tab.
    void OpenUrl(const QString &AUrl);
    // The browser of the active tab; none when there is no tab.
    QWebEngineView *GetCurrentWB() const;
    TfrmBrowser *BrowserForm(int Index) const;
    // The sticker over the right-hand part; Sender is the tab or parser
    // browser whose page asked for it.
    void LinkExtShowSticker(QObject *Sender, const QString &Text, const QString &Code);
    void LinkExtShowSticker(TPLChromium *Sender, const QString &Text, const QString &Code);
    QTabWidget *BrowserTabs() const { return pgBrowsers; }

    QWidget *panSticker = nullptr;
    QLabel *lblSticker = nullptr;
    QToolButton *btnCloseSticker = nullptr;
    QLabel *panNoTabs = nullptr;
    QToolButton *btnAddBrowserPage = nullptr;
    QToolButton *btnCloseCurrentBrowserPage = nullptr;
    QTimer *FCallbackTimer = nullptr;

private:
    void InitBrowserTabs();
    void CreateBrowserTabs();
    void WB_OnProcessMessageReceived(TfrmBrowser *Form, const QString &Name, const QVariantList &Args);
    bool WB_OnBeforeBrowse(const QUrl &Url, bool MainFrame, bool UserInitiated);
    void OnCallbackTimer();
    void PageCreateProject(TfrmBrowser *Form, const QString &Json);
    void PageAddDownloadItem(TfrmBrowser *Form, const QString &Json);
    void StartPageDownload(const QString &Url, const QString &RenameTo, const QString &Ref);
    void pgBrowsersChange();
    void pgBrowsersResize();
    void panStickerClick();

    QPointer<TPLTabPage> FCallbackBrowser;
    QPointer<TfrmBrowser> FCallbackForm;
    QString FCallbackData;
    int FCallbackId = 0;
    QString FPageDownloadDir;
    // While the folder of page downloads is being asked: the downloads that
    // wait for it (address, file name, referrer).
    bool FPageFolderAsked = false;
    QList<QStringList> FHeldPageDownloads;
    // When a page's request for a project file was last told of.
    QElapsedTimer FPageProjectRefusalTold;
    static constexpr qint64 PageRefusalPauseMs = 10000;
    QString FStickerCode;
    QString FStickerOrigin;

    // The window's own keys (PLMainKeys.cpp).
    void CreateKeyPreview();
    int KeyAreaOf(const QWidget *Focus) const;
    bool WantsKey(const QWidget *Focus, const QKeyEvent *Event) const;
    QAction *FileDeleteAction() const;
    bool PlayerKeysApply() const;
};

// The one main window while it exists; null otherwise.
extern TfrmPelmora *frmPelmora;
