#pragma once

// Which texts of an item view the user cannot read in full: the cells whose
// text the style would shorten with an ellipsis in the cell as it is laid out
// now.

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStringList>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTreeView>

namespace celltexts
{

class TOptionReader : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::initStyleOption;
};

// "row/column: text" for every cut text among the rows that are shown (all
// rows when AllRows; hidden columns never count).
inline QStringList CutTexts(QAbstractItemView *View, bool AllRows = true)
{
    QStringList Cut;
    QAbstractItemModel *Model = View->model();
    if (!Model)
        return Cut;
    QStyle *Style = View->style();
    const int Margin = Style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, View) + 1;
    TOptionReader Reader;
    for (int Row = 0; Row < Model->rowCount(View->rootIndex()); ++Row)
        for (int Column = 0; Column < Model->columnCount(View->rootIndex()); ++Column) {
            if (auto *Tree = qobject_cast<QTreeView *>(View); Tree && Tree->isColumnHidden(Column))
                continue;
            if (auto *Table = qobject_cast<QTableView *>(View); Table && Table->isColumnHidden(Column))
                continue;
            const QModelIndex Index = Model->index(Row, Column, View->rootIndex());
            const QRect Rect = View->visualRect(Index);
            if (Rect.isEmpty() || (!AllRows && !View->viewport()->rect().intersects(Rect)))
                continue;
            QStyleOptionViewItem Option;
            Option.initFrom(View->viewport());
            Option.widget = View;
            Option.rect = Rect;
            Option.decorationSize = View->iconSize().isValid() ? View->iconSize() : QSize(16, 16);
            Option.textElideMode = View->textElideMode();
            Reader.initStyleOption(&Option, Index);
            if (Option.text.isEmpty())
                continue;
            const QRect TextRect = Style->subElementRect(QStyle::SE_ItemViewItemText, &Option, View);
            const int Room = TextRect.width() - 2 * Margin;
            const QString Shown = QFontMetrics(Option.font).elidedText(Option.text, Qt::ElideRight, Room);
            if (Shown != Option.text)
                Cut << QStringLiteral("%1/%2: %3 (shown as %4)").arg(Row).arg(Column).arg(Option.text, Shown);
        }
    return Cut;
}

} // namespace celltexts
