#pragma once

#include "IGClasses.h"
#include "MainWindowIntf.h"
#include "ProgramSettings.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QStackedWidget;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TMultiStringList;
class TZTreeView;
class TTreeViewFiler;

enum TSortMode { smOneNode, smFull };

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
};
QIcon MainImage(int Index);
int ProjectStatusImage(TIGProjectStatus Status);

// Free space of the file system that holds Path (or its nearest existing
// parent). False with Error set when it cannot be told. Tests replace it.
using TFreeSpaceFunc =
    std::function<bool(const QString &Path, qint64 &FreeBytes, QString &Root, QString &Error)>;
extern TFreeSpaceFunc FreeDiskSpace;
bool SystemFreeDiskSpace(const QString &Path, qint64 &FreeBytes, QString &Root, QString &Error);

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
    QString Status(int Index) const;
    void SetStatus(int Index, const QString &Text);
    // A tray balloon, or status panel 1 without a tray.
    void ShowBalloon(const QString &Title, const QString &Text, bool Warning = false);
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
    // Re-evaluates which actions are enabled.
    void UpdateActions();

    TDownloadManager *DM = nullptr;

protected:
    void closeEvent(QCloseEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    void CreateControls();
    void CreateActions();
    void InitApp();
    void LoadSitePasswords();
    void SaveSitePasswords();

    // Tree file handlers.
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
    void SaveProjectsAfterRun(TIGProject *Project);

    // Download list.
    QTreeWidgetItem *RowOfItem(TDownloadItem *Item) const;
    QTreeWidgetItem *RowOfBrowser(TPLChromium *Browser) const;
    QTreeWidgetItem *TakeFreeRow();
    void BlankRow(QTreeWidgetItem *Row);
    void DMStart(TDownloadItem *Sender, const QString &Method);
    void DMWorkBegin(TDownloadItem *Sender, TWorkMode Mode, int64_t Max);
    void DMWork(TDownloadItem *Sender, TWorkMode Mode, int64_t Count);
    void DMPhaseChanged(TDownloadItem *Item);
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
    QLabel *FStatusPanels[3] = {};
    QProgressBar *LoadPB = nullptr;
    QLabel *lblConnectionInfo = nullptr;
    QSystemTrayIcon *TrayIcon = nullptr;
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
    bool FActive = false;
    bool FActionsSuspended = false;
    bool FEditing = false;
    QString FEditingOldText;
    int FFilesDownloaded = 0;
    QStringList FLoadProblems;
    QStringList FSaveErrors;
};

// The one main window while it exists; null otherwise.
extern TfrmPelmora *frmPelmora;
