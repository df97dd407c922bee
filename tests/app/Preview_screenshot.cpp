// The preview on a real X server: a picture in the full-screen view and a
// video frame in the preview pane, checked by their pixels.

#include "FileListView.h"
#include "FullScreen.h"
#include "MainWindowFixture.h"
#include "PreviewMedia.h"
#include "Screenshot.h"
#include "VideoWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QScreen>

using namespace previewmedia;

namespace
{

// Close enough, channel by channel, for colours that went through scaling or
// a video codec.
bool Near(QRgb A, QRgb B, int Tolerance)
{
    return std::abs(qRed(A) - qRed(B)) <= Tolerance && std::abs(qGreen(A) - qGreen(B)) <= Tolerance &&
           std::abs(qBlue(A) - qBlue(B)) <= Tolerance;
}

std::string Hex(QRgb C)
{
    return QColor(C).name().toStdString();
}

// A picture of four blocks: red, green / blue, yellow.
bool MakeBlocks(const QString &Path, int W, int H)
{
    QImage Image(W, H, QImage::Format_RGB32);
    QPainter P(&Image);
    P.fillRect(0, 0, W / 2, H / 2, QColor(0xff, 0x00, 0x00));
    P.fillRect(W / 2, 0, W - W / 2, H / 2, QColor(0x00, 0xff, 0x00));
    P.fillRect(0, H / 2, W / 2, H - H / 2, QColor(0x00, 0x00, 0xff));
    P.fillRect(W / 2, H / 2, W - W / 2, H - H / 2, QColor(0xff, 0xff, 0x00));
    P.end();
    return Image.save(Path, "PNG");
}

class PreviewScreenshot : public MainWindowTest
{
protected:
    QString Dest() const { return FHome.filePath("downloads/Pics/"); }
    void ShowProject(const QStringList &Files)
    {
        MakeProjectFile("Pics", "http://127.0.0.1/");
        StartWindow();
        TIGProject *P = ProjectOf("Pics");
        ASSERT_NE(P, nullptr);
        for (const QString &F : Files)
            P->FileList()->AddRec(Dest() + F, "http://127.0.0.1/" + F, QString(), 0, 0, true);
        Window->tvProjects->setCurrentItem(NodeOf("Pics"));
        WaitPreview();
    }
    void WaitPreview()
    {
        QTest::qWait(1);
        EXPECT_TRUE(WaitFor([this] { return !Window->PreviewTimer->isActive(); }));
    }
};

// Full screen fits the picture into the screen keeping its proportions,
// never enlarges a small one, centres it and leaves black around it.
TEST_F(PreviewScreenshot, FullScreenPictureIsFittedAndCentredOnBlack)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QDir().mkpath(Dest());
    ASSERT_TRUE(MakeBlocks(Dest() + "1-wide.png", 2560, 1200));
    ASSERT_TRUE(MakeBlocks(Dest() + "2-small.png", 400, 200));
    ImageShrink = true;
    ShowProject({"1-wide.png", "2-small.png"});
    ASSERT_EQ(Window->CurrentFileType(), ftImage);
    Window->UpdateActions();
    Window->actFullscreen->trigger();
    ASSERT_TRUE(Window->FullScreenShowing());
    WaitPreview();
    const QSize Screen = QGuiApplication::primaryScreen()->geometry().size();
    ASSERT_EQ(Screen, QSize(1280, 800));

    const struct {
        const char *Shot;
        QRect Picture; // where the picture lands on the 1280 x 800 screen
    } Cases[] = {
        // 2560 x 1200 halves to 1280 x 600, 100 pixels of black above and below.
        {"preview-fullscreen-fitted", QRect(0, 100, 1280, 600)},
        // 400 x 200 stays as it is, in the middle.
        {"preview-fullscreen-small", QRect(440, 300, 400, 200)},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Shot);
        QTest::qWait(500);
        const QImage Shot = screenshot::GrabScreen();
        ASSERT_EQ(Shot.size(), Screen);
        EXPECT_TRUE(screenshot::Save(Shot, C.Shot));
        const QRect R = C.Picture;
        const QRgb Black = qRgb(0, 0, 0);
        const struct {
            QPoint At;
            QRgb Color;
        } Pixels[] = {
            {R.topLeft() + QPoint(R.width() / 4, R.height() / 4), qRgb(0xff, 0, 0)},
            {R.topLeft() + QPoint(3 * R.width() / 4, R.height() / 4), qRgb(0, 0xff, 0)},
            {R.topLeft() + QPoint(R.width() / 4, 3 * R.height() / 4), qRgb(0, 0, 0xff)},
            {R.topLeft() + QPoint(3 * R.width() / 4, 3 * R.height() / 4), qRgb(0xff, 0xff, 0)},
            // The corners of the picture are its own colours.
            {R.topLeft() + QPoint(1, 1), qRgb(0xff, 0, 0)},
            {R.bottomRight() - QPoint(1, 1), qRgb(0xff, 0xff, 0)},
            // Black just outside it, and in the screen's corners.
            {QPoint(R.center().x(), R.top() - 2), Black},
            {QPoint(R.center().x(), R.bottom() + 2), Black},
            {QPoint(5, 5), Black},
            {QPoint(Screen.width() - 5, Screen.height() - 5), Black},
        };
        for (const auto &P : Pixels) {
            if (!QRect(QPoint(0, 0), Screen).contains(P.At))
                continue;
            EXPECT_TRUE(Near(Shot.pixel(P.At), P.Color, 8))
                << P.At.x() << "," << P.At.y() << " is " << Hex(Shot.pixel(P.At)) << " not " << Hex(P.Color);
        }
        // Beside a picture narrower than the screen the margins are black too.
        if (R.left() > 2) {
            EXPECT_TRUE(Near(Shot.pixel(R.left() - 2, R.center().y()), Black, 8));
            EXPECT_TRUE(Near(Shot.pixel(R.right() + 2, R.center().y()), Black, 8));
        }
        // Page Down: the next picture.
        QTest::keyClick(Window->frmFullScreen.get(), Qt::Key_PageDown);
        WaitPreview();
    }
    Window->actFullscreen->trigger();
    EXPECT_FALSE(Window->FullScreenShowing());
}

// A Theora clip opened paused shows its first frame in the preview's video
// window: the colour bars of the test pattern, in order.
TEST_F(PreviewScreenshot, VideoFrameShowsInThePreview)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QDir().mkpath(Dest());
    QString Error;
    ASSERT_TRUE(MakeClip(Dest() + "clip.ogv", &Error)) << Error.toStdString();
    AutoPlayAudioVideo = false;
    ShowProject({"clip.ogv"});
    Window->resize(1100, 700);
    ASSERT_EQ(Window->CurrentFileType(), ftVideo);
    ASSERT_TRUE(WaitFor([this] { return !Window->VideoWindow->CurrentImage().isNull(); }, 15000))
        << Window->lblError->text().toStdString();
    ASSERT_TRUE(WaitFor([this] { return Window->VideoW() == 160 && Window->VideoH() == 120; }, 5000));
    EXPECT_NE(Window->Player()->playbackState(), QMediaPlayer::PlayingState);
    QTest::qWait(500);

    const QImage Screen = screenshot::GrabScreen();
    TVideoWindow *Video = Window->VideoWindow;
    const QRect OnScreen(Video->mapToGlobal(QPoint(0, 0)), Video->size());
    ASSERT_TRUE(QRect(QPoint(0, 0), Screen.size()).contains(OnScreen));
    EXPECT_TRUE(screenshot::Save(screenshot::GrabWidget(Window.get()), "preview-video-frame"));
    const QImage Shot = Screen.copy(OnScreen);
    // The frame fills the window in its own proportions (4:3), centred.
    QSize Frame(160, 120);
    Frame.scale(Shot.size(), Qt::KeepAspectRatio);
    const QRect F(QPoint((Shot.width() - Frame.width()) / 2, (Shot.height() - Frame.height()) / 2), Frame);
    ASSERT_GT(F.width(), 100);
    // The upper part of the pattern: seven bars, white to blue.
    const QRgb Bars[] = {qRgb(255, 255, 255), qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(0, 255, 0),
                         qRgb(255, 0, 255),   qRgb(255, 0, 0),   qRgb(0, 0, 255)};
    for (int i = 0; i < 7; ++i) {
        const QPoint At(F.left() + (2 * i + 1) * F.width() / 14, F.top() + F.height() / 3);
        EXPECT_TRUE(Near(Shot.pixel(At), Bars[i], 48))
            << "bar " << i << " at " << At.x() << "," << At.y() << " is " << Hex(Shot.pixel(At)) << " not "
            << Hex(Bars[i]);
    }
}

} // namespace
