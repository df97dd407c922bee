// The download list of the main window: one row per running download or
// parser-browser page, kept from the download manager's events.

#include "GeneralHelpers.h"
#include "IGUtils.h"
#include "PLMain.h"
#include "UrlHelpers.h"

#include <QTreeWidget>
#include <cmath>

namespace
{

// What a row stands for, kept beside its data pointer.
enum TRowKind { rkFree = 0, rkItem = 1, rkBrowser = 2 };
// The row's kind sits under the role just above Qt::UserRole, which holds the row's pointer;
// SetRowData always writes both together.
constexpr int RowKindRole = Qt::UserRole + 1;

// A row whose kind was never set reads as an empty QVariant, whose toInt() is 0, so a freshly
// created row counts as rkFree.
TRowKind RowKind(const QTreeWidgetItem *Row)
{
    return TRowKind(Row->data(0, RowKindRole).toInt());
}

// The pointer is kept as a quintptr in a QVariant; a row never given data yields null.
void *RowData(const QTreeWidgetItem *Row)
{
    return reinterpret_cast<void *>(Row->data(0, Qt::UserRole).value<quintptr>());
}

void SetRowData(QTreeWidgetItem *Row, TRowKind Kind, void *Data)
{
    Row->setData(0, RowKindRole, int(Kind));
    Row->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(Data)));
}

// Only the starting, head and get phases have their own icon; any other phase gets the free-row
// icon.
int PhaseImage(TDownloadPhase Phase)
{
    switch (Phase) {
    case dpStarting:
        return imgRowStarting;
    case dpHead:
        return imgRowConnecting;
    case dpGet:
        return imgRowVerifying;
    default:
        return imgRowFree;
    }
}

} // namespace

// The item's Data1 names its row, but it is believed only if the list still holds that row, the
// row is an item row, and the row points back to this item; a row since deleted, blanked or taken
// by another item or a browser gives null.
QTreeWidgetItem *TfrmPelmora::RowOfItem(TDownloadItem *Item) const
{
    auto *Row = static_cast<QTreeWidgetItem *>(Item ? Item->Data1() : nullptr);
    // A row the item still points to but the list no longer holds counts as none.
    if (!Row || lvDownloadItems->indexOfTopLevelItem(Row) < 0 || RowKind(Row) != rkItem ||
        RowData(Row) != Item)
        return nullptr;
    return Row;
}

// Browsers keep no pointer to their row, so the row is found by scanning every top-level row for a
// browser row holding this pointer.
QTreeWidgetItem *TfrmPelmora::RowOfBrowser(TPLChromium *Browser) const
{
    for (int i = 0; i < lvDownloadItems->topLevelItemCount(); ++i) {
        QTreeWidgetItem *Row = lvDownloadItems->topLevelItem(i);
        if (RowKind(Row) == rkBrowser && RowData(Row) == Browser)
            return Row;
    }
    return nullptr;
}

// Returns the first free row, or appends a new one with five empty columns whose size, percent and
// speed columns (2 to 4) are right-aligned; the row stays marked free until the caller calls
// SetRowData, so a caller that skips this would get the same row back next time.
QTreeWidgetItem *TfrmPelmora::TakeFreeRow()
{
    for (int i = 0; i < lvDownloadItems->topLevelItemCount(); ++i) {
        QTreeWidgetItem *Row = lvDownloadItems->topLevelItem(i);
        if (RowKind(Row) == rkFree)
            return Row;
    }
    auto *Row = new QTreeWidgetItem(QStringList{QString(), QString(), QString(), QString(), QString()});
    for (int c = 2; c < 5; ++c)
        Row->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    lvDownloadItems->addTopLevelItem(Row);
    return Row;
}

// The item's back-pointer is cleared before the row is marked free, so the item no longer points
// at a row that may be reused or deleted later.
void TfrmPelmora::BlankRow(QTreeWidgetItem *Row)
{
    if (RowKind(Row) == rkItem)
        static_cast<TDownloadItem *>(RowData(Row))->SetData1(nullptr);
    SetRowData(Row, rkFree, nullptr);
    Row->setText(0, QStringLiteral("Pending..."));
    for (int c = 1; c < 5; ++c)
        Row->setText(c, QString());
    Row->setIcon(0, MainImage(imgRowFree));
}

// Ignored while the window is closing; otherwise the item keeps its existing row or takes a free
// one.
void TfrmPelmora::DMStart(TDownloadItem *Sender, const QString &)
{
    if (FClosing)
        return;
    // An item back from waiting for its next attempt still has its row.
    QTreeWidgetItem *Row = RowOfItem(Sender);
    if (!Row)
        Row = TakeFreeRow();
    Row->setText(0, DecodeQueryEscapes(Sender->Url()));
    Row->setText(1, DownloadPhaseNames[Sender->Phase()]);
    // Size, percent and speed stay "<?>" until the transfer reports them.
    for (int c = 2; c < 5; ++c)
        Row->setText(c, QStringLiteral("<?>"));
    Row->setIcon(0, MainImage(imgRowStarting));
    // Both directions are set so that RowOfItem's back-pointer check accepts this row.
    SetRowData(Row, rkItem, Sender);
    Sender->SetData1(Row);
}

void TfrmPelmora::DMWorkBegin(TDownloadItem *Sender, TWorkMode, int64_t)
{
    QTreeWidgetItem *Row = RowOfItem(Sender);
    if (!Row || Sender->Phase() != dpGet || !Sender->HTTPClient())
        return;
    // The total adds the resume offset to the remaining length: resuming at byte 1000 with 4000
    // bytes left shows 5000 bytes; a non-positive total leaves the column as it was.
    const int64_t Total = Sender->HTTPClient()->ContentLength() + Sender->StartPosition();
    if (Total > 0)
        Row->setText(2, FormatKiloBytes(Total));
}

void TfrmPelmora::DMWork(TDownloadItem *Sender, TWorkMode, int64_t Count)
{
    QTreeWidgetItem *Row = RowOfItem(Sender);
    if (!Row || !Sender->HTTPClient())
        return;
    const int64_t Length = Sender->HTTPClient()->ContentLength();
    if (Length <= 0)
        return;
    // Count is taken against the full total: with length 4000, start 1000 and Count 2500,
    // 100/5000*2500 gives "50%".
    const QString Done =
        QString::number(int64_t(100.0 / double(Length + Sender->StartPosition()) * double(Count))) +
        QLatin1Char('%');
    // The text is only written when it changes.
    if (Row->text(3) != Done)
        Row->setText(3, Done);
    if (Sender->Phase() != dpGet)
        return;
    // fabs makes the elapsed time positive whichever order DateTimeDiffSeconds subtracts in.
    const double Elapsed =
        std::fabs(DateTimeDiffSeconds(Sender->TimeStarted(), QDateTime::currentDateTime()));
    // The speed is redrawn only when the rounded elapsed second passes the stored one: elapsed 3.4
    // s rounds to 3, so with TotalSeconds 2 it stores 3 and shows Count/3.4 per second.
    if (std::lround(Elapsed) > Sender->TotalSeconds() && Elapsed > 0) {
        Sender->SetTotalSeconds(int32_t(std::lround(Elapsed)));
        Row->setText(4, SpeedText(double(Count) / Elapsed));
    }
    // The first progress in the get phase swaps the phase name for "Downloading" and its icon;
    // after that the text differs, so this runs once.
    if (Row->text(1) == DownloadPhaseNames[dpGet]) {
        Row->setText(1, QStringLiteral("Downloading"));
        Row->setIcon(0, MainImage(imgRowDownloading));
    }
}

// The starting, head and get phases restyle the row; waiting shows a countdown; any other phase
// removes the row through DMDeleteItem.
void TfrmPelmora::DMPhaseChanged(TDownloadItem *Item)
{
    if (FClosing)
        return;
    const TDownloadPhase Phase = Item->Phase();
    // The failed attempt has released the row already: the wait takes one again.
    if (Phase == dpWait) {
        ShowWaitingRow(Item);
        return;
    }
    QTreeWidgetItem *Row = RowOfItem(Item);
    if (!Row)
        return;
    if (Phase == dpStarting || Phase == dpHead || Phase == dpGet) {
        Row->setIcon(0, MainImage(PhaseImage(Phase)));
        Row->setText(1, DownloadPhaseNames[Phase]);
    } else {
        DMDeleteItem(Item);
    }
}

// A waiting item may have no row, so one is taken and linked both ways; size, percent and speed
// are cleared while it waits.
void TfrmPelmora::ShowWaitingRow(TDownloadItem *Item)
{
    QTreeWidgetItem *Row = RowOfItem(Item);
    if (!Row) {
        Row = TakeFreeRow();
        SetRowData(Row, rkItem, Item);
        Item->SetData1(Row);
    }
    Row->setText(0, DecodeQueryEscapes(Item->Url()));
    Row->setText(1, QStringLiteral("retrying in %1 s").arg(Item->SecondsToNextAttempt()));
    for (int c = 2; c < 5; ++c)
        Row->setText(c, QString());
    Row->setIcon(0, MainImage(imgRowStarting));
}

// Only item rows whose item is waiting are touched, and their countdown text is written only when
// it changes.
void TfrmPelmora::RefreshWaitingRows()
{
    for (int i = 0; i < lvDownloadItems->topLevelItemCount(); ++i) {
        QTreeWidgetItem *Row = lvDownloadItems->topLevelItem(i);
        if (RowKind(Row) != rkItem)
            continue;
        auto *Item = static_cast<TDownloadItem *>(RowData(Row));
        if (Item->Phase() != dpWait)
            continue;
        const QString Text = QStringLiteral("retrying in %1 s").arg(Item->SecondsToNextAttempt());
        if (Row->text(1) != Text)
            Row->setText(1, Text);
    }
}

// Data1 is cleared even when no row is found, so the item never keeps a stale row pointer.
void TfrmPelmora::DMDeleteItem(TDownloadItem *Item)
{
    try {
        QTreeWidgetItem *Row = RowOfItem(Item);
        Item->SetData1(nullptr);
        // Otherwise the row is deleted if the list holds more rows than the manager's concurrent
        // limit, the item is the window's own download (Data2 is this window), or no project is
        // running; else it is blanked for reuse.
        if (!Row)
            return;
        // Free rows are kept for the running project's next downloads only;
        // a row released once its project has ended would stay "Pending...".
        if (lvDownloadItems->topLevelItemCount() > DM->MaxConcurrents() || Item->Data2() == this ||
            !FProjects || !FProjects->StartedProject())
            delete Row;
        else
            BlankRow(Row);
    } catch (...) {
        // Any exception stops here and is shown in a box rather than passed back to the download
        // manager.
        ShowErrorBox(QStringLiteral("ERROR: DMDeleteItem!"));
    }
}

void TfrmPelmora::DMRedirect(TDownloadItem *Sender, QString &Dest)
{
    if (FClosing)
        return;
    // The row shows the new address before the redirect is handed on.
    if (QTreeWidgetItem *Row = RowOfItem(Sender))
        Row->setText(0, Dest);
    // The item itself stops at the redirect; a setup file is fetched again
    // from where it leads.
    RedirectOwnDownload(Sender, Dest);
}

// Only the window's own downloads finishing a GET are passed on; a project's finished items are
// not handled here.
void TfrmPelmora::DMDone(TDownloadItem *Sender, const QString &Method)
{
    if (Sender->Data2() == this && Method == QLatin1String("GET"))
        FinishOwnDownload(Sender);
}

// Checks run in order: a full disk first, then any status outside 2xx (404 gives "HTTP 404"), then
// the library's error text; a 2xx or zero status falls through to that text.
QString DownloadFailureReason(const TDownloadItem *Item)
{
    if (Item->DiskFull())
        return QStringLiteral("the disk is full");
    const int Code = Item->LastResponseCode();
    if (Code >= 300 || (Code > 0 && Code < 200))
        return QStringLiteral("HTTP %1").arg(Code);
    QString Error = Item->LastError().trimmed();
    // The HTTP library's words for the common cases, in the user's.
    static const struct {
        const char *Said;
        const char *Told;
    } Known[] = {{"Couldn't connect", "connection refused"},
                 {"refused", "connection refused"},
                 {"Timeout", "timed out"},
                 {"timed out", "timed out"},
                 {"Disconnected.", "timed out"}, // the manager's watchdog cut a stalled transfer
                 {"resolve", "host not found"}};
    // The first phrase found anywhere in the text, ignoring case, wins: "Couldn't connect to
    // server" gives "connection refused".
    for (const auto &K : Known)
        if (Error.contains(QLatin1String(K.Said), Qt::CaseInsensitive))
            return QLatin1String(K.Told);
    // The trailing period is dropped and the first letter lowered so the reason reads inside a
    // sentence; with no text left, code 204 gives "HTTP 204" and code 0 gives "the download
    // failed".
    if (Error.endsWith(QLatin1Char('.')))
        Error.chop(1);
    if (Error.isEmpty())
        return Code > 0 ? QStringLiteral("HTTP %1").arg(Code) : QStringLiteral("the download failed");
    Error[0] = Error[0].toLower();
    return Error;
}

// A full disk is reported for every failed item, with a flag telling whether it was the window's
// own download.
void TfrmPelmora::DMFailed(TDownloadItem *Sender, const QString &)
{
    if (Sender->DiskFull())
        DiskFullReached(Sender->DiskFullFileName(), Sender->Data2() == this);
    // A running project's link that will not be tried again.
    if (Sender->Data2() != this && FProjects && FProjects->StartedProject())
        if (++FFailedLinkCount <= FailedLinksNamed)
            FFailedLinks << qMakePair(StripFileLinkMark(Sender->Url()), DownloadFailureReason(Sender));
    // The window's own download is reported and then deleted through Del.
    if (Sender->Data2() == this) {
        OwnDownloadFailed(Sender);
        Sender->Del();
    }
}

// Format carries a %1 that receives the browser's current address; the browser keeps its row
// across calls.
void TfrmPelmora::LinkExtPageRow(TPLChromium *Sender, const QString &Format)
{
    if (FClosing || !GlobalLinkExtractor)
        return;
    QTreeWidgetItem *Row = RowOfBrowser(Sender);
    if (!Row)
        Row = TakeFreeRow();
    Row->setText(0, Format.arg(GlobalLinkExtractor->BrowserUrl(Sender)));
    SetRowData(Row, rkBrowser, Sender);
    Row->setIcon(0, MainImage(imgRowPage));
}

// While a project runs, the row is blanked for the next page or download; otherwise it is deleted.
void TfrmPelmora::LinkExtParseEnd(TPLChromium *Sender)
{
    if (FClosing)
        return;
    QTreeWidgetItem *Row = RowOfBrowser(Sender);
    if (!Row)
        return;
    if (FProjects && FProjects->StartedProject())
        BlankRow(Row);
    else
        delete Row;
}

void TfrmPelmora::LinkExtStatusMessage(TPLChromium *Sender, const QString &Text)
{
    if (FClosing)
        return;
    if (QTreeWidgetItem *Row = RowOfBrowser(Sender))
        Row->setText(0, Text);
}

// The walk runs backward because deleting a top-level item removes it from the list and shifts the
// later indices; free and browser rows go, item rows stay.
void TfrmPelmora::RemoveIdleDownloadRows()
{
    for (int i = lvDownloadItems->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem *Row = lvDownloadItems->topLevelItem(i);
        if (RowKind(Row) != rkItem)
            delete Row;
    }
}
