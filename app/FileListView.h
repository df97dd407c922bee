#pragma once

#include "StrList.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QHash>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

class QItemSelectionModel;
class QStackedLayout;

enum TItemType { itImage, itFolder, itProject };
enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };

// One row of the file list.
class TItemInfo : public TObject
{
public:
    TItemType ItemType = itImage;
    // itImage: bytes, -1 while unknown; itProject: file count; itFolder: 0.
    int64_t Size = -1;
    // Picture sides; 0 while unknown, -1 when the picture cannot be read.
    int W = 0;
    int H = 0;
    void *Data = nullptr; // the tree node of folder and project rows
    bool New = false;
    bool Fav = false;
    bool JustAdded = false;
    // Whether the file is there: 0 not asked yet, 1 yes, -1 no.
    int8_t Exists = 0;
    // Rows of an archive: the entry's place in it (names need not be unique).
    int ArchiveEntry = -1;
};

// The rows of the file list, asked of the window only for what is shown.
class TFileListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using TDataFunc = std::function<QVariant(int Row, int Column, int Role)>;
    using QAbstractTableModel::QAbstractTableModel;

    TDataFunc DataFunc;
    // Hands Visit what column 0 shows for the rows First to Count - 1, in
    // order, and whether a row has a font of its own (FontRole): a big list
    // is measured through it rather than by asking DataFunc row by row.
    using TNameVisit = std::function<void(int Row, QStringView Name, bool OwnFont)>;
    std::function<void(int First, int Count, const TNameVisit &Visit)> NamesFunc;
    QStringList Columns;

    void SetCount(int Count);
    void AppendRows(int NewCount);
    void RowChanged(int Row);
    void RowRemoved(int Row);
    int Count() const { return FCount; }

    int rowCount(const QModelIndex &Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &Index) const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &Indexes) const override;

    // The path of a row for dragging it out; empty for no file.
    std::function<QString(int Row)> PathOfRow;

private:
    int FCount = 0;
};

// Paints the thumbnail cells of the icon view.
class TThumbDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using TPaintFunc = std::function<bool(QPainter *Painter, const QStyleOptionViewItem &Option, int Row)>;
    using QStyledItemDelegate::QStyledItemDelegate;
    TPaintFunc PaintFunc;
    QSize CellSize;

    void paint(QPainter *Painter, const QStyleOptionViewItem &Option,
               const QModelIndex &Index) const override;
    QSize sizeHint(const QStyleOptionViewItem &Option, const QModelIndex &Index) const override;
};

// Paints the rows of the list and details views the standard way, then lets
// the window draw over a row.
class TRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using TPostPaintFunc =
        std::function<void(QPainter *Painter, const QStyleOptionViewItem &Option, int Row)>;
    using QStyledItemDelegate::QStyledItemDelegate;
    TPostPaintFunc PostPaintFunc;
    // The width of every item of the list view (0: as the item asks).
    int ListItemWidth = 0;

    void paint(QPainter *Painter, const QStyleOptionViewItem &Option,
               const QModelIndex &Index) const override;
    QSize sizeHint(const QStyleOptionViewItem &Option, const QModelIndex &Index) const override;
};

// Type-ahead of both views: the window finds the row.
using TFindFunc = std::function<int(const QString &Text, int StartIndex, bool Wrap)>;

class TFileIconView : public QListView
{
    Q_OBJECT
public:
    explicit TFileIconView(QWidget *Parent = nullptr);
    TFindFunc FindFunc;
    void keyboardSearch(const QString &Search) override;
    // Scrolls Index into view and keeps it there through the layouts that
    // follow, until the user scrolls or another row becomes current.
    void KeepInView(const QModelIndex &Index);

protected:
    void updateGeometries() override;
    void currentChanged(const QModelIndex &Current, const QModelIndex &Previous) override;

private:
    QString FSearch;
    QElapsedTimer FSearchTime;
    QPersistentModelIndex FKeepInView;
};

class TFileReportView : public QTableView
{
    Q_OBJECT
public:
    using QTableView::QTableView;
    TFindFunc FindFunc;
    void keyboardSearch(const QString &Search) override;

private:
    QString FSearch;
    QElapsedTimer FSearchTime;
};

// The file list "lvImages": one model shown as thumbnails, a list or details,
// with one selection for all three.
class TFileListView : public QWidget
{
    Q_OBJECT
public:
    explicit TFileListView(QWidget *Parent = nullptr);

    TFileListModel *Model() const { return FModel; }
    QItemSelectionModel *Selection() const { return FSelection; }
    TFileIconView *IconView() const { return FIcons; }
    TFileReportView *ReportView() const { return FReport; }
    TThumbDelegate *ThumbDelegate() const { return FThumbs; }
    TRowDelegate *RowDelegate() const { return FPlain; }
    // The view that shows the list now.
    QAbstractItemView *CurrentView() const;

    TViewStyle ViewStyle() const { return FStyle; }
    void SetViewStyle(TViewStyle Style);
    // Column widths of the details view: each column fits its widest text,
    // "Name" also takes the room that is left.
    void ApplyColumns();

    bool ListHasFocus() const;
    int FocusedRow() const;
    QList<int> SelectedRows() const;
    int SelectedCount() const;
    bool IsRowSelected(int Row) const;
    void SetIconSpacing(int W, int H);
    // The first and last row of the current view that show on screen;
    // (-1, -1) when none does.
    std::pair<int, int> VisibleRows() const;
    void RepaintRows();
    void RepaintRow(int Row);
    // Lays the rows of the current view out again.
    void Relayout();
    // Makes Row current and selected, alone, and scrolls it into view.
    void SelectRow(int Row);

    std::function<void(int Row)> OnDoubleClick;

Q_SIGNALS:
    void SelectionChanged();

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    // The widest name among the rows from First on; from 0 it starts afresh.
    void MeasureNames(int First);
    // The cell width in View that shows a text of TextWidth pixels in full,
    // after an icon of that size (none when not valid).
    int CellWidthFor(QAbstractItemView *View, int TextWidth, QSize Icon) const;
    void FitNameColumn();
    void ApplyListItemWidth();

    TFileListModel *FModel;
    QItemSelectionModel *FSelection;
    QStackedLayout *FStack;
    TFileIconView *FIcons;
    TFileReportView *FReport;
    TThumbDelegate *FThumbs;
    TRowDelegate *FPlain;
    TViewStyle FStyle = vsReport;
    int FNameWidth = 0;           // pixels of the widest name
    std::vector<int> FCharWidths; // by character, -1 while not measured
};
