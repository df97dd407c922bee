/*
 * Tokenizes page bytes and can copy the bytes it passes to an output string or device as it goes,
 * so a caller can rewrite a page by replacing only chosen tokens. Input is either a window buffer
 * refilled from a stream or the caller's bytes read in place. Each window ends in a 0 byte written
 * over the next input byte, which is saved and put back on refill. Line numbers are counted lazily
 * from a mark, and errors throw EParserError tagged with that line. The Pass* helpers share one
 * loop: emit the span read so far, refill, and continue until the target token, length or end of
 * input.
 */
#include "NewCopyPrsr.h"

#include "TextEncoding.h"

#include <QIODevice>
#include <QLocale>
#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

inline bool IsSymbolStart(unsigned char c)
{
    // Byte classes come from a 256-entry table indexed by the unsigned byte.
    return CopyParserKinds::Table[c] & CopyParserKinds::SymbolStart;
}

inline bool IsSymbolChar(unsigned char c)
{
    return CopyParserKinds::Table[c] & CopyParserKinds::SymbolChar;
}

// A kind whose token is always that one byte wherever it stands, so a plain
// byte search finds the next token of that kind.
inline bool IsLoneByteKind(char Kind)
{
    // Bytes up to 32 are blanks and the window-end 0, so they never qualify.
    const auto c = static_cast<unsigned char>(Kind);
    return c > 32 && !IsSymbolChar(c);
}

// Line feeds are counted only when the line number is asked for or the
// window moves, never per token. Each compare adds one to a byte counter per
// line feed; the counters are summed before any can wrap.
int32_t CountLineFeeds(const char *From, const char *To)
{
    // Counts '\n' bytes in the half-open range [From, To).
    int32_t n = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (To - From >= 16) {
        // At most 255 blocks per inner run, so no byte counter passes 255; 1000 bytes give one run
        // of 62 blocks, and the last 8 bytes go to the byte loop below.
        const char *const stop = From + std::min<ptrdiff_t>((To - From) / 16, 255) * 16;
        __m128i counts = zero;
        for (; From < stop; From += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(From));
            // A match compares as all ones (-1), so subtracting it adds one to that byte counter.
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(v, lf));
        }
        // Summing against zero adds the 16 byte counters into the low words of the two 64-bit
        // halves, read as words 0 and 4.
        const __m128i sums = _mm_sad_epu8(counts, zero);
        n += _mm_extract_epi16(sums, 0) + _mm_extract_epi16(sums, 4);
    }
    for (; From < To; ++From)
        n += *From == '\n';
#else
    while (const void *p = std::memchr(From, '\n', size_t(To - From))) {
        ++n;
        From = static_cast<const char *>(p) + 1;
    }
#endif
    return n;
}

} // namespace

QString PageBytesToText(const char *Data, qsizetype Size)
{
    // Empty or negative sizes give an empty string.
    if (Size <= 0)
        return QString();
    // fromRawData does not copy, so the decoding works directly on the caller's bytes.
    return DecodeAnsiText(QByteArray::fromRawData(Data, Size));
}

TCopyParser::TCopyParser(QIODevice *Stream, QIODevice *OutStream, int ParseBufSize)
    : FStream(Stream), FOutStream(OutStream), FParseBufSize(std::max(ParseBufSize, 0))
{
    // One spare byte keeps the end-of-window 0 inside the allocation.
    FBuffer.reset(new char[size_t(FParseBufSize) + 1]);
    // An empty window with its terminator, so the first token read starts with a refill.
    FBuffer[0] = 0;
    FBufPtr = FBuffer.get();
    FBufEnd = FBuffer.get() + FParseBufSize;
    FSourcePtr = FBuffer.get();
    FSourceEnd = FBuffer.get();
    FTokenPtr = FBuffer.get();
    FStringPtr = FBuffer.get();
    FLineMark = FBuffer.get();
    // Runs after every pointer is set, because token reading works through them.
    SkipToken(true);
}

TCopyParser::TCopyParser(const char *Data, qsizetype Size, QIODevice *OutStream)
    : FStream(nullptr), FOutStream(OutStream), FParseBufSize(0), FInPlace(true), FInPlaceData(Data)
{
    // The bytes are only read: ReadBuffer, the one place that writes to a
    // window, leaves an in-place window alone.
    char *const data = const_cast<char *>(Data);
    // The window is the whole input, with nothing left to refill.
    FBufPtr = data + Size;
    FBufEnd = FBufPtr;
    FSourcePtr = data;
    FSourceEnd = FBufPtr;
    FTokenPtr = data;
    FStringPtr = data;
    FLineMark = data;
    SkipToken(true);
}

TCopyParser::~TCopyParser()
{
    if (FStream && !FStream->isSequential()) {
        // Bytes read from the stream but not yet consumed, counted from the current token; with
        // 4096 read and the token at 4000, the stream is moved back 96 so the next reader starts
        // at that token.
        const qint64 unread = FBufPtr - FTokenPtr;
        FStream->seek(std::max<qint64>(0, FStream->pos() - unread));
    }
}

void TCopyParser::ReadBuffer()
{
    // An in-place window leaves the pointers alone, so the caller's end-of-window check ends its
    // loop.
    if (FInPlace) {
        // Called at the window's end: the input ends there.
        FTokenPtr = FSourcePtr;
        return;
    }
    char *const buf = FBuffer.get();
    // The line count must catch up before FLineMark is reset to the buffer start below.
    FSourceLine = SourceLine();
    // FOrigin counts the bytes dropped from the front, which keeps SourcePos absolute across
    // refills.
    FOrigin += FSourcePtr - buf;
    *FSourceEnd = FSaveChar;
    // Unconsumed bytes from FSourcePtr onward move to the front before new data is read after
    // them.
    const qsizetype kept = FBufPtr - FSourcePtr;
    if (kept > 0 && FSourcePtr != buf)
        std::memmove(buf, FSourcePtr, size_t(kept));
    FBufPtr = buf + kept;
    if (FStream && FBufEnd > FBufPtr) {
        const qint64 got = FStream->read(FBufPtr, FBufEnd - FBufPtr);
        if (got > 0)
            FBufPtr += got;
    }
    FSourcePtr = buf;
    FTokenPtr = buf;
    FLineMark = buf;
    FSourceEnd = FBufPtr;
    // A full buffer may end mid-line, so the window is cut after the last line feed. In an 8-byte
    // buffer holding "ab\ncdefg", the search starts at index 6 and stops at 2, the window becomes
    // "ab\n", and "cdefg" waits for the next refill.
    if (FSourceEnd == FBufEnd) {
        // Keep the last, possibly cut, line for the next refill.
        qsizetype cut = (FSourceEnd - buf) - 2;
        while (cut > 0 && buf[cut] != '\n')
            --cut;
        if (cut <= 0) {
            // The spare byte past the buffer holds the window end, so the
            // object stays safe to use after the error.
            FSaveChar = 0;
            *FSourceEnd = 0;
            Error(QStringLiteral("Line too long"));
        }
        FSourceEnd = buf + cut + 1;
    }
    FSaveChar = *FSourceEnd;
    *FSourceEnd = 0;
}

void TCopyParser::WriteOutput(const char *From, const char *To)
{
    // FOutString takes precedence over FOutStream; with neither set, nothing is written.
    if (To <= From)
        return;
    if (FOutString)
        FOutString->append(From, size_t(To - From));
    else if (FOutStream)
        FOutStream->write(From, To - From);
}

void TCopyParser::Emit(const char *From, const char *To, bool Copy, std::string *Passed)
{
    if (To <= From)
        return;
    if (Copy)
        WriteOutput(From, To);
    if (Passed)
        Passed->append(From, size_t(To - From));
}

void TCopyParser::SkipBlanks(bool Copy, std::string *Passed)
{
    // Most tokens follow the one before without a blank.
    if (static_cast<unsigned char>(*FSourcePtr) > 32)
        return;
    // Blank bytes are emitted in pieces at each refill, because a refill moves them.
    const char *mark = FSourcePtr;
    for (;;) {
        const auto c = static_cast<unsigned char>(*FSourcePtr);
        if (c == 0 && AtWindowEnd()) {
            Emit(mark, FSourcePtr, Copy, Passed);
            ReadBuffer();
            mark = FSourcePtr;
            if (AtWindowEnd())
                return;
            continue;
        }
        if (c > 32)
            break;
        ++FSourcePtr;
    }
    Emit(mark, FSourcePtr, Copy, Passed);
}

QString TCopyParser::TokenString() const
{
    return PageBytesToText(FTokenPtr, FSourcePtr - FTokenPtr);
}

bool TCopyParser::TokenSymbolIs(const QString &S) const
{
    return FToken == toSymbol && TokenString().compare(S, Qt::CaseInsensitive) == 0;
}

QString TCopyParser::TokenComponentIdent()
{
    CheckToken(toSymbol);
    char *p = FSourcePtr;
    // Extends a symbol over dotted parts such as "a.b.c"; a dot not followed by a symbol start
    // throws.
    while (*p == '.') {
        ++p;
        if (!IsSymbolStart(static_cast<unsigned char>(*p)))
            Error(QStringLiteral("Identifier expected"));
        do
            ++p;
        while (IsSymbolChar(static_cast<unsigned char>(*p)));
    }
    FSourcePtr = p;
    return TokenString();
}

int32_t TCopyParser::TokenInt() const
{
    const QString s = TokenString();
    bool ok = false;
    // toInt parses base 10 and fails on overflow.
    const int32_t v = s.toInt(&ok);
    if (!ok)
        throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(s));
    return v;
}

double TCopyParser::TokenFloat() const
{
    const QString s = TokenString();
    bool ok = false;
    // Uses the default locale, so its decimal separator applies.
    const double v = QLocale().toDouble(s, &ok);
    if (!ok)
        throw Exception(QStringLiteral("'%1' is not a valid floating point value").arg(s));
    return v;
}

int32_t TCopyParser::SourceLine() const
{
    // Counts only the bytes since the last call; the mark and count change inside a const method.
    if (FSourcePtr > FLineMark) {
        FSourceLine += CountLineFeeds(FLineMark, FSourcePtr);
        FLineMark = FSourcePtr;
    }
    return FSourceLine;
}

qint64 TCopyParser::SourcePos() const
{
    // The token offset within the current base plus the bytes already dropped.
    return FOrigin + (FTokenPtr - (FInPlace ? FInPlaceData : FBuffer.get()));
}

void TCopyParser::CheckToken(char T)
{
    if (FToken == T)
        return;
    // Each Error call throws, so no case falls into the next.
    switch (T) {
    case toSymbol:
        Error(QStringLiteral("Identifier expected"));
    case toString:
        Error(QStringLiteral("String expected"));
    case toInteger:
    case toFloat:
        Error(QStringLiteral("Number expected"));
    default:
        ErrorFmt(QStringLiteral("''%s'' expected"), {PageBytesToText(&T, 1)});
    }
}

void TCopyParser::CheckTokenSymbol(const QString &S)
{
    if (!TokenSymbolIs(S))
        ErrorFmt(QStringLiteral("%s expected"), {S});
}

void TCopyParser::Error(const QString &Ident)
{
    ErrorStr(Ident);
}

void TCopyParser::ErrorFmt(const QString &Ident, const QStringList &Args)
{
    QString text;
    qsizetype next = 0;
    for (qsizetype i = 0; i < Ident.size(); ++i) {
        const QChar c = Ident[i];
        // "%%" gives '%', and "%s" or "%d" take the next argument; a missing argument adds
        // nothing, and any other '%' stays as written. "%s expected" with {"x"} gives "x
        // expected".
        if (c == u'%' && i + 1 < Ident.size()) {
            const QChar f = Ident[i + 1];
            if (f == u'%') {
                text += u'%';
                ++i;
                continue;
            }
            if (f == u's' || f == u'd') {
                if (next < Args.size())
                    text += Args[next];
                ++next;
                ++i;
                continue;
            }
        }
        text += c;
    }
    ErrorStr(text);
}

void TCopyParser::ErrorStr(const QString &Message)
{
    throw EParserError(QStringLiteral("%1 on line %2").arg(Message).arg(SourceLine()));
}

void TCopyParser::CopyTokenToOutput()
{
    WriteOutput(FTokenPtr, FSourcePtr);
}

void TCopyParser::PassToToken(char AToken, bool Copy, std::string *Passed)
{
    // Fast path: a lone-byte kind is found with memchr instead of tokenizing.
    if (AToken != toEOF && IsLoneByteKind(AToken)) {
        // Nothing to copy to: the bytes are only passed over.
        if (!FOutString && !FOutStream)
            Copy = false;
        const char *mark = FSourcePtr;
        for (;;) {
            const size_t left = size_t(FSourceEnd - FSourcePtr);
            auto *hit = static_cast<char *>(std::memchr(FSourcePtr, AToken, left));
            if (hit) {
                // The bytes passed and the token itself, in one piece.
                if (Copy)
                    WriteOutput(mark, hit + 1);
                if (Passed)
                    Passed->append(mark, size_t(hit - mark));
                FTokenPtr = hit;
                FSourcePtr = hit + 1;
                FToken = AToken;
                return;
            }
            FSourcePtr = FSourceEnd;
            Emit(mark, FSourcePtr, Copy, Passed);
            ReadBuffer();
            mark = FSourcePtr;
            if (AtWindowEnd()) {
                FTokenPtr = FSourcePtr;
                FToken = toEOF;
                return;
            }
        }
    }
    for (;;) {
        SkipBlanks(Copy, Passed);
        // Slow path: tokens are read one by one; each token that is not the target goes to both
        // the output and Passed.
        const char kind = ReadToken(false, false);
        if (kind == AToken || kind == toEOF) {
            // The target token or end of input is copied but not added to Passed.
            if (Copy)
                WriteOutput(FTokenPtr, FSourcePtr);
            return;
        }
        Emit(FTokenPtr, FSourcePtr, Copy, Passed);
    }
}

void TCopyParser::SkipToTokenBytes(char AToken, std::string *Passed)
{
    // Nothing is copied; the bytes are only collected in Passed when it is given.
    PassToToken(AToken, false, Passed);
}

QString TCopyParser::CopyToToken(char AToken)
{
    std::string passed;
    PassToToken(AToken, true, &passed);
    return PageBytesToText(passed.data(), qsizetype(passed.size()));
}

QString TCopyParser::SkipToToken(char AToken)
{
    std::string passed;
    PassToToken(AToken, false, &passed);
    return PageBytesToText(passed.data(), qsizetype(passed.size()));
}

QString TCopyParser::PassBytes(int64_t Length, bool Copy)
{
    std::string passed;
    // Counting starts at the current token, so its bytes count toward Length; input that ends
    // early stops the pass.
    FSourcePtr = FTokenPtr;
    const char *mark = FSourcePtr;
    while (Length > 0) {
        if (AtWindowEnd()) {
            Emit(mark, FSourcePtr, Copy, &passed);
            ReadBuffer();
            mark = FSourcePtr;
            if (AtWindowEnd())
                break;
            continue;
        }
        ++FSourcePtr;
        --Length;
    }
    Emit(mark, FSourcePtr, Copy, &passed);
    // The next read starts where the pass stopped; FToken is not changed.
    FTokenPtr = FSourcePtr;
    return PageBytesToText(passed.data(), qsizetype(passed.size()));
}

QString TCopyParser::CopyTo(int32_t Length)
{
    return PassBytes(Length, true);
}

QString TCopyParser::SkipTo(int32_t Length)
{
    return PassBytes(Length, false);
}

QString TCopyParser::PassToEOL(bool Copy)
{
    std::string passed;
    FSourcePtr = FTokenPtr;
    const char *mark = FSourcePtr;
    for (;;) {
        const char c = *FSourcePtr;
        if (c == 0 && AtWindowEnd()) {
            Emit(mark, FSourcePtr, Copy, &passed);
            ReadBuffer();
            mark = FSourcePtr;
            if (AtWindowEnd())
                break;
            continue;
        }
        // The line feed is not consumed here and is left for NextToken.
        if (c == '\n')
            break;
        if (c == '\r') {
            // A carriage return is copied and consumed but left out of the returned text.
            Emit(mark, FSourcePtr, Copy, &passed);
            if (Copy)
                WriteOutput(FSourcePtr, FSourcePtr + 1);
            mark = ++FSourcePtr;
            break;
        }
        ++FSourcePtr;
    }
    Emit(mark, FSourcePtr, Copy, &passed);
    NextToken();
    return PageBytesToText(passed.data(), qsizetype(passed.size()));
}

QString TCopyParser::CopyToEOL()
{
    return PassToEOL(true);
}

QString TCopyParser::SkipToEOL()
{
    return PassToEOL(false);
}

QString TCopyParser::PassToEOF(bool Copy)
{
    std::string passed;
    FSourcePtr = FTokenPtr;
    const char *mark = FSourcePtr;
    for (;;) {
        // Takes the rest of each window whole, refilling until the input ends.
        FSourcePtr = FSourceEnd;
        Emit(mark, FSourcePtr, Copy, &passed);
        ReadBuffer();
        mark = FSourcePtr;
        if (AtWindowEnd())
            break;
    }
    FTokenPtr = FSourcePtr;
    FToken = toEOF;
    return PageBytesToText(passed.data(), qsizetype(passed.size()));
}

QString TCopyParser::CopyToEOF()
{
    return PassToEOF(true);
}

QString TCopyParser::SkipToEOF()
{
    return PassToEOF(false);
}
