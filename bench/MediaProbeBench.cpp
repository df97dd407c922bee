// The player's trial run: how much later a clip the player has not been shown
// before is ready to play (QMediaPlayer's media loaded, paused on its first
// frame) when it is first opened by the helper in a child process, against
// giving it to the player at once as before. Clips made with gst-launch-1.0;
// runs of the two ways alternate, each with a new player and nothing known of
// the file. Prints the median and the worst of each, the trial alone, and the
// load average.
//
//   MediaProbeBench [--runs N] [--helper PATH]

#include "MediaProbe.h"
#include "VideoThumbnail.h"

#include <QAudioOutput>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVideoSink>
#include <algorithm>
#include <cstdio>

namespace
{

QString LoadAverage()
{
    QFile F(QStringLiteral("/proc/loadavg"));
    return F.open(QIODevice::ReadOnly) ? QString::fromLatin1(F.readAll()).section(QLatin1Char(' '), 0, 2)
                                       : QStringLiteral("?");
}

// The pipeline's "location=" gets the path.
bool MakeClip(const QString &Path, QStringList Pipeline)
{
    for (QString &Arg : Pipeline)
        if (Arg == QLatin1String("location="))
            Arg += Path;
    QProcess Gst;
    Gst.start(QStringLiteral("gst-launch-1.0"), QStringList{"-q"} + Pipeline);
    return Gst.waitForFinished(300000) && Gst.exitStatus() == QProcess::NormalExit && Gst.exitCode() == 0;
}

// Milliseconds until a new player has loaded the clip; with Trial, the trial
// run comes first. Negative when it failed.
double Open(const QString &Clip, bool Trial, double *TrialMs = nullptr)
{
    ForgetMediaVerdicts();
    QEventLoop Loop;
    QElapsedTimer Clock;
    double Result = -1;
    QMediaPlayer Player;
    QAudioOutput Output;
    QVideoSink Sink;
    Player.setAudioOutput(&Output);
    Player.setVideoSink(&Sink);
    QObject::connect(&Player, &QMediaPlayer::mediaStatusChanged, [&](QMediaPlayer::MediaStatus Status) {
        if (Status == QMediaPlayer::LoadedMedia || Status == QMediaPlayer::BufferedMedia) {
            Result = Clock.nsecsElapsed() / 1e6;
            Loop.quit();
        } else if (Status == QMediaPlayer::InvalidMedia) {
            Loop.quit();
        }
    });
    const auto Give = [&] {
        Player.setSource(QUrl::fromLocalFile(Clip));
        Player.pause();
    };
    TMediaProbe Probe(Clip);
    QObject::connect(&Probe, &TMediaProbe::Finished, [&](TMediaVerdict Verdict) {
        if (TrialMs)
            *TrialMs = Clock.nsecsElapsed() / 1e6;
        if (Verdict == TMediaVerdict::Playable)
            Give();
        else
            Loop.quit();
    });
    QTimer::singleShot(30000, &Loop, &QEventLoop::quit);
    Clock.start();
    if (Trial)
        Probe.Start();
    else
        Give();
    Loop.exec();
    Player.stop();
    Player.setSource(QUrl());
    return Result;
}

double Median(QList<double> V)
{
    std::sort(V.begin(), V.end());
    return V.isEmpty() ? 0 : V.size() % 2 ? V[V.size() / 2] : (V[V.size() / 2 - 1] + V[V.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir Work;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    qputenv("XDG_CACHE_HOME", Work.filePath(QStringLiteral("cache")).toLocal8Bit());
    QGuiApplication App(argc, argv);
    int Runs = 10;
    QString Helper = QStringLiteral(PELMORA_BUILD_DIR "/app/pelmora-videothumb");
    const QStringList Args = App.arguments();
    for (int i = 1; i + 1 < Args.size(); i += 2) {
        if (Args[i] == QLatin1String("--runs"))
            Runs = Args[i + 1].toInt();
        else if (Args[i] == QLatin1String("--helper"))
            Helper = Args[i + 1];
    }
    SetVideoThumbHelper(Helper);
    const struct {
        const char *Name;
        QStringList Pipeline;
    } Clips[] = {
        {"h264-aac.mp4",
         {"videotestsrc",
          "num-buffers=300",
          "!",
          "video/x-raw,width=640,height=360,framerate=30/1",
          "!",
          "x264enc",
          "!",
          "mux.video_0",
          "mp4mux",
          "name=mux",
          "!",
          "filesink",
          "location=",
          "audiotestsrc",
          "num-buffers=430",
          "!",
          "audioconvert",
          "!",
          "avenc_aac",
          "!",
          "mux.audio_0"}},
        {"vp8.webm",
         {"videotestsrc", "num-buffers=300", "!", "video/x-raw,width=1280,height=720,framerate=30/1", "!",
          "vp8enc", "deadline=1", "!", "webmmux", "!", "filesink", "location="}},
    };
    bool Failed = false;
    for (const auto &C : Clips) {
        const QString Clip = Work.filePath(QLatin1String(C.Name));
        const QStringList &Pipeline = C.Pipeline;
        if (!MakeClip(Clip, Pipeline)) {
            std::printf("%s: could not make the clip (gst-launch-1.0 and the plugins)\n", C.Name);
            return 2;
        }
        // Plugins loaded and listed once, in both processes, before anything counts.
        Open(Clip, true);
        QList<double> Before, After, Trials;
        for (int r = 0; r < Runs && !Failed; ++r) {
            double TrialMs = 0;
            const double B = Open(Clip, false);
            const double A = Open(Clip, true, &TrialMs);
            if (B < 0 || A < 0) {
                std::printf("%s: run %d did not load (%.0f, %.0f)\n", C.Name, r + 1, B, A);
                Failed = true;
                break;
            }
            Before << B;
            After << A;
            Trials << TrialMs;
        }
        if (Failed)
            break;
        std::printf("%s: ready to play %.0f ms without a trial run, %.0f ms with one (median; worst %.0f and "
                    "%.0f); the trial alone %.0f ms; %d runs each; load average %s\n",
                    C.Name, Median(Before), Median(After), *std::max_element(Before.begin(), Before.end()),
                    *std::max_element(After.begin(), After.end()), Median(Trials), Runs,
                    qPrintable(LoadAverage()));
    }
    StopSpareMediaProbe();
    return Failed ? 1 : 0;
}
