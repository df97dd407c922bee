#pragma once

#include <QString>

// URL questions of the whole program: splitting, naming, credentials, site
// comparison, resolving links, canonical form, unescaping, query values, and
// the shared cookie store (CookieStore.h) as the download workers use it.
// Every routine keeps no state of its own and may be called from any thread
// (PumpOneMessageNow excepted). None of them throws.

// Fills the seven parts of the canonical form of the URL. User, password and
// path come back percent-decoded; the decoded path never holds "." or ".."
// segments. Extra is the query with its "?" and the fragment, undecoded. Port
// is decimal text: the written port, else the scheme's default (80, 443, 21),
// else "0". An empty URL leaves the outputs unchanged; a text without a
// scheme gives empty parts and port "0".
void SplitUrl(const QString &url, QString &scheme, QString &host, QString &user, QString &password,
              QString &path, QString &extra, QString &port);

// A file name for the URL's document: the last path segment when it holds a
// ".", otherwise the last folder (useLastFolder) or defaultName. A name made
// only of dots is never returned (defaultName, or "unknown" without one).
QString UrlToFileName(const QString &url, const QString &defaultName = QStringLiteral("index.html"),
                      bool useLastFolder = false);

// The user name and password embedded in the URL (empty when none).
void UrlCredentials(const QString &url, QString &user, QString &password);

// The URL without the "user:password@" of its authority; unchanged when it
// has none or no "://".
QString StripUrlCredentials(const QString &url);

// Whether both URLs are on the same site (hosts without "www.", lower-cased);
// byLabels compares the host labels from the right for as many as the
// shorter host has.
bool IsSameSite(const QString &urlA, const QString &urlB, bool byLabels = false);

// The host of the URL (lower-cased by the canonical form).
QString UrlHostOf(const QString &url);

// The host without a leading "www." (any letter case).
QString UrlHostNoWww(const QString &url);

// Resolves relativeUrl against baseUrl. False (result untouched) when it
// cannot be resolved, e.g. a relative link against a base without scheme.
bool CombineUrl(const QString &baseUrl, const QString &relativeUrl, QString &result);

// "&apos;", "&quot;", "&gt;", "&lt;", then "&amp;" replaced, in that order.
QString DecodeHtmlEntities(const QString &text);

// The canonical form of a URL: entities decoded, scheme and host lower-cased,
// "\" in the path read as "/", dot segments resolved, an empty path made "/",
// spaces of the path escaped; query and fragment kept as written. A text that
// is not an absolute URL comes back exactly as given.
QString CanonicalizeUrl(const QString &url);

// The value of a hexadecimal digit, or -1.
int HexDigitValue(QChar c);

// The URL with every "%XX" escape decoded (byte runs read as UTF-8, else
// Windows-1252) and nothing encoded; empty for an empty URL.
QString UnescapeUrl(const QString &url);

// The URL with the "%XX" escapes after its first "?" decoded, except those
// whose character has a meaning in a URL (reserved characters, "%"), control
// characters and bytes above 127: decoding those would change the request.
QString DecodeQueryEscapes(const QString &url);

// The value of the first query entry whose name matches (any letter case);
// empty when there is none. Entries are split at "&" (and spaces; double
// quotes group text); the fragment is not part of the query.
QString UrlQueryValue(const QString &url, const QString &name);

// The "Cookie" header text that the shared cookie store holds for the URL,
// HttpOnly cookies included; empty when there is none.
QString GetUrlCookies(const QString &url);

// Stores one "Set-Cookie" value for the URL in the shared cookie store; a
// cookie refused by the plain path (HttpOnly) is retried with HttpOnly
// allowed. True when stored.
bool SetUrlCookie(const QString &url, const QString &cookie);

// Handles the pending events of the calling (main) thread once, without the
// nesting guard of PumpOneMessage.
void PumpOneMessageNow();
