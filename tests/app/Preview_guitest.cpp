// The preview pane: pictures, GIFs, the information line, the error panel
// and its repairs, archive entries, navigation and the slideshow.

#include "ArchiveExtractor.h"
#include "FileListView.h"
#include "FullScreen.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "PreviewMedia.h"
#include "PropImage.h"
#include "RecordingUserSeam.h"
#include "StatusPanel.h"
#include "VideoWindow.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <tuple>

using namespace previewmedia;

class PreviewTest : public MainWindowTest
{
protected:
    QString Dest() const { return FHome.filePath("downloads/Pics/"); }

    // A project "Pics" listing the files (paths relative to its folder, made
    // beforehand by the test), shown in the file list.
    TIGProject *ShowProject(const QStringList &Files)
    {
        MakeProjectFile("Pics", "http://127.0.0.1/");
        StartWindow();
        TIGProject *P = ProjectOf("Pics");
        EXPECT_NE(P, nullptr);
        for (const QString &F : Files)
            P->FileList()->AddRec(Dest() + F, "http://127.0.0.1/" + F, QString(), 0, 0, true);
        Window->tvProjects->setCurrentItem(NodeOf("Pics"));
        WaitPreview();
        return P;
    }
    void WaitPreview()
    {
        QTest::qWait(1);
        EXPECT_TRUE(WaitFor([this] { return !Window->PreviewTimer->isActive(); }));
    }
    void Select(int Row)
    {
        Window->SelectImageItem(Row);
        WaitPreview();
    }
    int Current() const
    {
        const QList<int> Rows = Window->lvImages->SelectedRows();
        return Rows.size() == 1 ? Rows.first() : -1;
    }
    QString Info() const { return Window->panImgInfo->text(); }
    void Make(const QString &Name, int W = 64, int H = 48)
    {
        QDir().mkpath(QFileInfo(Dest() + Name).path());
        ASSERT_TRUE(MakePicture(Dest() + Name, W, H));
    }
};

TEST_F(PreviewTest, LargeJpegShrunkDecodesAtTheReductionThatKeepsTwiceTheBox)
{
    Make("big.jpg", 4000, 3000);
    ShowProject({"big.jpg"});
    ASSERT_EQ(Current(), 0);
    EXPECT_EQ(Window->CurrentFileType(), ftImage);
    EXPECT_TRUE(Info().contains(" / 4000 x 3000 (12.0 mp) / ")) << Info().toStdString();
    EXPECT_TRUE(Info().startsWith("1 of 1 / big.jpg / ")) << Info().toStdString();
    EXPECT_EQ(Window->panImgInfo->toolTip(), Info());

    // The box of the edge case: 1/4 scale.
    QImage Bitmap;
    ASSERT_TRUE(Window->LoadPic(Dest() + "big.jpg", Bitmap, 900, 700));
    EXPECT_EQ(Bitmap.size(), QSize(1000, 750));
    EXPECT_EQ(Window->BitmapW(), 4000);
    EXPECT_EQ(Window->BitmapH(), 3000);
    // Other boxes: full size, 1/2 and at most 1/8.
    const struct {
        int BoxW, BoxH;
        QSize Decoded;
    } Cases[] = {
        {2000, 1500, {4000, 3000}}, {1000, 750, {2000, 1500}}, {10, 10, {500, 375}}, {0, 0, {4000, 3000}}};
    for (const auto &C : Cases) {
        ASSERT_TRUE(Window->LoadPic(Dest() + "big.jpg", Bitmap, C.BoxW, C.BoxH));
        EXPECT_EQ(Bitmap.size(), C.Decoded) << C.BoxW;
    }
}

TEST_F(PreviewTest, ActualSizeScrollsAndALeftDragScrolls)
{
    Make("big.jpg", 4000, 3000);
    ShowProject({"big.jpg"});
    Window->actFit->trigger();
    EXPECT_FALSE(Window->actFit->isChecked());
    EXPECT_FALSE(ImageShrink);
    WaitPreview();
    EXPECT_EQ(Window->PreviewBitmap().size(), QSize(4000, 3000));
    QScrollBar *H = Window->sbxImage->horizontalScrollBar();
    QScrollBar *V = Window->sbxImage->verticalScrollBar();
    ASSERT_GT(H->maximum(), 0);
    ASSERT_GT(V->maximum(), 0);
    H->setValue(500);
    V->setValue(500);
    TPropImage *Image = Window->imgPreview;
    // Points are given in the scroll box; the picture moves under the mouse.
    auto Send = [&](QEvent::Type Type, QPoint InBox, Qt::MouseButtons Buttons) {
        const QPoint At = InBox - Image->pos();
        QMouseEvent E(Type, At, Image->mapToGlobal(At), Qt::LeftButton, Buttons, Qt::NoModifier);
        QApplication::sendEvent(Image, &E);
    };
    // Dragging left and up by 100 and 40 pixels shows what lies right and below.
    Send(QEvent::MouseButtonPress, QPoint(200, 200), Qt::LeftButton);
    Send(QEvent::MouseMove, QPoint(150, 180), Qt::LeftButton);
    Send(QEvent::MouseMove, QPoint(100, 160), Qt::LeftButton);
    Send(QEvent::MouseButtonRelease, QPoint(100, 160), Qt::NoButton);
    EXPECT_EQ(H->value(), 600);
    EXPECT_EQ(V->value(), 540);
    EXPECT_TRUE(Info().contains(" / 4000 x 3000 (12.0 mp) / "));
}

TEST_F(PreviewTest, LongNamesAreShortenedBeforeTheirExtension)
{
    const QString Name = QString(65, 'a') + ".jpeg";
    ASSERT_EQ(Name.size(), 70);
    EXPECT_EQ(TfrmPelmora::ShortInfoName(Name), QString(53, 'a') + "...jpeg");
    EXPECT_EQ(TfrmPelmora::ShortInfoName(QString(60, 'b')), QString(60, 'b'));
    EXPECT_EQ(TfrmPelmora::ShortInfoName(QString(61, 'c')), QString(58, 'c') + "..");
    Make(Name);
    ShowProject({Name});
    EXPECT_TRUE(Info().contains(" / " + QString(53, 'a') + "...jpeg / ")) << Info().toStdString();
}

// In a narrow window the information line ends with "…" where it is cut, and
// its tooltip holds the whole line as the text it is.
TEST_F(PreviewTest, InfoLineInANarrowWindowEndsWithAnEllipsisAndTheTooltipHasItAll)
{
    const QString Name = "g2_pic05 <b>x<b>.jpg";
    Make(Name);
    Make("other.jpg");
    ShowProject({"other.jpg", Name});
    for (int Row = 0; Row < Window->FileList()->Count(); ++Row)
        if (Window->FileList()->Strings(Row) == Dest() + Name)
            Select(Row);
    ASSERT_TRUE(Info().contains(" / " + Name + " / ")) << Info().toStdString();
    const auto *Line = dynamic_cast<TStatusPanel *>(static_cast<QLabel *>(Window->panImgInfo));
    ASSERT_TRUE(Line) << "the information line cuts its text without an ellipsis";
    for (const int Width : {1200, 480}) {
        SCOPED_TRACE(Width);
        Window->resize(Width, 600);
        QTest::qWait(50);
        const QString Shown = Line->ShownText();
        if (Width > 1000) {
            EXPECT_EQ(Shown, Info());
        } else {
            EXPECT_TRUE(Shown.endsWith(QChar(0x2026))) << Shown.toStdString();
            EXPECT_TRUE(Info().startsWith(Shown.chopped(1))) << Shown.toStdString();
        }
        const QString Tip = Line->toolTip();
        QTextDocument Read;
        Read.setHtml(Tip);
        EXPECT_EQ(Qt::mightBeRichText(Tip) ? Read.toPlainText() : Tip, Info()) << Tip.toStdString();
    }
}

TEST_F(PreviewTest, GifWithOneFrameIsAPictureWithTwoFramesItPlaysWithoutTheBar)
{
    QDir().mkpath(Dest());
    ASSERT_TRUE(MakeGif(Dest() + "a_one.gif", 1));
    ASSERT_TRUE(MakeGif(Dest() + "b_two.gif", 2));
    ShowProject({"a_one.gif", "b_two.gif"});
    Select(0);
    EXPECT_EQ(Window->CurrentFileType(), ftImage) << Window->lblError->text().toStdString();
    EXPECT_FALSE(Window->AnimatedGif());
    EXPECT_NE(Window->imgPreview->Bitmap(), nullptr);
    EXPECT_FALSE(Window->panPlayer->isVisible());
    Select(1);
    EXPECT_EQ(Window->CurrentFileType(), ftVideo);
    EXPECT_TRUE(Window->AnimatedGif());
    EXPECT_TRUE(Window->panPlayer->isVisible());
    EXPECT_FALSE(Window->panPlayerNav->isVisible());
    ASSERT_NE(Window->GifMovie(), nullptr);
    EXPECT_EQ(Window->imgPreview->Bitmap(), nullptr);
    EXPECT_TRUE(Info().contains(" / b_two.gif / 1 x 1 / ")) << Info().toStdString();
    // Back to a picture: the player is gone.
    Select(0);
    EXPECT_FALSE(Window->panPlayer->isVisible());
    EXPECT_EQ(Window->GifMovie(), nullptr);
}

TEST_F(PreviewTest, AnAnimatedGifPlaysLoopingWhateverAutoplaySays)
{
    QDir().mkpath(Dest());
    ASSERT_TRUE(MakeGif(Dest() + "a.gif", 3));
    ASSERT_TRUE(MakeGif(Dest() + "b_once.gif", 3, false));
    Make("c.jpg");
    const bool SavedAutoPlay = AutoPlayAudioVideo;
    ShowProject({"a.gif", "b_once.gif", "c.jpg"});
    struct TCase {
        bool AutoPlay;
        int Row;
    } Cases[] = {{false, 0}, {false, 1}, {true, 0}, {true, 1}};
    for (const TCase &C : Cases) {
        SCOPED_TRACE(testing::Message() << "autoplay " << C.AutoPlay << " row " << C.Row);
        Window->SetAutoPlayChecked(C.AutoPlay);
        AutoPlayAudioVideo = C.AutoPlay;
        Select(2);
        Select(C.Row);
        ASSERT_TRUE(Window->AnimatedGif());
        QMovie *Movie = Window->GifMovie();
        ASSERT_NE(Movie, nullptr);
        EXPECT_TRUE(Window->panPlayer->isVisible());
        EXPECT_EQ(Movie->state(), QMovie::Running);
        // Round and round: the last frame is followed by the first, twice.
        int Wraps = 0;
        int Last = Movie->currentFrameNumber();
        const auto Watch = QObject::connect(Movie, &QMovie::frameChanged, Movie, [&](int Frame) {
            if (Frame < Last)
                ++Wraps;
            Last = Frame;
        });
        EXPECT_TRUE(WaitFor([&] { return Wraps >= 2; }, 5000)) << Wraps;
        EXPECT_EQ(Movie->state(), QMovie::Running);
        QObject::disconnect(Watch);
    }
    // Space still pauses it.
    QMovie *Movie = Window->GifMovie();
    Window->btnPlayerStartOrPause->click();
    EXPECT_EQ(Movie->state(), QMovie::Paused);
    AutoPlayAudioVideo = SavedAutoPlay;
}

TEST_F(PreviewTest, MissingFileOffersRepairsAndRemovingDropsIt)
{
    Make("a.jpg");
    Make("b.jpg");
    TIGProject *P = ShowProject({"a.jpg", "b.jpg"});
    ASSERT_TRUE(QFile::remove(Dest() + "b.jpg"));
    Select(1);
    EXPECT_EQ(Window->CurrentFileType(), ftError);
    EXPECT_TRUE(Window->panError->isVisible());
    EXPECT_EQ(Window->lblError->text(), "File not found: " + Dest() + "b.jpg");
    EXPECT_TRUE(Window->btnRemoveNonExistingItems->isVisible());
    EXPECT_TRUE(Window->btnSpecifyNewLocation->isVisible());
    QTest::mouseClick(Window->btnRemoveNonExistingItems, Qt::LeftButton);
    WaitPreview();
    EXPECT_EQ(P->FileList()->Count(), 1);
    EXPECT_EQ(P->FileList()->Strings(0), Dest() + "a.jpg");
    EXPECT_EQ(Window->FileList()->Count(), 1);
    EXPECT_FALSE(Window->panError->isVisible());
}

TEST_F(PreviewTest, UnreadablePictureShowsTheErrorWithoutRepairs)
{
    QDir().mkpath(Dest());
    ASSERT_TRUE(WriteFileBytes(Dest() + "bad.jpg", "not a picture"));
    ShowProject({"bad.jpg"});
    EXPECT_EQ(Window->lblError->text(), "Invalid image file \"" + Dest() + "bad.jpg\"");
    EXPECT_TRUE(Window->panError->isVisible());
    EXPECT_FALSE(Window->btnRemoveNonExistingItems->isVisible());
    EXPECT_FALSE(Window->btnSpecifyNewLocation->isVisible());
}

TEST_F(PreviewTest, SpecifyNewLocationMovesPathsOnlyWhenFilesAreThere)
{
    Make("sub/a.jpg");
    Make("b.jpg");
    TIGProject *P = ShowProject({"sub/a.jpg", "b.jpg"});
    const QStringList Before = {P->FileList()->Strings(0), P->FileList()->Strings(1)};
    // The files move away; a folder with another letter case is another folder.
    const QString Moved = FHome.filePath("moved/");
    const QString Empty = FHome.filePath("Moved/");
    QDir().mkpath(Moved + "sub");
    QDir().mkpath(Empty);
    ASSERT_TRUE(QFile::rename(Dest() + "sub/a.jpg", Moved + "sub/a.jpg"));
    ASSERT_TRUE(QFile::rename(Dest() + "b.jpg", Moved + "b.jpg"));
    // The old folder is gone as a whole: the picker starts at its parent, not
    // in the working directory.
    ASSERT_TRUE(QDir(Dest()).removeRecursively());
    Select(0);
    ASSERT_TRUE(Window->btnSpecifyNewLocation->isVisible());

    auto Choose = [this](const QString &Folder) {
        WhenModalShown([this, Folder](QWidget *Dialog) {
            auto *Files = qobject_cast<QFileDialog *>(Dialog);
            ASSERT_NE(Files, nullptr);
            EXPECT_EQ(Files->windowTitle(), "Select destination folder");
            EXPECT_EQ(Files->directory().absolutePath(), FHome.filePath("downloads"));
            Files->setDirectory(Folder);
            static_cast<QDialog *>(Files)->done(QDialog::Accepted);
        });
    };
    {
        TRecordingUserSeam Seam;
        Choose(Empty);
        QTest::mouseClick(Window->btnSpecifyNewLocation, Qt::LeftButton);
        ASSERT_EQ(Seam.Shown.size(), 1);
        EXPECT_EQ(Seam.Shown[0].Text, "Files not found.");
        EXPECT_EQ(Seam.Shown[0].Kind, TMsgBoxKind::mbWarning);
        EXPECT_EQ(P->FileList()->Strings(0), Before[0]);
        EXPECT_EQ(P->FileList()->Strings(1), Before[1]);
    }
    WaitPreview();
    {
        TRecordingUserSeam Seam;
        Choose(Moved);
        QTest::mouseClick(Window->btnSpecifyNewLocation, Qt::LeftButton);
        ASSERT_EQ(Seam.Shown.size(), 1);
        EXPECT_EQ(Seam.Shown[0].Text, "All files have been found! 2 files taken.");
        QStringList After = {P->FileList()->Strings(0), P->FileList()->Strings(1)};
        After.sort();
        EXPECT_EQ(After, QStringList({Moved + "b.jpg", Moved + "sub/a.jpg"}));
        EXPECT_EQ(P->DestinationDir(), Moved);
        // The list knew no sizes: the files are taken as found ones, which
        // the program never deletes or moves; their sizes are known now.
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(P->FileList()->GetIsFound(i));
            EXPECT_TRUE(P->FileList()->FileSizeMatches(i, QFileInfo(P->FileList()->Strings(i)).size()));
        }
    }
    WaitPreview();
    EXPECT_FALSE(Window->panError->isVisible());
    EXPECT_EQ(Window->CurrentFileType(), ftImage);
}

TEST_F(PreviewTest, SpecifyNewLocationWithSomeFilesMissingSaysSo)
{
    Make("a.jpg");
    Make("b.jpg");
    TIGProject *P = ShowProject({"a.jpg", "b.jpg"});
    const QString Moved = FHome.filePath("moved/");
    QDir().mkpath(Moved);
    ASSERT_TRUE(QFile::rename(Dest() + "a.jpg", Moved + "a.jpg"));
    ASSERT_TRUE(QFile::remove(Dest() + "b.jpg"));
    Select(0);
    TRecordingUserSeam Seam;
    WhenModalShown([Moved](QWidget *Dialog) {
        auto *Files = qobject_cast<QFileDialog *>(Dialog);
        Files->setDirectory(Moved);
        static_cast<QDialog *>(Files)->done(QDialog::Accepted);
    });
    QTest::mouseClick(Window->btnSpecifyNewLocation, Qt::LeftButton);
    ASSERT_EQ(Seam.Shown.size(), 1);
    EXPECT_EQ(
        Seam.Shown[0].Text,
        "1 file taken. Some files not found, try to remove non-existing items and re-download the project.");
    EXPECT_TRUE(P->FileList()->IndexOf(Moved + "a.jpg") >= 0);
    EXPECT_TRUE(P->FileList()->IndexOf(Moved + "b.jpg") >= 0);
}

TEST_F(PreviewTest, UnknownTypeShowsTheInformationPanelAndNoPicture)
{
    QDir().mkpath(Dest());
    ASSERT_TRUE(WriteFileBytes(Dest() + "notes.zzq", "some bytes"));
    ASSERT_TRUE(WriteFileBytes(Dest() + "pack.zip", "PK"));
    ShowProject({"notes.zzq", "pack.zip"});
    Select(0);
    EXPECT_EQ(Window->CurrentFileType(), ftOther);
    EXPECT_TRUE(Window->panFileInfo->isVisible());
    EXPECT_EQ(Window->imgPreview->Bitmap(), nullptr);
    EXPECT_FALSE(Window->panPlayer->isVisible());
    EXPECT_EQ(Window->lblFileNameValue->text(), "notes.zzq");
    EXPECT_EQ(Window->lblFileSizeValue->text(), FormatByteSize(10));
    EXPECT_FALSE(Window->btnViewArchive->isVisible());
    EXPECT_EQ(Info(), "1 of 2 - notes.zzq - " + FormatKiloBytes(10));
    Select(1);
    EXPECT_TRUE(Window->btnViewArchive->isVisible());
    // Nothing selected: the pane is empty.
    Window->lvImages->Selection()->clearSelection();
    WaitPreview();
    EXPECT_FALSE(Window->panFileInfo->isVisible());
    EXPECT_TRUE(Info().isEmpty());
    EXPECT_EQ(Window->lblCurrentFolder->text(), "< no file selected >");
}

TEST_F(PreviewTest, ArchiveEntriesAreExtractedOnceAndTheFolderEmptiedBeforeThe21st)
{
    const QString Src = FHome.filePath("zipsrc/");
    QDir().mkpath(Src);
    QStringList Names;
    for (int i = 0; i < 21; ++i) {
        const QString Name = QString("e%1.jpg").arg(i, 2, 10, QChar('0'));
        ASSERT_TRUE(MakePicture(Src + Name, 8, 8));
        Names << Src + Name;
    }
    QDir().mkpath(Dest());
    QString Error;
    ASSERT_TRUE(previewmedia::Run("zip", QStringList{"-q", "-j", Dest() + "pack.zip"} + Names, &Error))
        << Error.toStdString();
    ShowProject({"pack.zip"});
    Window->lvImagesDblClick();
    QTreeWidgetItem *Archive = Window->tvProjects->currentItem();
    ASSERT_TRUE(IsArchiveNode(Archive));
    WaitPreview();
    ASSERT_EQ(Window->FileList()->Count(), 21);
    EXPECT_EQ(Window->ExtractedTempFiles(), 1);
    const QString Temp = Window->ArchiveExtractor()->TempDir();
    // The same entry again: no new extraction.
    Window->lvImages->Selection()->clearSelection();
    WaitPreview();
    Select(0);
    EXPECT_EQ(Window->ExtractedTempFiles(), 1);
    EXPECT_EQ(Window->CurrentFileType(), ftImage);
    EXPECT_TRUE(Window->CurrentFile().startsWith(Temp));
    for (int i = 1; i < 20; ++i)
        Select(i);
    EXPECT_EQ(Window->ExtractedTempFiles(), 20);
    EXPECT_EQ(QDir(Temp).entryList(QDir::Files).size(), 20);
    Select(20);
    EXPECT_EQ(Window->ExtractedTempFiles(), 1);
    EXPECT_EQ(QDir(Temp).entryList(QDir::Files), QStringList{"e20.jpg"});
    EXPECT_EQ(Window->CurrentFileType(), ftImage);
}

// A picture larger than the preview is fitted into it alike whether it is a
// file of the project or an entry of an archive opened like a folder.
TEST_F(PreviewTest, ArchiveEntriesAreFittedLikeTheProjectsFiles)
{
    const QString Src = FHome.filePath("zipsrc/");
    QDir().mkpath(Src);
    ASSERT_TRUE(MakePicture(Src + "inside.jpg", 800, 600));
    ASSERT_TRUE(MakePicture(Src + "inside.png", 800, 600, "PNG"));
    Make("outside.jpg", 800, 600);
    QString Error;
    ASSERT_TRUE(previewmedia::Run(
        "zip", {"-q", "-j", Dest() + "pack.zip", Src + "inside.jpg", Src + "inside.png"}, &Error))
        << Error.toStdString();
    ImageShrink = true;
    ShowProject({"outside.jpg", "pack.zip"});
    // A preview smaller than the picture.
    Window->resize(880, 620);
    QTest::qWait(50);
    const auto Fitted = [this](const char *What) {
        const QSize Box = Window->sbxImage->viewport()->size();
        ASSERT_TRUE(Box.width() < 800 || Box.height() < 600)
            << What << " " << Box.width() << "x" << Box.height();
        EXPECT_TRUE(Window->imgPreview->Bitmap()) << What;
        EXPECT_FALSE(Window->sbxImage->verticalScrollBar()->isVisible()) << What;
        EXPECT_FALSE(Window->sbxImage->horizontalScrollBar()->isVisible()) << What;
        EXPECT_TRUE(QRect(QPoint(), Box).contains(Window->imgPreview->geometry())) << What;
        const QRect Drawn = Window->imgPreview->DestRect();
        EXPECT_TRUE(Window->imgPreview->rect().contains(Drawn)) << What;
        // Fitted, not cut: the whole picture, in its proportions.
        EXPECT_TRUE(Drawn.width() == Window->imgPreview->width() ||
                    Drawn.height() == Window->imgPreview->height())
            << What;
        EXPECT_NEAR(double(Drawn.width()) / Drawn.height(), 800.0 / 600.0, 0.02) << What;
        EXPECT_TRUE(Info().contains(" / 800 x 600 (0.5 mp) / ")) << What << ": " << Info().toStdString();
    };
    ASSERT_TRUE(Window->actFit->isChecked());
    Select(0);
    ASSERT_EQ(Window->CurrentFileType(), ftImage);
    Fitted("project file");
    Select(1);
    Window->lvImagesDblClick();
    ASSERT_TRUE(IsArchiveNode(Window->tvProjects->currentItem()));
    WaitPreview();
    ASSERT_EQ(Window->FileList()->Count(), 2);
    for (const int Row : {0, 1}) {
        Select(Row);
        ASSERT_EQ(Window->CurrentFileType(), ftImage) << Window->lblError->text().toStdString();
        Fitted(Row == 0 ? "JPEG entry" : "PNG entry");
    }
}

// Two archives with an entry of the same name: each shows its own entry, also
// when the other's was the last one shown.
TEST_F(PreviewTest, AnEntryOfAnotherArchiveWithTheSameNameShowsItsOwnPicture)
{
    for (const auto &[Zip, W, H] : {std::tuple<QString, int, int>{"a", 300, 200}, {"b", 200, 300}}) {
        const QString Src = FHome.filePath("zipsrc-" + Zip + "/");
        QDir().mkpath(Src);
        ASSERT_TRUE(MakePicture(Src + "same.png", W, H, "PNG"));
        QDir().mkpath(Dest());
        QString Error;
        ASSERT_TRUE(previewmedia::Run("zip", {"-q", "-j", Dest() + Zip + ".zip", Src + "same.png"}, &Error))
            << Error.toStdString();
    }
    ShowProject({"a.zip", "b.zip"});
    for (const auto &[Row, Size] :
         {std::pair<int, QString>{0, " / 300 x 200 "}, {1, " / 200 x 300 "}, {0, " / 300 x 200 "}}) {
        SCOPED_TRACE(Row);
        Window->tvProjects->setCurrentItem(NodeOf("Pics"));
        WaitPreview();
        Select(Row);
        Window->lvImagesDblClick();
        ASSERT_TRUE(IsArchiveNode(Window->tvProjects->currentItem()));
        WaitPreview();
        Select(0);
        ASSERT_EQ(Window->CurrentFileType(), ftImage) << Window->lblError->text().toStdString();
        EXPECT_TRUE(Info().contains(Size)) << Info().toStdString();
    }
}

// An archive may hold two entries of the very same name (a hostile one will):
// each row shows its own entry, whichever was shown last.
TEST_F(PreviewTest, EntriesOfTheSameNameInOneArchiveShowTheirOwnPictures)
{
    const QString Src = FHome.filePath("zipsrc-twins/");
    QDir().mkpath(Src);
    ASSERT_TRUE(MakePicture(Src + "wide.png", 300, 200, "PNG"));
    ASSERT_TRUE(MakePicture(Src + "tall.png", 200, 300, "PNG"));
    QDir().mkpath(Dest());
    // zip(1) will not store a name twice; Python's zipfile does, as such archives are.
    const QString Script = "import sys, zipfile\n"
                           "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                           "    z.write(sys.argv[2], 'same.png')\n"
                           "    z.write(sys.argv[3], 'same.png')\n";
    QString Error;
    ASSERT_TRUE(previewmedia::Run(
        "python3", {"-W", "ignore", "-c", Script, Dest() + "twins.zip", Src + "wide.png", Src + "tall.png"},
        &Error))
        << Error.toStdString();
    ShowProject({"twins.zip"});
    Select(0);
    Window->lvImagesDblClick();
    ASSERT_TRUE(IsArchiveNode(Window->tvProjects->currentItem()));
    WaitPreview();
    ASSERT_EQ(Window->lvImages->Model()->rowCount(), 2);
    for (const auto &[Row, Size] : {std::pair<int, QString>{0, " / 300 x 200 "},
                                    {1, " / 200 x 300 "},
                                    {0, " / 300 x 200 "},
                                    {1, " / 200 x 300 "}}) {
        SCOPED_TRACE(Row);
        Select(Row);
        WaitPreview();
        ASSERT_EQ(Window->CurrentFileType(), ftImage) << Window->lblError->text().toStdString();
        EXPECT_TRUE(WaitFor([&] { return Info().contains(Size); }, 3000)) << Info().toStdString();
    }
}

// An entry above the preview ceiling (a quarter of the free space here) is
// not extracted; the error panel says why.
TEST_F(PreviewTest, ArchiveEntryAboveThePreviewCeilingIsNotExtracted)
{
    const QString Src = FHome.filePath("zipsrc/");
    ASSERT_TRUE(WriteFileBytes(Src + "big.jpg", QByteArray(8 * 1024 * 1024, '\0')));
    ASSERT_TRUE(MakePicture(Src + "small.jpg", 8, 8));
    QDir().mkpath(Dest());
    QString Error;
    ASSERT_TRUE(previewmedia::Run(
        "zip", {"-q", "-j", Dest() + "pack.zip", Src + "big.jpg", Src + "small.jpg"}, &Error))
        << Error.toStdString();
    ShowProject({"pack.zip"});
    Window->ArchiveExtractor()->FreeSpace = [](const QString &) { return int64_t(24) * 1024 * 1024; };
    Window->lvImagesDblClick();
    ASSERT_TRUE(IsArchiveNode(Window->tvProjects->currentItem()));
    WaitPreview();
    ASSERT_EQ(Window->FileList()->Count(), 2);
    const QString Temp = Window->ArchiveExtractor()->TempDir();
    Select(0);
    EXPECT_EQ(Window->CurrentFileType(), ftError);
    EXPECT_TRUE(Window->panError->isVisible());
    EXPECT_EQ(Window->lblError->text(),
              "\"big.jpg\" is too large to be extracted for the preview (8.0 MB; the limit is 6.0 MB).");
    EXPECT_FALSE(QFileInfo::exists(Temp + "big.jpg"));
    // A small entry of the same archive still shows.
    Select(1);
    EXPECT_EQ(Window->CurrentFileType(), ftImage);
    EXPECT_FALSE(Window->panError->isVisible());
}

// ---------------------------------------------------------------- navigation

TEST_F(PreviewTest, NextImageFollowsItsOrderAndLoopRules)
{
    // Rows sort folder first: A/1, A/2, B/3, B/4, b/5 (another folder here).
    for (const char *N : {"A/1.jpg", "A/2.jpg", "B/3.jpg", "B/4.jpg", "b/5.jpg"})
        Make(N);
    ShowProject({"A/1.jpg", "A/2.jpg", "B/3.jpg", "B/4.jpg", "b/5.jpg"});
    ASSERT_EQ(Window->FileList()->Count(), 5);
    ASSERT_EQ(Window->FileList()->Strings(4), Dest() + "b/5.jpg");
    const int None = -1;
    const struct {
        int From;
        TMoveOrder Order;
        bool Loop;
        int To;
    } Cases[] = {
        {4, moNext, true, 0},
        {4, moNext, false, 4},
        {1, moNext, false, 2},
        {None, moPrevious, true, 4},
        {None, moPrevious, false, 4},
        {0, moPrevious, true, 4},
        {0, moPrevious, false, 0},
        {3, moPrevious, true, 2},
        {2, moFirst, false, 0},
        {2, moLast, false, 4},
        {0, moNextFolder, false, 2},
        {2, moNextFolder, false, 4},
        {4, moNextFolder, false, 4},
        {3, moPrevFolder, false, 1},
        {4, moPrevFolder, false, 3},
        {1, moPrevFolder, false, 1},
        {None, moNextFolder, false, None},
        {None, moPrevFolder, false, None},
    };
    for (const auto &C : Cases) {
        Window->lvImages->Selection()->clear();
        if (C.From >= 0)
            Window->SelectImageItem(C.From);
        Window->NextImage(C.Order, C.Loop);
        EXPECT_EQ(Current(), C.To) << "from " << C.From << " order " << C.Order << " loop " << C.Loop;
        if (C.To >= 0)
            EXPECT_EQ(Window->lvImages->FocusedRow(), C.To);
    }
    for (int i = 0; i < 20; ++i) {
        Window->NextImage(moRandom, false);
        EXPECT_TRUE(Current() >= 0 && Current() < 5);
    }
    WaitPreview();
}

TEST_F(PreviewTest, NavigationOnAnEmptyListDoesNothing)
{
    QDir().mkpath(Dest());
    ShowProject({});
    ASSERT_EQ(Window->FileList()->Count(), 0);
    for (TMoveOrder O : {moNext, moPrevious, moRandom, moFirst, moLast, moNextFolder, moPrevFolder})
        Window->NextImage(O, true);
    Window->UpdateActions();
    EXPECT_FALSE(Window->actNextImage->isEnabled());
    EXPECT_FALSE(Window->actSlideshow->isEnabled());
    EXPECT_FALSE(Window->actFullscreen->isEnabled());
    Window->SlideshowTimerTimer();
    EXPECT_EQ(Current(), -1);
}

TEST_F(PreviewTest, WheelOverThePreviewMovesWithoutLooping)
{
    Make("1.jpg");
    Make("2.jpg");
    ShowProject({"1.jpg", "2.jpg"});
    auto Wheel = [this](int Delta) {
        QWidget *Target = Window->imgPreview;
        const QPoint At(5, 5);
        QWheelEvent E(At, Target->mapToGlobal(At), QPoint(), QPoint(0, Delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(Target, &E);
        WaitPreview();
    };
    ASSERT_EQ(Current(), 0);
    Wheel(-120);
    EXPECT_EQ(Current(), 1);
    EXPECT_TRUE(Info().startsWith("2 of 2 / 2.jpg"));
    Wheel(-120);
    EXPECT_EQ(Current(), 1);
    Wheel(120);
    EXPECT_EQ(Current(), 0);
    Wheel(120);
    EXPECT_EQ(Current(), 0);
    EXPECT_TRUE(Window->lvImages->CurrentView()->hasFocus());
}

TEST_F(PreviewTest, SlideshowRunsOnItsTimerAndStopsAtTheEnd)
{
    for (const char *N : {"1.jpg", "2.jpg", "3.jpg"})
        Make(N);
    ShowProject({"1.jpg", "2.jpg", "3.jpg"});
    SlideshowOrder = 0;
    Window->SetSlideshowInterval(60);
    Window->UpdateActions();
    Window->actSlideshow->trigger();
    EXPECT_TRUE(Window->actSlideshow->isChecked());
    EXPECT_TRUE(Window->actFullscreen->isChecked());
    EXPECT_TRUE(Window->FullScreenShowing());
    EXPECT_TRUE(Window->SlideshowTimer->isActive());
    EXPECT_TRUE(WaitFor([this] { return Current() == 2; }, 3000));
    QTest::qWait(300);
    EXPECT_EQ(Current(), 2);
    // Reverse walks back; leaving full screen ends the slideshow.
    SlideshowOrder = 1;
    EXPECT_TRUE(WaitFor([this] { return Current() == 0; }, 3000));
    Window->actFullscreen->trigger();
    EXPECT_FALSE(Window->FullScreenShowing());
    EXPECT_FALSE(Window->actSlideshow->isChecked());
    EXPECT_FALSE(Window->SlideshowTimer->isActive());
    EXPECT_TRUE(Window->isVisible());
    EXPECT_EQ(Window->sbxImage->window(), Window.get());
}

// Each time the window shows, the preview takes the style's window-frame
// colour and the lists its window colour, so a palette changed while the
// window was hidden holds once it is back.
TEST_F(PreviewTest, ShowingTheWindowTakesTheStyleColoursOver)
{
    const QPalette Saved = QApplication::palette();
    MakeProjectFile("Pics", "http://127.0.0.1/");
    StartWindow();
    auto Check = [this](const QColor &Frame, const QColor &Window_) {
        for (QWidget *W :
             {static_cast<QWidget *>(Window->imgPreview), Window->sbxImage->viewport(), Window->panPlayer,
              static_cast<QWidget *>(Window->VideoWindow), static_cast<QWidget *>(Window->panImgInfo)}) {
            EXPECT_EQ(W->palette().color(QPalette::Window), Frame) << W->objectName().toStdString();
            EXPECT_TRUE(W->autoFillBackground()) << W->objectName().toStdString();
        }
        for (QWidget *W : {static_cast<QWidget *>(Window->lvImages->ReportView()->viewport()),
                           static_cast<QWidget *>(Window->lvImages->IconView()->viewport()),
                           Window->tvProjects->viewport()})
            EXPECT_EQ(W->palette().color(QPalette::Base), Window_) << W->objectName().toStdString();
    };
    Check(Saved.color(QPalette::Dark), Saved.color(QPalette::Base));

    Window->hide();
    QPalette Other = Saved;
    Other.setColor(QPalette::Dark, QColor(0x12, 0x34, 0x56));
    Other.setColor(QPalette::Base, QColor(0xfe, 0xdc, 0xba));
    QApplication::setPalette(Other);
    Window->show();
    QApplication::processEvents();
    Check(QColor(0x12, 0x34, 0x56), QColor(0xfe, 0xdc, 0xba));
    QApplication::setPalette(Saved);
}

// While full screen holds the picture, a window shown again (from the tray)
// leaves the picture on black.
TEST_F(PreviewTest, ShowingTheWindowDuringFullScreenKeepsThePictureOnBlack)
{
    Make("1.jpg");
    ShowProject({"1.jpg"});
    Window->UpdateActions();
    Window->actFullscreen->trigger();
    ASSERT_TRUE(Window->FullScreenShowing());
    Window->show();
    EXPECT_EQ(Window->imgPreview->palette().color(QPalette::Window), QColor(Qt::black));
    Window->actFullscreen->trigger();
    ASSERT_FALSE(Window->FullScreenShowing());
    EXPECT_EQ(Window->imgPreview->palette().color(QPalette::Window),
              QApplication::palette().color(QPalette::Dark));
}
