// Main commands of the window: folders in the project tree, dragging and
// sorting it, deleting projects and folders, the project settings command,
// the help menu, and small helpers shared by the window's parts.

#include "About.h"
#include "ConfirmDeleteFolder.h"
#include "FileOp.h"
#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "PLMain.h"
#include "QueueList.h"
#include "ThumbCache.h"
#include "WindowHelpers.h"
#include "ZTreeView.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>

namespace
{

// Builds the project tree's commands as QActions and places them in the popup menu, the Projects
// menu and a new Help menu, then adds a delegate that paints file counts and a viewport hook for
// Ctrl-drag moves. A drag is armed on press, started on a Ctrl-move with the node kept in
// FDragNode, and finished on drop by MoveTreeNode. Deletion runs from actDeleteProjectExecute
// through DeleteSubtree to DeleteOneProject, which deletes the project's own files, prunes emptied
// folders and clears the window's pointers before freeing it. Tree edits set FUpdatingTreeView,
// restore the saved value, then call SaveProjects.
const char *const TreeDragMime = "application/x-pelmora-tree-node";

// Returns null for an invalid index, so the delegate gets null for rows without an item.
QTreeWidgetItem *ItemOf(const QModelIndex &Index)
{
    // The tree widget's model keeps its item in every index.
    return Index.isValid() ? static_cast<QTreeWidgetItem *>(Index.internalPointer()) : nullptr;
}

// Draws a project's file count after its caption.
class TProjectTreeDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Paints the normal item first, then overlays the count text just right of the caption;
    // nothing extra is drawn when ProjectCountText is empty or the row's top is at most 10 pixels
    // from the view's top.
    void paint(QPainter *Painter, const QStyleOptionViewItem &Option, const QModelIndex &Index) const override
    {
        QStyledItemDelegate::paint(Painter, Option, Index);
        QTreeWidgetItem *Node = ItemOf(Index);
        const QString Count = ProjectCountText(Node);
        if (Count.isEmpty() || Option.rect.top() <= 10)
            return;
        // Option alone lacks the index's text and font; initStyleOption fills them into the copy
        // so the caption's width and text rectangle can be measured.
        QStyleOptionViewItem Opt = Option;
        initStyleOption(&Opt, Index);
        const QWidget *W = Opt.widget;
        QStyle *S = W ? W->style() : QApplication::style();
        const QRect TextRect = S->subElementRect(QStyle::SE_ItemViewItemText, &Opt, W);
        const int CaptionW = QFontMetrics(Opt.font).horizontalAdvance(Opt.text);
        // The count is drawn in regular weight even when the caption is bold, in a 400-pixel-wide
        // box starting 3 + 4 pixels past the caption's measured width.
        QFont F = Opt.font;
        F.setBold(false);
        // save and restore keep the font and pen from leaking into later items painted with the
        // same painter.
        Painter->save();
        Painter->setFont(F);
        // The link colour does not read on the selection's highlight.
        Painter->setPen(Opt.palette.color((Opt.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                               : QPalette::Link));
        Painter->drawText(
            QRect(TextRect.left() + CaptionW + 3 + 4, TextRect.top() + 1, 400, TextRect.height()),
            Qt::AlignLeft | Qt::AlignVCenter, Count);
        Painter->restore();
    }
};

// Whether the folder is now empty: no entry at all, hidden ones included.
bool IsEmptyFolder(const QString &Path)
{
    return QDir(Path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

// Gives empty text for nodes with no project or with zero files, which is how the delegate knows
// to skip; otherwise the locale-grouped count in brackets with four trailing spaces, e.g. "(1,234)
// " in an English locale.
QString ProjectCountText(const QTreeWidgetItem *Node)
{
    TIGProject *P = GetProjectFromNode(Node);
    if (!P || P->FileCount() <= 0)
        return QString();
    return QStringLiteral("(%1)    ").arg(QLocale().toString(P->FileCount()));
}

// Groups digits by three with commas regardless of locale: 1234567 gives "1,234,567" and -1234
// gives "-1,234".
QString FormatThousands(qint64 Value)
{
    const bool Negative = Value < 0;
    QString Digits = QString::number(Value).remove(QLatin1Char('-'));
    // Inserts from the right; i starts at size minus 3 and stops above 0, so "123456" gets one
    // comma at 3 and no leading comma.
    for (qsizetype i = Digits.size() - 3; i > 0; i -= 3)
        Digits.insert(i, QLatin1Char(','));
    return Negative ? QLatin1Char('-') + Digits : Digits;
}

// The minimum qint64 is treated as the no-value marker and shown as "N/A".
QString FormatDuration(qint64 Value)
{
    if (Value == std::numeric_limits<qint64>::min())
        return QStringLiteral("N/A");
    // Adds 5000 and divides by 1000000: 3723000000 gives 3723 seconds, shown as "01:02:03". Hours
    // do not wrap, so they can exceed two digits.
    const qint64 Seconds = (Value + 5000) / 1000000;
    return QStringLiteral("%1:%2:%3")
        .arg(Seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(Seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(Seconds % 60, 2, 10, QLatin1Char('0'));
}

// Only leading tabs go; spaces and inner tabs stay, so "\t\tA\tB" gives "A\tB".
QString StripLeadingTabs(const QString &Text)
{
    qsizetype i = 0;
    while (i < Text.size() && Text.at(i) == QLatin1Char('\t'))
        ++i;
    return Text.mid(i);
}

// Centres the panel using the sizes at the time of the call; a panel without a parent is left
// where it is.
void CenterInfoPanel(QWidget *Panel)
{
    if (!Panel || !Panel->parentWidget())
        return;
    const QWidget *P = Panel->parentWidget();
    Panel->move((P->width() - Panel->width()) / 2, (P->height() - Panel->height()) / 2);
}

bool IsCustomThemeActive()
{
    // Qt's styles draw selections and text colours from the palette; the
    // status colours of the lists apply in every style.
    return false;
}

// ---------------------------------------------------------------- actions

void TfrmPelmora::CreateCommandActions()
{
    // A is a reference to the member pointer, so each call stores the new action straight into the
    // named field.
    auto Make = [this](QAction *&A, const char *Name, const QString &Caption, std::function<void()> Fn) {
        A = NewAction(Name, Caption, std::move(Fn));
    };
    Make(actNewFolder, "actNewFolder", QStringLiteral("New Folder"), [this] { actNewFolderExecute(); });
    Make(actUpOneLevel, "actUpOneLevel", QStringLiteral("Up One Level"), [this] { actUpOneLevelExecute(); });
    // WidgetWithChildrenShortcut plus adding the action to both views makes Backspace act only
    // while focus is in the tree or the image list.
    actUpOneLevel->setShortcut(QKeySequence(Qt::Key_Backspace));
    actUpOneLevel->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    tvProjects->addAction(actUpOneLevel);
    lvImages->addAction(actUpOneLevel);
    Make(actSortProject, "actSortProject", QStringLiteral("Sort Projects"),
         [this] { actSortProjectExecute(); });
    actSortProject->setShortcut(QKeySequence(Qt::ALT | Qt::Key_S));
    Make(actDeleteCompletedProjects, "actDeleteCompletedProjects",
         QStringLiteral("&Delete Completed Projects"), [this] { actDeleteCompletedProjectsExecute(); });
    Make(actProperties, "actProperties", QStringLiteral("&Settings..."), [this] { actPropertiesExecute(); });
    actProperties->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Return));
    Make(actDeleteProject, "actDeleteProject", QStringLiteral("&Delete"),
         [this] { actDeleteProjectExecute(); });
    actDeleteProject->setShortcut(QKeySequence(Qt::Key_Delete));
    // WidgetShortcut on the tree alone keeps Delete from firing while focus is in any other
    // widget.
    actDeleteProject->setShortcutContext(Qt::WidgetShortcut);
    tvProjects->addAction(actDeleteProject);
    Make(actAbout, "actAbout", QStringLiteral("About..."), [this] { ShowAbout(this); });

    // The actions are appended after a separator, below whatever pmProjects already holds.
    pmProjects->addSeparator();
    for (QAction *A :
         {actNewFolder, actDeleteProject, actSortProject, actDeleteCompletedProjects, actProperties})
        pmProjects->addAction(A);
    // The Projects menu is looked up by object name and skipped when absent; unlike the popup it
    // also gets Up One Level.
    if (QMenu *ProjectMenu = menuBar()->findChild<QMenu *>(QStringLiteral("miProjects"))) {
        ProjectMenu->addSeparator();
        for (QAction *A : {actNewFolder, actDeleteProject, actUpOneLevel, actSortProject,
                           actDeleteCompletedProjects, actProperties})
            ProjectMenu->addAction(A);
    }
    QMenu *Help = menuBar()->addMenu(QStringLiteral("&Help"));
    Help->setObjectName(QStringLiteral("miHelp"));
    QAction *WebSite = Help->addAction(QStringLiteral("Web Site"));
    WebSite->setObjectName(QStringLiteral("miWebSite"));
    // QList::value(0) yields an empty string when MakerSiteUrls is empty rather than reading past
    // the end.
    connect(WebSite, &QAction::triggered, this, [] { OpenInBrowser(MakerSiteUrls.value(0)); });
    // Both entries get a caption from their name and open the same SupportUrl.
    for (const char *Name : {"miTechnicalSupport", "miContactUs"}) {
        QAction *A = Help->addAction(QString::fromLatin1(Name) == QLatin1String("miContactUs")
                                         ? QStringLiteral("Contact Us")
                                         : QStringLiteral("Technical Support"));
        A->setObjectName(QString::fromLatin1(Name));
        // No mail account is known on this desktop: the page asks for the rest.
        connect(A, &QAction::triggered, this, [] { OpenInBrowser(SupportUrl); });
    }
    Help->addSeparator();
    Help->addAction(actAbout);

    // The delegate is parented to the tree so the tree owns it.
    tvProjects->setItemDelegate(new TProjectTreeDelegate(tvProjects));
    // Drag and drop events arrive at the viewport, not the tree widget, so both accepting drops
    // and the hook are set on the viewport.
    tvProjects->viewport()->setAcceptDrops(true);
    FEventFilters << new TEventHook(tvProjects->viewport(),
                                    [this](QEvent *E) { return tvProjectsDragEvent(E); });
}

void TfrmPelmora::UpdateCommandActions()
{
    QTreeWidgetItem *Current = tvProjects->currentItem();
    // Up One Level needs a current node that has a parent; Settings also needs
    // EditProjectSettingsHook to be set.
    actUpOneLevel->setEnabled(Current && Current->parent());
    actProperties->setEnabled(GetNearestProject() && EditProjectSettingsHook);
    QTreeWidgetItem *Node = GetNearestNode();
    actDeleteProject->setEnabled(IsProjectNode(Node) || IsFolderNode(Node) || GetNearestProject());
}

// ---------------------------------------------------------------- folders and sorting

void TfrmPelmora::actNewFolderExecute()
{
    // Folders are created under the node chosen for new projects and only where a project could be
    // created.
    QTreeWidgetItem *Parent = GetNearestNodeForCreatingProject();
    if (!CanCreateProject(Parent))
        return;
    auto *Node = new QTreeWidgetItem(QStringList{QStringLiteral("New Folder")});
    SetTreeNodeData(Node, ntFolder);
    Node->setIcon(0, MainImage(imgFolder));
    Node->setFlags(Node->flags() | Qt::ItemIsEditable);
    // Inserted first, then SortChildren with smOneNode places it among its siblings; the node is
    // made current again after sorting.
    Parent->insertChild(0, Node);
    tvProjects->setCurrentItem(Node);
    Parent->setExpanded(true);
    SortChildren(Parent, smOneNode);
    tvProjects->setCurrentItem(Node);
    FPopupNode = nullptr;
    // The old caption and suspended actions are kept while the inline editor for the new folder is
    // open.
    FEditing = true;
    FEditingOldText = Node->text(0);
    SetActionsSuspended(true);
    tvProjects->editItem(Node, 0);
}

void TfrmPelmora::actUpOneLevelExecute()
{
    if (QTreeWidgetItem *Node = tvProjects->currentItem(); Node && Node->parent())
        tvProjects->setCurrentItem(Node->parent());
}

void TfrmPelmora::actSortProjectExecute()
{
    SortChildren(FProjectRoot, smFull);
}

// ---------------------------------------------------------------- dragging in the tree

bool TfrmPelmora::MoveTreeNode(QTreeWidgetItem *Dragged, QTreeWidgetItem *Target)
{
    // Only folders and projects can be dragged, and only onto a folder, the project root or
    // another project.
    if (!Dragged || !Target || Dragged == Target)
        return false;
    if (!IsFolderNode(Dragged) && !IsProjectNode(Dragged))
        return false;
    if (!IsFolderNode(Target) && !IsProjectRootNode(Target) && !IsProjectNode(Target))
        return false;
    // Walking up from the target refuses a drop into the dragged node's own subtree, which would
    // make it its own ancestor.
    for (QTreeWidgetItem *N = Target; N; N = N->parent())
        if (N == Dragged)
            return false;
    // Dropping on a project puts the node beside it under that project's parent; dropping on a
    // folder or the root makes it a child.
    QTreeWidgetItem *NewParent = IsProjectNode(Target) ? Target->parent() : Target;
    if (!NewParent)
        return false;

    // Expansion lives in the view and goes with the node's removal.
    QSet<QTreeWidgetItem *> Expanded;
    // Expanded nodes of the dragged subtree are collected before removal and re-expanded after
    // insertion, since the view collapses them.
    std::function<void(QTreeWidgetItem *)> Remember = [&](QTreeWidgetItem *N) {
        if (N->isExpanded())
            Expanded.insert(N);
        for (int i = 0; i < N->childCount(); ++i)
            Remember(N->child(i));
    };
    Remember(Dragged);
    const bool WasCurrent = tvProjects->currentItem() == Dragged;
    // The flag is saved and restored rather than reset to false, so a move made inside another
    // update keeps it set.
    const bool Saved = FUpdatingTreeView;
    FUpdatingTreeView = true;
    Dragged->parent()->removeChild(Dragged);
    if (IsProjectNode(Target))
        NewParent->insertChild(NewParent->indexOfChild(Target), Dragged);
    else
        NewParent->addChild(Dragged);
    for (QTreeWidgetItem *N : std::as_const(Expanded))
        N->setExpanded(true);
    SortChildren(NewParent, smOneNode);
    FUpdatingTreeView = Saved;
    if (WasCurrent)
        tvProjects->setCurrentItem(Dragged);
    // The moved node is refreshed and the whole project list saved so the new position persists.
    UpdateNode(Dragged);
    SaveProjects(nullptr);
    return true;
}

// Returning true consumes the event; false lets the tree handle it normally.
bool TfrmPelmora::tvProjectsDragEvent(QEvent *E)
{
    if (FClosing)
        return false;
    switch (E->type()) {
    case QEvent::MouseButtonPress: {
        auto *M = static_cast<QMouseEvent *>(E);
        // A non-left press stores (-1, -1), which disarms dragging; press events still pass on so
        // selection works.
        FDragStart = M->button() == Qt::LeftButton ? M->position().toPoint() : QPoint(-1, -1);
        return false;
    }
    case QEvent::MouseMove: {
        auto *M = static_cast<QMouseEvent *>(E);
        // A node is dragged with Ctrl held, after 5 pixels.
        if (!(M->buttons() & Qt::LeftButton) || !(M->modifiers() & Qt::ControlModifier) ||
            FDragStart.x() < 0 || (M->position().toPoint() - FDragStart).manhattanLength() < 5)
            return false;
        // The node is taken at the press point, not the current one, and FDragStart is cleared so
        // one press starts at most one drag.
        QTreeWidgetItem *Node = tvProjects->itemAt(FDragStart);
        FDragStart = QPoint(-1, -1);
        if (!IsFolderNode(Node) && !IsProjectNode(Node))
            return false;
        FDragNode = Node;
        auto *Drag = new QDrag(tvProjects);
        auto *Data = new QMimeData;
        // The payload is only a marker; the node travels in FDragNode, so a drag with this format
        // from elsewhere, with no FDragNode, is refused.
        Data->setData(QString::fromLatin1(TreeDragMime), QByteArray("node"));
        Drag->setMimeData(Data);
        // exec blocks until the drop ends, and the Drop case reads FDragNode meanwhile; it is
        // cleared afterwards.
        Drag->exec(Qt::MoveAction);
        FDragNode = nullptr;
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *D = static_cast<QDragMoveEvent *>(E);
        if (!D->mimeData()->hasFormat(QString::fromLatin1(TreeDragMime)))
            return false;
        FDragX = D->position().toPoint().x();
        FDragY = D->position().toPoint().y();
        QTreeWidgetItem *Target = tvProjects->itemAt(D->position().toPoint());
        const bool Accept =
            FDragNode && (IsFolderNode(Target) || IsProjectRootNode(Target) || IsProjectNode(Target));
        if (Accept)
            D->acceptProposedAction();
        else
            D->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto *D = static_cast<QDropEvent *>(E);
        if (!D->mimeData()->hasFormat(QString::fromLatin1(TreeDragMime)))
            return false;
        // MoveTreeNode checks the target again, so a drop it rejects is ignored and the tree stays
        // as it was.
        if (MoveTreeNode(FDragNode, tvProjects->itemAt(D->position().toPoint())))
            D->acceptProposedAction();
        else
            D->ignore();
        return true;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------- deleting

namespace
{

// Removes the folders that held the project's files once they are empty,
// walking up to its destination folder (which goes too when emptied, unless
// it is the shared download folder). Other folders, empty or not, stay.
void PruneProjectFolders(TIGProject *P, const QStringList &Files)
{
    // Example: Dest /d, files /d/a/b/x.jpg and /d/a/y.jpg give folders /d/a/b and /d/a; /d/a/b is
    // removed if empty, then /d/a, then /d, stopping at the first non-empty folder, the first
    // failed rmdir, or Dest.
    const QString Dest = QDir::cleanPath(P->DestinationDir());
    const QString Shared = QDir::cleanPath(DefDestDir);
    QSet<QString> Folders;
    for (const QString &F : Files)
        Folders.insert(QFileInfo(F).absolutePath());
    QStringList Sorted(Folders.begin(), Folders.end());
    // Deepest first, so a parent is looked at after its children.
    std::sort(Sorted.begin(), Sorted.end(),
              [](const QString &A, const QString &B) { return A.size() > B.size(); });
    for (QString Folder : Sorted) {
        Folder = QDir::cleanPath(Folder);
        // The loop condition keeps the climb inside Dest; folders outside it are never removed.
        while (Folder == Dest || Folder.startsWith(Dest + QLatin1Char('/'))) {
            // Dest is kept when it is the shared download folder, even if empty.
            if (!IsEmptyFolder(Folder) || (Folder == Dest && Folder == Shared) || !QDir().rmdir(Folder))
                break;
            if (Folder == Dest)
                break;
            Folder = QFileInfo(Folder).absolutePath();
        }
    }
}

} // namespace

// Order matters: the queue list lets go of the project, files go, folders are pruned, the
// thumbnail cache is closed, pointers and the tree node are cleared, and only then is the project
// removed from FProjects.
void TfrmPelmora::DeleteOneProject(TIGProject *P, bool DeleteFiles, bool Recycle)
{
    if (frmQueueList && frmQueueList->Project() == P)
        SetQueueListProject(nullptr);
    QStringList Files;
    // Only what the project downloaded itself goes, and of that only what no
    // other project lists; a folder that keeps a file stays.
    QStringList Own;
    if (TFileList *List = P->FileList()) {
        Files = List->ToStringList();
        // Files is always filled for pruning, but the loop only runs when DeleteFiles is set;
        // files the project found rather than downloaded stay and are counted if they exist.
        for (int i = 0; DeleteFiles && i < List->Count(); ++i) {
            if (!List->GetIsFound(i))
                Own << List->Strings(i);
            else if (QFileInfo::exists(List->Strings(i)))
                ++FKeptFoundFiles;
        }
    }
    if (!Own.isEmpty()) {
        // Files another project lists are dropped from the delete list and counted if they still
        // exist, for TellKeptFiles.
        const QSet<QString> Listed = FProjects->ListedByOthers(P, Own);
        if (!Listed.isEmpty()) {
            Own.removeIf([&Listed](const QString &F) { return Listed.contains(F); });
            for (const QString &F : Listed)
                if (QFileInfo::exists(F))
                    ++FKeptListedFiles;
        }
    }
    if (!Own.isEmpty()) {
        TFileOperator Op;
        Op.SetOperation(foDelete);
        TFileOperFlags Flags = TFileOperFlags(flFilesOnly) | flNoConfirmation | flNoErrorUI;
        // Recycle adds flAllowUndo to the delete operation; otherwise the flags stay the same.
        if (Recycle)
            Flags |= flAllowUndo;
        Op.SetOptions(Flags);
        Op.SetSource(Own);
        Op.SetWndHandle(this);
        Op.Execute();
    }
    PruneProjectFolders(P, Files);
    QFile::remove(ProjectsDir + TIGProject::IndexToFileName(P->Index()));

    // Base and Thumbs are built while P is still listed; after FProjects->Delete only these
    // strings are used.
    const QString Base = P->BaseFileName();
    const QString Thumbs = AddPathSlash(ThumbCacheDir.isEmpty() ? ProjectsDir : ThumbCacheDir) +
                           QFileInfo(Base).fileName() + QStringLiteral(".thumbs");
    if (P == FCurrentProject) {
        if (FThumbCache)
            FThumbCache->CloseCacheFile();
        FCurrentProject = nullptr;
    }
    if (FCompletedProject == P)
        FCompletedProject = nullptr;
    delete static_cast<QTreeWidgetItem *>(P->Data());
    P->SetData(nullptr);
    FProjects->Delete(FProjects->IndexOf(P));
    QFile::remove(Thumbs);
    // Each working file sharing the base name with one of these extensions is removed.
    for (const char *Ext : {".plp", ".plr", ".plf", ".plq", ".pla", ".plt", ".db3"})
        QFile::remove(Base + QString::fromLatin1(Ext));
}

void TfrmPelmora::DeleteProjectNode(QTreeWidgetItem *Node, bool DeleteFiles, bool Recycle)
{
    if (TIGProject *P = GetProjectFromNode(Node))
        DeleteOneProject(P, DeleteFiles, Recycle);
    else
        DeleteSubtree(Node, DeleteFiles, Recycle);
}

void TfrmPelmora::DeleteSubtree(QTreeWidgetItem *Node, bool DeleteFiles, bool Recycle)
{
    if (!Node)
        return;
    // Always takes child(0), so each branch must remove that child from Node or the loop would not
    // end; other nodes are deleted directly, and FNodeToDelete is cleared so it does not dangle.
    while (Node->childCount() > 0) {
        QTreeWidgetItem *Child = Node->child(0);
        if (TIGProject *P = GetProjectFromNode(Child)) {
            DeleteOneProject(P, DeleteFiles, Recycle);
        } else if (IsFolderNode(Child)) {
            DeleteSubtree(Child, DeleteFiles, Recycle);
        } else {
            if (Child == FNodeToDelete)
                FNodeToDelete = nullptr;
            delete Child;
        }
    }
    // The node itself goes only if it is a project or folder; the project root and other kinds
    // stay, emptied.
    if (TIGProject *P = GetProjectFromNode(Node))
        DeleteOneProject(P, DeleteFiles, Recycle);
    else if (IsFolderNode(Node))
        delete Node;
}

void TfrmPelmora::actDeleteProjectExecute()
{
    QTreeWidgetItem *Node = GetNearestNode();
    bool DeleteFiles = DeletePicturesWhenDeletingProject;
    bool Recycle = DeleteFilesToRecycleBin;
    // Holding Shift inverts the recycle setting for this run only.
    if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)
        Recycle = !Recycle;
    if (ConfirmDeleteProject && !ConfirmDeleteFolders(DeleteFiles, Recycle, this))
        return;
    const bool ListActive = lvImages->ListHasFocus();
    TWaitCursor Wait;
    FPopupNode = Node;
    const bool Saved = FUpdatingTreeView;
    FUpdatingTreeView = true;
    StopSelectedProjects();
    // Counters reset here so TellKeptFiles reports only this run.
    FKeptFoundFiles = 0;
    FKeptListedFiles = 0;
    int Deleted = 0;
    // With the image list focused on a folder, only the selected project rows are deleted; their
    // nodes are collected before ClearImageList empties the list they come from.
    if (ListActive && IsFolderNode(Node)) {
        QList<QTreeWidgetItem *> Nodes;
        for (int Row : lvImages->SelectedRows())
            if (TItemInfo *Info = ItemInfo(Row); Info && Info->ItemType == itProject)
                Nodes << static_cast<QTreeWidgetItem *>(Info->Data);
        ClearImageList();
        for (QTreeWidgetItem *N : std::as_const(Nodes))
            if (TIGProject *P = GetProjectFromNode(N)) {
                DeleteOneProject(P, DeleteFiles, Recycle);
                ++Deleted;
            }
    }
    // When no selected project was deleted, the nearest node's whole subtree goes instead.
    if (Deleted == 0 && Node) {
        ClearImageList();
        DeleteSubtree(Node, DeleteFiles, Recycle);
    }
    FPopupNode = nullptr;
    FUpdatingTreeView = Saved;
    SaveProjects(nullptr);
    tvProjectsChange(tvProjects->currentItem());
    if (DeleteFiles)
        TellKeptFiles();
}

void TfrmPelmora::TellKeptFiles()
{
    // Why: a text with %1 for "it" or "them".
    const auto Kept = [](int Count, const QString &Why) {
        const bool One = Count == 1;
        return QStringLiteral("%1 %2 kept: ")
                   .arg(CountText(Count, QStringLiteral("file")),
                        One ? QStringLiteral("was") : QStringLiteral("were")) +
               Why.arg(One ? QStringLiteral("it") : QStringLiteral("them"));
    };
    QStringList Parts;
    if (FKeptFoundFiles > 0)
        Parts << Kept(FKeptFoundFiles,
                      QStringLiteral("the project found %1 on disk and did not download %1."));
    if (FKeptListedFiles > 0)
        Parts << Kept(FKeptListedFiles, QStringLiteral("another project lists %1."));
    if (!Parts.isEmpty())
        TellOwnOutcome(QStringLiteral("Delete Project"), Parts.join(QLatin1Char(' ')), false);
}

void TfrmPelmora::DeleteCompletedBelow(QTreeWidgetItem *Node)
{
    // i is not advanced after a deletion because the next sibling moves into slot i.
    int i = 0;
    while (i < Node->childCount()) {
        QTreeWidgetItem *Child = Node->child(i);
        TIGProject *P = GetProjectFromNode(Child);
        if (P && P->Status() == psFinished) {
            // The files stay; so do the working files and the thumbnails.
            if (frmQueueList && frmQueueList->Project() == P)
                SetQueueListProject(nullptr);
            QStringList Files;
            if (TFileList *List = P->FileList())
                Files = List->ToStringList();
            PruneProjectFolders(P, Files);
            QFile::remove(ProjectsDir + TIGProject::IndexToFileName(P->Index()));
            if (P == FCurrentProject) {
                if (FThumbCache)
                    FThumbCache->CloseCacheFile();
                FCurrentProject = nullptr;
            }
            if (FCompletedProject == P)
                FCompletedProject = nullptr;
            delete Child;
            FProjects->Delete(FProjects->IndexOf(P));
            continue;
        }
        if (IsFolderNode(Child))
            DeleteCompletedBelow(Child);
        ++i;
    }
}

void TfrmPelmora::actDeleteCompletedProjectsExecute()
{
    TWaitCursor Wait;
    const bool Saved = FUpdatingTreeView;
    FUpdatingTreeView = true;
    // The root is made current first so the current item is never a node about to be deleted, then
    // the change handler runs once at the end.
    tvProjects->setCurrentItem(FProjectRoot);
    DeleteCompletedBelow(FProjectRoot);
    FUpdatingTreeView = Saved;
    tvProjects->setCurrentItem(FProjectRoot);
    SaveProjects(nullptr);
    tvProjectsChange(FProjectRoot);
}

// ---------------------------------------------------------------- project settings

void TfrmPelmora::actPropertiesExecute()
{
    TIGProject *P = GetNearestProject();
    if (P && EditProjectSettingsHook) {
        const QString OldDest = P->DestinationDir();
        // The hook returns true when the settings were accepted; only then are the title, caption
        // and saved state updated.
        if (EditProjectSettingsHook(P)) {
            if (auto *Node = static_cast<QTreeWidgetItem *>(P->Data()))
                Node->setText(0, P->Title());
            UpdateCaption();
            if (P->DestinationDir() != OldDest) {
                // After a destination change, a loaded file list of a project other than the
                // current one is saved and freed; an exception is shown in an error box and the
                // rest still runs.
                if (P != FCurrentProject && P->IsFileListLoaded()) {
                    try {
                        P->SaveAndFreeFileList();
                    } catch (const std::exception &E) {
                        ShowErrorBox(QString::fromUtf8(E.what()));
                    }
                }
                tvProjectsChange(tvProjects->currentItem());
            }
            SaveProjects(P);
            // The path panel for the current project shows only when either links path is set.
            if (P == FCurrentProject)
                panCurrPath->setVisible(!P->Settings()->IntLinksPath().isEmpty() ||
                                        !P->Settings()->ExtLinksPath().isEmpty());
        }
    }
    // Cleared whether or not the settings were edited.
    FPopupNode = nullptr;
}
