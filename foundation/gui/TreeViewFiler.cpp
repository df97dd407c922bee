/*
 * Keeps a pointer-sized value in column 0's Qt::UserRole, measures depth by walking parents, and
 * turns a QTreeWidget into TAB-indented lines and back. Saving recurses depth-first and lets
 * OnSaveNode rewrite each line. Loading places each line under a node found by climbing from the
 * last node it kept. OnLoadNode can mark a node with TreeNodeDropped to have it deleted again.
 */
#include "TreeViewFiler.h"

#include <QTreeWidget>

quintptr TreeNodeData(const QTreeWidgetItem *Node)
{
    // A null node gives 0, and so does an item whose data was never set, because an invalid
    // QVariant converts to a default-constructed quintptr.
    return Node ? Node->data(0, Qt::UserRole).value<quintptr>() : 0;
}

void SetTreeNodeData(QTreeWidgetItem *Node, quintptr Value)
{
    if (Node)
        Node->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(Value));
}

int TreeNodeLevel(const QTreeWidgetItem *Node)
{
    int Level = 0;
    for (const QTreeWidgetItem *P = Node ? Node->parent() : nullptr; P; P = P->parent())
        ++Level;
    return Level;
}

void TTreeViewFiler::SaveNode(QTreeWidgetItem *Node, int Level, QStringList &Strings)
{
    // The tabs are added before OnSaveNode runs, so the handler sees the whole line, indentation
    // included, and may change it.
    QString Line = QString(Level, QLatin1Char('\t')) + Node->text(0);
    if (OnSaveNode)
        OnSaveNode(Node, Line);
    Strings.append(Line);
    for (int i = 0; i < Node->childCount(); ++i)
        SaveNode(Node->child(i), Level + 1, Strings);
}

bool TTreeViewFiler::SaveToStrings(QStringList &Strings)
{
    if (!FTreeView || FTreeView->topLevelItemCount() == 0)
        return false;
    for (int i = 0; i < FTreeView->topLevelItemCount(); ++i)
        SaveNode(FTreeView->topLevelItem(i), 0, Strings);
    return true;
}

bool TTreeViewFiler::SaveToFile(const QString &FileName)
{
    QStringList Lines;
    // The file is written even when SaveToStrings returns false, so an empty tree gives an empty
    // file; the result only reports whether the tree was empty.
    const bool Result = SaveToStrings(Lines);
    TStrList List;
    List.AddStrings(Lines);
    List.SaveToFile(FileName, seAnsi);
    return Result;
}

bool TTreeViewFiler::LoadFromStrings(const QStringList &Strings)
{
    // Without a view nothing is loaded, yet the result is still true.
    if (!FTreeView)
        return true;
    QTreeWidgetItem *Current = nullptr;
    for (const QString &Line : Strings) {
        int N = 0;
        while (N < Line.size() && Line.at(N) == QLatin1Char('\t'))
            ++N;
        const QString Text = Line.mid(N);
        QTreeWidgetItem *Parent = nullptr;
        if (Current) {
            const int L = TreeNodeLevel(Current);
            // Example: Current is at level 2 and the line has 1 tab, so L-N is 1; climbing 2
            // parents reaches the level-0 ancestor, and the new node becomes its child at level 1.
            // When N is larger than L, a line with 3 tabs and one with 4 both become children of
            // Current at level 3, so skipped levels collapse into one. Climbing past the top
            // leaves Parent null, and the node becomes top-level.
            if (L - N >= 0) {
                Parent = Current;
                for (int Up = 0; Parent && Up < L - N + 1; ++Up)
                    Parent = Parent->parent();
            } else {
                Parent = Current;
            }
        }
        auto *Node = new QTreeWidgetItem(QStringList{Text});
        if (Parent)
            Parent->addChild(Node);
        else
            FTreeView->addTopLevelItem(Node);
        // The node is attached before the event fires, so the handler can read its parent and its
        // level.
        if (OnLoadNode)
            OnLoadNode(Node, Text);
        // Deleting the item also removes it from its parent. Current keeps the last node that was
        // kept, so the next lines are placed relative to that node.
        if (TreeNodeData(Node) == TreeNodeDropped)
            delete Node;
        else
            Current = Node;
    }
    return true;
}

bool TTreeViewFiler::LoadFromFile(const QString &FileName)
{
    TStrList List;
    List.LoadFromFile(FileName, seAnsi);
    return LoadFromStrings(List.ToStringList());
}
