#include "VideoTiming.h"

#include <QHash>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

namespace
{

// A larger index than this is not read: the file plays as it is.
constexpr qint64 MaxMoovSize = 64 * 1024 * 1024;
constexpr quint64 MaxFrames = quint64(1) << 31;
constexpr quint64 MaxDelta = quint64(1) << 31;

// Value x Num / Den without overflow, at most the largest 64-bit value.
quint64 Rescale(quint64 Value, quint64 Num, quint64 Den)
{
    const unsigned __int128 R = static_cast<unsigned __int128>(Value) * Num / Den;
    return R > ~quint64(0) ? ~quint64(0) : quint64(R);
}

struct TBox {
    QByteArray Type;
    qint64 Start = 0;   // offset of the box in the buffer
    qint64 Payload = 0; // offset of its contents
    qint64 End = 0;
};

// The box header at Pos of a region that ends at End; nothing for a damaged
// header. The header is read from Data, which may end before the region
// does: the index check holds only a window of the file's bytes.
std::optional<TBox> BoxAt(const QByteArray &Data, qint64 Pos, qint64 End)
{
    const qint64 Held = std::min<qint64>(End, Data.size());
    if (Pos < 0 || Pos + 8 > Held)
        return std::nullopt;
    const auto *P = reinterpret_cast<const uchar *>(Data.constData() + Pos);
    quint64 Size = qFromBigEndian<quint32>(P);
    qint64 Header = 8;
    if (Size == 1) {
        if (Pos + 16 > Held)
            return std::nullopt;
        Size = qFromBigEndian<quint64>(P + 8);
        Header = 16;
    } else if (Size == 0) {
        Size = quint64(End - Pos);
    }
    if (Size < quint64(Header) || Size > quint64(End - Pos))
        return std::nullopt;
    return TBox{QByteArray(Data.constData() + Pos + 4, 4), Pos, Pos + Header, Pos + qint64(Size)};
}

// Calls Fn for each box between Begin and End of Data, one after the other,
// until Fn answers false; nothing past a damaged header.
template <typename F> void ForEachBox(const QByteArray &Data, qint64 Begin, qint64 End, F Fn)
{
    for (qint64 Pos = Begin;;) {
        const auto B = BoxAt(Data, Pos, End);
        if (!B || !Fn(*B))
            return;
        Pos = B->End;
    }
}

std::optional<TBox> Child(const QByteArray &Data, const TBox &Parent, const char *Type)
{
    std::optional<TBox> Found;
    ForEachBox(Data, Parent.Payload, Parent.End, [&](const TBox &B) {
        if (B.Type == Type)
            Found = B;
        return !Found;
    });
    return Found;
}

quint64 ReadUInt(const QByteArray &Data, qint64 Pos, int Bytes)
{
    const auto *P = reinterpret_cast<const uchar *>(Data.constData() + Pos);
    return Bytes == 8 ? qFromBigEndian<quint64>(P) : qFromBigEndian<quint32>(P);
}

// The field of a versioned box: its offset and width for version 0 and 1.
struct TField {
    qint64 Pos = -1;
    int Bytes = 0;
};

TField VersionedField(const QByteArray &Data, const TBox &Box, qint64 Offset0, qint64 Offset1)
{
    if (Box.Payload >= Box.End)
        return {};
    const bool V1 = Data.at(Box.Payload) == 1;
    const TField F{Box.Payload + (V1 ? Offset1 : Offset0), V1 ? 8 : 4};
    return F.Pos + F.Bytes <= Box.End ? F : TField{};
}

// Writes Value into the field, both into Data and as a patch; false when it
// does not fit the field.
bool SetField(QByteArray &Data, const TField &F, quint64 Value, qint64 BaseOffset, QList<TBytePatch> &Patches)
{
    if (F.Pos < 0 || (F.Bytes == 4 && Value > 0xFFFFFFFFu))
        return false;
    QByteArray Bytes(F.Bytes, Qt::Uninitialized);
    if (F.Bytes == 8)
        qToBigEndian<quint64>(Value, Bytes.data());
    else
        qToBigEndian<quint32>(quint32(Value), Bytes.data());
    std::memcpy(Data.data() + F.Pos, Bytes.constData(), size_t(F.Bytes));
    Patches.append({BaseOffset + F.Pos, Bytes});
    return true;
}

// Repairs one track; answers its new length in the movie's time scale, or
// nothing when the track is left as it is.
std::optional<quint64> RepairTrack(QByteArray &Data, const TBox &Trak, quint64 MovieScale, qint64 BaseOffset,
                                   QList<TBytePatch> &Patches)
{
    const auto Mdia = Child(Data, Trak, "mdia");
    if (!Mdia)
        return std::nullopt;
    const auto Hdlr = Child(Data, *Mdia, "hdlr");
    if (!Hdlr || Hdlr->Payload + 12 > Hdlr->End || Data.mid(Hdlr->Payload + 8, 4) != "vide")
        return std::nullopt;
    const auto Mdhd = Child(Data, *Mdia, "mdhd");
    const auto Minf = Child(Data, *Mdia, "minf");
    const auto Stbl = Minf ? Child(Data, *Minf, "stbl") : std::nullopt;
    const auto Stts = Stbl ? Child(Data, *Stbl, "stts") : std::nullopt;
    if (!Mdhd || !Stts || Stts->Payload + 8 > Stts->End)
        return std::nullopt;
    const TField Scale = VersionedField(Data, *Mdhd, 12, 20);
    if (Scale.Pos < 0)
        return std::nullopt;
    const quint64 MediaScale = ReadUInt(Data, Scale.Pos, 4);
    const quint64 Entries = ReadUInt(Data, Stts->Payload + 4, 4);
    if (MediaScale == 0 || Entries == 0 || Entries > quint64(Stts->End - Stts->Payload - 8) / 8)
        return std::nullopt;
    quint64 Frames = 0, Untimed = 0, Delta = 0;
    for (quint64 i = 0; i < Entries; ++i) {
        const qint64 Pos = Stts->Payload + 8 + qint64(i) * 8;
        const quint64 Count = ReadUInt(Data, Pos, 4);
        const quint64 D = ReadUInt(Data, Pos + 4, 4);
        Frames += Count;
        if (D == 0)
            Untimed += Count;
        else
            Delta = std::max(Delta, D);
    }
    // Only a clip that is mostly frames without time is touched; counts no
    // real clip reaches are left alone, which keeps the sums below in range.
    if (Frames < 2 || Untimed * 2 < Frames || Frames > MaxFrames || Delta > MaxDelta)
        return std::nullopt;
    if (Delta == 0)
        Delta = std::max<quint64>(1, MediaScale / 25);
    for (quint64 i = 0; i < Entries; ++i) {
        const qint64 Pos = Stts->Payload + 8 + qint64(i) * 8;
        if (ReadUInt(Data, Pos + 4, 4) == 0)
            SetField(Data, {Pos + 4, 4}, Delta, BaseOffset, Patches);
    }
    const quint64 MediaLength = Frames * Delta;
    SetField(Data, VersionedField(Data, *Mdhd, 16, 24), MediaLength, BaseOffset, Patches);
    const quint64 Length = Rescale(MediaLength, MovieScale, MediaScale);
    if (const auto Tkhd = Child(Data, Trak, "tkhd"))
        SetField(Data, VersionedField(Data, *Tkhd, 20, 28), Length, BaseOffset, Patches);
    // An edit list that shows the track from one point on now shows all of it.
    const auto Edts = Child(Data, Trak, "edts");
    const auto Elst = Edts ? Child(Data, *Edts, "elst") : std::nullopt;
    if (Elst && Elst->Payload + 8 <= Elst->End) {
        const bool V1 = Data.at(Elst->Payload) == 1;
        const int W = V1 ? 8 : 4;
        const quint64 Count = ReadUInt(Data, Elst->Payload + 4, 4);
        const qint64 First = Elst->Payload + 8;
        if (Count == 1 && First + 2 * W + 4 <= Elst->End) {
            const quint64 MediaTime = ReadUInt(Data, First + W, W);
            const quint64 Skipped = Rescale(MediaTime, MovieScale, MediaScale);
            if ((V1 ? MediaTime != ~quint64(0) : MediaTime != 0xFFFFFFFFu) && Skipped < Length)
                SetField(Data, {First, W}, Length - Skipped, BaseOffset, Patches);
        }
    }
    return Length;
}

} // namespace

QList<TBytePatch> FindVideoTimingRepairs(QIODevice &File)
{
    QList<TBytePatch> Patches;
    if (!File.isOpen() || File.isSequential())
        return Patches;
    const qint64 FileSize = File.size();
    // Finds the index box at the top level.
    qint64 Pos = 0;
    qint64 MoovAt = -1, MoovSize = 0;
    bool First = true;
    while (Pos + 8 <= FileSize) {
        if (!File.seek(Pos))
            return Patches;
        const QByteArray Header = File.read(16);
        if (Header.size() < 8)
            return Patches;
        const QByteArray Type = Header.mid(4, 4);
        // Anything else than an MP4 is left alone at its first box.
        if (First && Type != "ftyp")
            return Patches;
        First = false;
        quint64 Size = qFromBigEndian<quint32>(Header.constData());
        if (Size == 1) {
            if (Header.size() < 16)
                return Patches;
            Size = qFromBigEndian<quint64>(Header.constData() + 8);
        } else if (Size == 0) {
            Size = quint64(FileSize - Pos);
        }
        if (Size < 8 || Size > quint64(FileSize - Pos))
            return Patches;
        if (Type == "moov") {
            MoovAt = Pos;
            MoovSize = qint64(Size);
            break;
        }
        Pos += qint64(Size);
    }
    if (MoovAt < 0 || MoovSize > MaxMoovSize || !File.seek(MoovAt))
        return Patches;
    QByteArray Data = File.read(MoovSize);
    if (Data.size() != MoovSize)
        return Patches;
    const auto Top = BoxAt(Data, 0, Data.size());
    if (!Top || Top->Type != "moov")
        return Patches;
    const TBox Moov = *Top;
    const auto Mvhd = Child(Data, Moov, "mvhd");
    if (!Mvhd)
        return Patches;
    const TField Scale = VersionedField(Data, *Mvhd, 12, 20);
    const TField Length = VersionedField(Data, *Mvhd, 16, 24);
    if (Scale.Pos < 0 || Length.Pos < 0)
        return Patches;
    const quint64 MovieScale = ReadUInt(Data, Scale.Pos, 4);
    if (MovieScale == 0)
        return Patches;
    quint64 Longest = 0;
    bool Repaired = false;
    ForEachBox(Data, Moov.Payload, Moov.End, [&](const TBox &B) {
        if (B.Type == "trak")
            if (const auto L = RepairTrack(Data, B, MovieScale, MoovAt, Patches)) {
                Repaired = true;
                Longest = std::max(Longest, *L);
            }
        return true;
    });
    if (Repaired && Longest > ReadUInt(Data, Length.Pos, Length.Bytes))
        SetField(Data, Length, Longest, MoovAt, Patches);
    return Patches;
}

// ---------------------------------------------------------------- index check

namespace
{

// Reads box headers from a file through a small window of its bytes, so that
// neighbouring headers cost one read and far ones little more.
class THeaderReader
{
public:
    explicit THeaderReader(QIODevice &File) : FFile(File), FSize(File.size()) {}
    qint64 Size() const { return FSize; }

    // Up to Count bytes from Pos, fewer at the file's end or after a failed
    // read.
    QByteArray Bytes(qint64 Pos, qint64 Count)
    {
        if (!Hold(Pos, std::min(Count, FSize - Pos)))
            return QByteArray();
        return FBuffer.mid(Pos - FAt, std::min(Count, FAt + FBuffer.size() - Pos));
    }

    // The header of the box at Pos inside a region ending at End; nothing for
    // a damaged header or a failed read.
    std::optional<TBox> BoxAt(qint64 Pos, qint64 End)
    {
        if (Pos + 8 > std::min(End, FSize) || !Hold(Pos, std::min<qint64>(16, std::min(End, FSize) - Pos)))
            return std::nullopt;
        // Only the header is read from the buffer; the size is checked
        // against the region's end.
        const auto B = ::BoxAt(FBuffer, Pos - FAt, End - FAt);
        if (!B)
            return std::nullopt;
        return TBox{B->Type, B->Start + FAt, B->Payload + FAt, B->End + FAt};
    }

private:
    // Whether the buffer holds Want bytes from Pos, reading them if not.
    bool Hold(qint64 Pos, qint64 Want)
    {
        if (Pos < 0 || Want < 0)
            return false;
        if (Pos >= FAt && Pos + Want <= FAt + FBuffer.size())
            return true;
        if (!FFile.seek(Pos))
            return false;
        FBuffer = FFile.read(std::min<qint64>(std::max(WindowSize, Want), FSize - Pos));
        FAt = Pos;
        return FBuffer.size() >= Want;
    }

    static constexpr qint64 WindowSize = 4096;
    QIODevice &FFile;
    qint64 FSize = 0;
    QByteArray FBuffer;
    qint64 FAt = 0;
};

// Where the demuxer reads the boxes inside a box of a type it knows, after
// the box's header, wherever the box sits: at once for its containers
// (their list includes the metadata items, some of whose types begin with
// the copyright sign, "@" here), after the fields of a sample description,
// of a data reference table or of a sample entry. A sound entry's fields have
// a length that depends on its version, a metadata box is a full box in MP4
// and a plain one in QuickTime files: each length that leads to a box header
// is taken for those.
constexpr qint64 SoundEntry = -1, MetaBox = -2;

// Types as numbers, which hash at a fraction of the cost of their bytes.
quint32 FourCC(const QByteArray &Type)
{
    return Type.size() == 4 ? qFromBigEndian<quint32>(Type.constData()) : 0;
}

const QHash<quint32, qint64> &ContentsOffsets()
{
    static const QHash<quint32, qint64> Offsets = [] {
        QHash<quint32, qint64> H;
        const auto Add = [&H](const char *Types, qint64 Offset) {
            for (const QByteArray &T : QByteArray(Types).replace('@', '\xA9').split(' '))
                H.insert(FourCC(T), Offset);
        };
        Add("moov clip trak udta matt edts tref imap mdia minf gmhd dinf stbl cmov mhdr jp2h wave appl cfhd "
            "hnti ilst rmra rmda mfra moof traf mvex sinf schi vttc @nam titl @ART aART auth perf @wrt @grp "
            "@alb albm @day @cpy @cmt @des desc dscp @lyr @req @enc gnre trkn disc disk cprt cpil pgap pcst "
            "tmpo covr sonm soal soar soaa soco sosn tvsh tven tvsn tves keyw kywd @too @swr ---- @gen",
            0);
        Add("stsd dref mp4s", 8);
        Add("mp4v MP4V fmp4 FMP4 apcs apch apcn apco ap4h xvid XVID H264 avc1 avc3 H265 hvc1 hev1 dvh1 dvhe "
            "mjp2 encv",
            78);
        Add("enca", 28);
        Add("in24", 44);
        Add("XiTh", 90);
        Add("mp4a alac fLaC aavd", SoundEntry);
        Add("meta", MetaBox);
        return H;
    }();
    return Offsets;
}

bool IsBoxType(const QByteArray &Type)
{
    return std::all_of(Type.begin(), Type.end(),
                       [](char C) { return (C >= 0x20 && C < 0x7F) || uchar(C) == 0xA9; });
}

// Where the boxes inside Box may start, each answered to Fn: where the
// demuxer reads them for the types it knows. Other entries of a sample
// description are read as any sample entry might be; any other box whose
// contents begin with a box of a readable type counts as a container too.
template <typename F>
void ForEachContentsStart(THeaderReader &Reader, const TBox &Box, bool SampleEntry, F Fn)
{
    const auto HeaderAt = [&](qint64 Offset, bool AnyType) {
        if (Box.Payload + Offset + 8 > Box.End)
            return false;
        const auto Inner = Reader.BoxAt(Box.Payload + Offset, Box.End);
        return Inner && (AnyType || IsBoxType(Inner->Type));
    };
    const auto EachHeaderAt = [&](std::initializer_list<qint64> Offsets) {
        for (const qint64 Offset : Offsets)
            if (HeaderAt(Offset, true))
                Fn(Offset);
    };
    const auto Known = ContentsOffsets().constFind(FourCC(Box.Type));
    if (Known == ContentsOffsets().constEnd()) {
        if (SampleEntry)
            EachHeaderAt({78, 28, 44, 64});
        else if (HeaderAt(0, false))
            Fn(0);
    } else if (*Known == SoundEntry) {
        EachHeaderAt({28, 44, 64});
    } else if (*Known == MetaBox) {
        EachHeaderAt({4, 0});
    } else {
        Fn(*Known);
    }
}

// Where the file's boxes start: after the tags in front of them that the
// media library takes off before it looks at what follows, ID3v2 and APEv2,
// each as long as it takes it to be (an ID3v2 size that is not synch-safe is
// read as a plain number, as it does).
qint64 BoxesStart(THeaderReader &Reader, const std::function<bool()> &Cancelled)
{
    qint64 Pos = 0;
    while (!Cancelled()) {
        const QByteArray Head = Reader.Bytes(Pos, 16);
        const auto *P = reinterpret_cast<const uchar *>(Head.constData());
        if (Head.size() >= 10 && Head.startsWith("ID3")) {
            quint32 Size = 0;
            if ((P[6] | P[7] | P[8] | P[9]) & 0x80)
                Size = qFromBigEndian<quint32>(P + 6);
            else
                Size = quint32(P[6]) << 21 | quint32(P[7]) << 14 | quint32(P[8]) << 7 | P[9];
            Pos += 10 + (Size == 0 ? 0 : qint64(Size) + ((P[5] & 0x10) ? 10 : 0));
        } else if (Head.size() >= 16 && Head.startsWith("APETAGEX")) {
            Pos += 32 + qint64(qFromLittleEndian<quint32>(P + 12));
        } else {
            break;
        }
    }
    return Pos;
}

} // namespace

bool StartsLikeMp4(QIODevice &File)
{
    const QByteArray Head = File.peek(8);
    return Head.size() == 8 && (IsBoxType(Head.mid(4, 4)) || Head.startsWith("ID3"));
}

TIndexCheck CheckVideoIndex(QIODevice &File, const std::atomic_bool *Cancel, TIndexPart Part)
{
    TIndexCheck Result;
    if (!File.isOpen() || File.isSequential())
        return Result;
    THeaderReader Reader(File);
    const qint64 FileSize = Reader.Size();
    const std::function<bool()> Cancelled = [Cancel] {
        return Cancel && Cancel->load(std::memory_order_relaxed);
    };
    const qint64 Start = BoxesStart(Reader, Cancelled);
    // The top-level boxes, one after the other; anything that does not start
    // with a box is no MP4.
    // The demuxer walks every box before the index to find it (real files
    // have a handful there); later ones come one at a time as the clip plays.
    qint64 Leading = 0;
    bool IndexSeen = false;
    for (qint64 Pos = Start; Pos < FileSize && !Cancelled();) {
        // A box cut off by the file's end still counts with what it holds.
        auto Top = Reader.BoxAt(Pos, std::numeric_limits<qint64>::max() / 2);
        if (!Top || (Pos == Start && !IsBoxType(Top->Type)))
            break;
        Top->End = std::min(Top->End, FileSize);
        Pos = Top->End;
        const bool AfterIndex = IndexSeen;
        IndexSeen = IndexSeen || Top->Type == "moov";
        if (!IndexSeen && ++Leading > MaxIndexBoxes) {
            Result.TooManyBoxes = Result.BeforeIndex = true;
            Result.Boxes = Leading;
            return Result;
        }
        if (AfterIndex && Part == TIndexPart::Start) {
            Result.MoreAfterIndex = true;
            return Result;
        }
        if ((Top->Type != "moov" && Top->Type != "moof" && Top->Type != "mfra") ||
            (!AfterIndex && Part == TIndexPart::Fragments))
            continue;
        // The boxes of this tree, depth first, with the end of each open
        // container and the depth of the boxes in it; the walk ends as soon
        // as the tree passes the ceiling or the depth limit, which also
        // bounds the open containers.
        struct TOpen {
            qint64 Next, End;
            int Depth;
            bool SampleEntries; // the children of a sample description
        };
        std::vector<TOpen> Open{{Top->Payload, Top->End, 2, false}};
        qint64 Boxes = 1;
        Result.Depth = std::max(Result.Depth, 1);
        while (!Open.empty() && !Cancelled()) {
            TOpen &Level = Open.back();
            const auto B = Reader.BoxAt(Level.Next, Level.End);
            if (!B) {
                Open.pop_back();
                continue;
            }
            Level.Next = B->End;
            const bool SampleEntry = Level.SampleEntries;
            const int BoxDepth = Level.Depth;
            Result.Depth = std::max(Result.Depth, BoxDepth);
            if (++Boxes > MaxIndexBoxes || BoxDepth > MaxBoxDepth) {
                Result.TooDeep = BoxDepth > MaxBoxDepth;
                Result.TooManyBoxes = !Result.TooDeep;
                Result.Tree = Top->Type;
                Result.Boxes = Boxes;
                return Result;
            }
            ForEachContentsStart(Reader, *B, SampleEntry, [&](qint64 Offset) {
                Open.push_back({B->Payload + Offset, B->End, BoxDepth + 1, B->Type == "stsd"});
            });
        }
        Result.Boxes = std::max(Result.Boxes, Boxes);
    }
    return Result;
}

// ---------------------------------------------------------------- patched file

TPatchedFile::TPatchedFile(const QString &FileName, QList<TBytePatch> Patches, QObject *Parent)
    : QIODevice(Parent), FFile(FileName), FPatches(std::move(Patches))
{
}

bool TPatchedFile::open(OpenMode Mode)
{
    if ((Mode & WriteOnly) || !FFile.open(QIODevice::ReadOnly))
        return false;
    // Unbuffered: pos() is where each read starts.
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void TPatchedFile::close()
{
    FFile.close();
    QIODevice::close();
}

qint64 TPatchedFile::size() const
{
    return FFile.size();
}

bool TPatchedFile::seek(qint64 Pos)
{
    return Pos >= 0 && Pos <= FFile.size() && QIODevice::seek(Pos);
}

qint64 TPatchedFile::readData(char *Data, qint64 MaxSize)
{
    const qint64 At = pos();
    if (!FFile.seek(At))
        return -1;
    const qint64 Read = FFile.read(Data, MaxSize);
    if (Read <= 0)
        return Read;
    for (const TBytePatch &P : FPatches) {
        const qint64 From = std::max(At, P.Offset);
        const qint64 To = std::min(At + Read, P.Offset + qint64(P.Bytes.size()));
        if (From < To)
            std::memcpy(Data + (From - At), P.Bytes.constData() + (From - P.Offset), size_t(To - From));
    }
    return Read;
}
