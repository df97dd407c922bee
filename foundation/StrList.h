#pragma once

#include "PLException.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

// How many code units two texts share at their start, counted in steps of
// four (what is left of the common start is less than four units): a sorted
// list's neighbours share long starts, which comparisons pass over this way.
inline qsizetype EqualStartInWords(QStringView A, QStringView B)
{
    const qsizetype n = std::min(A.size(), B.size());
    const char16_t *a = A.utf16();
    const char16_t *b = B.utf16();
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        uint64_t wa, wb;
        std::memcpy(&wa, a + i, sizeof wa);
        std::memcpy(&wb, b + i, sizeof wb);
        if (wa != wb)
            break;
    }
    return i;
}

class QIODevice;

// Base of the objects that string lists carry; lists that own their objects
// free them through this virtual destructor.
class TObject
{
public:
    virtual ~TObject() = default;
};

// Errors of the lists ("List index out of bounds (%d)", ...).
class EListError : public Exception
{
public:
    using Exception::Exception;
};

class EStringListError : public EListError
{
public:
    using EListError::EListError;
};

// File errors of the text load and save routines.
class EFileError : public Exception
{
public:
    using Exception::Exception;
};

enum TDuplicates { dupIgnore, dupAccept, dupError };

// Encodings of the text form. "Ansi" files are written as UTF-8 and read
// as UTF-8, falling back to Windows-1252 when the bytes are not UTF-8.
// A byte-order mark at the start of a file always wins when reading.
enum TStrEncoding {
    seAnsi,
    seUtf8,    // UTF-8 without byte-order mark
    seUtf8Bom, // UTF-8 with byte-order mark
    seUtf16,   // UTF-16 little endian with byte-order mark
};

// Decodes file bytes by their byte-order mark, else by Encoding.
QString DecodeTextBytes(const QByteArray &Bytes, TStrEncoding Encoding);
// Encodes a text for a file (with the mark Encoding asks for).
QByteArray EncodeTextBytes(const QString &Text, TStrEncoding Encoding);

// Text handed on in pieces, either appended to a string or encoded (with the
// mark Encoding asks for, written at once) and written to a device whenever
// enough has gathered at the end of a record, so that a big list is never
// held whole as text and as bytes at the same time. The bytes written are
// those EncodeTextBytes gives for the whole text. Writing raises EFileError
// ("Stream write error") when the device takes fewer bytes than given.
class TTextWriter
{
public:
    explicit TTextWriter(QString &Target) : FTarget(&Target) {}
    TTextWriter(QIODevice &Device, TStrEncoding Encoding);
    TTextWriter(const TTextWriter &) = delete;
    TTextWriter &operator=(const TTextWriter &) = delete;

    TTextWriter &operator<<(const QString &S)
    {
        (FTarget ? *FTarget : FBuffer) += S;
        return *this;
    }
    TTextWriter &operator<<(QStringView S)
    {
        (FTarget ? *FTarget : FBuffer) += S;
        return *this;
    }
    TTextWriter &operator<<(QLatin1String S)
    {
        (FTarget ? *FTarget : FBuffer) += S;
        return *this;
    }
    TTextWriter &operator<<(QChar C)
    {
        (FTarget ? *FTarget : FBuffer) += C;
        return *this;
    }
    // The text so far may be cut here (never inside a character): what has
    // gathered goes to the device once it passes a few dozen kilobytes.
    void EndRecord()
    {
        if (!FTarget && FBuffer.size() >= FlushChars)
            Flush();
    }
    // Writes out everything gathered.
    void Flush();
    // Value as 8 upper-case hexadecimal digits.
    void WriteHex8(uint32_t Value)
    {
        char16_t digits[8];
        for (int i = 7; i >= 0; --i) {
            digits[i] = u"0123456789ABCDEF"[Value & 15u];
            Value >>= 4;
        }
        *this << QStringView(digits, 8);
    }

private:
    static constexpr qsizetype FlushChars = 32 * 1024;
    QString *FTarget = nullptr;
    QIODevice *FDevice = nullptr;
    TStrEncoding FEncoding = seAnsi;
    QString FBuffer;
};

// Comma text: cells joined by ","; a cell holding a character at or below
// the space, a double quote or a comma is quoted with inner quotes doubled.
QString ComposeCommaText(const QStringList &Cells);
QStringList SplitCommaText(const QString &Text);

class TStrList;

// Frees Object on a background thread, so that the main thread does not wait
// while a big list gives back its memory; nothing else may point into it.
// AfterMs lets the main thread finish what it is doing first: freeing at the
// same time slows down its own allocations. Everything handed over is freed
// by the end of the program.
void FreeInBackground(std::unique_ptr<TObject> Object, int AfterMs = 0);
// Gives the memory the program has freed back to the system, on the same
// background thread, after AfterMs (after what was handed over before with
// the same delay has been freed). It walks the whole heap: for big lists.
void ReturnFreedMemoryInBackground(int AfterMs = 0);

struct TStrItem {
    QString FString;
    TObject *FObject = nullptr;
    int32_t FHash = 0; // in lists sorted by hash only
    // A second hash of the text under the same case rule, set with FHash. Two
    // items with different values hold different texts: a list sorted by hash
    // passes over a long run of equal FHash values without reading the texts.
    uint32_t FCheck = 0;
};
// FCheck takes what would be padding: an item costs no more memory with it.
static_assert(sizeof(TStrItem) == sizeof(QString) + sizeof(TObject *) + 2 * sizeof(int32_t));

// The items of a string list in order. Lists that grow with a crawl take an
// insert at any place for every URL seen and lose their first item for every
// URL handed on, so the items live in chunks of at most MaxChunk, with a
// Fenwick tree over the chunk sizes: reaching, inserting or deleting item i
// costs O(log n) steps plus the shift inside one chunk, at any list size.
class TStrItems
{
public:
    static constexpr size_t MaxChunk = 512;

    template <bool Const> class TIterator
    {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = TStrItem;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const TStrItem *, TStrItem *>;
        using reference = std::conditional_t<Const, const TStrItem &, TStrItem &>;
        using Owner = std::conditional_t<Const, const TStrItems, TStrItems>;

        TIterator() = default;
        TIterator(Owner *AOwner, size_t AIndex) : FOwner(AOwner) { Seek(AIndex); }
        operator TIterator<true>() const requires(!Const) { return TIterator<true>(FOwner, FIndex); }

        reference operator*() const { return FOwner->FChunks[FChunk][FOffset]; }
        pointer operator->() const { return &**this; }
        reference operator[](difference_type N) const
        {
            return (*FOwner)[size_t(difference_type(FIndex) + N)];
        }
        TIterator &operator++()
        {
            ++FIndex;
            if (++FOffset == FOwner->FChunks[FChunk].size()) {
                ++FChunk;
                FOffset = 0;
            }
            return *this;
        }
        TIterator operator++(int)
        {
            TIterator old = *this;
            ++*this;
            return old;
        }
        TIterator &operator--()
        {
            Seek(FIndex - 1);
            return *this;
        }
        TIterator operator--(int)
        {
            TIterator old = *this;
            --*this;
            return old;
        }
        TIterator &operator+=(difference_type N)
        {
            Seek(size_t(difference_type(FIndex) + N));
            return *this;
        }
        TIterator &operator-=(difference_type N) { return *this += -N; }
        friend TIterator operator+(TIterator A, difference_type N) { return A += N; }
        friend TIterator operator+(difference_type N, TIterator A) { return A += N; }
        friend TIterator operator-(TIterator A, difference_type N) { return A -= N; }
        friend difference_type operator-(const TIterator &A, const TIterator &B)
        {
            return difference_type(A.FIndex) - difference_type(B.FIndex);
        }
        friend bool operator==(const TIterator &A, const TIterator &B) { return A.FIndex == B.FIndex; }
        friend auto operator<=>(const TIterator &A, const TIterator &B) { return A.FIndex <=> B.FIndex; }

    private:
        void Seek(size_t AIndex)
        {
            FIndex = AIndex;
            if (AIndex >= FOwner->FSize) {
                FChunk = FOwner->FChunks.size();
                FOffset = 0;
            } else {
                FOwner->Locate(AIndex, FChunk, FOffset);
            }
        }

        Owner *FOwner = nullptr;
        size_t FIndex = 0;
        size_t FChunk = 0;
        size_t FOffset = 0;
    };
    using iterator = TIterator<false>;
    using const_iterator = TIterator<true>;

    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    TStrItem &operator[](size_t AIndex)
    {
        size_t c, o;
        Locate(AIndex, c, o);
        return FChunks[c][o];
    }
    const TStrItem &operator[](size_t AIndex) const
    {
        size_t c, o;
        Locate(AIndex, c, o);
        return FChunks[c][o];
    }
    iterator begin() { return iterator(this, 0); }
    iterator end() { return iterator(this, FSize); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, FSize); }

    void Insert(size_t AIndex, TStrItem &&AItem);
    // Destroys the item at AIndex.
    void Erase(size_t AIndex);
    void Clear();
    // Room for ACount items while the list fits one chunk; larger lists grow by chunks.
    void Reserve(size_t ACount);
    // Moves all of Items to the end, in order; on failure (memory) nothing
    // is taken and Items stays as it was.
    void Append(std::vector<TStrItem> &&Items);
    // Puts the item that stood at Order[Pos] at every position Pos (Order
    // holds every position once).
    void Reorder(const std::vector<int> &Order);

private:
    // The chunk and the place in it of item AIndex (< size()).
    void Locate(size_t AIndex, size_t &AChunk, size_t &AOffset) const
    {
        if (FChunks.size() == 1) {
            AChunk = 0;
            AOffset = AIndex;
            return;
        }
        size_t pos = 0;
        for (size_t step = FTop; step; step >>= 1) {
            const size_t next = pos + step;
            if (next <= FChunks.size() && FTree[next] <= AIndex) {
                pos = next;
                AIndex -= FTree[next];
            }
        }
        AChunk = pos;
        AOffset = AIndex;
    }
    void Rebuild();
    // ACount items in chunks of MaxChunk (the last one shorter), item Pos
    // taken by Take(Pos), to stand after AKeep chunks kept. Every chunk is
    // made, and room in FChunks (when chunks are kept) and in the tree for
    // them all, before the first item moves: when memory runs out, the
    // items stay where they were.
    template <class TTake>
    std::vector<std::vector<TStrItem>> FilledChunks(size_t ACount, size_t AKeep, TTake &&Take);
    void Added(size_t AChunk, std::ptrdiff_t ADelta);

    std::vector<std::vector<TStrItem>> FChunks; // never an empty chunk
    std::vector<size_t> FTree;                  // 1-based Fenwick tree of the chunk sizes
    size_t FTop = 0;                            // the highest power of two up to the chunk count
    size_t FSize = 0;
};

// Calls Visit with every item from First up to Last, in order. In a big list
// the texts and objects lie anywhere in memory: those of the items a few
// places ahead are asked for while Visit works on one.
template <class TIterator, class TVisit>
void VisitFetchingAhead(TIterator First, TIterator Last, TVisit &&Visit)
{
    TIterator Ahead = First;
    for (TIterator It = First; It != Last; ++It) {
        for (; Ahead != Last && Ahead - It < 8; ++Ahead) {
            const QString &Text = Ahead->FString;
            __builtin_prefetch(Ahead->FObject);
            __builtin_prefetch(Text.constData());
            __builtin_prefetch(Text.constData() + std::max<qsizetype>(0, Text.size() - 8));
        }
        Visit(*It);
    }
}

using TStrListNotifyEvent = std::function<void(TStrList *Sender)>;
using TStrListSortCompare = std::function<int(TStrList *List, int Index1, int Index2)>;
using TExchangeItemsEvent = std::function<void(TStrList *List, int Index1, int Index2)>;
using TInsertItemEvent = std::function<void(TStrList *List, int Index)>;
using TDeleteItemEvent = std::function<void(TStrList *List, int Index)>;

// Ordered string list with an attached object and a 32-bit hash per item
// (stored while the list sorts by hash); can be kept sorted by text or by
// hash. Not thread-safe.
class TStrList : public TObject
{
public:
    TStrList();
    ~TStrList() override;
    TStrList(const TStrList &) = delete;
    TStrList &operator=(const TStrList &) = delete;

    int Count() const { return static_cast<int>(FList.size()); }
    // The items in order, for walking a big list without looking up each index.
    const TStrItems &Items() const { return FList; }
    int Capacity() const { return FCapacity; }
    void SetCapacity(int NewCapacity);

    QString Strings(int Index) const;
    QString operator[](int Index) const { return Strings(Index); }
    virtual void SetStrings(int Index, const QString &S);
    TObject *Objects(int Index) const;
    virtual void SetObjects(int Index, TObject *AObject);
    int32_t GetHash(int Index) const;

    virtual int Add(const QString &S);
    virtual int AddObject(const QString &S, TObject *AObject);
    void AddStrings(const QStringList &Strings);
    void AddStrings(const TStrList &Strings);
    virtual void Insert(int Index, const QString &S);
    virtual void InsertObject(int Index, const QString &S, TObject *AObject);
    virtual void Delete(int Index);
    virtual void Exchange(int Index1, int Index2);
    virtual void Move(int CurIndex, int NewIndex);
    virtual void Clear();
    virtual int IndexOf(const QString &S);
    int IndexOfObject(const TObject *AObject) const;
    // Whether S is present; Index gets the hit or the insertion point.
    virtual bool Find(const QString &S, int &Index);
    virtual int32_t GetStringHash(const QString &S) const;
    virtual void Sort();
    virtual void CustomSort(const TStrListSortCompare &Compare);
    int RemoveDuplicates();
    // Replaces the items by those of Source (texts and objects).
    virtual void Assign(const TStrList &Source);

    bool Sorted() const { return FSorted; }
    void SetSorted(bool Value);
    bool SortByHash() const { return FSortByHash; }
    void SetSortByHash(bool Value);
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool Value);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
    bool IsChanged() const { return FIsChanged; }
    void SetIsChanged(bool Value) { FIsChanged = Value; }

    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    // Text form: every item followed by CR LF; reading splits at CR LF, CR or LF.
    // GetTextStr and SaveToStream both give what WriteText writes.
    virtual QString GetTextStr() const;
    virtual void WriteText(TTextWriter &Out) const;
    virtual void SetTextStr(const QString &Value);
    QString Text() const { return GetTextStr(); }
    void SetText(const QString &Value) { SetTextStr(Value); }
    QStringList ToStringList() const;
    QString CommaText() const;
    void SetCommaText(const QString &Value);

    virtual void LoadFromStream(QIODevice &Stream, TStrEncoding Encoding = seAnsi);
    virtual void SaveToStream(QIODevice &Stream, TStrEncoding Encoding = seAnsi);
    // Raises EFileError when the file cannot be read or written; saving
    // replaces the file atomically.
    void LoadFromFile(const QString &FileName, TStrEncoding Encoding = seAnsi);
    void SaveToFile(const QString &FileName, TStrEncoding Encoding = seAnsi);

    TStrListNotifyEvent OnChange;
    TStrListNotifyEvent OnChanging;

protected:
    virtual void Changed();
    virtual void Changing();
    virtual void InsertItem(int Index, const QString &S, TObject *AObject, bool Notify = true);
    virtual void DeleteItem(int Index, bool Notify = true);
    virtual void ExchangeItems(int Index1, int Index2, bool Notify = true);
    virtual int CompareStrings(const QString &S1, const QString &S2) const;
    virtual void SetUpdateState(bool Updating);

    [[noreturn]] void Error(const QString &Msg, int Data) const;
    void CheckIndex(int Index) const;
    // Ordinal comparison, folding only a-z when not case-sensitive.
    int CompareText(QStringView S1, QStringView S2) const;
    // The items' FCheck: a hash of the text, folding only A-Z when not
    // case-sensitive (texts CompareText finds equal get the same value);
    // 0 in lists that do not use it (FCheckedEquality unset).
    uint32_t CheckHash(QStringView S) const;
    // Sets the item's FHash and FCheck from its text. Only a list sorted by
    // hash keeps them (others hold 0 and GetHash works the hash out), so
    // that the rows of a view or a working list are not hashed for nothing.
    void KeepHashes(TStrItem &Item) const;
    // Sorts through ExchangeItems; safe for comparisons that are not a
    // strict weak ordering.
    void QuickSort(int L, int R, const TStrListSortCompare &Compare);
    // The same quicksort over positions L..R of anything: Compare(I, J)
    // compares what stands at two positions, Exchange(I, J) swaps them. Every
    // sort of the lists runs through it, so that one sorted through keys
    // built beforehand ends in the order the plain comparison gives, even
    // where that comparison contradicts itself.
    // Helpers: how many more threads may sort parts at the same time; then
    // Compare and Exchange are called from them, for disjoint ranges.
    template <class TCompare, class TExchange>
    static void QuickSortPositions(int L, int R, const TCompare &Compare, const TExchange &Exchange,
                                   int Helpers = 0);
    // Parts smaller than this are not worth a thread.
    static constexpr int ParallelSortMinimum = 8192;
    // Puts the item that stood at Order[Pos] at every position Pos: through
    // ExchangeItems (with notification, at most Count() - 1 exchanges) when
    // an exchange hook is set or a class extends ExchangeItems, else all at
    // once.
    void ApplyOrder(const std::vector<int> &Order);

    TStrItems FList;
    bool FIsChanged = false;
    int FCapacity = 0;
    bool FSorted = false;
    TDuplicates FDuplicates = dupIgnore;
    bool FCaseSensitive = false;
    bool FSortByHash = false;
    // Set by lists whose CompareStrings gives 0 only for texts equal under
    // the case rule (as CompareText does): Find then skips the items of a run
    // of equal hashes whose FCheck differs, without comparing their texts.
    bool FCheckedEquality = false;
    int FUpdateCount = 0;

    // Hooks set only by TMultiStringList.
    TExchangeItemsEvent FOnExchangeItems;
    TInsertItemEvent FOnInsertItem;
    TDeleteItemEvent FOnDeleteItem;
    friend class TMultiStringList;

private:
    void Grow();
};

template <class TCompare, class TExchange>
void TStrList::QuickSortPositions(int L, int R, const TCompare &Compare, const TExchange &Exchange,
                                  int Helpers)
{
    // Parts sorted on helper threads; each is joined before returning.
    std::vector<std::thread> Threads;
    // Middle pivot, tracked through the swaps. The scans are bounded so that
    // a comparison that contradicts itself can never run off the range.
    while (L < R) {
        int I = L;
        int J = R;
        int P = L + (R - L) / 2;
        do {
            while (I < R && Compare(I, P) < 0)
                ++I;
            while (J > L && Compare(J, P) > 0)
                --J;
            if (I <= J) {
                if (I != J)
                    Exchange(I, J);
                if (P == I)
                    P = J;
                else if (P == J)
                    P = I;
                ++I;
                --J;
            }
        } while (I <= J);
        // The two parts never meet again, so sorting one on another thread
        // gives the order this thread would have given.
        if (Helpers > 0 && L < J && I < R && std::min(J - L, R - I) >= ParallelSortMinimum) {
            const int Given = (Helpers - 1) / 2;
            Helpers -= 1 + Given;
            Threads.emplace_back(
                [=, &Compare, &Exchange] { QuickSortPositions(L, J, Compare, Exchange, Given); });
            L = I;
            continue;
        }
        // Recurse into the smaller part to bound the depth.
        if (J - L < R - I) {
            if (L < J)
                QuickSortPositions(L, J, Compare, Exchange, Helpers);
            L = I;
        } else {
            if (I < R)
                QuickSortPositions(I, R, Compare, Exchange, Helpers);
            R = J;
        }
    }
    for (std::thread &T : Threads)
        T.join();
}

// The record of one downloaded file of a project.
class TFileItemInfo : public TObject
{
public:
    QString FUrl;
    QString FRef;
    // Bits 0-15 width, 16-28 high part of the size check, bit 29 found,
    // bit 30 favourite, bit 31 new.
    uint32_t FWidth = 0;
    // Bits 0-15 height, 16-31 low part of the size check.
    uint32_t FHeight = 0;
    int64_t FThumbPos = -1;
};

// The downloaded-file list of a project; owns one TFileItemInfo per item.
// Text form: four lines per file (path, URL [TAB referrer], width and height
// words as 8 hex digits).
//
// The found mark and the size check live in bits of the two words that
// readers before them left unused and kept as read: a list written before
// them reads as files of the project's own of no known size, and an older
// reader keeps both through its changes.
class TFileList : public TStrList
{
public:
    static constexpr uint32_t FavFlag = 0x40000000u;
    static constexpr uint32_t NewFlag = 0x80000000u;
    // The file was on disk when the project came to it, not written by it.
    static constexpr uint32_t FoundFlag = 0x20000000u;
    // The 29 bits of the size check: 0 when the size is not known, else 1 +
    // the size modulo 2^29 - 1 (every size below 512 MiB told exactly).
    static uint32_t SizeCheck(int64_t Size);

    // Paths are compared with their letter case: two names that differ only
    // in case are two files here.
    TFileList()
    {
        FCaseSensitive = true;
        FCheckedEquality = true;
    }
    ~TFileList() override;

    // Size below 0: not known.
    int AddRec(const QString &Name, const QString &Url, const QString &Ref, int Width, int Height, bool IsNew,
               bool IsFound = false, int64_t Size = -1);
    TFileItemInfo *Info(int Index) const;

    QString GetUrl(int Index) const;
    void SetUrl(int Index, const QString &Value);
    QString GetRef(int Index) const;
    void SetRef(int Index, const QString &Value);
    int GetWidth(int Index) const;
    void SetWidth(int Index, int Value);
    int GetHeight(int Index) const;
    void SetHeight(int Index, int Value);
    bool GetIsFav(int Index) const { return GetWidthFlag(Index, FavFlag); }
    void SetIsFav(int Index, bool Value) { SetWidthFlag(Index, FavFlag, Value); }
    bool GetIsNew(int Index) const { return GetWidthFlag(Index, NewFlag); }
    void SetIsNew(int Index, bool Value) { SetWidthFlag(Index, NewFlag, Value); }
    bool GetIsFound(int Index) const { return GetWidthFlag(Index, FoundFlag); }
    void SetIsFound(int Index, bool Value) { SetWidthFlag(Index, FoundFlag, Value); }
    // The file's size as the list knows it; Size below 0 forgets it.
    void SetFileSize(int Index, int64_t Size);
    bool IsFileSizeKnown(int Index) const;
    // The list knows a size and Size is it.
    bool FileSizeMatches(int Index, int64_t Size) const;
    int64_t GetThumbPos(int Index) const;
    void SetThumbPos(int Index, int64_t Value);

    void Assign(const TStrList &Source) override;
    void ClearFileItemInfo();
    void DeleteFileItemInfo(int Index);

    void Clear() override;
    void Delete(int Index) override;
    void SetObjects(int Index, TObject *AObject) override;
    void WriteText(TTextWriter &Out) const override;
    void SetTextStr(const QString &Value) override;
    void LoadFromStream(QIODevice &Stream, TStrEncoding Encoding = seAnsi) override;
    void SaveToStream(QIODevice &Stream, TStrEncoding Encoding = seAnsi) override;

protected:
    void InsertItem(int Index, const QString &S, TObject *AObject, bool Notify = true) override;
    int CompareStrings(const QString &S1, const QString &S2) const override;

private:
    bool GetWidthFlag(int Index, uint32_t Flag) const;
    void SetWidthFlag(int Index, uint32_t Flag, bool Value);
    // SetTextStr straight from the bytes of valid UTF-8 text, with the same
    // result; false (nothing done) for any other text.
    bool SetUtf8Text(const QByteArray &Bytes, TStrEncoding Encoding);
};

// A list that owns its objects (by default) and compares texts that differ
// only in one number by the value of that number.
class TObjectStringList : public TStrList
{
public:
    TObjectStringList();
    ~TObjectStringList() override;

    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool Value) { FOwnsObjects = Value; }

    void Clear() override;
    void Delete(int Index) override;
    // Clear for a big list on the main thread: the list is empty at once, and
    // its items (with the objects it owns) are freed in the background.
    void ClearInBackground(int AfterMs = 0);

    // Same order as sorting through CompareStrings, with what the comparison
    // needs of every name worked out once before the sort.
    void Sort() override;

protected:
    // One name as the numbered comparison sees it: the text as given, and the
    // text its letter case is compared in (the same text when case counts).
    struct TNumberedText {
        QStringView Text;
        QStringView Folded;
        // Equal for equal texts while sorting (they compare equal); -1 when not known.
        int Id = -1;
    };
    // The parts of a name that are compared one after another; the first
    // that differs decides.
    struct TNumberedKey {
        TNumberedText Parts[2];
        int PartCount = 1;
    };

    int CompareStrings(const QString &S1, const QString &S2) const override;
    int CompareNumbered(QStringView S1, QStringView S2) const;
    // Known: a start both folded texts share, as FindNumberRangeView takes it.
    int CompareNumbered(const TNumberedText &A, const TNumberedText &B, qsizetype Known = 0) const;
    // The key of S (a stored item: views into it stay valid while the list
    // sorts); folded texts that have to be made are kept in Store.
    virtual void MakeNumberedKey(const QString &S, TNumberedKey &Key, std::vector<QString> &Store) const;

    bool FOwnsObjects = true;
};

// Full paths ordered folder first, then name; letter case counts, as in paths.
class TLiteFileList : public TObjectStringList
{
public:
    TLiteFileList() { FCaseSensitive = true; }

protected:
    int CompareStrings(const QString &S1, const QString &S2) const override;
    void MakeNumberedKey(const QString &S, TNumberedKey &Key, std::vector<QString> &Store) const override;
};

// Rows and columns kept as one TStrList per column; the columns move together.
class TMultiStringList
{
public:
    explicit TMultiStringList(int AColumns);
    virtual ~TMultiStringList();
    TMultiStringList(const TMultiStringList &) = delete;
    TMultiStringList &operator=(const TMultiStringList &) = delete;

    int Columns() const { return FColumns; }
    int Count() const;

    virtual void Insert(int Index, const QString &S);
    virtual int Add(const QString &S);
    virtual void Delete(int Index);
    virtual void Clear();
    virtual void Sort(int AColumn);
    bool Find(int AColumn, const QString &S, int &Index);

    QString GetItems(int Column, int Row) const;
    void SetItems(int Column, int Row, const QString &Value);
    QString GetCommaItem(int Row) const;
    void SetCommaItem(int Row, const QString &Value);
    TStrList *Column(int Index) const;

    void LoadFromFile(const QString &FileName);
    void SaveToFile(const QString &FileName);

    const TStrListNotifyEvent &OnChange() const { return FOnChange; }
    void SetOnChange(const TStrListNotifyEvent &Value);

private:
    void ColumnInserted(TStrList *List, int Index);
    void ColumnDeleted(TStrList *List, int Index);
    void ColumnsExchanged(TStrList *List, int Index1, int Index2);

    int FColumns = 0;
    std::vector<std::unique_ptr<TStrList>> FList;
    int FSortedColumn = -1;
    TStrListNotifyEvent FOnChange;
};
