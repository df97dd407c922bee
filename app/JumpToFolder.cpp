/*
 * Builds a folder tree from a flat list of full file paths and lets the user pick one folder in a
 * dialog. BuildFolderTree groups the files by folder in a sorted map that keeps each folder's
 * first file index, then walks each folder path segment by segment with NextPathSegment, creating
 * nodes keyed by path prefix. The dialog tracks the current node in its label and FIndex;
 * ShowJumpToFolder runs it, hands back the label's path and the index, and keeps the dialog's size
 * for next time.
 */
#include "JumpToFolder.h"

#include "GeneralHelpers.h"
#include "IGGlobalSettings.h"
#include "StrList.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <map>

namespace
{

constexpr int FileIndexRole = Qt::UserRole;

// Case-blind order for the eye, but names differing in case stay apart.
struct TFolderOrder {
    // Example: 'a' sorts before 'B'; 'Abc' and 'abc' tie without case and are then ordered
    // case-sensitively, so a map with this order keeps both.
    bool operator()(const QString &A, const QString &B) const
    {
        const int C = A.compare(B, Qt::CaseInsensitive);
        return C != 0 ? C < 0 : A < B;
    }
};

// F relative to Root when F is Root or lies below it.
QString StripRoot(const QString &F, const QString &Root)
{
    // The match must end at a segment boundary. With Root '/p': '/p/x/y' gives '/x/y' (leading
    // slash kept), '/p' gives empty, and '/px' comes back unchanged.
    if (Root.isEmpty())
        return F;
    if (F == Root)
        return QString();
    if (F.startsWith(Root + QLatin1Char('/')))
        return F.mid(Root.size());
    return F;
}

// Joins the texts of Node and its ancestors, top first; a node 'bc' under 'a' gives 'a/bc', with
// no leading slash.
QString BuildPath(const QTreeWidgetItem *Node)
{
    QStringList Parts;
    for (; Node; Node = Node->parent())
        Parts.prepend(Node->text(0));
    return Parts.join(QLatin1Char('/'));
}

} // namespace

QString NextPathSegment(const QString &S, int &Pos)
{
    if (Pos < 1)
        Pos = 1;
    // Leading separators are skipped, but the loop stops before the last character. Tracing S
    // '/a/bc' from Pos 1: Pos becomes 2, the segment 'a' is returned and Pos becomes 3; the next
    // call gives 'bc' and Pos 6; then Pos 6 exceeds the size 5 and the result is empty.
    while (Pos < S.size() && S.at(Pos - 1) == QLatin1Char('/'))
        ++Pos;
    if (Pos > S.size())
        return QString();
    const qsizetype Start = Pos - 1;
    qsizetype End = S.indexOf(QLatin1Char('/'), Start);
    if (End < 0)
        End = S.size();
    Pos = int(End) + 1;
    return S.mid(Start, End - Start);
}

void BuildFolderTree(const TStrList &Files, QTreeWidget *Tree, const QString &Root, const QString &Path)
{
    std::map<QString, int, TFolderOrder> Folders;
    for (int I = 0; I < Files.Count(); ++I) {
        const QString File = Files.Strings(I);
        const qsizetype Slash = File.lastIndexOf(QLatin1Char('/'));
        // A file name with no slash has an empty folder.
        const QString F = StripRoot(RemovePathSlash(Slash >= 0 ? File.left(Slash) : QString()), Root);
        // emplace leaves an existing key alone, so each folder keeps the index of the first file
        // listed in it.
        Folders.emplace(F, I);
    }

    QStyle *Style = Tree->style();
    QIcon FolderIcon = Style->standardIcon(QStyle::SP_DirIcon);
    // The Selected mode shows an open folder, so the current node looks opened.
    FolderIcon.addPixmap(Style->standardIcon(QStyle::SP_DirOpenIcon).pixmap(16, 16), QIcon::Selected);

    // Repaints are held while the tree is cleared and refilled.
    Tree->setUpdatesEnabled(false);
    Tree->clear();
    QHash<QString, QTreeWidgetItem *> Nodes;
    for (const auto &[F, FirstFile] : Folders) {
        // Files right in Root give an empty key and add no node.
        if (F.isEmpty() || Nodes.contains(F))
            continue;
        QTreeWidgetItem *Parent = nullptr;
        int Pos = 1;
        for (;;) {
            const QString Segment = NextPathSegment(F, Pos);
            if (Segment.isEmpty())
                break;
            // The key is the path up to the end of this segment: for '/a/bc', first '/a' then
            // '/a/bc', so a parent shared by several folders is made once.
            const QString P = RemovePathSlash(F.left(Pos - 1));
            QTreeWidgetItem *Node = Nodes.value(P);
            if (!Node) {
                Node = Parent ? new QTreeWidgetItem(Parent) : new QTreeWidgetItem(Tree);
                Node->setText(0, Segment);
                Node->setIcon(0, FolderIcon);
                // A parent folder with no files of its own takes the first-file index of the
                // folder whose walk created it.
                Node->setData(0, FileIndexRole, FirstFile);
                Nodes.insert(P, Node);
            }
            Parent = Node;
        }
    }
    if (!Path.isEmpty()) {
        const QString P = StripRoot(RemovePathSlash(Path), Root);
        QTreeWidgetItem *Node = Nodes.value(P);
        // Keys start with '/' after StripRoot, while a path taken from the dialog's label has
        // none, so 'x/y' is also tried as '/x/y'.
        if (!Node && !P.startsWith(QLatin1Char('/')))
            Node = Nodes.value(QLatin1Char('/') + P);
        if (Node)
            Tree->setCurrentItem(Node);
    }
    Tree->setUpdatesEnabled(true);
    if (Tree->currentItem())
        Tree->scrollToItem(Tree->currentItem());
}

TfrmJumpToFolder::TfrmJumpToFolder(QWidget *Parent)
    : TPLForm(Parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint)
{
    setObjectName(QStringLiteral("frmJumpToFolder"));
    setWindowTitle(QStringLiteral("Select Folder"));
    resize(341, 384);
    lblPath = new QLabel(this);
    lblPath->setObjectName(QStringLiteral("lblPath"));
    lblPath->setTextFormat(Qt::PlainText);
    TreeView1 = new QTreeWidget(this);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setHeaderHidden(true);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Moving the current node updates the label and FIndex; double-click and OK accept only while
    // a node is current.
    connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this] { NodeSelected(); });
    connect(TreeView1, &QTreeWidget::itemDoubleClicked, this, [this] { TryAccept(); });
    connect(btnOK, &QPushButton::clicked, this, [this] { TryAccept(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *Buttons = new QHBoxLayout;
    Buttons->addStretch();
    Buttons->addWidget(btnOK);
    Buttons->addWidget(btnCancel);
    auto *Main = new QVBoxLayout(this);
    Main->addWidget(lblPath);
    Main->addWidget(TreeView1, 1);
    Main->addLayout(Buttons);
}

void TfrmJumpToFolder::NodeSelected()
{
    const QTreeWidgetItem *Node = TreeView1->currentItem();
    if (!Node)
        return;
    lblPath->setText(BuildPath(Node));
    FIndex = Node->data(0, FileIndexRole).toInt();
}

void TfrmJumpToFolder::TryAccept()
{
    if (TreeView1->currentItem())
        accept();
}

bool ShowJumpToFolder(const TStrList &Files, QString &Path, int &Index, const QString &Root, QWidget *Parent)
{
    TfrmJumpToFolder Form(Parent ? Parent : QApplication::activeWindow());
    // A remembered size is used only when both sides are positive.
    if (JFFWidth > 0 && JFFHeight > 0)
        Form.resize(JFFWidth, JFFHeight);
    BuildFolderTree(Files, Form.TreeView1, RemovePathSlash(Root), Path);
    // No folder below Root leaves nothing to pick, so the dialog is not shown.
    if (Form.TreeView1->topLevelItemCount() == 0)
        return false;
    if (Form.exec() != QDialog::Accepted)
        return false;
    Index = Form.FIndex;
    // Path becomes the label text, the chosen node's path with no leading slash.
    Path = Form.lblPath->text();
    JFFWidth = Form.width();
    JFFHeight = Form.height();
    return true;
}
