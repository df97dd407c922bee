/*
 * Splits, resolves, canonicalizes and decodes URL text the way browsers read it. ParseUrl cuts
 * text into TUrlParts exactly as written, CanonicalizeParts lower-cases scheme and host and
 * resolves dot segments, and BuildUrl joins the parts back. SplitUrl takes a quick path for plain
 * http(s) text; otherwise it runs CanonicalizeUrl and the parser and then percent-decodes, and the
 * host, credential and file-name helpers all go through it. CombineUrl resolves a link against a
 * base page, while the query, entity and cookie helpers work on the raw text.
 */
#include "UrlHelpers.h"

#include "CookieStore.h"
#include "GeneralHelpers.h"
#include "PathSafety.h"
#include "TextEncoding.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstring>

namespace
{

// The parts of a URL as written; no decoding, no case changes.
struct TUrlParts {
    bool Valid = false;        // has a scheme
    bool Hierarchical = false; // "//" follows the scheme
    QString Scheme;
    bool HasUserInfo = false;
    QString UserInfo;
    QString Host;
    // Port stays as text. SplitUrl only accepts it when it parses as a number up to 65535.
    bool HasPort = false;
    QString Port;
    QString Path;
    bool HasQuery = false;
    QString Query; // without "?"
    bool HasFragment = false;
    QString Fragment; // without "#"
};

bool IsSchemeChar(QChar c, bool first)
{
    const char16_t u = c.unicode();
    const bool alpha = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (first)
        return alpha;
    return alpha || (u >= '0' && u <= '9') || u == '+' || u == '-' || u == '.';
}

// Schemes whose "\" is a "/" and which always have a host, as browsers treat them.
bool IsSpecialScheme(const QString &lowerScheme)
{
    return lowerScheme == QLatin1String("http") || lowerScheme == QLatin1String("https") ||
           lowerScheme == QLatin1String("ftp") || lowerScheme == QLatin1String("ws") ||
           lowerScheme == QLatin1String("wss");
}

// Length of the scheme before its ":", or 0 when the text has none.
int SchemeLength(const QString &s)
{
    // Returns the index of the first ":" when every character before it is a scheme character. For
    // example, "mailto:x" gives 6 and "c:\a" gives 1, while "a b:c", a leading ":" or no colon at
    // all gives 0.
    if (s.isEmpty() || !IsSchemeChar(s[0], true))
        return 0;
    for (int i = 1; i < s.size(); ++i) {
        if (s[i] == QLatin1Char(':'))
            return i;
        if (!IsSchemeChar(s[i], false))
            return 0;
    }
    return 0;
}

// Tabs and line breaks inside a URL mean nothing (they come from wrapped
// attributes) and must never reach a request line; spaces and controls at
// both ends are dropped.
QString CleanUrlText(const QString &url)
{
    QString s;
    s.reserve(url.size());
    for (QChar c : url)
        if (c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            s += c;
    // Any code unit at or below 0x20 counts as blank at the ends, while spaces and controls inside
    // the text stay.
    int b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 0x20)
        ++b;
    while (e > b && s[e - 1].unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

// Splits the query and fragment off the tail of a URL.
void SplitTail(const QString &tail, TUrlParts &p, QString &beforeQuery)
{
    // The first "#" is cut first, so a "?" inside the fragment stays in it: "a?b#c?d" gives path
    // "a", query "b" and fragment "c?d".
    int hash = tail.indexOf(QLatin1Char('#'));
    QString t = tail;
    if (hash >= 0) {
        p.HasFragment = true;
        p.Fragment = tail.mid(hash + 1);
        t = tail.left(hash);
    }
    int q = t.indexOf(QLatin1Char('?'));
    if (q >= 0) {
        p.HasQuery = true;
        p.Query = t.mid(q + 1);
        t = t.left(q);
    }
    beforeQuery = t;
}

// Splits the authority "user:pass@host:port". The last "@" ends the user
// information, as browsers read it.
void SplitAuthority(const QString &authority, TUrlParts &p)
{
    QString hostPort = authority;
    // With the last "@", "u@x@host" gives user information "u@x" and host "host".
    int at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        p.HasUserInfo = true;
        p.UserInfo = authority.left(at);
        hostPort = authority.mid(at + 1);
    }
    int colon = hostPort.lastIndexOf(QLatin1Char(':'));
    int bracket = hostPort.lastIndexOf(QLatin1Char(']'));
    // A colon only counts as the port separator when it comes after the last "]". So "[::1]" keeps
    // its colons in the host, "[::1]:8080" gives port "8080", and "h:" gives HasPort with an empty
    // Port.
    if (colon >= 0 && colon > bracket) {
        p.HasPort = true;
        p.Port = hostPort.mid(colon + 1);
        p.Host = hostPort.left(colon);
    } else {
        p.Host = hostPort;
    }
}

TUrlParts ParseUrl(const QString &text)
{
    TUrlParts p;
    int sl = SchemeLength(text);
    if (sl == 0)
        return p;
    p.Valid = true;
    p.Scheme = text.left(sl);
    const bool special = IsSpecialScheme(p.Scheme.toLower());
    QString rest = text.mid(sl + 1);
    // Only the text before the first "?" or "#" is rewritten, so backslashes in the query or
    // fragment stay as written.
    if (special) {
        // "\" before the query is a "/" in these schemes
        int end = rest.size();
        for (int i = 0; i < rest.size(); ++i)
            if (rest[i] == QLatin1Char('?') || rest[i] == QLatin1Char('#')) {
                end = i;
                break;
            }
        for (int i = 0; i < end; ++i)
            if (rest[i] == QLatin1Char('\\'))
                rest[i] = QLatin1Char('/');
    }
    // Without "//" there is no authority: "mailto:a@b" keeps "a@b" as the path, and Host stays
    // empty.
    if (rest.startsWith(QLatin1String("//"))) {
        p.Hierarchical = true;
        rest = rest.mid(2);
        // The authority ends at the first "/", "?" or "#"; the text from that point on is the path
        // and its tail.
        int end = rest.size();
        for (int i = 0; i < rest.size(); ++i) {
            QChar c = rest[i];
            if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')) {
                end = i;
                break;
            }
        }
        SplitAuthority(rest.left(end), p);
        rest = rest.mid(end);
    }
    SplitTail(rest, p, p.Path);
    return p;
}

bool IsDotSegment(const QString &s, bool encodedToo)
{
    if (s == QLatin1String("."))
        return true;
    return encodedToo && s.compare(QLatin1String("%2e"), Qt::CaseInsensitive) == 0;
}

bool IsDotDotSegment(const QString &s, bool encodedToo)
{
    if (s == QLatin1String(".."))
        return true;
    // Only lengths 4 and 6 can match the encoded forms; length 5 passes this test but matches none
    // of them.
    if (!encodedToo || s.size() < 4 || s.size() > 6)
        return false;
    QString l = s.toLower();
    return l == QLatin1String(".%2e") || l == QLatin1String("%2e.") || l == QLatin1String("%2e%2e");
}

// RFC 3986 dot-segment removal; encodedToo also reads "%2e" as a dot, as
// browsers do, so an encoded ".." cannot climb either.
QString RemoveDotSegments(const QString &path, bool encodedToo)
{
    // Traced: "/a/b/../c" splits to "", "a", "b", "..", "c". The leading empty segment is dropped,
    // out goes a,b then a then a,c, and the result is "/a/c". A ".." at the top is dropped, so
    // "/../x" gives "/x", and empty segments as in "a//b" are kept.
    if (path.isEmpty())
        return path;
    const bool absolute = path.startsWith(QLatin1Char('/'));
    QStringList segs = path.split(QLatin1Char('/'));
    if (absolute)
        segs.removeFirst();
    QStringList out;
    for (int i = 0; i < segs.size(); ++i) {
        const bool last = i == segs.size() - 1;
        const QString &s = segs[i];
        if (IsDotSegment(s, encodedToo)) {
            // A trailing "." or ".." pushes an empty segment to keep the final "/": "/a/b/.."
            // gives "/a/".
            if (last)
                out << QString();
        } else if (IsDotDotSegment(s, encodedToo)) {
            if (!out.isEmpty())
                out.removeLast();
            if (last)
                out << QString();
        } else {
            out << s;
        }
    }
    return (absolute ? QStringLiteral("/") : QString()) + out.join(QLatin1Char('/'));
}

} // namespace

// Gives the value of one hex digit in either case, or -1 for any other character.
int HexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

namespace
{

// Byte value of a "%XX" escape at i, or -1.
int EscapeAt(const QString &s, int i)
{
    // Two characters must follow the "%", so "%4" at the very end gives -1.
    if (i + 2 >= s.size() || s[i] != QLatin1Char('%'))
        return -1;
    int h = HexDigitValue(s[i + 1]), l = HexDigitValue(s[i + 2]);
    if (h < 0 || l < 0)
        return -1;
    return h * 16 + l;
}

// Decodes every "%XX"; each run of escapes is read as UTF-8, or as
// Windows-1252 when it is not valid UTF-8.
QString PercentDecode(const QString &s)
{
    // Escapes are gathered into runs so that a multi-byte UTF-8 sequence such as "%C3%A9" decodes
    // as one character. A lone "%E9" is not valid UTF-8, so it goes through the Windows-1252
    // table, and a "%" without two hex digits stays literal.
    if (!s.contains(QLatin1Char('%')))
        return s;
    QString out;
    out.reserve(s.size());
    int i = 0;
    while (i < s.size()) {
        QByteArray run;
        int v;
        while (i < s.size() && (v = EscapeAt(s, i)) >= 0) {
            run.append(char(v));
            i += 3;
        }
        if (!run.isEmpty()) {
            out += DecodeAnsiText(run);
            continue;
        }
        out += s[i++];
    }
    return out;
}

bool IsReservedOrPercent(char16_t u)
{
    // The array includes the literal's terminating zero, which the r test skips.
    static const char16_t reserved[] = u":/?#[]@!$&'()*+,;=%";
    for (char16_t r : reserved)
        if (r && r == u)
            return true;
    return false;
}

// Escapes what may not stand in a request URL as written: spaces, controls,
// stray "%" and the unsafe characters. Text beyond ASCII stays as it is.
QString EscapeUnsafe(const QString &s, bool inPath)
{
    // A "%" that starts a valid escape stays, and any other becomes "%25": "100%" gives "100%25"
    // while "%41" is kept. Spaces and controls get two upper-case hex digits, so a space becomes
    // "%20". In a path the backslash is left alone.
    static const QLatin1String unsafe("\"<>\\^`{|}");
    QString out;
    out.reserve(s.size());
    for (int i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        const char16_t u = c.unicode();
        if (u == '%') {
            out += EscapeAt(s, i) >= 0 ? QStringLiteral("%") : QStringLiteral("%25");
        } else if (u <= 0x20 || u == 0x7F || (u < 0x80 && unsafe.contains(c) && !(inPath && u == '\\'))) {
            out += QLatin1Char('%') + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

QString BuildUrl(const TUrlParts &p)
{
    QString s = p.Scheme + QLatin1Char(':');
    if (p.Hierarchical) {
        s += QLatin1String("//");
        if (p.HasUserInfo)
            s += p.UserInfo + QLatin1Char('@');
        s += p.Host;
        if (p.HasPort && !p.Port.isEmpty())
            s += QLatin1Char(':') + p.Port;
    }
    s += p.Path;
    if (p.HasQuery)
        s += QLatin1Char('?') + p.Query;
    if (p.HasFragment)
        s += QLatin1Char('#') + p.Fragment;
    return s;
}

// Canonical parts of a parsed absolute URL: scheme and host lower-cased,
// dot segments resolved, an empty path made "/".
void CanonicalizeParts(TUrlParts &p)
{
    p.Scheme = p.Scheme.toLower();
    // Non-hierarchical URLs such as "mailto:" only have their scheme lower-cased; the path stays
    // as written.
    if (!p.Hierarchical)
        return;
    p.Host = p.Host.toLower();
    if (p.Path.isEmpty())
        p.Path = QStringLiteral("/");
    else
        p.Path = RemoveDotSegments(p.Path, true);
}

QString DefaultPort(const QString &lowerScheme)
{
    if (lowerScheme == QLatin1String("http") || lowerScheme == QLatin1String("ws"))
        return QStringLiteral("80");
    if (lowerScheme == QLatin1String("https") || lowerScheme == QLatin1String("wss"))
        return QStringLiteral("443");
    if (lowerScheme == QLatin1String("ftp"))
        return QStringLiteral("21");
    // Schemes not listed give "0", the same value SplitUrl uses when there is no port.
    return QStringLiteral("0");
}

// Last segment of a path: one trailing "/" dropped, the text after the last
// "/", "unknown" when empty.
QString LastSegment(const QString &path)
{
    // "/a/b/" gives "b", while "/" and "" give "unknown".
    QString p = path;
    if (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    QString name = p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
    return name.isEmpty() ? QStringLiteral("unknown") : name;
}

// The split of an everyday "http://host[:port]/path?query#fragment" read
// straight from the text. Printable ASCII without entities, escapes,
// backslashes, user information, brackets or a second colon in the host
// part comes out of the full canonical round trip the same; false sends
// every other URL that way.
bool SplitPlainUrl(const QString &url, QString &scheme, QString &host, QString &path, QString &extra,
                   QString &port)
{
    const qsizetype n = url.size();
    const QChar *c = url.constData();
    qsizetype start;
    if (n >= 7 && QStringView(c, 7).compare(QLatin1String("http://"), Qt::CaseInsensitive) == 0)
        start = 7;
    else if (n >= 8 && QStringView(c, 8).compare(QLatin1String("https://"), Qt::CaseInsensitive) == 0)
        start = 8;
    else
        return false;
    // The whole text is checked, not just the host. Any space, control, non-ASCII character, "&",
    // "%" or "\" sends the URL to the full parser.
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = c[i].unicode();
        if (u <= 0x20 || u >= 0x7F || u == '&' || u == '%' || u == '\\')
            return false;
    }
    qsizetype end = start;
    qsizetype colon = -1;
    for (; end < n; ++end) {
        const char16_t u = c[end].unicode();
        if (u == '/' || u == '?' || u == '#')
            break;
        if (u == '@' || u == '[' || u == ']')
            return false;
        // A second colon before the path ends the quick path, which keeps IPv6 literals and other
        // odd hosts for the parser.
        if (u == ':') {
            if (colon >= 0)
                return false;
            colon = end;
        }
    }
    scheme = start == 7 ? QStringLiteral("http") : QStringLiteral("https");
    host = QStringView(c + start, (colon >= 0 ? colon : end) - start).toString().toLower();
    qsizetype tail = end;
    // The path runs to the first "?" or "#", and everything from that mark on, mark included, goes
    // to extra.
    while (tail < n && c[tail] != QLatin1Char('?') && c[tail] != QLatin1Char('#'))
        ++tail;
    const QStringView rawPath(c + end, tail - end);
    if (rawPath.isEmpty())
        path = QStringLiteral("/");
    else if (rawPath.contains(QLatin1String("/.")))
        path = RemoveDotSegments(rawPath.toString(), true);
    else
        path = rawPath.toString();
    extra = QStringView(c + tail, n - tail).toString();
    bool ok = false;
    const uint number = colon >= 0 ? QStringView(c + colon + 1, end - colon - 1).toUInt(&ok) : 0;
    if (ok && number <= 65535)
        port = QString::number(number);
    else
        port = DefaultPort(scheme);
    return true;
}

} // namespace

void SplitUrl(const QString &url, QString &scheme, QString &host, QString &user, QString &password,
              QString &path, QString &extra, QString &port)
{
    // An empty url returns at once and leaves every output as the caller passed it.
    if (url.isEmpty())
        return;
    if (SplitPlainUrl(url, scheme, host, path, extra, port)) {
        // The quick path never finds user information, so both outputs are cleared here.
        user.clear();
        password.clear();
        return;
    }
    // CanonicalizeUrl returns text without a scheme unchanged, so CleanUrlText is applied again
    // before parsing.
    TUrlParts p = ParseUrl(CleanUrlText(CanonicalizeUrl(url)));
    scheme.clear();
    host.clear();
    user.clear();
    password.clear();
    path.clear();
    extra.clear();
    // Every output is reset first, so text without a scheme returns empty parts and port "0".
    port = QStringLiteral("0");
    if (!p.Valid)
        return;
    CanonicalizeParts(p);
    scheme = p.Scheme;
    host = p.Host;
    if (p.HasUserInfo) {
        // The first ":" splits user from password: "a:b:c@h" gives user "a" and password "b:c".
        int colon = p.UserInfo.indexOf(QLatin1Char(':'));
        user = PercentDecode(colon >= 0 ? p.UserInfo.left(colon) : p.UserInfo);
        if (colon >= 0)
            password = PercentDecode(p.UserInfo.mid(colon + 1));
    }
    // Decoding can make new "/" and ".." segments ("%2f..%2f"): resolve them
    // again so that a name built from the path never climbs.
    path = p.Hierarchical ? RemoveDotSegments(PercentDecode(p.Path), false) : PercentDecode(p.Path);
    if (p.HasQuery)
        extra = QLatin1Char('?') + p.Query;
    if (p.HasFragment)
        extra += QLatin1Char('#') + p.Fragment;
    bool ok = false;
    uint n = p.Port.toUInt(&ok);
    // A missing or bad port gives the scheme default for hierarchical URLs and stays "0"
    // otherwise.
    if (p.HasPort && ok && n <= 65535)
        port = QString::number(n);
    else if (p.Hierarchical)
        port = DefaultPort(p.Scheme);
}

QString UrlToFileName(const QString &url, const QString &defaultName, bool useLastFolder)
{
    QString scheme, host, user, password, path, extra, port;
    SplitUrl(url, scheme, host, user, password, path, extra, port);
    QString name;
    if (path.isEmpty() || path.endsWith(QLatin1Char('/'))) {
        name = useLastFolder ? LastSegment(path) : defaultName;
    } else {
        name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        if (!name.contains(QLatin1Char('.')))
            name = useLastFolder ? LastSegment(path) : defaultName;
    }
    // A name of dots alone would stand for a folder, not a file in it.
    if (IsDotsOnlyName(name))
        name = defaultName;
    name = MakeSafeFileName(name, QLatin1Char('_'));
    // This last check means the result is never empty.
    if (name.isEmpty() || IsDotsOnlyName(name))
        name = QStringLiteral("unknown");
    return name;
}

void UrlCredentials(const QString &url, QString &user, QString &password)
{
    QString scheme, host, path, extra, port;
    // Clearing first matters because SplitUrl leaves its outputs untouched for an empty url.
    user.clear();
    password.clear();
    SplitUrl(url, scheme, host, user, password, path, extra, port);
}

QString StripUrlCredentials(const QString &url)
{
    int p = url.indexOf(QLatin1String("://"));
    if (p < 0)
        return url;
    p += 3;
    int end = url.size();
    for (int i = p; i < url.size(); ++i) {
        QChar c = url[i];
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('?') ||
            c == QLatin1Char('#')) {
            end = i;
            break;
        }
    }
    int at = url.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at < p)
        return url;
    QString r = url;
    r.remove(p, at - p + 1);
    return r;
}

QString UrlHostOf(const QString &url)
{
    QString scheme, host, user, password, path, extra, port;
    SplitUrl(url, scheme, host, user, password, path, extra, port);
    return host;
}

QString UrlHostNoWww(const QString &url)
{
    QString host = UrlHostOf(url);
    if (host.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        host.remove(0, 4);
    return host;
}

bool IsSameSite(const QString &urlA, const QString &urlB, bool byLabels)
{
    const QString a = UrlHostNoWww(urlA).toLower();
    const QString b = UrlHostNoWww(urlB).toLower();
    if (!byLabels)
        return a == b;
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QStringList la = a.split(QLatin1Char('.'));
    const QStringList lb = b.split(QLatin1Char('.'));
    // Only the shorter host's labels are compared from the right. So "a.example.com" matches
    // "example.com", and "com" matches "example.com" as well.
    const int n = qMin(la.size(), lb.size());
    for (int i = 1; i <= n; ++i)
        if (la[la.size() - i] != lb[lb.size() - i])
            return false;
    return true;
}

bool CombineUrl(const QString &baseUrl, const QString &relativeUrl, QString &result)
{
    // Query escapes of printable unreserved characters are decoded in both inputs before anything
    // else.
    const QString base = CleanUrlText(DecodeQueryEscapes(baseUrl));
    QString rel = CleanUrlText(DecodeQueryEscapes(relativeUrl));

    // "http:page.html" on an http page is a relative link, as browsers read it.
    const int relScheme = SchemeLength(rel);
    // The scheme is only stripped when the two schemes match and no "/" or "\" follows the colon.
    // "https:page" on an http page stays absolute and is then rejected for having no "//".
    if (relScheme > 0 && IsSpecialScheme(rel.left(relScheme).toLower()) &&
        rel.left(relScheme).compare(base.left(SchemeLength(base)), Qt::CaseInsensitive) == 0 &&
        rel.mid(relScheme + 1, 1) != QLatin1String("/") && rel.mid(relScheme + 1, 1) != QLatin1String("\\"))
        rel = rel.mid(relScheme + 1);

    TUrlParts target;
    if (SchemeLength(rel) > 0) {
        target = ParseUrl(rel);
        // a special scheme without "//" has no host to go to
        if (!target.Hierarchical && IsSpecialScheme(target.Scheme.toLower()))
            return false;
    } else {
        TUrlParts b = ParseUrl(base);
        // A relative link needs a hierarchical base, so a "mailto:" base fails.
        if (!b.Valid || !b.Hierarchical)
            return false;
        CanonicalizeParts(b);
        if (IsSpecialScheme(b.Scheme)) {
            int end = rel.size();
            for (int i = 0; i < rel.size(); ++i)
                if (rel[i] == QLatin1Char('?') || rel[i] == QLatin1Char('#')) {
                    end = i;
                    break;
                }
            for (int i = 0; i < end; ++i)
                if (rel[i] == QLatin1Char('\\'))
                    rel[i] = QLatin1Char('/');
        }
        // A scheme-relative link such as "//cdn/x" takes the base's scheme and its own host.
        if (rel.startsWith(QLatin1String("//"))) {
            target = ParseUrl(b.Scheme + QLatin1Char(':') + rel);
        } else {
            target = b;
            TUrlParts r;
            r.Valid = true;
            QString relPath;
            SplitTail(rel, r, relPath);
            // A relative path replaces everything after the base path's last "/": base "/a/b.html"
            // with "c.html" gives "/a/c.html". "../c" gives "/a/../c", which CanonicalizeParts
            // resolves to "/c".
            if (!relPath.isEmpty()) {
                if (relPath.startsWith(QLatin1Char('/')))
                    target.Path = relPath;
                else
                    target.Path = b.Path.left(b.Path.lastIndexOf(QLatin1Char('/')) + 1) + relPath;
                target.HasQuery = r.HasQuery;
                target.Query = r.Query;
            } else if (r.HasQuery) {
                target.HasQuery = true;
                target.Query = r.Query;
            }
            target.HasFragment = r.HasFragment;
            target.Fragment = r.Fragment;
        }
    }
    if (!target.Valid)
        return false;
    CanonicalizeParts(target);
    if (target.Hierarchical && IsSpecialScheme(target.Scheme) && target.Host.isEmpty())
        return false;
    // Escaping runs after canonicalization, so its "%25" and "%20" forms are never read as dot
    // segments.
    target.Path = EscapeUnsafe(target.Path, true);
    target.Query = EscapeUnsafe(target.Query, false);
    target.Fragment = EscapeUnsafe(target.Fragment, false);
    result = BuildUrl(target);
    return true;
}

QString DecodeHtmlEntities(const QString &text)
{
    const qsizetype first = text.indexOf(u'&');
    if (first < 0)
        return text;
    // One pass from left to right. The five entities can neither overlap
    // (each runs from "&" to the first ";") nor be made by a replacement, so
    // this is what replacing each entity in turn gives ("&amp;lt;" is "&lt;").
    // They are told apart by the letter after the "&", in letter case as written.
    auto entityAt = [](const char16_t *p, const char16_t *end, char16_t &c) -> qsizetype {
        auto is = [p, end](const char *name) {
            const qsizetype n = qsizetype(std::strlen(name));
            if (end - p < n)
                return false;
            for (qsizetype i = 0; i < n; ++i)
                if (p[i] != char16_t(name[i]))
                    return false;
            return true;
        };
        // Four characters is the shortest entity, so fewer remaining cannot match. c is set from
        // the letter before the full name is checked, but a failed check returns 0, and then c is
        // not used.
        if (end - p < 4)
            return 0;
        switch (p[1]) {
        case u'a':
            if (is("&amp;")) {
                c = u'&';
                return 5;
            }
            if (is("&apos;")) {
                c = u'\'';
                return 6;
            }
            return 0;
        case u'q':
            c = u'"';
            return is("&quot;") ? 6 : 0;
        case u'g':
            c = u'>';
            return is("&gt;") ? 4 : 0;
        case u'l':
            c = u'<';
            return is("&lt;") ? 4 : 0;
        default:
            return 0;
        }
    };
    const char16_t *const begin = reinterpret_cast<const char16_t *>(text.utf16());
    const char16_t *const end = begin + text.size();
    QString s;
    char16_t *out = nullptr;
    const char16_t *done = begin;
    for (const char16_t *p = begin + first; p < end;) {
        char16_t c = 0;
        const qsizetype length = entityAt(p, end, c);
        if (length == 0) {
            ++p;
        } else {
            // The buffer is only made on the first real entity, so text with "&" but no entity
            // returns the original string.
            if (!out) {
                // The text only shrinks.
                s.resize(text.size());
                out = reinterpret_cast<char16_t *>(s.data());
            }
            std::memcpy(out, done, size_t(p - done) * sizeof(char16_t));
            out += p - done;
            *out++ = c;
            p += length;
            done = p;
        }
        // The scan jumps straight to the next "&", because nothing else can start an entity.
        while (p < end && *p != u'&')
            ++p;
    }
    if (!out)
        return text;
    std::memcpy(out, done, size_t(end - done) * sizeof(char16_t));
    out += end - done;
    // The buffer was sized to the input, so it is cut back to what was written.
    s.truncate(out - reinterpret_cast<const char16_t *>(s.constData()));
    return s;
}

QString CanonicalizeUrl(const QString &url)
{
    // Text without a scheme comes back as given, with no entity decoding. Non-hierarchical text
    // comes back decoded and cleaned but otherwise unchanged.
    if (url.isEmpty())
        return QString();
    const QString s = CleanUrlText(DecodeHtmlEntities(url));
    TUrlParts p = ParseUrl(s);
    if (!p.Valid)
        return url;
    if (!p.Hierarchical)
        return s;
    CanonicalizeParts(p);
    // Only spaces in the path are escaped; spaces in the query and fragment stay.
    p.Path.replace(QLatin1Char(' '), QLatin1String("%20"));
    return BuildUrl(p);
}

QString UnescapeUrl(const QString &url)
{
    return PercentDecode(url);
}

QString DecodeQueryEscapes(const QString &url)
{
    // Only escapes after the first "?" are decoded: "%41" becomes "A" and "%20" becomes a space.
    // "%26", "%3D", "%25", controls and bytes above 0x7E stay escaped, so the query's structure
    // and any UTF-8 runs are untouched.
    const int q = url.indexOf(QLatin1Char('?'));
    if (q < 0)
        return url;
    QString out = url.left(q + 1);
    out.reserve(url.size());
    for (int i = q + 1; i < url.size(); ++i) {
        const int v = url[i] == QLatin1Char('%') ? EscapeAt(url, i) : -1;
        if (v >= 0x20 && v < 0x7F && !IsReservedOrPercent(char16_t(v))) {
            out += QChar(v);
            i += 2;
        } else {
            out += url[i];
        }
    }
    return out;
}

QString UrlQueryValue(const QString &url, const QString &name)
{
    int q = url.indexOf(QLatin1Char('?'));
    if (q < 0)
        return QString();
    // Names compare without case and the first match wins. The value comes back raw, without
    // percent-decoding, and a missing name gives an empty string.
    QString query = url.mid(q + 1);
    int hash = query.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        query.truncate(hash);

    // Entries split at "&" and at spaces; double quotes group text, a doubled
    // quote inside them stands for one.
    QStringList entries;
    int i = 0;
    const int n = query.size();
    // NUL is not blank: a NUL code unit ends the whole scan.
    auto isBlank = [&](int k) { return k < n && query[k].unicode() >= 1 && query[k].unicode() <= 0x20; };
    while (isBlank(i))
        ++i;
    while (i < n && query[i].unicode() != 0) {
        QString s;
        // Quotes group text containing blanks or "&", and a doubled quote gives one: "x=a""b"
        // gives the entry x=a"b.
        if (query[i] == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (query[i] == QLatin1Char('"')) {
                    if (i + 1 < n && query[i + 1] == QLatin1Char('"')) {
                        s += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                s += query[i++];
            }
        } else {
            const int start = i;
            // An unquoted entry ends at the first blank, control or "&".
            while (i < n && query[i].unicode() > 0x20 && query[i] != QLatin1Char('&'))
                ++i;
            s = query.mid(start, i - start);
        }
        entries << s;
        while (isBlank(i))
            ++i;
        if (i < n && query[i] == QLatin1Char('&')) {
            // A trailing "&" adds an empty entry.
            if (i + 1 >= n)
                entries << QString();
            do
                ++i;
            while (isBlank(i));
        }
    }
    for (const QString &e : entries) {
        const int eq = e.indexOf(QLatin1Char('='));
        if (eq >= 0 && e.left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return e.mid(eq + 1);
    }
    return QString();
}

QString GetUrlCookies(const QString &url)
{
    TCookieStore &store = GlobalCookieStore();
    // The store is asked with the flag set first, and without it only when that returns nothing.
    QString cookies = store.GetCookies(url, true);
    if (cookies.isEmpty())
        cookies = store.GetCookies(url, false);
    return cookies;
}

bool SetUrlCookie(const QString &url, const QString &cookie)
{
    TCookieStore &store = GlobalCookieStore();
    // The second store call is only made when the first returns false.
    return store.SetCookie(url, cookie, false) || store.SetCookie(url, cookie, true);
}

void PumpOneMessageNow()
{
    // Handles the events already waiting and returns without waiting for more.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
