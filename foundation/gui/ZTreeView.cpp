/*
 * A QTreeWidget that sets and tests a bold font in column 0, spreading to all descendants when
 * Recursive is set, repaints single rows, and reports context-menu events through a callback.
 */
#include "ZTreeView.h"

#include <QContextMenuEvent>

TZTreeView::TZTreeView(QWidget *Parent) : QTreeWidget(Parent) {}

static void SetItemBold(QTreeWidgetItem *Node, bool On)
{
    QFont F = Node->font(0);
    // The font is only set on the item when its weight actually differs.
    if (F.bold() != On) {
        F.setBold(On);
        Node->setFont(0, F);
    }
}

void TZTreeView::SetBold(QTreeWidgetItem *Node, bool On)
{
    if (!Node)
        return;
    SetItemBold(Node, On);
    if (!FRecursive)
        return;
    for (int i = 0; i < Node->childCount(); ++i)
        SetBold(Node->child(i), On);
}

void TZTreeView::Bold(QTreeWidgetItem *Node)
{
    SetBold(Node, true);
}

void TZTreeView::UnBold(QTreeWidgetItem *Node)
{
    SetBold(Node, false);
}

bool TZTreeView::IsBold(QTreeWidgetItem *Node) const
{
    if (!Node)
        return false;
    if (Node->font(0).bold())
        return true;
    // In recursive mode one bold descendant is enough, so ToggleBold on a partly bold subtree
    // un-bolds all of it.
    if (FRecursive)
        for (int i = 0; i < Node->childCount(); ++i)
            if (IsBold(Node->child(i)))
                return true;
    return false;
}

void TZTreeView::ToggleBold(QTreeWidgetItem *Node)
{
    if (IsBold(Node))
        UnBold(Node);
    else
        Bold(Node);
}

void TZTreeView::UpdateNode(QTreeWidgetItem *Node)
{
    if (Node)
        viewport()->update(visualItemRect(Node));
}

void TZTreeView::contextMenuEvent(QContextMenuEvent *Event)
{
    // The base handler runs first, then the callback.
    QTreeWidget::contextMenuEvent(Event);
    if (OnCancelRightClick)
        OnCancelRightClick(this);
}
