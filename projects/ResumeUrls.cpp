/*
 * Keeps a crawl frontier as a string list in which every entry owns a TUrlInfo record (referrer,
 * scan depth, media kind), with media URLs in one block at the head or the tail whose length
 * FTopImagesCount holds. AddUrl places each entry by its kind, and JudgedKind judges unjudged
 * entries on demand, marking media URLs with a trailing "*". Clear, Delete and the destructor free
 * the records, and InsertItem refuses an entry without one. WriteText and SetTextStr convert to
 * and from the three-line text form.
 */
#include "ResumeUrls.h"

#include "GeneralHelpers.h"
#include "MimeTypes.h"

#include <algorithm>
#include <memory>

namespace
{

// Written twice as the first two trailer lines; SetTextStr takes a triple as the trailer only when
// both lines equal it and the triple ends the text.
const QLatin1String ImageCountLine("ImageCount");

// URLs and referrers come from pages and page scripts; a line break inside
// one would shift every later entry of the three-line text form. Browsers
// drop CR and LF from URLs too.
QString WithoutLineBreaks(const QString &S)
{
    if (!S.contains(QLatin1Char('\r')) && !S.contains(QLatin1Char('\n')))
        return S;
    QString out = S;
    out.remove(QLatin1Char('\r'));
    out.remove(QLatin1Char('\n'));
    return out;
}

// One line of Value from P on; a line ends at CR LF, CR, LF or the end.
QString ReadLine(const QString &Value, qsizetype &P)
{
    // CR is tested before LF, so CR LF is one break while LF CR ends two lines. Example: Value
    // "a\r\nb" with P 0 gives "a" and leaves P at 3; at the end it gives an empty line.
    const qsizetype n = Value.size();
    qsizetype e = P;
    while (e < n && Value[e] != QLatin1Char('\r') && Value[e] != QLatin1Char('\n'))
        ++e;
    QString line = Value.mid(P, e - P);
    P = e;
    if (P < n && Value[P] == QLatin1Char('\r'))
        ++P;
    if (P < n && Value[P] == QLatin1Char('\n'))
        ++P;
    return line;
}

} // namespace

TResumeUrls::TResumeUrls() = default;

TResumeUrls::~TResumeUrls()
{
    OnChange = nullptr;
    OnChanging = nullptr;
    // The records are freed here because the base destructor can no longer reach this class's
    // Clear through a virtual call.
    for (TStrItem &item : FList) {
        delete item.FObject;
        item.FObject = nullptr;
    }
}

int TResumeUrls::AddUrl(const QString &AUrl, const QString &AReferer, int32_t AScanDepth, bool CheckIsImage)
{
    const QString url = WithoutLineBreaks(AUrl);
    const int kind = CheckIsImage ? GetUrlMediaKind(url) : 0;
    auto info = std::make_unique<TUrlInfo>(WithoutLineBreaks(AReferer), AScanDepth, kind);
    int pos;
    // Example: 5 entries with 2 media at the tail, and a new page URL, give position 3. An
    // unjudged entry (kind 0) is appended. A sorted list ignores pos and lets AddObject choose.
    if (kind == -1)
        pos = FImagesAreFirst ? std::min<int>(FTopImagesCount, Count()) : Count();
    else if (kind == 1 && !FImagesAreFirst)
        pos = std::max(0, Count() - FTopImagesCount);
    else
        pos = Count();
    if (FSorted)
        pos = AddObject(url, info.get());
    else
        InsertObject(pos, url, info.get());
    // Released only after the insert went through, so a raising InsertObject leaves no stray
    // record.
    info.release();
    // Only entries judged media here are counted; SetTextStr adds unjudged ones and takes the
    // count from the trailer.
    if (kind == -1)
        ++FTopImagesCount;
    return pos;
}

TUrlInfo *TResumeUrls::UrlInfo(int Index) const
{
    return static_cast<TUrlInfo *>(Objects(Index));
}

int TResumeUrls::JudgedKind(int Index)
{
    TUrlInfo *info = UrlInfo(Index);
    if (info->FIsImage == 0) {
        info->FIsImage = GetUrlMediaKind(FList[size_t(Index)].FString);
        // The "*" is appended once, so a later GetUrlMediaKind knows the URL at once; FList is
        // written directly between Changing and Changed.
        if (info->FIsImage == -1 && !FList[size_t(Index)].FString.endsWith(QLatin1Char('*'))) {
            // Sorted lists refuse text changes; the mark must be stored all the same.
            TStrItem &item = FList[size_t(Index)];
            Changing();
            item.FString += QLatin1Char('*');
            KeepHashes(item);
            Changed();
        }
    }
    return info->FIsImage;
}

bool TResumeUrls::GetIsImage(int Index)
{
    CheckIndex(Index);
    return JudgedKind(Index) == -1;
}

QString TResumeUrls::GetReferer(int Index) const
{
    return UrlInfo(Index)->FReferer;
}

void TResumeUrls::SetReferer(int Index, const QString &Value)
{
    UrlInfo(Index)->FReferer = WithoutLineBreaks(Value);
}

int32_t TResumeUrls::GetScanDepth(int Index) const
{
    return UrlInfo(Index)->FScanDepth;
}

void TResumeUrls::SetScanDepth(int Index, int32_t Value)
{
    UrlInfo(Index)->FScanDepth = Value;
}

void TResumeUrls::SetImagesAreFirst(bool Value)
{
    if (Value == FImagesAreFirst)
        return;
    // Example: [p1,p2,p3,m1,m2] with 2 media becomes [m1,m2,p1,p2,p3] when media move to the head.
    // With no media, or only media, nothing moves.
    const int n = std::clamp<int>(FTopImagesCount, 0, Count());
    if (n > 0 && n < Count()) {
        // Moving the block entry by entry keeps its order; a rotation does the same in one step.
        BeginUpdate();
        if (Value)
            std::rotate(FList.begin(), FList.end() - n, FList.end());
        else
            std::rotate(FList.begin(), FList.begin() + n, FList.end());
        Changing();
        Changed();
        EndUpdate();
    }
    FImagesAreFirst = Value;
}

void TResumeUrls::SetTopImagesCount(int Value)
{
    FTopImagesCount = std::clamp(Value, 0, Count());
}

int TResumeUrls::GetUrlMediaKind(const QString &Url)
{
    // Only the path before the first "?" is scanned, backwards: a "/" reached first means a page;
    // at a "." the extension with its dot, such as ".jpg" from "h/a.jpg?x=1", is looked up in
    // MimeTable.
    if (Url.isEmpty())
        return 1;
    if (Url.endsWith(QLatin1Char('*')))
        return -1;
    qsizetype pathEnd = Url.indexOf(QLatin1Char('?'));
    if (pathEnd < 0)
        pathEnd = Url.size();
    for (qsizetype i = pathEnd - 1; i >= 0; --i) {
        const QChar c = Url[i];
        if (c == QLatin1Char('/'))
            return 1;
        if (c == QLatin1Char('.')) {
            const QString mime = MimeTable.Get(Url.mid(i, pathEnd - i));
            if (mime.startsWith(QLatin1String("image/")) || mime.startsWith(QLatin1String("video/")) ||
                mime.startsWith(QLatin1String("audio/")))
                return -1;
            return 1;
        }
    }
    return 1;
}

void TResumeUrls::WriteEntries(TTextWriter &Out, int First, int Last) const
{
    const QLatin1String crlf("\r\n");
    const auto end = FList.begin() + Last;
    for (auto it = FList.begin() + First; it != end; ++it) {
        const auto *info = static_cast<const TUrlInfo *>(it->FObject);
        // InsertItem does not strip breaks, so they are stripped here to keep each entry at
        // exactly three lines.
        Out << WithoutLineBreaks(it->FString) << crlf;
        Out << WithoutLineBreaks(info->FReferer) << crlf;
        Out << QString::number(info->FScanDepth) << crlf;
        Out.EndRecord();
    }
}

void TResumeUrls::WriteTrailer(TTextWriter &Out, int32_t TopImages) const
{
    const QLatin1String crlf("\r\n");
    Out << ImageCountLine << crlf << ImageCountLine << crlf;
    Out.WriteHex8(uint32_t(TopImages));
    Out << crlf;
}

void TResumeUrls::WriteText(TTextWriter &Out) const
{
    WriteEntries(Out, 0, Count());
    WriteTrailer(Out, FTopImagesCount);
}

void TResumeUrls::WriteTextWith(const TResumeUrls &Added, TTextWriter &Out) const
{
    const int n = Count();
    const int t = FTopImagesCount;
    const int na = Added.Count();
    const int ta = Added.FTopImagesCount;
    // The interleaving below needs both lists unsorted, media at the same end and both counts
    // within their lists.
    if (FSorted || Added.FSorted || Added.FImagesAreFirst != FImagesAreFirst || t < 0 || t > n || ta < 0 ||
        ta > na) {
        // Not the plain case the merge below follows: a real copy.
        TResumeUrls merged;
        merged.Assign(*this);
        for (int i = 0; i < na; ++i)
            merged.AddUrl(Added.FList[size_t(i)].FString, Added.GetReferer(i), Added.GetScanDepth(i), true);
        merged.WriteText(Out);
        return;
    }
    // AddUrl puts a judged media entry at the end of the media block and any
    // other entry at the end of the rest, so each block of Added follows the
    // block of its kind here.
    if (FImagesAreFirst) {
        // Example: this list has 5 entries with 2 media, Added has 3 with 1; output is entries
        // 0..1, Added 0, entries 2..4, Added 1..2, and the trailer 3.
        WriteEntries(Out, 0, t);
        Added.WriteEntries(Out, 0, ta);
        WriteEntries(Out, t, n);
        Added.WriteEntries(Out, ta, na);
    } else {
        WriteEntries(Out, 0, n - t);
        Added.WriteEntries(Out, 0, na - ta);
        WriteEntries(Out, n - t, n);
        Added.WriteEntries(Out, na - ta, na);
    }
    WriteTrailer(Out, t + ta);
}

void TResumeUrls::SetTextStr(const QString &Value)
{
    BeginUpdate();
    try {
        Clear();
        const qsizetype n = Value.size();
        qsizetype p = 0;
        while (p < n) {
            const QString url = ReadLine(Value, p);
            const QString ref = ReadLine(Value, p);
            const QString depthText = ReadLine(Value, p);
            // A third line that is not hex gives a count of 0; a text with no trailer keeps the 0
            // that Clear set. Entries are added unjudged, so they keep the file's order.
            if (p >= n && url == ImageCountLine && ref == ImageCountLine) {
                bool ok = false;
                const uint count = depthText.toUInt(&ok, 16);
                FTopImagesCount = ok ? int32_t(count) : 0;
                break;
            }
            bool ok = false;
            int32_t depth = depthText.toInt(&ok);
            if (!ok)
                depth = 1;
            AddUrl(url, ref, depth, false);
        }
        // A count beyond the entries (a damaged or edited file) would make
        // the block moves and deletions walk off the list.
        FTopImagesCount = std::clamp<int32_t>(FTopImagesCount, 0, Count());
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TResumeUrls::Clear()
{
    for (TStrItem &item : FList) {
        delete item.FObject;
        item.FObject = nullptr;
    }
    FTopImagesCount = 0;
    TStrList::Clear();
}

void TResumeUrls::Delete(int Index)
{
    if (Index >= Count())
        return;
    CheckIndex(Index);
    if (GetIsImage(Index) && FTopImagesCount > 0)
        --FTopImagesCount;
    TObject *info = FList[size_t(Index)].FObject;
    // The record is freed only after DeleteItem, so the list never holds a freed pointer.
    DeleteItem(Index);
    delete info;
}

void TResumeUrls::Move(int CurIndex, int NewIndex)
{
    if (CurIndex == NewIndex)
        return;
    CheckIndex(CurIndex);
    CheckIndex(NewIndex);
    BeginUpdate();
    try {
        // The item, string and record pointer, is copied before DeleteItem and inserted again at
        // NewIndex, counted in the list without it.
        const TStrItem item = FList[size_t(CurIndex)];
        DeleteItem(CurIndex);
        InsertItem(NewIndex, item.FString, item.FObject);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

int TResumeUrls::CompareEntries(int KindA, const QString &A, int KindB, const QString &B) const
{
    if (KindA != KindB) {
        // Kinds are -1 (media) and 1 (page).
        return FImagesAreFirst ? KindA - KindB : KindB - KindA;
    }
    int first = 0;
    int second = 0;
    // When FindNumberRange succeeds, the numbers it fills in decide; otherwise CompareText.
    if (FindNumberRange(A, B, first, second, false, false))
        return first < second ? -1 : (first > second ? 1 : 0);
    return CompareText(A, B);
}

bool TResumeUrls::Find(const QString &S, int &Index)
{
    const int kind = GetUrlMediaKind(S) == -1 ? -1 : 1;
    int lo = 0;
    int hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        // The search needs the list sorted by CompareEntries; it moves left on a match, so Index
        // ends at the first equal entry or the insertion point.
        const int mid = (lo + hi) / 2;
        const int c = CompareEntries(JudgedKind(mid), FList[size_t(mid)].FString, kind, S);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0)
                found = true;
        }
    }
    Index = lo;
    return found;
}

void TResumeUrls::Sort()
{
    // Judging first means no string gains its mark in the middle of sorting.
    for (int i = 0; i < Count(); ++i)
        JudgedKind(i);
    CustomSort([](TStrList *List, int A, int B) {
        auto *self = static_cast<TResumeUrls *>(List);
        return self->CompareEntries(self->UrlInfo(A)->FIsImage, self->FList[size_t(A)].FString,
                                    self->UrlInfo(B)->FIsImage, self->FList[size_t(B)].FString);
    });
}

void TResumeUrls::Assign(const TStrList &Source)
{
    if (&Source == this)
        return;
    BeginUpdate();
    try {
        Clear();
        for (int i = 0; i < Source.Count(); ++i) {
            const auto *info = dynamic_cast<const TUrlInfo *>(Source.Objects(i));
            // A source entry without a TUrlInfo yields no record, which InsertItem refuses.
            auto copy = info ? std::make_unique<TUrlInfo>(*info) : nullptr;
            InsertItem(Count(), Source.Strings(i), copy.get());
            copy.release();
        }
        if (const auto *other = dynamic_cast<const TResumeUrls *>(&Source)) {
            FImagesAreFirst = other->FImagesAreFirst;
            FTopImagesCount = other->FTopImagesCount;
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TResumeUrls::InsertItem(int Index, const QString &S, TObject *AObject, bool Notify)
{
    if (!dynamic_cast<TUrlInfo *>(AObject))
        Error(QStringLiteral("TResumeUrls: Object required (%1)"), Index);
    TStrList::InsertItem(Index, S, AObject, Notify);
}
