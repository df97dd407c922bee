#pragma once

#include "PLForm.h"

#include <QAbstractTableModel>
#include <functional>
#include <vector>

class QStatusBar;
class QTableView;
class TIGProject;
class TResumeUrls;
class TStrList;
class QTimer;

// A link of the project that waits in the download manager for its next attempt.
struct TWaitingLink {
    QString Url;
    QString Referer;
    int32_t Depth = 0;
    int32_t Seconds = 0; // until the next attempt
};

// The rows of the queued-links window: the links waiting for their next
// attempt, then the frontier, asked of it as they are drawn.
class TQueueListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    // Project: whose scan depth the levels are counted from (none: the whole site).
    void SetList(TResumeUrls *List, const TIGProject *Project = nullptr);
    // Takes the frontier's present count.
    void Recount();
    // New waiting links; the rows are only redrawn while their number stays.
    void SetWaiting(std::vector<TWaitingLink> Links);
    int rowCount(const QModelIndex &Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

private:
    // A link's level below the start addresses, which carry the scan depth.
    QString Level(int32_t Depth) const;

    TResumeUrls *FList = nullptr;
    const TIGProject *FPrj = nullptr;
    std::vector<TWaitingLink> FWaiting;
    int FRows = 0;
};

// The links waiting in a project's crawl frontier: a window that stays on top,
// is made once and only hidden when closed. It holds no project of its own:
// whoever frees a project first unbinds it (SetQueueListProject(nullptr)).
class TfrmQueueList : public TPLForm
{
    Q_OBJECT
public:
    explicit TfrmQueueList(QWidget *Parent = nullptr);
    ~TfrmQueueList() override;

    void SetProject(TIGProject *Project);
    TIGProject *Project() const { return FPrj; }
    void UpdateList();

    QTableView *LV;
    QStatusBar *StatusBar1;
    QWidget *Panel1;

private:
    void Unbind();
    std::vector<TWaitingLink> WaitingLinks() const;

    TIGProject *FPrj = nullptr;
    QTimer *FWaitingTimer;
    TResumeUrls *FList = nullptr;
    // The frontier's own change hook, called first and given back on unbinding.
    std::function<void(TStrList *)> FPreviousOnChange;
    TQueueListModel *FModel;
    bool FUpdatePending = false;
};

// The one queued-links window (nullptr until first shown).
extern TfrmQueueList *frmQueueList;
// Makes the window on first use, binds it to the project and shows it.
void ShowQueueList(TIGProject *Project);
// Binds the window to another project, or to none; nothing when no window exists.
void SetQueueListProject(TIGProject *Project);
// Frees the window (at the end of the program).
void FreeQueueList();
