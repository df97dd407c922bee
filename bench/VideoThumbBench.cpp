// Video thumbnails: makes a 1280 x 720, 10-second clip with gst-launch-1.0
// and times MakeThumbnail on it, child process included, with nothing cached
// (the desktop's thumbnail cache is a fresh temporary folder, emptied before
// every run). Prints each run, the mean and the worst, and the load average.
//
//   VideoThumbBench [--runs N] [--helper PATH]

#include "ThumbCache.h"
#include "VideoThumbnail.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace
{

// The first three fields of /proc/loadavg, or "?" when it cannot be read.
QString LoadAverage()
{
    QFile F(QStringLiteral("/proc/loadavg"));
    return F.open(QIODevice::ReadOnly) ? QString::fromLatin1(F.readAll()).section(QLatin1Char(' '), 0, 2)
                                       : QStringLiteral("?");
}

// Encoder is the element and its properties, separated by spaces.
bool MakeClip(const QString &Path, const QString &Encoder, const QString &Muxer)
{
    QProcess Gst;
    // 300 buffers at 30 frames a second make the 10-second clip; splitting Encoder at spaces turns
    // "vp8enc deadline=1" into the element and its property.
    Gst.start(QStringLiteral("gst-launch-1.0"),
              QStringList{"-q", "videotestsrc", "pattern=smpte", "num-buffers=300", "!",
                          "video/x-raw,width=1280,height=720,framerate=30/1", "!", "videoconvert", "!"} +
                  Encoder.split(QLatin1Char(' ')) +
                  QStringList{"!", Muxer, "!", "filesink", "location=" + Path});
    // Waits up to 300,000 ms; success needs a normal exit with code 0.
    return Gst.waitForFinished(300000) && Gst.exitStatus() == QProcess::NormalExit && Gst.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir Work;
    // Set before the application is created, so the thumbnail cache lands under Work and is
    // removed along with it.
    qputenv("XDG_CACHE_HOME", Work.filePath(QStringLiteral("cache")).toLocal8Bit());
    QCoreApplication App(argc, argv);
    int Runs = 10;
    QString Helper = QStringLiteral(PELMORA_BUILD_DIR "/app/pelmora-videothumb");
    const QStringList Args = App.arguments();
    // Options are read in pairs; a last option with no value after it is ignored.
    for (int i = 1; i + 1 < Args.size(); i += 2) {
        if (Args[i] == QLatin1String("--runs"))
            Runs = Args[i + 1].toInt();
        else if (Args[i] == QLatin1String("--helper"))
            Helper = Args[i + 1];
    }
    SetVideoThumbHelper(Helper);
    const std::pair<const char *, const char *> Formats[] = {{"vp8enc deadline=1", "webmmux"},
                                                             {"theoraenc", "oggmux"}};
    const char *Names[] = {"clip.webm", "clip.ogv"};
    bool Failed = false;
    for (int f = 0; f < 2; ++f) {
        const QString Clip = Work.filePath(QLatin1String(Names[f]));
        if (!MakeClip(Clip, QLatin1String(Formats[f].first), QLatin1String(Formats[f].second))) {
            std::printf("%s: could not make the clip (gst-launch-1.0 and the plugins)\n", Names[f]);
            return 2;
        }
        double Sum = 0, Worst = 0;
        for (int r = 0; r < Runs; ++r) {
            // The cache is emptied and remembered frame failures are forgotten before every run,
            // so no run benefits from an earlier one.
            QDir(Work.filePath(QStringLiteral("cache/thumbnails"))).removeRecursively();
            ForgetVideoFrameFailures();
            QElapsedTimer T;
            T.start();
            const QImage Img = MakeThumbnail(Clip, 160, 120);
            const double Ms = T.nsecsElapsed() / 1e6;
            if (Img.isNull()) {
                std::printf("%s: run %d gave no thumbnail\n", Names[f], r + 1);
                Failed = true;
                break;
            }
            Sum += Ms;
            Worst = std::max(Worst, Ms);
        }
        // A failure ends only the runs of that format; the later format still makes its clip, but
        // nothing more is printed and the exit code is 1.
        if (!Failed)
            std::printf("video thumbnail, 1280x720 10 s %s: mean %.0f ms, worst %.0f ms over %d runs "
                        "(target <= 1000 ms); load average %s\n",
                        Names[f], Sum / Runs, Worst, Runs, qPrintable(LoadAverage()));
    }
    return Failed ? 1 : 0;
}
