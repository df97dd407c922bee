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

// The check reads the boxes where the demuxer reads them: those of an mp4s
// sample entry from its ninth byte, those of a clip behind an ID3v2 or APEv2
// tag, whatever the file's name. Boxes nested deeper than any clip's are refused
// (the demuxer would overflow its stack on them), and so are flat ones past
// the ceiling; real clips, tagged or not, pass.
TEST(VideoTiming, IndexCheckReadsWhatTheDemuxerReads)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    enum TAnswer { Passed, TooMany, TooDeep };
    const TTag Id3 = TTag::Id3, Ape = TTag::Ape, None = TTag::None;
    const struct {
        const char *Name;
        TClipKind Kind;
        qint64 Added; // empty boxes
        TBoxPlace Place;
        bool Nested;
        TTag Tag;
        TAnswer Answer;
    } Cases[] = {
        {"tagged.mp4", TClipKind::H264Aac, 0, TBoxPlace::Index, false, Id3, Passed},
        {"tagged.mp3", TClipKind::Mpeg4Part2, 0, TBoxPlace::Index, false, Id3, Passed},
        {"tagged-fragmented.mp4", TClipKind::Fragmented, 0, TBoxPlace::Index, false, Id3, Passed},
        {"ape-tagged.mp4", TClipKind::H264Aac, 0, TBoxPlace::Index, false, Ape, Passed},
        {"mp4s-few.mp4", TClipKind::H264Aac, 20, TBoxPlace::Mp4sEntry, false, None, Passed},
        {"mp4s-nested.mp4", TClipKind::H264Aac, 100000, TBoxPlace::Mp4sEntry, true, None, TooDeep},
        {"mp4s-flat.mp4", TClipKind::H264Aac, 100000, TBoxPlace::Mp4sEntry, false, None, TooMany},
        {"mp4s-nested-tagged.mp3", TClipKind::Mpeg4Part2, 100000, TBoxPlace::Mp4sEntry, true, Id3, TooDeep},
        {"tagged-nested.mp4", TClipKind::H264Aac, 100000, TBoxPlace::Index, true, Id3, TooDeep},
        {"tagged-nested.mp3", TClipKind::H264Aac, 100000, TBoxPlace::Track, true, Id3, TooDeep},
        {"tagged-flat.mp4", TClipKind::H264Aac, 100000, TBoxPlace::Index, false, Id3, TooMany},
        {"tagged-flat.mp3", TClipKind::Mpeg4Part2, 100000, TBoxPlace::SampleEntry, false, Id3, TooMany},
        {"tagged-before-index.mp4", TClipKind::H264Aac, 100000, TBoxPlace::BeforeIndex, false, Id3, TooMany},
        {"tagged-late-fragment.mp4", TClipKind::Fragmented, 100000, TBoxPlace::LastFragment, false, Id3,
         TooMany},
        {"ape-nested.mp4", TClipKind::H264Aac, 100000, TBoxPlace::Mp4sEntry, true, Ape, TooDeep},
        {"ape-flat.mp3", TClipKind::H264Aac, 100000, TBoxPlace::Index, false, Ape, TooMany},
        // The index box is the first level: its deepest box here is at the
        // limit, then one past it.
        {"at-the-limit.mp4", TClipKind::H264Aac, MaxBoxDepth - 1, TBoxPlace::Index, true, None, Passed},
        {"past-the-limit.mp4", TClipKind::H264Aac, MaxBoxDepth, TBoxPlace::Index, true, None, TooDeep},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString Path = Dir.filePath(C.Name);
        QString Error;
        ASSERT_TRUE(MakeClip(Path, C.Kind, &Error)) << Error.toStdString();
        if (C.Added > 0)
            ASSERT_EQ(AddEmptyBoxes(Path, C.Added, C.Place, C.Nested), QString());
        ASSERT_EQ(AddTag(Path, C.Tag), QString());
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::ReadOnly));
        EXPECT_TRUE(StartsLikeMp4(File));
        const TIndexCheck Check = CheckVideoIndex(File);
        EXPECT_EQ(Check.TooManyBoxes, C.Answer == TooMany);
        EXPECT_EQ(Check.TooDeep, C.Answer == TooDeep);
        EXPECT_EQ(Check.Refused(), C.Answer != Passed);
        // The tree was read behind the tag, not taken for something else.
        EXPECT_GT(Check.Boxes, 5);
        EXPECT_GE(Check.Depth, C.Place == TBoxPlace::BeforeIndex ? 0 : 3);
        EXPECT_LE(Check.Boxes, MaxIndexBoxes + 1);
        EXPECT_LE(Check.Depth, MaxBoxDepth + 1);
        if (C.Answer == Passed && C.Added == 0)
            EXPECT_LE(Check.Depth * 5, MaxBoxDepth) << "a real clip nests " << Check.Depth << " deep";
    }
}

// The demuxer reads a box by its type wherever the box sits: a sample entry
// outside a sample description, a container it knows whose first box has no
// readable type. Boxes nested inside each are found where it reads them, after
// fields of each entry's own length (a sound entry's depends on its version).
TEST(VideoTiming, IndexCheckReadsEachBoxTypeWhereverItSits)
{
    const auto Box = [](const QByteArray &Type, const QByteArray &Payload) {
        QByteArray B(8, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(8 + Payload.size()), B.data());
        return B.replace(4, 4, Type) + Payload;
    };
    QByteArray Nested; // 200 boxes, each in the one before
    for (int i = 0; i < 200; ++i)
        Nested = Box("udta", Nested);
    const QByteArray Hidden = Box("\xFF\xFF\xFF\xFF", QByteArray(72, '\xFF'));
    // Fields of the given length, the version at Pos when there is one.
    const auto Fields = [](int Length, int Pos = -1, int Version = 0, int Width = 2) {
        QByteArray F(Length, '\0');
        if (Pos >= 0)
            F[Pos + Width - 1] = char(Version);
        return F;
    };
    const struct {
        const char *Type;
        QByteArray Fields;
    } Cases[] = {
        {"avc1", Fields(78)},       {"hvc1", Fields(78)},       {"encv", Fields(78)},
        {"mp4a", Fields(28, 8, 0)}, {"mp4a", Fields(44, 8, 1)}, {"alac", Fields(64, 8, 2)},
        {"enca", Fields(28)},       {"in24", Fields(44)},       {"XiTh", Fields(90, 4, 1, 4)},
        {"mp4s", Fields(8)},        {"stsd", Fields(8)},        {"meta", Fields(4)},
        {"meta", QByteArray()},     {"clip", Hidden},           {"\xA9nam", Hidden},
        {"----", Hidden},           {"ilst", Hidden},
    };
    const QByteArray Ftyp = Box("ftyp", QByteArray("isom\0\0\x02\0isomiso2avc1mp41", 24));
    const QByteArray Mvhd = Box("mvhd", QByteArray(100, '\0'));
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Type + (" after " + std::to_string(C.Fields.size()) + " bytes"));
        for (const bool Deep : {false, true}) {
            const QByteArray Inside = Deep ? Nested : Box("udta", Box("udta", QByteArray()));
            QBuffer Buffer;
            Buffer.setData(Ftyp + Box("moov", Mvhd + Box("udta", Box(C.Type, C.Fields + Inside))));
            ASSERT_TRUE(Buffer.open(QIODevice::ReadOnly));
            const TIndexCheck Check = CheckVideoIndex(Buffer);
            EXPECT_EQ(Check.TooDeep, Deep);
            // moov, udta, the box, then the boxes inside it.
            if (!Deep)
                EXPECT_EQ(Check.Depth, 5);
        }
    }
}

// Each refusal says where the boxes are: the index, a fragment, the top level
// before the index, or a nesting too deep.
TEST(VideoTiming, IndexCheckTellsWhereTheBoxesAre)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const struct {
        const char *Name;
        TClipKind Kind;
        TBoxPlace Place;
        bool Nested;
        const char *Tree;
        bool BeforeIndex;
    } Cases[] = {
        {"index.mp4", TClipKind::H264Aac, TBoxPlace::Track, false, "moov", false},
        {"fragment.mp4", TClipKind::Fragmented, TBoxPlace::LastFragment, false, "moof", false},
        {"nested-fragment.mp4", TClipKind::Fragmented, TBoxPlace::LastFragment, true, "moof", false},
        {"leading.mp4", TClipKind::H264Aac, TBoxPlace::BeforeIndex, false, "", true},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString Path = Dir.filePath(C.Name);
        QString Error;
        ASSERT_TRUE(MakeClip(Path, C.Kind, &Error)) << Error.toStdString();
        ASSERT_EQ(AddEmptyBoxes(Path, 10000, C.Place, C.Nested), QString());
        QFile File(Path);
        ASSERT_TRUE(File.open(QIODevice::ReadOnly));
        const TIndexCheck Check = CheckVideoIndex(File);
        EXPECT_TRUE(Check.Refused());
        EXPECT_EQ(Check.TooDeep, C.Nested);
        EXPECT_EQ(Check.Tree, QByteArray(C.Tree));
        EXPECT_EQ(Check.BeforeIndex, C.BeforeIndex);
    }
}

// A file that ends inside a 64-bit box header (its 32-bit size is 1, fewer
// than 16 bytes are left) is read no further than its last byte, from a file
// or from memory, at the top level, inside a cut index and behind an ID3v2
// tag; an AddressSanitizer build finds any byte read past the buffer.
TEST(VideoTiming, IndexCheckReadsNoFurtherThanACutHeader)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    // A box of Size bytes in all.
    const auto Box = [](const char *Type, int Size) {
        QByteArray B(Size, '\0');
        qToBigEndian<quint32>(quint32(Size), B.data());
        std::memcpy(B.data() + 4, Type, 4);
        if (Size >= 12)
            std::memcpy(B.data() + 8, "isom", 4);
        return B;
    };
    // A 64-bit header cut after Left of its 16 bytes.
    const auto Cut = [](const char *Type, int Left) {
        return (QByteArray::fromHex("00000001") + Type + QByteArray::fromHex("0000000000001000")).left(Left);
    };
    const QByteArray Ftyp = Box("ftyp", 32);
    QByteArray CutIndex = Box("mvhd", 108) + Box("trak", 8) + Cut("udta", 12);
    CutIndex = QByteArray::fromHex("00010000") + "moov" + CutIndex;
    const QByteArray Tag = QByteArray("ID3\x04\0\0\0\0\0\x0A", 10) + QByteArray(10, '\0');
    const struct {
        const char *What;
        QByteArray Data;
        qint64 Size; // 0: any
    } Cases[] = {
        {"43 bytes", Box("ftyp", 35) + Cut("moov", 8), 43},
        {"5,013 bytes", Ftyp + Box("free", 4486) + Box("skip", 487) + Cut("moov", 8), 5013},
        {"only the size and type", Ftyp + Cut("moov", 8), 0},
        {"one byte short", Ftyp + Cut("moov", 15), 0},
        {"all 16 bytes", Ftyp + Cut("moov", 16), 0},
        {"far into the file", Ftyp + Box("mdat", 9000) + Cut("moov", 13), 0},
        {"inside a cut index", Ftyp + CutIndex, 0},
        {"first box", Cut("ftyp", 12), 0},
        {"behind a tag", Tag + Box("ftyp", 35) + Cut("moov", 8), 0},
        {"a cut tag", Tag.left(9), 0},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.What);
        if (C.Size > 0)
            ASSERT_EQ(C.Data.size(), C.Size);
        const QString Path = Dir.filePath(QStringLiteral("cut.mp4"));
        {
            QFile F(Path);
            ASSERT_TRUE(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(F.write(C.Data), C.Data.size());
        }
        for (const TIndexPart Part : {TIndexPart::Whole, TIndexPart::Start, TIndexPart::Fragments}) {
            QFile File(Path);
            ASSERT_TRUE(File.open(QIODevice::ReadOnly));
            EXPECT_FALSE(CheckVideoIndex(File, nullptr, Part).Refused());
            QBuffer Buffer;
            Buffer.setData(C.Data);
            ASSERT_TRUE(Buffer.open(QIODevice::ReadOnly));
            EXPECT_FALSE(CheckVideoIndex(Buffer, nullptr, Part).Refused());
        }
    }
}
