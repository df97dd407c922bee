#pragma once

#include <QTreeWidget>
#include <functional>

// The project tree's view: bold nodes (optionally with their descendants),
// a refresh of one node, and an event for a right click the tree cancels.
class TZTreeView : public QTreeWidget
{
    Q_OBJECT
public:
    explicit TZTreeView(QWidget *Parent = nullptr);

    void Bold(QTreeWidgetItem *Node);
    void UnBold(QTreeWidgetItem *Node);
    bool IsBold(QTreeWidgetItem *Node) const;
    void ToggleBold(QTreeWidgetItem *Node);
    // A caption editor is open.
    bool IsEditing() const { return state() == EditingState; }
    // Repaints the node.
    void UpdateNode(QTreeWidgetItem *Node);

    bool Recursive() const { return FRecursive; }
    void SetRecursive(bool Value) { FRecursive = Value; }

    // A right click the tree handled itself (the context menu event).
    std::function<void(TZTreeView *Sender)> OnCancelRightClick;

protected:
    void contextMenuEvent(QContextMenuEvent *Event) override;

private:
    void SetBold(QTreeWidgetItem *Node, bool On);
    bool FRecursive = false;
};
