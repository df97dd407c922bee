#include "CookieStore.h"
#include "PathSafety.h"
#include "UrlHelpers.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace
{

std::string S(const QString &s)
{
    return s.toStdString();
}

struct TSplitCase {
    const char *Url;
    const char *Scheme, *Host, *User, *Password, *Path, *Extra, *Port;
};

const TSplitCase SplitCases[] = {
    {"http://www.Example.com/a/b.jpg?x=1#f", "http", "www.example.com", "", "", "/a/b.jpg", "?x=1#f", "80"},
    {"HTTPS://user:p%40ss@Host.com:8443/dir/", "https", "host.com", "user", "p@ss", "/dir/", "", "8443"},
    {"http://a.com", "http", "a.com", "", "", "/", "", "80"},
    {"ftp://f.org/x", "ftp", "f.org", "", "", "/x", "", "21"},
    {"http://user@host.com:8080/", "http", "host.com", "user", "", "/", "", "8080"},
    {"http://a.com\\b\\c.jpg", "http", "a.com", "", "", "/b/c.jpg", "", "80"},
    {"http://a.com/x.jpg?q=http://b.com/y", "http", "a.com", "", "", "/x.jpg", "?q=http://b.com/y", "80"},
    {"http://a.com/x#frag", "http", "a.com", "", "", "/x", "#frag", "80"},
    {"http://[::1]:8080/x", "http", "[::1]", "", "", "/x", "", "8080"},
    {"http://a.com/a%20b/c.jpg", "http", "a.com", "", "", "/a b/c.jpg", "", "80"},
    // an escaped UTF-8 run, then a lone Windows-1252 byte
    {"http://a.com/%C3%A9t%E9.jpg", "http", "a.com", "", "", "/\xC3\xA9t\xC3\xA9.jpg", "", "80"},
    // decoded dot segments never survive, whatever way they were written
    {"http://a.com/a/%2e%2e/%2e%2e/x/", "http", "a.com", "", "", "/x/", "", "80"},
    {"http://a.com/a/b%2f..%2f..%2f..%2fetc/passwd", "http", "a.com", "", "", "/etc/passwd", "", "80"},
    {"http://a.com/a/./b/../c", "http", "a.com", "", "", "/a/c", "", "80"},
    {"http://a.com/x?a=%26", "http", "a.com", "", "", "/x", "?a=%26", "80"},
    {"www.example.com/x.jpg", "", "", "", "", "", "", "0"},
};

class SplitUrlTest : public testing::TestWithParam<TSplitCase>
{
};

TEST_P(SplitUrlTest, Parts)
{
    const TSplitCase &c = GetParam();
    QString scheme, host, user, password, path, extra, port;
    SplitUrl(QString::fromUtf8(c.Url), scheme, host, user, password, path, extra, port);
    EXPECT_EQ(S(scheme), c.Scheme);
    EXPECT_EQ(S(host), c.Host);
    EXPECT_EQ(S(user), c.User);
    EXPECT_EQ(S(password), c.Password);
    EXPECT_EQ(S(path), c.Path);
    EXPECT_EQ(S(extra), c.Extra);
    EXPECT_EQ(S(port), c.Port);
}

INSTANTIATE_TEST_SUITE_P(Table, SplitUrlTest, testing::ValuesIn(SplitCases));

TEST(SplitUrl, EmptyUrlLeavesOutputsAlone)
{
    QString scheme = "s", host = "h", user = "u", password = "p", path = "/p", extra = "?e", port = "1";
    SplitUrl(QString(), scheme, host, user, password, path, extra, port);
    EXPECT_EQ(scheme, "s");
    EXPECT_EQ(host, "h");
    EXPECT_EQ(user, "u");
    EXPECT_EQ(password, "p");
    EXPECT_EQ(path, "/p");
    EXPECT_EQ(extra, "?e");
    EXPECT_EQ(port, "1");
}

TEST(SplitUrl, LongUrlIsNotCut)
{
    const QString name = QString(3000, 'n') + ".jpg";
    const QString query = "?" + QString(5000, 'q');
    QString scheme, host, user, password, path, extra, port;
    SplitUrl("http://a.com/" + name + query, scheme, host, user, password, path, extra, port);
    EXPECT_EQ(path, "/" + name);
    EXPECT_EQ(extra, query);
}

struct TFileNameCase {
    const char *Url;
    const char *Default;
    bool UseLastFolder;
    const char *Expected;
};

const TFileNameCase FileNameCases[] = {
    {"http://a.com/dir/", "index.html", false, "index.html"},
    {"http://a.com/dir/", "index.html", true, "dir"},
    {"http://a.com/", "", true, "unknown"},
    {"http://a.com", "index.html", false, "index.html"},
    {"http://a.com/a/b.c:d", "index.html", false, "b.c_d"},
    {"http://a.com/a/readme", "index.html", false, "index.html"},
    {"http://a.com/a/readme", "", true, "readme"},
    {"http://a.com/a/readme", "x", false, "x"},
    {"http://a.com/a/pic.jpg?x=1#y", "index.html", false, "pic.jpg"},
    {"http://a.com/a/caf%C3%A9%20au%20lait.jpg", "index.html", false, "caf\xC3\xA9 au lait.jpg"},
    // names that would climb out of, or stand for, the folder
    {"http://a.com/a/%2e%2e/%2e%2e/x/", "index.html", false, "index.html"},
    {"http://a.com/a/%2e%2e/%2e%2e/x/", "", true, "x"},
    {"http://a.com/a/%2e%2e", "index.html", false, "index.html"},
    {"http://a.com/a/...", "x", false, "x"},
    {"http://a.com/a/...", "", true, "unknown"},
    {"http://a.com/a/%2e%2e%2e/", "", true, "unknown"},
    {"http://a.com/a/..%2f..%2fevil.sh", "index.html", false, "evil.sh"},
};

class UrlToFileNameTest : public testing::TestWithParam<TFileNameCase>
{
};

TEST_P(UrlToFileNameTest, Name)
{
    const TFileNameCase &c = GetParam();
    EXPECT_EQ(S(UrlToFileName(QString::fromUtf8(c.Url), QString::fromUtf8(c.Default), c.UseLastFolder)),
              c.Expected)
        << c.Url;
}

INSTANTIATE_TEST_SUITE_P(Table, UrlToFileNameTest, testing::ValuesIn(FileNameCases));

// Whatever a hostile URL holds, the name stays one plain file name inside its folder.
TEST(UrlToFileName, HostileUrlsNeverEscape)
{
    const char *urls[] = {
        "http://a.com/..",
        "http://a.com/%2e%2e",
        "http://a.com/%252e%252e",
        "http://a.com/a/..%5c..%5cx",
        "http://a.com/a/%5c..%5c..%5c",
        "http://a.com/x/%00..%00",
        "http://a.com/.%2e/",
        "http://a.com/a%2F..%2F..%2F",
        "http://a.com/%2F",
        "http://a.com/\\..\\..\\",
        "http://a.com/a/%0a.jpg",
        "http:",
    };
    for (const char *u : urls)
        for (bool last : {false, true})
            for (const char *def : {"index.html", "", ".."}) {
                const QString name = UrlToFileName(u, def, last);
                SCOPED_TRACE(std::string(u) + " -> " + S(name));
                EXPECT_FALSE(name.isEmpty());
                EXPECT_FALSE(name.contains('/'));
                EXPECT_FALSE(name.contains('\\'));
                EXPECT_FALSE(IsDotsOnlyName(name));
                for (QChar ch : name)
                    EXPECT_GE(ch.unicode(), 0x20);
            }
}

struct TStripCase {
    const char *Url, *Expected;
};

const TStripCase StripCases[] = {
    {"http://user:pass@host.com/x", "http://host.com/x"},
    {"http://user@host.com/x", "http://host.com/x"},
    {"https://u:p@h.com", "https://h.com"},
    // a "." in the user name and a port after the host used to keep them
    {"http://first.last:pw@host.com/", "http://host.com/"},
    {"http://user:pw@host.com:8080/", "http://host.com:8080/"},
    {"http://user@host.com:8080/", "http://host.com:8080/"},
    {"http://a:b@c:d@host.com/", "http://host.com/"},
    {"http://host.com/a@b", "http://host.com/a@b"},
    {"http://host.com/?mail=a@b.com", "http://host.com/?mail=a@b.com"},
    {"http://host.com#a@b", "http://host.com#a@b"},
    {"http://host.com:8080/", "http://host.com:8080/"},
    {"host.com/x@y", "host.com/x@y"},
    {"", ""},
};

class StripUrlCredentialsTest : public testing::TestWithParam<TStripCase>
{
};

TEST_P(StripUrlCredentialsTest, Strip)
{
    EXPECT_EQ(S(StripUrlCredentials(GetParam().Url)), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Table, StripUrlCredentialsTest, testing::ValuesIn(StripCases));

TEST(UrlCredentials, UserAndPassword)
{
    struct {
        const char *Url, *User, *Password;
    } cases[] = {
        {"http://user:p%40ss@h.com/", "user", "p@ss"},
        {"http://first.last@h.com:81/", "first.last", ""},
        {"http://h.com/a@b", "", ""},
        {"nothing", "", ""},
    };
    for (const auto &c : cases) {
        QString user = "old", password = "old";
        UrlCredentials(c.Url, user, password);
        EXPECT_EQ(S(user), c.User) << c.Url;
        EXPECT_EQ(S(password), c.Password) << c.Url;
    }
}

TEST(UrlHost, HostAndWww)
{
    EXPECT_EQ(UrlHostOf("http://user:pw@Host.COM:8080/x"), "host.com");
    EXPECT_EQ(UrlHostOf("no url"), "");
    struct {
        const char *Url, *Expected;
    } cases[] = {
        {"http://www.x.com/", "x.com"},
        {"http://WWW.x.com/", "x.com"},
        {"http://x.com/?u=www.y.com", "x.com"},
        {"http://wwwx.com/", "wwwx.com"},
        {"http://www/", "www"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S(UrlHostNoWww(c.Url)), c.Expected) << c.Url;
}

TEST(SplitUrl, EverydayUrlsSplitAsTheFullCanonicalRoundTrip)
{
    // Everyday URLs are split straight from the text. A leading blank is
    // dropped by the canonical form but sends a URL the long way, so both
    // ways must agree on every part, for the everyday shapes and for the
    // look-alikes that must go the long way.
    const char *urls[] = {
        "http://Example.COM/a/b.jpg",
        "HTTPS://www.Example.com:8443/x?y=1#z",
        "http://example.com",
        "http://example.com?q=1",
        "http://example.com#top?x",
        "http://example.com/p?q#f#g",
        "http://example.com:/x",
        "http://example.com:abc/x",
        "http://example.com:99999/x",
        "http://example.com:0080/x",
        "http://a:b:/x",
        "http://a:b:80/x",
        "http://[::1]:80/x",
        "http://user@host.com/x",
        "http://u:p@host.com:81/x",
        "http://host.com\\path\\x.jpg",
        "http:\\\\host.com/x",
        "http://ho%41st.com/x",
        "http://host.com/a%2e%2e/x",
        "http://host.com/a/./b/../../../c.jpg",
        "http://host.com/a/..",
        "http://host.com/.hidden/x.jpg",
        "http://host.com//double//slash/",
        "http://host&amp;.com/x",
        "http://x.com/&amp;y",
        "http://ho\tst.com/x",
        "http://h\u00f6st.com/x",
        "http:///x",
        "http://",
        "http:x.com/y",
        "ftp://host.com/x",
        "httpx://host.com/x",
    };
    for (const char *url : urls) {
        const QString u = QString::fromUtf8(url);
        QString a[7], b[7];
        SplitUrl(u, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
        SplitUrl(QLatin1Char(' ') + u, b[0], b[1], b[2], b[3], b[4], b[5], b[6]);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(S(a[i]), S(b[i])) << url << " part " << i;
        EXPECT_EQ(S(UrlHostOf(u)), S(a[1])) << url;
        EXPECT_EQ(S(UrlToFileName(u, "d.html", true)), S(UrlToFileName(QLatin1Char(' ') + u, "d.html", true)))
            << url;
    }
}

TEST(IsSameSite, Table)
{
    struct {
        const char *A, *B;
        bool ByLabels, Expected;
    } cases[] = {
        {"http://a.b.c/", "http://www.b.c/x", true, true},
        {"http://a.b.c/", "http://www.b.c/x", false, false},
        {"http://b.c/", "http://c/", true, true},
        {"http://WWW.Site.com/", "https://site.com/p", false, true},
        {"http://site.com/", "http://other.com/", true, false},
        {"http://site.com/", "http://othersite.com/", true, false},
        {"", "http://a.com/", true, false},
        {"http://a.com/", "", true, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsSameSite(c.A, c.B, c.ByLabels), c.Expected) << c.A << " " << c.B << " " << c.ByLabels;
}

struct TCombineCase {
    const char *Base, *Relative;
    bool Ok;
    const char *Expected;
};

const char *const RfcBase = "http://a/b/c/d;p?q";

const TCombineCase CombineCases[] = {
    // the reference resolution examples of RFC 3986
    {RfcBase, "g:h", true, "g:h"},
    {RfcBase, "g", true, "http://a/b/c/g"},
    {RfcBase, "./g", true, "http://a/b/c/g"},
    {RfcBase, "g/", true, "http://a/b/c/g/"},
    {RfcBase, "/g", true, "http://a/g"},
    {RfcBase, "//g", true, "http://g/"},
    {RfcBase, "?y", true, "http://a/b/c/d;p?y"},
    {RfcBase, "g?y", true, "http://a/b/c/g?y"},
    {RfcBase, "#s", true, "http://a/b/c/d;p?q#s"},
    {RfcBase, "g#s", true, "http://a/b/c/g#s"},
    {RfcBase, "g?y#s", true, "http://a/b/c/g?y#s"},
    {RfcBase, ";x", true, "http://a/b/c/;x"},
    {RfcBase, "", true, "http://a/b/c/d;p?q"},
    {RfcBase, ".", true, "http://a/b/c/"},
    {RfcBase, "..", true, "http://a/b/"},
    {RfcBase, "../g", true, "http://a/b/g"},
    {RfcBase, "../..", true, "http://a/"},
    {RfcBase, "../../../g", true, "http://a/g"},
    {RfcBase, "/./g", true, "http://a/g"},
    {RfcBase, "/../g", true, "http://a/g"},
    {RfcBase, "g.", true, "http://a/b/c/g."},
    {RfcBase, "..g", true, "http://a/b/c/..g"},
    {RfcBase, "./../g", true, "http://a/b/g"},
    {RfcBase, "g;x=1/../y", true, "http://a/b/c/y"},
    {RfcBase, "g?y/./x", true, "http://a/b/c/g?y/./x"},
    {RfcBase, "g#s/../x", true, "http://a/b/c/g#s/../x"},
    // reserved escapes of the query are kept, others decoded and re-escaped
    {"http://a.com/p/", "x.php?a=%26b%3Dc&d=%23%2B%25", true, "http://a.com/p/x.php?a=%26b%3Dc&d=%23%2B%25"},
    {"http://a.com/p/?s=%2B%26", "", true, "http://a.com/p/?s=%2B%26"},
    {"http://a.com/p/", "q?x=%41%7e%20y", true, "http://a.com/p/q?x=A~%20y"},
    {"http://a.com/p/", "q?x=%0D%0A", true, "http://a.com/p/q?x=%0D%0A"},
    {"http://a.com/p/", "a b.jpg", true, "http://a.com/p/a%20b.jpg"},
    {"http://a.com/p/", "x?q=100%", true, "http://a.com/p/x?q=100%25"},
    {"http://a.com/p/", "  /img.jpg\n", true, "http://a.com/img.jpg"},
    {"http://a.com/p/", "/i\nmg.jpg", true, "http://a.com/img.jpg"},
    {"http://a.com/p/", "\\img\\a.jpg", true, "http://a.com/img/a.jpg"},
    {"http://a.com/p/", "javascript:void(0)", true, "javascript:void(0)"},
    {"http://a.com/p/", "HTTP://B.COM", true, "http://b.com/"},
    {"http://a.com/a/", "%2e%2e/%2e%2e/x", true, "http://a.com/x"},
    {"http://a.com", "x.jpg", true, "http://a.com/x.jpg"},
    {"http://u:p@a.com/x/", "y", true, "http://u:p@a.com/x/y"},
    {"http://a.com/dir/page.html?x=1#top", "#f", true, "http://a.com/dir/page.html?x=1#f"},
    {"https://a.com/dir/", "//cdn.b.com/i.png", true, "https://cdn.b.com/i.png"},
    {"http://a.com/d/p", "http:q.jpg", true, "http://a.com/d/q.jpg"},
    {"HTTP://a.com/d/p", "http:q.jpg", true, "http://a.com/d/q.jpg"},
    {"http://a.com/d/p", "https:q.jpg", false, ""},
    {"http://a.com/d/p", "https:/x", false, ""},
    {"notabase", "HTTP://x.com/a/../b", true, "http://x.com/b"},
    {"notabase", "x.jpg", false, ""},
    {"mailto:x@y.com", "a", false, ""},
    {"http://a.com/", "http://", false, ""},
};

class CombineUrlTest : public testing::TestWithParam<TCombineCase>
{
};

TEST_P(CombineUrlTest, Resolve)
{
    const TCombineCase &c = GetParam();
    QString result = "untouched";
    EXPECT_EQ(CombineUrl(c.Base, c.Relative, result), c.Ok) << c.Base << " + " << c.Relative;
    EXPECT_EQ(S(result), c.Ok ? c.Expected : "untouched") << c.Base << " + " << c.Relative;
}

INSTANTIATE_TEST_SUITE_P(Table, CombineUrlTest, testing::ValuesIn(CombineCases));

TEST(CombineUrl, LongUrlsAreNotCut)
{
    const QString rel = "x?" + QString(5000, 'a');
    QString result;
    ASSERT_TRUE(CombineUrl("http://a.com/" + QString(3000, 'd') + "/", rel, result));
    EXPECT_EQ(result, "http://a.com/" + QString(3000, 'd') + "/" + rel);
}

TEST(DecodeHtmlEntities, OrderAndCase)
{
    EXPECT_EQ(DecodeHtmlEntities("&amp;lt;"), "&lt;");
    EXPECT_EQ(DecodeHtmlEntities("a&apos;b&quot;c&gt;d&lt;e&amp;f"), "a'b\"c>d<e&f");
    EXPECT_EQ(DecodeHtmlEntities("&AMP;&Lt;"), "&AMP;&Lt;");
    EXPECT_EQ(DecodeHtmlEntities("&amp;amp;&&gt;&lt"), "&amp;&>&lt");
    // Entities cut off by the end of the text stay as written.
    for (const char *cut : {"&", "x&", "&a", "&amp", "&apos", "&quot", "&gt", "&l", "&&&"})
        EXPECT_EQ(DecodeHtmlEntities(cut), cut);
    EXPECT_EQ(DecodeHtmlEntities(QString::fromUtf8("\u00e9&gt;\u00e9&apos")),
              QString::fromUtf8("\u00e9>\u00e9&apos"));
}

// The decoder reads the text once; what it gives must be what replacing
// each entity in turn gives, on texts made of entity pieces.
TEST(DecodeHtmlEntities, AgreesWithReplacingEachEntityInTurn)
{
    const auto reference = [](QString s) {
        s.replace(QLatin1String("&apos;"), QLatin1String("'"));
        s.replace(QLatin1String("&quot;"), QLatin1String("\""));
        s.replace(QLatin1String("&gt;"), QLatin1String(">"));
        s.replace(QLatin1String("&lt;"), QLatin1String("<"));
        s.replace(QLatin1String("&amp;"), QLatin1String("&"));
        return s;
    };
    const char *const pieces[] = {"&",    "amp;", "lt;", "gt;", "quot;", "apos;",  ";",    "a",
                                  "&amp", "&l",   "t",   "g",   "x",     "\u00e9", "&lt;", "&amp;"};
    uint32_t seed = 12345;
    for (int round = 0; round < 20000; ++round) {
        QString text;
        const int n = int(seed % 9);
        for (int i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += QString::fromUtf8(pieces[(seed >> 16) % (sizeof(pieces) / sizeof(pieces[0]))]);
        }
        seed = seed * 1103515245u + 12345u;
        ASSERT_EQ(DecodeHtmlEntities(text), reference(text)) << qPrintable(text);
    }
}

TEST(CanonicalizeUrl, Table)
{
    struct {
        const char *Url, *Expected;
    } cases[] = {
        {"", ""},
        {"HTTP://WWW.A.COM", "http://www.a.com/"},
        {"http://a.com/a/./b/../c d.jpg?x=a b&amp;y=1", "http://a.com/a/c%20d.jpg?x=a b&y=1"},
        {"http://a.com/x?y=%26&z=%2B", "http://a.com/x?y=%26&z=%2B"},
        {"http://a.com\\x\\y.jpg", "http://a.com/x/y.jpg"},
        {"  http://a.com/x  ", "http://a.com/x"},
        {"http://a.com/a/%2E%2E/b", "http://a.com/b"},
        {"http://a.com/a/b/..", "http://a.com/a/"},
        {"mailto:a@b.com", "mailto:a@b.com"},
        // not a URL: given back exactly, entities and all
        {"no scheme &amp; text", "no scheme &amp; text"},
        {"/rel/x.jpg?a&amp;b", "/rel/x.jpg?a&amp;b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S(CanonicalizeUrl(c.Url)), c.Expected) << c.Url;

    const QString longUrl = "http://a.com/" + QString(3000, 'p') + "?" + QString(3000, 'q');
    EXPECT_EQ(CanonicalizeUrl(longUrl), longUrl);
}

TEST(UnescapeUrl, DecodesEverything)
{
    EXPECT_EQ(UnescapeUrl("http://a.com/a%20b%3Fc?x=%26%3d"), "http://a.com/a b?c?x=&=");
    EXPECT_EQ(UnescapeUrl("%C3%A9/%E9/%zz/%4"), QString::fromUtf8("\xC3\xA9/\xC3\xA9/%zz/%4"));
    EXPECT_EQ(UnescapeUrl(""), "");
    const QString longUrl = "http://a.com/" + QString(3000, 'x') + "%41";
    EXPECT_EQ(UnescapeUrl(longUrl), "http://a.com/" + QString(3000, 'x') + "A");
}

TEST(DecodeQueryEscapes, Table)
{
    struct {
        const char *Url, *Expected;
    } cases[] = {
        {"a%20b?x=%41%zz%00", "a%20b?x=A%zz%00"},
        {"noquery%41", "noquery%41"},
        {"?a=%26%3D%23%2B%25%2F%3F", "?a=%26%3D%23%2B%25%2F%3F"},
        {"?a=%7E%2d%5F%20", "?a=~-_ "},
        {"?a=%0A%7F", "?a=%0A%7F"},
        {"?a=%E9%C3%A9", "?a=%E9%C3%A9"},
        {"?a=%4", "?a=%4"},
        {"x?a=%41?b=%42", "x?a=A?b=B"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S(DecodeQueryEscapes(c.Url)), c.Expected) << c.Url;
}

TEST(UrlQueryValue, Table)
{
    struct {
        const char *Url, *Name, *Expected;
    } cases[] = {
        {"http://x.com/p?A=1&b=2", "a", "1"},
        {"http://x.com/p?A=1&b=2", "B", "2"},
        {"http://x.com/p?A=1&b=2", "c", ""},
        {"http://x.com/p", "a", ""},
        {"http://x.com/p?a=1 b=2", "b", "2"},
        {"http://x.com/p?\"name=a b\"&c=3", "name", "a b"},
        {"http://x.com/p?a=1#frag", "a", "1"},
        {"http://x.com/p?a=&b=2", "a", ""},
        {"http://x.com/p?x=1&a=first&a=second", "a", "first"},
        {"http://x.com/p?a=1=2", "a", "1=2"},
        {"http://x.com/p?flag&a=1", "flag", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S(UrlQueryValue(c.Url, c.Name)), c.Expected) << c.Url << " " << c.Name;
}

// The shared store behind GetUrlCookies and SetUrlCookie lives in the data folder.
TEST(UrlCookies, SharedStoreWithHttpOnlyRetry)
{
    TCookieStore &store = GlobalCookieStore();
    EXPECT_EQ(store.FileName(),
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Pelmora/cookies.txt");
    store.Clear();
    EXPECT_TRUE(SetUrlCookie("http://h.com/", "plain=1"));
    // the plain path refuses HttpOnly; the retry with HttpOnly allowed takes it
    EXPECT_FALSE(store.SetCookie("http://h.com/", "sid=2; HttpOnly", false));
    EXPECT_TRUE(SetUrlCookie("http://h.com/", "sid=2; HttpOnly"));
    EXPECT_EQ(GetUrlCookies("http://h.com/x"), "plain=1; sid=2");
    EXPECT_EQ(store.GetCookies("http://h.com/x", false), "plain=1");
    EXPECT_FALSE(SetUrlCookie("ftp://h.com/", "a=1"));
    EXPECT_FALSE(SetUrlCookie("http://h.com/", "garbage"));
    EXPECT_EQ(GetUrlCookies("http://other.com/"), "");
    EXPECT_EQ(GetUrlCookies("not a url"), "");
    store.Clear();
}

TEST(PumpOneMessageNow, RunsPendingEventsAndNests)
{
    bool outer = false, inner = false, innerRanInsideOuter = false;
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            outer = true;
            QMetaObject::invokeMethod(
                qApp, [&] { inner = true; }, Qt::QueuedConnection);
            PumpOneMessageNow();
            innerRanInsideOuter = inner;
        },
        Qt::QueuedConnection);
    PumpOneMessageNow();
    EXPECT_TRUE(outer);
    EXPECT_TRUE(innerRanInsideOuter);
}

} // namespace
