/*
 * Scans HTML bytes tag by tag, splits each tag's attributes into name=value lines, and gathers the
 * page title, anchor texts and a meta-refresh target, while TLinkExtractor turns listed tag
 * attributes into resolved links. THtmlParser::Parse drives a TCopyParser over a zero-terminated
 * page, hands each start tag's raw text to THtmlTagParams, and passes every tag to HtmlTag.
 * HtmlTag forwards to the extractor and then to OnHtmlTag. THtmlTagParams splits lazily: plainly
 * written tags are read in place, other tags are rewritten into its own buffer, and its items are
 * offsets into whichever base is current. The extractor's Run resets per-page state and rebuilds
 * its tag table before each scan, and it holds an anchor's link until the end tag so it can report
 * the link with the anchor text.
 */
#include "HtmlParser.h"

#include "NewCopyPrsr.h"
#include "StrList.h"
#include "TextEncoding.h"
#include "UrlHelpers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

inline bool IsBlankOrControl(char c)
{
    // The cast makes bytes 0x80 and above count as text, so multibyte characters are never
    // trimmed.
    return static_cast<unsigned char>(c) <= 32;
}

// Size first: most tags differ in length from the names looked for.
inline bool Is(std::string_view a, std::string_view b)
{
    // Tag names are short: a loop beats a call.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Against a fixed name the comparison is a few inline instructions.
template <size_t N> inline bool Is(std::string_view a, const char (&b)[N])
{
    // N - 1 leaves out the literal's terminating zero.
    return a.size() == N - 1 && std::memcmp(a.data(), b, N - 1) == 0;
}

constexpr char AsciiUpper(char c)
{
    // ASCII letters only; every byte above 127 stays unchanged.
    return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}

constexpr std::array<char, 256> MakeUpper()
{
    std::array<char, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[size_t(c)] = AsciiUpper(char(c));
    return t;
}

// Built at compile time and indexed by the unsigned byte, so upper-casing a name is one table load
// per byte.
constexpr std::array<char, 256> Upper = MakeUpper();

// The bytes that end a name or an unquoted value in a plainly written tag:
// a blank, "=" (names only) and the quotes.
enum : uint8_t { stBlank = 1, stEq = 2, stQuote = 4 };

constexpr std::array<uint8_t, 256> MakeStops()
{
    std::array<uint8_t, 256> t{};
    // Every other byte maps to 0, so StopOf is non-zero for these four bytes only; tabs and line
    // breaks are not stops.
    t[' '] = stBlank;
    t['='] = stEq;
    t['"'] = stQuote;
    t['\''] = stQuote;
    return t;
}

constexpr std::array<uint8_t, 256> Stops = MakeStops();

inline uint8_t StopOf(char c)
{
    return Stops[static_cast<unsigned char>(c)];
}

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && IsBlankOrControl(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlankOrControl(s.back()))
        s.remove_suffix(1);
    return s;
}

inline bool SameTextAscii(std::string_view a, std::string_view b)
{
    // The comparison goes through the Upper table, so it ignores case for ASCII letters only.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper[static_cast<unsigned char>(a[i])] != Upper[static_cast<unsigned char>(b[i])])
            return false;
    return true;
}

QString ToText(std::string_view s)
{
    // Plain ASCII reads the same whatever the page's encoding.
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return PageBytesToText(s.data(), qsizetype(s.size()));
    return s.empty() ? QString() : QString::fromLatin1(s.data(), qsizetype(s.size()));
}

// Title and anchor texts: line breaks, tabs and stray tag brackets become
// blanks, runs of blanks one blank, trimmed.
QString NormalizedText(std::string_view s, std::string &out)
{
    // Never longer than the text it comes from.
    out.resize(s.size());
    char *const begin = out.data();
    char *o = begin;
    for (char c : s) {
        if (c == '\n' || c == '\t' || c == '<' || c == '>' || c == '\r')
            c = ' ';
        // A blank is skipped when the last byte written is a blank. Example: "a\n\n b" becomes "a
        // b".
        if (c == ' ' && o > begin && o[-1] == ' ')
            continue;
        *o++ = c;
    }
    return ToText(Trimmed(std::string_view(begin, size_t(o - begin))));
}

bool StartsWithHttp(const QString &s)
{
    auto starts = [&s](const char *prefix) {
        const qsizetype n = qsizetype(std::strlen(prefix));
        if (s.size() < n)
            return false;
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = s[i].unicode();
            const char16_t lower = (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
            if (lower != char16_t(prefix[i]))
                return false;
        }
        return true;
    };
    return starts("http://") || starts("https://");
}

// Whether the text holds a line break, or a "=" with a blank next to it:
// what the plain reading of attributes leaves to the general passes.
bool HasBreakOrBlankNextToEq(std::string_view t)
{
    const size_t n = t.size();
    size_t i = 0;
#if defined(__SSE2__)
    // Bit 15 of one block's masks stands next to bit 0 of the following block. carrySpace catches
    // a "=" at the start of a block that follows a blank, and carryEq catches a blank at the start
    // of a block that follows a "=".
    unsigned carrySpace = 0, carryEq = 0; // last byte of the previous block
    auto found = [&carrySpace, &carryEq](__m128i v) {
        const unsigned br = unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))));
        const unsigned eq = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('='))));
        const unsigned sp = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
        // Bit i of sp << 1 marks a blank just before position i, and bit i of sp >> 1 marks a
        // blank just after it, so eq masked with either finds "=" next to a blank within the
        // block.
        if (br || (eq & ((sp << 1) | carrySpace | (sp >> 1))) || (carryEq && (sp & 1)))
            return true;
        carrySpace = sp >> 15;
        carryEq = eq >> 15;
        return false;
    };
    for (; i + 16 <= n; i += 16)
        if (found(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t.data() + i))))
            return true;
    if (i == n)
        return false;
    // The rest as one more block, padded with 0 bytes: none of those looked for.
    alignas(16) char tail[16] = {};
    std::memcpy(tail, t.data() + i, n - i);
    // The aligned load is allowed because tail is declared alignas(16).
    return found(_mm_load_si128(reinterpret_cast<const __m128i *>(tail)));
#else
    for (; i < n; ++i) {
        const char c = t[i];
        if (c == '\r' || c == '\n')
            return true;
        // The scalar path makes the same test: a line break, a "=" with a blank on either side, or
        // a blank right after "=".
        if ((c == '=' && ((i > 0 && t[i - 1] == ' ') || (i + 1 < n && t[i + 1] == ' '))) ||
            (c == ' ' && i > 0 && t[i - 1] == '='))
            return true;
    }
    return false;
#endif
}

} // namespace

// ---- THtmlTagParams ----

void THtmlTagParams::Split() const
{
    // Every reader calls Split first, and the work is done once until FSplit is cleared.
    if (FSplit)
        return;
    FSplit = true;
    FItems.clear();
    FText.clear();
    FBase = std::string_view();
    FInPlace = false;
    const std::string_view Text = Trimmed(FRaw);
    const size_t n = Text.size();
    // An empty tag has no items. When the plain reading succeeds, its items already point into
    // Text.
    if (n == 0 || SplitPlain(Text))
        return;

    // A closing quote gets a blank after it, so that two quoted attributes
    // written without a blank between them come apart.
    FWork.resize(n + n / 2 + 1);
    char *const work = FWork.data();
    char *w = work;
    for (const char *s = Text.data(), *e = s + n; s < e;) {
        const char c = *s++;
        *w++ = c;
        if (c == '"' || c == '\'') {
            // The quoted stretch is copied whole, so quotes inside it do not open a new one. An
            // unclosed quote copies the rest of the text and adds no blank.
            const char *close = static_cast<const char *>(std::memchr(s, c, size_t(e - s)));
            const char *stop = close ? close + 1 : e;
            std::memcpy(w, s, size_t(stop - s));
            w += stop - s;
            s = stop;
            if (close)
                *w++ = ' ';
        }
    }

    // Blanks around "=" go everywhere, quoted values included (in place).
    bool blankNextToEq = false;
    // This only finds out whether any "=" has a blank next to it, so tags without one skip the
    // compaction below.
    for (const char *q = work; q < w; ++q) {
        q = static_cast<const char *>(std::memchr(q, '=', size_t(w - q)));
        if (!q)
            break;
        if ((q > work && q[-1] == ' ') || (q + 1 < w && q[1] == ' ')) {
            blankNextToEq = true;
            break;
        }
    }
    char *o = w;
    if (blankNextToEq) {
        const char *const workEnd = w;
        o = work;
        for (const char *r = work; r < workEnd;) {
            if (*r != ' ') {
                *o++ = *r++;
                continue;
            }
            const char *j = r;
            while (j < workEnd && *j == ' ')
                ++j;
            // A run of blanks is dropped when it follows a "=" already written or precedes one,
            // and is kept otherwise. Example: "a = 1 b" becomes "a=1 b".
            if (!(o > work && o[-1] == '=') && !(j < workEnd && *j == '=')) {
                std::memmove(o, r, size_t(j - r));
                o += j - r;
            }
            r = j;
        }
    }

    // Lines are never longer than the text they come from.
    FText.resize(size_t(o - work));
    char *out = FText.data();
    const char *p = work;
    const char *const end = o;
    for (;;) {
        while (p < end && IsBlankOrControl(*p))
            ++p;
        if (p == end)
            break;
        const char *const attr = p;
        const char *eq = nullptr;
        while (p < end) {
            const char c = *p;
            // Only a blank outside quotes ends an attribute. The first "=" seen marks where the
            // name ends and the value begins.
            if (c == ' ')
                break;
            if (c == '=' && !eq)
                eq = p;
            ++p;
            if (c == '"' || c == '\'') {
                const char *close = static_cast<const char *>(std::memchr(p, c, size_t(end - p)));
                const char *stop = close ? close + 1 : end;
                // When the quote came before any "=", the "=" may be found inside the quoted
                // stretch.
                if (!eq)
                    eq = static_cast<const char *>(std::memchr(p, '=', size_t(stop - p)));
                p = stop;
            }
        }
        AddLine(out, attr, eq, p);
    }
    // FText shrinks to what was written, and the item offsets now refer to it.
    FText.resize(size_t(out - FText.data()));
    FBase = FText;
}

bool THtmlTagParams::SplitPlain(std::string_view Text) const
{
    // Most tags are written name="value" name=value name, one blank apart.
    // Then the passes above change nothing and the attributes can be read
    // straight from the text. Anything else (a blank next to "=", a quote
    // inside a name or a bare value, a quoted value not followed by a blank,
    // an unclosed quote) is left to them.
    if (HasBreakOrBlankNextToEq(Text))
        return false;
    const char *const begin = Text.data();
    const char *const end = begin + Text.size();
    const char *p = begin;
    // The partial items are cleared, so the general passes start from nothing.
    auto fail = [this] {
        FItems.clear();
        return false;
    };
    for (;;) {
        while (p < end && IsBlankOrControl(*p))
            ++p;
        if (p == end)
            break;
        const char *const attr = p;
        while (p < end && !StopOf(*p))
            ++p;
        // A quote inside a name sends the tag to the general passes.
        if (p < end && StopOf(*p) == stQuote)
            return fail();
        if (p == end || *p == ' ') {
            // A bare name is an item with Eq -1 and no value.
            FItems.push_back({uint32_t(attr - begin), uint32_t(p - attr), -1, 0});
            continue;
        }
        const char *const eq = p++;
        if (p < end && (*p == '"' || *p == '\'')) {
            const char quote = *p;
            const char *const close =
                static_cast<const char *>(std::memchr(p + 1, quote, size_t(end - p - 1)));
            // A quoted value must end the text or be followed by a blank; anything else would need
            // the blank that the general pass inserts.
            if (!close || (close + 1 < end && close[1] != ' '))
                return fail();
            p = close + 1;
        } else {
            while (p < end && !(StopOf(*p) & (stBlank | stQuote)))
                ++p;
            // An unquoted value that runs into a quote is left to the general passes.
            if (p < end && *p != ' ')
                return fail();
        }
        // The value as AddLine makes it: trimmed, then one pair of quotes off.
        const std::string_view value = Trimmed(std::string_view(eq + 1, size_t(p - (eq + 1))));
        // An empty value drops the whole attribute, as AddLine does.
        if (value.empty())
            continue;
        const char *vb = value.data();
        const char *ve = vb + value.size();
        // A value that is a single quote byte, such as a="", ends up empty here, matching
        // AddLine's result for one byte.
        if ((*vb == '"' || *vb == '\'') && ve[-1] == *vb) {
            if (ve - vb >= 2) {
                ++vb;
                --ve;
            } else {
                ve = vb;
            }
        }
        // Length counts the name, the "=" and the unquoted value. Value points past the opening
        // quote, so the name and the value need not be adjacent in Text; Line therefore joins them
        // before it returns whole lines.
        FItems.push_back({uint32_t(attr - begin), uint32_t((eq + 1 - attr) + (ve - vb)), int32_t(eq - attr),
                          uint32_t(vb - begin)});
    }
    // No copy is made; FInPlace tells Line to build contiguous lines first.
    FBase = Text;
    FInPlace = true;
    return true;
}

void THtmlTagParams::AddLine(char *&Out, const char *Attr, const char *Eq, const char *End) const
{
    char *const text = FText.data();
    const auto start = uint32_t(Out - text);
    // Without "=", the attribute is copied exactly as written.
    if (!Eq) {
        std::memcpy(Out, Attr, size_t(End - Attr));
        Out += End - Attr;
        FItems.push_back({start, uint32_t(Out - text) - start, -1, 0});
        return;
    }
    const std::string_view trimmed = Trimmed(std::string_view(Eq + 1, size_t(End - (Eq + 1))));
    // A value that is empty after trimming leaves the attribute out entirely.
    if (trimmed.empty())
        return;
    const char *vb = trimmed.data();
    const char *ve = vb + trimmed.size();
    std::memcpy(Out, Attr, size_t(Eq + 1 - Attr));
    Out += Eq + 1 - Attr;
    char *const value = Out;
    // Carriage returns and line feeds inside the value are dropped. Example: "a\r\nb" is copied as
    // "ab".
    for (const char *c = vb; c < ve;) {
        const char *cr = static_cast<const char *>(std::memchr(c, '\r', size_t(ve - c)));
        const char *lf = static_cast<const char *>(std::memchr(c, '\n', size_t((cr ? cr : ve) - c)));
        const char *stop = lf ? lf : (cr ? cr : ve);
        std::memcpy(Out, c, size_t(stop - c));
        Out += stop - c;
        c = stop < ve ? stop + 1 : ve;
    }
    const size_t length = size_t(Out - value);
    // One pair of matching quotes is removed after the breaks, by shifting the inside left one
    // byte. A lone quote leaves an empty value.
    if (length > 0 && (value[0] == '"' || value[0] == '\'') && value[length - 1] == value[0]) {
        if (length >= 2)
            std::memmove(value, value + 1, length - 2);
        Out = value + (length >= 2 ? length - 2 : 0);
    }
    // In FText the value starts right after the "=", so each line is contiguous.
    FItems.push_back({start, uint32_t(Out - text) - start, int32_t(Eq - Attr), uint32_t(value - text)});
}

// Rewrites in-place items into FText as whole lines and repoints Start and Value there; it
// modifies state through a const method.
void THtmlTagParams::JoinLines() const
{
    // Each line is as long as its name, "=" and value together.
    size_t size = 0;
    for (const TItem &item : FItems)
        size += item.Length;
    FText.resize(size);
    char *out = FText.data();
    for (TItem &item : FItems) {
        const auto start = uint32_t(out - FText.data());
        if (item.Eq < 0) {
            std::memcpy(out, FBase.data() + item.Start, item.Length);
        } else {
            std::memcpy(out, FBase.data() + item.Start, size_t(item.Eq) + 1);
            // The value part is Length - Eq - 1 bytes, taken from where the plain reading found
            // it.
            std::memcpy(out + item.Eq + 1, FBase.data() + item.Value, item.Length - size_t(item.Eq) - 1);
            item.Value = start + uint32_t(item.Eq) + 1;
        }
        item.Start = start;
        out += item.Length;
    }
    FBase = FText;
    FInPlace = false;
}

std::string_view THtmlTagParams::Line(int Index) const
{
    Split();
    // In-place items may have a gap between the "=" and the value, so they are joined before a
    // whole line is returned.
    if (FInPlace)
        JoinLines();
    ++FLinesRead;
    // Index is not checked and must be below Count().
    const TItem &item = FItems[size_t(Index)];
    return FBase.substr(item.Start, item.Length);
}

bool THtmlTagParams::NameOf(int Index, std::string_view &Name) const
{
    std::string_view value;
    return Attribute(Index, Name, value);
}

bool THtmlTagParams::Attribute(int Index, std::string_view &Name, std::string_view &Value) const
{
    Split();
    ++FLinesRead;
    const TItem &item = FItems[size_t(Index)];
    // Attribute reads name and value through their own offsets, so it works on either base without
    // joining; bare names give false.
    if (item.Eq < 0)
        return false;
    Name = FBase.substr(item.Start, size_t(item.Eq));
    Value = FBase.substr(item.Value, item.Length - size_t(item.Eq) - 1);
    return true;
}

std::string_view THtmlTagParams::Value(std::string_view Name) const
{
    Split();
    // The first item in tag order whose untrimmed name matches, ignoring ASCII case. Empty values
    // were dropped, so an empty result means the attribute is absent.
    for (const TItem &item : FItems) {
        ++FLinesRead;
        if (item.Eq < 0)
            continue;
        if (SameTextAscii(FBase.substr(item.Start, size_t(item.Eq)), Name))
            return FBase.substr(item.Value, item.Length - size_t(item.Eq) - 1);
    }
    return std::string_view();
}

QStringList THtmlTagParams::ToStringList() const
{
    QStringList list;
    list.reserve(Count());
    // Line joins in-place items, so after this call the items refer to FText.
    for (int i = 0; i < Count(); ++i)
        list << ToText(Line(i));
    return list;
}

// ---- THtmlParser ----

THtmlParser::THtmlParser() = default;
THtmlParser::~THtmlParser() = default;

bool THtmlParser::Parse()
{
    QByteArray text;
    for (const QString &line : FHtmlSource) {
        // Each source line is encoded and followed by a line feed, including the last one.
        text += EncodeAnsiText(line);
        text += '\n';
    }
    return Parse(text);
}

bool THtmlParser::Parse(const QString &Html)
{
    return Parse(EncodeAnsiText(Html));
}

inline std::string_view THtmlParser::UpperName(bool EndTag, std::string_view Name)
{
    const size_t size = Name.size() + (EndTag ? 1 : 0);
    // Short names use the fixed buffer and longer ones use FLongName. The returned view is only
    // valid until the next call. Example: the end tag "/a" becomes "/A".
    char *const out = size <= sizeof(FShortName) ? FShortName : (FLongName.resize(size), FLongName.data());
    char *o = out;
    if (EndTag)
        *o++ = '/';
    for (const char c : Name)
        *o++ = Upper[static_cast<unsigned char>(c)];
    return std::string_view(out, size);
}

bool THtmlParser::Parse(const QByteArray &Html)
{
    FTextAnchor = -1;
    FTitle.clear();
    FRedirectUrl.clear();
    if (Html.isEmpty())
        return false;

    // The page is scanned where it lies, with the 0 a byte array keeps after
    // its bytes ending the scan; bytes borrowed from elsewhere may have none.
    QByteArray page = Html;
    if (!page.data_ptr().isMutable())
        page.detach();
    // Reading one byte past the end is allowed because of the zero that QByteArray keeps after its
    // own data. When that byte is not zero, a deep copy brings its own terminating zero.
    if (page.constData()[page.size()] != 0)
        page = QByteArray(Html.constData(), Html.size());
    // The text passed is kept only while a title or an anchor is open: no
    // other text is ever read back.
    std::string collected;
    FStringStream = &collected;
    TCopyParser parser(page.constData(), page.size(), nullptr);
    FParser = &parser;
    // The reset clears both pointers on every exit, including the early stop and an exception, so
    // HtmlTag never reaches the local stream or parser after Parse returns.
    struct TReset {
        std::string *&Stream;
        TCopyParser *&Parser;
        ~TReset()
        {
            Stream = nullptr;
            Parser = nullptr;
        }
    } reset{FStringStream, FParser};

    int scriptDepth = 0;
    for (unsigned tags = 0;; ++tags) {
        // Stopped is polled once every 256 tags, and a stop makes Parse return false.
        if (Stopped && (tags & 255) == 0 && Stopped())
            return false;
        // Text between tags is passed over up to the next "<"; it is copied only while an output
        // string is set.
        if (parser.Token() != toEOF && parser.Token() != '<')
            parser.CopyToTokenBytes('<', nullptr);
        if (parser.Token() == toEOF)
            break;
        parser.SkipToken(false);
        const std::string_view token = parser.TokenBytes();
        if (token.empty())
            continue;
        const char first = token.front();
        if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) {
            const std::string_view name = UpperName(false, token);
            // The script tag itself is read once here, and the continue below skips the second
            // ReadTag. scriptDepth only takes the values 0 and 1.
            if (scriptDepth == 0 && Is(name, "SCRIPT")) {
                scriptDepth = 1;
                ReadTag(parser, name);
            }
            // Tags written inside a script are script text.
            if (scriptDepth > 0)
                continue;
            ReadTag(parser, name);
        } else if (first == '/') {
            parser.SkipToken(true);
            const std::string_view name = UpperName(true, parser.TokenBytes());
            // Inside a script, end tags are ignored except "/SCRIPT". Because the depth returns to
            // 0 first, the "/SCRIPT" end tag itself is reported.
            if (scriptDepth > 0 && Is(name, "/SCRIPT"))
                --scriptDepth;
            if (scriptDepth == 0)
                HtmlTag(name, nullptr);
        } else if (first == '!') {
            parser.SkipToken(true);
            // For "<!-", passing to ">" repeats until the passed text ends with "--", so a ">"
            // inside a comment does not end the comment.
            if (parser.Token() == '-') {
                std::string_view passed;
                do
                    passed = parser.SkipToTokenView('>', FPassed);
                while (parser.Token() != toEOF &&
                       !(passed.size() >= 2 && passed.substr(passed.size() - 2) == "--"));
            }
        }
    }
    return true;
}

void THtmlParser::ReadTag(TCopyParser &Parser, std::string_view Name)
{
    // The raw text up to ">" becomes the parameters, which are split only when read.
    FParams.Assign(Parser.SkipToTokenView('>', FPassed));
    HtmlTag(Name, &FParams);
}

inline THtmlParser::TTagKind THtmlParser::KindOf(std::string_view Tag)
{
    // Branching on the length first means each name is compared with at most two candidates. Names
    // arrive upper-cased.
    switch (Tag.size()) {
    case 1:
        return Tag[0] == 'A' ? tkA : tkOther;
    case 2:
        return Is(Tag, "/A") ? tkEndA : tkOther;
    case 3:
        return Is(Tag, "IMG") ? tkImg : tkOther;
    case 4:
        return Is(Tag, "META") ? tkMeta : Is(Tag, "BASE") ? tkBase : tkOther;
    case 5:
        return Is(Tag, "TITLE") ? tkTitle : tkOther;
    case 6:
        return Is(Tag, "/TITLE") ? tkEndTitle : tkOther;
    case 7:
        return Is(Tag, "REFRESH") ? tkRefresh : tkOther;
    default:
        return tkOther;
    }
}

void THtmlParser::HtmlTag(std::string_view Tag, const THtmlTagParams *TagParams)
{
    TTagKind kind = KindOf(Tag);
    // An opening title or anchor restarts collection, so a second <A> before </A> discards the
    // text of the first.
    if (kind == tkTitle || kind == tkA) {
        // The text from here on: what came before is never read.
        FStringStream->clear();
        FTextAnchor = 1;
        FParser->SetOutputString(FStringStream);
    } else if ((kind == tkEndTitle || kind == tkEndA) && FTextAnchor >= 0) {
        // Leaves out the "<" of the end tag.
        const qsizetype count = std::max<qsizetype>(0, qsizetype(FStringStream->size()) - FTextAnchor);
        QString text = NormalizedText(
            std::string_view(FStringStream->data() + FTextAnchor - 1, size_t(count)), FNormalized);
        if (kind == tkEndA)
            FAnchorText = std::move(text);
        else
            FTitle = std::move(text);
        FTextAnchor = -1;
        FParser->SetOutputString(nullptr);
        FStringStream->clear();
    }
    // Example: CONTENT "5; URL=/next" loses everything up to ";", then everything up to "=",
    // leaving "/next". The tag is then renamed REFRESH so the extractor treats it as a redirect.
    if (kind == tkMeta && TagParams && SameTextAscii(Trimmed(TagParams->Value("HTTP-EQUIV")), "REFRESH")) {
        std::string_view content = Trimmed(TagParams->Value("CONTENT"));
        const size_t semi = content.find(';');
        if (semi != std::string_view::npos)
            content.remove_prefix(semi + 1);
        const size_t eq = content.find('=');
        if (eq != std::string_view::npos)
            content.remove_prefix(eq + 1);
        FRedirectUrl = ToText(Trimmed(content));
        Tag = "REFRESH";
        kind = tkRefresh;
    }
    // The extractor sees the tag before OnHtmlTag. OnHtmlTag gets lines from ToStringList, which
    // joins in-place items.
    if (FExtractor)
        FExtractor->HtmlTag(Tag, kind, TagParams);
    if (OnHtmlTag) {
        const QString tag = ToText(Tag).toUpper();
        if (TagParams) {
            const QStringList params = TagParams->ToStringList();
            OnHtmlTag(tag, &params);
        } else {
            OnHtmlTag(tag, nullptr);
        }
    }
}

// ---- TLinkExtractor ----

TLinkExtractor::TLinkExtractor() : FHtmlParser(std::make_unique<THtmlParser>())
{
    FHtmlParser->FExtractor = this;
    // Each entry names a tag followed by the attributes that carry links in it.
    FTags << QStringLiteral("A HREF") << QStringLiteral("AREA HREF") << QStringLiteral("BGSOUND SRC")
          << QStringLiteral("BODY BACKGROUND") << QStringLiteral("EMBED SRC") << QStringLiteral("FORM TARGET")
          << QStringLiteral("FRAME SRC") << QStringLiteral("IFRAME SRC") << QStringLiteral("IMG SRC")
          << QStringLiteral("INPUT SRC") << QStringLiteral("ISINDEX ACTION") << QStringLiteral("LINK HREF")
          << QStringLiteral("META URL") << QStringLiteral("OBJECT CLASSID CODEBASE DATA NAME USEMAP")
          << QStringLiteral("SCRIPT SRC") << QStringLiteral("TD BACKGROUND")
          << QStringLiteral("TH BACKGROUND");
}

TLinkExtractor::~TLinkExtractor()
{
    // Clears the parser's back-pointer to this extractor.
    FHtmlParser->FExtractor = nullptr;
}

void TLinkExtractor::BuildParsedTags()
{
    FParsedTags.clear();
    for (const QString &line : FTags) {
        const QStringList items = SplitCommaText(line);
        // Entries without at least one attribute are skipped.
        if (items.size() < 2)
            continue;
        TParsedTag tag;
        tag.Name = items[0].trimmed().toUpper().toStdString();
        for (qsizetype i = 1; i < items.size(); ++i) {
            const QString attr = items[i].trimmed().toUpper();
            tag.Attrs.push_back({attr.toStdString(), QString()});
        }
        std::stable_sort(tag.Attrs.begin(), tag.Attrs.end(),
                         [](const TParsedAttr &a, const TParsedAttr &b) { return a.Name < b.Name; });
        for (TParsedAttr &attr : tag.Attrs)
            attr.TagText = QString::fromStdString(tag.Name + ' ' + attr.Name);
        FParsedTags.push_back(std::move(tag));
    }
    std::stable_sort(FParsedTags.begin(), FParsedTags.end(),
                     [](const TParsedTag &a, const TParsedTag &b) { return a.Name < b.Name; });
    // Sorting keeps names with the same first byte together, so each byte maps to a half-open
    // range of table positions. Example: when "A" and "AREA" sort to positions 0 and 1, byte 'A'
    // maps to {0, 2}; unused bytes stay {0, 0}.
    FTagIndex.fill({0, 0});
    for (size_t i = 0; i < FParsedTags.size(); ++i) {
        if (FParsedTags[i].Name.empty())
            continue;
        auto &range = FTagIndex[static_cast<unsigned char>(FParsedTags[i].Name.front())];
        if (range.second == 0)
            range.first = uint32_t(i);
        range.second = uint32_t(i + 1);
    }
}

const TLinkExtractor::TParsedTag *TLinkExtractor::FindTag(std::string_view Name) const
{
    if (Name.empty())
        return nullptr;
    // The first of equal names in the sorted table, as a binary search finds it.
    const auto [from, to] = FTagIndex[static_cast<unsigned char>(Name.front())];
    // A linear exact match inside the bucket; names are already upper-case, and later duplicates
    // are never reached.
    for (uint32_t i = from; i < to; ++i)
        if (Is(FParsedTags[i].Name, Name))
            return &FParsedTags[i];
    return nullptr;
}

int TLinkExtractor::FindAttr(const TParsedTag &Tag, std::string_view Name)
{
    // The table's names are upper-cased already.
    for (size_t i = 0; i < Tag.Attrs.size(); ++i)
        if (SameTextAscii(Tag.Attrs[i].Name, Name))
            return int(i);
    return -1;
}

template <typename TScan> bool TLinkExtractor::Run(QStringList *Links, TScan Scan)
{
    // The table is rebuilt on every run, so changes to FTags take effect. The effective base
    // starts as the page address until a BASE tag changes it.
    BuildParsedTags();
    FBaseUrl2 = FBaseUrl;
    FResolver.SetBaseUrl(FBaseUrl2);
    FLinks = Links;
    // An anchor left open by an earlier page belongs to that page.
    FSaveAnchorLink.clear();
    FSaveTagName.clear();
    FSaveAnchorHref = false;
    FSaveAnchorCanonical.clear();
    FImgSrc.clear();
    FHtmlParser->SetBufferSize(FBufferSize);
    struct TReset {
        QStringList *&Links;
        ~TReset() { Links = nullptr; }
    } reset{FLinks};
    // The reset clears FLinks when the scan ends, so no pointer to the caller's list outlives the
    // call.
    return Scan();
}

bool TLinkExtractor::Extract(QStringList *Links)
{
    return Run(Links, [this] { return FHtmlParser->Parse(); });
}

bool TLinkExtractor::Extract(QStringList *Links, const QByteArray &Html)
{
    return Run(Links, [this, &Html] { return FHtmlParser->Parse(Html); });
}

void TLinkExtractor::HtmlTag(std::string_view Tag, THtmlParser::TTagKind Kind,
                             const THtmlTagParams *TagParams)
{
    if (Kind == THtmlParser::tkRefresh) {
        QString resolved;
        // The redirect is resolved against the page address, not the BASE one, and cleared when
        // combining fails.
        FHtmlParser->FRedirectUrl =
            CombineUrl(FBaseUrl, FHtmlParser->FRedirectUrl, resolved) ? resolved : QString();
    } else if (Kind == THtmlParser::tkBase && TagParams) {
        const QString href = ToText(TagParams->Value("HREF"));
        if (href.isEmpty()) {
            // A BASE without an HREF restores the page address as the base.
            FBaseUrl2 = FBaseUrl;
        } else {
            // A relative BASE ("/" on many script-built sites) is meant
            // against the page address.
            QString resolved;
            FBaseUrl2 = CombineUrl(FBaseUrl, href, resolved) ? resolved : href;
        }
        FResolver.SetBaseUrl(FBaseUrl2);
    }

    if (TagParams) {
        if (const TParsedTag *parsed = FindTag(Tag)) {
            // A listed name takes the value of the first line named exactly
            // so (ASCII case aside); a name with blanks around it is not, and
            // that line may come later. One pass finds those values, so each
            // line is looked up once however many repeat a name.
            const size_t attrs = parsed->Attrs.size();
            if (FFirstValues.size() < attrs)
                FFirstValues.resize(attrs);
            for (size_t a = 0; a < attrs; ++a)
                FFirstValues[a] = TFirstValue();
            const int count = TagParams->Count();
            // Per line, the table entry its name (trimmed) stands for, or -1;
            // the first pass finds it for the names that need no trimming.
            FLineAttrs.resize(size_t(count));
            // Example: a line named "HREF\t" does not match exactly, so it gets its index from the
            // trimmed lookup and takes the value of an exactly named HREF line, if there is one.
            // With no such line the value is empty and nothing is reported.
            for (int k = 0; k < count; ++k) {
                std::string_view lineName, lineValue;
                if (!TagParams->Attribute(k, lineName, lineValue)) {
                    FLineAttrs[size_t(k)] = -1;
                    continue;
                }
                const int index = FindAttr(*parsed, lineName);
                if (index >= 0 && !FFirstValues[size_t(index)].Found)
                    FFirstValues[size_t(index)] = {lineValue, true};
                const std::string_view name = Trimmed(lineName);
                FLineAttrs[size_t(k)] = name.size() == lineName.size() ? index
                                        : name.empty()                 ? -1
                                                                       : FindAttr(*parsed, name);
            }
            // Every line that maps to an attribute reports that attribute's first value, so an
            // attribute written twice reports the same link twice.
            for (int i = 0; i < count; ++i) {
                const int index = FLineAttrs[size_t(i)];
                if (index < 0)
                    continue;
                const TParsedAttr *const attr = &parsed->Attrs[size_t(index)];
                const std::string_view value = FFirstValues[size_t(index)].Value;
                if (value.empty())
                    continue;
                // Such links never come out as http or https.
                if (TUrlResolver::HasOtherScheme(value))
                    continue;
                QString link, canonical;
                // When the fast resolution fails, the value is combined with the effective base,
                // or kept as written if combining fails. Links other than http or https are
                // dropped, and the fragment is cut off.
                if (!FResolver.ResolveFast(value, link, canonical)) {
                    const QString written = ToText(value);
                    if (!CombineUrl(FBaseUrl2, written, link))
                        link = written;
                    if (!StartsWithHttp(link))
                        continue;
                    const qsizetype hash = link.indexOf(u'#');
                    if (hash >= 0)
                        link.truncate(hash);
                }
                // Only an image inside an anchor opened by HREF is remembered, and the last such
                // image wins.
                if (Kind == THtmlParser::tkImg && FSaveAnchorHref)
                    FImgSrc = link;
                // Other tags report at once. An anchor's link waits for </A>, and an anchor never
                // closed is dropped when the next run starts.
                if (Kind != THtmlParser::tkA) {
                    ReportLink(link, attr->TagText, QString(), QString(), canonical);
                } else {
                    FSaveAnchorLink = std::move(link);
                    FSaveTagName = attr->TagText;
                    FSaveAnchorHref = attr->Name == "HREF";
                    FSaveAnchorCanonical = std::move(canonical);
                    // An image seen before this anchor opened is not inside it.
                    FImgSrc.clear();
                }
            }
        }
    }

    if (Kind == THtmlParser::tkEndA && !FSaveAnchorLink.isEmpty()) {
        // exchange both takes the held values and empties them, so a second </A> reports nothing.
        const QString link = std::exchange(FSaveAnchorLink, QString());
        const QString tagText = std::exchange(FSaveTagName, QString());
        FSaveAnchorHref = false;
        const QString imgSrc = std::exchange(FImgSrc, QString());
        const QString canonical = std::exchange(FSaveAnchorCanonical, QString());
        ReportLink(link, tagText, FHtmlParser->AnchorText(), imgSrc, canonical);
    }
}

void TLinkExtractor::ReportLink(const QString &Link, const QString &TagText, const QString &AnchorText,
                                const QString &ImgSrc, const QString &Canonical)
{
    if (OnLink) {
        // The texts are handed on as they are where nothing needs changing:
        // no copy, so no reference count touched per link. Entities all
        // begin with "&"; most anchor texts have none.
        QString decoded, canonical;
        if (!AnchorText.isEmpty() && AnchorText.contains(u'&'))
            decoded = DecodeHtmlEntities(AnchorText);
        // Only a null Canonical is computed here; an empty but non-null one is passed on as it is.
        if (Canonical.isNull())
            canonical = CanonicalizeUrl(Link);
        OnLink(this, Canonical.isNull() ? canonical : Canonical, TagText,
               decoded.isNull() ? AnchorText : decoded, ImgSrc);
    }
    // The plain link is appended whether or not OnLink is set.
    if (FLinks)
        FLinks->append(Link);
}
