/*
 * Holds strings with attached objects in a list that can be kept sorted, either by text or by a
 * stored hash, and reads and writes it as lines or comma text. TStrList keeps its items in
 * TStrItems, which splits them into chunks indexed by a Fenwick tree over the chunk sizes, so an
 * insert or delete shifts items inside one chunk only. Edits call Changing before and Changed
 * after, and nested BeginUpdate/EndUpdate pairs collapse them into one notice each. Text is
 * decoded by its byte-order mark or the given encoding and written through TTextWriter. A
 * background thread (TDisposer) frees handed-over objects and returns freed memory after a delay.
 */
#include "StrList.h"

#include "TextEncoding.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <malloc.h>
#include <mutex>
#include <new>
#include <thread>
#include <typeinfo>

static_assert(QTypeInfo<QString>::isRelocatable, "list items are shifted as raw bytes");

namespace
{

// Case folding covers ASCII letters only, so other code units such as 'é' compare and hash as they
// are. CompareText folds to upper case and the hashes fold to lower, and either way 'A' and 'a'
// meet.
inline ushort FoldUpper(ushort c)
{
    return (c >= 'a' && c <= 'z') ? ushort(c - 32) : c;
}

inline ushort FoldLower(ushort c)
{
    return (c >= 'A' && c <= 'Z') ? ushort(c + 32) : c;
}

// startsWith and QByteArray read this up to its terminating zero, so exactly its three bytes are
// matched or written.
const char Utf8Bom[] = "\xEF\xBB\xBF";

} // namespace

namespace
{
// The thread that frees what FreeInBackground is handed, each object once its
// time has come (a null object only returns freed memory). Whatever is still
// waiting when the program ends is freed then, without waiting any longer.
class TDisposer
{
public:
    // Built on first use, so the thread starts with the first queued entry. As a function-local
    // static it is destroyed at program end, which stops and joins the thread.
    static TDisposer &Instance()
    {
        static TDisposer Disposer;
        return Disposer;
    }
    // Entries are served in the order added and only the front one is waited on, so an entry due
    // earlier still waits behind one added before it.
    void Add(TObject *Object, std::chrono::steady_clock::time_point When)
    {
        {
            const std::lock_guard<std::mutex> Guard(FLock);
            FQueue.emplace_back(When, Object);
        }
        FWake.notify_one();
    }
    // Setting FStop under the lock and waking the thread makes Run free whatever is queued without
    // waiting for its time, then return so that join can finish.
    ~TDisposer()
    {
        {
            const std::lock_guard<std::mutex> Guard(FLock);
            FStop = true;
        }
        FWake.notify_one();
        FThread.join();
    }

private:
    // FThread is declared last, so the lock, the condition and the queue already exist when Run
    // starts on the new thread.
    TDisposer() : FThread([this] { Run(); }) {}
    void Run()
    {
        // The lock is held while the queue is read and is released only around each free, so a
        // slow delete never keeps Add waiting.
        std::unique_lock<std::mutex> Guard(FLock);
        for (;;) {
            if (FQueue.empty()) {
                if (FStop)
                    return;
                FWake.wait(Guard);
                continue;
            }
            const auto [When, Object] = FQueue.front();
            // wait_until also returns on a new Add or on stop, and the loop then looks at the
            // front again.
            if (!FStop && std::chrono::steady_clock::now() < When) {
                FWake.wait_until(Guard, When);
                continue;
            }
            FQueue.pop_front();
            // Read before unlocking: a null entry met while stopping is dropped without trimming,
            // as the program is ending.
            const bool Stopping = FStop;
            Guard.unlock();
            if (Object)
                delete Object;
            else if (!Stopping)
                ReturnFreedMemory();
            Guard.lock();
        }
    }

    // The allocator would otherwise keep what was freed, and a big list, or
    // the reading of one, leaves tens of megabytes free.
    static void ReturnFreedMemory()
    {
#ifdef __GLIBC__
        // Asks glibc to give free heap memory back to the system. With other C libraries a null
        // entry only takes its turn in the queue.
        malloc_trim(0);
#endif
    }

    std::mutex FLock; // guards FQueue and FStop
    std::condition_variable FWake;
    std::deque<std::pair<std::chrono::steady_clock::time_point, TObject *>> FQueue;
    bool FStop = false;
    std::thread FThread;
};
} // namespace

void FreeInBackground(std::unique_ptr<TObject> Object, int AfterMs)
{
    // A null pointer queues nothing. Otherwise the queue owns the object from here and frees it no
    // sooner than AfterMs later.
    if (Object)
        TDisposer::Instance().Add(Object.release(),
                                  std::chrono::steady_clock::now() + std::chrono::milliseconds(AfterMs));
}

void ReturnFreedMemoryInBackground(int AfterMs)
{
    // A null entry asks the thread to return freed memory once the time has passed, for example
    // after a big list has been freed.
    TDisposer::Instance().Add(nullptr, std::chrono::steady_clock::now() + std::chrono::milliseconds(AfterMs));
}

// ---- Text bytes ----

QString DecodeTextBytes(const QByteArray &Bytes, TStrEncoding Encoding)
{
    // A byte-order mark wins over Encoding and is not part of the text. Encoding decides only for
    // bytes that have no mark.
    if (Bytes.startsWith(Utf8Bom))
        return QString::fromUtf8(Bytes.constData() + 3, Bytes.size() - 3);
    if (Bytes.size() >= 2 && uchar(Bytes[0]) == 0xFF && uchar(Bytes[1]) == 0xFE) {
        QStringDecoder dec(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
        return dec.decode(QByteArrayView(Bytes).sliced(2));
    }
    if (Bytes.size() >= 2 && uchar(Bytes[0]) == 0xFE && uchar(Bytes[1]) == 0xFF) {
        QStringDecoder dec(QStringDecoder::Utf16BE, QStringDecoder::Flag::Stateless);
        return dec.decode(QByteArrayView(Bytes).sliced(2));
    }
    switch (Encoding) {
    case seAnsi:
        return DecodeAnsiText(Bytes);
    case seUtf16: {
        QStringDecoder dec(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
        return dec.decode(Bytes);
    }
    case seUtf8:
    case seUtf8Bom:
        break;
    }
    return QString::fromUtf8(Bytes);
}

namespace
{

// The byte-order mark a file of this encoding begins with.
QByteArray TextMark(TStrEncoding Encoding)
{
    switch (Encoding) {
    case seUtf8Bom:
        return QByteArray(Utf8Bom);
    case seUtf16:
        // UTF-16 is written little-endian, so its mark is FF FE, which DecodeTextBytes recognises
        // when reading back.
        return QByteArray("\xFF\xFE", 2);
    case seAnsi:
    case seUtf8:
        break;
    }
    return QByteArray();
}

// The text without the mark; Out grows by its bytes.
void AppendTextBody(QByteArray &Out, const QString &Text, TStrEncoding Encoding)
{
    switch (Encoding) {
    case seAnsi:
        Out += EncodeAnsiText(Text);
        return;
    case seUtf8:
    case seUtf8Bom:
        Out += Text.toUtf8();
        return;
    case seUtf16: {
        // Each code unit is written low byte first. A character outside the basic plane comes out
        // as its two surrogate units, four bytes.
        Out.reserve(Out.size() + 2 * Text.size());
        for (QChar c : Text) {
            const ushort u = c.unicode();
            Out.append(char(u & 0xFF));
            Out.append(char(u >> 8));
        }
        return;
    }
    }
    // Reached only for a value outside the enum, which is then written as UTF-8.
    Out += Text.toUtf8();
}

} // namespace

QByteArray EncodeTextBytes(const QString &Text, TStrEncoding Encoding)
{
    // The mark comes first: for seUtf16 the text "A" gives FF FE 41 00, while for seUtf8 it gives
    // just 41.
    QByteArray out = TextMark(Encoding);
    AppendTextBody(out, Text, Encoding);
    return out;
}

// ---- Text writer ----

TTextWriter::TTextWriter(QIODevice &Device, TStrEncoding Encoding) : FDevice(&Device), FEncoding(Encoding)
{
    // The mark goes out at once, before any text, so a writer for an empty list still leaves the
    // mark in the file. A short write raises EFileError.
    const QByteArray mark = TextMark(Encoding);
    if (!mark.isEmpty() && FDevice->write(mark) != mark.size())
        throw EFileError(QStringLiteral("Stream write error"));
    FBuffer.reserve(FlushChars + 1024);
}

void TTextWriter::Flush()
{
    // A writer with FTarget set has nothing to encode here, and an empty buffer writes nothing.
    // Otherwise the buffer is encoded without a mark and sent to the device in one write.
    if (FTarget || FBuffer.isEmpty())
        return;
    QByteArray bytes;
    AppendTextBody(bytes, FBuffer, FEncoding);
    // resize(0) empties the buffer but keeps its capacity for the next run of text.
    FBuffer.resize(0);
    if (FDevice->write(bytes) != bytes.size())
        throw EFileError(QStringLiteral("Stream write error"));
}

// ---- Comma text ----

QString ComposeCommaText(const QStringList &Cells)
{
    QString out;
    // A cell is quoted when it holds a blank, a control character, a quote or a comma, and inner
    // quotes are doubled: cells a b, x and "c" give "a b",x,"""c""". An empty cell is written as
    // nothing between commas.
    for (qsizetype i = 0; i < Cells.size(); ++i) {
        if (i > 0)
            out += ',';
        const QString &cell = Cells[i];
        const bool quote = std::any_of(cell.begin(), cell.end(),
                                       [](QChar c) { return c.unicode() <= ' ' || c == '"' || c == ','; });
        if (quote) {
            QString q = cell;
            q.replace('"', "\"\"");
            out += '"' + q + '"';
        } else {
            out += cell;
        }
    }
    return out;
}

QStringList SplitCommaText(const QString &Text)
{
    QStringList cells;
    const qsizetype n = Text.size();
    qsizetype p = 0;
    // Blanks are all code units up to space, control characters included. They are skipped before
    // and after each cell.
    auto skipBlanks = [&] {
        while (p < n && Text[p].unicode() <= ' ')
            ++p;
    };
    skipBlanks();
    while (p < n) {
        QString cell;
        // A quoted cell runs to its closing quote, with "" read as one quote. Without a closing
        // quote it takes the rest of the text.
        if (Text[p] == '"') {
            ++p;
            while (p < n) {
                if (Text[p] == '"') {
                    if (p + 1 < n && Text[p + 1] == '"') {
                        cell += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                cell += Text[p++];
            }
        } else {
            const qsizetype start = p;
            // An unquoted cell ends at a comma or a blank, so a b gives the two cells a and b,
            // just as a,b does.
            while (p < n && Text[p] != ',' && Text[p].unicode() > ' ')
                ++p;
            cell = Text.mid(start, p - start);
        }
        cells << cell;
        skipBlanks();
        if (p < n && Text[p] == ',') {
            ++p;
            // Only a comma that is the very last character adds the empty cell: "x," gives x and
            // an empty cell, while "x, " gives x alone and an empty text gives no cells.
            if (p == n)
                cells << QString(); // a trailing comma adds an empty last cell
            skipBlanks();
        }
    }
    return cells;
}

// ---- TStrItems ----

void TStrItems::Rebuild()
{
    // Builds a Fenwick tree over the chunk sizes, with FTree[i] holding the total of the chunks
    // that slot i covers. Sizes 5, 7 and 2 give FTree = {0, 5, 12, 2}, because chunk 1 is also
    // added into slot 2 and slot 4 lies past the end.
    const size_t n = FChunks.size();
    FTree.assign(n + 1, 0);
    for (size_t i = 1; i <= n; ++i) {
        FTree[i] += FChunks[i - 1].size();
        // i & (~i + 1) is the lowest set bit of i, and adding it gives the next slot whose range
        // also covers slot i.
        const size_t up = i + (i & (~i + 1));
        if (up <= n)
            FTree[up] += FTree[i];
    }
    // FTop ends as the highest power of two not above the chunk count: 2 for three chunks, and 1
    // when there are none.
    FTop = 1;
    while (FTop * 2 <= n)
        FTop *= 2;
}

void TStrItems::Added(size_t AChunk, std::ptrdiff_t ADelta)
{
    // Adds ADelta to every slot whose range covers chunk AChunk. For the first of eight chunks
    // those are slots 1, 2, 4 and 8.
    for (size_t i = AChunk + 1; i < FTree.size(); i += i & (~i + 1))
        FTree[i] = size_t(std::ptrdiff_t(FTree[i]) + ADelta);
}

void TStrItems::Insert(size_t AIndex, TStrItem &&AItem)
{
    // The first insert into an empty store creates its single chunk.
    if (FChunks.empty()) {
        FChunks.emplace_back();
        Rebuild();
    }
    size_t c, o;
    // An index at or past the end appends to the last chunk, so appending never needs Locate.
    if (AIndex >= FSize) {
        c = FChunks.size() - 1;
        o = FChunks[c].size();
    } else {
        Locate(AIndex, c, o);
    }
    std::vector<TStrItem> &chunk = FChunks[c];
    // The chunk first grows by one default item, and an insert at the end just moves the new item
    // into that slot.
    chunk.emplace_back();
    const size_t last = chunk.size() - 1;
    if (o < last) {
        // Shift the tail as raw bytes (the items are relocatable) instead of
        // moving each string, then build the new item in the freed slot. The
        // default item made at the end owns nothing and is overwritten.
        TStrItem *at = chunk.data() + o;
        std::memmove(static_cast<void *>(at + 1), static_cast<const void *>(at),
                     (last - o) * sizeof(TStrItem));
        new (at) TStrItem(std::move(AItem));
    } else {
        chunk.back() = std::move(AItem);
    }
    ++FSize;
    // While a chunk holds at most MaxChunk items, only one path of the tree is updated.
    if (chunk.size() <= MaxChunk) {
        Added(c, 1);
        return;
    }
    // A full chunk splits in two halves; the tree is made anew once for
    // every MaxChunk / 2 inserts at most.
    const size_t half = chunk.size() / 2;
    std::vector<TStrItem> tail;
    tail.reserve(MaxChunk);
    // The tail gets default items that own nothing, and memcpy then overwrites them with the upper
    // half. For example, a chunk of 9 items keeps 4 and hands 5 to the tail.
    tail.resize(chunk.size() - half);
    std::memcpy(static_cast<void *>(tail.data()), static_cast<const void *>(chunk.data() + half),
                (chunk.size() - half) * sizeof(TStrItem));
    // The slots just copied are reset to empty items, so resize(half) below destroys only empty
    // items and each string keeps a single owner.
    for (size_t i = half; i < chunk.size(); ++i)
        new (chunk.data() + i) TStrItem(); // the bytes now belong to the tail
    chunk.resize(half);
    // The tail becomes the next chunk. Because the chunk count changed, the whole tree is rebuilt.
    FChunks.insert(FChunks.begin() + std::ptrdiff_t(c + 1), std::move(tail));
    Rebuild();
}

void TStrItems::Erase(size_t AIndex)
{
    size_t c, o;
    Locate(AIndex, c, o);
    std::vector<TStrItem> &chunk = FChunks[c];
    TStrItem *at = chunk.data() + o;
    const size_t last = chunk.size() - 1;
    // The item is destroyed in place and the items after it slide down one slot as raw bytes. The
    // stale copy left in the last slot is replaced by an empty item, which pop_back then destroys.
    at->~TStrItem();
    std::memmove(static_cast<void *>(at), static_cast<const void *>(at + 1), (last - o) * sizeof(TStrItem));
    new (chunk.data() + last) TStrItem();
    chunk.pop_back();
    --FSize;
    // An emptied chunk stays when it is the only one, so the store keeps one chunk for the next
    // insert. Otherwise it is removed and the tree is rebuilt.
    if (!chunk.empty() || FChunks.size() == 1) {
        Added(c, -1);
        return;
    }
    FChunks.erase(FChunks.begin() + std::ptrdiff_t(c));
    Rebuild();
}

void TStrItems::Clear()
{
    FChunks.clear();
    // shrink_to_fit also gives back the storage of the chunk vector itself, not only the items.
    FChunks.shrink_to_fit();
    FTree.clear();
    FTop = 0;
    FSize = 0;
}

template <class TTake>
std::vector<std::vector<TStrItem>> TStrItems::FilledChunks(size_t ACount, size_t AKeep, TTake &&Take)
{
    // Rounds up, so an ACount of 2 x MaxChunk + 1 gives three chunks, the last holding one item.
    std::vector<std::vector<TStrItem>> Chunks((ACount + MaxChunk - 1) / MaxChunk);
    for (std::vector<TStrItem> &Chunk : Chunks)
        Chunk.reserve(MaxChunk + 1);
    if (AKeep > 0)
        FChunks.reserve(AKeep + Chunks.size());
    // FChunks and FTree are reserved for the kept chunks plus the new ones before any item is
    // taken, so the appends and Rebuild that follow do not reallocate.
    FTree.reserve(AKeep + Chunks.size() + 1);
    size_t Pos = 0;
    for (std::vector<TStrItem> &Chunk : Chunks)
        for (const size_t End = std::min(Pos + MaxChunk, ACount); Pos < End; ++Pos)
            Chunk.push_back(Take(Pos));
    return Chunks;
}

void TStrItems::Reorder(const std::vector<int> &Order)
{
    // Pointers to every item in the current order, so that the indexes in Order can be resolved
    // without Locate.
    std::vector<TStrItem *> Old;
    Old.reserve(FSize);
    for (std::vector<TStrItem> &Chunk : FChunks)
        for (TStrItem &Item : Chunk)
            Old.push_back(&Item);
    std::vector<std::vector<TStrItem>> Chunks =
        FilledChunks(FSize, 0, [&](size_t Pos) { return std::move(*Old[size_t(Order[Pos])]); });
    // The old chunks, now holding moved-from items, end up in Chunks and are destroyed with it.
    FChunks.swap(Chunks);
    Rebuild();
}

void TStrItems::Append(std::vector<TStrItem> &&Items)
{
    if (Items.empty())
        return;
    // A store left with one empty chunk, by Reserve or by erasing its last item, has that chunk
    // dropped instead of keeping it ahead of the new ones.
    const bool ReplaceEmpty = FChunks.size() == 1 && FChunks[0].empty();
    const size_t Keep = ReplaceEmpty ? 0 : FChunks.size();
    std::vector<std::vector<TStrItem>> Fresh =
        FilledChunks(Items.size(), Keep, [&](size_t Pos) { return std::move(Items[Pos]); });
    if (ReplaceEmpty)
        FChunks.clear();
    std::move(Fresh.begin(), Fresh.end(), std::back_inserter(FChunks));
    FSize += Items.size();
    Items.clear();
    Rebuild();
}

void TStrItems::Reserve(size_t ACount)
{
    // Reserving applies only while everything lives in one chunk, and it stops at MaxChunk + 1,
    // where that chunk would split.
    if (FChunks.size() > 1)
        return;
    if (FChunks.empty()) {
        FChunks.emplace_back();
        Rebuild();
    }
    FChunks[0].reserve(std::min(ACount, MaxChunk + 1));
}

// ---- TStrList ----

TStrList::TStrList() = default;

TStrList::~TStrList()
{
    OnChange = nullptr;
    OnChanging = nullptr;
}

void TStrList::Error(const QString &Msg, int Data) const
{
    // Only some messages carry the number ("%1").
    throw EStringListError(Msg.contains(QLatin1String("%1")) ? Msg.arg(Data) : Msg);
}

void TStrList::CheckIndex(int Index) const
{
    // Valid indexes run from 0 to Count() - 1, so on an empty list every index fails and raises
    // EStringListError.
    if (Index < 0 || Index >= Count())
        Error(QStringLiteral("List index out of bounds (%1)"), Index);
}

void TStrList::Changed()
{
    // FIsChanged is set even inside an update, while the OnChange hook waits for the outermost
    // EndUpdate.
    FIsChanged = true;
    if (FUpdateCount == 0 && OnChange)
        OnChange(this);
}

void TStrList::Changing()
{
    if (FUpdateCount == 0 && OnChanging)
        OnChanging(this);
}

void TStrList::SetUpdateState(bool Updating)
{
    if (Updating)
        Changing();
    else
        Changed();
}

void TStrList::BeginUpdate()
{
    // Only the outermost BeginUpdate sends Changing, and only the EndUpdate that closes it sends
    // Changed: three nested pairs give one of each.
    if (FUpdateCount == 0)
        SetUpdateState(true);
    ++FUpdateCount;
}

void TStrList::EndUpdate()
{
    // An EndUpdate without a matching BeginUpdate does nothing, so the count never goes below
    // zero.
    if (FUpdateCount <= 0)
        return;
    --FUpdateCount;
    if (FUpdateCount == 0)
        SetUpdateState(false);
}

void TStrList::SetCapacity(int NewCapacity)
{
    if (NewCapacity < Count())
        Error(QStringLiteral("List capacity out of bounds (%1)"), NewCapacity);
    FCapacity = NewCapacity;
    FList.Reserve(size_t(NewCapacity));
}

void TStrList::Grow()
{
    // Growth steps: a capacity of 0 grows to 4, 20 grows to 36, and 100 grows to 125.
    int delta;
    if (FCapacity > 64)
        delta = FCapacity / 4;
    else if (FCapacity > 8)
        delta = 16;
    else
        delta = 4;
    SetCapacity(FCapacity + delta);
}

QString TStrList::Strings(int Index) const
{
    CheckIndex(Index);
    return FList[size_t(Index)].FString;
}

void TStrList::SetStrings(int Index, const QString &S)
{
    // Replacing a string could break the order of a sorted list, so it is refused. The stored
    // hashes are then brought in step with the new text.
    if (FSorted)
        Error(QStringLiteral("Operation not allowed on sorted list"), 0);
    CheckIndex(Index);
    Changing();
    TStrItem &item = FList[size_t(Index)];
    item.FString = S;
    KeepHashes(item);
    Changed();
}

TObject *TStrList::Objects(int Index) const
{
    CheckIndex(Index);
    return FList[size_t(Index)].FObject;
}

void TStrList::SetObjects(int Index, TObject *AObject)
{
    CheckIndex(Index);
    Changing();
    FList[size_t(Index)].FObject = AObject;
    Changed();
}

int32_t TStrList::GetHash(int Index) const
{
    CheckIndex(Index);
    const TStrItem &Item = FList[size_t(Index)];
    // With hash sorting the stored hash is returned; otherwise the hash is computed from the text
    // on each call.
    return FSortByHash ? Item.FHash : GetStringHash(Item.FString);
}

void TStrList::KeepHashes(TStrItem &Item) const
{
    // Without hash sorting both fields are zeroed, so old hashes never outlive a switch of
    // SetSortByHash.
    if (FSortByHash) {
        Item.FHash = GetStringHash(Item.FString);
        Item.FCheck = CheckHash(Item.FString);
    } else {
        Item.FHash = 0;
        Item.FCheck = 0;
    }
}

int32_t TStrList::GetStringHash(const QString &S) const
{
    // Each step rotates h left by two bits and xors in the code unit. "ab" gives 97 and then 388
    // xor 98 = 486, and without case sensitivity "AB" also gives 486.
    uint32_t h = 0;
    for (QChar ch : S) {
        const ushort c = FCaseSensitive ? ch.unicode() : FoldLower(ch.unicode());
        h = ((h << 2) | (h >> 30)) ^ c;
    }
    return static_cast<int32_t>(h);
}

uint32_t TStrList::CheckHash(QStringView S) const
{
    // Only lists whose Find reads it keep it; the others are spared the pass.
    if (!FCheckedEquality)
        return 0;
    // FNV-1a over the code units: unlike the stored hash, every character
    // changes all bits, so paths that differ only in a few digits rarely meet.
    uint32_t h = 2166136261u;
    for (QChar ch : S) {
        const ushort c = FCaseSensitive ? ch.unicode() : FoldLower(ch.unicode());
        h = (h ^ c) * 16777619u;
    }
    return h;
}

int TStrList::CompareText(QStringView S1, QStringView S2) const
{
    // Compares code units after ASCII folding. When one string is a prefix of the other, the
    // shorter comes first, so "ab" sorts before "abc".
    const qsizetype n = std::min(S1.size(), S2.size());
    const QChar *a = S1.constData();
    const QChar *b = S2.constData();
    // Equal characters stay equal when folded: the common start is skipped.
    for (qsizetype i = EqualStartInWords(S1, S2); i < n; ++i) {
        ushort ca = a[i].unicode();
        ushort cb = b[i].unicode();
        if (!FCaseSensitive) {
            ca = FoldUpper(ca);
            cb = FoldUpper(cb);
        }
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (S1.size() == S2.size())
        return 0;
    return S1.size() < S2.size() ? -1 : 1;
}

int TStrList::CompareStrings(const QString &S1, const QString &S2) const
{
    return CompareText(S1, S2);
}

int TStrList::Add(const QString &S)
{
    return AddObject(S, nullptr);
}

int TStrList::AddObject(const QString &S, TObject *AObject)
{
    // An unsorted list appends. A sorted one inserts where Find places the string, which keeps the
    // order. When an equal string is present, dupIgnore returns its index and adds nothing,
    // dupError raises, and dupAccept inserts beside it.
    int index;
    if (!FSorted) {
        index = Count();
    } else if (Find(S, index)) {
        switch (FDuplicates) {
        case dupIgnore:
            return index;
        case dupError:
            Error(QStringLiteral("String list does not allow duplicates"), 0);
        case dupAccept:
            break;
        }
    }
    InsertItem(index, S, AObject, true);
    return index;
}

void TStrList::AddStrings(const QStringList &Strings)
{
    // One update around the loop sends a single Changing and Changed for the whole batch. The
    // catch closes the update before passing the exception on, so the update count stays balanced.
    BeginUpdate();
    try {
        for (const QString &s : Strings)
            Add(s);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrList::AddStrings(const TStrList &Strings)
{
    BeginUpdate();
    try {
        for (int i = 0; i < Strings.Count(); ++i)
            AddObject(Strings.FList[size_t(i)].FString, Strings.FList[size_t(i)].FObject);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrList::Insert(int Index, const QString &S)
{
    InsertObject(Index, S, nullptr);
}

void TStrList::InsertObject(int Index, const QString &S, TObject *AObject)
{
    if (FSorted)
        Error(QStringLiteral("Operation not allowed on sorted list"), 0);
    // Count() itself is a valid index here, and inserting there appends.
    if (Index < 0 || Index > Count())
        Error(QStringLiteral("List index out of bounds (%1)"), Index);
    InsertItem(Index, S, AObject, true);
}

void TStrList::InsertItem(int Index, const QString &S, TObject *AObject, bool Notify)
{
    Changing();
    // The capacity is tracked apart from the store and grows in Grow's steps when the count
    // reaches it.
    if (Count() == FCapacity)
        Grow();
    TStrItem item;
    item.FString = S;
    item.FObject = AObject;
    KeepHashes(item);
    FList.Insert(size_t(Index), std::move(item));
    Changed();
    // The insert hook runs after Changed, with the index the item now has.
    if (Notify && FOnInsertItem)
        FOnInsertItem(this, Index);
}

void TStrList::Delete(int Index)
{
    DeleteItem(Index, true);
}

void TStrList::DeleteItem(int Index, bool Notify)
{
    CheckIndex(Index);
    Changing();
    FList.Erase(size_t(Index));
    Changed();
    if (Notify && FOnDeleteItem)
        FOnDeleteItem(this, Index);
}

void TStrList::Exchange(int Index1, int Index2)
{
    CheckIndex(Index1);
    CheckIndex(Index2);
    Changing();
    ExchangeItems(Index1, Index2, true);
    Changed();
}

void TStrList::ExchangeItems(int Index1, int Index2, bool Notify)
{
    // Only Exchange brackets this with Changing and Changed. Sorts call it directly for each swap,
    // inside their own bracket.
    std::swap(FList[size_t(Index1)], FList[size_t(Index2)]);
    if (Notify && FOnExchangeItems)
        FOnExchangeItems(this, Index1, Index2);
}

void TStrList::Move(int CurIndex, int NewIndex)
{
    if (CurIndex == NewIndex)
        return;
    if (FSorted)
        Error(QStringLiteral("Operation not allowed on sorted list"), 0);
    CheckIndex(CurIndex);
    CheckIndex(NewIndex);
    BeginUpdate();
    try {
        const QString s = FList[size_t(CurIndex)].FString;
        TObject *obj = FList[size_t(CurIndex)].FObject;
        // Taken out with its object kept: Delete of descendants frees objects.
        FList[size_t(CurIndex)].FObject = nullptr;
        // NewIndex counts after the removal: for A, B, C, Move(0, 2) deletes A, leaving B, C, then
        // inserts A at 2 to give B, C, A.
        Delete(CurIndex);
        InsertObject(NewIndex, s, obj);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrList::Clear()
{
    // Clearing an empty list sends no notices.
    if (FList.empty())
        return;
    Changing();
    FList.Clear();
    // The capacity goes back to zero, so the next insert grows it to 4 again.
    FCapacity = 0;
    Changed();
}

int TStrList::IndexOf(const QString &S)
{
    // An unsorted list is searched from the start using the list's case rule; a sorted one is
    // searched by Find.
    if (!FSorted) {
        for (int i = 0; i < Count(); ++i) {
            if (CompareStrings(FList[size_t(i)].FString, S) == 0)
                return i;
        }
        return -1;
    }
    int index;
    return Find(S, index) ? index : -1;
}

int TStrList::IndexOfObject(const TObject *AObject) const
{
    for (int i = 0; i < Count(); ++i) {
        if (FList[size_t(i)].FObject == AObject)
            return i;
    }
    return -1;
}

bool TStrList::Find(const QString &S, int &Index)
{
    bool found = false;
    // Binary search for the first position not below S, comparing by text or, with hash sorting,
    // by the signed stored hash.
    int lo = 0;
    int hi = Count() - 1;
    const int32_t hash = FSortByHash ? GetStringHash(S) : 0;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        int c;
        if (FSortByHash) {
            const int32_t h = FList[size_t(mid)].FHash;
            c = h < hash ? -1 : (h > hash ? 1 : 0);
        } else {
            c = CompareStrings(FList[size_t(mid)].FString, S);
        }
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            // On a match the search stops unless duplicates are accepted. With dupAccept it keeps
            // going left, so Index ends at the first of the equal items.
            if (c == 0) {
                found = true;
                if (FDuplicates != dupAccept)
                    lo = mid;
            }
        }
    }
    // Without a match, lo is where S would be inserted to keep the order.
    Index = lo;
    if (!found || !FSortByHash)
        return found;

    // A hash hit still needs an equal text inside the run of equal hashes.
    // Runs grow with the list (similar paths share stored hashes), and every
    // text read there is a cache miss: the second hash rules most out first.
    int i = lo;
    const uint32_t check = FCheckedEquality ? CheckHash(S) : 0;
    auto equalAt = [&](int k) {
        const TStrItem &item = FList[size_t(k)];
        if (FCheckedEquality && item.FCheck != check)
            return false;
        return CompareStrings(item.FString, S) == 0;
    };
    // The run of equal hashes is scanned forward from lo and then backward over the whole run. If
    // no text matches, Index is left at the first item of the run.
    while (!equalAt(i) && i + 1 < Count() && FList[size_t(i + 1)].FHash == hash)
        ++i;
    if (equalAt(i)) {
        Index = i;
        return true;
    }
    while (i > 0 && FList[size_t(i - 1)].FHash == hash) {
        --i;
        if (equalAt(i)) {
            Index = i;
            return true;
        }
    }
    Index = i;
    return false;
}

void TStrList::QuickSort(int L, int R, const TStrListSortCompare &Compare)
{
    // QuickSortPositions works on positions only: Compare reads through the list, and every swap
    // goes through ExchangeItems with notification.
    QuickSortPositions(
        L, R, [&](int A, int B) { return Compare(this, A, B); },
        [this](int A, int B) { ExchangeItems(A, B, true); });
}

void TStrList::ApplyOrder(const std::vector<int> &Order)
{
    // The lists of this module do nothing more on an exchange: when no hook
    // is set either, nothing watches the single exchanges, and the items
    // move in one go. A class that extends ExchangeItems sees every one.
    const std::type_info &Type = typeid(*this);
    // The type must match exactly, so a class derived from these lists takes the exchange path
    // even when it adds nothing to ExchangeItems.
    if (!FOnExchangeItems && (Type == typeid(TStrList) || Type == typeid(TFileList) ||
                              Type == typeid(TObjectStringList) || Type == typeid(TLiteFileList))) {
        FList.Reorder(Order);
        return;
    }
    // At: which original item stands at a position now; Where: the reverse.
    const int N = int(Order.size());
    std::vector<int> At(static_cast<size_t>(N)), Where(static_cast<size_t>(N));
    for (int I = 0; I < N; ++I)
        At[size_t(I)] = Where[size_t(I)] = I;
    for (int Pos = 0; Pos < N; ++Pos) {
        const int Wanted = Order[size_t(Pos)];
        const int From = Where[size_t(Wanted)];
        if (From == Pos)
            continue;
        ExchangeItems(Pos, From, true);
        const int Displaced = At[size_t(Pos)];
        At[size_t(From)] = Displaced;
        Where[size_t(Displaced)] = From;
        At[size_t(Pos)] = Wanted;
        Where[size_t(Wanted)] = Pos;
    }
}

void TStrList::CustomSort(const TStrListSortCompare &Compare)
{
    // A list kept sorted is never reordered by a custom comparison, and fewer than two items need
    // no sort.
    if (FSorted || Count() < 2)
        return;
    Changing();
    QuickSort(0, Count() - 1, Compare);
    Changed();
}

void TStrList::Sort()
{
    if (FSortByHash) {
        if (FSorted || Count() < 2)
            return;
        // A list read back from its file is mostly in order already: it stays
        // as it is (items with equal hashes may stand in any order).
        if (std::is_sorted(FList.begin(), FList.end(),
                           [](const TStrItem &A, const TStrItem &B) { return A.FHash < B.FHash; }))
            return;
        // The hashes are copied beside their places and sorted there, in
        // order in memory; the items move once at the end, where the same
        // quicksort over the items would have put them.
        struct THashEntry {
            int32_t Hash;
            int Index;
        };
        const int N = Count();
        std::vector<THashEntry> Entries(static_cast<size_t>(N));
        // Entries hold each item's hash beside its current index. After sorting, Order[I] is the
        // index of the item that belongs at I, which is the form ApplyOrder expects.
        for (int I = 0; I < N; ++I)
            Entries[size_t(I)] = {FList[size_t(I)].FHash, I};
        Changing();
        QuickSortPositions(
            0, N - 1,
            [&](int A, int B) {
                const int32_t ha = Entries[size_t(A)].Hash;
                const int32_t hb = Entries[size_t(B)].Hash;
                return ha < hb ? -1 : (ha > hb ? 1 : 0);
            },
            [&](int A, int B) { std::swap(Entries[size_t(A)], Entries[size_t(B)]); });
        std::vector<int> Order(static_cast<size_t>(N));
        for (int I = 0; I < N; ++I)
            Order[size_t(I)] = Entries[size_t(I)].Index;
        ApplyOrder(Order);
        Changed();
    } else {
        // CustomSort returns at once when FSorted is set, which is why SetSorted sorts before
        // setting the flag.
        CustomSort([](TStrList *List, int A, int B) {
            return List->CompareStrings(List->FList[size_t(A)].FString, List->FList[size_t(B)].FString);
        });
    }
}

void TStrList::SetSorted(bool Value)
{
    if (FSorted == Value)
        return;
    // Turning sorting on sorts first; turning it off leaves the items where they are.
    if (Value)
        Sort();
    FSorted = Value;
}

void TStrList::SetSortByHash(bool Value)
{
    if (FSortByHash == Value)
        return;
    FSortByHash = Value;
    // Every item is rehashed, or zeroed when hash sorting goes off. A sorted list is then sorted
    // by the new key, with FSorted dropped for the call because Sort skips sorted lists.
    for (TStrItem &Item : FList)
        KeepHashes(Item);
    if (FSorted && Count() > 1) {
        FSorted = false;
        Sort();
        FSorted = true;
    }
}

void TStrList::SetCaseSensitive(bool Value)
{
    if (FCaseSensitive == Value)
        return;
    FCaseSensitive = Value;
    // Stored hashes follow the case rule, so a filled list is rehashed.
    if (FSortByHash)
        for (TStrItem &Item : FList)
            KeepHashes(Item);
    // The case rule changes how strings compare, so a sorted list is put in order again in the
    // same way.
    if (FSorted && Count() > 1) {
        FSorted = false;
        Sort();
        FSorted = true;
    }
}

int TStrList::RemoveDuplicates()
{
    int removed = 0;
    int i = 0;
    // Only neighbours are compared, so the duplicates found are those that sorting by text brings
    // together, and the first of each equal pair stays. Without case sensitivity, a, A, b loses A
    // and the method returns 1.
    while (i < Count() - 1) {
        if (CompareStrings(FList[size_t(i)].FString, FList[size_t(i + 1)].FString) == 0) {
            Delete(i + 1);
            ++removed;
        } else {
            ++i;
        }
    }
    return removed;
}

void TStrList::Assign(const TStrList &Source)
{
    if (&Source == this)
        return;
    BeginUpdate();
    try {
        // Source is copied through AddStrings, so this list's sort and duplicate rules apply to
        // the copied items.
        Clear();
        AddStrings(Source);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

QString TStrList::GetTextStr() const
{
    QString out;
    // The writer fills out directly. Every line, the last one included, ends in CR LF.
    TTextWriter writer(out);
    WriteText(writer);
    return out;
}

void TStrList::WriteText(TTextWriter &Out) const
{
    const QLatin1String crlf("\r\n");
    for (const TStrItem &item : FList) {
        Out << item.FString << crlf;
        Out.EndRecord();
    }
}

void TStrList::SetTextStr(const QString &Value)
{
    BeginUpdate();
    try {
        Clear();
        const qsizetype n = Value.size();
        qsizetype p = 0;
        // A line ends at CR LF, a lone CR or a lone LF, and a final break adds no empty line. So
        // "a\r\nb\n" gives a and b, while LF CR counts as two breaks and leaves an empty line
        // between.
        while (p < n) {
            qsizetype e = p;
            while (e < n && Value[e] != '\r' && Value[e] != '\n')
                ++e;
            Add(Value.mid(p, e - p));
            p = e;
            if (p < n && Value[p] == '\r')
                ++p;
            if (p < n && Value[p] == '\n')
                ++p;
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

QStringList TStrList::ToStringList() const
{
    QStringList out;
    out.reserve(Count());
    for (const TStrItem &item : FList)
        out << item.FString;
    return out;
}

QString TStrList::CommaText() const
{
    return ComposeCommaText(ToStringList());
}

void TStrList::SetCommaText(const QString &Value)
{
    BeginUpdate();
    try {
        Clear();
        AddStrings(SplitCommaText(Value));
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrList::LoadFromStream(QIODevice &Stream, TStrEncoding Encoding)
{
    // The whole stream is read into memory before it is decoded.
    const QByteArray bytes = Stream.readAll();
    SetTextStr(DecodeTextBytes(bytes, Encoding));
}

void TStrList::SaveToStream(QIODevice &Stream, TStrEncoding Encoding)
{
    // The writer puts the mark out when it is constructed, and Flush sends whatever text is still
    // buffered.
    TTextWriter writer(Stream, Encoding);
    WriteText(writer);
    writer.Flush();
}

void TStrList::LoadFromFile(const QString &FileName, TStrEncoding Encoding)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Cannot open file \"%1\". %2").arg(FileName, file.errorString()));
    LoadFromStream(file, Encoding);
}

void TStrList::SaveToFile(const QString &FileName, TStrEncoding Encoding)
{
    // Written in pieces straight into the new file, which replaces the old
    // one only once complete.
    QSaveFile file(FileName);
    // Only an EFileError raised while writing counts as a failed save. Without a commit, QSaveFile
    // discards the new file and the old one stays as it was.
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        try {
            SaveToStream(file, Encoding);
        } catch (const EFileError &) {
            written = false;
        }
    }
    // commit() replaces the target only when every write succeeded. Either kind of failure raises
    // the same error, carrying QSaveFile's reason.
    if (!written || !file.commit())
        throw EFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(FileName, file.errorString()));
}
