// The window's housekeeping: the compact download strip, the background tick
// with the free-space check and the speed average, and the theme menu.

#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "IGUtils.h"
#include "PLMain.h"
#include "ZTreeView.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QTreeWidget>

namespace
{

// Besides the collapsed panel height, pbDownlodStatusClick treats any remembered list height at or
// below this value as unset.
constexpr int StripHeight = 18; // collapsed height of the download panel
// Each 16-pixel icon is drawn at i * SlotWidth + 1, so icons sit 4 pixels apart; slot 3, for
// example, starts at x = 61.
constexpr int SlotWidth = 20;   // one download's slot in the collapsed strip
constexpr int StripWidth = 18;  // width of the strip beside the shown list

// The strip beside or instead of the download list: a slot per download.
class TDownloadStrip : public QWidget
{
public:
    // The strip keeps no state of its own: every paint reads the window's download list again, and
    // clicks go back to the window.
    TDownloadStrip(QWidget *Parent, TfrmPelmora *Window) : QWidget(Parent), FWindow(Window) {}

protected:
    // The drawing depends on the list. If the list is visible, the narrow strip shows only the
    // collapse arrow. If it is hidden, the strip shows the expand arrow at its right edge and a
    // row of slots from the left. A slot holds a download row's first-column icon, or the stopped
    // image as filler; with 3 downloads, slots 0 to 2 show row icons and slots 3 to 9 show the
    // stopped image.
    void paintEvent(QPaintEvent *) override
    {
        QPainter P(this);
        const QTreeWidget *List = FWindow->lvDownloadItems;
        if (List->isVisible()) {
            MainImage(imgStripCollapse).paint(&P, QRect(1, 0, 16, 16));
            return;
        }
        MainImage(imgStripExpand).paint(&P, QRect(width() - 17, 1, 16, 16));
        // At least ten slots are drawn. With more than ten downloads every row still gets a slot,
        // and slots beyond the widget's width are simply not visible.
        const int Slots = std::max(List->topLevelItemCount(), 10);
        for (int i = 0; i < Slots; ++i) {
            const QRect Slot(i * SlotWidth + 1, 1, 16, 16);
            if (i < List->topLevelItemCount())
                List->topLevelItem(i)->icon(0).paint(&P, Slot);
            else
                MainImage(imgProjectStopped).paint(&P, Slot);
        }
    }
    // Only the left button toggles the panel; other buttons do nothing.
    void mousePressEvent(QMouseEvent *Event) override
    {
        if (Event->button() == Qt::LeftButton)
            FWindow->pbDownlodStatusClick();
    }

private:
    TfrmPelmora *FWindow;
};

} // namespace

// The strip starts in the narrow form used beside a shown list. Its fixed width keeps the grid
// column StripWidth pixels wide.
QWidget *TfrmPelmora::CreateDownloadStrip(QWidget *Parent)
{
    auto *Strip = new TDownloadStrip(Parent, this);
    Strip->setObjectName(QStringLiteral("pbDownlodStatus"));
    Strip->setToolTip(QStringLiteral("Expand/collapse detailed download status"));
    Strip->setFixedWidth(StripWidth);
    return Strip;
}

// Builds the download list's context menu, the tray menu (only when TrayIcon exists), the key
// preview, the timer hookup and the theme menu. Each handler returns early once FClosing is set.
// The menu bar must already hold a "miOptions" menu, since findChild's result is used unchecked.
void TfrmPelmora::CreateHousekeeping()
{
    // The download list's menu.
    pmDownloadItems = new QMenu(this);
    pmDownloadItems->setObjectName(QStringLiteral("pmDownloadItems"));
    CopyURL1 = pmDownloadItems->addAction(QStringLiteral("&Copy URL"));
    CopyURL1->setObjectName(QStringLiteral("CopyURL1"));
    // Copies FCopyUrl, which pmDownloadItemsPopup filled when the menu opened, not whatever row is
    // current when the item fires.
    connect(CopyURL1, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setText(FCopyUrl); });
    lvDownloadItems->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvDownloadItems, &QWidget::customContextMenuRequested, this, [this](const QPoint &Pos) {
        if (FClosing)
            return;
        // This refresh must come before popup so the item's enabled state and the URL match the
        // selection at that moment.
        pmDownloadItemsPopup();
        pmDownloadItems->popup(lvDownloadItems->viewport()->mapToGlobal(Pos));
    });

    if (TrayIcon) {
        pmTray = new QMenu(this);
        pmTray->setObjectName(QStringLiteral("pmTray"));
        // The tray's items run the window's own actions under their own captions.
        QAction *NewProject = pmTray->addAction(QStringLiteral("&New Project..."));
        NewProject->setObjectName(QStringLiteral("miTrayNewProject"));
        NewProject->setEnabled(actNew->isEnabled());
        // The tray item copies actNew's enabled state now and then follows every later change.
        connect(actNew, &QAction::enabledChanged, NewProject, &QAction::setEnabled);
        connect(NewProject, &QAction::triggered, this, [this] {
            if (FClosing)
                return;
            RestoreWindow();
            // The window is restored first, so the new-project action starts with the main window
            // shown.
            actNew->trigger();
        });
        QAction *Basket = pmTray->addAction(QStringLiteral("Show &Drop Basket"));
        Basket->setObjectName(QStringLiteral("miTrayShowDropBasket"));
        Basket->setCheckable(true);
        Basket->setChecked(actShowDropBasket->isChecked());
        // Clicking the tray item triggers actShowDropBasket, whose toggled signal sets the tray
        // item's check back to the same state, so both stay equal.
        connect(actShowDropBasket, &QAction::toggled, Basket, &QAction::setChecked);
        connect(Basket, &QAction::triggered, this, [this] {
            if (!FClosing)
                actShowDropBasket->trigger();
        });
        QAction *Main = pmTray->addAction(QStringLiteral("&Main Window"));
        Main->setObjectName(QStringLiteral("miTrayMainWindow"));
        connect(Main, &QAction::triggered, this, [this] {
            if (!FClosing)
                RestoreWindow();
        });
        pmTray->addSeparator();
        // actExit is shared with the window, so the tray's Exit runs the same action.
        pmTray->addAction(actExit);
        TrayIcon->SetContextMenu(pmTray);
        connect(TrayIcon, &TTrayIcon::Clicked, this, [this] {
            if (!FClosing)
                TrayIconClick();
        });
        connect(TrayIcon, &TTrayIcon::DoubleClicked, this, [this] {
            if (!FClosing)
                TrayIconDblClick();
        });
        connect(TrayIcon, &TTrayIcon::MessageClicked, this, [this] {
            if (!FClosing)
                TrayIconBalloonClick();
        });
    }

    CreateKeyPreview();

    connect(BGTimer, &QTimer::timeout, this, [this] {
        if (!FClosing)
            BGTimerTimer();
    });

    // The theme menu: the styles this Qt offers, "Windows" first.
    pmStyles = menuBar()->findChild<QMenu *>(QStringLiteral("miOptions"))->addMenu(QStringLiteral("Theme"));
    pmStyles->setObjectName(QStringLiteral("pmStyles"));
    QStringList Names = QStyleFactory::keys();
    // removeAll returns how many entries it removed, so a result above zero means the key was
    // present. For keys {"windowsvista", "Windows", "Fusion"}, the order becomes "Windows",
    // "Fusion", "windowsvista"; "windowsvista" stays because the match is exact.
    const bool HasWindows = Names.removeAll(QStringLiteral("Windows")) > 0;
    Names.sort(Qt::CaseInsensitive);
    if (HasWindows)
        Names.prepend(QStringLiteral("Windows"));
    auto *Group = new QActionGroup(pmStyles);
    // The comparison below ignores case, because the running style's name need not match the
    // factory key's case.
    const QString Active = QApplication::style()->name();
    for (const QString &Name : Names) {
        QAction *A = pmStyles->addAction(Name);
        A->setCheckable(true);
        A->setActionGroup(Group);
        A->setChecked(Name.compare(Active, Qt::CaseInsensitive) == 0);
        if (Name == QLatin1String("Windows"))
            pmStyles->setDefaultAction(A);
        // Name is captured by value, so each item passes its own style name.
        connect(A, &QAction::triggered, this, [this, Name] {
            if (!FClosing)
                StyleMenuItemClick(Name);
        });
    }
}

// isVisibleTo asks about the list's own shown or hidden state relative to the window, so the
// answer stays right while the window itself is hidden or minimised.
bool TfrmPelmora::DownloadListShown() const
{
    return lvDownloadItems->isVisibleTo(const_cast<TfrmPelmora *>(this));
}

// Toggles between two layouts. The strip is taken out of the grid first so it can be put back in
// the other cell. Collapsing saves the list height, hides the list, stretches the strip across
// both columns and pins the panel to StripHeight. Expanding lifts those limits, puts the strip
// back in column 1 and shows the list.
void TfrmPelmora::pbDownlodStatusClick()
{
    auto *Grid = static_cast<QGridLayout *>(panBottom->layout());
    Grid->removeWidget(pbDownlodStatus);
    QSplitterHandle *Handle = splRight->handle(1);
    if (DownloadListShown()) {
        const QList<int> Sizes = splRight->sizes();
        // Only a list the user has seen at its size gives its height.
        if (FPanesRestored && Sizes.size() == 2 && Sizes[1] > StripHeight)
            DownloadsLVHeight = Sizes[1];
        lvDownloadItems->hide();
        pbDownlodStatus->setMinimumWidth(0);
        pbDownlodStatus->setMaximumWidth(QWIDGETSIZE_MAX);
        pbDownlodStatus->setFixedHeight(StripHeight);
        Grid->addWidget(pbDownlodStatus, 0, 0, 1, 2);
        panBottom->setFixedHeight(StripHeight);
        // Total is at least 36, so the upper pane keeps at least StripHeight pixels; a 500-pixel
        // splitter becomes {482, 18}.
        const int Total = std::max(splRight->height(), StripHeight * 2);
        splRight->setSizes({Total - StripHeight, StripHeight});
    } else {
        // The fixed heights set while collapsing are undone by resetting the minimum to 0 and the
        // maximum to QWIDGETSIZE_MAX.
        panBottom->setMinimumHeight(0);
        panBottom->setMaximumHeight(QWIDGETSIZE_MAX);
        pbDownlodStatus->setMinimumHeight(0);
        pbDownlodStatus->setMaximumHeight(QWIDGETSIZE_MAX);
        pbDownlodStatus->setFixedWidth(StripWidth);
        Grid->addWidget(pbDownlodStatus, 0, 1);
        lvDownloadItems->show();
        // Never more than half of the room: the thumbnails stay usable.
        const int Height = std::min(DownloadsLVHeight > StripHeight ? DownloadsLVHeight : 160,
                                    std::max(StripHeight * 2, splRight->height() / 2));
        const int Total = std::max(splRight->height(), Height + 100);
        splRight->setSizes({Total - Height, Height});
    }
    // The splitter above is there exactly while the list is.
    if (Handle)
        Handle->setVisible(DownloadListShown());
    // The repaint switches the strip between the arrow-only and slot drawings.
    pbDownlodStatus->update();
}

void TfrmPelmora::pmDownloadItemsPopup()
{
    // A current item can exist without being selected, so the URL is offered only when both hold;
    // it is taken from column 0.
    QTreeWidgetItem *Row = lvDownloadItems->currentItem();
    const bool Selected = Row && Row->isSelected();
    CopyURL1->setEnabled(Selected);
    FCopyUrl = Selected ? Row->text(0) : QString();
}

void TfrmPelmora::BGTimerTimer()
{
    BGTickFileList();
    ++FBGTimerCnt;
    // The tick counter is turned into periods from the timer interval: at 250 ms, PerSecond is 4
    // and PerTwoSeconds is 8. Intervals above one second give 1, so the work then runs on every
    // tick.
    const unsigned PerSecond = std::max(1, 1000 / BGTimer->interval());
    const unsigned PerTwoSeconds = std::max(1, 2000 / BGTimer->interval());
    const int Rows = lvDownloadItems->topLevelItemCount();
    // The strip shows row icons only while collapsed, so it repaints once a second only then. It
    // also repaints once more when the count first drops to zero, which clears the old icons; with
    // zero rows twice in a row it is left alone.
    if (FBGTimerCnt % PerSecond == 0 && !DownloadListShown()) {
        if (Rows > 0 || FSaveDownloadItemCount > 0)
            pbDownlodStatus->update();
        FSaveDownloadItemCount = Rows;
    }
    TIGProject *Running = FProjects ? FProjects->StartedProject() : nullptr;
    if (Running && FBGTimerCnt % PerTwoSeconds == 0)
        CheckDiskFreeSpace(Running, true);
    // The tree scrolls while a node is dragged near its top or bottom edge.
    if (FDragNode) {
        QScrollBar *Bar = tvProjects->verticalScrollBar();
        // While dragging, each tick scrolls one step when the drag point is within 15 pixels of
        // the top or bottom edge.
        if (FDragY <= 15)
            Bar->setValue(Bar->value() - 1);
        else if (FDragY > tvProjects->viewport()->height() - 15)
            Bar->setValue(Bar->value() + 1);
    }
    RefreshWaitingRows();
    ShowListRunWaits();
    // The started project is read again here rather than reused, so the speed code works on the
    // project as it is after the waiting rows were refreshed.
    Running = FProjects ? FProjects->StartedProject() : nullptr;
    if (Running && FBGTimerCnt % PerSecond == 0) {
        // The bytes sampled are the project's total size plus what each download in the dpGet
        // phase has received so far. Transferring becomes true if any item is starting, in head or
        // in get.
        int64_t Total = Running->TotalSize();
        bool Transferring = false;
        for (int i = 0; i < DM->Count(); ++i) {
            const TDownloadPhase Phase = DM->Items(i)->Phase();
            if (Phase == dpGet)
                Total += DM->Items(i)->BytesReceived();
            Transferring = Transferring || Phase == dpStarting || Phase == dpHead || Phase == dpGet;
        }
        // FSpeedText is recomputed only on the ticks where Sample reports true.
        if (FSpeed.Sample(Total)) {
            const double Average = FSpeed.Average();
            // The average looks ten seconds back: with no download under way
            // it would still speak of bytes that no longer arrive.
            FSpeedText = Average > 0 && Transferring ? SpeedText(Average) : QString();
        }
        // The counters move with every file and page; the panels follow once a second.
        UpdateProjectStatus();
    }
}

void TfrmPelmora::StyleMenuItemClick(const QString &Name)
{
    // If saving the name throws, the error is shown and no restart is offered.
    StyleName = Name;
    try {
        WriteStyleName();
    } catch (const std::exception &E) {
        ShowErrorBox(QString::fromUtf8(E.what()));
        return;
    }
    // The style applies at the next start; the program restarts itself now
    // unless a project runs and the user would rather not stop it.
    if (!FProjects->StartedProject() || AskConfirmation(QStringLiteral("Restart to apply the new theme?"))) {
        // The executable is queued to run again with "/waitmutex" after exit. The zero-delay close
        // lets the menu's trigger handler return before the window closes.
        QueueRunAtExit(QCoreApplication::applicationFilePath(), QStringLiteral("/waitmutex"));
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

// ---------------------------------------------------------------- tray

void TfrmPelmora::TrayIconClick()
{
    // With SingleClickToOpen, a click shows or hides like OnTrayIconClick. Otherwise a click only
    // restores a window that is still visible, and does nothing while it is hidden in the tray.
    if (SingleClickToOpen)
        OnTrayIconClick();
    else if (isVisible())
        RestoreWindow();
}

void TfrmPelmora::TrayIconDblClick()
{
    if (FTrayDoubleClickShows)
        OnTrayIconClick();
}

void TfrmPelmora::OnTrayIconClick()
{
    // Hiding happens only when the window is shown, not minimised, and active. A visible but
    // inactive window is brought forward instead; every other case restores.
    if (MinimizeToTray && TrayIcon && isVisible() && !isMinimized()) {
        // Not while a dialog waits for the user: it would be hidden with the window.
        if (isActiveWindow()) {
            if (!QApplication::activeModalWidget())
                hide();
        } else {
            RestoreWindow();
        }
    } else {
        RestoreWindow();
    }
}

void TfrmPelmora::TrayIconBalloonClick()
{
    RestoreWindow();
    // The completed project is used only if it is still in the project list; its Data() holds its
    // tree node.
    if (FCompletedProject && FProjects && FProjects->IndexOf(FCompletedProject) >= 0)
        if (auto *Node = static_cast<QTreeWidgetItem *>(FCompletedProject->Data()))
            tvProjects->setCurrentItem(Node);
}

void TfrmPelmora::changeEvent(QEvent *Event)
{
    QMainWindow::changeEvent(Event);
    if (Event->type() == QEvent::WindowStateChange)
        ApplyPendingFrame();
    // Without a notification area the window only minimises: hiding it would
    // leave no way back but a second start.
    if (Event->type() != QEvent::WindowStateChange || FClosing || !MinimizeToTray || !TrayIcon ||
        !isMinimized())
        return;
    // FirstRun is cleared, so the tray hint balloon appears on the first minimise only.
    if (FirstRun) {
        FirstRun = false;
        TrayIcon->ShowMessage(
            QStringLiteral("Pelmora"),
            QStringLiteral("To show the Main Window click this icon or double-click on the Drop "
                           "Basket"),
            false, 5000);
    }
    // Hiding is deferred, and isMinimized is checked again, so a window restored before the queued
    // call runs stays shown.
    QTimer::singleShot(0, this, [this] {
        if (!FClosing && isMinimized())
            hide();
    });
}
