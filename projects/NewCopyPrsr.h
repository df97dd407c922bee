#pragma once

#include "PLException.h"

#include <QString>
#include <QStringList>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class QIODevice;

// What a byte may be in a symbol, looked up by the tokenizer's inline parts.
namespace CopyParserKinds
{
enum : uint8_t { SymbolStart = 1, SymbolChar = 2 };

constexpr std::array<uint8_t, 256> Make()
{
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')
            t[size_t(c)] = SymbolStart | SymbolChar;
        else if (c >= '0' && c <= '9')
            t[size_t(c)] = SymbolChar;
    }
    return t;
}

inline constexpr std::array<uint8_t, 256> Table = Make();
} // namespace CopyParserKinds

// Raised by the copy parser; the text ends in " on line " and the line number.
class EParserError : public Exception
{
public:
    using Exception::Exception;
};

// Token kinds besides the single-byte tokens, whose kind is the byte itself.
constexpr char toEOF = 0;
constexpr char toSymbol = 1;
constexpr char toString = 2;
constexpr char toInteger = 3;
constexpr char toFloat = 4;

// Buffered byte tokenizer over an input stream that can copy what it passes
// into an output stream. A symbol is a letter or "_" followed by letters,
// digits and "_"; bytes 0 to 32 are blanks (a 0 is an ordinary byte of the
// input); every other byte is a token of its own. Text handed out is decoded as UTF-8,
// else Windows-1252.
class TCopyParser
{
public:
    // Reads the first token; the blanks before it are copied, the token is not.
    TCopyParser(QIODevice *Stream, QIODevice *OutStream, int ParseBufSize);
    // Scans Size bytes at Data in place, as one window: Data[Size] must be a
    // 0 and the bytes must stay while the parser runs (nothing is written).
    TCopyParser(const char *Data, qsizetype Size, QIODevice *OutStream);
    // Leaves the input stream at the first byte of the current token.
    ~TCopyParser();
    TCopyParser(const TCopyParser &) = delete;
    TCopyParser &operator=(const TCopyParser &) = delete;

    char NextToken() { return ReadToken(true, true); }
    char SkipToken(bool CopyBlanks) { return ReadToken(CopyBlanks, false); }

    QString TokenString() const;
    bool TokenSymbolIs(const QString &S) const;
    QString TokenComponentIdent();
    int32_t TokenInt() const;
    double TokenFloat() const;
    qint64 SourcePos() const;

    void CheckToken(char T);
    void CheckTokenSymbol(const QString &S);
    [[noreturn]] void Error(const QString &Ident);
    // Ident holds "%s" / "%d" placeholders, filled from Args in order.
    [[noreturn]] void ErrorFmt(const QString &Ident, const QStringList &Args);
    [[noreturn]] void ErrorStr(const QString &Message);

    void CopyTokenToOutput();
    QString CopyToToken(char AToken);
    QString SkipToToken(char AToken);
    QString CopyTo(int32_t Length);
    QString SkipTo(int32_t Length);
    QString CopyToEOL();
    QString SkipToEOL();
    QString CopyToEOF();
    QString SkipToEOF();

    // Byte forms for the HTML scanner: the bytes passed (without AToken) are
    // appended to Passed when it is given.
    void CopyToTokenBytes(char AToken, std::string *Passed)
    {
        // The common case inline: a byte kind found in the window, nothing
        // to copy to and nothing to gather.
        if (!Passed && !FOutString && !FOutStream && IsByteKind(AToken) && FindInWindow(AToken))
            return;
        PassToToken(AToken, true, Passed);
    }
    void SkipToTokenBytes(char AToken, std::string *Passed);
    // SkipToTokenBytes without the copy: a view of the bytes passed while
    // they lie in the current window, else of Spare, which gathers them.
    // Valid until the next operation.
    std::string_view SkipToTokenView(char AToken, std::string &Spare)
    {
        const char *const from = FSourcePtr;
        if (IsByteKind(AToken) && FindInWindow(AToken))
            return std::string_view(from, size_t(FTokenPtr - from));
        Spare.clear();
        PassToToken(AToken, false, &Spare);
        return Spare;
    }
    // The current token's bytes; valid until the next operation.
    std::string_view TokenBytes() const { return std::string_view(FTokenPtr, FSourcePtr - FTokenPtr); }

    QIODevice *OutputStream() const { return FOutStream; }
    void SetOutputStream(QIODevice *Value) { FOutStream = Value; }
    // Copied bytes go here instead of the output stream while set (null:
    // the stream again): an append without a device's bookkeeping.
    void SetOutputString(std::string *Value) { FOutString = Value; }
    int32_t SourceLine() const;
    char Token() const { return FToken; }

private:
    // A kind whose token is always that one byte wherever it stands
    // (neither a blank nor a symbol character), so a byte search finds it.
    static constexpr bool IsByteKind(char Kind)
    {
        const auto c = static_cast<unsigned char>(Kind);
        return c > 32 &&
               !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_');
    }
    // Moves to the next AToken, a byte kind, when the window holds one.
    bool FindInWindow(char AToken)
    {
        char *from = FSourcePtr;
#if defined(__SSE2__)
        // Tags and the text between them are short: the next 16 bytes
        // hold the byte more often than not.
        if (FSourceEnd - from >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
            if (const unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(AToken))))) {
                FTokenPtr = from + std::countr_zero(m);
                FSourcePtr = FTokenPtr + 1;
                FToken = AToken;
                return true;
            }
            from += 16;
        }
#endif
        auto *hit = static_cast<char *>(std::memchr(from, AToken, size_t(FSourceEnd - from)));
        if (!hit)
            return false;
        FTokenPtr = hit;
        FSourcePtr = hit + 1;
        FToken = AToken;
        return true;
    }
    // The 0 that marks the end of the bytes read so far is reached.
    bool AtWindowEnd() const
    {
        return FSourcePtr >= FSourceEnd;
    }
    void ReadBuffer();
    void SkipBlanks(bool Copy, std::string *Passed);
    char ReadToken(bool CopyBlanks, bool CopyToken)
    {
        if (static_cast<unsigned char>(*FSourcePtr) <= 32)
            SkipBlanks(CopyBlanks, nullptr);
        FTokenPtr = FSourcePtr;
        char *p = FSourcePtr;
        const auto c = static_cast<unsigned char>(*p);
        char kind;
        if (c == 0) {
            kind = toEOF; // only at the window's end: a 0 inside it is a blank
        } else if (CopyParserKinds::Table[c] & CopyParserKinds::SymbolStart) {
            ++p;
            while (CopyParserKinds::Table[static_cast<unsigned char>(*p)] & CopyParserKinds::SymbolChar)
                ++p;
            kind = toSymbol;
        } else {
            ++p;
            kind = static_cast<char>(c);
        }
        FSourcePtr = p;
        if (CopyToken)
            WriteOutput(FTokenPtr, FSourcePtr);
        FToken = kind;
        return kind;
    }
    void PassToToken(char AToken, bool Copy, std::string *Passed);
    QString PassBytes(int64_t Length, bool Copy);
    QString PassToEOL(bool Copy);
    QString PassToEOF(bool Copy);
    void WriteOutput(const char *From, const char *To);
    void Emit(const char *From, const char *To, bool Copy, std::string *Passed);

    QIODevice *FStream;
    QIODevice *FOutStream;
    std::string *FOutString = nullptr;
    qint64 FOrigin = 0;
    std::unique_ptr<char[]> FBuffer;
    char *FBufPtr;
    char *FBufEnd;
    char *FSourcePtr;
    char *FSourceEnd;
    char *FTokenPtr;
    char *FStringPtr;
    // Lines up to FLineMark; the rest is counted when asked for.
    mutable int32_t FSourceLine = 1;
    mutable char *FLineMark;
    char FSaveChar = 0;
    char FToken = toEOF;
    int32_t FParseBufSize;
    // The whole input lies in one window outside FBuffer: there is nothing
    // to read after it.
    bool FInPlace = false;
    const char *FInPlaceData = nullptr;
    // Whether a 0 byte stands inside the current window (the input ends there).
};

// Page bytes as text: UTF-8 when valid, else Windows-1252.
QString PageBytesToText(const char *Data, qsizetype Size);
