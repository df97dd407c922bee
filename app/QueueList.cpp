#include "QueueList.h"

#include "IGClasses.h"
#include "ResumeUrls.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

TfrmQueueList *frmQueueList = nullptr;

void TQueueListModel::SetList(TResumeUrls *List)
{
    FList = List;
    Recount();
}

void TQueueListModel::Recount()
{
    const int Rows = FList ? FList->Count() : 0;
    beginResetModel();
    FRows = Rows;
    endResetModel();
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
    // The frontier may have shrunk since the last count: rows past its end
    // are left blank until the next recount.
    if (Role != Qt::DisplayRole || !FList || Index.row() < 0 || Index.row() >= FList->Count())
        return QVariant();
    const int I = Index.row();
    switch (Index.column()) {
    case 0:
        return QStringLiteral("%1 - %2").arg(I).arg(FList->Strings(I));
    case 1:
        return QString::number(qint64(2147483647) - FList->GetScanDepth(I));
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
    return Section >= 0 && Section < 3 ? QString::fromLatin1(Titles[Section]) : QVariant();
}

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
    LV->verticalHeader()->setDefaultSectionSize(LV->fontMetrics().height() + 4);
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
}

TfrmQueueList::~TfrmQueueList()
{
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
    FModel->SetList(nullptr);
}

void TfrmQueueList::SetProject(TIGProject *Project)
{
    Unbind();
    FPrj = Project;
    if (Project && Project->ResumeUrls()) {
        FList = Project->ResumeUrls();
        FPreviousOnChange = FList->OnChange;
        FList->OnChange = [this, Previous = FPreviousOnChange](TStrList *Sender) {
            if (Previous)
                Previous(Sender);
            // A crawl changes the frontier in bursts: count once per burst.
            if (!FUpdatePending) {
                FUpdatePending = true;
                QTimer::singleShot(0, this, [this] {
                    FUpdatePending = false;
                    UpdateList();
                });
            }
        };
    }
    FModel->SetList(FList);
    UpdateList();
}

void TfrmQueueList::UpdateList()
{
    FModel->Recount();
}

void ShowQueueList(TIGProject *Project)
{
    if (!frmQueueList) {
        frmQueueList = new TfrmQueueList;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &FreeQueueList);
    }
    SetQueueListProject(Project);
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
    delete frmQueueList;
    frmQueueList = nullptr;
}
