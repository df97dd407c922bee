/*
 * Shows a project's pending links in a table window that stays on top. It first lists the links
 * the download manager holds in its wait phase, then the entries of the project's resume-URL
 * frontier. The model copies the waiting links but reads frontier rows from the list as they are
 * drawn, caching only a row count taken by Recount. The window hooks the frontier's OnChange,
 * chaining the previous handler and folding bursts into one queued UpdateList, and a one-second
 * timer refreshes the waiting countdowns while the window is visible. One global window is made on
 * first show and freed when the application is about to quit.
 */
#include "QueueList.h"

#include "DMClasses.h"
#include "IGClasses.h"
#include "ResumeUrls.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

// Created by ShowQueueList and deleted by FreeQueueList.
TfrmQueueList *frmQueueList = nullptr;

void TQueueListModel::SetList(TResumeUrls *List, const TIGProject *Project)
{
    FList = List;
    FPrj = Project;
    Recount();
}

QString TQueueListModel::Level(int32_t Depth) const
{
    // Read at each drawing: the project's settings may change while it is shown.
    const int32_t ScanDepth = FPrj ? FPrj->Settings()->ScanDepth() : 2147483647;
    // Computed in 64 bits, so neither the no-project maximum nor a negative Depth overflows. A
    // depth of 3 under a scan depth of 5 shows 2.
    return QString::number(qint64(ScanDepth) - Depth);
}

void TQueueListModel::Recount()
{
    // Waiting links come first. For example, 2 waiting and 40 queued give 42 rows, with rows 0 and
    // 1 waiting.
    const int Rows = int(FWaiting.size()) + (FList ? FList->Count() : 0);
    // A full reset, since the count may grow or shrink by any amount; attached views lose their
    // selection.
    beginResetModel();
    FRows = Rows;
    endResetModel();
}

void TQueueListModel::SetWaiting(std::vector<TWaitingLink> Links)
{
    // A different count needs Recount to change the rows. The same count only repaints columns 0
    // to 2 of the waiting rows, so the per-second countdown keeps the selection.
    if (Links.size() != FWaiting.size()) {
        FWaiting = std::move(Links);
        Recount();
        return;
    }
    FWaiting = std::move(Links);
    if (!FWaiting.empty())
        Q_EMIT dataChanged(index(0, 0), index(int(FWaiting.size()) - 1, 2));
}

int TQueueListModel::rowCount(const QModelIndex &Parent) const
{
    return Parent.isValid() ? 0 : FRows;
}

int TQueueListModel::columnCount(const QModelIndex &Parent) const
{
    return Parent.isValid() ? 0 : 3;
}

QVariant TQueueListModel::data(const QModelIndex &Index, int Role) const
{
    // Only display text is provided; the columns have no other roles.
    if (Role != Qt::DisplayRole || Index.row() < 0)
        return QVariant();
    const int Waiting = int(FWaiting.size());
    if (Index.row() < Waiting) {
        const TWaitingLink &L = FWaiting[size_t(Index.row())];
        switch (Index.column()) {
        case 0:
            // The countdown goes before the address, which a narrow column cuts.
            return QStringLiteral("%1 - (retrying in %2 s) %3").arg(Index.row()).arg(L.Seconds).arg(L.Url);
        case 1:
            return Level(L.Depth);
        case 2:
            return L.Referer;
        }
        return QVariant();
    }
    // The frontier may have shrunk since the last count: rows past its end
    // are left blank until the next recount.
    const int I = Index.row() - Waiting;
    if (!FList || I >= FList->Count())
        return QVariant();
    switch (Index.column()) {
    case 0:
        // Row numbers run on across both sections: with 2 waiting links, frontier item 0 is shown
        // as "2 - ...".
        return QStringLiteral("%1 - %2").arg(Index.row()).arg(FList->Strings(I));
    case 1:
        return Level(FList->GetScanDepth(I));
    case 2:
        return FList->GetReferer(I);
    }
    return QVariant();
}

QVariant TQueueListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole)
        return QVariant();
    static const char *const Titles[] = {"URL", "Level", "Referrer"};
    // Sections outside 0 to 2 get no title.
    return Section >= 0 && Section < 3 ? QString::fromLatin1(Titles[Section]) : QVariant();
}

// The window flags make it a top-level window that stays above other windows even when it has a
// parent.
TfrmQueueList::TfrmQueueList(QWidget *Parent) : TPLForm(Parent, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmQueueList"));
    setWindowTitle(QStringLiteral("Queued Links"));
    resize(676, 604);
    FModel = new TQueueListModel(this);
    LV = new QTableView(this);
    LV->setObjectName(QStringLiteral("LV"));
    LV->setModel(FModel);
    LV->setSelectionBehavior(QAbstractItemView::SelectRows);
    LV->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LV->setWordWrap(false);
    LV->verticalHeader()->hide();
    // Rows are one font line high plus 4 pixels.
    LV->verticalHeader()->setDefaultSectionSize(LV->fontMetrics().height() + 4);
    // The URL column takes the spare width; Level and Referrer keep 90 and 300 pixels.
    LV->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    LV->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    LV->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    LV->setColumnWidth(1, 90);
    LV->setColumnWidth(2, 300);
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->hide();
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    auto *Main = new QVBoxLayout(this);
    Main->setContentsMargins(0, 0, 0, 0);
    Main->setSpacing(0);
    Main->addWidget(Panel1);
    Main->addWidget(LV, 1);
    Main->addWidget(StatusBar1);
    // Waiting links come and go, and count down, without the frontier changing.
    FWaitingTimer = new QTimer(this);
    FWaitingTimer->setInterval(1000);
    // Polls only while visible. A hidden window keeps its old waiting rows until it is shown and
    // the next tick runs.
    connect(FWaitingTimer, &QTimer::timeout, this, [this] {
        if (isVisible())
            FModel->SetWaiting(WaitingLinks());
    });
    FWaitingTimer->start();
}

std::vector<TWaitingLink> TfrmQueueList::WaitingLinks() const
{
    std::vector<TWaitingLink> Links;
    // With no project or no manager, the list is empty.
    TDownloadManager *DM = FPrj ? FPrj->DownloadManager() : nullptr;
    if (!DM)
        return Links;
    for (int i = 0; i < DM->Count(); ++i) {
        const TDownloadItem *Item = DM->Items(i);
        // Each manager item is kept when Data2 equals this project, it is in the wait phase and it
        // is not deleted. Data3 is taken as the link's depth.
        if (Item->Data2() == FPrj && Item->Phase() == dpWait && !Item->Deleted())
            Links.push_back(TWaitingLink{Item->Url(), Item->Referer(), int32_t(Item->Data3()),
                                         Item->SecondsToNextAttempt()});
    }
    return Links;
}

TfrmQueueList::~TfrmQueueList()
{
    // Unbinding first gives the frontier back its own hook before the window goes. UpdateList then
    // runs with no project and leaves the model empty.
    Unbind();
    UpdateList();
}

void TfrmQueueList::Unbind()
{
    if (FList)
        FList->OnChange = FPreviousOnChange;
    FPreviousOnChange = nullptr;
    FList = nullptr;
    FPrj = nullptr;
    // The model drops its pointers to the old list and project, so nothing is read from them
    // afterwards.
    FModel->SetWaiting({});
    FModel->SetList(nullptr);
}

void TfrmQueueList::SetProject(TIGProject *Project)
{
    // Unbinding first keeps a repeated SetProject from chaining its handler onto its own earlier
    // one.
    Unbind();
    FPrj = Project;
    if (Project && Project->ResumeUrls()) {
        FList = Project->ResumeUrls();
        FPreviousOnChange = FList->OnChange;
        // Previous is captured by value, so the chain still reaches the old handler after Unbind
        // clears FPreviousOnChange.
        FList->OnChange = [this, Previous = FPreviousOnChange](TStrList *Sender) {
            if (Previous)
                Previous(Sender);
            // A crawl changes the frontier in bursts: count once per burst.
            if (!FUpdatePending) {
                FUpdatePending = true;
                // The zero-delay call runs on a later pass of the event loop, and FUpdatePending
                // stops further changes from queuing more calls meanwhile. The window is its
                // context object, so the call does not run after the window is deleted.
                QTimer::singleShot(0, this, [this] {
                    FUpdatePending = false;
                    UpdateList();
                });
            }
        };
    }
    // The list may be null when the project has no frontier; waiting links are still shown.
    FModel->SetList(FList, Project);
    UpdateList();
}

void TfrmQueueList::UpdateList()
{
    FModel->SetWaiting(WaitingLinks());
    FModel->Recount();
}

void ShowQueueList(TIGProject *Project)
{
    if (!frmQueueList) {
        frmQueueList = new TfrmQueueList;
        // Connected only at creation, so the window is freed once, before the application quits.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &FreeQueueList);
    }
    SetQueueListProject(Project);
    // Raising brings an already shown window to the front.
    frmQueueList->show();
    frmQueueList->raise();
}

void SetQueueListProject(TIGProject *Project)
{
    if (frmQueueList)
        frmQueueList->SetProject(Project);
}

void FreeQueueList()
{
    // Deleting runs the destructor, which restores the frontier's hook.
    delete frmQueueList;
    frmQueueList = nullptr;
}
