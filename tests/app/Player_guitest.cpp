// The full-screen view and the media player of the preview pane.

#include "FileListView.h"
#include "FullScreen.h"
#include "MainWindowFixture.h"
#include "MediaProbe.h"
#include "PreviewMedia.h"
#include "PropImage.h"
#include "VideoWindow.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMediaPlayer>
#include <QMovie>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <climits>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace previewmedia;

namespace
{

// The longest time between two ticks of a 10 ms timer of the window's thread,
// from its start.
class TTickWatch
{
public:
    TTickWatch()
    {
        FTicker.setInterval(10);
        QObject::connect(&FTicker, &QTimer::timeout, [this] {
            const qint64 Now = FClock.elapsed();
            FLongestGap = std::max(FLongestGap, Now - FLastTick);
            FLastTick = Now;
        });
        FClock.start();
        FTicker.start();
    }
    qint64 LongestGap() const { return std::max(FLongestGap, FClock.elapsed() - FLastTick); }

private:
    QElapsedTimer FClock;
    QTimer FTicker;
    qint64 FLastTick = 0, FLongestGap = 0;
};

// Processor time of this process, in milliseconds.
qint64 ProcessorMs()
{
    rusage Use{};
    getrusage(RUSAGE_SELF, &Use);
    return qint64(Use.ru_utime.tv_sec + Use.ru_stime.tv_sec) * 1000 +
           (Use.ru_utime.tv_usec + Use.ru_stime.tv_usec) / 1000;
}

} // namespace

class PlayerTest : public MainWindowTest
{
protected:
    QString Dest() const { return FHome.filePath("downloads/Pics/"); }
    TIGProject *ShowProject(const QStringList &Files)
    {
        MakeProjectFile("Pics", "http://127.0.0.1/");
        StartWindow();
        TIGProject *P = ProjectOf("Pics");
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
    int RowOf(const QString &Name) const
    {
        for (int Row = 0; Row < Window->FileList()->Count(); ++Row)
            if (QFileInfo(Window->FileList()->Strings(Row)).fileName() == Name)
                return Row;
        return -1;
    }
    int Current() const
    {
        const QList<int> Rows = Window->lvImages->SelectedRows();
        return Rows.size() == 1 ? Rows.first() : -1;
    }
    void Make(const QString &Name, int W = 64, int H = 48)
    {
        QDir().mkpath(QFileInfo(Dest() + Name).path());
        ASSERT_TRUE(MakePicture(Dest() + Name, W, H));
    }
    void EnterFullScreen()
    {
        Window->UpdateActions();
        ASSERT_TRUE(Window->actFullscreen->isEnabled());
        Window->actFullscreen->trigger();
        ASSERT_TRUE(Window->FullScreenShowing());
    }
    void Key(int K, const QString &Text = QString())
    {
        QTest::keyClick(Window->frmFullScreen.get(), Qt::Key(K), Qt::NoModifier);
        Q_UNUSED(Text);
        WaitPreview();
    }
    void Char(char C)
    {
        QKeyEvent E(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(C)));
        QApplication::sendEvent(Window->frmFullScreen.get(), &E);
        WaitPreview();
    }
    // Runs the real helper for the trials and the thumbnails, after noting
    // each run (with "--probe" for a trial) and its file in Runs; Cases are
    // lines of a shell "case" on the arguments, for what it does instead.
    void UseNotingHelper(const QString &Runs, const QString &Cases = QString())
    {
        const QString Helper = FHome.filePath("helper.sh");
        ASSERT_TRUE(testutil::WriteFileBytes(
            Helper, QStringLiteral("#!/bin/bash\n"
                                   "if [ \"$1\" = --probe ]; then\n"
                                   "  printf R\n"
                                   "  IFS= read -r -d '' File\n"
                                   "  set -- --probe \"$File\"\n"
                                   "fi\n"
                                   "echo \"$*\" >> '%1'\n"
                                   "case \"$*\" in\n"
                                   "%2"
                                   "esac\n"
                                   "exec '%3' \"$@\"\n")
                        .arg(Runs, Cases, QStringLiteral(PELMORA_BUILD_DIR "/app/pelmora-videothumb"))
                        .toUtf8()));
        QFile::setPermissions(Helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        SetVideoThumbHelper(Helper);
    }
};

// ---------------------------------------------------------------- full screen

TEST_F(PlayerTest, FullScreenTakesTheImageAreaAndGivesItBack)
{
    Make("1.jpg");
    ShowProject({"1.jpg"});
    EnterFullScreen();
    TfrmFullScreen *Form = Window->frmFullScreen.get();
    EXPECT_EQ(Window->sbxImage->window(), Form);
    EXPECT_FALSE(Window->isVisible());
    EXPECT_EQ(Window->imgPreview->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(Window->panPlayerNav->y(), -Window->panPlayerNav->height());
    Key(Qt::Key_Escape);
    EXPECT_FALSE(Window->FullScreenShowing());
    EXPECT_FALSE(Window->actFullscreen->isChecked());
    EXPECT_EQ(Window->sbxImage->window(), Window.get());
    EXPECT_TRUE(Window->isVisible());
    EnterFullScreen();
    Key(Qt::Key_Return);
    EXPECT_FALSE(Window->FullScreenShowing());
}

TEST_F(PlayerTest, FullScreenKeysMoveFitAndMark)
{
    for (const char *N : {"1.jpg", "2.jpg", "3.jpg", "4.jpg"})
        Make(N);
    ShowProject({"1.jpg", "2.jpg", "3.jpg", "4.jpg"});
    Select(1);
    EnterFullScreen();
    const struct {
        int Key;
        int Expected;
    } Moves[] = {{Qt::Key_End, 3},    {Qt::Key_PageDown, 3}, {Qt::Key_PageUp, 2}, {Qt::Key_Home, 0},
                 {Qt::Key_PageUp, 0}, {Qt::Key_PageDown, 1}, {Qt::Key_Right, 2},  {Qt::Key_Down, 3},
                 {Qt::Key_Left, 2},   {Qt::Key_Up, 1}};
    for (const auto &M : Moves) {
        Key(M.Key);
        EXPECT_EQ(Current(), M.Expected) << "key " << M.Key;
    }
    // "*" fits only when not fitted; "/" shows the actual size only when fitted.
    ASSERT_TRUE(Window->actFit->isChecked());
    QSignalSpy FitRuns(Window->actFit, &QAction::triggered);
    Char('*');
    EXPECT_EQ(FitRuns.count(), 0);
    Char('/');
    EXPECT_EQ(FitRuns.count(), 1);
    EXPECT_FALSE(Window->actFit->isChecked());
    Char('/');
    EXPECT_EQ(FitRuns.count(), 1);
    Char('*');
    EXPECT_EQ(FitRuns.count(), 2);
    EXPECT_TRUE(Window->actFit->isChecked());
    // "\" toggles the favourite mark of the file shown.
    Window->UpdateActions();
    const bool Fav = Window->ItemInfo(1)->Fav;
    Char('\\');
    EXPECT_NE(Window->ItemInfo(1)->Fav, Fav);
    // Space plays or pauses.
    QSignalSpy Clicks(Window->btnPlayerStartOrPause, &QToolButton::clicked);
    Key(Qt::Key_Space);
    EXPECT_EQ(Clicks.count(), 1);
    // The wheel changes the file.
    QWheelEvent Wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(Window->frmFullScreen.get(), &Wheel);
    WaitPreview();
    EXPECT_EQ(Current(), 2);
}

TEST_F(PlayerTest, ArrowsScrollAZoomedPictureWhileTheBarShows)
{
    Make("1.jpg", 6000, 5000);
    Make("2.jpg");
    ShowProject({"1.jpg", "2.jpg"});
    Select(0);
    Window->actFit->trigger();
    WaitPreview();
    EnterFullScreen();
    WaitPreview();
    QScrollBar *H = Window->sbxImage->horizontalScrollBar();
    QScrollBar *V = Window->sbxImage->verticalScrollBar();
    ASSERT_TRUE(H->isVisible());
    ASSERT_TRUE(V->isVisible());
    Key(Qt::Key_Right);
    EXPECT_EQ(H->value(), H->singleStep());
    Key(Qt::Key_Down);
    EXPECT_EQ(V->value(), V->singleStep());
    Key(Qt::Key_Left);
    Key(Qt::Key_Up);
    EXPECT_EQ(H->value(), 0);
    EXPECT_EQ(V->value(), 0);
    EXPECT_EQ(Current(), 0);
    // Page Down always changes the file; the small one has no scroll bars.
    Key(Qt::Key_PageDown);
    EXPECT_EQ(Current(), 1);
    EXPECT_TRUE(WaitFor([H] { return !H->isVisible(); }, 3000));
    Key(Qt::Key_Left);
    EXPECT_EQ(Current(), 0);
}

TEST_F(PlayerTest, CursorHidesAfterFifteenStillTicksAndTheBarFollowsTheTopEdge)
{
    Make("1.jpg");
    ShowProject({"1.jpg"});
    EnterFullScreen();
    TfrmFullScreen *Form = Window->frmFullScreen.get();
    Form->BGTimer->stop();
    // The first tick only sizes the bar and slows the timer.
    Form->BGTimerTimer();
    EXPECT_EQ(Form->BGTimer->interval(), 200);
    EXPECT_EQ(Window->panPlayerNav->width(), Window->sbxImage->width());
    // The mouse rests where it is.
    const QPoint Rest = Form->mapFromGlobal(QCursor::pos());
    Form->FormMouseMove(Rest.x(), Rest.y());
    for (int i = 0; i < 14; ++i)
        Form->BGTimerTimer();
    EXPECT_FALSE(Form->CursorHidden());
    Form->BGTimerTimer();
    EXPECT_TRUE(Form->CursorHidden());
    EXPECT_EQ(Form->cursor().shape(), Qt::BlankCursor);
    // A move along one axis only does not count.
    Form->FormMouseMove(Rest.x(), Rest.y() + 20);
    EXPECT_TRUE(Form->CursorHidden());
    Form->FormMouseMove(Rest.x() + 10, Rest.y() + 30);
    EXPECT_FALSE(Form->CursorHidden());
    EXPECT_EQ(Form->HideCounter(), 0u);

    QWidget *Bar = Window->panPlayerNav;
    const int BarH = Bar->height();
    Form->FormMouseMove(10, 4);
    EXPECT_EQ(Bar->y(), 0);
    Form->FormMouseMove(20, BarH);
    EXPECT_EQ(Bar->y(), 0);
    Form->FormMouseMove(30, BarH + 1);
    EXPECT_EQ(Bar->y(), -BarH);
    Form->FormMouseMove(40, 5);
    EXPECT_EQ(Bar->y(), -BarH);
}

TEST_F(PlayerTest, FullScreenIsRefusedForAnErrorAndEndsWhenRestored)
{
    QDir().mkpath(Dest());
    ASSERT_TRUE(WriteFileBytes(Dest() + "bad.jpg", "x"));
    Make("good.jpg");
    ShowProject({"bad.jpg", "good.jpg"});
    Select(0);
    ASSERT_EQ(Window->CurrentFileType(), ftError);
    Window->actFullscreen->setEnabled(true);
    Window->actFullscreen->trigger();
    EXPECT_FALSE(Window->FullScreenShowing());
    EXPECT_FALSE(Window->actFullscreen->isChecked());
    Select(1);
    EnterFullScreen();
    // The desktop restores the form to a normal window: full screen ends.
    Window->frmFullScreen->setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(WaitFor([this] { return !Window->FullScreenShowing(); }, 3000));
    EXPECT_FALSE(Window->actFullscreen->isChecked());
    EXPECT_TRUE(Window->isVisible());
}

// ---------------------------------------------------------------- player

TEST_F(PlayerTest, VideoWindowArithmetic)
{
    const struct {
        int VideoW, VideoH, Zoom, AreaW, AreaH, Bar;
        QRect Expected;
    } Cases[] = {
        {1920, 1080, 200, 1000, 700, 0, {0, 69, 1000, 562}},
        {1920, 1080, 200, 1000, 700, 30, {0, 99, 1000, 562}},
        {320, 240, 100, 1000, 700, 0, {340, 230, 320, 240}},
        {320, 240, 50, 1000, 700, 0, {420, 290, 160, 120}},
        {400, 1600, 100, 1000, 700, 0, {412, 0, 175, 700}},
        {1920, 1080, 0, 1000, 700, 30, {0, 30, 1000, 700}},
        {0, 0, 100, 1000, 700, 0, {0, 0, 1000, 700}},
        {0, 1080, 200, 1000, 700, 0, {0, 0, 1000, 700}},
        {1, 1, 50, 1000, 700, 0, {0, 0, 1000, 700}},
        {640, 480, 100, 0, 0, 0, {0, 0, 0, 0}},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(TfrmPelmora::VideoWindowRect(C.VideoW, C.VideoH, C.Zoom, C.AreaW, C.AreaH, C.Bar),
                  C.Expected)
            << C.VideoW << "x" << C.VideoH << " at " << C.Zoom;
    EXPECT_EQ(TfrmPelmora::FormatDuration(0), "00:00:00");
    EXPECT_EQ(TfrmPelmora::FormatDuration(3723999999), "01:02:03");
    EXPECT_EQ(TfrmPelmora::FormatDuration(-1), "N/A");
}

TEST_F(PlayerTest, VolumeBarJumpsToTheClickedPoint)
{
    StartWindow();
    QSlider *Vol = Window->tbMediaVol;
    Window->panPlayer->show();
    Vol->setFixedWidth(100);
    QTest::mouseClick(Vol, Qt::LeftButton, {}, QPoint(Vol->width() / 2, Vol->height() / 2));
    EXPECT_EQ(Vol->value(), 64);
    EXPECT_EQ(Window->lblMediaVol->text(), "Volume 50%");
    QTest::mouseClick(Vol, Qt::LeftButton, {}, QPoint(2, Vol->height() / 2));
    EXPECT_EQ(Vol->value(), 0);
    EXPECT_EQ(Window->lblMediaVol->text(), "Volume 0%");
    QTest::mouseClick(Vol, Qt::LeftButton, {}, QPoint(Vol->width() - 1, Vol->height() / 2));
    EXPECT_EQ(Vol->value(), 128);
    EXPECT_EQ(Window->lblMediaVol->text(), "Volume 100%");
    // A bar too narrow for its margins still gives a value in range.
    Vol->setFixedWidth(20);
    QTest::mouseClick(Vol, Qt::LeftButton, {}, QPoint(15, Vol->height() / 2));
    EXPECT_EQ(Vol->value(), 128);
    QTest::mouseClick(Vol, Qt::LeftButton, {}, QPoint(3, Vol->height() / 2));
    EXPECT_EQ(Vol->value(), 0);
}

TEST_F(PlayerTest, ClipOpensPausedPlaysAndRewindsAtTheEnd)
{
    QDir().mkpath(Dest());
    QString Error;
    ASSERT_TRUE(MakeClip(Dest() + "clip.ogv", &Error)) << Error.toStdString();
    Make("a.jpg");
    AutoPlayAudioVideo = false;
    ShowProject({"a.jpg", "clip.ogv"});
    Select(1);
    ASSERT_EQ(Window->CurrentFileType(), ftVideo);
    EXPECT_TRUE(Window->panPlayer->isVisible());
    EXPECT_TRUE(Window->panPlayerNav->isVisible());
    QMediaPlayer *Player = Window->Player();
    ASSERT_NE(Player, nullptr);
    ASSERT_TRUE(WaitFor([this] { return Window->Duration() > 0; }, 10000))
        << Window->lblError->text().toStdString();
    EXPECT_TRUE(WaitFor([this] { return Window->VideoW() == 160 && Window->VideoH() == 120; }, 5000))
        << Window->VideoW() << "x" << Window->VideoH();
    EXPECT_NE(Player->playbackState(), QMediaPlayer::PlayingState);
    EXPECT_EQ(Window->btnPlayerStartOrPause->property("image").toString(), "media_play");
    EXPECT_EQ(Window->lblMediaTime->text(), "00:00:02 / 00:00:00      ");
    EXPECT_TRUE(Window->panImgInfo->text().contains(" / clip.ogv / 160 x 120 / "))
        << Window->panImgInfo->text().toStdString();
    EXPECT_TRUE(Window->tbMediaPos->isEnabled());

    QTest::mouseClick(Window->btnPlayerStartOrPause, Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return Window->tbMediaPos->value() > 0; }, 10000));
    EXPECT_EQ(Window->btnPlayerStartOrPause->property("image").toString(), "media_pause");
    EXPECT_TRUE(WaitFor([&] { return Window->lblMediaTime->text() == "00:00:02 / 00:00:01      "; }, 10000))
        << Window->lblMediaTime->text().toStdString();
    // The end rewinds the clip.
    EXPECT_TRUE(WaitFor(
        [&] {
            return Player->position() == 0 && Window->tbMediaPos->value() == 0 &&
                   Player->playbackState() != QMediaPlayer::PlayingState;
        },
        10000));
    EXPECT_EQ(Window->btnPlayerStartOrPause->property("image").toString(), "media_play");
    // A picture again stops and hides the player.
    Select(0);
    EXPECT_FALSE(Window->panPlayer->isVisible());
    EXPECT_EQ(Player->playbackState(), QMediaPlayer::StoppedState);
}

// Clips of the kinds sites serve play in the preview: the time shows their
// length and moves while they play.
TEST_F(PlayerTest, ClipsOfEveryKindPlay)
{
    const struct {
        TClipKind Kind;
        const char *Name;
    } Clips[] = {
        {TClipKind::Mpeg4Part2, "part2.mp4"},
        {TClipKind::H264Aac, "h264.mp4"},
        {TClipKind::WebM, "vp8.webm"},
    };
    QDir().mkpath(Dest());
    QStringList Names;
    for (const auto &C : Clips) {
        QString Error;
        ASSERT_TRUE(MakeClip(Dest() + C.Name, C.Kind, &Error)) << C.Name << ": " << Error.toStdString();
        Names << C.Name;
    }
    AutoPlayAudioVideo = false;
    ShowProject(Names);
    for (int Row = 0; Row < Names.size(); ++Row) {
        const std::string Name = QFileInfo(Window->FileList()->Strings(Row)).fileName().toStdString();
        Select(Row);
        ASSERT_EQ(Window->CurrentFileType(), ftVideo) << Name;
        EXPECT_TRUE(WaitFor([this] { return Window->Duration() > 0; }, 10000))
            << Name << ": " << Window->lblError->text().toStdString();
        EXPECT_TRUE(
            WaitFor([this] { return Window->lblMediaTime->text() == "00:00:02 / 00:00:00      "; }, 5000))
            << Name << ": " << Window->lblMediaTime->text().toStdString();
        QTest::mouseClick(Window->btnPlayerStartOrPause, Qt::LeftButton);
        EXPECT_TRUE(
            WaitFor([this] { return Window->lblMediaTime->text() == "00:00:02 / 00:00:01      "; }, 10000))
            << Name << ": " << Window->lblMediaTime->text().toStdString();
        EXPECT_TRUE(WaitFor([this] { return Window->tbMediaPos->value() > 0; }, 5000)) << Name;
        EXPECT_FALSE(Window->panError->isVisible()) << Name << ": " << Window->lblError->text().toStdString();
        EXPECT_TRUE(WaitFor([this] { return Window->VideoW() == 160 && Window->VideoH() == 120; }, 5000))
            << Name << ": " << Window->VideoW() << "x" << Window->VideoH();
        // The end rewinds it, ready to play again.
        EXPECT_TRUE(WaitFor(
            [this] {
                return Window->Player()->position() == 0 && Window->tbMediaPos->value() == 0 &&
                       Window->Player()->playbackState() != QMediaPlayer::PlayingState;
            },
            10000))
            << Name;
        QTest::mouseClick(Window->btnPlayerStartOrPause, Qt::LeftButton);
        EXPECT_TRUE(WaitFor([this] { return Window->tbMediaPos->value() > 0; }, 10000)) << Name;
    }
}

// An MP4 whose index is padded with empty boxes would keep the player's
// demuxer busy for minutes, and the window with it when the player is
// stopped. It is not handed to the player: the error panel says why, and the
// window's thread keeps running while such clips are selected, played and
// left; a padded fragment is found while the clip's start plays. A
// fragmented clip, whose many fragments hold more boxes in all than one index
// may, still plays.
TEST_F(PlayerTest, AnIndexPaddedWithEmptyBoxesIsRefusedWithoutHoldingTheWindow)
{
    QDir().mkpath(Dest());
    const QString InIndex = QStringLiteral("the clip's index holds more than 5,000 boxes");
    const QString BeforeIndex = QStringLiteral("more than 5,000 boxes come before the clip's index");
    const struct {
        const char *Name;
        TClipKind Kind;
        qint64 Added;
        TBoxPlace Place;
        QString Reason; // empty: it plays
    } Clips[] = {
        {"index.mp4", TClipKind::Mpeg4Part2, 100000, TBoxPlace::Index, InIndex},
        {"track.mp4", TClipKind::H264Aac, 2000000, TBoxPlace::Track, InIndex},
        // The player goes by the contents: an MP4 named as sound is one too.
        {"sound.mp3", TClipKind::H264Aac, 100000, TBoxPlace::SampleEntry, InIndex},
        {"leading.mp4", TClipKind::H264Aac, 2000000, TBoxPlace::BeforeIndex, BeforeIndex},
        // Found while the clip's start plays, long before the player reaches it.
        {"late.mp4", TClipKind::Fragmented, 100000, TBoxPlace::LastFragment,
         QStringLiteral("a fragment of the clip holds more than 5,000 boxes")},
        {"fragmented.mp4", TClipKind::Fragmented, 0, TBoxPlace::Index, QString()},
    };
    QStringList Names{"a.jpg"};
    Make("a.jpg");
    for (const auto &C : Clips) {
        QString Error;
        ASSERT_TRUE(MakeClip(Dest() + C.Name, C.Kind, &Error)) << C.Name << ": " << Error.toStdString();
        if (C.Added > 0)
            ASSERT_EQ(AddEmptyBoxes(Dest() + C.Name, C.Added, C.Place), QString()) << C.Name;
        Names << C.Name;
    }
    AutoPlayAudioVideo = true;
    ShowProject(Names);
    TTickWatch Ticks;
    ASSERT_EQ(RowOf("a.jpg"), 0);
    for (const auto &C : Clips) {
        const QString Name = QString::fromLatin1(C.Name);
        SCOPED_TRACE(C.Name);
        Select(RowOf(Name));
        if (C.Reason.isEmpty()) {
            ASSERT_EQ(Window->CurrentFileType(), ftVideo);
            EXPECT_TRUE(WaitFor([this] { return Window->tbMediaPos->value() > 0; }, 10000))
                << Window->lblError->text().toStdString();
            EXPECT_FALSE(Window->panError->isVisible());
            Select(0);
            continue;
        }
        ASSERT_TRUE(WaitFor([this] { return Window->panError->isVisible(); }, 10000));
        EXPECT_EQ(Window->lblError->text(),
                  Name + ": Not played: " + C.Reason + ", far more than real clips have.");
        EXPECT_EQ(Window->CurrentFileType(), ftError);
        EXPECT_FALSE(Window->panPlayer->isVisible());
        // Play does nothing; the next file shows as usual.
        QTest::mouseClick(Window->btnPlayerStartOrPause, Qt::LeftButton);
        Select(0);
        EXPECT_EQ(Window->CurrentFileType(), ftImage);
        EXPECT_FALSE(Window->panError->isVisible());
    }
    EXPECT_LT(Ticks.LongestGap(), 2000);
}

// Clips that hide their boxes where only the demuxer looks, in an mp4s
// sample entry or behind an ID3v2 or APEv2 tag, are refused too: nested ones would
// overflow the demuxer's stack and end the program (a crash fails this
// test), flat ones keep it busy for many seconds. The error panel names the
// file and says why, the window's thread keeps running, and a real clip
// behind a tag still plays.
TEST_F(PlayerTest, ClipsThatHideTheirBoxesFromTheCheckAreRefusedWithoutACrash)
{
    QDir().mkpath(Dest());
    const QString Nested = QStringLiteral("the clip's boxes are nested more than 100 deep");
    const QString InIndex = QStringLiteral("the clip's index holds more than 5,000 boxes");
    const QString InFragment = QStringLiteral("a fragment of the clip holds more than 5,000 boxes");
    const struct {
        const char *Name;
        TClipKind Kind;
        TBoxPlace Place;
        bool Nested;
        TTag Tag;
        QString Reason; // empty: it plays
    } Clips[] = {
        {"mp4s-nested.mp4", TClipKind::H264Aac, TBoxPlace::Mp4sEntry, true, TTag::None, Nested},
        {"mp4s-flat.mp4", TClipKind::H264Aac, TBoxPlace::Mp4sEntry, false, TTag::None, InIndex},
        {"tagged-nested.mp4", TClipKind::H264Aac, TBoxPlace::Index, true, TTag::Id3, Nested},
        {"tagged-nested.mp3", TClipKind::H264Aac, TBoxPlace::Mp4sEntry, true, TTag::Id3, Nested},
        {"tagged-flat.mp3", TClipKind::H264Aac, TBoxPlace::Index, false, TTag::Id3, InIndex},
        {"tagged-flat.mp4", TClipKind::H264Aac, TBoxPlace::Mp4sEntry, false, TTag::Id3, InIndex},
        {"ape-nested.mp4", TClipKind::H264Aac, TBoxPlace::Mp4sEntry, true, TTag::Ape, Nested},
        {"late.mp4", TClipKind::Fragmented, TBoxPlace::LastFragment, false, TTag::Id3, InFragment},
        {"tagged.mp4", TClipKind::H264Aac, TBoxPlace::Index, false, TTag::Id3, QString()},
        {"ape-tagged.mp4", TClipKind::H264Aac, TBoxPlace::Index, false, TTag::Ape, QString()},
    };
    QStringList Names{"a.jpg"};
    Make("a.jpg");
    for (const auto &C : Clips) {
        QString Error;
        ASSERT_TRUE(MakeClip(Dest() + C.Name, C.Kind, &Error)) << C.Name << ": " << Error.toStdString();
        if (!C.Reason.isEmpty())
            ASSERT_EQ(AddEmptyBoxes(Dest() + C.Name, 100000, C.Place, C.Nested), QString()) << C.Name;
        ASSERT_EQ(AddTag(Dest() + C.Name, C.Tag), QString()) << C.Name;
        Names << C.Name;
    }
    AutoPlayAudioVideo = true;
    ShowProject(Names);
    TTickWatch Ticks;
    ASSERT_EQ(RowOf("a.jpg"), 0);
    for (const auto &C : Clips) {
        const QString Name = QString::fromLatin1(C.Name);
        SCOPED_TRACE(C.Name);
        Select(RowOf(Name));
        if (C.Reason.isEmpty()) {
            EXPECT_TRUE(WaitFor([this] { return Window->tbMediaPos->value() > 0; }, 10000))
                << Window->lblError->text().toStdString();
            EXPECT_FALSE(Window->panError->isVisible());
            Select(0);
            continue;
        }
        ASSERT_TRUE(WaitFor([this] { return Window->panError->isVisible(); }, 10000))
            << "the player got " << C.Name;
        EXPECT_EQ(Window->lblError->text(),
                  Name + ": Not played: " + C.Reason + ", far more than real clips have.");
        EXPECT_EQ(Window->CurrentFileType(), ftError);
        EXPECT_FALSE(Window->panPlayer->isVisible());
        Select(0);
        EXPECT_EQ(Window->CurrentFileType(), ftImage);
    }
    EXPECT_LT(Ticks.LongestGap(), 2000);
}

// A file the player has not been shown before is first tried out by the
// helper in a child process. The helper here runs the real one, but crashes
// or hangs on the clips named so once it has loaded its plugins, as a demuxer
// would: those clips are not given to the player, the preview names them and
// says why, and the window keeps running. The verdicts hold for the
// thumbnails and, through the desktop's cache, for later sessions, until the
// file changes; a clip whose trial came back plays and is not tried again.
TEST_F(PlayerTest, AFileWhoseTrialRunCrashesOrHangsIsNotPlayed)
{
    QDir().mkpath(Dest());
    const struct {
        const char *Name;
        TClipKind Kind;
        QString Error; // empty: it plays
        QByteArray Noted;
    } Clips[] = {
        {"crash.mp4", TClipKind::H264Aac,
         "crash.mp4: Not played: the media library crashed on it in a trial run.", "crash"},
        {"hang.webm", TClipKind::WebM,
         "hang.webm: Not played: the media library did not open it within 1.5 s in a trial run.", "timeout"},
        {"fine.mp4", TClipKind::H264Aac, QString(), QByteArray()},
    };
    QStringList Names{"a.jpg"};
    Make("a.jpg");
    for (const auto &C : Clips) {
        QString Error;
        ASSERT_TRUE(MakeClip(Dest() + C.Name, C.Kind, &Error)) << C.Name << ": " << Error.toStdString();
        Names << C.Name;
    }
    // The thumbnails of the file list run the same helper, and meet the same.
    const QString Runs = FHome.filePath("runs");
    UseNotingHelper(Runs, QStringLiteral("  *crash.mp4*) kill -SEGV $$ ;;\n"
                                         "  *hang.webm*) exec sleep 60 ;;\n"));
    SetMediaProbeLimits({1500, 20000, qint64(1024) * 1024 * 1024});
    // How often the helper was run on a file, for the player or a thumbnail,
    // and for the player alone.
    const auto RunsOf = [&Runs](const QString &Path) {
        return int(testutil::ReadFileBytes(Runs).count(QFileInfo(Path).absoluteFilePath().toUtf8()));
    };
    const auto TrialsOf = [&Runs](const QString &Path) {
        return int(
            testutil::ReadFileBytes(Runs).count("--probe " + QFileInfo(Path).absoluteFilePath().toUtf8()));
    };
    AutoPlayAudioVideo = false;
    ShowProject(Names);
    TTickWatch Ticks;
    for (const bool Later : {false, true}) {
        SCOPED_TRACE(Later ? "later session" : "first session");
        if (Later) {
            ForgetMediaVerdicts();
            ForgetVideoFrameFailures();
        }
        for (const auto &C : Clips) {
            const QString Path = Dest() + C.Name;
            SCOPED_TRACE(C.Name);
            const bool Plays = C.Error.isEmpty();
            // A clip that plays may get its thumbnail at any time; what
            // counts for it is its trials.
            const auto Count = [&] { return Plays ? TrialsOf(Path) : RunsOf(Path); };
            const int Before = Count();
            int AfterFirst = 0;
            // Twice: the second time from what was learnt the first.
            for (int Time = 0; Time < 2; ++Time) {
                Select(0);
                Select(RowOf(C.Name));
                if (Plays) {
                    ASSERT_TRUE(WaitFor([this] { return Window->Duration() > 0; }, 10000))
                        << Window->lblError->text().toStdString();
                    EXPECT_FALSE(Window->panError->isVisible());
                } else {
                    ASSERT_TRUE(WaitFor([this] { return Window->panError->isVisible(); }, 10000));
                    EXPECT_EQ(Window->lblError->text(), C.Error);
                    EXPECT_EQ(Window->CurrentFileType(), ftError);
                    EXPECT_FALSE(Window->panPlayer->isVisible());
                    ASSERT_NE(Window->Player(), nullptr);
                    EXPECT_TRUE(Window->Player()->source().isEmpty());
                    EXPECT_EQ(DesktopThumbnailFailure(Path), C.Noted);
                    EXPECT_TRUE(MakeVideoFrame(Path, 128).isNull());
                }
                if (Time == 0)
                    AfterFirst = Count();
                else
                    EXPECT_EQ(Count(), AfterFirst);
            }
            if (!Plays && !Later)
                EXPECT_GE(AfterFirst, 1);
            // A later session knows what failed, and tries what played once.
            if (Later)
                EXPECT_EQ(AfterFirst, Before + (Plays ? 1 : 0));
        }
    }
    // A file that changed is tried again.
    const int Before = RunsOf(Dest() + "crash.mp4");
    QFile Crash(Dest() + "crash.mp4");
    ASSERT_TRUE(Crash.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        Crash.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    Crash.close();
    Select(0);
    Select(RowOf("crash.mp4"));
    ASSERT_TRUE(WaitFor([this] { return Window->panError->isVisible(); }, 10000));
    EXPECT_GT(RunsOf(Dest() + "crash.mp4"), Before);
    EXPECT_LT(Ticks.LongestGap(), 250);
}

// A trial's verdict holds for the bytes it was given. A clip that played is
// rewritten with one the media library crashes on (an index of its fragments
// hidden in a box our own check passes over), of the same size and with its
// old time set back, as a new download of it from a server that tells the
// file's time in whole seconds would leave it: in place, or as a new file
// renamed over it. Selected again, it is tried again and refused, and the
// program goes on; the player's own demuxer would have crashed it. Written
// back with the clip, the crash noted in the desktop's cache is the old
// content's: a later session tries the file again, and it plays. A clip
// rewritten while its trial runs is tried again too.
TEST_F(PlayerTest, AClipRewrittenSinceItsTrialIsTriedAgain)
{
    QDir().mkpath(Dest());
    QString Error;
    const QString Made = FHome.filePath("made.mp4");
    ASSERT_TRUE(MakeClip(Made, TClipKind::Fragmented, &Error)) << Error.toStdString();
    const QByteArray Clip = testutil::ReadFileBytes(Made);
    QFile::remove(Made);
    const QByteArray Good = WithHiddenFragmentIndex(Clip, 100000, false);
    const QByteArray Hostile = WithHiddenFragmentIndex(Clip, 100000, true);
    ASSERT_EQ(Good.size(), Hostile.size());
    const QDateTime Time = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600);
    const struct {
        const char *Name;
        bool RenamedOver;
    } Rewrites[] = {
        {"in-place.mp4", false},
        {"renamed-over.mp4", true},
    };
    // Writes the file anew, and sets its time back to Time.
    const auto Write = [&](const QString &Path, const QByteArray &Bytes, bool RenamedOver) {
        const QString Into = RenamedOver ? FHome.filePath("download.part") : Path;
        QFile F(Into);
        if (!F.open(QIODevice::WriteOnly | QIODevice::Truncate) || F.write(Bytes) != Bytes.size())
            return false;
        F.close();
        if (RenamedOver &&
            ::rename(QFile::encodeName(Into).constData(), QFile::encodeName(Path).constData()) != 0)
            return false;
        QFile Set(Path);
        return Set.open(QIODevice::ReadWrite) && Set.setFileTime(Time, QFileDevice::FileModificationTime);
    };
    const auto Inode = [](const QString &Path) {
        struct stat St {
        };
        return ::stat(QFile::encodeName(Path).constData(), &St) == 0 ? quint64(St.st_ino) : quint64(0);
    };
    QStringList Names{"a.jpg"};
    Make("a.jpg");
    for (const auto &R : Rewrites) {
        ASSERT_TRUE(Write(Dest() + R.Name, Good, false));
        Names << R.Name;
    }
    ASSERT_TRUE(Write(Dest() + "during.mp4", Good, false));
    Names << "during.mp4";
    // The first trial of during.mp4 says its word only a second after it has
    // opened the file.
    const QString Runs = FHome.filePath("runs");
    const QString Opened = FHome.filePath("opened");
    UseNotingHelper(
        Runs,
        QStringLiteral("  --probe*during.mp4*)\n"
                       "    [ -e '%2' ] || { '%1' \"$@\"; Code=$?; : > '%2'; sleep 1; exit $Code; } ;;\n")
            .arg(QStringLiteral(PELMORA_BUILD_DIR "/app/pelmora-videothumb"), Opened));
    const auto RunsOf = [&Runs](const QString &Path) {
        return int(testutil::ReadFileBytes(Runs).count(QFileInfo(Path).absoluteFilePath().toUtf8()));
    };
    AutoPlayAudioVideo = false;
    ShowProject(Names);
    TTickWatch Ticks;
    // Selects the file, and waits until it plays or is refused.
    const auto Plays = [&](const QString &Name) {
        Select(0);
        EXPECT_TRUE(WaitFor([] { return !MediaPlayersLeft(); }, 10000));
        Select(RowOf(Name));
        EXPECT_TRUE(
            WaitFor([this] { return Window->Duration() > 0 || Window->panError->isVisible(); }, 15000));
        return !Window->panError->isVisible() && Window->Duration() > 0;
    };
    for (const auto &R : Rewrites) {
        const QString Name = QString::fromLatin1(R.Name);
        const QString Path = Dest() + Name;
        SCOPED_TRACE(R.Name);
        ASSERT_TRUE(Plays(Name)) << Window->lblError->text().toStdString();

        // What a rewrite keeps (size and time) stays; the inode only when in
        // place.
        Select(0);
        EXPECT_TRUE(WaitFor([] { return !MediaPlayersLeft(); }, 10000));
        const quint64 Before = Inode(Path);
        ASSERT_TRUE(Write(Path, Hostile, R.RenamedOver));
        EXPECT_EQ(QFileInfo(Path).size(), Good.size());
        EXPECT_EQ(QFileInfo(Path).lastModified(), Time);
        EXPECT_EQ(Inode(Path) == Before, !R.RenamedOver);
        int Ran = RunsOf(Path);
        EXPECT_FALSE(Plays(Name));
        EXPECT_EQ(Window->lblError->text(),
                  Name + ": Not played: the media library crashed on it in a trial run.");
        EXPECT_EQ(Window->CurrentFileType(), ftError);
        ASSERT_NE(Window->Player(), nullptr);
        EXPECT_TRUE(Window->Player()->source().isEmpty());
        EXPECT_GT(RunsOf(Path), Ran);
        EXPECT_EQ(DesktopThumbnailFailure(Path), "crash");

        // The clip again, in a later session: the note of the crash is about
        // other bytes.
        ASSERT_TRUE(Write(Path, Good, R.RenamedOver));
        EXPECT_EQ(DesktopThumbnailFailure(Path), QByteArray());
        ForgetMediaVerdicts();
        ForgetVideoFrameFailures();
        Ran = RunsOf(Path);
        EXPECT_TRUE(Plays(Name)) << Window->lblError->text().toStdString();
        EXPECT_GT(RunsOf(Path), Ran);
        Select(0);
    }

    // Rewritten while its trial runs: the trial's word is about bytes that
    // are gone, and the file is tried again.
    const QString Path = Dest() + "during.mp4";
    const auto TrialsOf = [&Runs](const QString &Path) {
        return int(
            testutil::ReadFileBytes(Runs).count("--probe " + QFileInfo(Path).absoluteFilePath().toUtf8()));
    };
    // Not vouched for by its thumbnail.
    ForgetMediaVerdicts();
    const int Tried = TrialsOf(Path);
    Select(RowOf("during.mp4"));
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(Opened); }, 10000));
    ASSERT_TRUE(Write(Path, Hostile, false));
    ASSERT_TRUE(WaitFor([this] { return Window->Duration() > 0 || Window->panError->isVisible(); }, 15000));
    EXPECT_EQ(Window->lblError->text(),
              "during.mp4: Not played: the media library crashed on it in a trial run.");
    EXPECT_TRUE(Window->Player()->source().isEmpty());
    EXPECT_EQ(TrialsOf(Path), Tried + 2);
    Select(0);
    EXPECT_LT(Ticks.LongestGap(), 250);
}

// Clips the media library cannot take: a box nested a hundred thousand times
// behind an ID3 tag overflows the demuxer's stack, and a hundred thousand
// empty boxes there keep it busy for half a minute. Neither reaches the
// program's own player, whether our check or the trial run refuses it: the
// preview says that the file is not played, the window keeps running, and
// nothing keeps the processor busy once the user has moved on.
TEST_F(PlayerTest, ClipsTheMediaLibraryChokesOnAreNotPlayedInTheProgram)
{
    QDir().mkpath(Dest());
    const struct {
        const char *Name;
        int Nested, Flat;
    } Clips[] = {
        {"nested.mp3", 100000, 0},
        {"flat.mp3", 0, 100000},
    };
    QStringList Names{"a.jpg"};
    Make("a.jpg");
    for (const auto &C : Clips) {
        const QString Path = Dest() + C.Name;
        QString Error;
        ASSERT_TRUE(MakeClip(Path, TClipKind::H264Aac, &Error)) << C.Name << ": " << Error.toStdString();
        if (C.Nested > 0)
            ASSERT_EQ(AddEmptyBoxes(Path, C.Nested, TBoxPlace::Index, true), QString());
        if (C.Flat > 0)
            ASSERT_EQ(AddEmptyBoxes(Path, C.Flat, TBoxPlace::Index), QString());
        ASSERT_EQ(AddTag(Path, TTag::Id3), QString());
        Names << C.Name;
    }
    AutoPlayAudioVideo = true;
    ShowProject(Names);
    TTickWatch Ticks;
    for (const auto &C : Clips) {
        const QString Name = QString::fromLatin1(C.Name);
        SCOPED_TRACE(C.Name);
        Select(RowOf(Name));
        ASSERT_TRUE(WaitFor([this] { return Window->panError->isVisible(); }, 20000));
        EXPECT_TRUE(Window->lblError->text().startsWith(Name + ": Not played: "))
            << Window->lblError->text().toStdString();
        EXPECT_EQ(Window->CurrentFileType(), ftError);
        Select(0);
    }
    // Selected and left at once, before any verdict.
    ForgetMediaVerdicts();
    QDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/thumbnails/fail")
        .removeRecursively();
    for (int Row = 1; Row < Names.size(); ++Row) {
        Select(Row);
        QTest::qWait(300);
        Select(0);
    }
    // Whatever was started for them has ended within a few seconds.
    qint64 Still = -1;
    EXPECT_TRUE(WaitFor(
        [&] {
            const qint64 Before = ProcessorMs();
            QTest::qWait(1000);
            Still = ProcessorMs() - Before;
            return Still < 300 && !MediaPlayersLeft() && !Window->MediaProbeRunning();
        },
        8000))
        << Still << " ms of processor time in a second";
    EXPECT_LT(Ticks.LongestGap(), 250);
}

// A clip the media library refuses at once (an MP4 type box and then
// nothing but zeros, a file of text named as a clip) shows the library's
// reason in the error panel without holding the window: refused in its
// trial run, or by the player itself when it was vouched for before, as a
// clip whose thumbnail was made before it changed would be.
TEST_F(PlayerTest, AClipTheMediaLibraryRefusesDoesNotHoldTheWindow)
{
    QDir().mkpath(Dest());
    const QByteArray Zeros = QByteArray::fromHex("000000106674797069736f6d00000000") + QByteArray(1024, '\0');
    ASSERT_TRUE(testutil::WriteFileBytes(Dest() + "zeros.mp4", Zeros));
    ASSERT_TRUE(testutil::WriteFileBytes(Dest() + "text.webm", QByteArray(64 * 1024, 'x')));
    ASSERT_TRUE(testutil::WriteFileBytes(Dest() + "vouched.webm", QByteArray(64 * 1024, 'x')));
    RememberMediaVerdict(Dest() + "vouched.webm", TMediaVerdict::Playable);
    Make("a.jpg");
    AutoPlayAudioVideo = true;
    ShowProject({"a.jpg", "text.webm", "zeros.mp4", "vouched.webm"});
    TTickWatch Ticks;
    for (const int Row : {1, 2, 3, 1, 2, 3}) {
        const QString Name = QFileInfo(Window->FileList()->Strings(Row)).fileName();
        SCOPED_TRACE(Name.toStdString());
        Select(Row);
        ASSERT_TRUE(WaitFor([this] { return Window->panError->isVisible(); }, 10000));
        EXPECT_TRUE(Window->lblError->text().startsWith(Name + ": "))
            << Window->lblError->text().toStdString();
        EXPECT_GT(Window->lblError->text().size(), Name.size() + 2);
        EXPECT_FALSE(Window->panPlayer->isVisible());
        Select(0);
        EXPECT_EQ(Window->CurrentFileType(), ftImage);
    }
    EXPECT_LT(Ticks.LongestGap(), 250);
}

TEST_F(PlayerTest, AClipWhoseFirstOpenBreaksOffIsOpenedOnceMore)
{
    // A busy machine makes GStreamer stop a first open with "Internal data
    // stream error" now and then; the same stop is raised here by hand,
    // before the clip has opened.
    QDir().mkpath(Dest());
    QString Error;
    ASSERT_TRUE(MakeClip(Dest() + "clip.ogv", &Error)) << Error.toStdString();
    Make("a.jpg");
    AutoPlayAudioVideo = false;
    // Tried out before, so that the player gets it at once.
    RememberMediaVerdict(Dest() + "clip.ogv", TMediaVerdict::Playable);
    ShowProject({"a.jpg", "clip.ogv"});
    Window->SelectImageItem(1);
    Window->PreviewTimer->stop();
    Window->PreviewTimerTimer();
    QMediaPlayer *Player = Window->Player();
    ASSERT_NE(Player, nullptr);
    ASSERT_EQ(Window->Duration(), 0);
    QSignalSpy Sources(Player, &QMediaPlayer::sourceChanged);
    Q_EMIT Player->errorOccurred(QMediaPlayer::ResourceError, QStringLiteral("Internal data stream error."));
    ASSERT_TRUE(WaitFor([this] { return Window->Duration() > 0; }, 10000))
        << Window->lblError->text().toStdString();
    // Opened again: the source was cleared and set to the same file.
    ASSERT_EQ(Sources.count(), 2);
    EXPECT_TRUE(Sources.at(0).at(0).toUrl().isEmpty());
    EXPECT_EQ(Sources.at(1).at(0).toUrl(), QUrl::fromLocalFile(Dest() + "clip.ogv"));
    EXPECT_EQ(Window->CurrentFileType(), ftVideo);
    EXPECT_TRUE(Window->panPlayer->isVisible());
    EXPECT_FALSE(Window->panError->isVisible());
    EXPECT_NE(Player->playbackState(), QMediaPlayer::PlayingState);
    QTest::mouseClick(Window->btnPlayerStartOrPause, Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return Window->tbMediaPos->value() > 0; }, 10000));
}

// Damaged clips end in the error panel, which names the file and gives the
// player's reason.
TEST_F(PlayerTest, AClipThatCannotBePlayedShowsTheErrorPanel)
{
    QDir().mkpath(Dest());
    {
        QFile F(Dest() + "broken.ogv");
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(QByteArray(64 * 1024, 'x'));
    }
    {
        // An MP4 cut off before its index.
        QString Error;
        ASSERT_TRUE(MakeClip(Dest() + "whole.mp4", TClipKind::H264Aac, &Error)) << Error.toStdString();
        QFile Whole(Dest() + "whole.mp4");
        ASSERT_TRUE(Whole.open(QIODevice::ReadOnly));
        const QByteArray Data = Whole.readAll();
        Whole.close();
        QFile::remove(Dest() + "whole.mp4");
        QFile Cut(Dest() + "cut.mp4");
        ASSERT_TRUE(Cut.open(QIODevice::WriteOnly));
        Cut.write(Data.left(Data.size() / 2));
    }
    Make("a.jpg");
    AutoPlayAudioVideo = false;
    ShowProject({"a.jpg", "broken.ogv", "cut.mp4"});
    for (const int Row : {1, 2}) {
        const QString Name = QFileInfo(Window->FileList()->Strings(Row)).fileName();
        ASSERT_NE(Name, "a.jpg");
        Select(Row);
        ASSERT_TRUE(WaitFor([this] { return Window->panError->isVisible(); }, 10000)) << Name.toStdString();
        EXPECT_TRUE(Window->lblError->text().startsWith(Name + ": "))
            << Window->lblError->text().toStdString();
        EXPECT_GT(Window->lblError->text().size(), Name.size() + 2);
        EXPECT_EQ(Window->CurrentFileType(), ftError);
        EXPECT_FALSE(Window->panPlayer->isVisible());
        EXPECT_EQ(Window->Duration(), 0);
        // The next picture shows as usual.
        Select(0);
        EXPECT_EQ(Window->CurrentFileType(), ftImage);
        EXPECT_FALSE(Window->panError->isVisible());
    }
}

// A clip that breaks off while it plays stops with the error panel rather
// than a frozen player; an error the player gets over (the clip loads again)
// leaves it playing. The player's signals are raised by hand, as the backend
// raises them.
TEST_F(PlayerTest, AnErrorWhilePlayingShowsTheErrorPanel)
{
    QDir().mkpath(Dest());
    QString Error;
    ASSERT_TRUE(MakeClip(Dest() + "clip.ogv", &Error)) << Error.toStdString();
    // Paused, so that no end of the clip comes between.
    AutoPlayAudioVideo = false;
    for (const bool Recovers : {true, false}) {
        SCOPED_TRACE(Recovers ? "recovers" : "breaks off");
        if (!Window)
            ShowProject({"clip.ogv"});
        Select(0);
        ASSERT_TRUE(WaitFor([this] { return Window->Duration() > 0; }, 10000));
        QMediaPlayer *Player = Window->Player();
        Q_EMIT Player->errorOccurred(QMediaPlayer::ResourceError, QStringLiteral("Read error."));
        Q_EMIT Player->mediaStatusChanged(QMediaPlayer::InvalidMedia);
        if (Recovers)
            Q_EMIT Player->mediaStatusChanged(QMediaPlayer::LoadedMedia);
        QTest::qWait(1000);
        EXPECT_EQ(Window->panError->isVisible(), !Recovers);
        EXPECT_EQ(Window->panPlayer->isVisible(), Recovers);
        if (Recovers) {
            EXPECT_EQ(Window->CurrentFileType(), ftVideo);
            continue;
        }
        EXPECT_EQ(Window->lblError->text(), "clip.ogv: Read error.");
        EXPECT_EQ(Window->CurrentFileType(), ftError);
    }
}

TEST_F(PlayerTest, EnteringFullScreenStartsAPausedVideo)
{
    QDir().mkpath(Dest());
    QString Error;
    ASSERT_TRUE(MakeClip(Dest() + "clip.ogv", &Error)) << Error.toStdString();
    AutoPlayAudioVideo = false;
    ShowProject({"clip.ogv"});
    ASSERT_EQ(Window->CurrentFileType(), ftVideo);
    ASSERT_TRUE(WaitFor([this] { return Window->Duration() > 0; }, 10000));
    EXPECT_NE(Window->Player()->playbackState(), QMediaPlayer::PlayingState);
    EnterFullScreen();
    EXPECT_TRUE(
        WaitFor([this] { return Window->Player()->playbackState() == QMediaPlayer::PlayingState; }, 5000));
    // Space pauses it again.
    Key(Qt::Key_Space);
    EXPECT_TRUE(
        WaitFor([this] { return Window->Player()->playbackState() == QMediaPlayer::PausedState; }, 5000));
    Key(Qt::Key_Escape);
    EXPECT_FALSE(Window->FullScreenShowing());
    EXPECT_TRUE(Window->panPlayer->isVisible());
}

TEST_F(PlayerTest, WavPlaysWithTheStillAudioPicture)
{
    QDir().mkpath(Dest());
    QString Error;
    ASSERT_TRUE(MakeWav(Dest() + "tone.wav", &Error)) << Error.toStdString();
    AutoPlayAudioVideo = true;
    ShowProject({"tone.wav"});
    ASSERT_EQ(Window->CurrentFileType(), ftAudio);
    EXPECT_TRUE(Window->panPlayer->isVisible());
    EXPECT_FALSE(Window->VideoWindow->CurrentImage().isNull());
    EXPECT_EQ(Window->VideoW(), 500);
    EXPECT_EQ(Window->VideoH(), 500);
    // Audio fits the area below the bar.
    EXPECT_EQ(Window->VideoWindow->geometry(),
              QRect(0, Window->panPlayerNav->height(), Window->panPlayer->width(),
                    Window->panPlayer->height() - Window->panPlayerNav->height()));
    EXPECT_TRUE(WaitFor([this] { return Window->Player()->position() > 0; }, 10000));
    EXPECT_TRUE(WaitFor([this] { return Window->lblMediaTime->text().startsWith("00:00:01 / "); }, 5000))
        << Window->lblMediaTime->text().toStdString();
}

// The information line gives a clip's size only once the player has told it
// for that clip: not for sound, and not for a file that cannot be played or
// shown, whatever was shown before.
TEST_F(PlayerTest, TheInformationLineGivesOnlyTheSizeTheClipReported)
{
    QDir().mkpath(Dest());
    QString Error;
    ASSERT_TRUE(MakeClip(Dest() + "clip.ogv", &Error)) << Error.toStdString();
    ASSERT_TRUE(MakeWav(Dest() + "tone.wav", &Error)) << Error.toStdString();
    {
        QFile F(Dest() + "noise.mp4");
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        QByteArray Noise(64 * 1024, Qt::Uninitialized);
        for (int i = 0; i < Noise.size(); ++i)
            Noise[i] = char((i * 7919 + 13) % 251);
        F.write(Noise);
    }
    ASSERT_TRUE(WriteFileBytes(Dest() + "bad.jpg", "not a picture"));
    AutoPlayAudioVideo = false;
    ShowProject({"clip.ogv", "noise.mp4", "tone.wav", "bad.jpg"});
    const struct {
        const char *Name;
        const char *Size; // nullptr: none is given
    } Steps[] = {
        {"clip.ogv", "160 x 120"}, {"noise.mp4", nullptr},    {"tone.wav", nullptr},
        {"noise.mp4", nullptr},    {"clip.ogv", "160 x 120"}, {"bad.jpg", nullptr},
    };
    for (const auto &S : Steps) {
        SCOPED_TRACE(S.Name);
        const int Row = Window->FileList()->IndexOf(Dest() + S.Name);
        ASSERT_GE(Row, 0);
        Select(Row);
        const auto Info = [this] { return Window->panImgInfo->text(); };
        if (S.Size) {
            EXPECT_TRUE(
                WaitFor([&] { return Info().contains(QString(" / %1 / %2 / ").arg(S.Name, S.Size)); }, 10000))
                << Info().toStdString();
            continue;
        }
        const QRegularExpression NoSize(QString("^%1 of %3 - %2 - [^/]+$")
                                            .arg(Row + 1)
                                            .arg(QRegularExpression::escape(S.Name))
                                            .arg(Window->FileList()->Count()));
        EXPECT_TRUE(NoSize.match(Info()).hasMatch()) << Info().toStdString();
        // Whatever the player makes of it in the end.
        WaitFor([this] { return Window->panError->isVisible() || Window->Duration() > 0; }, 5000);
        QTest::qWait(300);
        EXPECT_TRUE(NoSize.match(Info()).hasMatch()) << Info().toStdString();
        EXPECT_EQ(Info(), Window->panImgInfo->toolTip());
    }
}

// The transport bar fits every width the panes leave the preview: no control
// overlaps another or is cut, and the least needed go first (Autoplay, the
// volume's label, zoom, the volume bar, the time, the position bar); play
// always stays.
TEST_F(PlayerTest, TransportBarFitsEveryPreviewWidth)
{
    QDir().mkpath(Dest());
    QString Error;
    ASSERT_TRUE(MakeClip(Dest() + "clip.ogv", &Error)) << Error.toStdString();
    AutoPlayAudioVideo = false;
    ShowProject({"clip.ogv"});
    ASSERT_TRUE(WaitFor([this] { return Window->Duration() > 0; }, 10000));
    QWidget *Bar = Window->panPlayerNav;
    QWidget *const Kept[] = {Window->btnPlayerStartOrPause};
    QWidget *const Optional[] = {Window->tbMediaPos,   Window->lblMediaTime, Window->tbMediaVol,
                                 Window->btnVideoZoom, Window->lblMediaVol,  Window->cbAutoPlayAudioVideo};
    const auto Check = [&](const std::string &What) {
        QList<QWidget *> Shown;
        for (QWidget *W : Kept) {
            EXPECT_FALSE(W->isHidden()) << What << " " << W->objectName().toStdString();
            Shown << W;
        }
        bool Before = true;
        for (QWidget *W : Optional) {
            if (!W->isHidden()) {
                EXPECT_TRUE(Before) << What << ": " << W->objectName().toStdString()
                                    << " shown while a more needed control is not";
                Shown << W;
            }
            Before = Before && !W->isHidden();
        }
        for (QWidget *W : Shown) {
            const std::string Name = W->objectName().toStdString();
            EXPECT_TRUE(Bar->rect().contains(W->geometry()))
                << What << ": " << Name << " " << W->x() << "+" << W->width() << " in " << Bar->width();
            EXPECT_GT(W->width(), 0) << What << ": " << Name;
            if (W != Window->tbMediaPos)
                EXPECT_GE(W->width(), W->sizeHint().width()) << What << ": " << Name << " is cut";
            for (QWidget *Other : Shown)
                if (Other != W)
                    EXPECT_FALSE(W->geometry().intersects(Other->geometry()))
                        << What << ": " << Name << " overlaps " << Other->objectName().toStdString();
        }
        EXPECT_GE(Window->lblMediaTime->isHidden() ? INT_MAX : Window->lblMediaTime->width(),
                  Window->lblMediaTime->fontMetrics().horizontalAdvance(Window->lblMediaTime->text()))
            << What;
        return Shown.size();
    };
    // The window of the report, with the panes as they come.
    Window->resize(880, 620);
    QTest::qWait(50);
    Check("880 x 620 window");
    // Every width the splitter allows, from wide to as narrow as it goes.
    Window->resize(1500, 800);
    QTest::qWait(50);
    const int Total = Window->splImages->width();
    int Previous = INT_MAX;
    for (const int Width : {1100, 800, 600, 480, 400, 340, 280, 220, 160, 100, 40, 0}) {
        Window->splImages->setSizes({Total - Width, Width});
        QTest::qWait(20);
        // A pane collapsed to nothing shows nothing.
        if (Window->panPreview->width() == 0)
            continue;
        const std::string What = "preview " + std::to_string(Window->panPreview->width()) + " wide";
        const int Shown = Check(What);
        if (Width == 1100)
            EXPECT_EQ(Shown, 7) << What;
        EXPECT_LE(Shown, Previous) << What;
        Previous = Shown;
    }
    EXPECT_LT(Previous, 7);
}

TEST_F(PlayerTest, ZoomMenuStoresTheZoom)
{
    StartWindow();
    const std::pair<QString, int> Items[] = {
        {"miVideoZoom50", 50}, {"miVideoZoom200", 200}, {"miVideoZoom0", 0}};
    for (const auto &[Name, Zoom] : Items) {
        auto *Item = Window->findChild<QAction *>(Name);
        ASSERT_NE(Item, nullptr);
        Item->trigger();
        EXPECT_EQ(VideoZoom, Zoom);
        EXPECT_TRUE(Item->isChecked());
    }
    EXPECT_EQ(Window->findChild<QAction *>("miVideoZoom0")->text(), "&Fit Window");
    QTest::mouseClick(Window->cbAutoPlayAudioVideo, Qt::LeftButton);
    EXPECT_EQ(AutoPlayAudioVideo, Window->cbAutoPlayAudioVideo->isChecked());
}

// ---------------------------------------------------------------- start-up tick

namespace
{

// Counts the times a widget is shown and hidden.
class ShowCounter : public QObject
{
public:
    int Shown = 0, Hidden = 0;
    bool eventFilter(QObject *, QEvent *E) override
    {
        if (E->type() == QEvent::ShowToParent)
            ++Shown;
        else if (E->type() == QEvent::HideToParent)
            ++Hidden;
        return false;
    }
};

} // namespace

// The start-up tick shows and hides the player's panel once and shows its
// bar; a panel that already plays a file is left as it is.
TEST_F(PlayerTest, StartTickShowsAndHidesThePlayerOnce)
{
    QDir().mkpath(Dest());
    ASSERT_TRUE(MakeGif(Dest() + "two.gif", 2));
    Make("a.jpg");
    MakeProjectFile("Pics", "http://127.0.0.1/");
    StartWindow();
    Window->tmStart->stop();
    ShowCounter Counter;
    Window->panPlayer->installEventFilter(&Counter);
    Window->panPlayerNav->hide();
    Window->tmStart->start();
    ASSERT_TRUE(WaitFor([this] { return !Window->tmStart->isActive() && Window->BGTimer->isActive(); }));
    EXPECT_EQ(Counter.Shown, 1);
    EXPECT_EQ(Counter.Hidden, 1);
    EXPECT_TRUE(Window->panPlayer->isHidden());
    EXPECT_FALSE(Window->panPlayerNav->isHidden());

    // An animated GIF playing (its panel shown, its bar hidden) stays so.
    TIGProject *P = ProjectOf("Pics");
    for (const char *F : {"a.jpg", "two.gif"})
        P->FileList()->AddRec(Dest() + F, QString("http://127.0.0.1/") + F, QString(), 0, 0, true);
    Window->tvProjects->setCurrentItem(NodeOf("Pics"));
    WaitPreview();
    Select(1);
    ASSERT_TRUE(Window->AnimatedGif());
    ASSERT_TRUE(Window->panPlayer->isVisible());
    ASSERT_TRUE(Window->panPlayerNav->isHidden());
    Counter.Shown = Counter.Hidden = 0;
    Window->BGTimer->stop();
    Window->tmStart->start();
    ASSERT_TRUE(WaitFor([this] { return !Window->tmStart->isActive() && Window->BGTimer->isActive(); }));
    EXPECT_EQ(Counter.Hidden, 0);
    EXPECT_TRUE(Window->panPlayer->isVisible());
    EXPECT_TRUE(Window->panPlayerNav->isHidden());
    Window->panPlayer->removeEventFilter(&Counter);
}
