// The reading of a hostile MP4 index: a file whose index (moov) holds
// millions of empty boxes, as the preview meets it when its row is selected.
// Times one reader on it and prints the process's peak memory, so each reader
// runs in a process of its own:
//
//   Mp4IndexBench check [boxes]    the index check (what the preview runs first)
//   Mp4IndexBench repair [boxes]   the frame-time repair's reading of the index
//
// The default is 7,900,000 boxes: a 60 MB index.

#include "VideoTiming.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace
{

QByteArray Box(const char *Type, const QByteArray &Payload)
{
    QByteArray B(8, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(8 + Payload.size()), B.data());
    std::memcpy(B.data() + 4, Type, 4);
    return B + Payload;
}

// ftyp, a small mdat, then the index: a movie header and the empty boxes,
// written in chunks so that making the file leaves no mark on the peak.
bool WriteHostileFile(const QString &Path, qint64 Boxes)
{
    QFile F(Path);
    if (!F.open(QIODevice::WriteOnly))
        return false;
    QByteArray Mvhd(100, '\0');
    qToBigEndian<quint32>(1000, Mvhd.data() + 12); // time scale
    const QByteArray Header = Box("mvhd", Mvhd);
    QByteArray Moov(8, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(8 + Header.size() + Boxes * 8), Moov.data());
    std::memcpy(Moov.data() + 4, "moov", 4);
    QByteArray Start = Box("ftyp", QByteArray("isom\0\0\0\0isommp41", 16)) +
                       Box("mdat", QByteArray(64, '\0')) + Moov + Header;
    if (F.write(Start) != Start.size())
        return false;
    QByteArray Chunk(65536 * 8, Qt::Uninitialized);
    for (qint64 i = 0; i < 65536; ++i) {
        qToBigEndian<quint32>(8, Chunk.data() + i * 8);
        std::memcpy(Chunk.data() + i * 8 + 4, "free", 4);
    }
    for (qint64 Left = Boxes; Left > 0; Left -= 65536) {
        const qint64 N = std::min<qint64>(Left, 65536) * 8;
        if (F.write(Chunk.constData(), N) != N)
            return false;
    }
    return true;
}

long PeakKiB()
{
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_maxrss;
}

QString LoadAverage()
{
    QFile F(QStringLiteral("/proc/loadavg"));
    return F.open(QIODevice::ReadOnly) ? QString::fromLatin1(F.readAll()).section(QLatin1Char(' '), 0, 2)
                                       : QStringLiteral("?");
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray Mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("check");
    const qint64 Boxes = argc > 2 ? QByteArray(argv[2]).toLongLong() : 7900000;
    if ((Mode != "check" && Mode != "repair") || Boxes <= 0) {
        std::fprintf(stderr, "usage: Mp4IndexBench check|repair [boxes]\n");
        return 2;
    }
    QTemporaryDir Dir;
    const QString Path = Dir.filePath(QStringLiteral("hostile.mp4"));
    if (!WriteHostileFile(Path, Boxes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(Path));
        return 1;
    }
    const long Before = PeakKiB();
    QFile F(Path);
    if (!F.open(QIODevice::ReadOnly))
        return 1;
    QElapsedTimer Clock;
    Clock.start();
    QString Result;
    if (Mode == "check") {
        const TIndexCheck Check = CheckVideoIndex(F);
        Result = QStringLiteral("%1 after %2 boxes")
                     .arg(Check.TooManyBoxes ? "refused" : "passed")
                     .arg(Check.Boxes);
    } else {
        Result = QStringLiteral("%1 patches").arg(FindVideoTimingRepairs(F).size());
    }
    const double Ms = Clock.nsecsElapsed() / 1e6;
    std::printf("%s on %lld boxes (%.1f MB file): %.2f ms, %s; peak memory %ld MiB (%ld MiB before the "
                "read); load average %s\n",
                Mode.constData(), static_cast<long long>(Boxes), F.size() / 1e6, Ms, qPrintable(Result),
                PeakKiB() / 1024, Before / 1024, qPrintable(LoadAverage()));
    return 0;
}
