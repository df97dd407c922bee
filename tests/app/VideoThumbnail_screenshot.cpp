/*
 * Builds a project whose destination folder holds two short clips and a sound file made with
 * gst-launch-1.0, then opens it in a real window's thumbnail view. It waits until the thumbnail
 * cache has frames for both videos, saves a screenshot of the window, and checks that the clips'
 * colours are visible in the list. The helper path is set inside the test and cleared in TearDown
 * after the base teardown.
 */
#include "MainWindowFixture.h"
#include "Screenshot.h"
#include "ThumbCache.h"
#include "VideoThumbnail.h"

#include "FileListView.h"

#include <QGuiApplication>
#include <QProcess>

namespace
{

// Runs gst-launch-1.0 quietly, waits up to 60 s, and reports its stderr if the exit code is not 0.
void Gst(const QStringList &Args)
{
    QProcess P;
    P.start(QStringLiteral("gst-launch-1.0"), QStringList{"-q"} + Args);
    ASSERT_TRUE(P.waitForStarted()) << "gst-launch-1.0 is missing (scripts/install-deps)";
    ASSERT_TRUE(P.waitForFinished(60000));
    ASSERT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString();
}

// Pixels of the picture close to the colour.
int CountNear(const QImage &Img, QColor Color, int Tolerance = 40)
{
    int N = 0;
    for (int y = 0; y < Img.height(); ++y)
        for (int x = 0; x < Img.width(); ++x) {
            const QColor C = Img.pixelColor(x, y);
            if (std::abs(C.red() - Color.red()) < Tolerance &&
                std::abs(C.green() - Color.green()) < Tolerance &&
                std::abs(C.blue() - Color.blue()) < Tolerance)
                ++N;
        }
    return N;
}

class VideoThumbnailScreenshot : public MainWindowTest
{
protected:
    void TearDown() override
    {
        MainWindowTest::TearDown();
        SetVideoThumbHelper(QString());
    }
};

// The thumbnail view of a real window shows frames of the project's videos,
// made by the helper process; a sound file keeps its type icon.
TEST_F(VideoThumbnailScreenshot, VideosShowFrames)
{
    // The test stops unless it runs on the xcb platform.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    SetVideoThumbHelper(QStringLiteral(PELMORA_BUILD_DIR "/app/pelmora-videothumb"));
    TIGProject P;
    P.SetTitle("Clips");
    P.StartUrls()->Add("http://127.0.0.1:1/");
    const QString Dest = FHome.filePath("downloads/Clips");
    P.SetDestinationDir(Dest);
    ASSERT_TRUE(QDir().mkpath(Dest));
    // 75 frames at 25 frames a second make clips of 3 s at 320 x 180.
    const QString Caps = "video/x-raw,width=320,height=180,framerate=25/1";
    Gst({"videotestsrc", "pattern=smpte", "num-buffers=75", "!", Caps, "!", "theoraenc", "!", "oggmux", "!",
         "filesink", "location=" + Dest + "/bars.ogv"});
    Gst({"videotestsrc", "pattern=solid-color", "foreground-color=0xffff8000", "num-buffers=75", "!", Caps,
         "!", "vp8enc", "!", "webmmux", "!", "filesink", "location=" + Dest + "/orange.webm"});
    Gst({"audiotestsrc", "num-buffers=20", "!", "wavenc", "!", "filesink",
         "location=" + Dest + "/sound.wav"});
    // Each file is entered in the project's file list, so the view lists it.
    for (const char *Name : {"bars.ogv", "orange.webm", "sound.wav"})
        P.FileList()->AddRec(Dest + "/" + Name, QString("http://127.0.0.1:1/") + Name, QString(), 0, 0,
                             false);
    // The project is saved under the name derived from its index, in the folder StartWindow loads
    // projects from.
    P.SaveToFile(ProjectsDir + TIGProject::IndexToFileName(P.Index()));

    StartWindow();
    Window->resize(900, 500);
    Window->ChangeViewStyle(2);
    Window->tvProjects->setCurrentItem(NodeOf("Clips"));
    ASSERT_TRUE(WaitFor(
        [&] {
            // Each poll repaints the rows and processes events, so the view keeps asking the cache
            // for thumbnails. The wait ends once the cache is idle and both videos have a 126 x
            // 110 thumbnail, or after 30 s.
            Window->lvImages->RepaintRows();
            QApplication::processEvents();
            TThumbCache *Cache = Window->ThumbCache();
            return Cache && !Cache->Busy() && !Cache->GetThumb(Dest + "/bars.ogv", 126, 110).isNull() &&
                   !Cache->GetThumb(Dest + "/orange.webm", 126, 110).isNull();
        },
        30000));
    // A last repaint and wait let the finished thumbnails reach the screen before the grabs.
    Window->lvImages->RepaintRows();
    QTest::qWait(300);
    EXPECT_TRUE(screenshot::Save(screenshot::GrabWidget(Window.get()), "file-list-video-thumbnails"));
    const QImage List = screenshot::GrabWidget(Window->lvImages);
    // The colour bars and the orange frame are on screen, each as a real area.
    for (const QColor &C :
         {QColor(255, 255, 0), QColor(0, 255, 255), QColor(255, 0, 255), QColor(255, 128, 0)}) {
        SCOPED_TRACE(C.name().toStdString());
        // More than 150 matching pixels are required, so a few stray pixels of that colour do not
        // count as a frame.
        EXPECT_GT(CountNear(List, C), 150);
    }
    // The sound file was never given to the helper and has no thumbnail.
    EXPECT_TRUE(Window->ThumbCache()->GetThumb(Dest + "/sound.wav", 126, 110).isNull());
}

} // namespace
