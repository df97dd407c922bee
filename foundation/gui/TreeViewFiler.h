#pragma once

#include "StrList.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

// The value a node keeps in Qt::UserRole: a small tag or an object address.
quintptr TreeNodeData(const QTreeWidgetItem *Node);
void SetTreeNodeData(QTreeWidgetItem *Node, quintptr Value);
// Depth of a node: 0 for a top-level node.
int TreeNodeLevel(const QTreeWidgetItem *Node);

// A loaded node whose data is this after OnLoadNode is removed again.
constexpr quintptr TreeNodeDropped = quintptr(intptr_t(-1977));

using TSaveNodeEvent = std::function<void(QTreeWidgetItem *Node, QString &Text)>;
using TLoadNodeEvent = std::function<void(QTreeWidgetItem *Node, const QString &Text)>;

// Writes the nodes of a tree as lines (one TAB per level, then the node's
// text) in depth-first order, and rebuilds a tree from such lines. What a
// node means is its owner's business, through the two events.
class TTreeViewFiler
{
public:
    explicit TTreeViewFiler(QTreeWidget *ATreeView = nullptr) : FTreeView(ATreeView) {}

    QTreeWidget *TreeView() const { return FTreeView; }
    void SetTreeView(QTreeWidget *Value) { FTreeView = Value; }

    // Appends the lines to Strings; false (and nothing written) for an empty tree.
    bool SaveToStrings(QStringList &Strings);
    // Writes the lines, CR LF after each, as "ANSI" text (UTF-8), also when the
    // tree is empty; the file is replaced atomically. Returns the save's result.
    // Raises EFileError when the file cannot be written.
    bool SaveToFile(const QString &FileName);
    // Adds to what the tree holds; always true.
    bool LoadFromStrings(const QStringList &Strings);
    // Reads the lines (a UTF-8 or UTF-16 byte-order mark wins). Raises
    // EFileError when the file cannot be read.
    bool LoadFromFile(const QString &FileName);

    TSaveNodeEvent OnSaveNode;
    TLoadNodeEvent OnLoadNode;

private:
    void SaveNode(QTreeWidgetItem *Node, int Level, QStringList &Strings);

    QPointer<QTreeWidget> FTreeView;
};
