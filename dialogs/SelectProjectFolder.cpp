/*
 * Lets the user pick a folder of the project tree in a dialog. Fill copies the main window's
 * project tree and keeps only the first top-level node that is not the browser node. Below it,
 * only project-root, folder, archive and image-root nodes remain. Fill then follows Path and
 * creates any folders it lacks. New folders can be added from the context menu or the New...
 * button, and they exist only in the copy. On OK, SelectedPath turns the current item's ancestors
 * into the path that goes back to the caller.
 */
#include "SelectProjectFolder.h"

#include "MainWindowIntf.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{

// Copies recursively, so pruning and new folders change only this copy and never the source tree.
QTreeWidgetItem *CopyNode(const QTreeWidgetItem *Source)
{
    auto *Copy = new QTreeWidgetItem(QStringList{Source->text(0)});
    Copy->setIcon(0, Source->icon(0));
    SetTreeNodeData(Copy, TreeNodeData(Source));
    for (int i = 0; i < Source->childCount(); ++i)
        Copy->addChild(CopyNode(Source->child(i)));
    return Copy;
}

// Projects and the browser node go with everything below them; the rest is
// kept and its children pruned.
void Prune(QTreeWidgetItem *Node)
{
    // Walks backwards so that deleting child i does not shift the indexes still to be visited.
    for (int i = Node->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem *Child = Node->child(i);
        const quintptr Data = TreeNodeData(Child);
        // Deleting an item detaches it from its parent and frees its whole subtree.
        if (Data != ntProjectRoot && Data != ntFolder && Data != ntArchive && Data != ntImageRoot)
            delete Child;
        else
            Prune(Child);
    }
}

} // namespace

TfrmSelectProjectFolder::TfrmSelectProjectFolder(QWidget *Parent) : TPLForm(Parent)
{
    setObjectName(QStringLiteral("frmSelectProjectFolder"));
    setWindowTitle(QStringLiteral("Select Project Folder"));
    setSizeGripEnabled(true);
    auto *Layout = new QVBoxLayout(this);
    auto *Label = new QLabel(QStringLiteral("&Folders:"), this);
    Layout->addWidget(Label);
    tv = new QTreeWidget(this);
    tv->setObjectName(QStringLiteral("tv"));
    tv->setHeaderHidden(true);
    // Shows the tree's own actions as its context menu, which here is the New Folder action added
    // below.
    tv->setContextMenuPolicy(Qt::ActionsContextMenu);
    Label->setBuddy(tv);
    auto *NewFolder = new QAction(QStringLiteral("&New Folder..."), tv);
    NewFolder->setObjectName(QStringLiteral("miNewFolder"));
    connect(NewFolder, &QAction::triggered, this, &TfrmSelectProjectFolder::NewFolderClick);
    tv->addAction(NewFolder);
    Layout->addWidget(tv, 1);
    auto *Buttons = new QDialogButtonBox(this);
    // This button and the context menu action run the same NewFolderClick.
    Button1 = Buttons->addButton(QStringLiteral("New..."), QDialogButtonBox::ActionRole);
    Button1->setObjectName(QStringLiteral("Button1"));
    connect(Button1, &QPushButton::clicked, this, &TfrmSelectProjectFolder::NewFolderClick);
    btnOk = Buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnCancel = Buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    Layout->addWidget(Buttons);
    resize(320, 400);
}

QTreeWidgetItem *TfrmSelectProjectFolder::NewFolderNode(const QString &Caption)
{
    auto *Node = new QTreeWidgetItem(QStringList{Caption});
    SetTreeNodeData(Node, ntFolder);
    Node->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DirClosedIcon));
    return Node;
}

void TfrmSelectProjectFolder::Fill(const QTreeWidget *Source, const QString &Path)
{
    tv->clear();
    for (int i = 0; Source && i < Source->topLevelItemCount(); ++i)
        tv->addTopLevelItem(CopyNode(Source->topLevelItem(i)));
    // The browser node is dropped first, so the node kept as First is the one after it.
    if (tv->topLevelItemCount() > 0 && IsBrowserNode(tv->topLevelItem(0)))
        delete tv->topLevelItem(0);
    QTreeWidgetItem *First = tv->topLevelItem(0);
    // Only the first node's subtree can be chosen from.
    while (tv->topLevelItemCount() > 1)
        delete tv->topLevelItem(1);
    if (!First)
        return;
    First->setExpanded(true);
    Prune(First);

    QTreeWidgetItem *Current = First;
    // Example: " Docs/ /img" gives " Docs", " " and "img". The blank part is skipped, and "docs"
    // is matched against trimmed, lower-cased captions. A missing "img" is created at row 0,
    // keeping the part's original spelling. An empty Path or "/" leaves the root selected.
    for (const QString &Part : Path.split(QLatin1Char('/'))) {
        const QString Wanted = Part.trimmed().toLower();
        if (Wanted.isEmpty())
            continue;
        QTreeWidgetItem *Found = nullptr;
        // With duplicate captions, the first matching child wins.
        for (int i = 0; i < Current->childCount() && !Found; ++i)
            if (Current->child(i)->text(0).trimmed().toLower() == Wanted)
                Found = Current->child(i);
        if (!Found) {
            Found = NewFolderNode(Part);
            Current->insertChild(0, Found);
            Found->setExpanded(true);
        }
        Current->setExpanded(true);
        Current = Found;
    }
    tv->setCurrentItem(Current);
}

QString TfrmSelectProjectFolder::SelectedPath() const
{
    QStringList Names;
    // The walk stops at the top level: the first node itself has no name in the path.
    for (const QTreeWidgetItem *Node = tv->currentItem(); Node && Node->parent(); Node = Node->parent())
        Names.prepend(Node->text(0));
    const QString Path = Names.join(QLatin1Char('/'));
    // Example: with Docs/img under the root selected, the result is "Docs/img". With the root
    // selected or no current item, it is "/".
    return Path.isEmpty() ? QStringLiteral("/") : Path;
}

void TfrmSelectProjectFolder::AddFolder(const QString &Name)
{
    // Without a selection, the new folder goes under the top-level node. Nothing is added when the
    // tree is empty or the name is empty.
    QTreeWidgetItem *Parent = tv->currentItem() ? tv->currentItem() : tv->topLevelItem(0);
    if (!Parent || Name.isEmpty())
        return;
    QTreeWidgetItem *Node = NewFolderNode(Name);
    Parent->addChild(Node);
    Parent->setExpanded(true);
    tv->setCurrentItem(Node);
}

void TfrmSelectProjectFolder::NewFolderClick()
{
    bool Ok = false;
    const QString Name =
        QInputDialog::getText(this, QStringLiteral("New Folder"), QStringLiteral("&Folder Name:"),
                              QLineEdit::Normal, QString(), &Ok);
    // On Cancel nothing is added.
    if (Ok)
        AddFolder(Name);
}

bool SelectProjectFolderPath(QString &Path, QWidget *Parent)
{
    TfrmSelectProjectFolder Form(Parent);
    // Without a main window, Source is null and the tree stays empty, so SelectedPath yields "/".
    Form.Fill(MainWindow ? MainWindow->ProjectTree() : nullptr, Path);
    // On Cancel, Path keeps the caller's value.
    if (Form.exec() != QDialog::Accepted)
        return false;
    Path = Form.SelectedPath();
    return true;
}
