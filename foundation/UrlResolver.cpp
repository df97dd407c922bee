#include "UrlResolver.h"

#include "UrlHelpers.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

enum : uint8_t {
    ccPlain = 1,  // copied by CombineUrl as it stands
    ccHost = 2,   // a host name character taken as it stands
    ccScheme = 4, // may follow the first letter of a scheme
    ccAlpha = 8,
    ccHex = 16,
    ccMark = 32, // "/", "?", "#", "%" or "&": looked at by the scan
};

constexpr std::array<uint8_t, 128> MakeClasses()
{
    std::array<uint8_t, 128> t{};
    for (int c = 0x21; c < 0x7F; ++c)
        t[size_t(c)] = ccPlain;
    // Escaped by CombineUrl, or "\" which it reads as "/".
    for (char c : {'"', '<', '>', '\\', '^', '`', '{', '|', '}'})
        t[size_t(c)] = 0;
    for (int c = 'a'; c <= 'z'; ++c) {
        t[size_t(c)] |= ccHost | ccScheme | ccAlpha;
        t[size_t(c - 32)] |= ccHost | ccScheme | ccAlpha;
    }
    for (int c = '0'; c <= '9'; ++c)
        t[size_t(c)] |= ccHost | ccScheme | ccHex;
    for (int c = 'a'; c <= 'f'; ++c) {
        t[size_t(c)] |= ccHex;
        t[size_t(c - 32)] |= ccHex;
    }
    t['.'] |= ccHost | ccScheme;
    t['-'] |= ccHost | ccScheme;
    t['_'] |= ccHost;
    t['+'] |= ccScheme;
    for (char c : {'/', '?', '#', '%', '&'})
        t[size_t(c)] |= ccMark;
    return t;
}

constexpr std::array<uint8_t, 128> Classes = MakeClasses();

template <typename TChar> inline unsigned Code(TChar c)
{
    if constexpr (sizeof(TChar) == 1)
        return static_cast<unsigned char>(c);
    else
        return unsigned(c);
}

template <typename TChar> inline bool Has(TChar c, uint8_t what)
{
    const unsigned u = Code(c);
    return u < 128 && (Classes[u] & what);
}

// 1 for a scheme written "http", 2 for "https" (any letter case), else 0.
template <typename TChar> int HttpScheme(const TChar *s, qsizetype n)
{
    auto lower = [](TChar c) { return Code(c) | 0x20u; };
    if (n < 4 || lower(s[0]) != 'h' || lower(s[1]) != 't' || lower(s[2]) != 't' || lower(s[3]) != 'p')
        return 0;
    if (n == 4)
        return 1;
    return n == 5 && lower(s[4]) == 's' ? 2 : 0;
}

// Whether s[b, e) is a "." or ".." path segment.
template <typename TChar> inline bool IsDotSegment(const TChar *s, qsizetype b, qsizetype e)
{
    return (e - b == 1 && s[b] == TChar('.')) || (e - b == 2 && s[b] == TChar('.') && s[b + 1] == TChar('.'));
}

inline char16_t *Put(char16_t *o, const QString &s)
{
    std::memcpy(o, s.utf16(), size_t(s.size()) * sizeof(char16_t));
    return o + s.size();
}

#if defined(__SSE2__)
// One bit for each of the 16 bytes at s that the scan must look at: not
// plain, or a mark. Links have few, so most of a link is passed over here.
inline unsigned NotOrdinary16(const char *s)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    const __m128i plain =
        _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
    auto is = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i other = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_or_si128(is('"'), is('<')), _mm_or_si128(is('>'), is('\\'))),
                     _mm_or_si128(_mm_or_si128(is('^'), is('`')), _mm_or_si128(is('{'), is('|')))),
        _mm_or_si128(_mm_or_si128(_mm_or_si128(is('}'), is('/')), _mm_or_si128(is('?'), is('#'))),
                     _mm_or_si128(is('%'), is('&'))));
    return unsigned(_mm_movemask_epi8(_mm_andnot_si128(other, plain))) ^ 0xFFFFu;
}
#endif

inline bool IsOrdinary(unsigned c)
{
    return c < 128 && (Classes[c] & (ccPlain | ccMark)) == ccPlain;
}

// Calls Visit(i) for each character of s[0, n) that is not ordinary, in
// order, while it answers 0; returns the last answer (0 at the end).
template <typename TChar, typename TVisit>
inline int ForEachNotOrdinary(const TChar *s, qsizetype n, TVisit Visit)
{
    qsizetype i = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(TChar) == 1) {
        for (; i + 16 <= n; i += 16)
            for (unsigned m = NotOrdinary16(s + i); m; m &= m - 1)
                if (const int r = Visit(i + std::countr_zero(m)))
                    return r;
    }
#endif
    for (; i < n; ++i)
        if (!IsOrdinary(Code(s[i])))
            if (const int r = Visit(i))
                return r;
    return 0;
}

// Whether s[0, n) is the scheme name Lower in any letter case.
inline bool SchemeIs(const char *s, size_t n, std::string_view Lower)
{
    if (n != Lower.size())
        return false;
    for (size_t i = 0; i < n; ++i)
        if ((static_cast<unsigned char>(s[i]) | 0x20u) != static_cast<unsigned char>(Lower[i]))
            return false;
    return true;
}

template <typename TChar> inline char16_t *Put(char16_t *o, const TChar *s, qsizetype n)
{
#if defined(__SSE2__)
    if constexpr (sizeof(TChar) == 1) {
        // ASCII only here, so widening is a zero extension.
        const __m128i zero = _mm_setzero_si128();
        for (; n >= 16; n -= 16, s += 16, o += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 8), _mm_unpackhi_epi8(v, zero));
        }
    }
#endif
    for (qsizetype i = 0; i < n; ++i)
        o[i] = char16_t(Code(s[i]));
    return o + n;
}

} // namespace

void TUrlResolver::SetBaseUrl(const QString &BaseUrl)
{
    if (FBaseSet && BaseUrl == FBaseUrl)
        return;
    FBaseSet = true;
    FBaseUrl = BaseUrl;
    FBaseOk = false;

    // Each prefix is taken from CombineUrl itself, so the fast path cannot
    // read a base differently from it.
    QString root, dir, path, self;
    if (!CombineUrl(BaseUrl, QStringLiteral("/"), root) || !CombineUrl(BaseUrl, QStringLiteral("x"), dir) ||
        !CombineUrl(BaseUrl, QStringLiteral("?x"), path) || !CombineUrl(BaseUrl, QString(), self))
        return;
    if (!(root.startsWith(QLatin1String("http://")) || root.startsWith(QLatin1String("https://"))) ||
        !root.endsWith(u'/') || !dir.endsWith(u'x') || !path.endsWith(QLatin1String("?x")) ||
        self.contains(u'#'))
        return;
    // The fast path hands out its text as the canonical form (entities
    // aside): a base whose prefixes canonicalise to something else (an empty
    // port in "http://a::/x", say) goes the general way.
    for (const QString *p : {&root, &dir, &path, &self})
        if (CanonicalizeUrl(*p) != DecodeHtmlEntities(*p))
            return;
    FHttps = root.startsWith(QLatin1String("https:"));
    root.chop(1);
    dir.chop(1);
    path.chop(2);
    FRoot = {root, root.contains(u'&')};
    FDir = {dir, dir.contains(u'&')};
    FPath = {path, path.contains(u'&')};
    FBaseNoFrag = {self, self.contains(u'&')};
    FBaseOk = true;
}

bool TUrlResolver::Resolve(const QString &Link, QString &Result) const
{
    bool amp;
    if (Fast(Link.utf16(), Link.size(), true, Result, amp))
        return true;
    return CombineUrl(FBaseUrl, Link, Result);
}

bool TUrlResolver::ResolveFast(std::string_view Link, QString &Result, QString &Canonical) const
{
    bool amp = false;
    if (!Fast(Link.data(), qsizetype(Link.size()), false, Result, amp))
        return false;
    // Nothing but entities can differ: the text was built in canonical form.
    Canonical = amp ? DecodeHtmlEntities(Result) : Result;
    return true;
}

bool TUrlResolver::HasOtherScheme(std::string_view Link)
{
    // The scheme as CombineUrl reads it; a blank or control before its ":"
    // would be cleaned away first, so those links are not judged here.
    if (Link.empty() || !Has(Link[0], ccAlpha))
        return false;
    for (size_t i = 1; i < Link.size(); ++i) {
        if (Link[i] == ':') {
            // "ftp:http://x" on an ftp page is a relative link to an http
            // URL: the schemes read that way are not judged here either.
            for (std::string_view special : {"http", "https", "ftp", "ws", "wss"})
                if (SchemeIs(Link.data(), i, special))
                    return false;
            return true;
        }
        if (!Has(Link[i], ccScheme))
            return false;
    }
    return false;
}

template <typename TChar>
bool TUrlResolver::Fast(const TChar *s, qsizetype n, bool KeepFragment, QString &Result, bool &Amp) const
{
    // Only characters that CombineUrl neither trims, escapes nor decodes, and
    // no "." or ".." segment before the query. An escape stays as written in
    // the path unless it spells a dot; after the "?" CombineUrl decodes
    // escapes, so those links go the long way.
    qsizetype end = n; // end of path and query
    qsizetype query = -1;
    qsizetype segment = 0;
    bool amp = false;
    enum { goOn, stop, fail };
    const int scan = ForEachNotOrdinary(
        s, n, [&](qsizetype i) __attribute__((always_inline)) {
            const unsigned c = Code(s[i]);
            if (c >= 128 || !(Classes[c] & ccPlain))
                return fail;
            if (c == '&') {
                amp = true;
            } else if (c == '%') {
                if (query >= 0 || i + 2 >= n || !Has(s[i + 1], ccHex) || !Has(s[i + 2], ccHex) ||
                    (s[i + 1] == TChar('2') && (Code(s[i + 2]) | 0x20u) == 'e'))
                    return fail;
            } else if (query < 0) {
                if (IsDotSegment(s, segment, i))
                    return fail;
                segment = i + 1;
                if (c != '/')
                    query = i;
            }
            if (c != '#')
                return goOn;
            end = i;
            if (!KeepFragment)
                return stop;
            for (++i; i < n; ++i) {
                const unsigned f = Code(s[i]);
                if (f >= 128 || !(Classes[f] & ccPlain) || f == '%')
                    return fail;
                amp |= f == '&';
            }
            return stop;
        });
    if (scan == fail)
        return false;
    if (!KeepFragment)
        n = end;
    if (query < 0) {
        if (IsDotSegment(s, segment, n))
            return false;
        query = end;
    }

    // What goes before the link's own text, and where that text starts.
    const TPrefix *prefix = nullptr;
    std::string_view scheme;
    qsizetype from = 0;
    qsizetype schemeLength = 0;
    if (end > 0 && Has(s[0], ccAlpha)) {
        for (qsizetype i = 1; i < end; ++i) {
            if (s[i] == TChar(':')) {
                schemeLength = i;
                break;
            }
            if (!Has(s[i], ccScheme))
                break;
        }
    }
    if (schemeLength > 0) {
        const int http = HttpScheme(s, schemeLength);
        if (http == 0 || schemeLength + 2 >= end || s[schemeLength + 1] != TChar('/') ||
            s[schemeLength + 2] != TChar('/'))
            return false;
        scheme = http == 1 ? std::string_view("http://") : std::string_view("https://");
        from = schemeLength + 3;
    } else if (!FBaseOk) {
        return false;
    } else if (end >= 2 && s[0] == TChar('/') && s[1] == TChar('/')) {
        scheme = FHttps ? std::string_view("https://") : std::string_view("http://");
        from = 2;
    } else if (end == 0) {
        prefix = &FBaseNoFrag;
    } else if (s[0] == TChar('/')) {
        prefix = &FRoot;
    } else if (s[0] == TChar('?')) {
        prefix = &FPath;
    } else {
        prefix = &FDir;
    }

    // After a scheme: a host of ordinary characters, a port of digits only.
    // One pass finds the host's end (the first "/" or "?") and checks it.
    qsizetype hostEnd = from;
    if (!scheme.empty()) {
        qsizetype colon = -1;
        for (; hostEnd < end; ++hostEnd) {
            const unsigned c = Code(s[hostEnd]);
            if (colon < 0 ? Has(s[hostEnd], ccHost) : (c >= '0' && c <= '9'))
                continue;
            if (c == '/' || c == '?')
                break;
            if (c != ':' || colon >= 0)
                return false;
            colon = hostEnd;
        }
        if (colon == from || colon == hostEnd - 1 || hostEnd == from)
            return false;
    }

    // The rest is copied as it stands; an empty path after a host is "/".
    const qsizetype schemeSize = qsizetype(scheme.size());
    const bool slash = !scheme.empty() && hostEnd == query;
    const qsizetype size =
        (prefix ? prefix->Text.size() : schemeSize + hostEnd - from + (slash ? 1 : 0)) + (n - hostEnd);
    QString r(size, Qt::Uninitialized);
    char16_t *o = reinterpret_cast<char16_t *>(r.data());
    if (prefix) {
        o = Put(o, prefix->Text);
        amp |= prefix->Amp;
    } else {
        for (qsizetype i = 0; i < schemeSize; ++i)
            *o++ = char16_t(scheme[i]);
        for (qsizetype i = from; i < hostEnd; ++i) {
            const unsigned c = Code(s[i]);
            *o++ = char16_t(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
        if (slash)
            *o++ = u'/';
    }
    Put(o, s + hostEnd, n - hostEnd);
    Amp = amp;
    Result = std::move(r);
    return true;
}
