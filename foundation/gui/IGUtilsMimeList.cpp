/*
 * Builds and reads the MIME-type tree pickers from MimeTable. FillMimeListView creates category
 * rows of a subclass that reports every check change, with MIME child rows under them. The other
 * calls check rows from a type list, collect the checked types or scroll to the first one. Check
 * changes only hang together across levels after LinkMimeCategoryChecks has turned on
 * auto-tristate.
 */
#include "IGUtilsMimeList.h"

#include "MimeTypes.h"
#include "StrList.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>

namespace
{

constexpr int CaptionColumn = 0;
constexpr int MimeColumn = 1;

// The rows in display order: a category, then its MIME rows.
QList<QTreeWidgetItem *> Rows(QTreeWidget *view)
{
    QList<QTreeWidgetItem *> rows;
    // The iterator walks depth first, so each category comes right before its own MIME rows.
    for (QTreeWidgetItemIterator it(view); *it; ++it)
        rows << *it;
    return rows;
}

bool IsMimeRow(const QTreeWidgetItem *row)
{
    // Only top-level category rows lack a parent.
    return row->parent() != nullptr;
}

// A category row. Its box shows the state of its types, while Qt tells the
// view of the row only when the state stored in the row itself changes: that
// one lags behind once the types were checked one by one, and "Clear All"
// would leave the box ticked on screen. The view hears of every change.
class TMimeCategoryItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    void setData(int column, int role, const QVariant &value) override
    {
        QTreeWidgetItem::setData(column, role, value);
        // Only rows with children are announced here. Auto-tristate changes a category's state
        // through its children, and without this the view would keep showing the old box.
        if (role == Qt::CheckStateRole && childCount() > 0)
            emitDataChanged();
    }
};

} // namespace

void FillMimeListView(QTreeWidget *view, bool skipHidden, const QIcon &categoryImage, const QIcon &typeImage)
{
    if (!view)
        return;
    view->clear();
    if (view->columnCount() < 2)
        view->setColumnCount(2);
    const TMimeTypes &table = MimeTable;
    // Category index 0 is never shown; categories start at 1.
    for (int cat = 1; cat < table.CatCount(); ++cat) {
        QString name = table.Cat(cat);
        if (name.startsWith('*')) {
            if (skipHidden)
                continue;
            name.remove(0, 1);
        }
        auto *category = new TMimeCategoryItem(view);
        category->setText(CaptionColumn, name);
        category->setIcon(CaptionColumn, categoryImage);
        category->setFlags(category->flags() | Qt::ItemIsUserCheckable);
        category->setCheckState(CaptionColumn, Qt::Unchecked);
        for (int i = 0; i < table.MimeByCatCount(cat); ++i) {
            const QString mime = table.MimeByCat(cat, i);
            auto *row = new QTreeWidgetItem(category);
            // The extensions are split on commas with empty parts dropped, then joined again:
            // "jpg,jpeg," becomes "jpg, jpeg".
            row->setText(CaptionColumn, table.GetMimeExts(mime).split(',', Qt::SkipEmptyParts).join(", "));
            row->setText(MimeColumn, mime);
            row->setIcon(CaptionColumn, typeImage);
            row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
            row->setCheckState(CaptionColumn, Qt::Unchecked);
        }
    }
    view->expandAll();
}

void LinkMimeCategoryChecks(QTreeWidget *view)
{
    if (!view)
        return;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        QTreeWidgetItem *category = view->topLevelItem(i);
        // With this flag Qt derives each category's state from its children, and a click on the
        // category sets every child to match.
        category->setFlags(category->flags() | Qt::ItemIsAutoTristate);
    }
}

void SetCheckedMimeTypesText(QTreeWidget *view, const QString &commaText)
{
    CheckMimeListViewTypes(view, SplitCommaText(commaText));
}

void CheckMimeListViewTypes(QTreeWidget *view, QStringList list)
{
    if (!view)
        return;
    // Lower-casing and sorting the copy makes binary_search possible and ignores letter case;
    // duplicate entries do no harm.
    for (QString &type : list)
        type = type.toLower();
    list.sort();
    for (QTreeWidgetItem *row : Rows(view)) {
        const bool checked =
            IsMimeRow(row) && std::binary_search(list.cbegin(), list.cend(), row->text(MimeColumn).toLower());
        // Rows come category first, so when auto-tristate is on, the category's Unchecked, which
        // clears its children, is overruled by the children's own states that follow.
        row->setCheckState(CaptionColumn, checked ? Qt::Checked : Qt::Unchecked);
    }
}

void GetMimeListViewChecked(QTreeWidget *view, QStringList &list)
{
    // The list is emptied even when there is no view.
    list.clear();
    if (!view)
        return;
    for (QTreeWidgetItem *row : Rows(view))
        if (IsMimeRow(row) && row->checkState(CaptionColumn) == Qt::Checked)
            list << row->text(MimeColumn);
}

void ScrollMimeListViewToChecked(QTreeWidget *view)
{
    if (!view)
        return;
    for (QTreeWidgetItem *row : Rows(view)) {
        if (!IsMimeRow(row) || row->checkState(CaptionColumn) != Qt::Checked)
            continue;
        QTreeWidgetItem *category = row->parent();
        // Scrolling to the first row before the category places the category at the top from a
        // known position. The loop ends at the first checked row in either case.
        if (view->indexOfTopLevelItem(category) > 0) {
            view->scrollToItem(view->topLevelItem(0), QAbstractItemView::PositionAtTop);
            view->scrollToItem(category, QAbstractItemView::PositionAtTop);
        }
        return;
    }
}
