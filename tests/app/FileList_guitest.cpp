/*
 * These are GUI tests, built on gtest, for the main window's file list, its project tree commands
 * and a few formatting helpers. The fixture writes projects, their file lists and sometimes a
 * "prj_tree" file to disk before the window starts. `Start` then opens the window and overrides
 * the settings each test depends on. The helpers read the list model's cells and look up tree
 * nodes by caption. Each test drives window actions or widgets and checks the model, the tree, the
 * settings or the files left on disk.
 */
#include "ArchiveExtractor.h"
#include "CutTexts.h"
#include "FilterSettings.h"
#include "MainWindowFixture.h"
#include "QueueList.h"
#include "RecordingUserSeam.h"
#include "ThumbCache.h"

#include <QAction>
#include <QBuffer>
#include <QDirIterator>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace
{

// One file for a fixture project. `MakeFileProject` writes `Bytes` below the project's destination
// and adds a record for it to the project's file list.
struct TFixtureFile {
    QString Name; // below the project's destination
    // The picture's sides. They go into the file list only when `MakeFileProject` is called with
    // `StoreSides`; otherwise the list gets 0 for both, meaning not yet known.
    int W = 0, H = 0;
    QByteArray Bytes; // null: the file is not made (a missing file)
    // Both flags are copied into the record: `IsNew` when it is added, `Fav` through `SetIsFav`
    // right after.
    bool IsNew = false;
    bool Fav = false;
    bool Picture = false; // Bytes hold a PNG of W x H
};

// Encodes a solid W x H image into PNG bytes in memory, so tests can write real pictures without
// any files of their own.
QByteArray Png(int W, int H, QColor Color = Qt::red)
{
    QImage Img(W, H, QImage::Format_RGB32);
    Img.fill(Color);
    QByteArray Bytes;
    QBuffer Buf(&Bytes);
    Buf.open(QIODevice::WriteOnly);
    Img.save(&Buf, "PNG");
    return Bytes;
}

// The fixture the file list tests share. Tests set the three flags below before calling `Start`,
// build projects before that too, and then work through `Window`.
class FileListTest : public MainWindowTest
{
protected:
    // The window reads the settings as it starts; the test's own choices
    // are made after that.
    void Start(bool Details = true)
    {
        // The window must exist before the globals below are assigned, since it reads them as it
        // starts.
        StartWindow();
        RememberSelectedFile = Remember;
        ActiveSelectLastPic = false;
        AutoSelectNewPic = AutoSelect;
        // Project deletes go through without a confirmation dialog, so a trigger finishes
        // synchronously in the test.
        ConfirmDeleteProject = false;
        // Only `DeleteFiles` decides whether a project delete also removes its downloaded files;
        // the recycle bin stays off unless a test asks for it.
        DeletePicturesWhenDeletingProject = DeleteFiles;
        DeleteFilesToRecycleBin = false;
        // Tag 1 is the details view. Most tests read the three-column layout that view gives.
        if (Details)
            Window->ChangeViewStyle(1);
    }
    // These are read only inside `Start`, so a test must set them before it calls `Start`.
    bool Remember = false;
    bool AutoSelect = false;
    bool DeleteFiles = false;
    // Every project downloads to its own folder named after its title, below "downloads" in the
    // test's home.
    QString Dest(const QString &Title) const { return FHome.filePath("downloads/" + Title); }

    // A project whose file list holds the files; Stored: the sides the list
    // keeps (0 unknown).
    int32_t MakeFileProject(const QString &Title, const QList<TFixtureFile> &Files,
                            TIGProjectStatus Status = psStopped, bool StoreSides = false)
    {
        TIGProject P;
        P.SetTitle(Title);
        // Each project needs a start URL to be saved; the address is never fetched in these tests.
        P.StartUrls()->Add("http://127.0.0.1:1/");
        P.SetDestinationDir(Dest(Title));
        P.SetStatus(Status);
        // Minimum sides of 0 keep the project's size limits from excluding the tiny fixture
        // pictures.
        P.Settings()->SetMinWidth(0);
        P.Settings()->SetMinHeight(0);
        // This first save gives the project its file on disk. The save at the end stores the file
        // list filled in between.
        P.SaveToFile(ProjectsDir + TIGProject::IndexToFileName(P.Index()));
        TFileList *List = P.FileList();
        for (const TFixtureFile &F : Files) {
            const QString Path = Dest(Title) + "/" + F.Name;
            // A null `Bytes` leaves the file unwritten, but the record is still added, so the list
            // shows a missing file.
            if (!F.Bytes.isNull())
                EXPECT_TRUE(WriteFileBytes(Path, F.Bytes));
            // `AddRec` returns the record's index; the favourite mark is then set on that same
            // index.
            const int i = List->AddRec(Path, "http://127.0.0.1:1/" + F.Name, QString(), StoreSides ? F.W : 0,
                                       StoreSides ? F.H : 0, F.IsNew);
            List->SetIsFav(i, F.Fav);
        }
        P.SaveToFile(ProjectsDir + TIGProject::IndexToFileName(P.Index()));
        // The index names the project's files (hex of it) and is what `prj_tree` entries refer to.
        return P.Index();
    }
    // The standard fixture: two pictures, a text file, a missing picture; one
    // new file and one favourite.
    int32_t MakeStandardProject(const QString &Title = "Pics")
    {
        // Row order after the list's numeric sort is b9, b10, gone, notes. b10 is a 40x30
        // favourite, b9 a new 20x10 picture, notes.txt 2048 bytes of text, and gone.png has no
        // file.
        return MakeFileProject(Title, {{"b10.png", 40, 30, Png(40, 30), false, true},
                                       {"b9.png", 20, 10, Png(20, 10), true, false},
                                       {"notes.txt", 0, 0, QByteArray(2048, 't')},
                                       {"gone.png", 0, 0, QByteArray()}});
    }
    TFileListModel *Model() const { return Window->lvImages->Model(); }
    // Reads the display text of one cell from the window's list model.
    QString Cell(int Row, int Column) const { return Model()->index(Row, Column).data().toString(); }
    // Collects one column top to bottom. Tests compare it with a whole expected list so that order
    // counts too.
    QStringList Column(int Column) const
    {
        QStringList L;
        for (int r = 0; r < Model()->rowCount(); ++r)
            L << Cell(r, Column);
        return L;
    }
    void Select(const QString &Caption)
    {
        // Finds the tree node by caption. The assertion stops the helper (though not the test)
        // when no node has that caption.
        QTreeWidgetItem *Node = NodeOf(Caption);
        ASSERT_TRUE(Node) << Caption.toStdString();
        Window->tvProjects->setCurrentItem(Node);
    }
    // The focused row, which tests use as the current selection.
    int CurrentRow() const { return Window->lvImages->FocusedRow(); }
};

TEST_F(FileListTest, SelectingAProjectListsItsFilesSortedWithSidesAndSizes)
{
    MakeStandardProject();
    Start();
    Select("Pics");
    // A project's list has three columns; folder and archive views have different sets.
    EXPECT_EQ(Model()->Columns, QStringList({"Name", "Properties", "Size (KB)"}));
    // Numbers by value: b9 before b10.
    EXPECT_EQ(Column(0), QStringList({"b9.png", "b10.png", "gone.png", "notes.txt"}));
    // Sides show as "W x H" only for pictures that could be measured; the text file and the
    // missing file stay blank.
    EXPECT_EQ(Column(1), QStringList({"20 x 10", "40 x 30", "", ""}));
    // notes.txt (2048 bytes) sorts to row 3. The missing gone.png at row 2 reports a size of 0.
    EXPECT_EQ(Cell(3, 2), FormatKiloBytes(2048));
    EXPECT_EQ(Cell(2, 2), FormatKiloBytes(0));
    EXPECT_EQ(StatusText(0), "4 files");
    // The missing file is grey, the favourite green.
    EXPECT_EQ(Model()->index(2, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(Model()->index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(0x00, 0x80, 0x00));
    // The measured sides went into the project's list too.
    TFileList *Files = ProjectOf("Pics")->FileList();
    // The fixture stored 0 sides (`StoreSides` false), so the 40 here comes from measuring while
    // the list was shown.
    EXPECT_EQ(Files->GetWidth(Files->IndexOf(Dest("Pics") + "/b10.png")), 40);
    EXPECT_EQ(CurrentRow(), 0);
    // The filter panel shows for a project's files and is hidden for a folder's children.
    EXPECT_TRUE(Window->findChild<QWidget *>("panFilter")->isVisible());
}

TEST_F(FileListTest, AnUnreadablePictureIsMarkedOnceAndShownEmpty)
{
    // Bytes that are not a picture. The measuring code must fail on them rather than report sides.
    MakeFileProject("Bad", {{"broken.png", 0, 0, QByteArray("not a picture at all")}});
    Start();
    Select("Bad");
    EXPECT_EQ(Cell(0, 1), "");
    TFileList *Files = ProjectOf("Bad")->FileList();
    // A failed measurement is stored as 0xFFFF on both sides, which sets the file apart from one
    // whose sides are not yet known (0).
    EXPECT_EQ(Files->GetWidth(0), 0xFFFF);
    EXPECT_EQ(Files->GetHeight(0), 0xFFFF);
    // Not "65535 x 65535" after a rebuild, and not measured again.
    Window->tvProjects->setCurrentItem(Window->ProjectRoot());
    Select("Bad");
    // `RowsMeasured` counts measurements. If the count is unchanged after the rebuild, the 0xFFFF
    // marker was honoured rather than the file measured again.
    const int64_t Before = Window->RowsMeasured();
    EXPECT_EQ(Cell(0, 1), "");
    EXPECT_EQ(Window->RowsMeasured(), Before);
}

TEST_F(FileListTest, QuickFilterButtonsAndTheFilter)
{
    MakeStandardProject();
    Start();
    Select("Pics");
    // Only b9.png is new, so the "new" button leaves one row; the favourite button then leaves
    // b10.png alone.
    QTest::mouseClick(Window->btnDisplayNew, Qt::LeftButton);
    EXPECT_EQ(Column(0), QStringList({"b9.png"}));
    QTest::mouseClick(Window->btnDisplayFav, Qt::LeftButton);
    EXPECT_EQ(Column(0), QStringList({"b10.png"}));

    // No favourite at all: nothing listed, "0 files".
    TFileList *Files = ProjectOf("Pics")->FileList();
    // The only favourite loses its mark, so pressing the favourite button again rebuilds an empty
    // view and the status bar reads "0 files".
    Files->SetIsFav(Files->IndexOf(Dest("Pics") + "/b10.png"), false);
    QTest::mouseClick(Window->btnDisplayFav, Qt::LeftButton);
    EXPECT_EQ(Model()->rowCount(), 0);
    EXPECT_EQ(StatusText(0), "0 files");

    // Unviewed plus an active filter: only files both accept.
    Files->SetIsNew(Files->IndexOf(Dest("Pics") + "/notes.txt"), true);
    Window->FilterSettings()->SetFileMask("*.txt");
    // A right-click on "Filter..." switches it on and rebuilds.
    QTest::mousePress(Window->btnFilterSetup, Qt::RightButton);
    EXPECT_TRUE(Window->FilterSettings()->Active);
    EXPECT_TRUE(Window->btnFilterSetup->isChecked());
    QTest::mouseClick(Window->btnDisplayNew, Qt::LeftButton);
    EXPECT_EQ(Column(0), QStringList({"notes.txt"}));
    QTest::mousePress(Window->btnFilterSetup, Qt::RightButton);
    EXPECT_FALSE(Window->FilterSettings()->Active);
    // With the filter off, the "new" view shows both new files again, in sorted order.
    EXPECT_EQ(Column(0), QStringList({"b9.png", "notes.txt"}));
}

TEST_F(FileListTest, SelectionRulesAndTypeAhead)
{
    MakeStandardProject();
    // Remember restores each project's last selected file when the project is selected.
    Remember = true;
    Start();
    // The remembered file is selected; a file gone from the list selects the
    // row where it would sort, and past the end the last row.
    ProjectOf("Pics")->SetLastSelectedFile(Dest("Pics") + "/gone.png");
    Select("Pics");
    // gone.png is still a row (row 2) even though its file is missing, so it is selected as it
    // stands.
    EXPECT_EQ(CurrentRow(), 2);
    Window->tvProjects->setCurrentItem(Window->ProjectRoot());
    // "d.png" is not in the list. It sorts between b10.png (row 1) and gone.png (row 2), so row 2
    // is selected.
    ProjectOf("Pics")->SetLastSelectedFile(Dest("Pics") + "/d.png");
    Select("Pics");
    EXPECT_EQ(CurrentRow(), 2);
    Window->tvProjects->setCurrentItem(Window->ProjectRoot());
    // "zzz.png" sorts after every row, so the last row (3) is selected.
    ProjectOf("Pics")->SetLastSelectedFile(Dest("Pics") + "/zzz.png");
    Select("Pics");
    EXPECT_EQ(CurrentRow(), 3);

    // Indices past either end leave the selection where it was, on one row.
    Window->SelectImageItem(1000);
    EXPECT_EQ(CurrentRow(), 3);
    EXPECT_EQ(Window->lvImages->SelectedCount(), 1);
    Window->SelectImageItem(-1);
    EXPECT_EQ(CurrentRow(), 3);

    // Type-ahead: from beyond the end the search starts at row 0; wrapping
    // goes on from the top; case is ignored.
    EXPECT_EQ(Window->lvImagesDataFind("B1", 99, false), 1);
    // From row 3 (notes.txt) nothing matches "b" up to the end, so wrapping reaches b9.png at row
    // 0; without wrapping the result is -1.
    EXPECT_EQ(Window->lvImagesDataFind("b", 3, true), 0);
    EXPECT_EQ(Window->lvImagesDataFind("b", 3, false), -1);
    EXPECT_EQ(Window->lvImagesDataFind("xy", 0, true), -1);
    // Typing in the list moves there.
    Window->lvImages->CurrentView()->setFocus();
    // The typed "no" reaches the view's own type-ahead and moves the focus to notes.txt at row 3.
    QTest::keyClicks(Window->lvImages->CurrentView(), "no");
    EXPECT_EQ(CurrentRow(), 3);
}

TEST_F(FileListTest, MarksFollowTheActions)
{
    MakeStandardProject();
    Start();
    Select("Pics");
    // `UpdateActions` has to run after a selection change before the checks read the actions'
    // enabled and checked states.
    Window->SelectImageItem(0); // b9.png: new, not a favourite
    Window->UpdateActions();
    ASSERT_TRUE(Window->actMarkAsFavorite->isEnabled());
    EXPECT_FALSE(Window->actMarkAsFavorite->isChecked());
    const QColor Base = Window->lvImages->palette().color(QPalette::Base);
    // A new file's background is the palette base with red and green lowered by 8; a white base of
    // 255,255,255 gives 247,247,255.
    EXPECT_EQ(Model()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(),
              QColor(Base.red() - 8, Base.green() - 8, Base.blue()));

    Window->actMarkAsFavorite->trigger();
    Window->UpdateActions();
    EXPECT_TRUE(Window->actMarkAsFavorite->isChecked());
    EXPECT_EQ(Model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(0x00, 0x80, 0x00));
    // Once the row is marked viewed while it is a favourite, the tint changes to red and blue
    // lowered by 8; a white base gives 247,255,247.
    Window->actMarkAsViewed->trigger();
    EXPECT_EQ(Model()->index(0, 0).data(Qt::BackgroundRole).value<QColor>(),
              QColor(Base.red() - 8, Base.green(), Base.blue() - 8));
    // The marks are written to the project's file list itself, not only to the model's colours.
    TFileList *Files = ProjectOf("Pics")->FileList();
    const int i = Files->IndexOf(Dest("Pics") + "/b9.png");
    EXPECT_TRUE(Files->GetIsFav(i));
    EXPECT_FALSE(Files->GetIsNew(i));

    // Several rows at once.
    Window->actSelectAll->trigger();
    // With every row selected, one trigger marks all four records as new.
    Window->actMarkAsUnviewed->trigger();
    for (int r = 0; r < Files->Count(); ++r)
        EXPECT_TRUE(Files->GetIsNew(r));
    // Marking does not show the progress bar named "LoadPB".
    EXPECT_FALSE(Window->findChild<QWidget *>("LoadPB")->isVisible());
}

TEST_F(FileListTest, NewFilesOfTheShownProjectArriveAsRows)
{
    MakeStandardProject();
    // AutoSelect moves the selection to a file as soon as it arrives in the shown project.
    AutoSelect = true;
    Start();
    Select("Pics");
    TIGProject *P = ProjectOf("Pics");
    const QString Path = Dest("Pics") + "/a-new.png";
    ASSERT_TRUE(WriteFileBytes(Path, Png(8, 8)));
    // The record is added to the list first; `OnAddImage` then tells the window about that index,
    // as a running download would.
    const int Index = P->FileList()->AddRec(Path, "http://127.0.0.1:1/a-new.png", QString(), 0, 0, true);
    P->OnAddImage(P, Index);
    ASSERT_EQ(Model()->rowCount(), 5);
    // Appended at the end, not sorted in, and selected.
    EXPECT_EQ(Cell(4, 0), "a-new.png");
    EXPECT_EQ(CurrentRow(), 4);
    EXPECT_EQ(StatusText(0), "5 files");
}

TEST_F(FileListTest, ThumbnailSpacingIsAppliedOnTheFirstTwoTicks)
{
    MakeStandardProject();
    // No details view here: the test switches straight to thumbnails (tag 2).
    Start(false);
    Window->ChangeViewStyle(2);
    Select("Pics");
    EXPECT_EQ(Window->lvImages->ViewStyle(), vsIcon);
    const int TextH = Window->lvImages->fontMetrics().boundingRect("W").height();
    // The expected grid adds fixed margins to the thumbnail box and one line of text in the list's
    // font.
    const QSize Spacing(126 + 16, TextH + 110 + 9);
    EXPECT_EQ(Window->lvImages->IconView()->gridSize(), Spacing);
    // The background tick (every 500 ms once the start-up tick has run)
    // re-applies it twice after a rebuild, then leaves it alone.
    Window->lvImages->IconView()->setGridSize(QSize(10, 10));
    QTest::qWait(2300);
    EXPECT_EQ(Window->lvImages->IconView()->gridSize(), Spacing);
    // The two re-applications after the rebuild are used up, so a later change to the grid must
    // survive 1100 ms of ticks.
    Window->lvImages->IconView()->setGridSize(QSize(10, 10));
    QTest::qWait(1100);
    EXPECT_EQ(Window->lvImages->IconView()->gridSize(), QSize(10, 10));
    // The text file gives no thumbnail and is not asked for again and again.
    Window->lvImages->IconView()->setGridSize(Spacing);
    // Each pass repaints the rows, which asks for thumbnails again. The cache must still go idle,
    // so the text file that gives no thumbnail is not queued over and over.
    EXPECT_TRUE(WaitFor(
        [&] {
            Window->lvImages->RepaintRows();
            return !Window->ThumbCache()->Busy();
        },
        5000));
    // The view buttons: tags 0, 1, 2 are list, details, thumbnails.
    QTest::mouseClick(Window->btnViewList, Qt::LeftButton);
    EXPECT_EQ(Window->lvImages->ViewStyle(), vsList);
    EXPECT_TRUE(Window->btnViewList->isChecked());
    EXPECT_FALSE(Window->btnViewThumbs->isChecked());
    QTest::mouseClick(Window->btnViewReport, Qt::LeftButton);
    EXPECT_EQ(Window->lvImages->ViewStyle(), vsReport);
    // After the details button the stored `ViewStyle` setting reads 3.
    EXPECT_EQ(ViewStyle, 3);
}

// Thumbnails arrive by the thousand: the list is repainted for those it drew
// waiting, not for thumbnails of rows that are not on screen.
TEST_F(FileListTest, ArrivingThumbnailsRepaintOnlyRowsThatWaitForThem)
{
    // Two real pictures. Each becomes a thumbnail request once its row is drawn in the thumbnail
    // view.
    MakeFileProject("Thumbs",
                    {{"a.png", 40, 30, Png(40, 30, Qt::red)}, {"b.png", 40, 30, Png(40, 30, Qt::blue)}});
    // A picture outside the project, which no row of the list shows.
    const QString Elsewhere = FHome.filePath("elsewhere.png");
    ASSERT_TRUE(WriteFileBytes(Elsewhere, Png(30, 30, Qt::green)));
    Start(false);
    Window->ChangeViewStyle(2);
    // Counts paint events on the viewport without consuming them, because `eventFilter` returns
    // false.
    struct TPaints : QObject {
        int Count = 0;
        bool eventFilter(QObject *, QEvent *E) override
        {
            Count += E->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } Paints;
    QWidget *Viewport = Window->lvImages->IconView()->viewport();
    Viewport->installEventFilter(&Paints);
    // The window's repaint timer; whether it is active shows that an arrival asked for a repaint.
    auto *Repaint = Window->findChild<QTimer *>("ThumbRepaintTimer");
    ASSERT_TRUE(Repaint);
    TThumbCache *Cache = Window->ThumbCache();
    // The thumbnails are held back until the rows have been drawn without them.
    struct TGate {
        std::atomic<bool> Open{false};
        ~TGate() { Open = true; }
    };
    // The worker function spins until the gate opens, so no thumbnail can arrive before the rows
    // were painted without them.
    auto Gate = std::make_shared<TGate>();
    Cache->ThumbMaker = [Gate](const QString &File, int W, int H) {
        while (!Gate->Open)
            QThread::msleep(2);
        return MakeThumbnail(File, W, H);
    };
    QMap<QString, bool> RepaintStarted;
    // The window's own handler is saved so the test can chain to it and put it back at the end.
    const TThumbMadeEvent Handler = Cache->OnThumbMade;
    int PaintsAtLastArrival = -1;
    Cache->OnThumbMade = [&](TThumbCache *Sender, const QString &FileName, const QImage &Img) {
        Handler(Sender, FileName, Img);
        // Recorded after the window's handler has run, so this holds whether that handler started
        // a repaint for this file.
        RepaintStarted[QFileInfo(FileName).fileName()] = Repaint->isActive();
        PaintsAtLastArrival = Paints.Count;
    };
    Select("Thumbs");
    // The gate opens only after at least one paint, so both rows were drawn waiting for
    // thumbnails.
    ASSERT_TRUE(WaitFor([&] { return Paints.Count > 0; }));
    Gate->Open = true;
    ASSERT_TRUE(WaitFor([&] { return RepaintStarted.size() == 2 && !Cache->Busy(); }));
    EXPECT_EQ(RepaintStarted, (QMap<QString, bool>{{"a.png", true}, {"b.png", true}}));
    // A paint after the last arrival shows the repaint that was asked for actually happened.
    EXPECT_TRUE(WaitFor([&] { return Paints.Count > PaintsAtLastArrival; }));

    // A thumbnail that no row waits for asks for no repaint.
    ASSERT_TRUE(WaitFor([&] { return !Repaint->isActive(); }));
    Cache->GetThumb(Elsewhere, Window->ThumbW, Window->ThumbH);
    ASSERT_TRUE(WaitFor([&] { return RepaintStarted.size() == 3 && !Cache->Busy(); }));
    // `value` gives false for a missing key too, but the wait above ensured the entry was
    // recorded.
    EXPECT_FALSE(RepaintStarted.value("elsewhere.png"));
    Cache->OnThumbMade = Handler;
    Cache->ThumbMaker = MakeThumbnail;
    Viewport->removeEventFilter(&Paints);
}

// The rows on screen, as the thumbnail requests are kept for them: in every
// view, at the top, in the middle and at the end of a long list.
TEST_F(FileListTest, VisibleRowsAreTheRowsOnScreenInEveryView)
{
    QList<TFixtureFile> Files;
    // 1500 rows whose files do not exist. Layout and visibility are tested without any thumbnails
    // being made.
    for (int i = 0; i < 1500; ++i)
        Files << TFixtureFile{QString::asprintf("p%04d.png", i), 0, 0, QByteArray()};
    MakeFileProject("Many", Files);
    Start(false);
    Window->resize(900, 700);
    Select("Many");
    const struct {
        int Tag;
        const char *View;
    } Views[] = {{2, "thumbnails"}, {1, "details"}, {0, "list"}};
    for (const auto &V : Views) {
        SCOPED_TRACE(V.View);
        Window->ChangeViewStyle(V.Tag);
        QAbstractItemView *View = Window->lvImages->CurrentView();
        const int Rows = Model()->rowCount();
        ASSERT_EQ(Rows, 1500);
        // Waits until the view has laid out up to the last row, so `visualRect` is valid for every
        // row.
        ASSERT_TRUE(WaitFor([&] { return View->visualRect(Model()->index(Rows - 1, 0)).isValid(); }));
        // Tag 0 (list) flows into columns and scrolls sideways; details and thumbnails scroll
        // vertically.
        QScrollBar *Bar = V.Tag == 0 ? View->horizontalScrollBar() : View->verticalScrollBar();
        ASSERT_GT(Bar->maximum(), 0);
        // The top, a point about a third of the way down, and the very end of the scroll range.
        for (const double At : {0.0, 0.37, 1.0}) {
            SCOPED_TRACE(At);
            Bar->setValue(int(Bar->maximum() * At));
            QList<int> OnScreen;
            // Every row is tested against the viewport by brute force. This gives the oracle that
            // `VisibleRows` must match, first, last and count alike.
            for (int Row = 0; Row < Rows; ++Row)
                if (View->visualRect(Model()->index(Row, 0)).intersects(View->viewport()->rect()))
                    OnScreen << Row;
            ASSERT_FALSE(OnScreen.isEmpty());
            const auto [First, Last] = Window->lvImages->VisibleRows();
            EXPECT_EQ(First, OnScreen.first());
            EXPECT_EQ(Last, OnScreen.last());
            EXPECT_EQ(Last - First + 1, OnScreen.size());
        }
    }
}

// A walk through a long list, screen after screen without returning to the
// event loop, asks for the thumbnail of every row it passes; those whose rows
// left the screen before a worker took them are never made.
TEST_F(FileListTest, ThumbnailsOfRowsScrolledPastAreNotMade)
{
    QList<TFixtureFile> Files;
    const QByteArray Bytes = Png(8, 8);
    // 400 real 8x8 pictures, with their sides stored so the list has no measuring to do.
    for (int i = 0; i < 400; ++i)
        Files << TFixtureFile{QString::asprintf("p%04d.png", i), 8, 8, Bytes};
    MakeFileProject("Walk", Files);
    Start(false);
    Window->ChangeViewStyle(2);
    TThumbCache *Cache = Window->ThumbCache();
    struct TGate {
        std::mutex M;
        std::condition_variable Cv;
        bool Open = false;
        // Names in the order the workers took them. Only touched with `M` held, from the workers
        // and from `AskedNow`.
        QStringList Asked; // under M
        void Release()
        {
            std::lock_guard<std::mutex> Lock(M);
            Open = true;
            Cv.notify_all();
        }
        QStringList AskedNow()
        {
            std::lock_guard<std::mutex> Lock(M);
            return Asked;
        }
    };
    auto Gate = std::make_shared<TGate>();
    // Opened whatever happens, so that closing the window never waits on it.
    const std::unique_ptr<TGate, std::function<void(TGate *)>> Opener(Gate.get(),
                                                                      [](TGate *G) { G->Release(); });
    Cache->ThumbMaker = [Gate](const QString &File, int W, int H) {
        {
            std::unique_lock<std::mutex> Lock(Gate->M);
            // The name is recorded before blocking, so `Asked` lists every request a worker took,
            // whether or not it was made yet.
            Gate->Asked << QFileInfo(File).fileName();
            Gate->Cv.wait(Lock, [&] { return Gate->Open; });
        }
        return MakeThumbnail(File, W, H);
    };
    Select("Walk");
    QAbstractItemView *View = Window->lvImages->IconView();
    const int Rows = Model()->rowCount();
    ASSERT_EQ(Rows, 400);
    ASSERT_TRUE(WaitFor([&] { return View->visualRect(Model()->index(Rows - 1, 0)).isValid(); }));
    auto Screen = [&] {
        QStringList Names;
        const auto [First, Last] = Window->lvImages->VisibleRows();
        // `Row >= 0` makes the loop add nothing if `VisibleRows` returns a negative first row.
        for (int Row = First; Row >= 0 && Row <= Last; ++Row)
            Names << Cell(Row, 0);
        return Names;
    };
    // The preview of the selected first row has shown it (and scrolled to it).
    auto *Preview = Window->findChild<QTimer *>("PreviewTimer");
    ASSERT_TRUE(Preview);
    // The preview timer must have run, having shown and scrolled to the first row, before the
    // first requests are recorded.
    ASSERT_TRUE(WaitFor([&] { return !Preview->isActive(); }));
    View->viewport()->repaint();
    // Each worker blocks on the gate after taking one request, so once `MaxThreads` names are
    // recorded the remaining requests stay queued.
    ASSERT_TRUE(WaitFor([&] { return Gate->AskedNow().size() == Cache->MaxThreads(); }));
    // Taken: the requests workers had already started before the walk. These are allowed to
    // finish.
    const QStringList Taken = Gate->AskedNow();
    QScrollBar *Bar = View->verticalScrollBar();
    // More than four pages of scroll range, so the walk passes several screens that end up off
    // screen.
    ASSERT_GT(Bar->maximum(), 4 * Bar->pageStep());
    // Steps one page at a time and clamps the last step; a maximum of 1000 with a page of 300
    // gives 300, 600, 900, 1000. Each `repaint` paints synchronously, without returning to the
    // event loop.
    for (int V = 0; V < Bar->maximum();) {
        V = std::min(V + Bar->pageStep(), Bar->maximum());
        Bar->setValue(V);
        View->viewport()->repaint();
    }
    const QStringList LastScreen = Screen();
    ASSERT_FALSE(LastScreen.isEmpty());
    Gate->Release();
    // `GetThumb` also queues a request for a missing thumbnail, so this waits until every row of
    // the last screen has one and the cache is idle.
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const QString &Name : LastScreen)
                if (Cache->GetThumb(Dest("Walk") + "/" + Name, Window->ThumbW, Window->ThumbH).isNull())
                    return false;
            return !Cache->Busy();
        },
        10000));
    QStringList Unwanted;
    // Any name asked after the gate opened that was neither taken at first nor on the last screen
    // belongs to a row that was scrolled past.
    for (const QString &Name : Gate->AskedNow())
        if (!Taken.contains(Name) && !LastScreen.contains(Name))
            Unwanted << Name;
    EXPECT_EQ(Unwanted, QStringList());
    Cache->ThumbMaker = MakeThumbnail;
}

TEST_F(FileListTest, FolderViewListsChildrenWithCounts)
{
    QList<TFixtureFile> Twelve;
    for (int i = 0; i < 12; ++i)
        Twelve << TFixtureFile{QString("f%1.txt").arg(i), 0, 0, QByteArray("x")};
    const int32_t P = MakeFileProject("Twelve", Twelve);
    // Folder Outer holds the folders B and A, in that order, and then the project (by its hex
    // index).
    ASSERT_TRUE(
        WriteFileBytes(ProjectsDir + "prj_tree", QString("/pr/\r\n\t/f/+Outer\r\n\t\t/f/-B\r\n\t\t/f/-A\r\n"
                                                         "\t\t/p/%1\r\n")
                                                     .arg(Hex(P))
                                                     .toUtf8()));
    Start();
    Select("Outer");
    EXPECT_EQ(Model()->Columns, QStringList({"Name", "Count"}));
    // Children keep the tree's order (B before A) rather than being sorted. Folders have no count;
    // the project's count is its 12 files.
    EXPECT_EQ(Column(0), QStringList({"B", "A", "Twelve"}));
    EXPECT_EQ(Column(1), QStringList({"", "", "12"}));
    EXPECT_EQ(StatusText(0), "3 items");
    EXPECT_FALSE(Window->findChild<QWidget *>("panFilter")->isVisible());
    // A project row speaks for its project while the list has the focus.
    Window->lvImages->CurrentView()->setFocus();
    Window->SelectImageItem(2);
    // With the list focused, the project row at index 2 counts as the nearest project for project
    // commands.
    EXPECT_EQ(Window->GetNearestProject(), ProjectOf("Twelve"));
    // Its row follows the project's count.
    TIGProject *Project = ProjectOf("Twelve");
    // The added record raises the count to 13. The row changes only after `UpdateNode` runs for
    // the project's node.
    Project->FileList()->AddRec(Dest("Twelve") + "/more.txt", "u", "", 0, 0, true);
    Window->UpdateNode(NodeOf("Twelve"));
    EXPECT_EQ(Cell(2, 1), "13");
    // A double click on a folder row selects its node.
    Window->SelectImageItem(0);
    Window->lvImagesDblClick();
    // A double click on a folder row selects that folder's node in the tree.
    EXPECT_EQ(Window->tvProjects->currentItem(), NodeOf("B"));
}

TEST_F(FileListTest, HundredThousandFilesRebuildWithoutMeasuringThem)
{
    // Built in memory without the fixture helper. `BeginUpdate`/`EndUpdate` batch the 100000
    // additions, and no file is written, so no row has anything to measure.
    TIGProject P;
    P.SetTitle("Huge");
    P.StartUrls()->Add("http://127.0.0.1:1/");
    P.SetDestinationDir(Dest("Huge"));
    TFileList *List = P.FileList();
    List->BeginUpdate();
    for (int i = 0; i < 100000; ++i)
        List->AddRec(Dest("Huge") + QString("/dir%1/img%2.jpg").arg(i % 50).arg(i), "u", QString(), 0, 0,
                     false);
    List->EndUpdate();
    P.SaveToFile(ProjectsDir + TIGProject::IndexToFileName(P.Index()));
    Start();
    Window->resize(900, 600);
    const int64_t Before = Window->RowsMeasured();
    Select("Huge");
    QApplication::processEvents();
    QTest::qWait(50);
    EXPECT_EQ(Model()->rowCount(), 100000);
    // At most the rows that fit the window's height were ever painted.
    const int RowH = Window->lvImages->ReportView()->rowHeight(0);
    ASSERT_GT(RowH, 0);
    // The rows that fit the window plus one partly shown; 600 px at a row height of 20 gives 31.
    const int Visible = Window->height() / RowH + 1;
    // Rebuilding 100000 rows may measure at most the painted ones, not every record.
    EXPECT_LE(Window->RowsMeasured() - Before, Visible);
}

TEST_F(FileListTest, ArchiveRowsOpenAsANodeUnderTheProject)
{
    const QString Src = FHome.filePath("src");
    ASSERT_TRUE(WriteFileBytes(Src + "/inner/one.png", Png(5, 5)));
    ASSERT_TRUE(WriteFileBytes(Src + "/two.txt", "two"));
    QDir().mkpath(Dest("Arch"));
    QProcess Zip;
    Zip.setWorkingDirectory(Src);
    // Builds a real archive with the external zip tool: a folder holding one picture, plus a text
    // file. The upper-case extension must still be opened as an archive.
    Zip.start("zip", {"-q", "-r", Dest("Arch") + "/Pack.ZIP", "inner", "two.txt"});
    ASSERT_TRUE(Zip.waitForStarted()) << "zip is not installed";
    ASSERT_TRUE(Zip.waitForFinished());
    // Pack.ZIP was written by zip and has no bytes here; bad.zip holds plain text, which cannot
    // open as an archive.
    MakeFileProject("Arch", {{"Pack.ZIP", 0, 0, QByteArray()}, {"bad.zip", 0, 0, QByteArray("no zip")}});
    Start();
    Select("Arch");
    Window->SelectImageItem(0);
    ASSERT_EQ(Cell(0, 0), "Pack.ZIP");
    Window->lvImagesDblClick();
    QTreeWidgetItem *Node = Window->tvProjects->currentItem();
    ASSERT_TRUE(IsArchiveNode(Node));
    EXPECT_EQ(Node->text(0), "Pack.ZIP");
    // The archive opens as a child node of its project and becomes the current node, with its own
    // two-column list.
    EXPECT_EQ(Node->parent(), NodeOf("Arch"));
    EXPECT_EQ(Model()->Columns, QStringList({"Name", "Size (KB)"}));
    EXPECT_EQ(Column(0), QStringList({"inner", "one.png", "two.txt"}));
    // Opening the archive also remembers it as the project's last selected file.
    EXPECT_EQ(ProjectOf("Arch")->LastSelectedFile(), Dest("Arch") + "/Pack.ZIP");
    // Leaving the archive removes its node.
    Select("Arch");
    // Selecting the project again removes the archive node.
    EXPECT_EQ(NodeOf("Arch")->childCount(), 0);

    // Messages the window shows to the user are recorded in `Seam.Shown` while `Seam` exists.
    TRecordingUserSeam Seam;
    Window->SelectImageItem(1);
    ASSERT_EQ(Cell(1, 0), "bad.zip");
    Window->lvImagesDblClick();
    ASSERT_EQ(Seam.Shown.size(), 1);
    EXPECT_EQ(Seam.Shown[0].Text, "Cannot open archive file");
    // A failed open adds no node under the project.
    EXPECT_EQ(NodeOf("Arch")->childCount(), 0);
}

// Entry names from the archive are shown without line breaks, terminal
// escapes and direction marks.
TEST_F(FileListTest, ArchiveEntriesShowPlainNames)
{
    const struct {
        // Each case pairs a name written into the archive with the name the list must show once
        // the unwanted characters are removed.
        QString OnDisk, Shown;
    } Cases[] = {
        {"a line\nbreak.png", "a linebreak.png"},
        {"esc\x1b[31mred.png", "esc[31mred.png"},
        {QString("photo") + QChar(0x202E) + "gpj.exe", "photogpj.exe"},
        {QString("z") + QChar(0x200F) + QChar(0x2067) + "marks" + QChar(0x2069) + ".txt", "zmarks.txt"},
    };
    const QString Src = FHome.filePath("src");
    QStringList Names, Shown;
    for (const auto &C : Cases) {
        ASSERT_TRUE(WriteFileBytes(Src + "/" + C.OnDisk, "x"));
        Names << C.OnDisk;
        Shown << C.Shown;
    }
    QDir().mkpath(Dest("Arch"));
    QProcess Zip;
    Zip.setWorkingDirectory(Src);
    // The names are passed to zip as they are on disk; a nonzero exit fails the test with zip's
    // error output.
    Zip.start("zip", QStringList{"-q", Dest("Arch") + "/names.zip"} + Names);
    ASSERT_TRUE(Zip.waitForStarted()) << "zip is not installed";
    ASSERT_TRUE(Zip.waitForFinished());
    ASSERT_EQ(Zip.exitCode(), 0) << Zip.readAllStandardError().toStdString();
    MakeFileProject("Arch", {{"names.zip", 0, 0, QByteArray()}});
    Start();
    Select("Arch");
    Window->SelectImageItem(0);
    Window->lvImagesDblClick();
    ASSERT_TRUE(IsArchiveNode(Window->tvProjects->currentItem()));
    EXPECT_EQ(Column(0), Shown);
}

// Entries of one name in one archive: the list shows each under the name it
// is extracted as, and the preview of each shows that name and its own
// picture, in whatever order they are chosen.
TEST_F(FileListTest, ArchiveEntriesOfOneNameShowTheNamesTheyAreExtractedAs)
{
    const QString Src = FHome.filePath("twins");
    QDir().mkpath(Src);
    QDir().mkpath(Dest("Arch"));
    const struct {
        QString Entry, Shown;
        int W, H;
    } Entries[] = {
        {"x.jpg", "x.jpg", 30, 20},
        {"x.jpg", "x (2).jpg", 20, 30},
        {"deeper/x.jpg", "x (3).jpg", 40, 10},
    };
    // A Python script instead of zip. It stores each (file, entry name) pair from the arguments,
    // taken two at a time from index 2, and the archive path is argument 1.
    QStringList Args{"-W", "ignore", "-c",
                     "import sys, zipfile\n"
                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                     "    for i in range(2, len(sys.argv), 2):\n"
                     "        z.write(sys.argv[i], sys.argv[i + 1])\n",
                     Dest("Arch") + "/twins.zip"};
    for (const auto &E : Entries) {
        // The source file is named after its sides so that each of the three pictures is a
        // distinct file on disk.
        const QString Picture = Src + QString("/%1x%2.jpg").arg(E.W).arg(E.H);
        QImage Img(E.W, E.H, QImage::Format_RGB32);
        Img.fill(Qt::blue);
        ASSERT_TRUE(Img.save(Picture, "JPG"));
        // Two entries are stored as "x.jpg" and one as "deeper/x.jpg"; the list must show them as
        // x.jpg, x (2).jpg and x (3).jpg.
        Args << Picture << E.Entry;
    }
    // zip(1) will not store a name twice; Python's zipfile does, as such archives are.
    QProcess Zip;
    Zip.start("python3", Args);
    ASSERT_TRUE(Zip.waitForStarted()) << "python3 is not installed";
    ASSERT_TRUE(Zip.waitForFinished());
    ASSERT_EQ(Zip.exitCode(), 0) << Zip.readAllStandardError().toStdString();
    MakeFileProject("Arch", {{"twins.zip", 0, 0, QByteArray()}});
    Start();
    // A wide window keeps the information line from cutting off the text checked below.
    Window->resize(1600, Window->height());
    Select("Arch");
    Window->SelectImageItem(0);
    Window->lvImagesDblClick();
    ASSERT_TRUE(IsArchiveNode(Window->tvProjects->currentItem()));
    ASSERT_EQ(Model()->rowCount(), 3);
    // Row 1 is visited twice, before and after other rows, to show that the preview does not
    // depend on the order of choosing.
    for (int Row : {1, 0, 2, 1}) {
        SCOPED_TRACE(Row);
        const auto &E = Entries[Row];
        EXPECT_EQ(Cell(Row, 0), E.Shown);
        Window->SelectImageItem(Row);
        // The line starts with position, shown name and sides; row 1 gives "2 of 3 / x (2).jpg /
        // 20 x 30 ".
        const QString Info = QString("%1 of 3 / %2 / %3 x %4 ").arg(Row + 1).arg(E.Shown).arg(E.W).arg(E.H);
        EXPECT_TRUE(WaitFor([&] { return Window->panImgInfo->text().startsWith(Info); }, 3000))
            << Window->panImgInfo->text().toStdString();
    }
    EXPECT_EQ(Column(0), QStringList({"x.jpg", "x (2).jpg", "x (3).jpg"}));
}

TEST_F(FileListTest, ShutdownEmptiesOnlyTheExtractionFolder)
{
    Start();
    ASSERT_TRUE(Window->ArchiveExtractor());
    // `TempDir` is joined directly with a file name below, so it ends with a separator.
    const QString Extracted = Window->ArchiveExtractor()->TempDir();
    ASSERT_TRUE(WriteFileBytes(Extracted + "entry.jpg", "x"));
    ASSERT_TRUE(WriteFileBytes(ImportDir + "waiting", "project"));
    CloseWindow();
    // Closing the window removes the extraction folder itself, while a file waiting in the import
    // folder survives.
    EXPECT_FALSE(QFileInfo::exists(Extracted));
    EXPECT_TRUE(QFile::exists(ImportDir + "waiting"));
    QFile::remove(ImportDir + "waiting");
}

// ---------------------------------------------------------------- tree commands

class TreeCommandsTest : public FileListTest
{
protected:
    // Root: folder "F" (project "P2"), projects "P1", "P3".
    void MakeTree()
    {
        // Three empty projects; the tree file then puts P2 inside folder F and P1, P3 at the root.
        P1 = MakeFileProject("P1", {});
        P2 = MakeFileProject("P2", {});
        P3 = MakeFileProject("P3", {});
        ASSERT_TRUE(
            WriteFileBytes(ProjectsDir + "prj_tree", QString("/pr/\r\n\t/f/+F\r\n\t\t/p/%1\r\n\t/p/%2\r\n"
                                                             "\t/p/%3\r\n")
                                                         .arg(Hex(P2), Hex(P1), Hex(P3))
                                                         .toUtf8()));
    }
    int32_t P1 = 0, P2 = 0, P3 = 0;
};

TEST_F(TreeCommandsTest, DraggingNodesFollowsTheDropRules)
{
    MakeTree();
    Start();
    // Onto a project: placed just before it.
    ASSERT_TRUE(Window->MoveTreeNode(NodeOf("P3"), NodeOf("P1")));
    EXPECT_EQ(TreeShape().mid(1), QStringList({"My Projects +", "\tF +", "\t\tP2", "\tP3", "\tP1"}));
    // Onto a folder: appended to it; the folder sorts folders first.
    Window->tvProjects->setCurrentItem(Window->ProjectRoot());
    // A new folder starts in name editing; Escape ends the edit before the tree is changed
    // further.
    Window->actNewFolder->trigger();
    QTreeWidgetItem *NewFolder = Window->tvProjects->currentItem();
    ASSERT_TRUE(IsFolderNode(NewFolder));
    EXPECT_TRUE(Window->tvProjects->IsEditing());
    QTest::keyClick(Window->tvProjects->focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(Window->MoveTreeNode(NodeOf("P1"), NodeOf("F")));
    // The folder is appended to F after P2 and P1, but F puts folders first, so it ends up as
    // child 0.
    ASSERT_TRUE(Window->MoveTreeNode(NewFolder, NodeOf("F")));
    EXPECT_EQ(NodeOf("F")->child(0), NewFolder);
    EXPECT_EQ(NodeOf("F")->child(1)->text(0), "P2");
    EXPECT_EQ(NodeOf("F")->child(2)->text(0), "P1");
    // Never into its own subtree, never onto the browser node.
    EXPECT_FALSE(Window->MoveTreeNode(NodeOf("F"), NewFolder));
    EXPECT_FALSE(Window->MoveTreeNode(NodeOf("F"), NodeOf("P2")));
    EXPECT_FALSE(Window->MoveTreeNode(NodeOf("P3"), Window->BrowserNode()));
    // The tree file keeps the move.
    EXPECT_TRUE(QString::fromUtf8(ReadFileBytes(ProjectsDir + "prj_tree")).contains("\t\t/p/" + Hex(P1)));
}

TEST_F(TreeCommandsTest, SortNewFolderAndCounts)
{
    const int32_t Zoo = MakeFileProject("Zoo", {});
    const int32_t Apple = MakeFileProject("apple", {});
    QList<TFixtureFile> Many;
    for (int i = 0; i < 1500; ++i)
        Many << TFixtureFile{QString("f%1.jpg").arg(i), 0, 0, QByteArray()};
    const int32_t Big = MakeFileProject("Big", Many);
    // The root holds apple, Zoo, folder b, Big and folder A; 1500 files make Big's count large
    // enough to need a separator.
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + "prj_tree",
                               QString("/pr/\r\n\t/p/%1\r\n\t/p/%2\r\n\t/f/-b\r\n\t/p/%3\r\n\t/f/-A\r\n")
                                   .arg(Hex(Apple), Hex(Zoo), Hex(Big))
                                   .toUtf8()));
    Start();
    Window->actSortProject->trigger();
    // Folders come first (A, b), then projects ordered by character code: 'B' (66) and 'Z' (90)
    // come before 'a' (97), so apple is last.
    EXPECT_EQ(TreeShape().mid(1), QStringList({"My Projects +", "\tA", "\tb", "\tBig", "\tZoo", "\tapple"}));
    // The count text groups thousands and ends in padding spaces. A project with no files gets an
    // empty text and is not bold.
    EXPECT_EQ(ProjectCountText(NodeOf("Big")), "(1,500)    ");
    EXPECT_EQ(ProjectCountText(NodeOf("Zoo")), "");
    EXPECT_TRUE(NodeOf("Big")->font(0).bold());

    // Delete Completed Projects with none finished only selects the root.
    Select("Zoo");
    const QStringList Before = TreeShape();
    // No project is finished, so the command deletes nothing and only moves the selection to the
    // root.
    Window->actDeleteCompletedProjects->trigger();
    EXPECT_EQ(Window->tvProjects->currentItem(), Window->ProjectRoot());
    EXPECT_EQ(TreeShape(), Before);
}

TEST_F(TreeCommandsTest, DeleteCompletedKeepsFilesAndWorkingFiles)
{
    // A finished project inside folder F with one downloaded file in a subfolder, next to an
    // unfinished one.
    const int32_t Done = MakeFileProject("Done", {{"sub/kept.jpg", 0, 0, QByteArray("k")}}, psFinished);
    const int32_t Open = MakeFileProject("Open", {});
    // A working file next to the project's own file; this command must leave it in place.
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + Hex(Done) + ".plp", "processed"));
    ASSERT_TRUE(WriteFileBytes(
        ProjectsDir + "prj_tree",
        QString("/pr/\r\n\t/f/+F\r\n\t\t/p/%1\r\n\t/p/%2\r\n").arg(Hex(Done), Hex(Open)).toUtf8()));
    Start();
    Window->actDeleteCompletedProjects->trigger();
    EXPECT_EQ(NodeOf("Done"), nullptr);
    EXPECT_TRUE(NodeOf("Open"));
    // The project's own file, named after its hex index, is gone.
    EXPECT_FALSE(QFile::exists(ProjectsDir + Hex(Done)));
    EXPECT_TRUE(QFile::exists(ProjectsDir + Hex(Done) + ".plp"));
    EXPECT_TRUE(QFile::exists(Dest("Done") + "/sub/kept.jpg"));
}

TEST_F(TreeCommandsTest, DeletingAFolderDeletesItsProjectsFilesAndWorkingFiles)
{
    // Deleting a project now also deletes its downloaded files, as `Start` copies this flag into
    // the settings.
    DeleteFiles = true;
    const int32_t A = MakeFileProject("A", {{"sub/a.jpg", 0, 0, QByteArray("a")}});
    const int32_t B = MakeFileProject("B", {{"b.jpg", 0, 0, QByteArray("b")}});
    const int32_t C = MakeFileProject("C", {{"c.jpg", 0, 0, QByteArray("c")}});
    const int32_t Keep = MakeFileProject("Keep", {{"k.jpg", 0, 0, QByteArray("k")}});
    // An empty folder of some other project, which the deletion must not clear away as empty
    // folders.
    QDir().mkpath(FHome.filePath("downloads/Other/empty")); // another project's empty folders
    // The file list ".plf" is there already.
    for (int32_t I : {A, B, C})
        for (const char *Ext : {".plp", ".plr", ".plq", ".pla", ".plt", ".db3"})
            ASSERT_TRUE(WriteFileBytes(ProjectsDir + Hex(I) + Ext, "w"));
    ASSERT_TRUE(QFile::exists(ProjectsDir + Hex(A) + ".plf"));
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + Hex(A) + ".thumbs", "t"));
    // Top holds A, folder Sub (with C) and B; Keep stays at the root outside Top.
    ASSERT_TRUE(
        WriteFileBytes(ProjectsDir + "prj_tree",
                       QString("/pr/\r\n\t/f/+Top\r\n\t\t/p/%1\r\n\t\t/f/+Sub\r\n\t\t\t/p/%2\r\n\t\t/p/%3\r\n"
                               "\t/p/%4\r\n")
                           .arg(Hex(A), Hex(C), Hex(B), Hex(Keep))
                           .toUtf8()));
    Start();
    Select("Top");
    // `UpdateActions` must run so the delete action is enabled for a folder node.
    Window->UpdateActions();
    ASSERT_TRUE(Window->actDeleteProject->isEnabled());
    Window->actDeleteProject->trigger();
    EXPECT_EQ(TreeShape().mid(1), QStringList({"My Projects +", "\tKeep"}));
    EXPECT_EQ(Window->Projects()->Count(), 1);
    for (int32_t I : {A, B, C}) {
        EXPECT_FALSE(QFile::exists(ProjectsDir + Hex(I)));
        for (const char *Ext : {".plp", ".plr", ".plf", ".plq", ".pla", ".plt", ".db3"})
            EXPECT_FALSE(QFile::exists(ProjectsDir + Hex(I) + Ext)) << Ext;
    }
    EXPECT_FALSE(QFile::exists(ProjectsDir + Hex(A) + ".thumbs"));
    EXPECT_FALSE(QFile::exists(Dest("A") + "/sub/a.jpg"));
    // A's destination folder goes too, once its only subfolder has been emptied.
    EXPECT_FALSE(QFileInfo::exists(Dest("A")));
    EXPECT_FALSE(QFile::exists(Dest("B") + "/b.jpg"));
    EXPECT_TRUE(QFileInfo::exists(FHome.filePath("downloads/Other/empty")));
    EXPECT_TRUE(QFile::exists(Dest("Keep") + "/k.jpg"));
    EXPECT_TRUE(QFile::exists(ProjectsDir + Hex(Keep)));
}

TEST_F(TreeCommandsTest, ShiftSendsFilesToTheTrashWhenRecyclingIsOff)
{
    DeleteFiles = true;
    MakeFileProject("T", {{"t.jpg", 0, 0, QByteArray("trash me")}});
    Start();
    Select("T");
    // Shift has to be held while the action runs, as a keyboard modifier the action can read.
    QTest::keyPress(Window.get(), Qt::Key_Shift, Qt::ShiftModifier);
    ASSERT_TRUE(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
    Window->actDeleteProject->trigger();
    QTest::keyRelease(Window.get(), Qt::Key_Shift);
    EXPECT_EQ(NodeOf("T"), nullptr);
    EXPECT_FALSE(QFile::exists(Dest("T") + "/t.jpg"));
    bool InTrash = false;
    // Searches the whole test home for t.jpg (any suffix); a copy on a path containing "Trash"
    // shows the file went to the trash.
    QDirIterator It(FHome.path(), {"t.jpg*"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (It.hasNext())
        InTrash |= It.next().contains("Trash");
    EXPECT_TRUE(InTrash);
}

TEST_F(TreeCommandsTest, DeletedProjectsLeaveTheQueuedLinksWindow)
{
    MakeFileProject("Q", {});
    MakeFileProject("Done", {}, psFinished);
    Start();
    Select("Q");
    // Opens the queued links window bound to project Q before it is deleted.
    ShowQueueList(ProjectOf("Q"));
    ASSERT_TRUE(frmQueueList);
    TIGProject *Q = ProjectOf("Q");
    ASSERT_EQ(frmQueueList->Project(), Q);
    Window->actDeleteProject->trigger();
    EXPECT_EQ(NodeOf("Q"), nullptr);
    // Bound to whatever is selected now, never to the freed project.
    EXPECT_NE(frmQueueList->Project(), Q);
    EXPECT_EQ(frmQueueList->Project(), GetProjectFromNode(Window->tvProjects->currentItem()));

    ShowQueueList(ProjectOf("Done"));
    Window->actDeleteCompletedProjects->trigger();
    EXPECT_EQ(NodeOf("Done"), nullptr);
    // After the finished project is deleted, the window is bound to no project.
    EXPECT_EQ(frmQueueList->Project(), nullptr);
    frmQueueList->hide();
}

// The remembered file of a big project is selected and shown in every view
// style, whether the project is chosen by hand or takes the place of one just
// deleted; the list shows it too, not the part where the rows were laid out
// first.
TEST_F(TreeCommandsTest, TheRememberedFileOfABigListIsScrolledIntoView)
{
    QList<TFixtureFile> Files;
    // File names are numbered from 1, so f1226.jpg is row 1225 after sorting.
    for (int i = 1; i <= 2500; ++i)
        Files.append({QString::asprintf("f%04d.jpg", i), 0, 0, QByteArray()});
    const int32_t Gone = MakeFileProject("Gone", {{"g.jpg", 0, 0, QByteArray("g")}});
    const int32_t Big = MakeFileProject("Big", Files);
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + "prj_tree",
                               QString("/pr/\r\n\t/p/%1\r\n\t/p/%2\r\n").arg(Hex(Gone), Hex(Big)).toUtf8()));
    Remember = true;
    Start();
    const struct {
        int ViewTag; // 0 list, 1 details, 2 thumbnails
        bool AfterDelete;
    } Cases[] = {{2, false}, {0, false}, {1, false}, {2, true}};
    for (const auto &C : Cases) {
        SCOPED_TRACE(testing::Message() << "view " << C.ViewTag << (C.AfterDelete ? ", after a delete" : ""));
        Window->ChangeViewStyle(C.ViewTag);
        ProjectOf("Big")->SetLastSelectedFile(Dest("Big") + "/f1226.jpg");
        if (C.AfterDelete) {
            Select("Gone");
            // Deleting Gone must select Big, the next project, and so restore its remembered file.
            Window->actDeleteProject->trigger();
            ASSERT_EQ(NodeOf("Gone"), nullptr);
            ASSERT_EQ(Window->tvProjects->currentItem(), NodeOf("Big"));
        } else {
            Select("My Projects");
            Select("Big");
        }
        ASSERT_EQ(Model()->rowCount(), 2500);
        ASSERT_EQ(Window->lvImages->SelectedRows(), QList<int>{1225});
        QAbstractItemView *View = Window->lvImages->CurrentView();
        const QModelIndex Row = Model()->index(1225, 0);
        const auto Shown = [&] { return View->viewport()->rect().intersects(View->visualRect(Row)); };
        EXPECT_TRUE(WaitFor(Shown, 3000));
        // Checked again after 300 ms, so a later layout pass has not scrolled the row back out of
        // view.
        QTest::qWait(300);
        EXPECT_TRUE(Shown());
        // The information line counts as every other message does.
        EXPECT_TRUE(WaitFor([&] { return Window->panImgInfo->text().startsWith("1,226 of 2,500 "); }, 3000))
            << Window->panImgInfo->text().toStdString();
    }

    // Once the user has scrolled away from it, laying the rows out again no
    // longer brings the selected file back into view.
    Window->ChangeViewStyle(2);
    Select("My Projects");
    Select("Big");
    QAbstractItemView *View = Window->lvImages->CurrentView();
    const QModelIndex Row = Model()->index(1225, 0);
    const auto Shown = [&] { return View->viewport()->rect().intersects(View->visualRect(Row)); };
    ASSERT_TRUE(WaitFor(Shown, 3000));
    QTest::qWait(300);
    // Wheel events scroll the view until the row is off screen, with at most ten tries.
    for (int i = 0; i < 10 && Shown(); ++i) {
        const QPoint At(5, 5);
        QWheelEvent E(At, View->viewport()->mapToGlobal(At), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(View->viewport(), &E);
    }
    ASSERT_FALSE(Shown());
    // A relayout after the user scrolled must not scroll the selected row back into view.
    Window->lvImages->Relayout();
    QTest::qWait(300);
    EXPECT_FALSE(Shown());
}

TEST_F(FileListTest, DraggingAFileOutCarriesItsPathOnly)
{
    MakeStandardProject();
    Start();
    Select("Pics");
    Window->SelectImageItem(1);
    // The focused row b10.png gives exactly one local file URL, its full path.
    std::unique_ptr<QMimeData> Data(Model()->mimeData({Model()->index(1, 0)}));
    ASSERT_TRUE(Data);
    EXPECT_EQ(Data->urls(), QList<QUrl>({QUrl::fromLocalFile(Dest("Pics") + "/b10.png")}));
    // A missing file, or a row that is not the focused one, gives nothing.
    EXPECT_EQ(Model()->mimeData({Model()->index(0, 0)}), nullptr);
    Window->SelectImageItem(2);
    EXPECT_EQ(Model()->mimeData({Model()->index(2, 0)}), nullptr);
}

TEST(MainHelpers, FormatThousandsAndDuration)
{
    EXPECT_EQ(FormatThousands(7), "7");
    EXPECT_EQ(FormatThousands(1234), "1,234");
    EXPECT_EQ(FormatThousands(1234567), "1,234,567");
    EXPECT_EQ(FormatThousands(100000), "100,000");
    // Durations are in microseconds: 3725000000 is 3725 s, that is 1 h 2 min 5 s.
    EXPECT_EQ(FormatDuration(3725000000LL), "01:02:05");
    EXPECT_EQ(FormatDuration(std::numeric_limits<qint64>::min()), "N/A");
    // 360000 s is 100 hours; the hour field is not limited to two digits.
    EXPECT_EQ(FormatDuration(360000LL * 1000000), "100:00:00");
    // 4995000 us is 4.995 s and shows as 5 seconds.
    EXPECT_EQ(FormatDuration(4995000), "00:00:05");
    // Only the leading tabs are removed; the trailing tab stays.
    EXPECT_EQ(StripLeadingTabs("\t\t/p/x\t"), "/p/x\t");
}

} // namespace

// The names and properties are read in full at the window's default size, in
// the list and in the details view, also for rows that arrive while the
// project runs: no column or item is narrower than its text.
TEST_F(FileListTest, EveryTextOfTheListIsShownInFull)
{
    // A long name, and sides in five digits stored through `StoreSides`, make the widest texts of
    // the name and properties columns.
    QList<TFixtureFile> Files{{"a_picture_of_the_day_in_the_gallery.png", 20000, 15000, Png(8, 8)}};
    for (int i = 1; i <= 12; ++i)
        Files << TFixtureFile{QString::asprintf("g1_pic%03d.png", i), 1200, 1600, Png(8, 8)};
    MakeFileProject("Gallery", Files, psStopped, true);
    // A project with files shows in bold among the rows of its folder.
    MakeFileProject("Wallpapers of the Mountains and the Lakes of the North", Files, psStopped);
    // A large video: its size in kilobytes has seven digits.
    QFile Big(Dest("Gallery") + "/g1_pic012.png");
    // A sparse 3,000,000,000-byte file; in kilobytes (about 2.9 to 3 million) its size needs seven
    // digits.
    ASSERT_TRUE(Big.resize(qint64(3) * 1000 * 1000 * 1000));
    Big.close();
    Start(false);
    Select("Gallery");
    const auto Check = [this](const char *Name) {
        for (const auto &[Tag, View] : {std::pair{0, "list"}, {1, "details"}}) {
            Window->ChangeViewStyle(Tag);
            // The short wait lets the new view lay itself out before its cells are checked.
            QTest::qWait(100);
            QAbstractItemView *Shown = Window->lvImages->CurrentView();
            // `CutTexts` lists every text the view shows cut off, so an empty list means all are
            // shown in full.
            EXPECT_EQ(celltexts::CutTexts(Shown), QStringList()) << Name << ", " << View;
            // Wide enough, and not much wider: the list keeps its columns of names.
            int Widest = 0;
            for (int Row = 0; Row < Model()->rowCount(); ++Row)
                Widest = std::max(Widest, Shown->fontMetrics().horizontalAdvance(Cell(Row, 0)));
            const int Room = Tag == 0 ? Shown->visualRect(Model()->index(0, 0)).width()
                                      : Window->lvImages->ReportView()->columnWidth(0);
            // Only an upper bound of the widest name plus 60 is checked: always for the list, and
            // for details only when column 0 is wider than the viewport.
            if (Tag == 0 || Room > Shown->viewport()->width())
                EXPECT_LE(Room, Widest + 60) << Name << ", " << View;
        }
    };
    Check("opened");
    TIGProject *P = ProjectOf("Gallery");
    for (const QString &Name :
         {QStringLiteral("g1_picture_that_arrived_while_the_project_ran.png"), QStringLiteral("g2.png")}) {
        const QString Path = Dest("Gallery") + "/" + Name;
        ASSERT_TRUE(WriteFileBytes(Path, Png(8, 8)));
        // Both names arrive through `OnAddImage`, as during a download, and the first is longer
        // than any name shown before.
        P->OnAddImage(P, P->FileList()->AddRec(Path, "http://127.0.0.1:1/" + Name, QString(), 0, 0, true));
    }
    ASSERT_EQ(Model()->rowCount(), 15);
    Check("grown");
    // The root shows folders and projects, and its texts must also fit.
    Window->tvProjects->setCurrentItem(Window->ProjectRoot());
    QTest::qWait(100);
    EXPECT_EQ(celltexts::CutTexts(Window->lvImages->CurrentView()), QStringList()) << "folder";
}
