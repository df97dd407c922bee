/*
 * The program's main window: a project tree on the left, a stacked page of file list, preview and
 * browser tabs on the right, a download list below, and a three-panel status bar. The constructor
 * builds the controls, then the actions and timers, then InitApp reads the settings, hooks the
 * download manager's callbacks to the window's handlers and loads the project tree. The window's
 * bounds and pane sizes live in shared globals (FormLeft, ProjectTVWidth and the like), which
 * SaveWindowPosition fills and RestoreWindowPosition applies against the screen and the window
 * manager's frame. Closing runs FinalizeApp once: it stops the timers, saves each part under its
 * own label, and shows one box that lists every part that failed.
 */
#include "PLMain.h"

#include "ArchiveExtractor.h"
#include "DropBasket.h"
#include "FilterSettings.h"
#include "FullScreen.h"
#include "ThumbCache.h"

#include "DamagedFiles.h"
#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "IGUtils.h"
#include "PLCefExtension.h"
#include "PLForm.h"
#include "ProgramSettingsDialog.h"
#include "SplashScreen.h"
#include "SplashStatus.h"
#include "StrList.h"
#include "TextEncoding.h"
#include "UrlHelpers.h"
#include "ZTreeView.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

// Set by the constructor and cleared by the destructor only while it still points to this window.
TfrmPelmora *frmPelmora = nullptr;
// Three columns per row: host, user name, scrambled password. LoadSitePasswords creates it, and
// FinalizeApp saves and then drops it.
std::unique_ptr<TMultiStringList> SitePasswords;

namespace
{

// A small round mark in one colour: the images of statuses and rows until the
// program ships its own picture set.
QIcon Dot(const QColor &Fill, const QColor &Ring = Qt::darkGray)
{
    // A transparent 16x16 pixmap with an antialiased circle of 11 pixels, inset 2.5 pixels so the
    // ring's pen stays inside the image.
    QPixmap Pix(16, 16);
    Pix.fill(Qt::transparent);
    QPainter P(&Pix);
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(Ring);
    P.setBrush(Fill);
    P.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    return QIcon(Pix);
}

// The designed pane sizes: the defaults of the stored ones.
constexpr int DesignedTreeWidth = 250;
// The defaults written by SaveWindowPosition while no settings exist yet.
constexpr int DesignedDownloadsHeight = 160;
// Room for a few columns of thumbnails beside the preview.
constexpr int DesignedImagesWidth = 400;

} // namespace

// Status and row images are coloured dots drawn on each call; the tree and strip images come from
// the current Qt style. An unknown index gives a null icon.
QIcon MainImage(int Index)
{
    // The style is fetched once per call, so a style set by ApplyStyleName shows in icons made
    // after it.
    QStyle *S = QApplication::style();
    switch (Index) {
    case imgProjectStopped:
        return Dot(QColor(0xc0, 0xc0, 0xc0));
    case imgProjectQueued:
        return Dot(QColor(0xf0, 0xc0, 0x30));
    case imgProjectStarted:
        return Dot(QColor(0x30, 0xb0, 0x40));
    case imgProjectFinished:
        return Dot(QColor(0x30, 0x70, 0xe0));
    case imgProjectRoot:
        return S->standardIcon(QStyle::SP_DirHomeIcon);
    case imgFolder:
        return S->standardIcon(QStyle::SP_DirClosedIcon);
    case imgFolderOpen:
        return S->standardIcon(QStyle::SP_DirOpenIcon);
    case imgBrowser:
        return S->standardIcon(QStyle::SP_DriveNetIcon);
    case imgRowFree:
        return Dot(Qt::white, Qt::lightGray);
    case imgRowStarting:
        return Dot(QColor(0xff, 0xf0, 0xa0));
    case imgRowConnecting:
        return Dot(QColor(0xf0, 0xc0, 0x30));
    case imgRowVerifying:
        return Dot(QColor(0xa0, 0xd0, 0xff));
    case imgRowDownloading:
        return Dot(QColor(0x30, 0xb0, 0x40));
    case imgRowPage:
        return S->standardIcon(QStyle::SP_FileIcon);
    case imgStripCollapse:
        return S->standardIcon(QStyle::SP_ArrowDown);
    case imgStripExpand:
        return S->standardIcon(QStyle::SP_ArrowUp);
    default:
        return {};
    }
}

// Any status other than queued, started or finished, stopped included, gets the grey stopped dot.
int ProjectStatusImage(TIGProjectStatus Status)
{
    switch (Status) {
    case psQueued:
        return imgProjectQueued;
    case psStarted:
        return imgProjectStarted;
    case psFinished:
        return imgProjectFinished;
    default:
        return imgProjectStopped;
    }
}

// ---------------------------------------------------------------- creation

// The least room of each pane, which makes the window's smallest size: the
// tree shows a project name of twenty characters under its root, the file
// list a whole thumbnail, the preview a picture one can make out.
static void GivePanesTheirLeastRoom(TfrmPelmora *W)
{
    QTreeWidget *Tree = W->tvProjects;
    // The frame is counted on both sides; the same frame and scroll-bar sizes are used for the
    // file list below.
    const int Frame = 2 * Tree->frameWidth();
    const int Scroll = W->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, Tree);
    const QFontMetrics Metrics(Tree->font());
    const int Icon = Tree->iconSize().isValid()
                         ? Tree->iconSize().width()
                         : W->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, Tree);
    // Two indentation levels (root and project), the icon, 8 pixels of padding and twenty 'x'
    // glyphs. With indentation 20, icon 16, text 140, frame 4 and scroll bar 17 the tree gets
    // 40+16+8+140+4+17 = 225 pixels.
    Tree->setMinimumWidth(2 * Tree->indentation() + Icon + 8 +
                          Metrics.horizontalAdvance(QString(20, QLatin1Char('x'))) + Frame + Scroll);
    // One thumbnail plus frame, scroll bar and 8 pixels fits both ways, so the list always shows
    // at least one whole thumbnail.
    W->lvImages->setMinimumSize(W->ThumbW + Frame + Scroll + 8, W->ThumbH + Frame + Scroll + 8);
    // Never smaller than 160x120, even for tiny thumbnails.
    W->panPreviewBody->setMinimumSize(std::max(W->ThumbW, 160), std::max(W->ThumbH, 120));
}

// The order matters: GivePanesTheirLeastRoom needs the tree, the file list and the preview body,
// and InitApp needs the menus and timers the Create*Actions calls make. The globals are set first
// so code run during creation can already reach the window.
TfrmPelmora::TfrmPelmora(QWidget *Parent) : QMainWindow(Parent)
{
    setObjectName(QStringLiteral("frmPelmora"));
    frmPelmora = this;
    MainWindow = this;
    DM = new TDownloadManager(this);
    DM->setObjectName(QStringLiteral("DM"));
    CreateControls();
    CreateFileListControls();
    CreatePreviewControls();
    GivePanesTheirLeastRoom(this);
    CreateActions();
    CreateFileListActions();
    CreatePreviewActions();
    CreateCommandActions();
    CreateHousekeeping();
    CreateFileActions();
    InitApp();
    // CompactDownloads is settled by InitApp from the settings; when set, the strip's click
    // handler is run once before the browser tabs exist.
    if (CompactDownloads)
        pbDownlodStatusClick();
    CreateBrowserTabs();
}

TfrmPelmora::~TfrmPelmora()
{
    // When closeEvent has already run it, FinalizeApp returns at once, so nothing is saved twice.
    FinalizeApp();
    // The controls are deleted only after this body, and they still send
    // events and signals while they go: nothing may reach the window then.
    for (const QPointer<QObject> &Filter : std::as_const(FEventFilters))
        delete Filter.data();
    FEventFilters.clear();
    // The window's own filters come off the three widgets it watches; the viewport is only asked
    // for when the tree still exists.
    for (QWidget *W : {static_cast<QWidget *>(tvProjects), tvProjects ? tvProjects->viewport() : nullptr,
                       static_cast<QWidget *>(lblConnectionInfo)})
        if (W)
            W->removeEventFilter(this);
    // Every child's signal connections to this window are cut, so no lambda capturing this runs
    // while the children are being destroyed.
    for (QObject *Child : findChildren<QObject *>())
        Child->disconnect(this);
    // Cleared only when still pointing here, so a window made later keeps its global.
    if (MainWindow == this)
        MainWindow = nullptr;
    if (frmPelmora == this)
        frmPelmora = nullptr;
}

void TfrmPelmora::CreateControls()
{
    // Only a starting size: RestoreWindowPosition replaces it with the stored bounds.
    resize(1000, 700);

    // splMain splits the tree from splRight; splRight stacks the page area (file list or browser
    // tabs) over the download list and its strip.
    splMain = new QSplitter(Qt::Horizontal, this);
    splMain->setObjectName(QStringLiteral("splMain"));
    setCentralWidget(splMain);

    panLeftPart = new QWidget(splMain);
    panLeftPart->setObjectName(QStringLiteral("panLeftPart"));
    auto *LeftLayout = new QVBoxLayout(panLeftPart);
    LeftLayout->setContentsMargins(0, 0, 0, 0);
    tvProjects = new TZTreeView(panLeftPart);
    tvProjects->setObjectName(QStringLiteral("tvProjects"));
    tvProjects->setHeaderHidden(true);
    tvProjects->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvProjects->setContextMenuPolicy(Qt::DefaultContextMenu);
    // Both the tree and its viewport are watched; the destructor removes these filters before the
    // controls go.
    tvProjects->installEventFilter(this);
    tvProjects->viewport()->installEventFilter(this);
    LeftLayout->addWidget(tvProjects);

    splRight = new QSplitter(Qt::Vertical, splMain);
    splRight->setObjectName(QStringLiteral("splRight"));
    nbRightPart = new QStackedWidget(splRight);
    nbRightPart->setObjectName(QStringLiteral("nbRightPart"));
    panImages = new QWidget(nbRightPart);
    panImages->setObjectName(QStringLiteral("panImages"));
    nbRightPart->addWidget(panImages);
    pgBrowsers = new QTabWidget(nbRightPart);
    pgBrowsers->setObjectName(QStringLiteral("pgBrowsers"));
    nbRightPart->addWidget(pgBrowsers);

    panBottom = new QWidget(splRight);
    panBottom->setObjectName(QStringLiteral("panBottom"));
    auto *BottomLayout = new QGridLayout(panBottom);
    BottomLayout->setContentsMargins(0, 0, 0, 0);
    BottomLayout->setSpacing(0);
    lvDownloadItems = new QTreeWidget(panBottom);
    lvDownloadItems->setObjectName(QStringLiteral("lvDownloadItems"));
    lvDownloadItems->setRootIsDecorated(false);
    lvDownloadItems->setUniformRowHeights(true);
    lvDownloadItems->setHeaderLabels({QStringLiteral("URL"), QStringLiteral("Status"), QStringLiteral("Size"),
                                      QStringLiteral("Done"), QStringLiteral("Avg. Speed")});
    // Fixed header: URL stretches, the other columns keep the widths set below.
    lvDownloadItems->header()->setSectionsClickable(false);
    lvDownloadItems->header()->setStretchLastSection(false);
    lvDownloadItems->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The status column also names a retry's countdown ("retrying in 120 s").
    const int StatusWidth = std::max(
        90, lvDownloadItems->fontMetrics().horizontalAdvance(QStringLiteral("retrying in 120 s")) + 16);
    // Index 0 is only a placeholder, since column 0 stretches. With a 100-pixel countdown text the
    // status column gets 116 pixels.
    const int Widths[] = {0, StatusWidth, 90, 60, 95};
    for (int c = 1; c < 5; ++c) {
        lvDownloadItems->header()->resizeSection(c, Widths[c]);
        // Size, Done and Avg. Speed are numbers: their headers align right.
        if (c >= 2)
            lvDownloadItems->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
    BottomLayout->addWidget(lvDownloadItems, 0, 0);
    pbDownlodStatus = CreateDownloadStrip(panBottom);
    BottomLayout->addWidget(pbDownlodStatus, 0, 1);

    splMain->addWidget(panLeftPart);
    splMain->addWidget(splRight);
    // Extra width goes to the right side and extra height to the page area, so the tree and the
    // download list keep their sizes as the window grows.
    splMain->setStretchFactor(1, 1);
    splRight->setStretchFactor(0, 1);
    // 250 and 750 add up to the starting width of 1000.
    splMain->setSizes({DesignedTreeWidth, 1000 - DesignedTreeWidth});
    splRight->setSizes({500, DesignedDownloadsHeight});

    QStatusBar *SB = statusBar();
    SB->setObjectName(QStringLiteral("SB"));
    // Panel 1 stretches and carries project messages (see ShowOwnStatus); panels 0 and 2 keep
    // their fixed minimum widths.
    for (int i = 0; i < 3; ++i) {
        FStatusPanels[i] = new TStatusPanel(SB);
        FStatusPanels[i]->setObjectName(QStringLiteral("SBPanel%1").arg(i));
        SB->addWidget(FStatusPanels[i], i == 1 ? 1 : 0);
    }
    FStatusPanels[0]->setMinimumWidth(90);
    FStatusPanels[2]->setMinimumWidth(80);
    LoadPB = new QProgressBar(SB);
    LoadPB->setObjectName(QStringLiteral("LoadPB"));
    LoadPB->setMaximumWidth(150);
    // Hidden until a load shows it.
    LoadPB->hide();
    SB->addPermanentWidget(LoadPB);
    lblConnectionInfo = new QLabel(SB);
    lblConnectionInfo->setObjectName(QStringLiteral("lblConnectionInfo"));
    lblConnectionInfo->setCursor(Qt::PointingHandCursor);
    // Its clicks are taken in eventFilter, which opens the connection settings.
    lblConnectionInfo->installEventFilter(this);
    SB->addPermanentWidget(lblConnectionInfo);

    setWindowIcon(Dot(QColor(0x30, 0x70, 0xe0), QColor(0x20, 0x40, 0x90)));
    // Without a notification area balloons go to the status bar.
    TrayIcon = TrayIconFactory ? TrayIconFactory(windowIcon(), this) : nullptr;
    if (TrayIcon)
        TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
}

// Every action made here does nothing while the window is closing or actions are suspended.
// AddToWindow also adds it to the window, so its shortcut works without a menu.
QAction *TfrmPelmora::NewAction(const char *Name, const QString &Caption, std::function<void()> Fn,
                                bool AddToWindow)
{
    auto *A = new QAction(Caption, this);
    A->setObjectName(QString::fromLatin1(Name));
    connect(A, &QAction::triggered, this, [this, Fn = std::move(Fn)] {
        if (!FClosing && !FActionsSuspended)
            Fn();
    });
    if (AddToWindow)
        addAction(A);
    return A;
}

void TfrmPelmora::CreateActions()
{
    // Wraps a member function as the action's callback, so each action calls its own Execute
    // method.
    auto Make = [this](QAction *&A, const char *Name, const QString &Caption, void (TfrmPelmora::*Slot)()) {
        A = NewAction(Name, Caption, [this, Slot] { (this->*Slot)(); });
    };
    Make(actStart, "actStart", QStringLiteral("&Start"), &TfrmPelmora::actStartExecute);
    Make(actResume, "actResume", QStringLiteral("&Resume"), &TfrmPelmora::actResumeExecute);
    Make(actStop, "actStop", QStringLiteral("S&top"), &TfrmPelmora::actStopExecute);
    Make(actStartAll, "actStartAll", QStringLiteral("Start All"), &TfrmPelmora::actStartAllExecute);
    Make(actStopAll, "actStopAll", QStringLiteral("Stop All"), &TfrmPelmora::actStopAllExecute);
    Make(miResetAllProjects, "miResetAllProjects", QStringLiteral("Reset All Projects"),
         &TfrmPelmora::miResetAllProjectsClick);
    Make(actRename, "actRename", QStringLiteral("Rename"), &TfrmPelmora::actRenameExecute);
    actRename->setShortcut(QKeySequence(Qt::Key_F2));
    Make(actFindActiveProject, "actFindActiveProject", QStringLiteral("Find Active Project"),
         &TfrmPelmora::actFindActiveProjectExecute);
    actFindActiveProject->setShortcut(QKeySequence(Qt::ALT | Qt::Key_A));
    // Exit only asks the window to close, with no guard: closeEvent then does the shutdown.
    actExit = new QAction(QStringLiteral("&Exit"), this);
    actExit->setObjectName(QStringLiteral("actExit"));
    connect(actExit, &QAction::triggered, this, &QWidget::close);
    actPreferences = new QAction(QStringLiteral("Program Options..."), this);
    actPreferences->setObjectName(QStringLiteral("actPreferences"));
    // Not added to the window, so it has no window shortcut; it has the same guard as the actions
    // above.
    connect(actPreferences, &QAction::triggered, this, [this] {
        if (!FClosing && !FActionsSuspended)
            FSettings->PreferencesExecute();
    });

    pmProjects = new QMenu(this);
    pmProjects->setObjectName(QStringLiteral("pmProjects"));
    pmProjects->addAction(actStart);
    pmProjects->addAction(actResume);
    pmProjects->addAction(actStop);
    pmProjects->addSeparator();
    pmProjects->addAction(actRename);
    pmProjects->addSeparator();
    pmProjects->addAction(actStartAll);
    pmProjects->addAction(actStopAll);
    pmProjects->addAction(miResetAllProjects);
    // FPopupNode holds the node the menu was opened for. pmTimer clears it 100 ms after the menu
    // hides, so a command chosen from the menu still finds it.
    connect(pmProjects, &QMenu::aboutToShow, this, [this] {
        FPopupNode = tvProjects->currentItem();
        UpdateActions();
    });
    connect(pmProjects, &QMenu::aboutToHide, this, [this] { pmTimer->start(); });
    // A right click selects the node under the cursor first, so the menu's commands act on it; a
    // click on empty space keeps the current node.
    tvProjects->OnCancelRightClick = [this](TZTreeView *) {
        if (FClosing)
            return;
        QTreeWidgetItem *Node = tvProjects->itemAt(tvProjects->viewport()->mapFromGlobal(QCursor::pos()));
        if (Node)
            tvProjects->setCurrentItem(Node);
        pmProjects->popup(QCursor::pos());
    };

    QMenu *FileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    FileMenu->setObjectName(QStringLiteral("miFile"));
    FileMenu->addAction(actExit);
    QMenu *ProjectMenu = menuBar()->addMenu(QStringLiteral("&Projects"));
    ProjectMenu->setObjectName(QStringLiteral("miProjects"));
    for (QAction *A : {actStart, actResume, actStop, actStartAll, actStopAll, miResetAllProjects})
        ProjectMenu->addAction(A);
    ProjectMenu->addSeparator();
    ProjectMenu->addAction(actRename);
    ProjectMenu->addAction(actFindActiveProject);
    QMenu *OptionsMenu = menuBar()->addMenu(QStringLiteral("&Options"));
    OptionsMenu->setObjectName(QStringLiteral("miOptions"));
    miNumberOfConnections = OptionsMenu->addMenu(QStringLiteral("Number of Connections"));
    miNumberOfConnections->setObjectName(QStringLiteral("miNumberOfConnections"));
    OptionsMenu->addAction(actPreferences);
    CreateSettingsActions();

    tmStart = new QTimer(this);
    tmStart->setObjectName(QStringLiteral("tmStart"));
    // One shot, half a second after InitApp starts it.
    tmStart->setInterval(500);
    tmStart->setSingleShot(true);
    connect(tmStart, &QTimer::timeout, this, [this] {
        if (!FClosing)
            tmStartTimer();
    });
    // Its interval is set here, but it is not started here.
    BGTimer = new QTimer(this);
    BGTimer->setObjectName(QStringLiteral("BGTimer"));
    BGTimer->setInterval(500);
    pmTimer = new QTimer(this);
    pmTimer->setObjectName(QStringLiteral("pmTimer"));
    pmTimer->setInterval(100);
    pmTimer->setSingleShot(true);
    connect(pmTimer, &QTimer::timeout, this, [this] { FPopupNode = nullptr; });
    // Qt has no idle-time action updates: a short timer keeps them current.
    FActionTimer = new QTimer(this);
    FActionTimer->setInterval(250);
    // UpdateActions runs four times a second for as long as the timer runs; FinalizeApp stops it.
    connect(FActionTimer, &QTimer::timeout, this, &TfrmPelmora::UpdateActions);
    FActionTimer->start();

    CreateImportActions();

    // A new current node changes the title and which commands are enabled.
    connect(tvProjects, &QTreeWidget::currentItemChanged, this, [this] {
        if (FClosing)
            return;
        UpdateCaption();
        UpdateActions();
    });
    // Only edits made while FEditing is set count as renames; icon and text changes made by code
    // are ignored.
    connect(tvProjects, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *Node, int) {
        if (FEditing && !FClosing)
            tvProjectsEdited(Node);
    });
    connect(tvProjects, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem *Node) {
        // The project root never collapses.
        if (Node == FProjectRoot)
            QTimer::singleShot(0, this, [this] {
                if (FProjectRoot)
                    FProjectRoot->setExpanded(true);
            });
    });
    connect(tvProjects, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem *Node) {
        // Only folders change icon when they open.
        if (IsFolderNode(Node))
            Node->setIcon(0, MainImage(imgFolderOpen));
    });
}

// ---------------------------------------------------------------- start-up

void TfrmPelmora::InitApp()
{
    InitBrowserTabs();

    // Names shown in the download list's status column, one per download phase.
    DownloadPhaseNames[dpStopped] = QStringLiteral("Stopped");
    DownloadPhaseNames[dpWait] = QStringLiteral("Paused");
    DownloadPhaseNames[dpQueued] = QStringLiteral("Queued");
    DownloadPhaseNames[dpStarting] = QStringLiteral("Starting...");
    DownloadPhaseNames[dpHead] = QStringLiteral("Connecting...");
    DownloadPhaseNames[dpGet] = QStringLiteral("Verifying...");
    DownloadPhaseNames[dpDone] = QStringLiteral("Done");
    DownloadPhaseNames[dpFailed] = QStringLiteral("Failed");

    AppTitle = QStringLiteral("Pelmora %1").arg(ProgramVersion);
    SupportUrl = MakerSiteAddress(QStringLiteral("support/?product=Pelmora&version=") + ProgramVersion);
    FClosing = false;

    // The splash is painted by processing events without user input, so no click reaches the
    // half-built window; it is deleted near the end of this method.
    auto *Splash = new TfrmSplashScreen(this);
    Splash->show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    if (TrayIcon) {
        TrayIcon->SetToolTip(AppTitle + QStringLiteral("\r\n(click to show/hide the main window)"));
        TrayIcon->Show();
    }
    QApplication::setApplicationDisplayName(QString());
    UpdateCaption();
    FCurrentProject = nullptr;
    NewAppDataDir.clear();
    ThumbCacheDir.clear();
    ExeFileName = QCoreApplication::applicationFilePath();

    // Proxy values start from their defaults and are replaced by the settings read below.
    ProxySettings = TProxySettings();
    // The designed layout is the default of the stored one.
    SaveWindowPosition();
    // The default until the settings say otherwise.
    CompactDownloads = true;
    SetSplashStatus(QStringLiteral("Reading settings..."));
    TRegistryStorage &Storage = CreateSettingsStorage();
    // Before anything is written over it.
    CheckSettingsFile(Storage.FileName());
    // A settings file that fails to read is reported, and the start goes on with defaults.
    try {
        Storage.Read();
    } catch (const std::exception &E) {
        FLoadProblems << QString::fromUtf8(E.what());
    }
    // From here on FSettings exists, so SaveWindowPosition stores the real pane sizes instead of
    // the designed ones.
    FSettings = std::make_unique<TProgramSettings>(Storage, *DM, *this);
    FSettings->FixUpAfterReading();

    CreateDropBasket();

    // Each download manager callback is passed on to the window method of the same event, the
    // extra arguments left out.
    DM->OnStart = [this](TDownloadItem *Item, const QString &Method) { DMStart(Item, Method); };
    DM->OnWorkBegin = [this](TDownloadItem *Item, TWorkMode Mode, int64_t Max) {
        DMWorkBegin(Item, Mode, Max);
    };
    DM->OnWork = [this](TDownloadItem *Item, TWorkMode Mode, int64_t Count) { DMWork(Item, Mode, Count); };
    DM->OnPhaseChanged = [this](TDownloadManager *, TDownloadItem *Item) { DMPhaseChanged(Item); };
    // A download started by the window itself (Data2 is this window) gets its own notice, unless
    // the window is closing; every deleted item then goes to DMDeleteItem.
    DM->OnDeleteItem = [this](TDownloadManager *, TDownloadItem *Item) {
        if (Item->Data2() == this && !FClosing)
            OwnDownloadGone(Item);
        DMDeleteItem(Item);
    };
    DM->OnRedirect = [this](TDownloadItem *Item, QString &Dest, int32_t &, bool &, QString &) {
        DMRedirect(Item, Dest);
    };
    DM->OnDone = [this](TDownloadItem *Item, const QString &Method) { DMDone(Item, Method); };
    DM->OnFailed = [this](TDownloadItem *Item, const QString &Method) { DMFailed(Item, Method); };
    DM->OnGetPassword = [this](TDownloadManager *, const QString &Url, QString &Login, QString &Password) {
        GetSitePassword(Url, Login, Password);
    };
    // Every authorization request is accepted.
    DM->OnAuthorization = [](const QString &, const QString &, QString &, QString &) { return true; };

    FSettings->UpdateSettings();
    // Runs after the settings are in place, so the stored bounds are the ones placed on the
    // screen.
    RestoreWindowPosition();

    SetSplashStatus(QStringLiteral("Loading projects..."));
    FProjects = std::make_unique<TIGProjects>();
    tvProjects->clear();
    FProjectRoot = nullptr;
    FCurrentProject = nullptr;

    // An older tree file is merged once.
    const QString TreeFile = ProjectsDir + QStringLiteral("prj_tree");
    const QString OldTreeFile = ProjectsDir + QStringLiteral("prj_tree_old");
    // The old file's lines are appended to the current tree. When a current file exists the old
    // file's first line is dropped: a 5-line tree and a 3-line old file give 7 lines. The old file
    // is removed only after the save; a failure is reported and the old file stays.
    if (QFileInfo::exists(OldTreeFile)) {
        try {
            TStrList Old;
            Old.LoadFromFile(OldTreeFile);
            TStrList Lines;
            if (QFileInfo::exists(TreeFile)) {
                Lines.LoadFromFile(TreeFile);
                if (Old.Count() > 0)
                    Old.Delete(0);
            }
            Lines.AddStrings(Old);
            Lines.SaveToFile(TreeFile);
            QFile::remove(OldTreeFile);
        } catch (const std::exception &E) {
            FLoadProblems << QString::fromUtf8(E.what());
        }
    }

    // Marks the tree as being filled while projects are loaded.
    FUpdatingTreeView = true;
    LoadProjectTree();
    // A tree file without a root, or no tree file at all, still gets the root node.
    if (!FProjectRoot) {
        FProjectRoot = new QTreeWidgetItem(QStringList{QStringLiteral("My Projects")});
        tvProjects->insertTopLevelItem(0, FProjectRoot);
    }
    SetTreeNodeData(FProjectRoot, ntProjectRoot);
    FProjectRoot->setIcon(0, MainImage(imgProjectRoot));
    LoadLostProjects();
    FProjectRoot->setExpanded(true);
    // A folder whose marker is 1 was stored as open and is opened now; every folder's marker is
    // then set to -1.
    ForEachNode([this](QTreeWidgetItem *Node) {
        if (IsFolderNode(Node)) {
            if (Node->data(0, Qt::UserRole + 1).toInt() == 1)
                Node->setExpanded(true);
            Node->setData(0, Qt::UserRole + 1, -1);
        } else if (IsProjectNode(Node)) {
            UpdateNode(Node);
        }
    });
    // The browser node goes above the project root, at the very top.
    FBrowserNode = new QTreeWidgetItem(QStringList{QStringLiteral("{ Web Browser }")});
    SetTreeNodeData(FBrowserNode, ntBrowser);
    FBrowserNode->setIcon(0, MainImage(imgBrowser));
    tvProjects->insertTopLevelItem(0, FBrowserNode);
    tvProjects->scrollToItem(FBrowserNode);
    FUpdatingTreeView = false;

    // A project that was running when the program last ended is queued again; FinalizeApp does the
    // same for the one running at shutdown.
    for (int i = 0; i < FProjects->Count(); ++i) {
        TIGProject *P = FProjects->GetItems(i);
        if (P->Status() == psStarted)
            P->SetStatus(psQueued);
    }

    InitDropTargets();
    InitFileList();
    InitPreview();

    // One checkable entry per connection count, its tag in the action's data; CheckConnectionsItem
    // keeps one of them checked.
    for (const TConnectionsItem &Item : ConnectionsMenuItems()) {
        QAction *A = miNumberOfConnections->addAction(Item.Caption);
        A->setObjectName(QStringLiteral("miConnections%1").arg(Item.Tag));
        A->setCheckable(true);
        A->setData(Item.Tag);
        connect(A, &QAction::triggered, this, [this, Tag = Item.Tag] {
            if (!FClosing)
                ConnectionsItemClick(Tag);
        });
        FConnectionItems << A;
    }
    FSettings->UpdateConnectionsMenu();

    delete Splash;

    // Problems from the stores and the extension join those of the settings, tree and passwords:
    // all go to panel 1 at once, and into a box once the event loop runs.
    FLoadProblems << TakeStartupStoreProblems();
    if (AppExtensionHandler)
        FLoadProblems << AppExtensionHandler->StartupProblems();
    if (!FLoadProblems.isEmpty()) {
        SetStatus(1, FLoadProblems.join(QStringLiteral("; ")));
        // Told once, over the window once it shows, not only on the status bar.
        QTimer::singleShot(0, this, [this] {
            if (!FClosing)
                ShowWarningBox(QStringLiteral("Some of the program's files could not be loaded:\r\n\r\n") +
                               FLoadProblems.join(QStringLiteral("\r\n")));
        });
    }
    // The first start tick comes half a second after loading.
    tmStart->start();
    FActive = true;
    UpdateActions();
}

void TfrmPelmora::ReportDamagedFile(const QString &FileName, const QString &Reason)
{
    // An empty result means no copy was kept, and the message then names no copy.
    const QString Aside = KeepDamagedFileAside(FileName);
    if (Aside.isEmpty())
        FLoadProblems << QStringLiteral("The file \"%1\" is damaged (%2).").arg(FileName, Reason);
    else
        FLoadProblems << QStringLiteral("The file \"%1\" is damaged (%2). It was kept as \"%3\".")
                             .arg(FileName, Reason, Aside);
}

void TfrmPelmora::CheckSettingsFile(const QString &FileName)
{
    // A missing file is not damage: there is nothing to report.
    if (FileName.isEmpty() || !QFileInfo::exists(FileName))
        return;
    QString Reason = DamagedTextFileReason(FileName);
    // The text check comes first; only a file that passes it is parsed as an INI file.
    if (Reason.isEmpty() && QSettings(FileName, QSettings::IniFormat).status() != QSettings::NoError)
        Reason = QStringLiteral("the file is not a settings file");
    if (!Reason.isEmpty())
        ReportDamagedFile(FileName, Reason);
}

void TfrmPelmora::ImportFromPreviousVersions()
{
    // Runs only while the current projects folder does not exist yet.
    if (QFileInfo::exists(ProjectsDir))
        return;
    // The Projects_v3 folder is used when it has a tree file, else the Projects folder.
    QString OldDir = AppDataDir + QStringLiteral("Projects_v3/");
    if (!QFileInfo::exists(OldDir + QStringLiteral("prj_tree")))
        OldDir = AppDataDir + QStringLiteral("Projects/");
    if (QFileInfo::exists(OldDir + QStringLiteral("prj_tree"))) {
        CreateFolderPath(ProjectsDir);
        const QFileInfoList Files = QDir(OldDir).entryInfoList(QDir::Files | QDir::Hidden);
        // Each file, hidden ones included, is copied over any file of the same name.
        for (const QFileInfo &F : Files) {
            const QString Target = ProjectsDir + F.fileName();
            QFile::remove(Target);
            QFile::copy(F.filePath(), Target);
        }
    }
    // A thumbnail cache that lived in the old folder moves with the projects.
    if (ThumbCacheDir == OldDir)
        ThumbCacheDir = ProjectsDir;
}

// ---------------------------------------------------------------- site passwords

void TfrmPelmora::LoadSitePasswords()
{
    SitePasswords = std::make_unique<TMultiStringList>(3);
    // The list file is named after the executable, with the extension .wsp, in the data folder.
    PasswordListFileName = AppDataDir +
                           QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() +
                           QStringLiteral(".wsp");
    FSitePasswordsUnread = false;
    // A readable file is checked for damage before loading; a damaged one is reported and kept
    // aside.
    if (QFileInfo(PasswordListFileName).isReadable()) {
        const QString Reason = DamagedTextFileReason(PasswordListFileName);
        if (!Reason.isEmpty())
            ReportDamagedFile(PasswordListFileName, Reason);
    }
    if (QFileInfo::exists(PasswordListFileName)) {
        try {
            SitePasswords->LoadFromFile(PasswordListFileName);
        } catch (const std::exception &E) {
            // A list that failed to load is marked, so SaveSitePasswords leaves the file alone.
            FSitePasswordsUnread = true;
            FLoadProblems << QString::fromUtf8(E.what());
        }
    }
    // A password with any character outside 0-9 is taken as plain text and scrambled; one of
    // digits only is taken as already scrambled. So "abc1" is scrambled and "0123" is kept as it
    // is.
    for (int Row = 0; Row < SitePasswords->Count(); ++Row) {
        const QString Password = SitePasswords->GetItems(2, Row);
        bool Plain = false;
        for (QChar C : Password)
            if (C < QLatin1Char('0') || C > QLatin1Char('9'))
                Plain = true;
        if (Plain)
            SitePasswords->SetItems(2, Row, ScrambleText(Password, PasswordScrambleKey));
    }
}

void TfrmPelmora::SaveSitePasswords()
{
    // A list that could not be read is never written over: its passwords
    // would be gone for good.
    if (!SitePasswords || PasswordListFileName.isEmpty() || FSitePasswordsUnread)
        return;
    // An emptied list leaves no file behind, or the deleted passwords would
    // come back at the next start.
    if (SitePasswords->Count() == 0) {
        if (QFileInfo::exists(PasswordListFileName) && !QFile::remove(PasswordListFileName))
            throw EFileError(QStringLiteral("Cannot delete file \"%1\".").arg(PasswordListFileName));
        return;
    }
    // One comma line per row, each ended by CR LF.
    QString Text;
    for (int Row = 0; Row < SitePasswords->Count(); ++Row)
        Text += SitePasswords->GetCommaItem(Row) + QStringLiteral("\r\n");
    const QByteArray Bytes = EncodeAnsiText(Text);
    // QSaveFile writes to a temporary file and replaces the list only on commit; any failing step
    // throws EFileError, which FinalizeApp lists as a part not saved.
    QSaveFile File(PasswordListFileName);
    // The file holds passwords: only the user may read it, from its first byte on.
    if (!File.open(QIODevice::WriteOnly) ||
        !File.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        File.write(Bytes) != Bytes.size() || !File.commit())
        throw EFileError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(PasswordListFileName, File.errorString()));
}

void TfrmPelmora::DoGetPassword(const QString &Host, QString &UserName, QString &Password) const
{
    // Both are cleared first, so a host with no entry gives empty strings.
    UserName.clear();
    Password.clear();
    int Row = -1;
    if (SitePasswords && SitePasswords->Find(0, Host, Row)) {
        UserName = SitePasswords->GetItems(1, Row);
        Password = SitePasswords->GetItems(2, Row);
    }
}

void TfrmPelmora::DoSetPassword(const QString &Host, const QString &UserName, const QString &Password)
{
    if (Host.isEmpty() || !SitePasswords)
        return;
    int Row = -1;
    const bool Found = SitePasswords->Find(0, Host, Row);
    // An empty user name or password removes the host's entry instead of storing it.
    if (UserName.isEmpty() || Password.isEmpty()) {
        if (Found)
            SitePasswords->Delete(Row);
        return;
    }
    if (!Found)
        Row = SitePasswords->Add(Host);
    SitePasswords->SetItems(0, Row, Host);
    SitePasswords->SetItems(1, Row, UserName);
    SitePasswords->SetItems(2, Row, Password);
}

void TfrmPelmora::SetSitePassword(const QString &Url, const QString &UserName, const QString &Password)
{
    // The password is scrambled before it is stored; an empty password stays empty, which removes
    // the entry.
    DoSetPassword(UrlHostOf(Url), UserName,
                  Password.isEmpty() ? QString() : ScrambleText(Password, PasswordScrambleKey));
}

void TfrmPelmora::GetSitePassword(const QString &Url, QString &UserName, QString &Password) const
{
    // Looked up by host, so every address on the same host shares one login.
    DoGetPassword(UrlHostOf(Url), UserName, Password);
    if (!Password.isEmpty())
        Password = UnscrambleText(Password, PasswordScrambleKey);
}

// ---------------------------------------------------------------- shutdown

void TfrmPelmora::closeEvent(QCloseEvent *Event)
{
    // Hidden first, so the window is gone while the saves run. The accepted close lets the
    // application end its event loop.
    hide();
    FinalizeApp();
    Event->accept();
}

bool TfrmPelmora::FinalizeApp()
{
    // A second call saves nothing and returns the outcome of the first.
    if (FClosing)
        return FSaveErrors.isEmpty();
    FClosing = true;
    // Nothing of the window runs any more: no timer, no queued command.
    for (QTimer *T : {tmStart, BGTimer, pmTimer, FActionTimer})
        if (T)
            T->stop();
    FSaveErrors.clear();
    // Each part runs on its own: a throw is recorded under the part's label, and the following
    // parts still run.
    auto Try = [this](const QString &What, const std::function<void()> &Fn) {
        try {
            Fn();
        } catch (const std::exception &E) {
            FSaveErrors << QStringLiteral("%1: %2").arg(What, QString::fromUtf8(E.what()));
        } catch (...) {
            FSaveErrors << What;
        }
    };

    Try(QStringLiteral("file list"), [this] { FinalizeFileList(); });
    Try(QStringLiteral("player"), [this] { FinalizePreview(); });
    Try(QStringLiteral("window position"), [this] { SaveWindowPosition(); });
    // After the window's position: the basket's own replaces its default.
    CloseDropTargets();

    // The callbacks are cleared first, so stopping the running project below reaches no part of
    // the window.
    if (FProjects) {
        for (int i = 0; i < FProjects->Count(); ++i) {
            TIGProject *P = FProjects->GetItems(i);
            P->OnAddImage = nullptr;
            P->OnChange = nullptr;
            P->OnDone = nullptr;
            P->OnStart = nullptr;
            P->OnStop = nullptr;
            P->OnChangeStatus = nullptr;
        }
        if (TIGProject *Running = FProjects->StartedProject()) {
            Try(QStringLiteral("\"%1\"").arg(Running->Title()), [Running] {
                Running->Stop();
                Running->SetStatus(psQueued);
            });
        }
    }
    // The downloads are deleted and waited for before the projects are saved and released.
    Try(QStringLiteral("downloads"), [this] {
        DM->DeleteAll();
        DM->WaitForDeletedItems();
    });
    if (FProjects) {
        SaveProjects(nullptr);
        Try(QStringLiteral("projects"), [this] { FProjects.reset(); });
    }
    // A data folder chosen during the run takes effect before the settings are written.
    if (!NewAppDataDir.isEmpty())
        AppDataDir = NewAppDataDir;
    if (SettingsStorage)
        Try(QStringLiteral("settings"), [] { SettingsStorage->Write(); });
    // FSettings goes only after the settings are written.
    FSettings.reset();
    SettingsStorage.reset();
    Try(QStringLiteral("site passwords"), [this] { SaveSitePasswords(); });
    SitePasswords.reset();

    // One box names every part that failed.
    if (!FSaveErrors.isEmpty())
        ShowErrorBox(QStringLiteral("These could not be saved:\r\n") +
                     FSaveErrors.join(QStringLiteral("\r\n")));
    return FSaveErrors.isEmpty();
}

// ---------------------------------------------------------------- window

void TfrmPelmora::RestoreWindow()
{
    // Clears only the minimised flag, so a maximised window comes back maximised.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TfrmPelmora::UpdateCaption()
{
    // With the node "Cats" current the title is "Cats - Pelmora", and "Pelmora" alone with no
    // current node.
    QTreeWidgetItem *Node = tvProjects ? tvProjects->currentItem() : nullptr;
    setWindowTitle(Node ? QStringLiteral("%1 - %2").arg(Node->text(0), QStringLiteral("Pelmora"))
                        : QStringLiteral("Pelmora"));
}

// The window's stored bounds (FormLeft, FormTop, FormWidth, FormHeight) are
// those of its frame, title bar and borders included, as the user sees the
// window. The frame's margins are the window manager's: known only once the
// window is on the screen, and none offscreen or without a window manager.
QMargins TfrmPelmora::FrameMargins()
{
    // Kept for the closed window, whose bounds are saved after it is hidden.
    const QWindow *Handle = windowHandle();
    // Margins are refreshed only while the window is shown and exposed; otherwise the last known
    // ones, or none, are used.
    if (Handle && isVisible() && Handle->isExposed())
        FFrameMargins = Handle->frameMargins();
    return FFrameMargins;
}

void TfrmPelmora::PlaceFrame()
{
    const QMargins M = FrameMargins();
    // The client size is the stored frame size less the margins, and at least 1. A 1000x700 frame
    // with margins of 1, 30, 1 and 1 gives 998x669.
    resize(std::max(1, FormWidth - M.left() - M.right()), std::max(1, FormHeight - M.top() - M.bottom()));
    // A move places the frame's top-left corner, where a geometry change
    // would place the client area's and push the title bar above it.
    move(FormLeft, FormTop);
    // Placed before the window is on the screen, with margins not yet known: ApplyPendingFrame
    // places it again once it is exposed.
    FFramePending = !windowHandle() || !windowHandle()->isExposed();
}

void TfrmPelmora::ApplyPendingFrame()
{
    if (!isVisible() || !windowHandle() || !windowHandle()->isExposed())
        return;
    // A maximised, full-screen or minimised window keeps its pending placement; with margins still
    // unknown there is nothing to correct, and nothing is placed again.
    if (FFramePending &&
        !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))) {
        FFramePending = false;
        if (!FrameMargins().isNull())
            PlaceFrame();
    }
    // Asked for before the window is on the screen, a maximised state is
    // dropped by the window manager when the window is mapped: it is asked
    // for once the window is there, its normal bounds already in place.
    if (FMaximizePending) {
        FMaximizePending = false;
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

void TfrmPelmora::RestoreWindowPosition()
{
    // The screen under the stored top-left corner, or else the screen nearest to it.
    QScreen *Screen = QGuiApplication::screenAt(QPoint(FormLeft, FormTop));
    if (!Screen) {
        // The screen nearest to the point.
        int Best = INT_MAX;
        for (QScreen *S : QGuiApplication::screens()) {
            const QRect G = S->geometry();
            // The distance to the screen's rectangle along each axis, 0 inside it. A point 100
            // pixels right of a screen and level with it scores 100.
            const int Dx = std::max({G.left() - FormLeft, 0, FormLeft - G.right()});
            const int Dy = std::max({G.top() - FormTop, 0, FormTop - G.bottom()});
            if (Dx + Dy < Best) {
                Best = Dx + Dy;
                Screen = S;
            }
        }
    }
    if (!Screen)
        Screen = QGuiApplication::primaryScreen();
    if (Screen) {
        const QRect Area = Screen->availableGeometry();
        // At most the work area and at least 200 pixels, or the whole area when smaller. On a
        // 1920x1040 area a width of 2500 becomes 1920 and 150 becomes 200.
        FormWidth = std::clamp(FormWidth, std::min(200, Area.width()), Area.width());
        FormHeight = std::clamp(FormHeight, std::min(200, Area.height()), Area.height());
        // One rule for the right and bottom edges: the area ends before them.
        if (FormLeft < Area.left() || FormLeft + FormWidth > Area.left() + Area.width())
            FormLeft = Area.left();
        if (FormTop < Area.top() || FormTop + FormHeight > Area.top() + Area.height())
            FormTop = Area.top();
    }
    PlaceFrame();
    // Pane sizes need the splitters' laid-out sizes, so they are applied here only to a shown
    // window.
    if (isVisible())
        RestorePaneSizes();
    // Maximising waits until the window is exposed (see ApplyPendingFrame).
    FMaximizePending = Maximized;
    ApplyPendingFrame();
}

// A pane's stored size within its room: at most AMost, and no less than a
// quarter of the room (or 80 pixels).
static int FitPane(int AStored, int ARoom, int AMost)
{
    // The lower bound is the smaller of 80 and a quarter of the room, and the upper bound at least
    // 1. Room 1000, most 500: 300 stays 300 and 30 becomes 80; with a room of 200 the lower bound
    // is 50.
    return std::clamp(AStored, std::min(80, ARoom / 4), std::max(1, AMost));
}

void TfrmPelmora::RestorePaneSizes()
{
    // No pane is left unusable: the project tree takes at most half of the
    // window's width, the download list at most half of the right side's
    // height, the file list at most three quarters of its page. Until the user
    // moves a splitter, the stored sizes are applied again as the window gets
    // its final size (the window manager's frame, maximising).
    if (FApplyingPanes || FPanesSettled)
        return;
    // setSizes sends resize events back through eventFilter to this method; the flag stops that
    // from nesting.
    FApplyingPanes = true;
    FPanesRestored = true;
    const int Width = splMain->width();
    if (ProjectTVWidth > 0 && Width > 0) {
        const int Tree = FitPane(ProjectTVWidth, Width, Width / 2);
        // Sizes are set only when they differ, so a laid-out pane causes no further resizes.
        if (splMain->sizes().value(0) != Tree)
            splMain->setSizes({Tree, Width - Tree});
    }
    const int Height = splRight->height();
    // The download list's height is applied only while the list is shown.
    if (DownloadsLVHeight > 0 && Height > 0 && DownloadListShown()) {
        const int Bottom = FitPane(DownloadsLVHeight, Height, Height / 2);
        if (splRight->sizes().value(1) != Bottom)
            splRight->setSizes({Height - Bottom, Bottom});
    }
    FApplyingPanes = false;
    // The file list's split follows once the main panes are in place.
    RestoreImagesPane();
}

void TfrmPelmora::RestoreImagesPane()
{
    // The file list's page is laid out only once it is first shown.
    if (FApplyingImagesPane || FImagesPaneSettled || !FPanesRestored || !splImages->isVisible() ||
        splImages->width() <= 0)
        return;
    FApplyingImagesPane = true;
    // Marks the file list's split as laid out, so SaveWindowPosition may store it.
    FImagesPaneRestored = true;
    const int Room = splImages->width();
    if (ImagesLVWidth > 0) {
        const int List = FitPane(ImagesLVWidth, Room, Room * 3 / 4);
        if (splImages->sizes().value(0) != List)
            splImages->setSizes({List, Room - List});
    }
    FApplyingImagesPane = false;
}

void TfrmPelmora::SaveWindowPosition()
{
    // The stored bounds are those of the frame, as PlaceFrame expects them.
    Maximized = isMaximized();
    // Maximised, the bounds to come back to are the normal ones; those of a
    // window that has not been normal yet are still the stored ones.
    QRect R;
    // Maximised before it was ever exposed, the window gives no valid rectangle, and the stored
    // bounds stay.
    if (!Maximized)
        R = frameGeometry();
    else if (!FFramePending)
        R = normalGeometry().marginsAdded(FrameMargins());
    if (R.isValid()) {
        FormLeft = R.left();
        FormTop = R.top();
        FormWidth = R.width();
        FormHeight = R.height();
    }
    // Before the settings are read this gives the designed layout, the
    // defaults of the stored one. Panes that have not been laid out in this
    // run keep the sizes they had.
    const bool Designed = !FSettings;
    const QList<int> Sizes = splMain->sizes();
    if (Designed)
        ProjectTVWidth = DesignedTreeWidth;
    else if (FPanesRestored && Sizes.size() == 2 && Sizes[0] > 0)
        ProjectTVWidth = Sizes[0];
    const QList<int> ImageSizes = splImages->sizes();
    if (Designed)
        ImagesLVWidth = DesignedImagesWidth;
    else if (FImagesPaneRestored && ImageSizes.size() == 2 && ImageSizes[0] > 0)
        ImagesLVWidth = ImageSizes[0];
    const QList<int> RightSizes = splRight->sizes();
    if (Designed)
        DownloadsLVHeight = DesignedDownloadsHeight;
    else if (FPanesRestored && RightSizes.size() == 2 && RightSizes[1] > 0 && DownloadListShown())
        DownloadsLVHeight = RightSizes[1];
    // The basket's default place: 40 pixels left of the frame's right edge, at its top. A frame at
    // 100 and 1000 wide puts it at 1060.
    DBLeft = FormLeft + FormWidth - 40;
    DBTop = FormTop;
    // A hidden download list is stored as compact.
    CompactDownloads = !DownloadListShown();
}

QString TfrmPelmora::Status(int Index) const
{
    // Only panels 0 to 2 exist; any other index gives an empty text.
    return Index >= 0 && Index < 3 ? FStatusPanels[Index]->text() : QString();
}

void TfrmPelmora::SetStatus(int Index, const QString &Text)
{
    // An index outside 0 to 2 is ignored.
    if (Index >= 0 && Index < 3)
        FStatusPanels[Index]->SetText(Text);
}

void TfrmPelmora::SetStatusDetails(int Index, const QString &Details)
{
    if (Index >= 0 && Index < 3)
        FStatusPanels[Index]->SetDetails(Details);
}

QString TfrmPelmora::StatusToolTip(int Index) const
{
    return Index >= 0 && Index < 3 ? FStatusPanels[Index]->ToolTipText() : QString();
}

void TfrmPelmora::ShowBalloon(const QString &Title, const QString &Text, bool Warning)
{
    // The fallback may run later, after the window is gone; the QPointer turns null then.
    const QPointer<TfrmPelmora> Self(this);
    ShowBalloonOr(Title, Text, Warning, [Self, Text] {
        // A project's message that the panel shows already keeps its details.
        if (!Self || Self->FClosing || Self->Status(1) == Text)
            return;
        Self->ShowOwnStatus(Text);
    });
}

void TfrmPelmora::ShowBalloonOr(const QString &Title, const QString &Text, bool Warning,
                                std::function<void()> Elsewhere)
{
    // The tray takes the message when there is one, for five seconds. Without it the desktop
    // notice is tried, and when that is missing or fails, Elsewhere runs at once.
    if (TrayIcon) {
        TrayIcon->ShowMessage(Title, Text, Warning, 5000);
        return;
    }
    if (!DesktopNotify || !DesktopNotify(Title, Text, Warning, Elsewhere))
        Elsewhere();
}

bool TfrmPelmora::ProjectHoldsStatus() const
{
    // A running project rewrites panel 1 every second, and a queued one will.
    return !ProjectsToRun().isEmpty();
}

void TfrmPelmora::ShowOwnStatus(const QString &Text)
{
    SetStatus(1, Text);
    // Kept until a project is spoken of again.
    FProjectStatusShown = false;
}

void TfrmPelmora::TellOwnOutcome(const QString &Title, const QString &Text, bool Warning, bool Boxed)
{
    if (FClosing)
        return;
    // With no project to overwrite it, the status panel alone is enough.
    if (!ProjectHoldsStatus()) {
        ShowOwnStatus(Text);
        return;
    }
    const QPointer<TfrmPelmora> Self(this);
    ShowBalloonOr(Title, Text, Warning, [Self, Text, Warning, Boxed] {
        if (!Self || Self->FClosing)
            return;
        // A boxed outcome is shown in a box only while a project still holds the panel; otherwise
        // the panel takes it.
        if (!Boxed || !Self->ProjectHoldsStatus())
            Self->ShowOwnStatus(Text);
        else if (Warning)
            ShowWarningBox(Text);
        else
            ShowInfoBox(Text);
    });
}

bool TfrmPelmora::eventFilter(QObject *Watched, QEvent *Event)
{
    // Once the native window is exposed its frame margins are known, and any pending placement is
    // applied.
    if (Watched == windowHandle() && Event->type() == QEvent::Expose)
        ApplyPendingFrame();
    // Only after RestorePaneSizes has run once: further resizes and shows of the splitters apply
    // the stored sizes again.
    if ((Event->type() == QEvent::Resize || Event->type() == QEvent::Show) && FPanesRestored) {
        if (Watched == splMain || Watched == splRight)
            RestorePaneSizes();
        else if (Watched == splImages)
            RestoreImagesPane();
    }
    // The click is consumed, so the label does nothing further with it.
    if (Watched == lblConnectionInfo && Event->type() == QEvent::MouseButtonRelease && !FClosing) {
        FSettings->ConnectionInfoClick();
        return true;
    }
    return QMainWindow::eventFilter(Watched, Event);
}

// ---------------------------------------------------------------- settings view

void TfrmPelmora::SetConnectionInfo(const QString &Text)
{
    lblConnectionInfo->setText(Text);
}
void TfrmPelmora::SetTrayDoubleClickShows(bool On)
{
    FTrayDoubleClickShows = On;
}
void TfrmPelmora::SetTrayAutoHide(bool) {}

void TfrmPelmora::CheckConnectionsItem(int Tag)
{
    // The entry with the tag becomes the only checked one; an unknown tag changes nothing.
    for (QAction *A : FConnectionItems)
        if (A->data().toInt() == Tag) {
            for (QAction *B : FConnectionItems)
                B->setChecked(B == A);
            return;
        }
}

bool TfrmPelmora::ShowProgramSettings(int Page)
{
    bool BasketPlaceReset = false;
    // The global dialog function runs; when it returns false this method returns false and nothing
    // more is done.
    if (!::ShowProgramSettings(Page, this, &BasketPlaceReset))
        return false;
    if (BasketPlaceReset)
        ResetDropBasketPlace();
    return true;
}

void TfrmPelmora::ResetDropBasketPlace()
{
    // The default place stored, as for a basket the user never moved: it
    // keeps beside the window from now on and at the next start.
    DBLeft = FormLeft + FormWidth - 40;
    DBTop = FormTop;
    // A basket that is open now moves to it at once.
    if (frmDropBasket)
        frmDropBasket->FollowWindow(this);
}

void TfrmPelmora::RefreshShownNode()
{
    // A shown project opens its thumbnail cache again, in the current folder.
    tvProjectsChange(tvProjects->currentItem());
}

void TfrmPelmora::ConnectionsItemClick(int Tag)
{
    FSettings->ConnectionsItemClick(Tag);
}

const QTreeWidget *TfrmPelmora::ProjectTree() const
{
    // The tree, read-only, for callers outside the window.
    return tvProjects;
}
