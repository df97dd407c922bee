// The project tree of the main window: its file "prj_tree", the node model,
// wiring projects to the window and the tree's own commands.

#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGUtilsControls.h"
#include "PLBrowserDialog.h"
#include "PLMain.h"

#include "DamagedFiles.h"
#include "ZTreeView.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QTreeWidget>

namespace
{

// "/p/" lines name their project by exactly eight hexadecimal digits; nothing
// else may become a path in the projects folder.
bool ParseProjectDigits(const QString &Name, int32_t &Index)
{
    // Worked cases: "0000001A" gives Index 26; a seven-character name fails the length test;
    // "00000000" parses to 0 and is refused; "80000000" is above 0x7fffffff and is refused. Any
    // Index returned is therefore a positive int32_t.
    if (Name.size() != 8)
        return false;
    for (QChar C : Name)
        if (!std::isxdigit(C.toLatin1()) || C.unicode() > 0x7f)
            return false;
    bool Ok = false;
    const uint32_t Value = Name.toUInt(&Ok, 16);
    if (!Ok || Value == 0 || Value > 0x7fffffffu)
        return false;
    Index = int32_t(Value);
    return true;
}

// A caption the tree file can hold: no TAB or line break.
QString OneLineCaption(QString Text)
{
    // Each TAB, CR or LF becomes one space, so the length is kept: "a\r\nb" becomes "a  b".
    // SaveNodeEvent writes one tree line per node with leading TABs for the level, so any of these
    // in a caption would split or shift the line.
    for (QChar &C : Text)
        if (C == QLatin1Char('\t') || C == QLatin1Char('\r') || C == QLatin1Char('\n'))
            C = QLatin1Char(' ');
    return Text;
}

} // namespace

// ---------------------------------------------------------------- node helpers

void TfrmPelmora::ForEachNode(const std::function<void(QTreeWidgetItem *)> &Fn) const
{
    // Index order: top to bottom, parents before children, expanded or not.
    std::function<void(QTreeWidgetItem *)> Walk = [&](QTreeWidgetItem *Node) {
        // Fn sees a node before any of its children, and the recursion goes as deep as the tree.
        Fn(Node);
        for (int i = 0; i < Node->childCount(); ++i)
            Walk(Node->child(i));
    };
    for (int i = 0; i < tvProjects->topLevelItemCount(); ++i)
        Walk(tvProjects->topLevelItem(i));
}

QTreeWidgetItem *TfrmPelmora::GetNearestNode() const
{
    // A node whose popup menu is open wins over the current row, so context-menu commands act on
    // the right-clicked node even when the selection is elsewhere.
    return FPopupNode ? FPopupNode : tvProjects->currentItem();
}

TIGProject *TfrmPelmora::GetNearestProject() const
{
    // A focused project or folder row of the file list speaks for its node.
    if (lvImages && lvImages->ListHasFocus()) {
        // A row counts only when it is both focused and selected; its Data holds the tree node it
        // stands for. A row without data falls through to the tree below.
        const int Row = lvImages->FocusedRow();
        if (Row >= 0 && lvImages->IsRowSelected(Row))
            if (TItemInfo *Info = ItemInfo(Row); Info && Info->Data)
                return GetProjectFromNode(static_cast<QTreeWidgetItem *>(Info->Data));
    }
    return GetProjectFromNode(GetNearestNode());
}

bool TfrmPelmora::IsProjectsOrFoldersSelected() const
{
    QTreeWidgetItem *Node = GetNearestNode();
    return IsProjectNode(Node) || IsFolderNode(Node);
}

bool TfrmPelmora::CanCreateProject(const QTreeWidgetItem *Node)
{
    return IsFolderNode(Node) || IsProjectRootNode(Node);
}

QTreeWidgetItem *TfrmPelmora::GetNearestNodeForCreatingProject() const
{
    // Walks up from the nearest node to the first folder or project root: with a project inside
    // folder A chosen, a new project goes into A. When no ancestor qualifies, the new project goes
    // under FProjectRoot.
    for (QTreeWidgetItem *Node = GetNearestNode(); Node; Node = Node->parent())
        if (CanCreateProject(Node))
            return Node;
    return FProjectRoot;
}

void TfrmPelmora::UpdateNode(QTreeWidgetItem *Node)
{
    TIGProject *P = GetProjectFromNode(Node);
    if (!P)
        return;
    // The flag is saved and put back rather than cleared, so a call made during another tree
    // update does not end the outer update early.
    const bool Saved = FUpdatingTreeView;
    FUpdatingTreeView = true;
    // A project with files is shown bold with its file count.
    const int Count = P->FileCount();
    QFont F = Node->font(0);
    F.setBold(Count > 0);
    Node->setFont(0, F);
    Node->setText(0, P->Title());
    Node->setToolTip(
        0, PlainToolTip(Count > 0 ? QStringLiteral("%1 (%2)").arg(P->Title(), QLocale().toString(Count))
                                  : P->Title()));
    Node->setIcon(0, MainImage(ProjectStatusImage(P->Status())));
    tvProjects->UpdateNode(Node);
    // The folder shown in the file list holds this project's row.
    if (Node->parent() && tvProjects->currentItem() == Node->parent() && FFileList) {
        for (int Row = 0; Row < FFileList->Count(); ++Row)
            if (TItemInfo *Info = ItemInfo(Row); Info && Info->Data == Node) {
                Info->Size = Count;
                lvImages->RepaintRow(Row);
                break;
            }
    }
    FUpdatingTreeView = Saved;
}

int TfrmPelmora::tvProjectsCompare(const QTreeWidgetItem *A, const QTreeWidgetItem *B) const
{
    // By data alone: a sort compares nodes that it has taken out of the tree.
    const bool FA = TreeNodeData(A) == ntFolder, FB = TreeNodeData(B) == ntFolder;
    // Folders come before projects, and folders sort among themselves by case-sensitive caption.
    // Projects compare by caption only in smFull; otherwise they compare equal. Example in
    // smOneNode: [P "b", F "z", P "a", F "c"] becomes [F "c", F "z", P "b", P "a"].
    if (FA && FB)
        return QString::compare(A->text(0), B->text(0), Qt::CaseSensitive);
    if (FA != FB)
        return FA ? -1 : 1;
    if (FSortMode == smFull)
        return QString::compare(A->text(0), B->text(0), Qt::CaseSensitive);
    return 0;
}

void TfrmPelmora::SortChildren(QTreeWidgetItem *Parent, TSortMode Mode)
{
    if (!Parent)
        return;
    // tvProjectsCompare reads FSortMode, so it must be set before the sort runs.
    FSortMode = Mode;
    QTreeWidgetItem *Current = tvProjects->currentItem();
    // Expansion lives in the view and is lost when the children are taken out.
    QList<QTreeWidgetItem *> Expanded;
    std::function<void(QTreeWidgetItem *)> Remember = [&](QTreeWidgetItem *N) {
        for (int i = 0; i < N->childCount(); ++i) {
            if (N->child(i)->isExpanded())
                Expanded << N->child(i);
            Remember(N->child(i));
        }
    };
    // Expanded nodes at every depth below Parent are recorded, not only the direct children,
    // because each of them lost its expansion with the take.
    Remember(Parent);
    QList<QTreeWidgetItem *> Children = Parent->takeChildren();
    // A stable sort keeps projects in place among themselves in smOneNode.
    std::stable_sort(Children.begin(), Children.end(),
                     [this](QTreeWidgetItem *A, QTreeWidgetItem *B) { return tvProjectsCompare(A, B) < 0; });
    Parent->addChildren(Children);
    for (QTreeWidgetItem *N : std::as_const(Expanded))
        N->setExpanded(true);
    // In smFull every level below is sorted too; in smOneNode only Parent's own children move.
    if (Mode == smFull)
        for (QTreeWidgetItem *Child : Children)
            SortChildren(Child, Mode);
    // The current item was saved before the children were taken out, and it is restored here after
    // they are put back.
    if (Current)
        tvProjects->setCurrentItem(Current);
}

// ---------------------------------------------------------------- tree file

void TfrmPelmora::LoadProjectTree()
{
    // With no tree file there is nothing to load and no damage is reported.
    const QString TreeFile = ProjectsDir + QStringLiteral("prj_tree");
    if (!QFileInfo::exists(TreeFile))
        return;
    // The raw-file check runs first, and later checks only fill a reason that is still empty. The
    // first reason found wins, in this order: the file check, the load exception, dropped lines,
    // then a missing root.
    QString Damage = DamagedTextFileReason(TreeFile);
    // LoadNodeEvent sets this flag for each line it cannot place, so it is cleared before every
    // load.
    FTreeLinesDropped = false;
    TTreeViewFiler Filer(tvProjects);
    Filer.OnLoadNode = [this](QTreeWidgetItem *Node, const QString &Text) { LoadNodeEvent(Node, Text); };
    try {
        Filer.LoadFromFile(TreeFile);
    } catch (const std::exception &E) {
        if (Damage.isEmpty())
            Damage = QString::fromUtf8(E.what());
    }
    if (Damage.isEmpty() && FTreeLinesDropped)
        Damage = QStringLiteral("lines of it are not part of a project tree");
    if (Damage.isEmpty() && !FProjectRoot)
        Damage = QStringLiteral("it has no \"My Projects\" folder");
    // Kept before the next save writes the tree anew from what could be read.
    if (!Damage.isEmpty())
        ReportDamagedFile(TreeFile, Damage);
}

void TfrmPelmora::CheckFileList(const QString &FileName)
{
    // Only its ends are read: a file list can be large. It starts with a
    // byte-order mark and ends with a line break.
    if (!QFileInfo::exists(FileName))
        return;
    QFile File(FileName);
    QString Damage;
    if (!File.open(QIODevice::ReadOnly)) {
        Damage = QStringLiteral("the file cannot be read: %1").arg(File.errorString());
    } else if (File.size() < 3 || File.read(3) != QByteArray("\xEF\xBB\xBF")) {
        Damage = QStringLiteral("the file is not a file list");
    } else if (File.size() > 3) {
        File.seek(File.size() - 1);
        if (File.read(1) != "\n")
            Damage = QStringLiteral("the file is cut short");
    }
    File.close();
    if (!Damage.isEmpty())
        ReportDamagedFile(FileName, Damage);
}

void TfrmPelmora::SetProjectFileAside(const QString &Path, const QString &Reason)
{
    // Renamed, never deleted: the user may still mend it; the project's
    // other files stay beside it under their own names.
    QString Aside = Path + QStringLiteral(".bad");
    // Example: when "X.bad" and "X.bad2" both exist, the file becomes "X.bad3"; numbering starts
    // at 2.
    for (int n = 2; QFileInfo::exists(Aside); ++n)
        Aside = Path + QStringLiteral(".bad") + QString::number(n);
    // When the rename fails, the message leaves out the new name and the file keeps its own name.
    if (QFile::rename(Path, Aside))
        FLoadProblems << QStringLiteral(
                             "The project file \"%1\" could not be loaded (%2). It was kept as \"%3\".")
                             .arg(Path, Reason, Aside);
    else
        FLoadProblems
            << QStringLiteral("The project file \"%1\" could not be loaded (%2).").arg(Path, Reason);
}

void TfrmPelmora::LoadNodeEvent(QTreeWidgetItem *Node, const QString &AText)
{
    QString Text = AText;
    // The leading TABs that SaveNodeEvent writes for the level are stripped so only the tag is
    // compared.
    while (Text.startsWith(QLatin1Char('\t')))
        Text.remove(0, 1);
    if (Text.startsWith(QLatin1String("/p/"))) {
        // The node is marked dropped first, so each early return below leaves it dropped; only a
        // successful load puts the project pointer in its place.
        SetTreeNodeData(Node, TreeNodeDropped);
        const QString Name = Text.mid(3);
        int32_t Index = 0;
        // Anything but eight hex digits is dropped without touching the disk.
        if (!ParseProjectDigits(Name, Index)) {
            FTreeLinesDropped = true;
            return;
        }
        const QString Path = ProjectsDir + TIGProject::IndexToFileName(Index);
        const QFileInfo Info(Path);
        // A missing project file drops the node without setting FTreeLinesDropped, so the tree is
        // not reported as damaged for it.
        if (!Info.exists())
            return;
        if (Info.isFile() && Info.size() == 0) {
            SetProjectFileAside(Path, QStringLiteral("the file is empty"));
            return;
        }
        // A second line naming an index that is already loaded keeps the first project and drops
        // this node.
        if (FProjects->GetItemByIndex(Index))
            return;
        const int ListIndex = FProjects->CreateNewProject(DM);
        TIGProject *P = FProjects->GetItems(ListIndex);
        InitProject(P);
        try {
            P->LoadFromFile(Path);
            // A project with no title or no start URLs counts as invalid and is set aside like a
            // file that fails to load.
            if (P->Title().isEmpty() || P->StartUrls()->Count() == 0)
                throw Exception(QStringLiteral("Invalid project file"));
        } catch (const std::exception &E) {
            FProjects->Delete(FProjects->IndexOf(P));
            SetProjectFileAside(Path, QString::fromUtf8(E.what()));
            return;
        }
        FProjects->Add(P);
        // The file list is only checked and reported; the project stays loaded either way.
        CheckFileList(ProjectsDir + TIGProject::IndexToFileName(P->Index()) + QStringLiteral(".plf"));
        Node->setText(0, P->Title());
        SetTreeNodeData(Node, reinterpret_cast<quintptr>(P));
        Node->setFlags(Node->flags() | Qt::ItemIsEditable);
        Node->setIcon(0, MainImage(ProjectStatusImage(P->Status())));
        // Node data points to the project and the project's Data points back to the node, so each
        // can be found from the other.
        P->SetData(Node);
        return;
    }
    if (Text == QLatin1String("/pr/")) {
        FProjectRoot = Node;
        SetTreeNodeData(Node, ntProjectRoot);
        Node->setText(0, QStringLiteral("My Projects"));
        return;
    }
    // A "/f/" line becomes a folder only below another node; a top-level one falls through and is
    // dropped. Example: "/f/+Work" gives caption "Work" with flag 1 (expanded when saved);
    // "/f/-Work" gives flag 0.
    if (Text.startsWith(QLatin1String("/f/")) && Node->parent()) {
        const QChar Flag = Text.size() > 3 ? Text.at(3) : QChar();
        Node->setText(0, Text.mid(4));
        Node->setIcon(0, MainImage(imgFolder));
        SetTreeNodeData(Node, ntFolder);
        Node->setData(0, Qt::UserRole + 1, Flag == QLatin1Char('+') ? 1 : 0);
        Node->setFlags(Node->flags() | Qt::ItemIsEditable);
        return;
    }
    // The browser node is saved as "/unknown/"; older trees had an image root.
    if (Text != QLatin1String("/unknown/") && Text != QLatin1String("/ir/"))
        FTreeLinesDropped = true;
    SetTreeNodeData(Node, TreeNodeDropped);
}

void TfrmPelmora::SaveNodeEvent(QTreeWidgetItem *Node, QString &Text)
{
    if (IsProjectNode(Node)) {
        TIGProject *P = GetProjectFromNode(Node);
        const QString Digits = TIGProject::IndexToFileName(P->Index());
        // With FProjectToSave null, every changed project is written; otherwise only that one. A
        // failed project save is only recorded, and its "/p/" line is still written so the tree
        // keeps the project.
        if ((!FProjectToSave && P->Changed()) || P == FProjectToSave) {
            try {
                P->SaveToFile(ProjectsDir + Digits);
            } catch (const std::exception &E) {
                FSaveErrors << QStringLiteral("\"%1\": %2").arg(P->Title(), QString::fromUtf8(E.what()));
            }
        }
        Text = QStringLiteral("/p/") + Digits;
    } else if (IsProjectRootNode(Node)) {
        Text = QStringLiteral("/pr/");
    } else if (IsImageRootNode(Node)) {
        Text = QStringLiteral("/ir/");
    } else if (IsFolderNode(Node)) {
        Text = QStringLiteral("/f/") + (Node->isExpanded() ? QLatin1Char('+') : QLatin1Char('-')) +
               OneLineCaption(Node->text(0));
    } else {
        Text = QStringLiteral("/unknown/");
    }
    // One TAB per TreeNodeLevel: a project two levels down is written as "\t\t/p/" followed by its
    // digits.
    Text.prepend(QString(TreeNodeLevel(Node), QLatin1Char('\t')));
}

void TfrmPelmora::SaveProjects(TIGProject *Project)
{
    // SaveNodeEvent reads FProjectToSave during the write; null means every changed project is
    // saved.
    FProjectToSave = Project;
    // Only errors added by this call are shown; ones already queued for shutdown stay in the list.
    const int ErrorsBefore = FSaveErrors.size();
    TTreeViewFiler Filer(tvProjects);
    Filer.OnSaveNode = [this](QTreeWidgetItem *Node, QString &Text) { SaveNodeEvent(Node, Text); };
    try {
        Filer.SaveToFile(ProjectsDir + QStringLiteral("prj_tree"));
    } catch (const std::exception &E) {
        FSaveErrors << QStringLiteral("prj_tree: %1").arg(QString::fromUtf8(E.what()));
    }
    // While the program runs a failed save is told at once; at shutdown all
    // failures are told together.
    if (!FClosing && FSaveErrors.size() > ErrorsBefore) {
        // The new errors are shown and removed from the list, which is cut back to its size before
        // the save.
        const QStringList New = FSaveErrors.mid(ErrorsBefore);
        FSaveErrors = FSaveErrors.mid(0, ErrorsBefore);
        ShowErrorBox(New.join(QStringLiteral("\r\n")));
    }
}

// ---------------------------------------------------------------- projects in the tree

void TfrmPelmora::InitProject(TIGProject *Project)
{
    // InitProject must run before a project loads or starts so that each of its events reaches
    // this window.
    Project->OnAddImage = [this](TIGProject *Sender, int Index) { ProjectAddImage(Sender, Index); };
    Project->OnChange = [this](TIGProject *Sender) { ProjectChange(Sender); };
    Project->OnDone = [this](TIGProject *Sender) { ProjectDone(Sender); };
    Project->OnStart = [this](TIGProject *Sender) { ProjectStart(Sender); };
    Project->OnStop = [this](TIGProject *Sender) { ProjectStop(Sender); };
    Project->OnChangeStatus = [this](TIGProject *Sender) { ProjectChangeStatus(Sender); };
    Project->OnManualLogin = [this](TIGProject *Sender, const QString &StartUrl, QString &ContinueUrl,
                                    QString &Referrer) {
        return ProjectManualLogin(Sender, StartUrl, ContinueUrl, Referrer);
    };
    Project->OnPageLoadStart = [this](TPLChromium *Sender) {
        LinkExtPageRow(Sender, QStringLiteral("Loading [%1]"));
    };
    Project->OnPageParseStart = [this](TPLChromium *Sender) {
        LinkExtPageRow(Sender, QStringLiteral("Parsing [%1]"));
    };
    Project->OnPageParseEnd = [this](TPLChromium *Sender) { LinkExtParseEnd(Sender); };
    Project->OnPageParseAbort = [this](TPLChromium *Sender) { LinkExtParseEnd(Sender); };
    Project->OnStatusMessage = [this](QObject *Sender, const QString &Text) {
        LinkExtStatusMessage(reinterpret_cast<TPLChromium *>(Sender), Text);
    };
    Project->OnShowSticker = [this](TPLChromium *Sender, const QString &Text, const QString &Code) {
        LinkExtShowSticker(Sender, Text, Code);
    };
    Project->SetDownloadManager(DM);
}

void TfrmPelmora::ProjectChangeStatus(TIGProject *Sender)
{
    // Once closing has begun, status changes no longer touch the tree or the actions.
    if (FClosing)
        return;
    if (auto *Node = static_cast<QTreeWidgetItem *>(Sender->Data()))
        Node->setIcon(0, MainImage(ProjectStatusImage(Sender->Status())));
    UpdateActions();
    // Queued, started or back to stopped: the status bar follows at once.
    if (Sender == StatusProject())
        UpdateProjectStatus();
}

bool TfrmPelmora::ProjectManualLogin(TIGProject *, const QString &StartUrl, QString &, QString &)
{
    // Only the start URL goes to the browser dialog; ContinueUrl and Referrer are left as they
    // came, and the dialog's result is returned.
    return ShowBrowserDialog(StartUrl, true, true);
}

QTreeWidgetItem *TfrmPelmora::InsertProject(TIGProject *Project, QTreeWidgetItem *ANode,
                                            bool StartImmediately, bool AutoSelect)
{
    if (!Project)
        return nullptr;
    if (!ANode)
        ANode = GetNearestNodeForCreatingProject();
    InitProject(Project);
    FProjects->Add(Project);
    auto *Node = new QTreeWidgetItem(QStringList{Project->Title()});
    ANode->addChild(Node);
    SetTreeNodeData(Node, reinterpret_cast<quintptr>(Project));
    Node->setFlags(Node->flags() | Qt::ItemIsEditable);
    Node->setIcon(0, MainImage(imgProjectStopped));
    Project->SetData(Node);
    // The new node is selected only when no project is running; otherwise it is just scrolled into
    // view, so the current row and what it shows stay put.
    if (AutoSelect && !FProjects->StartedProject())
        tvProjects->setCurrentItem(Node);
    else
        tvProjects->scrollToItem(Node);
    // Passing Project writes only its own file along with the tree, before any start.
    SaveProjects(Project);
    if (StartImmediately)
        Project->Start();
    return Node;
}

void TfrmPelmora::LoadLostProjects()
{
    // Project files in the folder that the tree did not load are added under the root, in name
    // order, which for eight hex digits is index order.
    const QFileInfoList Files = QDir(ProjectsDir).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &F : Files) {
        // Any name with a dot is skipped, so ".plf" file lists and ".bad" files set aside are not
        // loaded as projects.
        if (!F.suffix().isEmpty() || F.fileName().contains(QLatin1Char('.')))
            continue;
        int32_t Index = 0;
        if (!ParseProjectDigits(F.fileName(), Index) || FProjects->GetItemByIndex(Index))
            continue;
        if (F.size() == 0) {
            SetProjectFileAside(F.filePath(), QStringLiteral("the file is empty"));
            continue;
        }
        const int ListIndex = FProjects->CreateNewProject(DM);
        TIGProject *P = FProjects->GetItems(ListIndex);
        InitProject(P);
        auto *Node = new QTreeWidgetItem(QStringList{QStringLiteral("Loading...")});
        // The node is added under FProjectRoot before loading, which assumes the tree gave a root;
        // it shows "Loading..." until the title is known.
        FProjectRoot->addChild(Node);
        try {
            P->LoadFromFile(F.filePath());
            if (P->Title().isEmpty() || P->StartUrls()->Count() == 0)
                throw Exception(QStringLiteral("Invalid project file"));
        } catch (const std::exception &E) {
            FProjects->Delete(FProjects->IndexOf(P));
            // On failure both the project and its placeholder node are removed before the file is
            // set aside.
            delete Node;
            SetProjectFileAside(F.filePath(), QString::fromUtf8(E.what()));
            continue;
        }
        CheckFileList(ProjectsDir + TIGProject::IndexToFileName(P->Index()) + QStringLiteral(".plf"));
        Node->setText(0, P->Title());
        SetTreeNodeData(Node, reinterpret_cast<quintptr>(P));
        Node->setFlags(Node->flags() | Qt::ItemIsEditable);
        Node->setIcon(0, MainImage(ProjectStatusImage(P->Status())));
        P->SetData(Node);
    }
}

// ---------------------------------------------------------------- tree commands

void TfrmPelmora::StopProjectsBelow(QTreeWidgetItem *Folder)
{
    // Within each folder the running project is stopped after its siblings, so they are already
    // stopped when it stops; a running project in a subfolder is stopped by that folder's own
    // call.
    TIGProject *Running = FProjects->StartedProject();
    bool RunningHere = false;
    for (int i = 0; i < Folder->childCount(); ++i) {
        QTreeWidgetItem *Child = Folder->child(i);
        if (IsFolderNode(Child)) {
            StopProjectsBelow(Child);
        } else if (TIGProject *P = GetProjectFromNode(Child)) {
            if (P == Running)
                RunningHere = true;
            else
                P->Stop();
        }
    }
    if (RunningHere)
        Running->Stop();
}

void TfrmPelmora::StopSelectedProjects()
{
    QTreeWidgetItem *Node = GetNearestNode();
    if (TIGProject *P = GetProjectFromNode(Node))
        P->Stop();
    else if (IsFolderNode(Node))
        StopProjectsBelow(Node);
}

void TfrmPelmora::actStartAllExecute()
{
    // Only stopped projects are queued; ones already queued or started are left alone before
    // StartNextProject is called.
    for (int i = 0; i < FProjects->Count(); ++i)
        if (FProjects->GetItems(i)->Status() == psStopped)
            FProjects->GetItems(i)->SetStatus(psQueued);
    StartNextProject();
}

void TfrmPelmora::actStopAllExecute()
{
    // Queued projects are stopped before the running one, in the same order as StopProjectsBelow.
    for (int i = 0; i < FProjects->Count(); ++i)
        if (FProjects->GetItems(i)->Status() == psQueued)
            FProjects->GetItems(i)->Stop();
    if (TIGProject *Running = FProjects->StartedProject())
        Running->Stop();
}

void TfrmPelmora::miResetAllProjectsClick()
{
    // Everything is stopped before the reset; each project then loses its run message and stop
    // reason, and its node and the status display are refreshed.
    actStopAllExecute();
    for (int i = 0; i < FProjects->Count(); ++i) {
        TIGProject *P = FProjects->GetItems(i);
        P->Reset();
        P->SetRunMessage(QString(), QString());
        FStopReasons.remove(P->Index());
        UpdateNode(static_cast<QTreeWidgetItem *>(P->Data()));
        ProjectChangeStatus(P);
    }
    // The pane shows what the projects hold now: no files.
    QTreeWidgetItem *Node = tvProjects->currentItem();
    if (Node && !IsBrowserNode(Node))
        tvProjectsChange(Node);
}

void TfrmPelmora::actRenameExecute()
{
    QTreeWidgetItem *Node = GetNearestNode();
    if (!IsProjectNode(Node) && !IsFolderNode(Node))
        return;
    // The old caption is kept and shortcuts are suspended while the editor is open;
    // tvProjectsEdited or UpdateActions ends the edit.
    tvProjects->setCurrentItem(Node);
    FEditing = true;
    FEditingOldText = Node->text(0);
    SetActionsSuspended(true);
    tvProjects->editItem(Node, 0);
}

void TfrmPelmora::SetActionsSuspended(bool On)
{
    FActionsSuspended = On;
    // Each action gets back the scope it had (a tree-only Delete must not
    // become a window-wide one).
    static const char *const Saved = "SuspendedShortcutContext";
    for (QAction *A : actions()) {
        const QVariant Old = A->property(Saved);
        if (On) {
            // The original context is stored only when none is stored yet, so a second suspend
            // cannot overwrite it with WidgetShortcut; the restore then clears the stored value.
            if (!Old.isValid())
                A->setProperty(Saved, int(A->shortcutContext()));
            // WidgetShortcut makes a shortcut fire only while the widget holding the action has
            // focus, so typing in the rename editor does not fire the window's commands.
            A->setShortcutContext(Qt::WidgetShortcut);
        } else if (Old.isValid()) {
            A->setShortcutContext(Qt::ShortcutContext(Old.toInt()));
            A->setProperty(Saved, QVariant());
        }
    }
}

void TfrmPelmora::tvProjectsEdited(QTreeWidgetItem *Node)
{
    FEditing = false;
    SetActionsSuspended(false);
    // Line breaks and TABs typed into the caption become spaces; signals are blocked while the
    // caption is set so no second edit event follows.
    const QString Text = OneLineCaption(Node->text(0));
    if (Text != Node->text(0)) {
        const QSignalBlocker Block(tvProjects);
        Node->setText(0, Text);
    }
    if (TIGProject *P = GetProjectFromNode(Node)) {
        // The project is marked changed only when the title really differs, so the next save
        // writes it.
        if (P->Title() != Text) {
            P->SetTitle(Text);
            P->MarkChanged();
        }
    } else if (IsFolderNode(Node)) {
        // Sorted once the editor has let go of the node.
        QTimer::singleShot(0, this, [this, Node] {
            // The sort is deferred to the event loop and skipped once closing has begun; blocking
            // signals keeps the re-sort from firing tree events.
            if (FClosing)
                return;
            const QSignalBlocker Block(tvProjects);
            // smOneNode sorts only the folder's siblings, and the folder is made current again
            // after the move.
            SortChildren(Node->parent(), smOneNode);
            tvProjects->setCurrentItem(Node);
        });
    }
    UpdateCaption();
}

void TfrmPelmora::actFindActiveProjectExecute()
{
    // Nothing happens when no project is running or the running project has no node.
    if (TIGProject *Running = FProjects->StartedProject())
        if (auto *Node = static_cast<QTreeWidgetItem *>(Running->Data()))
            tvProjects->setCurrentItem(Node);
}

void TfrmPelmora::UpdateActions()
{
    if (FClosing || !FProjects)
        return;
    // A rename editor that closed without a change ends the edit too.
    if (FEditing && !tvProjects->IsEditing()) {
        FEditing = false;
        SetActionsSuspended(false);
    }
    TIGProject *P = GetNearestProject();
    // With no project, S is psStopped, and Start, Stop and Resume are all off because P is null.
    const TIGProjectStatus S = P ? P->Status() : psStopped;
    actStart->setEnabled(P && S != psQueued && S != psStarted);
    actStop->setEnabled(P && (S == psQueued || S == psStarted));
    // A running project cannot be resumed, only a stopped one.
    actResume->setEnabled(P && P->CanRestart() && S != psQueued && S != psStarted);
    actRename->setEnabled(IsProjectsOrFoldersSelected());
    UpdateFileListActions();
    UpdateCommandActions();
    UpdatePreviewActions();
    UpdateImportActions();
    UpdateFileActions();
}
