// The relatives of TStrList: file list, object-owning lists and the
// multi-column list.
#include "StrList.h"

#include "GeneralHelpers.h"
#include "TextEncoding.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace
{

// Index of the last folder separator; stored paths may carry either form.
// One backward pass: every insert into a big file list compares a path with
// a dozen others, each comparison looking for the separators of both.
qsizetype LastSeparator(const QString &S)
{
    const QChar *data = S.constData();
    for (qsizetype i = S.size() - 1; i >= 0; --i)
        if (data[i] == QLatin1Char('/') || data[i] == QLatin1Char('\\'))
            return i;
    return -1;
}

uint32_t ParseHexWord(const QString &S)
{
    if (S.isEmpty())
        return 0;
    for (QChar c : S) {
        if (!isxdigit(c.unicode() < 128 ? c.toLatin1() : 'g'))
            return 0;
    }
    bool ok = false;
    const qulonglong v = S.toULongLong(&ok, 16);
    if (!ok || v >= 0xFFFFFFFFull)
        return 0;
    return uint32_t(v);
}

} // namespace

// ---- TFileList ----

TFileList::~TFileList()
{
    for (TStrItem &item : FList) {
        delete item.FObject;
        item.FObject = nullptr;
    }
}

TFileItemInfo *TFileList::Info(int Index) const
{
    return static_cast<TFileItemInfo *>(Objects(Index));
}

void TFileList::InsertItem(int Index, const QString &S, TObject *AObject, bool)
{
    if (!AObject)
        Error(QStringLiteral("TFileList: Object required (%1)"), Index);
    TStrList::InsertItem(Index, S, AObject, true);
}

namespace
{
// Adds a record the list takes over; a record the list did not keep (an
// ignored duplicate, an error) is freed.
int AddOwnedRecord(TFileList &List, const QString &Name, TFileItemInfo *Rec)
{
    int index;
    try {
        index = List.AddObject(Name, Rec);
    } catch (...) {
        delete Rec;
        throw;
    }
    if (List.Objects(index) != Rec)
        delete Rec;
    return index;
}
} // namespace

namespace
{
// Where the size check lies in the two words.
constexpr uint32_t SizeHighBits = 0x1FFF0000u; // width word, bits 16-28
constexpr uint32_t SizeLowBits = 0xFFFF0000u;  // height word, bits 16-31

uint32_t SizeCheckOf(const TFileItemInfo &R)
{
    return (R.FWidth & SizeHighBits) | ((R.FHeight & SizeLowBits) >> 16);
}

// The words of R with the check Check; true when they changed.
bool PutSizeCheck(TFileItemInfo &R, uint32_t Check)
{
    const uint32_t W = (R.FWidth & ~SizeHighBits) | (Check & SizeHighBits);
    const uint32_t H = (R.FHeight & ~SizeLowBits) | ((Check & 0xFFFFu) << 16);
    if (W == R.FWidth && H == R.FHeight)
        return false;
    R.FWidth = W;
    R.FHeight = H;
    return true;
}
} // namespace

uint32_t TFileList::SizeCheck(int64_t Size)
{
    constexpr int64_t Modulus = (int64_t(1) << 29) - 1;
    return Size < 0 ? 0u : uint32_t(Size % Modulus) + 1u;
}

int TFileList::AddRec(const QString &Name, const QString &Url, const QString &Ref, int Width, int Height,
                      bool IsNew, bool IsFound, int64_t Size)
{
    auto *rec = new TFileItemInfo;
    rec->FUrl = Url;
    rec->FRef = Ref;
    rec->FWidth = (uint32_t(Width) & 0xFFFFu) | (IsNew ? NewFlag : 0u) | (IsFound ? FoundFlag : 0u);
    rec->FHeight = uint32_t(Height) & 0xFFFFu;
    PutSizeCheck(*rec, SizeCheck(Size));
    rec->FThumbPos = -1;
    return AddOwnedRecord(*this, Name, rec);
}

QString TFileList::GetUrl(int Index) const
{
    const TFileItemInfo *r = Info(Index);
    return r ? r->FUrl : QString();
}

void TFileList::SetUrl(int Index, const QString &Value)
{
    TFileItemInfo *r = Info(Index);
    if (r && r->FUrl != Value) {
        r->FUrl = Value;
        Changed();
    }
}

QString TFileList::GetRef(int Index) const
{
    const TFileItemInfo *r = Info(Index);
    return r ? r->FRef : QString();
}

void TFileList::SetRef(int Index, const QString &Value)
{
    TFileItemInfo *r = Info(Index);
    if (r && r->FRef != Value) {
        r->FRef = Value;
        Changed();
    }
}

int TFileList::GetWidth(int Index) const
{
    const TFileItemInfo *r = Info(Index);
    return r ? int(r->FWidth & 0xFFFFu) : 0;
}

void TFileList::SetWidth(int Index, int Value)
{
    TFileItemInfo *r = Info(Index);
    if (!r)
        return;
    const uint32_t v = (r->FWidth & ~0xFFFFu) | (uint32_t(Value) & 0xFFFFu);
    if (v != r->FWidth) {
        r->FWidth = v;
        Changed();
    }
}

int TFileList::GetHeight(int Index) const
{
    const TFileItemInfo *r = Info(Index);
    return r ? int(r->FHeight & 0xFFFFu) : 0;
}

void TFileList::SetHeight(int Index, int Value)
{
    TFileItemInfo *r = Info(Index);
    if (!r)
        return;
    const uint32_t v = (r->FHeight & ~0xFFFFu) | (uint32_t(Value) & 0xFFFFu);
    if (v != r->FHeight) {
        r->FHeight = v;
        Changed();
    }
}

bool TFileList::GetWidthFlag(int Index, uint32_t Flag) const
{
    const TFileItemInfo *r = Info(Index);
    return r && (r->FWidth & Flag);
}

void TFileList::SetWidthFlag(int Index, uint32_t Flag, bool Value)
{
    TFileItemInfo *r = Info(Index);
    if (!r)
        return;
    const uint32_t v = Value ? (r->FWidth | Flag) : (r->FWidth & ~Flag);
    if (v != r->FWidth) {
        r->FWidth = v;
        Changed();
    }
}

void TFileList::SetFileSize(int Index, int64_t Size)
{
    TFileItemInfo *r = Info(Index);
    if (r && PutSizeCheck(*r, SizeCheck(Size)))
        Changed();
}

bool TFileList::IsFileSizeKnown(int Index) const
{
    const TFileItemInfo *r = Info(Index);
    return r && SizeCheckOf(*r) != 0;
}

bool TFileList::FileSizeMatches(int Index, int64_t Size) const
{
    const TFileItemInfo *r = Info(Index);
    return r && Size >= 0 && SizeCheckOf(*r) == SizeCheck(Size);
}

int64_t TFileList::GetThumbPos(int Index) const
{
    const TFileItemInfo *r = Info(Index);
    return r ? r->FThumbPos : -1;
}

// The thumbnail position is not part of the text form: it is found again in
// the .thumbs file every time the project is opened. Changing it therefore
// leaves the list unchanged, so that opening a project's thumbnails does not
// make its file list be written again when the user moves on.
void TFileList::SetThumbPos(int Index, int64_t Value)
{
    if (TFileItemInfo *r = Info(Index))
        r->FThumbPos = Value;
}

void TFileList::Assign(const TStrList &Source)
{
    const auto *src = dynamic_cast<const TFileList *>(&Source);
    if (!src || src == this)
        return;
    BeginUpdate();
    try {
        Clear();
        // The favourite and new flags stay behind; what tells whose file it
        // is does not.
        for (int i = 0; i < src->Count(); ++i) {
            const int At = AddRec(src->Strings(i), src->GetUrl(i), src->GetRef(i), src->GetWidth(i),
                                  src->GetHeight(i), false, src->GetIsFound(i));
            if (const TFileItemInfo *From = src->Info(i))
                PutSizeCheck(*Info(At), SizeCheckOf(*From));
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TFileList::ClearFileItemInfo()
{
    for (TStrItem &item : FList) {
        delete item.FObject;
        item.FObject = nullptr;
    }
}

void TFileList::DeleteFileItemInfo(int Index)
{
    CheckIndex(Index);
    delete FList[size_t(Index)].FObject;
    FList[size_t(Index)].FObject = nullptr;
}

void TFileList::Clear()
{
    ClearFileItemInfo();
    TStrList::Clear();
}

void TFileList::Delete(int Index)
{
    DeleteFileItemInfo(Index);
    TStrList::Delete(Index);
}

void TFileList::SetObjects(int Index, TObject *AObject)
{
    CheckIndex(Index);
    if (!AObject)
        Error(QStringLiteral("TFileList: Object required (%1)"), Index);
    TObject *old = FList[size_t(Index)].FObject;
    TStrList::SetObjects(Index, AObject);
    if (old != AObject)
        delete old;
}

int TFileList::CompareStrings(const QString &S1, const QString &S2) const
{
    const qsizetype p1 = LastSeparator(S1) + 1;
    const qsizetype p2 = LastSeparator(S2) + 1;
    // Views, not copies: every insert into the big file list compares a
    // path with a dozen others.
    const int c = CompareText(QStringView(S1).left(p1), QStringView(S2).left(p2));
    if (c != 0)
        return c;
    return CompareText(QStringView(S1).mid(p1 > 0 ? p1 - 1 : 0), QStringView(S2).mid(p2 > 0 ? p2 - 1 : 0));
}

void TFileList::WriteText(TTextWriter &Out) const
{
    const QLatin1String crlf("\r\n");
    for (const TStrItem &item : FList) {
        const auto *r = static_cast<const TFileItemInfo *>(item.FObject);
        Out << OneLineText(item.FString) << crlf;
        if (!r) {
            Out << crlf << QLatin1String("00000000") << crlf << QLatin1String("00000000") << crlf;
            Out.EndRecord();
            continue;
        }
        Out << OneLineText(r->FUrl, true);
        if (!r->FRef.isEmpty())
            Out << QLatin1Char('\t') << OneLineText(r->FRef);
        Out << crlf;
        Out.WriteHex8(r->FWidth);
        Out << crlf;
        Out.WriteHex8(r->FHeight);
        Out << crlf;
        Out.EndRecord();
    }
}

void TFileList::SetTextStr(const QString &Value)
{
    qsizetype end = Value.indexOf(QChar(0));
    if (end < 0)
        end = Value.size();
    qsizetype p = 0;
    auto readLine = [&]() {
        qsizetype e = p;
        while (e < end && Value[e] != '\r' && Value[e] != '\n')
            ++e;
        QString line = Value.mid(p, e - p);
        p = e;
        if (p < end && Value[p] == '\r')
            ++p;
        if (p < end && Value[p] == '\n')
            ++p;
        return line;
    };
    BeginUpdate();
    try {
        Clear();
        while (p < end) {
            const QString name = readLine();
            const QString urlLine = readLine();
            const QString widthLine = readLine();
            const QString heightLine = readLine();
            auto *rec = new TFileItemInfo;
            const qsizetype tab = urlLine.indexOf('\t');
            rec->FUrl = tab < 0 ? urlLine : urlLine.left(tab);
            rec->FRef = tab < 0 ? QString() : urlLine.mid(tab + 1);
            rec->FWidth = ParseHexWord(widthLine);
            rec->FHeight = ParseHexWord(heightLine);
            rec->FThumbPos = -1;
            AddOwnedRecord(*this, name, rec);
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

namespace
{
// ParseHexWord of a line of bytes: only hexadecimal digits, below FFFFFFFF.
uint32_t ParseHexWord(QByteArrayView S)
{
    if (S.isEmpty())
        return 0;
    uint64_t v = 0;
    for (const char c : S) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return 0;
        if (v < 0xFFFFFFFFull)
            v = v * 16 + uint64_t(d);
    }
    return v >= 0xFFFFFFFFull ? 0 : uint32_t(v);
}
} // namespace

namespace
{
// One line of the file list's text from P on, as TFileList::SetTextStr cuts
// it: up to CR, LF or CR LF, which end it; P moves past the line end.
QByteArrayView ReadTextLine(const char *&P, const char *End)
{
    const char *E = P;
    while (E < End && *E != '\r' && *E != '\n')
        ++E;
    const QByteArrayView Line(P, E - P);
    P = E;
    if (P < End && *P == '\r')
        ++P;
    if (P < End && *P == '\n')
        ++P;
    return Line;
}

// A piece of a big list's text below this is read on the calling thread.
constexpr qsizetype ParallelReadPiece = 256 * 1024;
} // namespace

bool TFileList::SetUtf8Text(const QByteArray &Bytes, TStrEncoding Encoding)
{
    // Which texts DecodeTextBytes reads as UTF-8; a sorted list or one with an
    // insert hook adds its items the general way.
    QByteArrayView Text(Bytes);
    if (Text.startsWith("\xEF\xBB\xBF"))
        Text = Text.sliced(3);
    else if (Encoding == seUtf16 || Text.startsWith("\xFF\xFE") || Text.startsWith("\xFE\xFF"))
        return false;
    if (FSorted || FOnInsertItem || !IsValidUtf8(Bytes))
        return false;
    // Valid UTF-8 decodes piece by piece as it does whole, and NUL, CR, LF
    // and TAB are single bytes in it: the lines are cut from the bytes and
    // decoded one by one, with no decoded copy of the whole text.
    const char *Begin = Text.data();
    const char *End = Begin + Text.size();
    if (const void *Nul = Text.isEmpty() ? nullptr : std::memchr(Begin, 0, size_t(Text.size())))
        End = static_cast<const char *>(Nul);

    // A big text is read on up to four threads. It is cut just after a line
    // feed, which always ends a line, so every piece starts a line. Each piece
    // first counts its lines; a record (four lines) belongs to the piece its
    // first line is in, and is read whole by that piece's thread even where it
    // runs on into the next piece: the records are those of one pass over the
    // whole text.
    const int Workers = int(std::clamp<qsizetype>((End - Begin) / ParallelReadPiece, 1, 4));
    std::vector<const char *> Cuts{Begin};
    for (int W = 1; W < Workers; ++W) {
        const char *From = std::max(Cuts.back(), Begin + (End - Begin) * W / Workers);
        const void *Lf = From < End ? std::memchr(From, '\n', size_t(End - From)) : nullptr;
        Cuts.push_back(Lf ? static_cast<const char *>(Lf) + 1 : End);
    }
    Cuts.push_back(End);
    struct TPiece {
        int64_t Lines = 0;
        std::vector<TStrItem> Items;
        std::exception_ptr Failure;
    };
    std::vector<TPiece> Pieces(static_cast<size_t>(Workers));
    // Work(W) for every piece; a piece whose thread cannot start is done here.
    auto RunAll = [&](auto Work) {
        std::vector<std::thread> Threads;
        for (int W = 1; W < Workers; ++W) {
            try {
                Threads.emplace_back(Work, W);
            } catch (const std::system_error &) {
                Work(W);
            }
        }
        Work(0);
        for (std::thread &T : Threads)
            T.join();
    };
    if (Workers > 1) {
        RunAll([&](int W) {
            int64_t Lines = 0;
            for (const char *P = Cuts[size_t(W)]; P < Cuts[size_t(W) + 1]; ++Lines)
                ReadTextLine(P, Cuts[size_t(W) + 1]);
            Pieces[size_t(W)].Lines = Lines;
        });
    }
    RunAll([&](int W) {
        TPiece &Piece = Pieces[size_t(W)];
        try {
            // Lines before the first that starts a record finish the record
            // of the piece before.
            int64_t Line = 0;
            for (int I = 0; I < W; ++I)
                Line += Pieces[size_t(I)].Lines;
            const char *P = Cuts[size_t(W)];
            const char *const PieceEnd = Cuts[size_t(W) + 1];
            for (; Line % 4 != 0 && P < PieceEnd; ++Line)
                ReadTextLine(P, End);
            Piece.Items.reserve(size_t((PieceEnd - P) / 64 + 16));
            // The pictures of one page follow each other with the same
            // referrer: they share one copy of its text.
            QByteArrayView LastRefBytes;
            QString LastRef;
            while (P < PieceEnd) {
                const QByteArrayView Name = ReadTextLine(P, End);
                const QByteArrayView UrlLine = ReadTextLine(P, End);
                const QByteArrayView WidthLine = ReadTextLine(P, End);
                const QByteArrayView HeightLine = ReadTextLine(P, End);
                auto Rec = std::make_unique<TFileItemInfo>();
                const qsizetype Tab = UrlLine.indexOf('\t');
                Rec->FUrl = QString::fromUtf8(Tab < 0 ? UrlLine : UrlLine.first(Tab));
                if (Tab >= 0) {
                    const QByteArrayView RefBytes = UrlLine.sliced(Tab + 1);
                    if (RefBytes != LastRefBytes || LastRef.isNull()) {
                        LastRef = QString::fromUtf8(RefBytes);
                        LastRefBytes = RefBytes;
                    }
                    Rec->FRef = LastRef;
                }
                Rec->FWidth = ParseHexWord(WidthLine);
                Rec->FHeight = ParseHexWord(HeightLine);
                Rec->FThumbPos = -1;
                TStrItem Item;
                Item.FString = QString::fromUtf8(Name);
                KeepHashes(Item);
                Item.FObject = Rec.get();
                Piece.Items.push_back(std::move(Item));
                Rec.release();
            }
        } catch (...) {
            Piece.Failure = std::current_exception();
        }
    });
    // The records belong to no list until the list holds them all.
    std::vector<TStrItem> All;
    auto FreeRecords = [&] {
        for (TPiece &Piece : Pieces)
            for (TStrItem &Item : Piece.Items)
                delete Item.FObject;
        for (TStrItem &Item : All)
            delete Item.FObject;
    };
    try {
        size_t Total = 0;
        for (const TPiece &Piece : Pieces) {
            if (Piece.Failure)
                std::rethrow_exception(Piece.Failure);
            Total += Piece.Items.size();
        }
        All.reserve(Total);
        for (TPiece &Piece : Pieces) {
            std::move(Piece.Items.begin(), Piece.Items.end(), std::back_inserter(All));
            Piece.Items.clear();
        }
    } catch (...) {
        FreeRecords();
        throw;
    }
    BeginUpdate();
    try {
        Clear();
        Changing();
        FList.Append(std::move(All));
        FCapacity = std::max(FCapacity, Count());
        Changed();
    } catch (...) {
        // Append takes all the items or none.
        FreeRecords();
        EndUpdate();
        throw;
    }
    EndUpdate();
    return true;
}

void TFileList::LoadFromStream(QIODevice &Stream, TStrEncoding Encoding)
{
    const QByteArray Bytes = Stream.readAll();
    if (!SetUtf8Text(Bytes, Encoding))
        SetTextStr(DecodeTextBytes(Bytes, Encoding));
    FIsChanged = false;
}

void TFileList::SaveToStream(QIODevice &Stream, TStrEncoding Encoding)
{
    TStrList::SaveToStream(Stream, Encoding);
    FIsChanged = false;
}

// ---- TObjectStringList ----

namespace
{
// One name while TObjectStringList::Sort runs; see there.
struct TSortEntry {
    int Index;
    int FirstId;
    qint16 InlineLen;
    char16_t Inline[27];
};
static_assert(sizeof(TSortEntry) == 64, "one cache line a name");

// Numbers for the distinct folders of a list: a project has few folders
// among many files. Looked up by length and last characters, then compared
// whole.
struct TFolderIds {
    std::vector<int> Table = std::vector<int>(64, -1);
    std::vector<QStringView> Texts; // by number
    std::vector<int> Items;         // an item of each folder

    static size_t HashOf(QStringView T)
    {
        size_t H = size_t(T.size()) * 0x9E3779B97F4A7C15ull;
        for (qsizetype C = std::max<qsizetype>(0, T.size() - 24); C < T.size(); ++C)
            H = (H ^ T[C].unicode()) * 0x100000001B3ull;
        return H ^ (H >> 29);
    }
    size_t SlotOf(const std::vector<int> &In, QStringView T) const
    {
        size_t Slot = HashOf(T) & (In.size() - 1);
        while (In[Slot] >= 0 && Texts[size_t(In[Slot])] != T)
            Slot = (Slot + 1) & (In.size() - 1);
        return Slot;
    }
    int IdOf(QStringView T, int Item)
    {
        const size_t Slot = SlotOf(Table, T);
        if (Table[Slot] >= 0)
            return Table[Slot];
        const int Id = int(Texts.size());
        Table[Slot] = Id;
        Texts.push_back(T);
        Items.push_back(Item);
        if (Texts.size() * 2 > Table.size()) {
            std::vector<int> Bigger(Table.size() * 4, -1);
            for (size_t I = 0; I < Texts.size(); ++I)
                Bigger[SlotOf(Bigger, Texts[I])] = int(I);
            Table.swap(Bigger);
        }
        return Id;
    }
};
} // namespace

TObjectStringList::TObjectStringList() = default;

TObjectStringList::~TObjectStringList()
{
    if (FOwnsObjects) {
        for (TStrItem &item : FList) {
            delete item.FObject;
            item.FObject = nullptr;
        }
    }
}

void TObjectStringList::Clear()
{
    if (FOwnsObjects) {
        for (TStrItem &item : FList) {
            delete item.FObject;
            item.FObject = nullptr;
        }
    }
    TStrList::Clear();
}

void TObjectStringList::ClearInBackground(int AfterMs)
{
    if (FList.empty())
        return;
    auto Old = std::make_unique<TObjectStringList>();
    Old->FOwnsObjects = FOwnsObjects;
    Changing();
    std::swap(Old->FList, FList);
    FCapacity = 0;
    Changed();
    FreeInBackground(std::move(Old), AfterMs);
}

void TObjectStringList::Delete(int Index)
{
    CheckIndex(Index);
    if (FOwnsObjects) {
        delete FList[size_t(Index)].FObject;
        FList[size_t(Index)].FObject = nullptr;
    }
    TStrList::Delete(Index);
}

int TObjectStringList::CompareNumbered(const TNumberedText &A, const TNumberedText &B, qsizetype Known) const
{
    // Equal texts give equal numbers or fall back to comparing equal texts.
    if (A.Id >= 0 && A.Id == B.Id)
        return 0;
    int first = 0;
    int second = 0;
    if (FindNumberRangeView(A.Folded, B.Folded, first, second, Known))
        return first < second ? -1 : (first > second ? 1 : 0);
    return CompareText(A.Text, B.Text);
}

int TObjectStringList::CompareNumbered(QStringView S1, QStringView S2) const
{
    if (FCaseSensitive)
        return CompareNumbered(TNumberedText{S1, S1}, TNumberedText{S2, S2});
    const QString F1 = S1.toString().toLower();
    const QString F2 = S2.toString().toLower();
    return CompareNumbered(TNumberedText{S1, F1}, TNumberedText{S2, F2});
}

int TObjectStringList::CompareStrings(const QString &S1, const QString &S2) const
{
    return CompareNumbered(QStringView(S1), QStringView(S2));
}

void TObjectStringList::MakeNumberedKey(const QString &S, TNumberedKey &Key,
                                        std::vector<QString> &Store) const
{
    Key.PartCount = 1;
    if (FCaseSensitive) {
        Key.Parts[0] = {S, S};
        return;
    }
    Store.push_back(S.toLower());
    Key.Parts[0] = {S, Store.back()};
}

void TObjectStringList::Sort()
{
    if (FSortByHash || FSorted || Count() < 2) {
        TStrList::Sort();
        return;
    }
    // Comparing two names lowers them and cuts them apart; done here once per
    // name instead of twice per comparison. The items themselves only move
    // at the end, into the order the same quicksort gives on the same
    // comparisons, so the result is the one CustomSort(CompareStrings) gives.
    const int N = Count();
    std::vector<const QString *> Texts(static_cast<size_t>(N));
    {
        size_t I = 0;
        for (const TStrItem &Item : FList)
            Texts[I++] = &Item.FString;
    }
    // Keys and entries are made on several threads for a big list: reading
    // names scattered through memory is what takes the time. Every thread
    // numbers the folders of its share; the numbers are joined afterwards.
    std::vector<TNumberedKey> Keys(static_cast<size_t>(N));
    std::vector<TSortEntry> Entries(static_cast<size_t>(N));
    const int Workers = N >= 2 * ParallelSortMinimum ? 4 : 1;
    struct TShare {
        std::vector<QString> Store;
        TFolderIds Folders;
    };
    std::vector<TShare> Shares(static_cast<size_t>(Workers));
    auto MakeKeys = [&](int W) {
        const int From = int(int64_t(N) * W / Workers);
        const int To = int(int64_t(N) * (W + 1) / Workers);
        TShare &Share = Shares[size_t(W)];
        if (!FCaseSensitive)
            Share.Store.reserve(size_t(To - From) * 2);
        for (int I = From; I < To; ++I) {
            // The names lie anywhere in memory: the end of one a few items
            // ahead is asked for while this one is worked on.
            if (I + 8 < To) {
                const QString &Ahead = *Texts[size_t(I + 8)];
                __builtin_prefetch(Ahead.constData() + Ahead.size() - 8);
                __builtin_prefetch(Ahead.constData() + Ahead.size() - 40);
            }
            TNumberedKey &K = Keys[size_t(I)];
            MakeNumberedKey(*Texts[size_t(I)], K, Share.Store);
            TSortEntry &E = Entries[size_t(I)];
            E.Index = I;
            E.FirstId = 0;
            if (K.PartCount > 1)
                E.FirstId = K.Parts[0].Id = Share.Folders.IdOf(K.Parts[0].Text, I);
            // A short last part (a file's name) is kept inside the entry.
            const QStringView Text = K.Parts[K.PartCount - 1].Text;
            E.InlineLen = -1;
            if (FCaseSensitive && Text.size() <= qsizetype(std::size(E.Inline))) {
                E.InlineLen = qint16(Text.size());
                std::copy(Text.utf16(), Text.utf16() + Text.size(), E.Inline);
            }
        }
    };
    {
        std::vector<std::thread> Threads;
        for (int W = 1; W < Workers; ++W)
            Threads.emplace_back(MakeKeys, W);
        MakeKeys(0);
        for (std::thread &T : Threads)
            T.join();
    }
    const int Parts = Keys[0].PartCount;
    const int Last = Parts - 1;
    // Every part but the last (a folder) is numbered by its text, so that
    // equal folders cost nothing; FirstOfId: an item of each folder.
    std::vector<int> FirstOfId;
    if (Parts > 1) {
        TFolderIds All;
        std::vector<std::vector<int>> Global(static_cast<size_t>(Workers));
        for (int W = 0; W < Workers; ++W) {
            const TFolderIds &Local = Shares[size_t(W)].Folders;
            for (size_t Id = 0; Id < Local.Texts.size(); ++Id)
                Global[size_t(W)].push_back(All.IdOf(Local.Texts[Id], Local.Items[Id]));
        }
        FirstOfId = All.Items;
        for (int W = 0; W < Workers; ++W) {
            const int From = int(int64_t(N) * W / Workers);
            const int To = int(int64_t(N) * (W + 1) / Workers);
            for (int I = From; I < To; ++I)
                Entries[size_t(I)].FirstId = Keys[size_t(I)].Parts[0].Id =
                    Global[size_t(W)][size_t(Entries[size_t(I)].FirstId)];
        }
    }
    // The start every name shares in a part (a project's folder, say) is not
    // compared again at every comparison. Equal texts give equal folded
    // texts, so for a folder it is enough to look at each folder once.
    qsizetype Known[2] = {0, 0};
    auto CommonStart = [](qsizetype L, QStringView First, QStringView F) {
        qsizetype C = 0;
        const qsizetype Max = std::min(L, F.size());
        while (C < Max && F[C] == First[C])
            ++C;
        return C;
    };
    if (Parts > 1) {
        const QStringView First = Keys[0].Parts[0].Folded;
        qsizetype L = First.size();
        for (size_t Id = 0; Id < FirstOfId.size() && L > 0; ++Id)
            L = CommonStart(L, First, Keys[size_t(FirstOfId[Id])].Parts[0].Folded);
        Known[0] = L;
    }
    {
        const QStringView First = Keys[0].Parts[Last].Folded;
        qsizetype L = First.size();
        for (int I = 0; I < N && L > 0; ++I) {
            const TSortEntry &E = Entries[size_t(I)];
            L = CommonStart(L, First,
                            E.InlineLen >= 0 ? QStringView(E.Inline, E.InlineLen)
                                             : Keys[size_t(I)].Parts[Last].Folded);
        }
        Known[Last] = L;
    }
    // Folders compared once per pair of different folders when there are
    // few; the sort runs on several threads, each of which may fill in a
    // pair (always with the same answer).
    const size_t Folders = FirstOfId.size();
    const size_t Pairs = Folders <= 2048 ? Folders * Folders : 0;
    std::unique_ptr<std::atomic<qint8>[]> FolderOrder(Pairs ? new std::atomic<qint8>[Pairs] : nullptr);
    for (size_t I = 0; I < Pairs; ++I)
        FolderOrder[I].store(2, std::memory_order_relaxed);
    auto CompareFirst = [&](int IdA, int IdB) {
        std::atomic<qint8> *Cached = Pairs ? &FolderOrder[size_t(IdA) * Folders + size_t(IdB)] : nullptr;
        if (Cached) {
            const qint8 Stored = Cached->load(std::memory_order_relaxed);
            if (Stored != 2)
                return int(Stored);
        }
        const int C = CompareNumbered(Keys[size_t(FirstOfId[size_t(IdA)])].Parts[0],
                                      Keys[size_t(FirstOfId[size_t(IdB)])].Parts[0], Known[0]);
        if (Cached)
            Cached->store(qint8(C < 0 ? -1 : (C > 0 ? 1 : 0)), std::memory_order_relaxed);
        return C;
    };
    auto Compare = [&](int A, int B) {
        const TSortEntry &EA = Entries[size_t(A)];
        const TSortEntry &EB = Entries[size_t(B)];
        if (Last > 0 && EA.FirstId != EB.FirstId) {
            const int C = CompareFirst(EA.FirstId, EB.FirstId);
            if (C != 0)
                return C;
        }
        if (EA.InlineLen >= 0 && EB.InlineLen >= 0) {
            const QStringView TA(EA.Inline, EA.InlineLen);
            const QStringView TB(EB.Inline, EB.InlineLen);
            return CompareNumbered(TNumberedText{TA, TA}, TNumberedText{TB, TB}, Known[Last]);
        }
        return CompareNumbered(Keys[size_t(EA.Index)].Parts[Last], Keys[size_t(EB.Index)].Parts[Last],
                               Known[Last]);
    };
    Changing();
    // A big list is sorted on up to four threads.
    QuickSortPositions(
        0, N - 1, Compare, [&](int A, int B) { std::swap(Entries[size_t(A)], Entries[size_t(B)]); },
        N >= 2 * ParallelSortMinimum ? 3 : 0);
    std::vector<int> Order(static_cast<size_t>(N));
    for (int I = 0; I < N; ++I)
        Order[size_t(I)] = Entries[size_t(I)].Index;
    ApplyOrder(Order);
    Changed();
}

int TLiteFileList::CompareStrings(const QString &S1, const QString &S2) const
{
    const qsizetype p1 = LastSeparator(S1) + 1;
    const qsizetype p2 = LastSeparator(S2) + 1;
    const int c = CompareNumbered(QStringView(S1).left(p1), QStringView(S2).left(p2));
    if (c != 0)
        return c;
    return CompareNumbered(QStringView(S1).mid(p1 > 0 ? p1 - 1 : 0),
                           QStringView(S2).mid(p2 > 0 ? p2 - 1 : 0));
}

void TLiteFileList::MakeNumberedKey(const QString &S, TNumberedKey &Key, std::vector<QString> &Store) const
{
    // The folder with its last separator, then the name from that separator on.
    const qsizetype P = LastSeparator(S) + 1;
    const QStringView Folder = QStringView(S).left(P);
    const QStringView Name = QStringView(S).mid(P > 0 ? P - 1 : 0);
    Key.PartCount = 2;
    if (FCaseSensitive) {
        Key.Parts[0] = {Folder, Folder};
        Key.Parts[1] = {Name, Name};
        return;
    }
    Store.push_back(Folder.toString().toLower());
    Key.Parts[0] = {Folder, Store.back()};
    Store.push_back(Name.toString().toLower());
    Key.Parts[1] = {Name, Store.back()};
}

// ---- TMultiStringList ----

TMultiStringList::TMultiStringList(int AColumns) : FColumns(std::max(AColumns, 2))
{
    for (int c = 0; c < FColumns; ++c) {
        auto list = std::make_unique<TStrList>();
        list->FOnInsertItem = [this](TStrList *List, int Index) { ColumnInserted(List, Index); };
        list->FOnDeleteItem = [this](TStrList *List, int Index) { ColumnDeleted(List, Index); };
        list->FOnExchangeItems = [this](TStrList *List, int I, int J) { ColumnsExchanged(List, I, J); };
        FList.push_back(std::move(list));
    }
}

TMultiStringList::~TMultiStringList()
{
    for (auto &list : FList) {
        list->OnChange = nullptr;
        list->OnChanging = nullptr;
    }
}

int TMultiStringList::Count() const
{
    return FList[0]->Count();
}

TStrList *TMultiStringList::Column(int Index) const
{
    if (Index < 0 || Index >= FColumns)
        throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
    return FList[size_t(Index)].get();
}

void TMultiStringList::ColumnInserted(TStrList *List, int Index)
{
    for (auto &col : FList) {
        if (col.get() != List)
            col->InsertItem(Index, QString(), nullptr, false);
    }
    FSortedColumn = -1;
}

void TMultiStringList::ColumnDeleted(TStrList *List, int Index)
{
    for (auto &col : FList) {
        if (col.get() != List)
            col->DeleteItem(Index, false);
    }
}

void TMultiStringList::ColumnsExchanged(TStrList *List, int Index1, int Index2)
{
    for (auto &col : FList) {
        if (col.get() != List)
            col->ExchangeItems(Index1, Index2, false);
    }
}

void TMultiStringList::Insert(int Index, const QString &S)
{
    FList[0]->Insert(Index, QString());
    SetCommaItem(Index, S);
}

int TMultiStringList::Add(const QString &S)
{
    const int row = Count();
    Insert(row, S);
    return row;
}

void TMultiStringList::Delete(int Index)
{
    FList[0]->Delete(Index);
}

void TMultiStringList::Clear()
{
    for (auto &col : FList)
        col->Clear();
}

void TMultiStringList::Sort(int AColumn)
{
    if (AColumn == FSortedColumn)
        return;
    Column(AColumn)->Sort();
    FSortedColumn = AColumn;
}

bool TMultiStringList::Find(int AColumn, const QString &S, int &Index)
{
    Sort(AColumn);
    return Column(AColumn)->Find(S, Index);
}

QString TMultiStringList::GetItems(int Column, int Row) const
{
    return this->Column(Column)->Strings(Row);
}

void TMultiStringList::SetItems(int Column, int Row, const QString &Value)
{
    TStrList *col = this->Column(Column);
    if (col->Strings(Row) == Value)
        return;
    col->SetStrings(Row, Value);
    // A changed cell can break the order that Find relies on.
    if (Column == FSortedColumn)
        FSortedColumn = -1;
}

QString TMultiStringList::GetCommaItem(int Row) const
{
    QStringList cells;
    for (const auto &col : FList)
        cells << col->Strings(Row);
    return ComposeCommaText(cells);
}

void TMultiStringList::SetCommaItem(int Row, const QString &Value)
{
    const QStringList parts = SplitCommaText(Value);
    for (int c = 0; c < FColumns; ++c)
        SetItems(c, Row, c < parts.size() ? parts[c] : QString());
}

void TMultiStringList::LoadFromFile(const QString &FileName)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Cannot open file \"%1\". %2").arg(FileName, file.errorString()));
    TStrList lines;
    lines.SetTextStr(DecodeTextBytes(file.readAll(), seAnsi));
    for (int i = 0; i < lines.Count(); ++i)
        Add(lines.Strings(i));
}

void TMultiStringList::SaveToFile(const QString &FileName)
{
    QString text;
    for (int row = 0; row < Count(); ++row)
        text += OneLineText(GetCommaItem(row)) + QLatin1String("\r\n");
    const QByteArray bytes = EncodeAnsiText(text);
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw EFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(FileName, file.errorString()));
}

void TMultiStringList::SetOnChange(const TStrListNotifyEvent &Value)
{
    FOnChange = Value;
    for (auto &col : FList)
        col->OnChange = Value;
}
