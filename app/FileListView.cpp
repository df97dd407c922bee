/*
 * Shows a file list either as a report table or as a list or icon view, all driven by one model
 * and one selection model and switched through a stacked layout. The model holds only a row count
 * and column captions. Cell data, drag paths and name lists come from callbacks the owner sets,
 * and the owner reports changes through SetCount, AppendRows, RowChanged and RowRemoved. Names are
 * measured as rows arrive, and that width sets both the list view's item width and the report's
 * first column. Type-ahead, visible-row lookup and the selection queries all work in row numbers.
 */
#include "FileListView.h"

#include "GeneralHelpers.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMimeData>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyle>
#include <QUrl>
#include <climits>

// ---------------------------------------------------------------- model

void TFileListModel::SetCount(int Count)
{
    // A reset rather than an insert: the views drop their layout, and the constructor's modelReset
    // handler measures every name again from row 0.
    beginResetModel();
    FCount = Count;
    endResetModel();
}

void TFileListModel::AppendRows(int NewCount)
{
    // Equal or smaller counts are ignored; growth is announced as inserted rows FCount to
    // NewCount-1, so going from 10 to 15 inserts rows 10 to 14.
    if (NewCount <= FCount)
        return;
    beginInsertRows(QModelIndex(), FCount, NewCount - 1);
    FCount = NewCount;
    endInsertRows();
}

void TFileListModel::RowChanged(int Row)
{
    // Out-of-range rows are ignored; the whole row, first to last column, is marked changed (just
    // column 0 when there are no columns).
    if (Row >= 0 && Row < FCount)
        Q_EMIT dataChanged(index(Row, 0), index(Row, std::max(0, int(Columns.size()) - 1)));
}

void TFileListModel::RowRemoved(int Row)
{
    if (Row < 0 || Row >= FCount)
        return;
    // One row at a time; the rows after it move up by one in both views.
    beginRemoveRows(QModelIndex(), Row, Row);
    --FCount;
    endRemoveRows();
}

int TFileListModel::rowCount(const QModelIndex &Parent) const
{
    // A flat list: no item has child rows.
    return Parent.isValid() ? 0 : FCount;
}

int TFileListModel::columnCount(const QModelIndex &Parent) const
{
    return Parent.isValid() ? 0 : int(Columns.size());
}

QVariant TFileListModel::data(const QModelIndex &Index, int Role) const
{
    // Without DataFunc every cell is empty; rows past the count never reach the callback.
    if (!Index.isValid() || Index.row() >= FCount || !DataFunc)
        return QVariant();
    return DataFunc(Index.row(), Index.column(), Role);
}

QVariant TFileListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    // Only horizontal captions are given; the report hides its vertical header.
    if (Orientation != Qt::Horizontal || Section < 0 || Section >= Columns.size())
        return QVariant();
    if (Role == Qt::DisplayRole)
        return Columns.at(Section);
    // The name column reads left, "Properties" is centred, and the remaining (numeric) columns are
    // right-aligned.
    if (Role == Qt::TextAlignmentRole)
        return Section == 0                                         ? int(Qt::AlignLeft | Qt::AlignVCenter)
               : Columns.at(Section) == QLatin1String("Properties") ? int(Qt::AlignCenter)
                                                                    : int(Qt::AlignRight | Qt::AlignVCenter);
    return QVariant();
}

Qt::ItemFlags TFileListModel::flags(const QModelIndex &Index) const
{
    if (!Index.isValid())
        return Qt::NoItemFlags;
    // No editable or drop flags: items can be selected and dragged out, never edited or dropped
    // onto.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList TFileListModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData *TFileListModel::mimeData(const QModelIndexList &Indexes) const
{
    // Only one file goes out: the row the drag started on.
    if (Indexes.isEmpty() || !PathOfRow)
        return nullptr;
    // Any other indexes, from other columns or other selected rows, are ignored; a row with an
    // empty path starts no drag.
    const QString Path = PathOfRow(Indexes.first().row());
    if (Path.isEmpty())
        return nullptr;
    auto *Data = new QMimeData;
    Data->setUrls({QUrl::fromLocalFile(Path)});
    return Data;
}

// ---------------------------------------------------------------- delegate

void TThumbDelegate::paint(QPainter *Painter, const QStyleOptionViewItem &Option,
                           const QModelIndex &Index) const
{
    // PaintFunc returns true when it has painted the cell itself; otherwise the standard painting
    // is done.
    if (PaintFunc && PaintFunc(Painter, Option, Index.row()))
        return;
    QStyledItemDelegate::paint(Painter, Option, Index);
}

QSize TThumbDelegate::sizeHint(const QStyleOptionViewItem &Option, const QModelIndex &Index) const
{
    // Once SetIconSpacing has set a cell size, every thumbnail reports that size, and uniform item
    // sizes make it the size of the whole grid.
    if (CellSize.isValid())
        return CellSize;
    return QStyledItemDelegate::sizeHint(Option, Index);
}

void TRowDelegate::paint(QPainter *Painter, const QStyleOptionViewItem &Option,
                         const QModelIndex &Index) const
{
    // Standard painting comes first so that PostPaintFunc draws over the finished cell.
    QStyledItemDelegate::paint(Painter, Option, Index);
    if (PostPaintFunc)
        PostPaintFunc(Painter, Option, Index.row());
}

QSize TRowDelegate::sizeHint(const QStyleOptionViewItem &Option, const QModelIndex &Index) const
{
    QSize Size = QStyledItemDelegate::sizeHint(Option, Index);
    // The list view sizes every item like one of them: all take the widest.
    if (ListItemWidth > 0 && qobject_cast<const QListView *>(Option.widget))
        Size.setWidth(ListItemWidth);
    return Size;
}

// ---------------------------------------------------------------- type-ahead

namespace
{

// Keys typed in quick succession make one prefix; the search starts at the
// current row for a longer prefix and after it for a new one.
int TypeAhead(QAbstractItemView *View, const TFindFunc &Find, QString &Search, QElapsedTimer &Time,
              const QString &Typed)
{
    // -1 means nothing found, and SelectFound ignores it.
    if (!Find || Typed.isEmpty())
        return -1;
    // A pause longer than the platform's keyboard input interval starts a new prefix.
    if (!Time.isValid() || Time.elapsed() > QApplication::keyboardInputInterval())
        Search.clear();
    Time.restart();
    Search += Typed;
    const int Current = View->currentIndex().isValid() ? View->currentIndex().row() : -1;
    // With row 5 current, typing "a" searches from row 6, so the same letter again steps to the
    // next match; "ab" typed quickly searches from row 5, so the current row can still match. With
    // no current row, both cases start at 0.
    const int Start = Search.size() > 1 ? std::max(0, Current) : Current + 1;
    return Find(Search, Start, true);
}

void SelectFound(QAbstractItemView *View, int Row)
{
    if (Row < 0 || !View->model())
        return;
    const QModelIndex I = View->model()->index(Row, 0);
    // The found row becomes both the only selected row and the current one.
    View->selectionModel()->setCurrentIndex(I,
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    View->scrollTo(I);
}

} // namespace

TFileIconView::TFileIconView(QWidget *Parent) : QListView(Parent)
{
    // Scrolling by the user through either scroll bar ends the keeping, so updateGeometries no
    // longer pulls the view back.
    for (QScrollBar *Bar : {verticalScrollBar(), horizontalScrollBar()})
        connect(Bar, &QAbstractSlider::actionTriggered, this,
                [this] { FKeepInView = QPersistentModelIndex(); });
}

void TFileIconView::KeepInView(const QModelIndex &Index)
{
    // A persistent index follows the row when rows before it are inserted or removed, and becomes
    // invalid if the row itself goes.
    FKeepInView = Index;
    scrollTo(Index);
}

void TFileIconView::updateGeometries()
{
    QListView::updateGeometries();
    // A big list is laid out in batches, and again when the thumbnail
    // spacing changes: until a batch run is over the scroll range covers only
    // the rows laid out so far, and the position it held is lost.
    if (FKeepInView.isValid())
        scrollTo(FKeepInView);
}

void TFileIconView::currentChanged(const QModelIndex &Current, const QModelIndex &Previous)
{
    QListView::currentChanged(Current, Previous);
    // Moving the current item to another row also drops the kept row.
    if (Current != FKeepInView)
        FKeepInView = QPersistentModelIndex();
}

void TFileIconView::keyboardSearch(const QString &Search)
{
    // Both views share TypeAhead, but each keeps its own prefix and timer.
    SelectFound(this, TypeAhead(this, FindFunc, FSearch, FSearchTime, Search));
}

void TFileReportView::keyboardSearch(const QString &Search)
{
    SelectFound(this, TypeAhead(this, FindFunc, FSearch, FSearchTime, Search));
}

// ---------------------------------------------------------------- the view

TFileListView::TFileListView(QWidget *Parent) : QWidget(Parent)
{
    FModel = new TFileListModel(this);
    // Before the views hear of new rows, so that they lay them out at the
    // widths that fit them.
    connect(FModel, &QAbstractItemModel::modelReset, this, [this] {
        MeasureNames(0);
        ApplyListItemWidth();
        FitNameColumn();
    });
    connect(FModel, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int First, int) {
        // MeasureNames(First) keeps the old width and adds only the new rows, so widths are
        // applied again only when the widest name grew.
        const int Before = FNameWidth;
        MeasureNames(First);
        if (FNameWidth != Before) {
            ApplyListItemWidth();
            FitNameColumn();
        }
    });
    // Both views share this selection model, so switching styles keeps the selection and the
    // current row.
    FSelection = new QItemSelectionModel(FModel, this);
    FStack = new QStackedLayout(this);
    FStack->setContentsMargins(0, 0, 0, 0);

    FIcons = new TFileIconView(this);
    FIcons->setObjectName(QStringLiteral("lvImagesIcons"));
    FIcons->setModel(FModel);
    FIcons->setSelectionModel(FSelection);
    FIcons->setUniformItemSizes(true);
    FIcons->setMovement(QListView::Static);
    FIcons->setResizeMode(QListView::Adjust);
    // Layout runs in batches of 500 items, and this is why TFileIconView scrolls back to its kept
    // row after each geometry update.
    FIcons->setLayoutMode(QListView::Batched);
    FIcons->setBatchSize(500);
    FThumbs = new TThumbDelegate(FIcons);
    // Owned by this widget rather than by a view, because the report and the list mode both use
    // it.
    FPlain = new TRowDelegate(this);

    FReport = new TFileReportView(this);
    FReport->setObjectName(QStringLiteral("lvImagesReport"));
    FReport->setModel(FModel);
    FReport->setSelectionModel(FSelection);
    FReport->setShowGrid(false);
    FReport->setWordWrap(false);
    FReport->verticalHeader()->hide();
    FReport->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height is the font height plus 6, the same height CellWidthFor uses for its sample cell.
    FReport->verticalHeader()->setDefaultSectionSize(FReport->fontMetrics().height() + 6);
    FReport->horizontalHeader()->setSectionsClickable(false);
    FReport->horizontalHeader()->setHighlightSections(false);
    FReport->setIconSize(QSize(16, 16));
    FReport->setItemDelegate(FPlain);
    // A minimum of 1 stops the header from raising the widths that ApplyColumns computes.
    FReport->horizontalHeader()->setMinimumSectionSize(1);
    // Viewport resizes reach eventFilter, which fits the name column to the new width.
    FReport->viewport()->installEventFilter(this);

    for (QAbstractItemView *V :
         {static_cast<QAbstractItemView *>(FIcons), static_cast<QAbstractItemView *>(FReport)}) {
        V->setSelectionMode(QAbstractItemView::ExtendedSelection);
        V->setSelectionBehavior(QAbstractItemView::SelectRows);
        V->setEditTriggers(QAbstractItemView::NoEditTriggers);
        V->setDragEnabled(true);
        V->setDragDropMode(QAbstractItemView::DragOnly);
        V->setDefaultDropAction(Qt::CopyAction);
        V->setFocusProxy(nullptr);
        connect(V, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &I) {
            if (OnDoubleClick && I.isValid())
                OnDoubleClick(I.row());
        });
        FStack->addWidget(V);
    }
    connect(FSelection, &QItemSelectionModel::selectionChanged, this, [this] { Q_EMIT SelectionChanged(); });
    connect(FSelection, &QItemSelectionModel::currentChanged, this, [this] { Q_EMIT SelectionChanged(); });
    // The widget starts in report style.
    SetViewStyle(vsReport);
}

QAbstractItemView *TFileListView::CurrentView() const
{
    return FStyle == vsReport ? static_cast<QAbstractItemView *>(FReport)
                              : static_cast<QAbstractItemView *>(FIcons);
}

void TFileListView::SetViewStyle(TViewStyle Style)
{
    // Focus is read before switching, because the old view is hidden by the switch.
    const bool HadFocus = ListHasFocus();
    FStyle = Style;
    if (Style == vsReport) {
        FStack->setCurrentWidget(FReport);
    } else {
        // Icon mode draws thumbnails through FThumbs, wrapping left to right with no spacing; its
        // grid comes from SetIconSpacing.
        if (Style == vsIcon) {
            FIcons->setViewMode(QListView::IconMode);
            FIcons->setItemDelegate(FThumbs);
            FIcons->setFlow(QListView::LeftToRight);
            FIcons->setWrapping(true);
            FIcons->setSpacing(0);
        } else {
            FIcons->setViewMode(QListView::ListMode);
            FIcons->setItemDelegate(FPlain);
            FIcons->setFlow(QListView::TopToBottom);
            FIcons->setWrapping(true);
            // Clears any grid left over from icon mode, so list items take their own size.
            FIcons->setGridSize(QSize());
            FIcons->setIconSize(QSize(16, 16));
        }
        FIcons->setUniformItemSizes(true);
        FStack->setCurrentWidget(FIcons);
    }
    if (HadFocus)
        CurrentView()->setFocus();
}

void TFileListView::ApplyColumns()
{
    QHeaderView *H = FReport->horizontalHeader();
    H->setStretchLastSection(false);
    const QFontMetrics Metrics(FReport->font());
    const QFontMetrics HeaderMetrics(H->font());
    int DigitW = 0;
    // Every digit is counted at the width of the widest one, so any number of that length fits.
    for (char D = '0'; D <= '9'; ++D)
        DigitW = std::max(DigitW, Metrics.horizontalAdvance(QLatin1Char(D)));
    // Room for the widest number of the column, whatever its digits.
    const auto NumberWidth = [&](const QString &Widest) {
        int W = 0;
        for (QChar C : Widest)
            W += C.isDigit() ? DigitW : Metrics.horizontalAdvance(C);
        return W;
    };
    // The header's margin on both sides, plus 4 pixels.
    const int HeaderMargin = 2 * H->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, H) + 4;
    for (int c = 1; c < FModel->Columns.size(); ++c) {
        const QString &Caption = FModel->Columns.at(c);
        // Picture sides are 16-bit; files reach tens of gigabytes; counts
        // millions.
        const QString Widest = Caption == QLatin1String("Properties") ? QStringLiteral("65535 x 65535")
                               : Caption == QLatin1String("Size (KB)")
                                   ? FormatKiloBytes(qint64(99999999) * 1024)
                                   : QLocale().toString(9999999);
        // Each column takes the largest of a floor (80 for Properties, 70 otherwise), the cell
        // width its widest text needs, and the caption width plus margins.
        const int W = std::max({Caption == QLatin1String("Properties") ? 80 : 70,
                                CellWidthFor(FReport, NumberWidth(Widest), QSize()),
                                HeaderMetrics.horizontalAdvance(Caption) + HeaderMargin});
        // Number columns have a fixed size; only the name column can be resized by the user.
        H->setSectionResizeMode(c, QHeaderView::Fixed);
        H->resizeSection(c, W);
    }
    if (!FModel->Columns.isEmpty())
        H->setSectionResizeMode(0, QHeaderView::Interactive);
    // The name column gets whatever room the fixed columns leave.
    FitNameColumn();
}

int TFileListView::CellWidthFor(QAbstractItemView *View, int TextWidth, QSize Icon) const
{
    // What the style keeps for margins and the icon: a text far wider than
    // its cell gets all the room the cell has for text.
    QStyleOptionViewItem Option;
    // The sample cell is 200 pixels wide and holds 400 characters, so the style gives text all the
    // room it can; 200 minus that text width is what the margins and icon take. If the text rect
    // is 176 wide, the overhead is 24, and a 100-pixel text needs 100+24+2*Margin+2.
    Option.initFrom(View);
    Option.widget = View;
    Option.rect = QRect(0, 0, 200, View->fontMetrics().height() + 6);
    Option.features = QStyleOptionViewItem::HasDisplay;
    Option.text = QString(400, QLatin1Char('x'));
    if (Icon.isValid()) {
        Option.features |= QStyleOptionViewItem::HasDecoration;
        Option.decorationSize = Icon;
    }
    QStyle *S = View->style();
    const QRect Text = S->subElementRect(QStyle::SE_ItemViewItemText, &Option, View);
    const int Margin = S->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, View) + 1;
    return TextWidth + (Option.rect.width() - Text.width()) + 2 * Margin + 2;
}

void TFileListView::MeasureNames(int First)
{
    // A First of 0 or less measures from scratch; otherwise the old width stays and only rows from
    // First on are added.
    if (First <= 0)
        FNameWidth = 0;
    if (!FModel->DataFunc)
        return;
    const QFontMetrics Metrics(FReport->font());
    if (FCharWidths.empty())
        FCharWidths.assign(0x10000, -1);
    // Measuring a hundred thousand names one by one takes too long: a name's
    // width is taken as the sum of its characters' widths (which kerning
    // only makes smaller), and the widest of those is measured as a whole.
    int BestSum = -1;
    int BestRow = -1;
    const TFileListModel::TNameVisit Measure = [&](int Row, QStringView Text, bool OwnFont) {
        // When the visit reports that the row may use its own font, FontRole is read; a valid font
        // means the name is measured exactly with that font and is left out of the estimate.
        if (OwnFont) {
            const QVariant Font = FModel->DataFunc(Row, 0, Qt::FontRole);
            if (Font.isValid()) {
                FNameWidth = std::max(FNameWidth,
                                      QFontMetrics(Font.value<QFont>()).horizontalAdvance(Text.toString()));
                return;
            }
        }
        int Sum = 0;
        for (QChar C : Text) {
            int &Width = FCharWidths[C.unicode()];
            if (Width < 0)
                Width = Metrics.horizontalAdvance(C);
            Sum += Width;
        }
        // Only the row with the largest sum is kept; on a tie the earlier row stays.
        if (Sum > BestSum) {
            BestSum = Sum;
            BestRow = Row;
        }
    };
    const int From = std::max(0, First);
    // NamesFunc, when set, supplies the names; otherwise each row's DisplayRole text is read and
    // every row may have its own font.
    if (FModel->NamesFunc) {
        FModel->NamesFunc(From, FModel->Count(), Measure);
    } else {
        for (int Row = From; Row < FModel->Count(); ++Row) {
            const QString Text = FModel->DataFunc(Row, 0, Qt::DisplayRole).toString();
            Measure(Row, Text, true);
        }
    }
    if (BestRow >= 0) {
        const QString Widest = FModel->DataFunc(BestRow, 0, Qt::DisplayRole).toString();
        // The width is the largest of the earlier width, the summed estimate and the exact width
        // of the widest name.
        FNameWidth = std::max({FNameWidth, BestSum, Metrics.horizontalAdvance(Widest)});
    }
}

void TFileListView::ApplyListItemWidth()
{
    // 0 switches ListItemWidth off, so the delegate keeps its own size hint.
    const int W = FNameWidth > 0 ? CellWidthFor(FIcons, FNameWidth, QSize(16, 16)) : 0;
    // When the width is unchanged nothing is done; a relayout happens only while the list style is
    // shown, since only a QListView uses this width.
    if (W == FPlain->ListItemWidth)
        return;
    FPlain->ListItemWidth = W;
    if (FStyle == vsList)
        FIcons->doItemsLayout();
}

void TFileListView::FitNameColumn()
{
    if (FModel->Columns.isEmpty())
        return;
    QHeaderView *H = FReport->horizontalHeader();
    int Others = 0;
    for (int c = 1; c < FModel->Columns.size(); ++c)
        Others += H->sectionSize(c);
    // The name column fills the width the fixed columns leave, but never less than the widest name
    // needs. For example, an 800-pixel viewport with 300 pixels of other columns and names needing
    // 350 gives 500.
    const int W = std::max(FReport->viewport()->width() - Others,
                           CellWidthFor(FReport, FNameWidth, FReport->iconSize()));
    if (H->sectionSize(0) != W)
        H->resizeSection(0, W);
}

bool TFileListView::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched == FReport->viewport() && Event->type() == QEvent::Resize)
        FitNameColumn();
    // The event is never consumed; the viewport still handles its resize.
    return QWidget::eventFilter(Watched, Event);
}

bool TFileListView::ListHasFocus() const
{
    return FIcons->hasFocus() || FReport->hasFocus();
}

int TFileListView::FocusedRow() const
{
    const QModelIndex I = FSelection->currentIndex();
    return I.isValid() ? I.row() : -1;
}

QList<int> TFileListView::SelectedRows() const
{
    QList<int> Rows;
    // Ranges may overlap or come in any order; repeats next to each other are skipped here, and
    // the sort and unique below remove the rest.
    for (const QItemSelectionRange &R : FSelection->selection())
        for (int Row = R.top(); Row <= R.bottom(); ++Row)
            if (Rows.isEmpty() || Rows.last() != Row)
                Rows << Row;
    std::sort(Rows.begin(), Rows.end());
    Rows.erase(std::unique(Rows.begin(), Rows.end()), Rows.end());
    return Rows;
}

int TFileListView::SelectedCount() const
{
    int N = 0;
    // Counts rows without listing them, by sorting spans by top and counting overlaps once. For
    // spans (2,5) and (4,8), the first adds 4 and sets Last to 5; the second starts at 6 and adds
    // 3, giving 7.
    QList<QPair<int, int>> Spans;
    for (const QItemSelectionRange &R : FSelection->selection())
        Spans << qMakePair(R.top(), R.bottom());
    std::sort(Spans.begin(), Spans.end());
    int Last = -1;
    for (const auto &[Top, Bottom] : Spans) {
        const int From = std::max(Top, Last + 1);
        if (Bottom >= From)
            N += Bottom - From + 1;
        Last = std::max(Last, Bottom);
    }
    return N;
}

bool TFileListView::IsRowSelected(int Row) const
{
    // True only when every column of the row is selected, which the views' row selection ensures.
    return FSelection->isRowSelected(Row, QModelIndex());
}

void TFileListView::SetIconSpacing(int W, int H)
{
    // The cell size is always stored, but the grid is set and laid out again only while icon style
    // is shown.
    FThumbs->CellSize = QSize(W, H);
    if (FStyle == vsIcon) {
        FIcons->setGridSize(QSize(W, H));
        FIcons->doItemsLayout();
    }
    FIcons->viewport()->update();
}

std::pair<int, int> TFileListView::VisibleRows() const
{
    const QAbstractItemView *View = CurrentView();
    const QRect Area = View->viewport()->rect();
    const int Count = FModel->rowCount();
    // Rows lie in reading order, down the columns in the list view; a row not
    // laid out yet lies after all. So both ends are found by halving.
    const bool Columns = FStyle == vsList;
    auto Start = [&](int Row) {
        const QRect R = View->visualRect(FModel->index(Row, 0));
        // A row not laid out yet has an invalid rect and counts as lying past everything, so both
        // searches stay ordered.
        return !R.isValid() ? INT_MAX : Columns ? R.left() : R.top();
    };
    auto End = [&](int Row) {
        const QRect R = View->visualRect(FModel->index(Row, 0));
        return !R.isValid() ? INT_MAX : Columns ? R.right() : R.bottom();
    };
    auto FirstWhere = [Count](auto Pred) {
        int Lo = 0, Hi = Count;
        while (Lo < Hi) {
            const int Mid = Lo + (Hi - Lo) / 2;
            if (Pred(Mid))
                Hi = Mid;
            else
                Lo = Mid + 1;
        }
        return Lo;
    };
    const int AreaStart = Columns ? Area.left() : Area.top();
    const int AreaEnd = Columns ? Area.right() : Area.bottom();
    // First is the first row whose end reaches the area; Last is the row just before the first one
    // that starts past it. With 20-pixel rows, row 10 at the top and a viewport of 0 to 199, the
    // result is rows 10 to 19.
    const int First = FirstWhere([&](int Row) { return End(Row) >= AreaStart; });
    const int Last = FirstWhere([&](int Row) { return Start(Row) > AreaEnd; }) - 1;
    // An empty list, or no row inside the area, gives (-1, -1).
    if (First >= Count || Last < First)
        return {-1, -1};
    return {First, Last};
}

void TFileListView::RepaintRows()
{
    // Repaints only the shown view, without telling the model of any change.
    CurrentView()->viewport()->update();
}

void TFileListView::RepaintRow(int Row)
{
    // Going through the model updates that row in whichever view is shown.
    FModel->RowChanged(Row);
}

void TFileListView::Relayout()
{
    // Lays out only the view that is shown.
    CurrentView()->doItemsLayout();
}

void TFileListView::SelectRow(int Row)
{
    const QModelIndex I = FModel->index(Row, 0);
    FSelection->clearSelection();
    // The row becomes the only selected row and the current one.
    FSelection->setCurrentIndex(I, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The report scrolls once; the list and icon views keep the row in view across their batched
    // layouts until the user scrolls or moves elsewhere.
    if (FStyle == vsReport)
        FReport->scrollTo(I);
    else
        FIcons->KeepInView(I);
}
