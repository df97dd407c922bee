// The file list of the main window: what the selected tree node holds, its
// rows, drawing, marks and quick filter, archives opened as nodes, and the
// progress bar of long list operations.

#include "ArchiveExtractor.h"
#include "FilterSettings.h"
#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "IGUtilsControls.h"
#include "JumpToFolder.h"
#include "MimeTypes.h"
#include "MyWalpaper.h"
#include "PLMain.h"
#include "QueueList.h"
#include "SysIcons.h"
#include "ThumbCache.h"
#include "WindowHelpers.h"
#include "ZTreeView.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{

// Returns the text after the last '/' or '\' as a view into the argument, so no copy is made.
// Trailing separators are dropped first, but one character is always kept. For example, "a/inner/"
// becomes "a/inner" and gives "inner". A path with no separator comes back whole, and "/" alone
// gives an empty view.
QStringView FileNamePartView(QStringView Path)
{
    // A folder entry of an archive ("inner/") shows its own name.
    while (Path.size() > 1 && (Path.endsWith(QLatin1Char('/')) || Path.endsWith(QLatin1Char('\\'))))
        Path.chop(1);
    // Cut scans back to the last separator and ends at -1 when there is none, so mid(Cut + 1)
    // returns the whole path in that case.
    qsizetype Cut = Path.size() - 1;
    while (Cut >= 0 && Path[Cut] != QLatin1Char('/') && Path[Cut] != QLatin1Char('\\'))
        --Cut;
    return Path.mid(Cut + 1);
}

QString FileNamePart(const QString &Path)
{
    return FileNamePartView(Path).toString();
}

// Gives the extension of the name part in lower case, with its dot: "x/Photo.JPG" gives ".jpg". A
// dot inside a folder name such as "a.b/c" is ignored, and a name with no dot gives an empty
// string.
QString ExtOf(const QString &Path)
{
    const QString Name = FileNamePart(Path);
    const qsizetype Dot = Name.lastIndexOf(QLatin1Char('.'));
    return Dot < 0 ? QString() : Name.mid(Dot).toLower();
}

bool IsPicture(const QString &Path)
{
    // The type test is a case-insensitive prefix check on the MIME string that MimeTable returns
    // for the path, so "image/png" and "IMAGE/jpeg" both count as pictures.
    return MimeTable.Get(Path).startsWith(QLatin1String("image/"), Qt::CaseInsensitive);
}

// A colour made darker by the given amount per channel (0xRRGGBB).
QColor Minus(const QColor &C, int Rgb)
{
    // Each channel is clamped at 0. For example, white (255,255,255) minus 0x0A0A0A gives
    // (245,245,245), and a red of 5 minus 0x08 gives 0.
    return QColor(std::max(0, C.red() - ((Rgb >> 16) & 0xff)), std::max(0, C.green() - ((Rgb >> 8) & 0xff)),
                  std::max(0, C.blue() - (Rgb & 0xff)));
}

// The shade of frames and separator lines.
QColor ButtonShadowColor(const QPalette &Pal)
{
    return Pal.color(QPalette::Dark);
}

// Each icon set is a function-local static. It is built on the first call and shared by every
// later call and every row.
TAlSysIcons &SmallIcons()
{
    static TAlSysIcons Icons;
    return Icons;
}

// The type badges of the thumbnails.
TAlMimeTypeIcons &TypeIcons()
{
    static TAlMimeTypeIcons Icons;
    return Icons;
}

TAlLargeSysIcons &LargeIcons()
{
    static TAlLargeSysIcons Icons;
    return Icons;
}

// The favourite and new marks of the thumbnails.
void DrawFavMark(QPainter &P, int X, int Y)
{
    // Ten outline points of a five-pointed star in a 16-pixel box. They are drawn relative to (X,
    // Y) after the translate below.
    static const QPointF Star[] = {{8, 1},    {10, 6},   {15, 6},  {11, 9.5}, {12.5, 15},
                                   {8, 11.5}, {3.5, 15}, {5, 9.5}, {1, 6},    {6, 6}};
    // save/restore keeps the translate, antialiasing, pen and brush from leaking into the rest of
    // the thumbnail painting.
    P.save();
    P.setRenderHint(QPainter::Antialiasing);
    P.translate(X, Y);
    P.setPen(QColor(0x80, 0x60, 0x00));
    P.setBrush(QColor(0xff, 0xc8, 0x20));
    P.drawPolygon(Star, 10);
    P.restore();
}

void DrawNewMark(QPainter &P, int X, int Y)
{
    P.save();
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(QColor(0x00, 0x50, 0x00));
    P.setBrush(QColor(0x30, 0xc0, 0x30));
    // A 10-pixel circle, inset 3 pixels so it sits in the same 16-pixel box as the star.
    P.drawEllipse(QRectF(X + 3, Y + 3, 10, 10));
    P.restore();
}

} // namespace

// The thumbnail position of a file that gives no thumbnail.
constexpr qint64 NoThumbnail = -2;

// ---------------------------------------------------------------- controls

void TfrmPelmora::CreateFileListControls()
{
    // Builds the column of panImages from top to bottom: the filter row, the path row and the file
    // list. It also creates the two timers and the flat list that backs the rows.
    auto *Layout = new QVBoxLayout(panImages);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(2);

    panFilter = new QWidget(panImages);
    panFilter->setObjectName(QStringLiteral("panFilter"));
    auto *FilterRow = new QHBoxLayout(panFilter);
    FilterRow->setContentsMargins(2, 2, 2, 0);
    // Creates a flat, checkable, text-only tool button and stores it through the reference, so
    // each member pointer is set before it is used below.
    auto Button = [this](QToolButton *&B, const char *Name, const QString &Caption, QWidget *Owner) {
        B = new QToolButton(Owner);
        B->setObjectName(QString::fromLatin1(Name));
        B->setText(Caption);
        B->setCheckable(true);
        B->setAutoRaise(true);
        B->setToolButtonStyle(Qt::ToolButtonTextOnly);
    };
    Button(btnDisplayAll, "btnDisplayAll", QStringLiteral("All"), panFilter);
    Button(btnDisplayNew, "btnDisplayNew", QStringLiteral("Unviewed"), panFilter);
    Button(btnDisplayFav, "btnDisplayFav", QStringLiteral("Favorites"), panFilter);
    Button(btnFilterSetup, "btnFilterSetup", QStringLiteral("Filter..."), panFilter);
    // The exclusive group keeps exactly one of All, Unviewed and Favorites checked. All three
    // rebuild the list through btnDisplayAllClick, and AddImageToList reads which button is
    // checked.
    auto *Group = new QButtonGroup(panFilter);
    Group->setExclusive(true);
    for (QToolButton *B : {btnDisplayAll, btnDisplayNew, btnDisplayFav}) {
        Group->addButton(B);
        FilterRow->addWidget(B);
        connect(B, &QToolButton::clicked, this, [this] {
            if (!FClosing)
                btnDisplayAllClick();
        });
    }
    // All is the starting state, so nothing is filtered out until the user picks another button.
    btnDisplayAll->setChecked(true);
    FilterRow->addWidget(btnFilterSetup);
    FilterRow->addStretch(1);
    Button(btnViewThumbs, "btnViewThumbs", QStringLiteral("Thumbnails"), panFilter);
    Button(btnViewList, "btnViewList", QStringLiteral("List"), panFilter);
    Button(btnViewReport, "btnViewReport", QStringLiteral("Details"), panFilter);
    btnViewThumbs->setToolTip(QStringLiteral("Thumbnail mode"));
    btnViewList->setToolTip(QStringLiteral("List mode"));
    btnViewReport->setToolTip(QStringLiteral("Details mode"));
    // The Tag values are what ChangeViewStyle expects: 0 is list, 1 is details and anything else
    // is thumbnails.
    const std::pair<QToolButton *, int> Views[] = {{btnViewThumbs, 2}, {btnViewList, 0}, {btnViewReport, 1}};
    for (const auto &[B, Tag] : Views) {
        B->setProperty("Tag", Tag);
        FilterRow->addWidget(B);
        connect(B, &QToolButton::clicked, this, [this, Tag] {
            if (!FClosing)
                ChangeViewStyle(Tag);
        });
    }
    connect(btnFilterSetup, &QToolButton::clicked, this, [this] {
        if (!FClosing)
            btnFilterSetupClick();
    });
    // A right press toggles the filter on or off without opening the dialog. Returning true
    // consumes the press, so the button neither toggles itself nor fires clicked.
    FEventFilters << new TEventHook(btnFilterSetup, [this](QEvent *E) {
        if (E->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent *>(E)->button() == Qt::RightButton) {
            if (!FClosing)
                btnFilterSetupMouseDown();
            return true;
        }
        return false;
    });
    Layout->addWidget(panFilter);

    panCurrPath = new QWidget(panImages);
    panCurrPath->setObjectName(QStringLiteral("panCurrPath"));
    auto *PathRow = new QHBoxLayout(panCurrPath);
    PathRow->setContentsMargins(2, 0, 2, 0);
    // Plain text keeps a path containing markup-like characters from being shown as rich text.
    lblCurrentFolder = new QLabel(QStringLiteral("< no file selected >"), panCurrPath);
    lblCurrentFolder->setTextFormat(Qt::PlainText);
    lblCurrentFolder->setObjectName(QStringLiteral("lblCurrentFolder"));
    btnSelectFolder = new QToolButton(panCurrPath);
    btnSelectFolder->setObjectName(QStringLiteral("btnSelectFolder"));
    btnSelectFolder->setText(QStringLiteral("..."));
    connect(btnSelectFolder, &QToolButton::clicked, this, [this] {
        if (!FClosing)
            btnSelectFolderClick();
    });
    PathRow->addWidget(lblCurrentFolder, 1);
    PathRow->addWidget(btnSelectFolder);
    // Hidden until a project with a links path is selected (see tvProjectsChange).
    panCurrPath->hide();
    Layout->addWidget(panCurrPath);

    lvImages = new TFileListView(panImages);
    lvImages->setObjectName(QStringLiteral("lvImages"));
    // Starts with the one Name column; tvProjectsChange replaces the list of columns for each kind
    // of node.
    lvImages->Model()->Columns = {QStringLiteral("Name")};
    lvImages->Model()->DataFunc = [this](int Row, int Column, int Role) {
        return lvImagesData(Row, Column, Role);
    };
    // Column 0 of every row, as lvImagesData gives it, for measuring names.
    lvImages->Model()->NamesFunc = [this](int First, int Count, const TFileListModel::TNameVisit &Visit) {
        if (FClosing || FFileOperation)
            return;
        // Rows past the end of the flat list are skipped, and a range that starts past the end
        // visits nothing.
        const int End = std::min(Count, FFileList->Count());
        if (First >= End)
            return;
        const auto Items = FFileList->Items().begin();
        int Row = First;
        // Row is advanced before the null check, so a row without info still uses up its index and
        // later rows keep their numbers.
        VisitFetchingAhead(Items + First, Items + End, [&](const TStrItem &Item) {
            const int This = Row++;
            const auto *Info = static_cast<const TItemInfo *>(Item.FObject);
            if (!Info)
                return;
            // Folder and project rows are named by their tree text, and project rows are marked
            // with true. Image rows use the archive entry name, or else the file name without its
            // folder, as lvImagesData shows them.
            if (Info->ItemType != itImage)
                Visit(This, Item.FString, Info->ItemType == itProject);
            else if (const QString Entry = ArchiveEntryName(Info); !Entry.isEmpty())
                Visit(This, Entry, false);
            else
                Visit(This, FileNamePartView(Item.FString), false);
        });
    };
    lvImages->Model()->PathOfRow = [this](int Row) -> QString {
        TItemInfo *Info = ItemInfo(Row);
        // Only a file of the project's view goes out, and only from the
        // selected row that has the focus.
        if (!Info || Info->ItemType != itImage || !FCurrentProject || Row != lvImages->FocusedRow())
            return QString();
        // The row string is the full path, not the name shown.
        const QString Path = FFileList->Strings(Row);
        // A file deleted since the list was read gives an empty path, just like a row that is not
        // allowed out.
        return QFileInfo::exists(Path) ? Path : QString();
    };
    // DrawThumbItem returns false for rows it does not draw itself: rows that are not images,
    // views other than thumbnails, and calls during closing.
    lvImages->ThumbDelegate()->PaintFunc = [this](QPainter *P, const QStyleOptionViewItem &O, int Row) {
        return DrawThumbItem(P, O, Row);
    };
    lvImages->RowDelegate()->PostPaintFunc = [this](QPainter *P, const QStyleOptionViewItem &O, int Row) {
        DrawFolderSeparator(P, O, Row);
    };
    // One type-to-find routine serves both the icon view and the report view; it gives up on the
    // thumbnail view itself.
    lvImages->IconView()->FindFunc = lvImages->ReportView()->FindFunc =
        [this](const QString &T, int S, bool W) { return lvImagesDataFind(T, S, W); };
    lvImages->OnDoubleClick = [this](int) {
        if (!FClosing)
            lvImagesDblClick();
    };
    connect(lvImages, &TFileListView::SelectionChanged, this, [this] {
        if (!FClosing)
            lvImagesSelectItem();
    });
    Layout->addWidget(lvImages, 1);

    // A single-shot delay of 50 ms. Each selection change restarts it through lvImagesSelectItem,
    // so moving quickly through rows pushes the timeout back and the work runs once.
    PreviewTimer = new QTimer(this);
    PreviewTimer->setObjectName(QStringLiteral("PreviewTimer"));
    PreviewTimer->setInterval(50);
    PreviewTimer->setSingleShot(true);

    // Thumbnails arrive by the hundred a second: the list is repainted once
    // for all that arrived in a short while, not once for each.
    ThumbRepaintTimer = new QTimer(this);
    ThumbRepaintTimer->setObjectName(QStringLiteral("ThumbRepaintTimer"));
    // 40 ms is the longest a finished thumbnail waits before it is painted.
    ThumbRepaintTimer->setInterval(40);
    ThumbRepaintTimer->setSingleShot(true);
    connect(ThumbRepaintTimer, &QTimer::timeout, this, [this] {
        // The repaint lists again the rows that still wait.
        FThumbsAwaited.clear();
        if (!FClosing && lvImages)
            lvImages->RepaintRows();
    });

    // Thumbnails of rows scrolled past are not made: a walk through a big
    // list would otherwise keep the workers busy with every row it passed.
    connect(lvImages->IconView()->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { DropOffScreenThumbRequests(); });

    // Created last; the list callbacks above reach FFileList only when the view asks for rows.
    FFileList = std::make_unique<TLiteFileList>();
}

void TfrmPelmora::CreateFileListActions()
{
    // Every action is made through NewAction with its object name, caption and handler, and is
    // stored in its member.
    auto Make = [this](QAction *&A, const char *Name, const QString &Caption, std::function<void()> Fn) {
        A = NewAction(Name, Caption, std::move(Fn));
    };
    Make(actMarkAsFavorite, "actMarkAsFavorite", QStringLiteral("Favorite"),
         [this] { actMarkAsFavoriteExecute(); });
    // Checkable, so UpdateFileListActions can show whether the active row is a favourite.
    actMarkAsFavorite->setCheckable(true);
    Make(actMarkAsViewed, "actMarkAsViewed", QStringLiteral("Mark as Viewed"),
         [this] { MarkSelectedFilesAsViewed(true); });
    Make(actMarkAsUnviewed, "actMarkAsUnviewed", QStringLiteral("Mark as Unviewed"),
         [this] { MarkSelectedFilesAsViewed(false); });
    Make(actSelectAll, "actSelectAll", QStringLiteral("Select All"), [this] { actSelectAllExecute(); });
    // The widget-with-children context, together with adding the action to lvImages, means the
    // shortcut fires only while the list or one of its views has focus.
    actSelectAll->setShortcut(QKeySequence::SelectAll);
    actSelectAll->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    lvImages->addAction(actSelectAll);
}

void TfrmPelmora::InitFileList()
{
    FArchiveExtractor = std::make_unique<TArchiveExtractor>();
    FFilterSettings = std::make_unique<TFilterSettings>();
    // The stored ViewStyle number maps 2 to list, 3 to details and any other value to thumbnails.
    // ChangeViewStyle writes 0 for thumbnails, and 0 falls into the default here.
    switch (ViewStyle) {
    case 2:
        FSaveViewStyle = vsList;
        break;
    case 3:
        FSaveViewStyle = vsReport;
        break;
    default:
        FSaveViewStyle = vsIcon;
        break;
    }
    // Every change of the current tree node rebuilds the file list.
    connect(tvProjects, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *Node) {
        if (!FClosing)
            tvProjectsChange(Node);
    });
}

void TfrmPelmora::FinalizeFileList()
{
    // A node still set here is the temporary node of an opened archive, which is freed with the
    // window.
    if (FNodeToDelete) {
        delete FNodeToDelete;
        FNodeToDelete = nullptr;
    }
    if (FArchiveExtractor) {
        // Extracted files are removed before the extractor is destroyed.
        FArchiveExtractor->ClearTempDir();
        FArchiveExtractor.reset();
    }
    // Detaches the queue list from any project before the window goes away.
    SetQueueListProject(nullptr);
    if (FThumbCache)
        FThumbCache->CloseCacheFile();
}

void TfrmPelmora::CreateThumbCacheAndLoadPasswords()
{
    FThumbCache = std::make_unique<TThumbCache>();
    // MakeThumbnail is the routine the cache calls to build each image.
    FThumbCache->ThumbMaker = MakeThumbnail;
    FThumbCache->OnThumbMade = [this](TThumbCache *, const QString &FileName, const QImage &Img) {
        if (FClosing)
            return;
        // A file that gives no thumbnail is not asked again while the
        // program runs: every repaint would start a worker for it.
        if (Img.isNull() && FCurrentProject) {
            // The mark is stored on the project's own file list, so DrawThumbItem skips the file
            // from then on (it asks only when the position is at least -1).
            TFileList *Files = FCurrentProject->FileList();
            const int i = Files ? Files->IndexOf(FileName) : -1;
            if (i >= 0)
                Files->SetThumbPos(i, NoThumbnail);
        }
        // Thumbnails of rows that are not on screen, or of another view,
        // need no repaint.
        if (ThumbRepaintTimer && !ThumbRepaintTimer->isActive() && lvImages &&
            lvImages->ViewStyle() == vsIcon && FThumbsAwaited.contains(FileName))
            ThumbRepaintTimer->start();
    };
    // Reports a stored cache position only when it is 0 or more. The unset -1 and the NoThumbnail
    // mark both give false, and so does a file the current project does not list.
    FThumbCache->OnThumbGetPos = [this](TThumbCache *, const QString &FileName, qint64 &Pos) {
        TFileList *Files = FCurrentProject ? FCurrentProject->FileList() : nullptr;
        const int i = Files ? Files->IndexOf(FileName) : -1;
        if (i < 0)
            return false;
        Pos = Files->GetThumbPos(i);
        return Pos >= 0;
    };
    // Returns false when the file is not in the current project's list, in which case the position
    // is not kept.
    FThumbCache->OnThumbSetPos = [this](TThumbCache *, const QString &FileName, qint64 Pos) {
        TFileList *Files = FCurrentProject ? FCurrentProject->FileList() : nullptr;
        const int i = Files ? Files->IndexOf(FileName) : -1;
        if (i < 0)
            return false;
        Files->SetThumbPos(i, Pos);
        return true;
    };
    // Called once at startup; it also loads the site passwords.
    LoadSitePasswords();
}

void TfrmPelmora::OpenProjectThumbs(TIGProject *Project)
{
    if (!FThumbCache)
        return;
    // The thumbnail file is named after the project's file: a project stored as "Foo.prj" gets
    // "Foo.prj.thumbs" in ThumbCacheDir, or in ProjectsDir when that setting is empty.
    const QString Dir = AddPathSlash(ThumbCacheDir.isEmpty() ? ProjectsDir : ThumbCacheDir);
    CreateFolderPath(Dir);
    try {
        FThumbCache->OpenCacheFile(Dir + QFileInfo(Project->BaseFileName()).fileName() +
                                   QStringLiteral(".thumbs"));
        FThumbCache->ReadThumbList();
    } catch (const std::exception &E) {
        SetStatus(1, QString::fromUtf8(E.what()));
    }
}

void TfrmPelmora::ShowBrowserPage()
{
    // The right-hand pages are switched by setting the current widget; pgBrowsers holds the
    // browser page.
    nbRightPart->setCurrentWidget(pgBrowsers);
}

// ---------------------------------------------------------------- selection change

namespace
{
// A big list is freed on another thread, but only once the next one has been
// read and shown: freeing meanwhile would slow down its allocations.
constexpr int FreeOldListAfterMs = 250;
// Lists from this size on leave enough memory free, once read or freed, to
// give it back to the system; giving it back walks the whole heap.
constexpr int BigListRows = 10000;
} // namespace

// Rebuilds the whole list for the new node. Project nodes get the filtered files, archive nodes
// get their entries, and folder or root nodes get their child projects and folders. Any other node
// gets an empty list.
void TfrmPelmora::tvProjectsChange(QTreeWidgetItem *Node)
{
    if (FClosing)
        return;
    // Zero lets BGTickFileList refresh the thumbnail spacing twice more after this rebuild.
    FUpdateListView = 0;
    // The temporary archive node is freed once another node is chosen, but not when it is chosen
    // again. The member is cleared before the delete, so a re-entrant call through
    // currentItemChanged finds nothing to free.
    if (FNodeToDelete && FNodeToDelete != Node) {
        QTreeWidgetItem *Old = FNodeToDelete;
        FNodeToDelete = nullptr;
        delete Old;
    }
    if (IsBrowserNode(Node))
        ShowBrowserPage();
    else
        nbRightPart->setCurrentWidget(panImages);
    // Restarts the preview delay even when the list is not rebuilt below.
    lvImagesSelectItem();
    // While the tree is being updated, only the page switch and the preview restart happen; the
    // list keeps its rows.
    if (FUpdatingTreeView)
        return;

    TWaitCursor Wait;
    lvImages->setUpdatesEnabled(false);
    // The old row count is taken before clearing; together with the new count, it decides whether
    // memory is given back at the end.
    const int ShownRows = FFileList->Count();
    ClearImageList();
    UpdateCaption();
    FPopupNode = nullptr;
    QStringList Columns = {QStringLiteral("Name")};

    if (TIGProject *P = GetProjectFromNode(Node)) {
        panFilter->show();
        panCurrPath->hide();
        Columns << QStringLiteral("Properties") << QStringLiteral("Size (KB)");
        lvImages->Model()->Columns = Columns;
        lvImages->SetViewStyle(FSaveViewStyle);
        btnViewThumbs->setChecked(FSaveViewStyle == vsIcon);
        btnViewList->setChecked(FSaveViewStyle == vsList);
        btnViewReport->setChecked(FSaveViewStyle == vsReport);
        // The outgoing project's list is saved and freed only when it was loaded and is being left
        // for another project. A failure is reported and does not stop the switch.
        if (FCurrentProject && FCurrentProject != P && FCurrentProject->IsFileListLoaded()) {
            try {
                FCurrentProject->SaveAndFreeFileList(FreeOldListAfterMs);
            } catch (const std::exception &E) {
                SetStatus(1, QString::fromUtf8(E.what()));
            }
        }
        FCurrentProject = P;
        OpenProjectThumbs(P);
        if (P->Status() == psFinished && P->RepositoryId() == 0)
            CalcReadyToContribute(P);
        SetQueueListProject(P);
        // Order matters: the rows are added, then sorted, and only then does the model learn the
        // count, so the view never shows unsorted rows.
        AddImagesFromProject(P);
        FFileList->Sort();
        lvImages->Model()->SetCount(FFileList->Count());
        UpdateNode(Node);
        UpdateFileCountInfo();
        panCurrPath->setVisible(!P->Settings()->IntLinksPath().isEmpty() ||
                                !P->Settings()->ExtLinksPath().isEmpty());
        // The row to select is chosen in this order: the last row for the project that is
        // downloading when ActiveSelectLastPic is on, then the remembered file when
        // RememberSelectedFile is on, and otherwise row 0. SelectImageItem clamps an index past
        // the end.
        int Row = 0;
        int Found = 0;
        if (P == FProjects->StartedProject() && ActiveSelectLastPic)
            Row = FFileList->Count() - 1;
        else if (RememberSelectedFile && !P->LastSelectedFile().isEmpty()) {
            FFileList->Find(P->LastSelectedFile(), Found);
            Row = Found;
        }
        SelectImageItem(Row);
        // Reading the list and building the rows, or freeing the previous
        // project's, left memory free: it goes back once those are freed.
        if (std::max(ShownRows, FFileList->Count()) >= BigListRows)
            ReturnFreedMemoryInBackground(FreeOldListAfterMs);
    } else {
        panFilter->hide();
        panCurrPath->hide();
        if (FThumbCache)
            FThumbCache->CloseCacheFile();
        // An archive gets the details view with a size column. Clearing FCurrentProject turns off
        // the project-only colours, marks and thumbnail positions for its rows.
        if (IsArchiveNode(Node)) {
            Columns << QStringLiteral("Size (KB)");
            lvImages->Model()->Columns = Columns;
            lvImages->SetViewStyle(vsReport);
            FCurrentProject = nullptr;
            AddImagesFromArchive();
            UpdateFileCountInfo();
            SelectImageItem(0);
        } else if (IsFolderNode(Node) || IsProjectRootNode(Node)) {
            Columns << QStringLiteral("Count");
            lvImages->Model()->Columns = Columns;
            lvImages->SetViewStyle(vsReport);
            FCurrentProject = nullptr;
            SetQueueListProject(nullptr);
            // Only child projects and child folders become rows; any other child is skipped. Data
            // keeps the tree node, so a double click or GetProjectByIndex can get back to it.
            for (int i = 0; i < Node->childCount(); ++i) {
                QTreeWidgetItem *Child = Node->child(i);
                auto *Info = new TItemInfo;
                Info->Data = Child;
                if (TIGProject *CP = GetProjectFromNode(Child)) {
                    Info->ItemType = itProject;
                    // A project row's Size holds its file count. That count is shown in the Count
                    // column and makes the row bold when it is above 0.
                    Info->Size = CP->FileCount();
                } else if (IsFolderNode(Child)) {
                    Info->ItemType = itFolder;
                    Info->Size = 0;
                } else {
                    delete Info;
                    continue;
                }
                FFileList->AddObject(Child->text(0), Info);
            }
            lvImages->Model()->SetCount(FFileList->Count());
            UpdateFileCountInfo(QStringLiteral("item"));
            PreviewTimer->start();
        } else {
            lvImages->Model()->Columns = Columns;
            lvImages->SetViewStyle(vsReport);
            // The browser lists no files: no count of the node shown before.
            SetStatus(0, QString());
        }
    }
    // When the model's column count differs from the list set above, the count is set again.
    if (lvImages->Model()->columnCount() != Columns.size())
        lvImages->Model()->SetCount(FFileList->Count());
    lvImages->ApplyColumns();
    // Updates were off during the rebuild, so the view paints once with the final rows and
    // columns.
    lvImages->setUpdatesEnabled(true);
    UpdateListViewThumbView();
    UpdateActions();
    UpdateProjectStatus();
}

void TfrmPelmora::ClearImageList()
{
    // The old rows are handed to the background free with the same delay used when projects are
    // switched.
    FFileList->ClearInBackground(FreeOldListAfterMs);
    FListedFiles.clear();
    // The set of listed paths is rebuilt on demand the next time ListedFiles is called.
    FListedFilesKnown = false;
    lvImages->Model()->SetCount(0);
}

const QSet<QString> &TfrmPelmora::ListedFiles()
{
    // Built lazily from image rows only, so folders, projects and entries without info are never
    // in it. Once built, AddImageToList keeps it current until ClearImageList drops it.
    if (!FListedFilesKnown) {
        FListedFiles.clear();
        FListedFiles.reserve(FFileList->Count());
        for (int i = 0; i < FFileList->Count(); ++i) {
            const TItemInfo *Info = ItemInfo(i);
            if (Info && Info->ItemType == itImage)
                FListedFiles.insert(FFileList->Strings(i));
        }
        FListedFilesKnown = true;
    }
    return FListedFiles;
}

bool TfrmPelmora::AddImageToList(const QString &Name, int64_t Size, int W, int H, bool ANew, bool AJustAdded,
                                 bool AFavorite)
{
    // The quick filter applies only while the filter row is visible, which means project nodes.
    // Archive and folder rows always pass. For example, with Unviewed checked, a viewed favourite
    // gets no row.
    if (!panFilter->isHidden()) {
        const bool Pass = btnDisplayAll->isChecked() || (ANew && btnDisplayNew->isChecked()) ||
                          (AFavorite && btnDisplayFav->isChecked());
        if (!Pass)
            return false;
        // Negative sides (-1 means unreadable) are passed to the filter as 0.
        if (btnFilterSetup->isChecked() &&
            !FFilterSettings->Matches(Name, uint32_t(std::max(0, W)), uint32_t(std::max(0, H))))
            return false;
    }
    auto *Info = new TItemInfo;
    Info->ItemType = itImage;
    Info->Size = Size;
    Info->W = W;
    Info->H = H;
    Info->New = ANew;
    Info->JustAdded = AJustAdded;
    Info->Fav = AFavorite;
    FFileList->AddObject(Name, Info);
    // The set is updated only when it has already been built; otherwise the next ListedFiles call
    // builds it from scratch.
    if (FListedFilesKnown)
        FListedFiles.insert(Name);
    return true;
}

namespace
{
// The file list keeps 16 bits a side; all ones marks a picture that cannot be read.
constexpr int Unreadable = 0xFFFF;
// Turns the stored 16-bit side into a row side: 0xFFFF becomes -1, meaning unreadable and not
// asked again. Any other value is kept, and 0 means not yet measured.
int RowSide(int Stored)
{
    return Stored == Unreadable ? -1 : Stored;
}
} // namespace

void TfrmPelmora::AddImagesFromProject(TIGProject *Project)
{
    TFileList *Files = Project->FileList();
    if (!Files)
        return;
    // Room is reserved for every project file up front, though the filter may keep fewer.
    FFileList->SetCapacity(Files->Count());
    VisitFetchingAhead(Files->Items().begin(), Files->Items().end(), [this](const TStrItem &Item) {
        const auto *Rec = static_cast<const TFileItemInfo *>(Item.FObject);
        // The low 16 bits of each word hold the side, and the new and favourite flags ride in the
        // width word. A record without info gives 0 by 0, which is measured later.
        const uint32_t Width = Rec ? Rec->FWidth : 0;
        const uint32_t Height = Rec ? Rec->FHeight : 0;
        // Size -1 means not yet measured; MeasureRow fills it when the row is first shown.
        AddImageToList(Item.FString, -1, RowSide(int(Width & 0xFFFFu)), RowSide(int(Height & 0xFFFFu)),
                       (Width & TFileList::NewFlag) != 0, false, (Width & TFileList::FavFlag) != 0);
    });
}

QString TfrmPelmora::ArchiveEntryName(const TItemInfo *Info) const
{
    // The extractor's names: the list shows what the preview then shows.
    if (!Info || Info->ArchiveEntry < 0 || !FArchiveExtractor)
        return QString();
    // ArchiveEntry is the entry's index in the extractor; -1 marks a row that is not an archive
    // entry.
    return FArchiveExtractor->EntryFileName(Info->ArchiveEntry);
}

void TfrmPelmora::AddImagesFromArchive()
{
    // Entry names are list strings here; sizes come from the extractor by the same index.
    const QStringList &Entries = FArchiveExtractor->FileList();
    _OnStartProgress();
    for (int i = 0; i < Entries.size(); ++i) {
        // The entry index is written to the row just appended, and only when a row was added.
        // Called from tvProjectsChange, the filter row is hidden, so every entry gets one.
        if (AddImageToList(Entries.at(i), FArchiveExtractor->GetSize(i), 0, 0, false, false, false))
            ItemInfo(FFileList->Count() - 1)->ArchiveEntry = i;
        // The bar is updated every 100 entries, at i = 99, 199 and so on, to keep the cost per
        // entry low.
        if (i % 100 == 99)
            _OnProgress(i, int(Entries.size()));
    }
    _OnStopProgress();
    lvImages->Model()->SetCount(FFileList->Count());
}

void TfrmPelmora::RefreshImageList()
{
    // Resets the model's count to the flat list and repaints only when there are rows.
    lvImages->Model()->SetCount(FFileList->Count());
    if (FFileList->Count() > 0)
        lvImages->RepaintRows();
}

void TfrmPelmora::DeleteImageFromList(int Index, TIGProject *AProject)
{
    // Index is a position in the project's own file list, not a view row, and the view is not
    // touched here. A null or out-of-range target is ignored.
    TIGProject *P = AProject ? AProject : FCurrentProject;
    if (!P || !P->FileList() || Index < 0 || Index >= P->FileList()->Count())
        return;
    P->FileList()->Delete(Index);
}

TIGProject *TfrmPelmora::GetProjectByIndex(int Index) const
{
    // Only project rows lead to a project; their Data holds the tree node.
    TItemInfo *Info = ItemInfo(Index);
    return Info && Info->ItemType == itProject
               ? GetProjectFromNode(static_cast<QTreeWidgetItem *>(Info->Data))
               : nullptr;
}

TItemInfo *TfrmPelmora::ItemInfo(int Row) const
{
    // Gives null for any row outside the flat list, and callers rely on this for -1 and stale
    // rows.
    if (!FFileList || Row < 0 || Row >= FFileList->Count())
        return nullptr;
    return static_cast<TItemInfo *>(FFileList->Objects(Row));
}

void TfrmPelmora::SelectImageItem(int Index)
{
    // Ignores a negative index or an empty list, and clamps the rest: with 5 rows, index 9 selects
    // row 4.
    const int Count = lvImages->Model()->Count();
    if (Index < 0 || Count == 0)
        return;
    if (Index >= Count)
        Index = Count - 1;
    lvImages->SelectRow(Index);
}

int TfrmPelmora::GetActiveListItem() const
{
    // With several rows selected, the focused row stands for them; with one, that row; with none,
    // -1.
    const int N = lvImages->SelectedCount();
    if (N > 1)
        return lvImages->FocusedRow();
    if (N == 1)
        return lvImages->SelectedRows().value(0, -1);
    return -1;
}

void TfrmPelmora::UpdateFileCountInfo(const QString &ANoun)
{
    SetStatus(0, CountText(FFileList->Count(), ANoun));
}

void TfrmPelmora::UpdateListViewThumbView()
{
    // Each thumbnail cell is ThumbW + 16 wide and one text line + ThumbH + 9 high: with 120x90
    // thumbnails and a 16-pixel line, that is 136 by 115.
    const int TextH = lvImages->fontMetrics().boundingRect(QStringLiteral("W")).height();
    lvImages->SetIconSpacing(ThumbW + 16, TextH + ThumbH + 9);
    lvImages->RepaintRows();
}

void TfrmPelmora::BGTickFileList()
{
    // Counts up from the 0 set by tvProjectsChange, so the spacing is redone on just two ticks
    // after each rebuild.
    if (FUpdateListView < 2) {
        ++FUpdateListView;
        UpdateListViewThumbView();
    }
}

void TfrmPelmora::ChangeViewStyle(int Tag)
{
    // Tag 0 gives list and 1 gives details; anything else gives thumbnails. The stored number
    // becomes 2, 3 or 0, which InitFileList reads back.
    FSaveViewStyle = Tag == 0 ? vsList : Tag == 1 ? vsReport : vsIcon;
    ViewStyle = FSaveViewStyle == vsList ? 2 : FSaveViewStyle == vsReport ? 3 : 0;
    btnViewList->setChecked(Tag == 0);
    btnViewReport->setChecked(Tag == 1);
    btnViewThumbs->setChecked(Tag == 2);
    lvImages->SetViewStyle(FSaveViewStyle);
    if (FSaveViewStyle == vsIcon)
        UpdateListViewThumbView();
    // Leaving the thumbnail view leaves no visible thumbnails, so every waiting request is
    // dropped.
    DropOffScreenThumbRequests();
}

// ---------------------------------------------------------------- rows

void TfrmPelmora::MeasureRow(int Row, TItemInfo *Info)
{
    // Exists is 0 for unknown, 1 for present and -1 for missing. The disk is checked only while
    // existence or size is still unknown.
    if (Info->Exists != 0 && Info->Size >= 0)
        return;
    const QFileInfo F(FFileList->Strings(Row));
    // FRowsMeasured counts the rows that needed a file check.
    ++FRowsMeasured;
    Info->Exists = F.exists() ? 1 : -1;
    // A size already known, such as an archive entry's, is kept; a missing file gets 0.
    if (Info->Size < 0)
        Info->Size = Info->Exists > 0 ? F.size() : 0;
}

// Builds every cell value the views ask for. The display path may read the picture file once to
// learn its sides and writes them back to the project's file list.
QVariant TfrmPelmora::lvImagesData(int Row, int Column, int Role)
{
    TItemInfo *Info = ItemInfo(Row);
    if (!Info || FClosing)
        return QVariant();
    const int Columns = int(lvImages->Model()->Columns.size());
    const QString Text = FFileList->Strings(Row);
    switch (Role) {
    case Qt::DisplayRole: {
        // During a file operation every cell shows empty text.
        if (FFileOperation)
            return QVariant();
        if (Info->ItemType == itFolder)
            return Column == 0 ? Text : QString();
        if (Info->ItemType == itProject)
            return Column == 0 ? Text : QLocale().toString(Info->Size);
        // Archive entries (and files named from web text) may carry line
        // breaks, terminal escapes and direction marks: none is shown.
        if (Column == 0) {
            const QString Entry = ArchiveEntryName(Info);
            // Entry names are shown as the extractor gives them; a file name has its control
            // characters removed first.
            return Entry.isEmpty() ? StripControlChars(FileNamePart(Text)) : Entry;
        }
        // More than two columns means the project view, whose column 1 is Properties. In the
        // archive view, column 1 is the size and falls through to the code below.
        if (Columns > 2 && Column == 1) {
            // -1 on either side marks a picture already found unreadable, so it stays blank
            // without another read.
            if (Info->W == -1 || Info->H == -1)
                return QString();
            if (Info->W <= 0 || Info->H <= 0) {
                if (!IsPicture(Text))
                    return QString();
                // A row is measured once: a missing or unreadable picture is
                // not asked again at every repaint.
                MeasureRow(Row, Info);
                if (Info->Exists < 0)
                    return QString();
                int W = 0, H = 0;
                // GetImageFileSize gives positive sides, zeros, or negatives for a file it could
                // not read.
                GetImageFileSize(Text, W, H);
                if (W <= 0 || H <= 0) {
                    // Zero sides mark only this row as -1. Negative sides go on, so the project's
                    // file list also stores the unreadable mark.
                    const bool Unread = W < 0 || H < 0;
                    W = H = -1;
                    if (!Unread) {
                        Info->W = Info->H = -1;
                        return QString();
                    }
                }
                if (FCurrentProject && FCurrentProject->FileList()) {
                    TFileList *Files = FCurrentProject->FileList();
                    const int i = Files->IndexOf(Text);
                    if (i >= 0 && (W != 0 || H != 0)) {
                        // Unreadable is stored as 0xFFFF, which RowSide turns back into -1 on the
                        // next load.
                        Files->SetWidth(i, W < 0 ? Unreadable : W);
                        Files->SetHeight(i, H < 0 ? Unreadable : H);
                    }
                }
                Info->W = W;
                Info->H = H;
                if (W <= 0 || H <= 0)
                    return QString();
            }
            // For example, "1920 x 1080".
            return QStringLiteral("%1 x %2").arg(Info->W).arg(Info->H);
        }
        // The remaining column is the size in kilobytes; the file is measured on first display.
        MeasureRow(Row, Info);
        return FormatKiloBytes(Info->Size);
    }
    case Qt::DecorationRole:
        if (Column != 0)
            return QVariant();
        if (Info->ItemType == itFolder)
            return MainImage(imgFolder);
        if (Info->ItemType == itProject) {
            TIGProject *P = GetProjectFromNode(static_cast<QTreeWidgetItem *>(Info->Data));
            return MainImage(ProjectStatusImage(P ? P->Status() : psStopped));
        }
        // The small icon comes from the file's extension.
        return SmallIcons().Pixmap(SmallIcons().IconIndexForExt(ExtOf(Text)));
    case Qt::TextAlignmentRole:
        if (Column == 0)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        // The name is left-aligned, Properties is centred, and number columns are right-aligned.
        return Columns > 2 && Column == 1 ? int(Qt::AlignCenter) : int(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::FontRole:
        // A project with files is shown in bold.
        if (Info->ItemType == itProject && Info->Size > 0) {
            QFont F = lvImages->font();
            F.setBold(true);
            return F;
        }
        return QVariant();
    case Qt::ForegroundRole: {
        if (Info->ItemType == itProject) {
            TIGProject *P = GetProjectFromNode(static_cast<QTreeWidgetItem *>(Info->Data));
            // Queued projects are navy, started ones dark red and finished ones green; any other
            // status uses the default colour.
            switch (P ? P->Status() : psStopped) {
            case psQueued:
                return QColor(0x00, 0x00, 0x80);
            case psStarted:
                return QColor(0x80, 0x00, 0x00);
            case psFinished:
                return QColor(0x00, 0x80, 0x00);
            default:
                return QVariant();
            }
        }
        // Only in a project's own view: a missing file is grey and a favourite is green.
        if (Info->ItemType == itImage && FCurrentProject && IsProjectNode(tvProjects->currentItem())) {
            MeasureRow(Row, Info);
            if (Info->Exists < 0)
                return QColor(0x80, 0x80, 0x80);
            if (Info->Fav)
                return QColor(0x00, 0x80, 0x00);
        }
        return QVariant();
    }
    case Qt::BackgroundRole: {
        QColor Base = lvImages->palette().color(QPalette::Base);
        bool Changed = false;
        // In the details view, odd rows are 10 darker per channel. New files lose 8 from red and
        // green, and favourites lose 8 from red and blue; the shifts add up. On white, an odd new
        // row becomes (237,237,245).
        if (lvImages->ViewStyle() == vsReport && (Row & 1)) {
            Base = Minus(Base, 0x0A0A0A);
            Changed = true;
        }
        if (Info->ItemType == itImage && FCurrentProject && IsProjectNode(tvProjects->currentItem())) {
            MeasureRow(Row, Info);
            if (Info->Exists > 0 && Info->New) {
                Base = Minus(Base, 0x080800);
                Changed = true;
            }
            if (Info->Exists > 0 && Info->Fav) {
                Base = Minus(Base, 0x080008);
                Changed = true;
            }
        }
        return Changed ? QVariant(Base) : QVariant();
    }
    case Qt::ToolTipRole:
        return Info->ItemType == itImage ? PlainToolTip(Text) : QVariant();
    default:
        return QVariant();
    }
}

bool TfrmPelmora::DrawThumbItem(QPainter *Painter, const QStyleOptionViewItem &Option, int Row)
{
    TItemInfo *Info = ItemInfo(Row);
    // Returns false for rows it does not paint.
    if (!Info || Info->ItemType != itImage || lvImages->ViewStyle() != vsIcon || FClosing)
        return false;
    const QString Path = FFileList->Strings(Row);
    const QPalette &Pal = Option.palette;
    const bool Selected = Option.state & QStyle::State_Selected;
    const bool ListFocused = lvImages->ListHasFocus();
    const QRect Bounds = Option.rect.adjusted(1, 1, -2, -2);
    QPainter &P = *Painter;
    P.save();
    // The fill is the highlight colour when the row is selected and the list has focus, Midlight
    // when it is selected without focus, and Base otherwise.
    P.fillRect(Bounds, Selected
                           ? (ListFocused ? Pal.color(QPalette::Highlight) : Pal.color(QPalette::Midlight))
                           : Pal.color(QPalette::Base));
    // Only the focused selected row gets a dotted frame; every other cell gets a plain shadow
    // frame.
    if (Selected && ListFocused && Row == lvImages->FocusedRow()) {
        QPen Pen(Pal.color(QPalette::Text), 1, Qt::DotLine);
        P.setPen(Pen);
        P.drawRect(Bounds);
    } else {
        P.setPen(ButtonShadowColor(Pal));
        P.drawRect(Bounds);
    }
    // The label band is one text line plus 4 pixels tall at the bottom; the rest is for the
    // picture.
    const int LabelH = Option.fontMetrics.height() + 4;
    const QRect IconRect(Bounds.left(), Bounds.top(), Bounds.width(), Bounds.height() - LabelH);
    const QRect LabelRect(Bounds.left(), IconRect.bottom() + 1, Bounds.width(), LabelH);

    // Existence is checked first, so a missing file never asks the cache.
    MeasureRow(Row, Info);
    QImage Thumb;
    if (Info->Exists > 0 && FThumbCache) {
        TFileList *Files = FCurrentProject ? FCurrentProject->FileList() : nullptr;
        const int i = Files ? Files->IndexOf(Path) : -1;
        // The cache is asked when the project does not list the path, or when its position is -1
        // or more. The NoThumbnail mark (-2) skips the request, and a null result marks the path
        // as awaited for the repaint timer.
        if (i < 0 || Files->GetThumbPos(i) >= -1) {
            Thumb = FThumbCache->GetThumb(Path, ThumbW, ThumbH);
            if (Thumb.isNull())
                FThumbsAwaited.insert(Path);
        }
    }
    const QString Ext = ExtOf(Path);
    if (!Thumb.isNull()) {
        int W = Thumb.width(), H = Thumb.height();
        // Only larger thumbnails are scaled down, keeping their shape. For example, 200x50 into
        // 120x90 uses min(0.6, 1.8) = 0.6 and gives 120x30. Smaller ones keep their size.
        if (W > ThumbW || H > ThumbH) {
            const double Scale = std::min(double(ThumbW) / W, double(ThumbH) / H);
            W = std::max(1, int(W * Scale));
            H = std::max(1, int(H * Scale));
        }
        // Centred in the icon area, 2 pixels lower.
        const QRect Target(IconRect.left() + (IconRect.width() - W) / 2,
                           IconRect.top() + (IconRect.height() - H) / 2 + 2, W, H);
        P.drawImage(Target, Thumb);
        // Non-JPEG thumbnails get a type badge in the top-right corner.
        if (Ext != QLatin1String(".jpg") && Ext != QLatin1String(".jpeg"))
            TypeIcons().Draw(P, IconRect.right() - 20, IconRect.top() + 4, TypeIcons().IconIndexForExt(Ext));
    } else {
        // With no thumbnail, the large system icon for the extension is centred and framed 10
        // pixels inside the icon area.
        const int Size = LargeIcons().Width();
        LargeIcons().Draw(P, IconRect.left() + (IconRect.width() - Size) / 2,
                          IconRect.top() + (IconRect.height() - Size) / 2 + 2,
                          LargeIcons().IconIndexForExt(Ext));
        P.setPen(ButtonShadowColor(Pal));
        P.setBrush(Qt::NoBrush);
        P.drawRect(IconRect.adjusted(10, 10, -10, -10));
    }
    // The star goes in the top-left corner and the new mark in the bottom-left, so both can show
    // at once.
    if (Info->Fav)
        DrawFavMark(P, IconRect.left() + 4, IconRect.top() + 4);
    if (Info->New)
        DrawNewMark(P, IconRect.left() + 4, IconRect.bottom() - 20);
    const QRect TextRect = LabelRect.adjusted(10, 0, -10, 0);
    // Missing files are grey whatever the selection.
    QColor TextColor = Info->Exists < 0          ? QColor(0x80, 0x80, 0x80)
                       : Selected && ListFocused ? Pal.color(QPalette::HighlightedText)
                                                 : Pal.color(QPalette::ButtonText);
    P.setPen(TextColor);
    const QString Entry = ArchiveEntryName(Info);
    // Archive entries show the extractor's name, and other files their name; the text is cut with
    // an ellipsis to the label width.
    P.drawText(TextRect, Qt::AlignCenter,
               Option.fontMetrics.elidedText(Entry.isEmpty() ? FileNamePart(Path) : Entry, Qt::ElideRight,
                                             TextRect.width()));
    P.restore();
    return true;
}

void TfrmPelmora::DropOffScreenThumbRequests()
{
    if (!FThumbCache || !lvImages || !FFileList || FClosing)
        return;
    QSet<QString> OnScreen;
    // Only the thumbnail view counts visible rows; in any other view the set stays empty.
    if (lvImages->ViewStyle() == vsIcon) {
        const auto [First, Last] = lvImages->VisibleRows();
        for (int Row = std::max(First, 0); Row <= Last && Row < FFileList->Count(); ++Row)
            OnScreen.insert(FFileList->Strings(Row));
    }
    // The cache gets a test that is true for file names on screen.
    FThumbCache->DropWaiting([&OnScreen](const QString &FileName) { return OnScreen.contains(FileName); });
    // Off-screen paths leave the awaited set, so their late thumbnails start no repaint (see
    // OnThumbMade).
    FThumbsAwaited.removeIf([&OnScreen](const QString &FileName) { return !OnScreen.contains(FileName); });
}

void TfrmPelmora::DrawFolderSeparator(QPainter *Painter, const QStyleOptionViewItem &Option, int Row)
{
    // A selected file that begins another folder than the row above gets a
    // line along its top; rows appended while downloading are left alone.
    if (FClosing || Row <= 0 || !(Option.state & QStyle::State_Selected) || IsCustomThemeActive() ||
        lvImages->ViewStyle() == vsIcon)
        return;
    const TItemInfo *Info = ItemInfo(Row);
    if (!Info || Info->ItemType != itImage || Info->JustAdded)
        return;
    // Archive entries may name their folders with "\".
    const bool Entries = IsArchiveNode(tvProjects->currentItem());
    // The folder is everything up to and including the last separator: "a/b/c.jpg" gives "a/b/",
    // and a bare name gives "".
    auto FolderOf = [Entries](const QString &Path) {
        const qsizetype Cut =
            Entries ? std::max(Path.lastIndexOf(QLatin1Char('/')), Path.lastIndexOf(QLatin1Char('\\')))
                    : Path.lastIndexOf(QLatin1Char('/'));
        return Path.left(Cut + 1);
    };
    // Rows in the same folder as the row above get no line.
    if (FolderOf(FFileList->Strings(Row)) == FolderOf(FFileList->Strings(Row - 1)))
        return;
    Painter->fillRect(QRect(Option.rect.left(), Option.rect.top(), Option.rect.width(), 1),
                      ButtonShadowColor(Option.palette));
}

int TfrmPelmora::lvImagesDataFind(const QString &Text, int StartIndex, bool Wrap)
{
    // Type-to-find is off in the thumbnail view and during file operations, and empty text matches
    // nothing.
    if (FFileOperation || lvImages->ViewStyle() == vsIcon || Text.isEmpty())
        return -1;
    const int Count = FFileList->Count();
    // A start outside the list begins at row 0.
    if (StartIndex >= Count || StartIndex < 0)
        StartIndex = 0;
    const QString Typed = Text.toLower();
    auto Matches = [&](int i) {
        QString Name = ArchiveEntryName(ItemInfo(i));
        if (Name.isEmpty())
            Name = FileNamePart(FFileList->Strings(i));
        // A row matches when its shown name starts with the typed text, ignoring case. For
        // example, "be" matches "Berry.jpg" but not "aberry.jpg".
        return Name.left(Typed.size()).toLower() == Typed;
    };
    for (int i = StartIndex; i < Count; ++i)
        if (Matches(i))
            return i;
    // The wrap search covers the rows before the start and is skipped when the search already
    // began at row 0.
    if (Wrap && StartIndex > 0)
        for (int i = 0; i < StartIndex; ++i)
            if (Matches(i))
                return i;
    return -1;
}

void TfrmPelmora::lvImagesSelectItem()
{
    // Selection changes during a file operation do not restart the preview.
    if (!FFileOperation && PreviewTimer)
        PreviewTimer->start();
}

void TfrmPelmora::lvImagesDblClick()
{
    const int Row = GetActiveListItem();
    TItemInfo *Info = ItemInfo(Row);
    if (!Info)
        return;
    if (Info->ItemType == itImage) {
        const QString Path = FFileList->Strings(Row);
        const QString Ext = ExtOf(Path);
        // Only ".rar" and ".zip" open as archive nodes. The project remembers the archive file so
        // it can be selected again when the project comes back.
        if (Ext == QLatin1String(".rar") || Ext == QLatin1String(".zip")) {
            if (TIGProject *P = GetProjectFromNode(tvProjects->currentItem()))
                P->SetLastSelectedFile(Path);
            OpenArchiveFile(Path);
        } else {
            // Any other file: full-screen mode, as a double click on the preview.
            actFullscreen->trigger();
        }
        return;
    }
    // Folder and project rows select their tree node, and that change rebuilds the list.
    if (auto *Node = static_cast<QTreeWidgetItem *>(Info->Data))
        tvProjects->setCurrentItem(Node);
}

// Runs a new project's rows into the list while it downloads.
void TfrmPelmora::FileListAddImage(TIGProject *Sender, int Index)
{
    // Ignored unless the sender's list is the one on screen.
    if (FClosing || Sender != FCurrentProject || !IsProjectNode(tvProjects->currentItem()))
        return;
    TFileList *Files = Sender->FileList();
    if (!Files || Index < 0 || Index >= Files->Count())
        return;
    // A file the list already shows (written again under its old name) keeps
    // its one row, measured afresh.
    if (ListedFiles().contains(Files->Strings(Index))) {
        const int Row = FFileList->IndexOf(Files->Strings(Index));
        if (TItemInfo *Info = ItemInfo(Row)) {
            // Size -1 and Exists 0 make MeasureRow check the file again on the next repaint.
            Info->Size = -1;
            Info->Exists = 0;
            Info->New = Files->GetIsNew(Index);
            lvImages->RepaintRow(Row);
        }
        return;
    }
    // JustAdded keeps DrawFolderSeparator from drawing lines between rows added while downloading.
    // A file rejected by the quick filter gets no row.
    if (AddImageToList(Files->Strings(Index), -1, RowSide(Files->GetWidth(Index)),
                       RowSide(Files->GetHeight(Index)), Files->GetIsNew(Index), true,
                       Files->GetIsFav(Index))) {
        // Tells the model about the row just appended.
        lvImages->Model()->AppendRows(FFileList->Count());
        if (AutoSelectNewPic)
            SelectImageItem(FFileList->Count() - 1);
        UpdateFileCountInfo();
        // The preview's "N of M" counts the rows; a preview still to load
        // writes the line itself.
        if (!PreviewTimer->isActive())
            UpdateImageInfo();
    }
}

// ---------------------------------------------------------------- marks

void TfrmPelmora::MarkFileAsViewed(int Index, bool Viewed)
{
    // Works only in a project's view. The flag is written both to the project's file list and to
    // the row, so the row's colour changes at once.
    TItemInfo *Info = ItemInfo(Index);
    if (!Info || !FCurrentProject || !IsProjectNode(tvProjects->currentItem()))
        return;
    TFileList *Files = FCurrentProject->FileList();
    const int i = Files ? Files->IndexOf(FFileList->Strings(Index)) : -1;
    if (i >= 0)
        Files->SetIsNew(i, !Viewed);
    Info->New = !Viewed;
    lvImages->RepaintRow(Index);
}

void TfrmPelmora::MarkFileAsFavorite(int Index, bool Favorite)
{
    TItemInfo *Info = ItemInfo(Index);
    if (!Info || !FCurrentProject || !IsProjectNode(tvProjects->currentItem()))
        return;
    TFileList *Files = FCurrentProject->FileList();
    const int i = Files ? Files->IndexOf(FFileList->Strings(Index)) : -1;
    if (i >= 0)
        Files->SetIsFav(i, Favorite);
    Info->Fav = Favorite;
    lvImages->RepaintRow(Index);
}

void TfrmPelmora::ForSelectedFiles(const std::function<void(int Row)> &Fn)
{
    // A single row is changed without the progress bar. Otherwise progress is reported after each
    // row: for 3 rows, (1,3), (2,3) and (3,3).
    const QList<int> Rows = lvImages->SelectedRows();
    if (Rows.size() == 1) {
        Fn(Rows.first());
        return;
    }
    _OnStartProgress();
    for (int i = 0; i < Rows.size(); ++i) {
        Fn(Rows.at(i));
        _OnProgress(i + 1, int(Rows.size()));
    }
    _OnStopProgress();
}

void TfrmPelmora::MarkSelectedFilesAsViewed(bool Viewed)
{
    ForSelectedFiles([this, Viewed](int Row) { MarkFileAsViewed(Row, Viewed); });
}

void TfrmPelmora::MarkSelectedFilesAsFavorite(bool Favorite)
{
    ForSelectedFiles([this, Favorite](int Row) { MarkFileAsFavorite(Row, Favorite); });
}

void TfrmPelmora::actMarkAsFavoriteExecute()
{
    // The new state is the opposite of the active row's and goes to every selected row. If the
    // active row is a favourite, all selected rows stop being favourites.
    const int Row = GetActiveListItem();
    if (TItemInfo *Info = ItemInfo(Row))
        MarkSelectedFilesAsFavorite(!Info->Fav);
}

void TfrmPelmora::actSelectAllExecute()
{
    // The current view gets focus first, so the selection is painted in the focused highlight
    // colour.
    lvImages->CurrentView()->setFocus();
    lvImages->Selection()->clearSelection();
    lvImages->CurrentView()->selectAll();
}

void TfrmPelmora::UpdateFileListActions()
{
    // The mark actions need a project node and at least one selected row.
    const bool FilesSelected =
        IsProjectNode(tvProjects->currentItem()) && lvImages->Selection()->hasSelection();
    actMarkAsFavorite->setEnabled(FilesSelected);
    actMarkAsViewed->setEnabled(FilesSelected);
    actMarkAsUnviewed->setEnabled(FilesSelected);
    const TItemInfo *Active = FilesSelected ? ItemInfo(GetActiveListItem()) : nullptr;
    // The check mark follows the active row.
    actMarkAsFavorite->setChecked(Active && Active->Fav);
    // Select All is enabled whenever the list has rows, whatever the node.
    actSelectAll->setEnabled(FFileList->Count() > 0);
}

// ---------------------------------------------------------------- quick filter

void TfrmPelmora::btnDisplayAllClick()
{
    // Rebuilding the current node re-runs AddImageToList against the newly checked button.
    tvProjectsChange(tvProjects->currentItem());
}

void TfrmPelmora::btnFilterSetupClick()
{
    // Clicking a checkable button toggles it itself, so its state is set back to the filter's
    // Active flag before and after the dialog. The list is rebuilt only when the dialog is
    // confirmed.
    btnFilterSetup->setChecked(FFilterSettings->Active);
    const bool Confirmed = EditFilterSettings(*FFilterSettings, this);
    btnFilterSetup->setChecked(FFilterSettings->Active);
    if (Confirmed)
        tvProjectsChange(tvProjects->currentItem());
}

void TfrmPelmora::btnFilterSetupMouseDown()
{
    // Toggles the saved filter without the dialog and rebuilds the list.
    FFilterSettings->Active = !FFilterSettings->Active;
    btnFilterSetup->setChecked(FFilterSettings->Active);
    tvProjectsChange(tvProjects->currentItem());
}

void TfrmPelmora::btnSelectFolderClick()
{
    if (FFileList->Count() == 0 || !FCurrentProject)
        return;
    // With no selection, row 0's folder is the starting point.
    const int Row = std::max(0, GetActiveListItem());
    QString Path = QFileInfo(FFileList->Strings(Row)).path();
    int Index = -1;
    // The selection moves only when the jump dialog returns true, and it moves to the index the
    // dialog set.
    if (ShowJumpToFolder(*FFileList, Path, Index, FCurrentProject->DestinationDir(), this))
        SelectImageItem(Index);
}

// ---------------------------------------------------------------- archives

void TfrmPelmora::OpenArchiveFile(const QString &FileName)
{
    // A failed open shows an error box and leaves the tree unchanged.
    if (!FArchiveExtractor->OpenArchive(FileName)) {
        ShowErrorBox(QStringLiteral("Cannot open archive file"));
        return;
    }
    // The last entry shown belonged to the previous archive: an entry of the
    // same name here is another file.
    FSaveArchiveEntry = -1;
    FSaveCurrentFile.clear();
    QTreeWidgetItem *ProjectNode = tvProjects->currentItem();
    // An archive opened outside a project node gets no node.
    if (!IsProjectNode(ProjectNode))
        return;
    // The node is added as the first child, the children are sorted and the node is made current.
    // That opens the archive view through tvProjectsChange.
    auto *Node = new QTreeWidgetItem(QStringList{QFileInfo(FileName).fileName()});
    SetTreeNodeData(Node, ntArchive);
    Node->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_DirLinkIcon));
    ProjectNode->insertChild(0, Node);
    ProjectNode->setExpanded(true);
    SortChildren(ProjectNode, smOneNode);
    tvProjects->setCurrentItem(Node);
    // Recorded after the node change: the tvProjectsChange call above still sees the previous
    // temporary node and frees it, then the new node is recorded.
    FNodeToDelete = Node;
}

// ---------------------------------------------------------------- progress

void TfrmPelmora::_OnStartProgress()
{
    // The value is reset and the bar shown, actions are suspended until _OnStopProgress, and the
    // paint timer starts.
    LoadPB->setValue(0);
    LoadPB->show();
    SetActionsSuspended(true);
    FProgressPaint.start();
}

void TfrmPelmora::_OnProgress(int Current, int Max)
{
    // A new maximum lowers the current value first, so the value never exceeds it.
    if (Max > 0 && Max != LoadPB->maximum()) {
        if (LoadPB->value() > Max)
            LoadPB->setValue(Max);
        LoadPB->setMaximum(Max);
    }
    // The value is clamped to the maximum.
    LoadPB->setValue(std::min(Current, LoadPB->maximum()));
    // The bar shows progress while the work keeps the event loop from running.
    if (!FProgressPaint.isValid() || FProgressPaint.elapsed() >= 100) {
        FProgressPaint.restart();
        // Pending events are handled at most every 100 ms. User input is excluded, so clicks
        // cannot start other work in the middle.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

void TfrmPelmora::_OnStopProgress()
{
    LoadPB->hide();
    // Actions are restored whatever the outcome of the work.
    SetActionsSuspended(false);
}

void TfrmPelmora::_OnResumeProgress(int Percents)
{
    // 0 to 100 sets the bar. A negative value restarts the bar on a 1 to 100 range, showing 1.
    // Anything above 100 hides it and sets the maximum back to 1.
    if (Percents >= 0 && Percents <= 100) {
        LoadPB->setValue(Percents);
    } else if (Percents < 0) {
        LoadPB->setMinimum(1);
        LoadPB->setMaximum(100);
        LoadPB->setValue(1);
        LoadPB->show();
    } else {
        LoadPB->hide();
        LoadPB->setMaximum(1);
    }
}
