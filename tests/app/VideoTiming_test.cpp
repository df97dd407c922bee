#include "VideoTiming.h"

#include "PreviewMedia.h"

#include <QBuffer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace previewmedia;

namespace
{

QByteArray ReadAll(QIODevice &Device)
{
    QByteArray Data;
    char Chunk[777]; // an odd size, so that reads cross every patch
    for (;;) {
        const qint64 N = Device.read(Chunk, sizeof Chunk);
        if (N <= 0)
            break;
        Data.append(Chunk, N);
    }
    return Data;
}

// The frame durations of the first video track: the (count, delta) pairs of
// its time-to-sample table.
QList<QPair<quint32, quint32>> FrameTimes(const QByteArray &Data)
{
    QList<QPair<quint32, quint32>> Result;
    const qsizetype At = Data.indexOf("stts");
    if (At < 4)
        return Result;
    const auto *P = reinterpret_cast<const uchar *>(Data.constData() + At + 4);
    const quint32 Count = qFromBigEndian<quint32>(P + 4);
    for (quint32 i = 0; i < Count; ++i)
        Result.append({qFromBigEndian<quint32>(P + 8 + 8 * i), qFromBigEndian<quint32>(P + 12 + 8 * i)});
    return Result;
}

} // namespace

// Only an MP4 whose frames carry no time is repaired; the repair gives every
// frame the duration the file states for its last one, and a repaired file
// needs no further repair.
TEST(VideoTiming, RepairsOnlyClipsWhoseFramesHaveNoTime)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const struct {
        TClipKind Kind;
        const char *Name;
        bool Repaired;
    } Clips[] = {
        {TClipKind::Mpeg4Part2, "part2.mp4", true},
        {TClipKind::H264Aac, "h264.mp4", false},
        {TClipKind::WebM, "vp8.webm", false},
    };
    for (const auto &C : Clips) {
        const QString Path = Dir.filePath(C.Name);
        QString Error;
        ASSERT_TRUE(MakeClip(Path, C.Kind, &Error)) << C.Name << ": " << Error.toStdString();
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::ReadOnly));
        const QByteArray Original = File.readAll();
        const QList<TBytePatch> Patches = FindVideoTimingRepairs(File);
        EXPECT_EQ(!Patches.isEmpty(), C.Repaired) << C.Name;
        if (!C.Repaired)
            continue;
        // Every frame but the last has no time before the repair.
        const auto Before = FrameTimes(Original);
        ASSERT_FALSE(Before.isEmpty());
        quint32 Frames = 0;
        for (const auto &[Count, Delta] : Before)
            Frames += Count;
        EXPECT_EQ(Frames, 30u);
        EXPECT_EQ(Before.first().second, 0u);
        TPatchedFile Patched(Path, Patches);
        ASSERT_TRUE(Patched.open(QIODevice::ReadOnly));
        EXPECT_EQ(Patched.size(), Original.size());
        const QByteArray Repaired = ReadAll(Patched);
        ASSERT_EQ(Repaired.size(), Original.size());
        const quint32 Delta = Before.last().second;
        ASSERT_GT(Delta, 0u);
        for (const auto &[Count, D] : FrameTimes(Repaired))
            EXPECT_EQ(D, Delta);
        // Outside the index the bytes are the file's own.
        const qsizetype Moov = Original.indexOf("moov") - 4;
        ASSERT_GT(Moov, 0);
        EXPECT_EQ(Repaired.left(Moov), Original.left(Moov));
        QBuffer Again;
        Again.setData(Repaired);
        ASSERT_TRUE(Again.open(QIODevice::ReadOnly));
        EXPECT_TRUE(FindVideoTimingRepairs(Again).isEmpty());
    }
}

// Damaged or foreign files are left alone, never read past their end.
TEST(VideoTiming, DamagedFilesAreLeftAlone)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    QString Error;
    ASSERT_TRUE(MakeClip(Dir.filePath("part2.mp4"), TClipKind::Mpeg4Part2, &Error)) << Error.toStdString();
    QFile File(Dir.filePath("part2.mp4"));
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    const QByteArray Clip = File.readAll();
    const qsizetype Moov = Clip.indexOf("moov") - 4;
    ASSERT_GT(Moov, 0);
    QByteArray HugeBox = Clip;
    qToBigEndian<quint32>(0x7FFFFFFF, HugeBox.data() + Moov);
    QByteArray ShortBox = Clip;
    qToBigEndian<quint32>(4, ShortBox.data() + Moov);
    QByteArray HugeStts = Clip;
    const qsizetype Stts = Clip.indexOf("stts") - 4;
    qToBigEndian<quint32>(0x10000000, HugeStts.data() + Stts + 12);
    QByteArray HugeCount = Clip;
    qToBigEndian<quint32>(0xFFFFFFFF, HugeCount.data() + Stts + 16);
    qToBigEndian<quint32>(0xFFFFFFFF, HugeCount.data() + Stts + 24);
    const struct {
        const char *What;
        QByteArray Data;
    } Cases[] = {
        {"empty", QByteArray()},
        {"not an MP4", QByteArray(4096, 'x')},
        {"cut before its index", Clip.left(Moov + 20)},
        {"index larger than the file", HugeBox},
        {"box shorter than its header", ShortBox},
        {"more frame times than the table holds", HugeStts},
        {"more frames than any clip has", HugeCount},
    };
    for (const auto &C : Cases) {
        QBuffer Buffer;
        Buffer.setData(C.Data);
        ASSERT_TRUE(Buffer.open(QIODevice::ReadOnly));
        EXPECT_TRUE(FindVideoTimingRepairs(Buffer).isEmpty()) << C.What;
    }
}

// Patches lie over the bytes read, whatever the reads' sizes and positions.
TEST(VideoTiming, PatchedFileLaysPatchesOverItsBytes)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Path = Dir.filePath("f");
    QByteArray Data;
    for (int i = 0; i < 3000; ++i)
        Data.append(char('a' + i % 26));
    {
        QFile F(Path);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(Data);
    }
    const QList<TBytePatch> Patches{{0, "XY"}, {776, "PQRS"}, {2998, "ZZ"}};
    QByteArray Expected = Data;
    for (const TBytePatch &P : Patches)
        Expected.replace(P.Offset, P.Bytes.size(), P.Bytes);
    TPatchedFile File(Path, Patches);
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    EXPECT_EQ(ReadAll(File), Expected);
    for (const qint64 At : {qint64(0), qint64(775), qint64(778), qint64(2990), qint64(3000)}) {
        ASSERT_TRUE(File.seek(At));
        EXPECT_EQ(File.read(9), Expected.mid(At, 9)) << At;
    }
    EXPECT_FALSE(File.seek(3001));
    File.close();
    TPatchedFile Writable(Path, Patches);
    EXPECT_FALSE(Writable.open(QIODevice::ReadWrite));
}

// The index check counts the boxes of each tree the player's demuxer builds at
// once: real clips pass, fragmented ones with many fragments too, and an index
// padded with empty boxes is refused wherever the boxes sit.
TEST(VideoTiming, IndexCheckRefusesIndexesWithFarTooManyBoxes)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const struct {
        const char *Name;
        TClipKind Kind;
        qint64 Added; // empty boxes
        TBoxPlace Place;
        bool Refused;
    } Cases[] = {
        {"part2.mp4", TClipKind::Mpeg4Part2, 0, TBoxPlace::Index, false},
        {"h264.mp4", TClipKind::H264Aac, 0, TBoxPlace::Index, false},
        {"fragmented.mp4", TClipKind::Fragmented, 0, TBoxPlace::Index, false},
        {"just-below.mp4", TClipKind::Mpeg4Part2, MaxIndexBoxes - 100, TBoxPlace::Index, false},
        {"index-100k.mp4", TClipKind::Mpeg4Part2, 100000, TBoxPlace::Index, true},
        {"track-100k.mp4", TClipKind::H264Aac, 100000, TBoxPlace::Track, true},
        {"fragmented-track-100k.mp4", TClipKind::Fragmented, 100000, TBoxPlace::Track, true},
        {"index-3m.mp4", TClipKind::H264Aac, 3000000, TBoxPlace::Index, true},
        {"avc1-100k.mp4", TClipKind::H264Aac, 100000, TBoxPlace::SampleEntry, true},
        {"mp4v-100k.mp4", TClipKind::Mpeg4Part2, 100000, TBoxPlace::SampleEntry, true},
        {"ilst-100k.mp4", TClipKind::H264Aac, 100000, TBoxPlace::Metadata, true},
        {"before-index-2m.mp4", TClipKind::H264Aac, 2000000, TBoxPlace::BeforeIndex, true},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString Path = Dir.filePath(C.Name);
        QString Error;
        ASSERT_TRUE(MakeClip(Path, C.Kind, &Error)) << Error.toStdString();
        if (C.Added > 0)
            ASSERT_EQ(AddEmptyBoxes(Path, C.Added, C.Place), QString());
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::ReadOnly));
        const TIndexCheck Check = CheckVideoIndex(File);
        EXPECT_EQ(Check.TooManyBoxes, C.Refused);
        EXPECT_GT(Check.Boxes, 5);
        // The count stops just past the ceiling.
        EXPECT_LE(Check.Boxes, MaxIndexBoxes + 1);
        if (C.Kind == TClipKind::Fragmented && !C.Refused) {
            // All fragments together hold more boxes than one tree may.
            ASSERT_TRUE(File.seek(0));
            const QByteArray Data = File.readAll();
            qsizetype Boxes = 0;
            for (const char *Type : {"moof", "mfhd", "traf", "tfhd", "tfdt", "trun"})
                Boxes += Data.count(Type);
            EXPECT_GT(Boxes, MaxIndexBoxes);
        }
    }
}

// The start of a file (up to its index) and its fragments are checked apart:
// the start alone says whether anything follows, and a padded fragment is
// found by the check of the fragments, or of the whole file.
TEST(VideoTiming, IndexCheckReadsTheStartAndTheFragmentsApart)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Plain = Dir.filePath("plain.mp4"), Fragmented = Dir.filePath("fragmented.mp4"),
                  Padded = Dir.filePath("padded.mp4");
    QString Error;
    ASSERT_TRUE(MakeClip(Plain, TClipKind::H264Aac, &Error)) << Error.toStdString();
    ASSERT_TRUE(MakeClip(Fragmented, TClipKind::Fragmented, &Error)) << Error.toStdString();
    ASSERT_TRUE(QFile::copy(Fragmented, Padded));
    ASSERT_EQ(AddEmptyBoxes(Padded, 100000, TBoxPlace::LastFragment), QString());
    const struct {
        QString Path;
        TIndexPart Part;
        bool Refused, MoreAfterIndex;
    } Cases[] = {
        {Plain, TIndexPart::Start, false, false},          {Fragmented, TIndexPart::Start, false, true},
        {Fragmented, TIndexPart::Fragments, false, false}, {Padded, TIndexPart::Start, false, true},
        {Padded, TIndexPart::Fragments, true, false},      {Padded, TIndexPart::Whole, true, false},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(QFileInfo(C.Path).fileName().toStdString() + " part " + std::to_string(int(C.Part)));
        QFile File(C.Path);
        ASSERT_TRUE(File.open(QIODevice::ReadOnly));
        const TIndexCheck Check = CheckVideoIndex(File, nullptr, C.Part);
        EXPECT_EQ(Check.TooManyBoxes, C.Refused);
        EXPECT_EQ(Check.MoreAfterIndex, C.MoreAfterIndex);
    }
}

// Cut, damaged and foreign files are read no further than their bytes; a cut
// index counts with the boxes it still has; a cancelled check ends at once.
TEST(VideoTiming, IndexCheckReadsDamagedFilesSafely)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Path = Dir.filePath("padded.mp4");
    QString Error;
    ASSERT_TRUE(MakeClip(Path, TClipKind::Mpeg4Part2, &Error)) << Error.toStdString();
    ASSERT_EQ(AddEmptyBoxes(Path, 100000, TBoxPlace::Index), QString());
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    const QByteArray Padded = File.readAll();
    const qsizetype Moov = Padded.indexOf("moov") - 4;
    ASSERT_GT(Moov, 0);
    QByteArray Looping = Padded; // a box of size 0 runs to the end of its parent
    qToBigEndian<quint32>(0, Looping.data() + Padded.size() - 8);
    QByteArray LargeHeader = Padded.left(Moov);
    LargeHeader += QByteArray::fromHex("00000001") + "moov" + QByteArray::fromHex("0000000000000010");
    const struct {
        const char *What;
        QByteArray Data;
        bool Refused;
    } Cases[] = {
        {"empty", QByteArray(), false},
        {"text", QByteArray(100000, 'x'), false},
        {"random bytes", QByteArray::fromHex(QByteArray("8a3f11c09b72e5d4").repeated(5000)), false},
        {"padded index cut in the middle", Padded.left(Padded.size() / 2 + Moov / 2), true},
        {"padded index with a last box of size 0", Looping, true},
        {"cut in a box header", Padded.left(Moov + 12), false},
        {"64-bit header without contents", LargeHeader, false},
    };
    for (const auto &C : Cases) {
        QBuffer Buffer;
        Buffer.setData(C.Data);
        ASSERT_TRUE(Buffer.open(QIODevice::ReadOnly));
        EXPECT_EQ(CheckVideoIndex(Buffer).TooManyBoxes, C.Refused) << C.What;
    }
    QBuffer Buffer;
    Buffer.setData(Padded);
    ASSERT_TRUE(Buffer.open(QIODevice::ReadOnly));
    std::atomic_bool Cancel(true);
    const TIndexCheck Cancelled = CheckVideoIndex(Buffer, &Cancel);
    EXPECT_FALSE(Cancelled.TooManyBoxes);
    EXPECT_EQ(Cancelled.Boxes, 0);
}
