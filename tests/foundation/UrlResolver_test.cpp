#include "UrlHelpers.h"
#include "UrlResolver.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <random>

namespace
{

// Converts to std::string so that failed expectations print readable text.
std::string S(const QString &s)
{
    return s.toStdString();
}

// Bases with mixed case, userinfo, ports, IPv6 hosts, entities, bad percent escapes, dot segments,
// backslashes, whitespace, other schemes, a non-URL and an empty string; each one is installed
// with SetBaseUrl before links are resolved against it.
const char *const Bases[] = {
    "https://www.example.com/gallery/page/3",
    "http://Example.COM",
    "http://u:p@h.com:8080/a/b/c.html?x=1&amp;y=%41%20#f",
    "https://h.com/dir/",
    "http://h.com/a%20b/c d/x%/y?q=%zz",
    "HTTP://WWW.X.COM/A/../B/./c",
    "http://h.com/%2e%2e/a/%2E/",
    "http://h.com\\a\\b?c",
    "https://h.com/path;p?q#frag",
    "http://[::1]:81/x/y",
    "http://h.com:/x",
    // Malformed authorities: colons without a port, empty hosts, stray "@".
    "http://a::/x",
    "http://a:::/x/",
    "http://a:b:/x",
    "http://h.com:8080:/x",
    "http://h.com::80/x",
    "http://:80/x",
    "http://a@/x",
    "http://u@h.com::/x",
    "http://[::1]::/x",
    "http://h.com/&lt;x&gt;/y",
    " http://h.com/\ta/b ",
    "http:///nohost/x",
    "ftp://f.org/x/y",
    "wss://h.com/a/",
    "mailto:someone@example.com",
    "not a url",
    "",
};

// Pieces that random links are made of: the common shapes and every kind of
// character the fast path must leave to CombineUrl.
const char *const Pieces[] = {
    "/",
    "/",
    "/",
    "a",
    "b.jpg",
    "photo-1",
    "..",
    ".",
    "%41",
    "%2e",
    "%2E",
    "%zz",
    "%",
    "?",
    "?x=1",
    "#",
    "#top",
    "&amp;",
    "&",
    "=",
    ":",
    ":80",
    "@",
    "//",
    "http:",
    "http://",
    "https://",
    "HTTP://",
    "hTtPs://",
    "Host.COM",
    "cdn.example.com",
    "[::1]",
    " ",
    "\t",
    "\n",
    "\\",
    "\xC3\xA9",
    "~",
    "\"",
    "|",
    "'",
    "mailto:",
    "javascript:",
    "ftp:",
    "ws:",
    "wss:",
    "Http:",
    "h1+.-:",
    ";",
    "+",
    "_",
    "-",
    "*",
};

// Joins 0 to 6 pieces, each drawn uniformly from Pieces; "/" is listed three times, so it comes up
// three times as often as any other piece.
QString RandomLink(std::mt19937 &rng)
{
    // Builds raw bytes so the two-byte UTF-8 piece stays whole, then decodes once at the end; zero
    // pieces gives an empty link.
    QByteArray link;
    const int n = int(rng() % 7);
    for (int i = 0; i < n; ++i)
        link += Pieces[rng() % std::size(Pieces)];
    return QString::fromUtf8(link);
}

// Links every page has; each of these must resolve without CombineUrl.
const char *const CommonLinks[] = {
    "/static/css/main.4f2a9c.css",
    "/gallery/landscapes/",
    "/",
    "//cdn.photohaven.example/t/0/100007_t.jpg",
    "https://www.photohaven.example/gallery/landscapes/page/3",
    "http://Other.Example.org:8080/a?id=5&amp;p=2#c",
    "photo-100007.html",
    "sub/dir/x%20y.jpg",
    "?page=4",
    "#top",
    "https://stats.example-analytics.net/tag.js?id=PH-2231",
};

// Runs one link through all three entry points and checks that they agree; fastCount counts the
// links ResolveFast accepted.
void ExpectSame(TUrlResolver &resolver, const QString &base, const QString &link, int &fastCount)
{
    SCOPED_TRACE("base " + S(base) + ", link " + S(link));
    QString general, mine;
    const bool generalOk = CombineUrl(base, link, general);
    // Resolve must succeed exactly when CombineUrl does; the texts are compared only when both
    // succeed.
    const bool mineOk = resolver.Resolve(link, mine);
    ASSERT_EQ(mineOk, generalOk);
    if (generalOk)
        EXPECT_EQ(S(mine), S(general));

    const QByteArray bytes = link.toUtf8();
    const std::string_view view(bytes.constData(), size_t(bytes.size()));
    // A link with another scheme must never end up reported as an http or https URL, whether
    // CombineUrl rewrote it or it stays as given.
    if (TUrlResolver::HasOtherScheme(view)) {
        const QString reported = generalOk ? general : link;
        EXPECT_FALSE(reported.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                     reported.startsWith(QLatin1String("https://"), Qt::CaseInsensitive));
    }
    // Both outputs start as a sentinel so the test can see that a declining ResolveFast leaves
    // them untouched.
    QString fast = QStringLiteral("untouched"), canonical = fast;
    if (!resolver.ResolveFast(view, fast, canonical)) {
        EXPECT_EQ(S(fast), "untouched");
        EXPECT_EQ(S(canonical), "untouched");
        return;
    }
    ++fastCount;
    // Whatever the fast path accepts, the general routine must also accept.
    ASSERT_TRUE(generalOk);
    // With no '#', indexOf gives -1 and left(-1) returns the whole string, so the fragment is
    // dropped only when one is present.
    const QString cut = general.left(general.indexOf(u'#'));
    EXPECT_EQ(S(fast), S(cut));
    EXPECT_TRUE(fast.startsWith(QLatin1String("http://")) || fast.startsWith(QLatin1String("https://")));
    EXPECT_EQ(S(canonical), S(CanonicalizeUrl(fast)));
}

} // namespace

TEST(UrlResolver, RandomLinksResolveAsCombineUrl)
{
    // A fixed seed makes every run draw the same links, so a failure can be repeated.
    std::mt19937 rng(20261212);
    TUrlResolver resolver;
    int fastCount = 0;
    // The base changes often, as BASE tags change it in the middle of a page.
    for (int round = 0; round < 3; ++round) {
        for (const char *b : Bases) {
            const QString base = QString::fromUtf8(b);
            resolver.SetBaseUrl(base);
            // BaseUrl returns the base exactly as given, even when it is empty or malformed.
            ASSERT_EQ(S(resolver.BaseUrl()), S(base));
            for (const char *l : CommonLinks)
                ExpectSame(resolver, base, QString::fromUtf8(l), fastCount);
            // With 28 bases and 11 common links, each round makes 28 × 611 comparisons, about
            // 51,000 over the three rounds.
            for (int i = 0; i < 600; ++i)
                ExpectSame(resolver, base, RandomLink(rng), fastCount);
        }
    }
    // The generator must reach the fast path often, or the comparison proves little.
    EXPECT_GT(fastCount, 5000);
}

// Pins, case by case, whether ResolveFast accepts a link and what it returns.
TEST(UrlResolver, CommonLinksTakeTheFastPath)
{
    struct TCase {
        const char *Base, *Link, *Expected; // Expected null: the link is left to CombineUrl
    };
    // Accepted links drop their fragment, lower-case the scheme and host, and gain "/" after a
    // bare host. Links with dot segments, percent escapes outside the path, leading spaces,
    // backslashes, userinfo, other schemes or non-ASCII text are declined. Relative links against
    // a non-http base or an empty base are declined, but absolute http(s) links work against any
    // base.
    const TCase cases[] = {
        {"https://www.example.com/gallery/page/3", "/a/b.html", "https://www.example.com/a/b.html"},
        {"https://www.example.com/gallery/page/3", "photo.jpg",
         "https://www.example.com/gallery/page/photo.jpg"},
        {"https://www.example.com/gallery/page/3", "//CDN.x.com/t.jpg?s=1#f", "https://cdn.x.com/t.jpg?s=1"},
        {"https://www.example.com/gallery/page/3", "HTTP://X.com", "http://x.com/"},
        {"https://www.example.com/gallery/page/3", "http://x.com:8080?q", "http://x.com:8080/?q"},
        {"https://www.example.com/gallery/page/3", "?p=2", "https://www.example.com/gallery/page/3?p=2"},
        {"https://www.example.com/gallery/page/3?p=1#f", "#top",
         "https://www.example.com/gallery/page/3?p=1"},
        {"http://h.com/a%20b/", "c%20d.jpg", "http://h.com/a%20b/c%20d.jpg"},
        {"", "https://x.com/a", "https://x.com/a"},
        {"ftp://f.org/x/", "https://x.com/a", "https://x.com/a"},
        {"https://www.example.com/gallery/page/3", "../a", nullptr},
        {"https://www.example.com/gallery/page/3", "a/./b", nullptr},
        {"https://www.example.com/gallery/page/3", "a/%2e%2e/b", nullptr},
        {"https://www.example.com/gallery/page/3", "a?b=%41", nullptr},
        {"https://www.example.com/gallery/page/3", " a", nullptr},
        {"https://www.example.com/gallery/page/3", "a\\b", nullptr},
        {"https://www.example.com/gallery/page/3", "http:a", nullptr},
        {"https://www.example.com/gallery/page/3", "//u@h.com/", nullptr},
        {"https://www.example.com/gallery/page/3", "mailto:a@b.c", nullptr},
        {"https://www.example.com/gallery/page/3", "caf\xC3\xA9.html", nullptr},
        {"ftp://f.org/x/", "a.html", nullptr},
        {"", "/a.html", nullptr},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::string(c.Base) + " + " + c.Link);
        // Each case builds its own resolver through the constructor that takes the base.
        const TUrlResolver resolver(QString::fromUtf8(c.Base));
        QString result, canonical;
        const bool fast = resolver.ResolveFast(c.Link, result, canonical);
        EXPECT_EQ(fast, c.Expected != nullptr);
        if (fast && c.Expected) {
            EXPECT_EQ(S(result), c.Expected);
            // None of these links holds an entity, so the result and its canonical form are the
            // same text.
            EXPECT_EQ(S(canonical), c.Expected);
        }
    }
}

// Only a letter-led scheme at the very start counts as another scheme; http and https in any case
// never count, even without slashes, and neither does a leading space, a colon after a slash or a
// digit-led name.
TEST(UrlResolver, OtherSchemes)
{
    EXPECT_TRUE(TUrlResolver::HasOtherScheme("mailto:a@b.c"));
    EXPECT_TRUE(TUrlResolver::HasOtherScheme("JavaScript:void(0)"));
    EXPECT_TRUE(TUrlResolver::HasOtherScheme("data:image/png;base64,AAAA"));
    EXPECT_FALSE(TUrlResolver::HasOtherScheme("ftp:http://x.com/"));
    EXPECT_FALSE(TUrlResolver::HasOtherScheme("HTTPS://x.com/"));
    EXPECT_FALSE(TUrlResolver::HasOtherScheme("http:page.html"));
    EXPECT_FALSE(TUrlResolver::HasOtherScheme(" mailto:a@b.c"));
    EXPECT_FALSE(TUrlResolver::HasOtherScheme("a/b:c"));
    EXPECT_FALSE(TUrlResolver::HasOtherScheme("1a:b"));
}

TEST(UrlResolver, EntitiesStayInTheResultNotInTheCanonicalForm)
{
    const TUrlResolver resolver(QStringLiteral("http://h.com/a/"));
    QString result, canonical;
    // The fragment "#&amp;" is dropped, while "&amp;" and "&lt;" stay encoded in the result and
    // are decoded only in the canonical form.
    ASSERT_TRUE(resolver.ResolveFast("b?x=1&amp;y=2&lt;#&amp;", result, canonical));
    EXPECT_EQ(S(result), "http://h.com/a/b?x=1&amp;y=2&lt;");
    EXPECT_EQ(S(canonical), "http://h.com/a/b?x=1&y=2<");

    // An entity in the base's path reaches every relative result.
    const TUrlResolver amp(QStringLiteral("http://h.com/a&amp;b/c"));
    // A relative link takes the base's directory text verbatim, entity included.
    ASSERT_TRUE(amp.ResolveFast("d", result, canonical));
    EXPECT_EQ(S(result), "http://h.com/a&amp;b/d");
    EXPECT_EQ(S(canonical), "http://h.com/a&b/d");
    // A scheme-relative link replaces the whole authority and path, so the base's entity does not
    // carry over.
    ASSERT_TRUE(amp.ResolveFast("//x.com/", result, canonical));
    EXPECT_EQ(S(canonical), "http://x.com/");
}
