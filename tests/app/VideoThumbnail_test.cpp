#include "MediaProbe.h"
#include "ThumbCache.h"
#include "VideoThumbnail.h"

#include "TestUtil.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtEndian>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

using testutil::ReadFileBytes;
using testutil::WaitFor;
using testutil::WriteFileBytes;

const QString RealHelper = QStringLiteral(PELMORA_BUILD_DIR "/app/pelmora-videothumb");

// Makes a clip with gst-launch-1.0: Black frames of black, then colour bars,
// 25 frames a second, 320 x 240, Theora in Ogg, or MPEG-4 in MP4 for a name
// ending in ".mp4"; with Sound a Vorbis track too.
void MakeClip(const QString &Path, int Black, int Bars, bool Sound = false)
{
    const bool Mp4 = Path.endsWith(QLatin1String(".mp4"));
    const QString Caps = QStringLiteral("video/x-raw,width=320,height=240,framerate=25/1");
    QStringList Args = {QStringLiteral("-q"),
                        QStringLiteral("concat"),
                        QStringLiteral("name=c"),
                        QStringLiteral("!"),
                        QStringLiteral("videoconvert"),
                        QStringLiteral("!"),
                        Mp4 ? QStringLiteral("avenc_mpeg4") : QStringLiteral("theoraenc"),
                        QStringLiteral("!"),
                        Mp4 ? QStringLiteral("mp4mux") : QStringLiteral("oggmux"),
                        QStringLiteral("name=m"),
                        QStringLiteral("!"),
                        QStringLiteral("filesink"),
                        QStringLiteral("location=") + Path};
    const std::pair<const char *, int> Parts[] = {{"black", Black}, {"smpte", Bars}};
    for (const auto &[Pattern, Frames] : Parts)
        if (Frames > 0)
            Args << QStringLiteral("videotestsrc") << QStringLiteral("pattern=") + QLatin1String(Pattern)
                 << QStringLiteral("num-buffers=%1").arg(Frames) << QStringLiteral("!") << Caps
                 << QStringLiteral("!") << QStringLiteral("c.");
    if (Sound)
        Args << QStringList{"audiotestsrc",
                            QStringLiteral("num-buffers=%1").arg((Black + Bars) * 2),
                            "!",
                            "audioconvert",
                            "!",
                            "vorbisenc",
                            "!",
                            "m."};
    QProcess Gst;
    Gst.start(QStringLiteral("gst-launch-1.0"), Args);
    ASSERT_TRUE(Gst.waitForStarted()) << "gst-launch-1.0 is missing (scripts/install-deps)";
    ASSERT_TRUE(Gst.waitForFinished(60000));
    ASSERT_EQ(Gst.exitCode(), 0) << Gst.readAllStandardError().toStdString();
    ASSERT_GT(QFileInfo(Path).size(), 1000);
}

// True when the picture's top two thirds show the seven colour bars (white,
// yellow, cyan, green, magenta, red, blue), judged by which channels are lit.
bool ShowsBars(const QImage &Img)
{
    static const int Lit[7][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                  {1, 0, 1}, {1, 0, 0}, {0, 0, 1}};
    for (int Bar = 0; Bar < 7; ++Bar) {
        const QColor C = Img.pixelColor(int((Bar + 0.5) * Img.width() / 7), Img.height() / 4);
        const int Channels[3] = {C.red(), C.green(), C.blue()};
        for (int I = 0; I < 3; ++I)
            if ((Channels[I] > 128) != bool(Lit[Bar][I]))
                return false;
    }
    return true;
}

bool IsBlack(const QImage &Img)
{
    const QColor C = Img.pixelColor(Img.width() / 2, Img.height() / 2);
    return C.red() < 40 && C.green() < 40 && C.blue() < 40;
}

// The tEXt chunks of a PNG file.
QMap<QByteArray, QByteArray> TextChunks(const QByteArray &Png)
{
    QMap<QByteArray, QByteArray> Texts;
    qsizetype Pos = 8;
    while (Pos + 12 <= Png.size()) {
        const quint32 Len = qFromBigEndian<quint32>(Png.constData() + Pos);
        const QByteArray Type = Png.mid(Pos + 4, 4);
        if (Type == "tEXt") {
            const QByteArray Body = Png.mid(Pos + 8, Len);
            const qsizetype Zero = Body.indexOf('\0');
            Texts.insert(Body.left(Zero), Body.mid(Zero + 1));
        }
        Pos += 12 + Len;
    }
    return Texts;
}

// The PNG without its tEXt chunk of that key.
QByteArray WithoutTextChunk(QByteArray Png, const QByteArray &Key)
{
    qsizetype Pos = 8;
    while (Pos + 12 <= Png.size()) {
        const quint32 Len = qFromBigEndian<quint32>(Png.constData() + Pos);
        if (Png.mid(Pos + 4, 4) == "tEXt" && Png.mid(Pos + 8, Len).startsWith(Key + '\0'))
            return Png.remove(Pos, 12 + Len);
        Pos += 12 + Len;
    }
    return Png;
}

// Writes Bytes over the file as a new download of it would, in place or as a
// new file renamed over it, and sets its modification time back to the
// nanosecond: only its inode (renamed over) and its status-change time tell.
bool Rewrite(const QString &Path, const QByteArray &Bytes, bool RenamedOver)
{
    const QByteArray Name = QFile::encodeName(Path);
    struct stat Old {
    };
    if (::stat(Name.constData(), &Old) != 0)
        return false;
    const QString Into = RenamedOver ? Path + ".part" : Path;
    if (!WriteFileBytes(Into, Bytes))
        return false;
    if (RenamedOver && ::rename(QFile::encodeName(Into).constData(), Name.constData()) != 0)
        return false;
    const timespec Times[2] = {Old.st_atim, Old.st_mtim};
    struct stat New {
    };
    return ::utimensat(AT_FDCWD, Name.constData(), Times, 0) == 0 && ::stat(Name.constData(), &New) == 0 &&
           New.st_size == Old.st_size && New.st_mtim.tv_sec == Old.st_mtim.tv_sec &&
           New.st_mtim.tv_nsec == Old.st_mtim.tv_nsec && (New.st_ino == Old.st_ino) == !RenamedOver;
}

QString WriteScript(const QTemporaryDir &Dir, const QString &Name, const QByteArray &Body)
{
    const QString Path = Dir.filePath(Name);
    EXPECT_TRUE(WriteFileBytes(Path, "#!/bin/bash\n" + Body));
    QFile::setPermissions(Path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return Path;
}

class VideoThumbnails : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        ASSERT_TRUE(QFileInfo(RealHelper).isExecutable()) << RealHelper.toStdString();
        SetVideoThumbHelper(RealHelper);
        SetVideoThumbLimits(TVideoThumbLimits());
        SetMediaProbeLimits(TMediaProbeLimits());
        ForgetVideoFrameFailures();
        ForgetMediaVerdicts();
        Thumbs = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/thumbnails/";
        QDir(Thumbs).removeRecursively();
    }
    void TearDown() override
    {
        SetVideoThumbHelper(QString());
        SetVideoThumbLimits(TVideoThumbLimits());
        SetMediaProbeLimits(TMediaProbeLimits());
        ForgetVideoFrameFailures();
        ForgetMediaVerdicts();
        QDir(Thumbs).removeRecursively();
    }
    // Forgets what this session and the desktop's cache know of failures.
    void ForgetFailures()
    {
        ForgetVideoFrameFailures();
        ForgetMediaVerdicts();
        QDir(Thumbs + "fail").removeRecursively();
    }
    // How often a counting fixture helper ran.
    int Runs() const { return ReadFileBytes(Dir.filePath("runs")).count('x'); }

    QTemporaryDir Dir;
    QString Thumbs;
};

// The frame comes from a tenth of the clip, or from its start for a short one.
TEST_F(VideoThumbnails, FrameAtATenthOrFirstOfShortClips)
{
    struct Case {
        const char *Name;
        int Black, Bars;
        bool Sound, WantBars;
    } const Cases[] = {
        {"long.ogv", 6, 94, false, true},   // 4 s: 0.4 s is past the black start
        {"short.ogv", 6, 24, false, false}, // 1.2 s: the first frame, black
        {"sound.ogv", 6, 94, true, true},   // the sound track is read past
        // MP4 through the libav decoders; bars only, as the MPEG-4 encoder
        // used to make it keeps no usable timing for a seek
        {"bars.mp4", 0, 94, false, true},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString Clip = Dir.filePath(C.Name);
        MakeClip(Clip, C.Black, C.Bars, C.Sound);
        const QImage Img = MakeThumbnail(Clip, 160, 120);
        ASSERT_FALSE(Img.isNull());
        EXPECT_EQ(Img.size(), QSize(160, 120));
        EXPECT_EQ(ShowsBars(Img), C.WantBars);
        EXPECT_EQ(IsBlack(Img), !C.WantBars);
    }
}

// The frame goes into the desktop's cache under the MD5 of the file's URI,
// with its URI and time, and the next lookup is served from there.
TEST_F(VideoThumbnails, DesktopCacheEntryWrittenAndReused)
{
    const QString Clip = Dir.filePath("clip with space.ogv");
    MakeClip(Clip, 0, 75);
    ASSERT_FALSE(MakeThumbnail(Clip, 160, 120).isNull());

    const QByteArray Uri = QUrl::fromLocalFile(Clip).toEncoded();
    const QString Name = QCryptographicHash::hash(Uri, QCryptographicHash::Md5).toHex() + ".png";
    EXPECT_EQ(DesktopThumbnailName(Clip), Name);
    for (const auto &[Folder, Size] : {std::pair{"normal", 128}, std::pair{"large", 256}}) {
        SCOPED_TRACE(Folder);
        const QString Path = Thumbs + Folder + "/" + Name;
        const QByteArray Png = ReadFileBytes(Path);
        ASSERT_FALSE(Png.isEmpty());
        const auto Texts = TextChunks(Png);
        EXPECT_EQ(Texts.value("Thumb::URI"), Uri);
        EXPECT_EQ(Texts.value("Thumb::MTime"),
                  QByteArray::number(QFileInfo(Clip).lastModified().toSecsSinceEpoch()));
        const QImage Img = QImage::fromData(Png, "PNG");
        EXPECT_EQ(std::max(Img.width(), Img.height()), Size);
        EXPECT_TRUE(ShowsBars(Img));
        EXPECT_EQ(QFileInfo(Path).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    }

    // Served from the desktop's cache: the helper is not run again.
    SetVideoThumbHelper(
        WriteScript(Dir, "count.sh", "echo -n x >> '" + Dir.filePath("runs").toUtf8() + "'\nexit 1\n"));
    const QImage Again = MakeThumbnail(Clip, 160, 120);
    EXPECT_TRUE(ShowsBars(Again));
    EXPECT_EQ(Runs(), 0);
}

// A helper that hangs, crashes, answers nonsense or fails on a truncated clip
// gives no thumbnail within the time limit, and the file is not tried again.
TEST_F(VideoThumbnails, FailingHelperGivesNoThumbnailOnce)
{
    const QString Clip = Dir.filePath("clip.ogv");
    MakeClip(Clip, 0, 50);
    const QString Truncated = Dir.filePath("truncated.webm");
    ASSERT_TRUE(WriteFileBytes(Truncated, ReadFileBytes(Clip).left(3000)));
    const QByteArray Count = "echo -n x >> '" + Dir.filePath("runs").toUtf8() + "'\n";
    struct Case {
        const char *Name;
        QByteArray Script; // empty: the real helper
        bool UseTruncated;
    } const Cases[] = {
        {"hang", Count + "exec sleep 60\n", false},
        {"crash", Count + "kill -SEGV $$\n", false},
        {"nonsense", Count + "printf 'PLVT\\xff\\xff\\0\\0\\x01\\0\\0\\0'; exit 0\n", false},
        {"flood", Count + "exec cat /dev/zero\n", false},
        {"truncated", "", true},
    };
    SetVideoThumbLimits({1500, qint64(1024) * 1024 * 1024});
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Name);
        ForgetFailures();
        QFile::remove(Dir.filePath("runs"));
        SetVideoThumbHelper(C.Script.isEmpty() ? RealHelper : WriteScript(Dir, C.Name, C.Script));
        const QString File = C.UseTruncated ? Truncated : Clip;
        QElapsedTimer Clock;
        Clock.start();
        EXPECT_TRUE(MakeThumbnail(File, 160, 120).isNull());
        EXPECT_LT(Clock.elapsed(), 4000);
        Clock.restart();
        EXPECT_TRUE(MakeThumbnail(File, 160, 120).isNull());
        EXPECT_LT(Clock.elapsed(), 200);
        if (!C.Script.isEmpty())
            EXPECT_EQ(Runs(), 1);
    }
}

// Through the thumbnail cache: a hanging helper never blocks the main thread,
// which keeps serving events; closing the cache stops the helper at once
// without counting the file as failed.
TEST_F(VideoThumbnails, HangingHelperLeavesTheProgramResponsive)
{
    const QString Clip = Dir.filePath("clip.ogv");
    MakeClip(Clip, 0, 50);
    SetVideoThumbHelper(
        WriteScript(Dir, "hang.sh", "echo -n x >> '" + Dir.filePath("runs").toUtf8() + "'\nexec sleep 60\n"));
    SetVideoThumbLimits({1500, qint64(1024) * 1024 * 1024});

    TThumbCache Cache;
    int Made = 0;
    QImage Last;
    Cache.OnThumbMade = [&](TThumbCache *, const QString &, const QImage &Img) {
        ++Made;
        Last = Img;
    };
    QElapsedTimer Clock, SinceTick;
    qint64 LongestGap = 0;
    QTimer Tick;
    QObject::connect(&Tick, &QTimer::timeout,
                     [&] { LongestGap = std::max(LongestGap, SinceTick.restart()); });
    Tick.start(10);
    Clock.start();
    SinceTick.start();
    EXPECT_TRUE(Cache.GetThumb(Clip, 160, 120).isNull());
    ASSERT_TRUE(WaitFor([&] { return Made == 1; }, 5000));
    EXPECT_TRUE(Last.isNull());
    EXPECT_LT(Clock.elapsed(), 4000);
    EXPECT_LT(LongestGap, 500);
    EXPECT_EQ(Runs(), 1);

    // Stopped by a close: quick, and tried again next time.
    ForgetFailures();
    EXPECT_TRUE(Cache.GetThumb(Clip, 160, 120).isNull());
    ASSERT_TRUE(WaitFor([&] { return Runs() == 2; }));
    Clock.restart();
    Cache.CloseCacheFile();
    EXPECT_LT(Clock.elapsed(), 1000);
    EXPECT_FALSE(Cache.Busy());
    EXPECT_TRUE(Cache.GetThumb(Clip, 160, 120).isNull());
    ASSERT_TRUE(WaitFor([&] { return Runs() == 3; }));
    Cache.CloseCacheFile();
}

// The child runs with the memory limit and cannot open a network connection.
TEST_F(VideoThumbnails, HelperHasMemoryLimitAndNoNetwork)
{
    QTcpServer Server;
    ASSERT_TRUE(Server.listen(QHostAddress::LocalHost));
    const QString Report = Dir.filePath("report");
    SetVideoThumbHelper(
        WriteScript(Dir, "probe.sh",
                    QStringLiteral("ulimit -v > '%1'\n"
                                   "if exec 3<>/dev/tcp/127.0.0.1/%2; then echo connected >> '%1'; fi\n"
                                   "exit 1\n")
                        .arg(Report)
                        .arg(Server.serverPort())
                        .toUtf8()));
    SetVideoThumbLimits({5000, qint64(300) * 1024 * 1024});
    const QString Clip = Dir.filePath("clip.ogv");
    ASSERT_TRUE(WriteFileBytes(Clip, "anything"));
    EXPECT_TRUE(MakeThumbnail(Clip, 160, 120).isNull());
    const QList<QByteArray> Lines = ReadFileBytes(Report).trimmed().split('\n');
    EXPECT_EQ(Lines.value(0), QByteArray::number(300 * 1024));
    EXPECT_FALSE(Lines.contains("connected"));
    EXPECT_FALSE(Server.waitForNewConnection(200));

    // The real helper fails when the limit is too small, and says nothing.
    ForgetFailures();
    SetVideoThumbHelper(RealHelper);
    SetVideoThumbLimits({2000, qint64(20) * 1024 * 1024});
    MakeClip(Clip, 0, 50);
    EXPECT_TRUE(MakeThumbnail(Clip, 160, 120).isNull());
}

// A file the helper failed on (a crash, a time-out, no frame) is noted in the
// desktop's cache, fail/pelmora/ under the MD5 of its URI with its URI and
// time, and is not tried again, in this session or a later one, until it
// changes.
TEST_F(VideoThumbnails, AFailureIsNotedInTheDesktopCacheAndNotTriedAgain)
{
    const QString Clip = Dir.filePath("clip.ogv");
    MakeClip(Clip, 0, 50);
    const QString Truncated = Dir.filePath("truncated.webm");
    ASSERT_TRUE(WriteFileBytes(Truncated, ReadFileBytes(Clip).left(3000)));
    const QByteArray Count = "echo -n x >> '" + Dir.filePath("runs").toUtf8() + "'\n";
    const struct {
        const char *Name;
        QByteArray Script; // after counting the run
        bool UseTruncated;
        QByteArray Noted;
    } Cases[] = {
        {"crash", "kill -SEGV $$\n", false, "crash"},
        {"hang", "exec sleep 60\n", false, "timeout"},
        // The real helper finds no frame.
        {"truncated", "exec '" + RealHelper.toUtf8() + "' \"$@\"\n", true, "noframe"},
    };
    SetVideoThumbLimits({1500, qint64(1024) * 1024 * 1024});
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        ForgetFailures();
        QFile::remove(Dir.filePath("runs"));
        SetVideoThumbHelper(WriteScript(Dir, C.Name, Count + C.Script));
        const QString File = C.UseTruncated ? Truncated : Clip;
        EXPECT_TRUE(MakeThumbnail(File, 160, 120).isNull());
        ASSERT_EQ(Runs(), 1);

        const QString Entry = Thumbs + "fail/pelmora/" + DesktopThumbnailName(File);
        const QByteArray Png = ReadFileBytes(Entry);
        ASSERT_FALSE(Png.isEmpty()) << Entry.toStdString();
        const auto Texts = TextChunks(Png);
        EXPECT_EQ(Texts.value("Thumb::URI"), QUrl::fromLocalFile(File).toEncoded());
        EXPECT_EQ(Texts.value("Thumb::MTime"),
                  QByteArray::number(QFileInfo(File).lastModified().toSecsSinceEpoch()));
        EXPECT_FALSE(QImage::fromData(Png, "PNG").isNull());
        EXPECT_EQ(QFileInfo(Entry).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
        EXPECT_EQ(DesktopThumbnailFailure(File), C.Noted);

        // A later session, and the thumbnail cache of a new program: not tried.
        ForgetVideoFrameFailures();
        ForgetMediaVerdicts();
        {
            TThumbCache Cache;
            int Made = 0;
            Cache.OnThumbMade = [&](TThumbCache *, const QString &, const QImage &) { ++Made; };
            EXPECT_TRUE(Cache.GetThumb(File, 160, 120).isNull());
            ASSERT_TRUE(WaitFor([&] { return Made == 1; }, 5000));
            Cache.CloseCacheFile();
        }
        EXPECT_TRUE(MakeThumbnail(File, 160, 120).isNull());
        EXPECT_EQ(Runs(), 1);

        // Changed since: tried again.
        QFile F(File);
        ASSERT_TRUE(F.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            F.setFileTime(QFileInfo(File).lastModified().addSecs(10), QFileDevice::FileModificationTime));
        F.close();
        EXPECT_EQ(DesktopThumbnailFailure(File), QByteArray());
        EXPECT_TRUE(MakeThumbnail(File, 160, 120).isNull());
        EXPECT_EQ(Runs(), 2);
    }
}

// What is known of a file holds for its bytes, not for its name, size and
// time, which a new download of it keeps when the server gives the time in
// whole seconds. Rewritten in place or renamed over with other bytes of the
// same size and its time set back, a file that failed (its thumbnail or its
// trial) is tried again, in this session and in a later one, and one that
// was vouched for (a quick frame, a trial) is not any more. The note in the
// desktop's cache keeps the standard keys, and the file's stamp besides.
TEST_F(VideoThumbnails, WhatIsKnownOfAFileHoldsForItsBytes)
{
    const QString Clip = Dir.filePath("clip.ogv");
    MakeClip(Clip, 0, 50);
    const QByteArray Bytes = ReadFileBytes(Clip);
    QByteArray Other = Bytes;
    Other[Other.size() / 2] = char(Other[Other.size() / 2] ^ 0x55);
    // Thumbnails are counted; a trial prints its "ready" and goes on.
    const QByteArray Start = "if [ \"$1\" = --probe ]; then printf R; else echo -n x >> '" +
                             Dir.filePath("runs").toUtf8() + "'; fi\n";
    const struct {
        const char *Name;
        QByteArray Script; // empty: the real helper
        bool ByTrial;
        TMediaVerdict Verdict;
    } Kinds[] = {
        {"thumbnail crashed", Start + "kill -SEGV $$\n", false, TMediaVerdict::Crashed},
        {"trial crashed", Start + "kill -SEGV $$\n", true, TMediaVerdict::Crashed},
        {"quick frame", "", false, TMediaVerdict::Playable},
        {"trial opened it", "", true, TMediaVerdict::Playable},
    };
    SetVideoThumbLimits({1500, qint64(1024) * 1024 * 1024});
    SetMediaProbeLimits({1500, 3000, qint64(1024) * 1024 * 1024});
    for (const auto &K : Kinds) {
        for (const bool RenamedOver : {false, true}) {
            SCOPED_TRACE(std::string(K.Name) + (RenamedOver ? ", renamed over" : ", in place"));
            ForgetFailures();
            QDir(Thumbs).removeRecursively();
            QFile::remove(Dir.filePath("runs"));
            const QString File = Dir.filePath("file.ogv");
            QFile::remove(File);
            ASSERT_TRUE(WriteFileBytes(File, Bytes));
            SetVideoThumbHelper(K.Script.isEmpty() ? RealHelper : WriteScript(Dir, "helper", K.Script));
            if (K.ByTrial) {
                TMediaProbe Probe(File);
                QList<TMediaVerdict> Verdicts;
                QObject::connect(&Probe, &TMediaProbe::Finished, [&](TMediaVerdict V) { Verdicts << V; });
                Probe.Start();
                ASSERT_TRUE(WaitFor([&] { return !Verdicts.isEmpty(); }, 10000));
                EXPECT_EQ(Probe.Stamp(), FileStamp(File));
                StopSpareMediaProbe();
            } else {
                EXPECT_EQ(MakeThumbnail(File, 160, 120).isNull(), K.Verdict != TMediaVerdict::Playable);
            }
            ASSERT_EQ(KnownMediaVerdict(File), K.Verdict);
            const bool Failed = K.Verdict == TMediaVerdict::Crashed;
            if (Failed) {
                EXPECT_EQ(DesktopThumbnailFailure(File), "crash");
                const auto Texts =
                    TextChunks(ReadFileBytes(Thumbs + "fail/pelmora/" + DesktopThumbnailName(File)));
                EXPECT_EQ(Texts.value("Thumb::URI"), QUrl::fromLocalFile(File).toEncoded());
                EXPECT_EQ(Texts.value("Thumb::MTime"),
                          QByteArray::number(QFileInfo(File).lastModified().toSecsSinceEpoch()));
                EXPECT_EQ(Texts.value("Thumb::Size"), QByteArray::number(Bytes.size()));
                EXPECT_EQ(Texts.value("X-Pelmora::Stamp"), FileStamp(File));
                EXPECT_FALSE(FileStamp(File).isEmpty());
            }

            const QByteArray Before = FileStamp(File);
            ASSERT_TRUE(Rewrite(File, Other, RenamedOver));
            EXPECT_NE(FileStamp(File), Before);
            for (const bool Later : {false, true}) {
                SCOPED_TRACE(Later ? "later session" : "this session");
                if (Later) {
                    ForgetVideoFrameFailures();
                    ForgetMediaVerdicts();
                }
                EXPECT_EQ(KnownMediaVerdict(File), TMediaVerdict::Unknown);
                EXPECT_EQ(DesktopThumbnailFailure(File), QByteArray());
            }
            // Tried again, and this time noted for these bytes.
            if (Failed) {
                const int Ran = Runs();
                EXPECT_TRUE(MakeThumbnail(File, 160, 120).isNull());
                EXPECT_EQ(Runs(), Ran + 1);
                EXPECT_EQ(DesktopThumbnailFailure(File), "crash");
            }
        }
    }

    // A trial the file was rewritten under says nothing of it, good or bad.
    for (const char *End : {"exit 0", "kill -SEGV $$"}) {
        SCOPED_TRACE(End);
        ForgetFailures();
        const QString File = Dir.filePath("file.ogv");
        ASSERT_TRUE(WriteFileBytes(File, Bytes));
        const QString Got = Dir.filePath("got");
        QFile::remove(Got);
        SetVideoThumbHelper(WriteScript(Dir, "slow",
                                        "printf R\nIFS= read -r -d '' File\n: > '" + Got.toUtf8() +
                                            "'\nsleep 1\n" + QByteArray(End) + "\n"));
        TMediaProbe Probe(File);
        QList<TMediaVerdict> Verdicts;
        QObject::connect(&Probe, &TMediaProbe::Finished, [&](TMediaVerdict V) { Verdicts << V; });
        Probe.Start();
        // The child has the file's name.
        ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(Got); }, 10000));
        ASSERT_TRUE(Verdicts.isEmpty());
        ASSERT_TRUE(Rewrite(File, Other, false));
        ASSERT_TRUE(WaitFor([&] { return !Verdicts.isEmpty(); }, 10000));
        StopSpareMediaProbe();
        EXPECT_NE(Probe.Stamp(), FileStamp(File));
        EXPECT_EQ(KnownMediaVerdict(File), TMediaVerdict::Unknown);
        EXPECT_EQ(DesktopThumbnailFailure(File), QByteArray());
    }

    // A note without a stamp, as notes were written before, tells nothing.
    ForgetFailures();
    const QString File = Dir.filePath("file.ogv");
    ASSERT_TRUE(WriteFileBytes(File, Bytes));
    SaveDesktopThumbnailFailure(File, "crash");
    ASSERT_EQ(DesktopThumbnailFailure(File), "crash");
    const QString Entry = Thumbs + "fail/pelmora/" + DesktopThumbnailName(File);
    ASSERT_TRUE(WriteFileBytes(Entry, WithoutTextChunk(ReadFileBytes(Entry), "X-Pelmora::Stamp")));
    EXPECT_FALSE(TextChunks(ReadFileBytes(Entry)).contains("X-Pelmora::Stamp"));
    EXPECT_FALSE(QImage::fromData(ReadFileBytes(Entry), "PNG").isNull());
    EXPECT_EQ(DesktopThumbnailFailure(File), QByteArray());
}

// A frame made within the player's trial time vouches for the file: the
// player does not try it out again.
TEST_F(VideoThumbnails, AQuickFrameSparesThePlayersTrialRun)
{
    const QString Clip = Dir.filePath("clip.ogv");
    MakeClip(Clip, 0, 50);
    EXPECT_EQ(KnownMediaVerdict(Clip), TMediaVerdict::Unknown);
    ASSERT_FALSE(MakeThumbnail(Clip, 160, 120).isNull());
    EXPECT_EQ(KnownMediaVerdict(Clip), TMediaVerdict::Playable);
    // Not when it took longer than a trial may.
    ForgetMediaVerdicts();
    QDir(Thumbs).removeRecursively();
    SetMediaProbeLimits({1, 20000, qint64(1024) * 1024 * 1024});
    ASSERT_FALSE(MakeThumbnail(Clip, 160, 120).isNull());
    EXPECT_EQ(KnownMediaVerdict(Clip), TMediaVerdict::Unknown);
    SetMediaProbeLimits(TMediaProbeLimits());
}

// The player's trial run: the real helper opens a clip and refuses a file
// that is no clip, both in time; a crash and a hang of the child are told
// apart from a helper that is not there. Bad verdicts are noted for the
// thumbnails.
TEST_F(VideoThumbnails, TrialRunsTellWhatBecameOfTheChild)
{
    const QString Clip = Dir.filePath("clip.ogv");
    MakeClip(Clip, 0, 50);
    const QString Junk = Dir.filePath("junk.webm");
    ASSERT_TRUE(WriteFileBytes(Junk, QByteArray(4096, 'x')));
    const struct {
        const char *Name;
        QByteArray Script; // empty: the real helper
        const QString &File;
        TMediaVerdict Verdict;
    } Cases[] = {
        {"clip", "", Clip, TMediaVerdict::Playable},
        {"junk", "", Junk, TMediaVerdict::Unplayable},
        {"crash", "printf R; kill -SEGV $$\n", Clip, TMediaVerdict::Crashed},
        {"hang", "printf R; exec sleep 60\n", Clip, TMediaVerdict::TimedOut},
        // Killed before it has its plugins: nothing is known of the file.
        {"slow start", "exec sleep 60\n", Clip, TMediaVerdict::NotRun},
        {"missing", "-", Clip, TMediaVerdict::NotRun},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        ForgetFailures();
        SetVideoThumbHelper(C.Script.isEmpty() ? RealHelper
                            : C.Script == "-"  ? Dir.filePath("no-such-helper")
                                               : WriteScript(Dir, C.Name, C.Script));
        SetMediaProbeLimits({1500, 3000, qint64(1024) * 1024 * 1024});
        TMediaProbe Probe(C.File);
        QList<TMediaVerdict> Verdicts;
        QObject::connect(&Probe, &TMediaProbe::Finished, [&](TMediaVerdict V) { Verdicts << V; });
        QElapsedTimer Clock;
        Clock.start();
        Probe.Start();
        ASSERT_TRUE(WaitFor([&] { return !Verdicts.isEmpty(); }, 10000));
        EXPECT_LT(Clock.elapsed(), 6000);
        EXPECT_EQ(Verdicts, QList<TMediaVerdict>{C.Verdict});
        const bool Kept = C.Verdict != TMediaVerdict::NotRun;
        EXPECT_EQ(KnownMediaVerdict(C.File), Kept ? C.Verdict : TMediaVerdict::Unknown);
        const bool Bad = C.Verdict == TMediaVerdict::Crashed || C.Verdict == TMediaVerdict::TimedOut ||
                         C.Verdict == TMediaVerdict::Unplayable;
        EXPECT_EQ(DesktopThumbnailFailure(C.File).isEmpty(), !Bad);
    }
    SetMediaProbeLimits(TMediaProbeLimits());
}

// Audio files and files that are no video are not given to the helper.
TEST_F(VideoThumbnails, OnlyVideosGoToTheHelper)
{
    SetVideoThumbHelper(
        WriteScript(Dir, "count.sh", "echo -n x >> '" + Dir.filePath("runs").toUtf8() + "'\nexit 1\n"));
    const QString Audio = Dir.filePath("sound.wav");
    QProcess Gst;
    Gst.start("gst-launch-1.0",
              {"-q", "audiotestsrc", "num-buffers=20", "!", "wavenc", "!", "filesink", "location=" + Audio});
    ASSERT_TRUE(Gst.waitForFinished(30000));
    ASSERT_EQ(Gst.exitCode(), 0);
    EXPECT_TRUE(MakeThumbnail(Audio, 160, 120).isNull());
    const QString Other = Dir.filePath("notes.bin");
    ASSERT_TRUE(WriteFileBytes(Other, QByteArray(100, 'z')));
    EXPECT_TRUE(MakeThumbnail(Other, 160, 120).isNull());
    EXPECT_EQ(Runs(), 0);
}

} // namespace
