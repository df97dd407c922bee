#pragma once

// MP4 files whose video frames carry no time: every frame but the last has a
// duration of 0, so the whole clip lasts one frame and a player shows all of
// its frames at once. Some encoders write such files (their muxer got no
// time stamps). The repair gives each of those frames the duration that the
// file does state for its frames, and the track, movie and edit lengths that
// follow; it is applied to the bytes as they are read, the file is not
// changed.

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QList>
#include <atomic>

struct TBytePatch {
    qint64 Offset = 0;
    QByteArray Bytes;
};

// The patches that give the video tracks of an MP4 file their frame times;
// empty when the file is no MP4, is damaged, or needs no repair.
QList<TBytePatch> FindVideoTimingRepairs(QIODevice &File);

// The most boxes one tree of an MP4 file's boxes may hold: the index (moov)
// or one fragment (moof, mfra). The player's demuxer builds each such tree in
// memory at once, at a cost that grows faster than the count, and cannot be
// stopped meanwhile. Clips from common muxers carry 40 to 70 boxes in their
// index with one or two tracks, a few hundred with many tracks and chapters,
// and under 10 per track in a fragment; a fragmented clip has many
// fragments, each a tree of its own. The ceiling leaves them a wide margin.
constexpr qint64 MaxIndexBoxes = 5000;

// The deepest that boxes may nest in such a tree, the index box counting as
// the first level. The demuxer reads a tree by calling itself once for each
// level, on the stack of its streaming thread, which a tree deep enough
// overflows: that ends the whole program. Clips from common muxers nest 8
// deep (a sample entry's boxes in its track's sample description), 9 with
// QuickTime sound, 10 when protected; the limit leaves them a wide margin and
// the demuxer's stack a far wider one.
constexpr int MaxBoxDepth = 100;

struct TIndexCheck {
    // A tree, or the top level before the index, holds more than
    // MaxIndexBoxes boxes: the file is not for the player.
    bool TooManyBoxes = false;
    // Boxes of a tree nest more than MaxBoxDepth deep: not for the player
    // either.
    bool TooDeep = false;
    // The refused boxes come before the index.
    bool BeforeIndex = false;
    // The type of the refused tree: "moov" (the index), "moof" (a fragment)
    // or "mfra" (the index of the fragments).
    QByteArray Tree;
    // The boxes of the largest tree, counted up to the first past the ceiling.
    qint64 Boxes = 0;
    // The deepest nesting met, counted up to the first level past the limit.
    int Depth = 0;
    // Boxes follow the index (a check of the start only).
    bool MoreAfterIndex = false;

    bool Refused() const { return TooManyBoxes || TooDeep; }
};

// Whether the device starts with what could be an MP4 box: a type of four
// readable characters after the size (an APEv2 tag reads as one), or an ID3v2
// tag; the media library takes such tags off before it looks at what
// follows. Only such files need their index read.
bool StartsLikeMp4(QIODevice &File);

// What CheckVideoIndex reads: the whole file, the start that the demuxer
// reads before it plays (the boxes up to and including the index), or the
// rest, which it reads as the clip plays: a long fragmented clip has a
// fragment every few seconds, each read on its own.
enum class TIndexPart { Whole, Start, Fragments };

// Counts the boxes of each tree of an MP4 file and those before its index,
// and the depth of each tree, reading only box headers and the fields that
// tell where a box's contents begin, as the demuxer does; ID3v2 and APEv2
// tags in front are passed over. Stops at the first count or depth past its
// limit, or when Cancel is set. Anything that is no MP4 passes.
TIndexCheck CheckVideoIndex(QIODevice &File, const std::atomic_bool *Cancel = nullptr,
                            TIndexPart Part = TIndexPart::Whole);

// A read-only file whose bytes are read with patches laid over them.
class TPatchedFile : public QIODevice
{
public:
    TPatchedFile(const QString &FileName, QList<TBytePatch> Patches, QObject *Parent = nullptr);
    bool open(OpenMode Mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 Pos) override;

protected:
    qint64 readData(char *Data, qint64 MaxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile FFile;
    QList<TBytePatch> FPatches;
};
