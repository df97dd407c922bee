// Reading the page scripts' JSON messages, the statements run in pages, the
// cookie mirror's matching and its file (no engine needed).

#include "PLBrowserEngine.h"
#include "PLProtocol.h"
#include "TestUtil.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

// Reads a JSON object into the item's fields: keys present with the right type set them, all other
// fields keep their defaults.
TEST(PLProtocol, AddDownloadItem)
{
    TPLAddDownloadItemData d;
    ASSERT_TRUE(
        PLParseAddDownloadItem(R"({"parseonly":true,"url":"http://a/b","ref":"http://a/","tag":"a:img",
        "filename":"x.jpg","bypassfilters":true})",
                               d));
    EXPECT_TRUE(d.ParseOnly);
    EXPECT_EQ(d.Url, "http://a/b");
    EXPECT_EQ(d.Ref, "http://a/");
    EXPECT_EQ(d.Tag, "a:img");
    EXPECT_EQ(d.FileName, "x.jpg");
    EXPECT_TRUE(d.BypassFilters);

    // Missing keys, or keys of the wrong type, read as false or "".
    TPLAddDownloadItemData e;
    // A string "yes" where a bool is expected and a number where a string is expected read as
    // false and "", while "url" is still taken.
    ASSERT_TRUE(PLParseAddDownloadItem(R"({"url":"u","parseonly":"yes","tag":5})", e));
    EXPECT_FALSE(e.ParseOnly);
    EXPECT_EQ(e.Tag, "");
    EXPECT_EQ(e.Ref, "");
    EXPECT_FALSE(e.BypassFilters);

    // None of these is a JSON object (empty text, an array, a bare string, broken text, a number),
    // so parsing fails.
    for (const char *bad : {"", "[1,2]", "\"text\"", "{broken", "42"}) {
        SCOPED_TRACE(bad);
        TPLAddDownloadItemData f;
        EXPECT_FALSE(PLParseAddDownloadItem(QString::fromUtf8(bad), f));
    }
}

TEST(PLProtocol, BrowserDialogRequestDefaultsToToolbarAndResizing)
{
    TPLBrowserDialogRequest r;
    // Only the address is given, so the toolbar and resizing flags keep their default of true.
    ASSERT_TRUE(PLParseBrowserDialogRequest(R"({"url":"http://site/login"})", r));
    EXPECT_EQ(r.Url, "http://site/login");
    EXPECT_TRUE(r.ShowToolbar);
    EXPECT_TRUE(r.Resizeable);
    ASSERT_TRUE(PLParseBrowserDialogRequest(R"({"url":"u","showToolbar":false,"resizeable":false})", r));
    EXPECT_FALSE(r.ShowToolbar);
    EXPECT_FALSE(r.Resizeable);
    // A bare address is not JSON at all, so the request is refused.
    EXPECT_FALSE(PLParseBrowserDialogRequest("http://site/login", r));
}

TEST(PLProtocol, CreateProject)
{
    TPLCreateProjectRequest r;
    // The number 7 in the "url" array is not a string and is dropped from Urls.
    ASSERT_TRUE(PLParseCreateProjectRequest(
        R"({"usewizard":false,"url":["http://a/1","http://a/2",7],"title":"Cats","mime":"image/jpeg,image/png",
            "scandepth":3,"scanwithinfolder":true,"scanimagelinks":true,"externalfiles":true,"externalpages":false,
            "externalscandepth":1,"http":true,"https":false,"parserinstances":4,"filename":"{name}","folder":"f",
            "extfilename":"e","extfolder":"ef","excludefilters":"*.gif,*.bmp","minsize":100,"maxsize":5000000,
            "minwidth":200,"minheight":150,"projectfolder":"Pets"})",
        r));
    EXPECT_EQ(r.Urls, QStringList({"http://a/1", "http://a/2"}));
    EXPECT_EQ(r.Title, "Cats");
    EXPECT_EQ(r.Mime, "image/jpeg,image/png");
    EXPECT_EQ(r.ScanDepth, 3);
    EXPECT_TRUE(r.ScanWithinFolder);
    EXPECT_TRUE(r.ScanImageLinks);
    EXPECT_TRUE(r.ExternalFiles);
    EXPECT_FALSE(r.ExternalPages);
    EXPECT_EQ(r.ExternalScanDepth, 1);
    EXPECT_TRUE(r.Http);
    EXPECT_FALSE(r.Https);
    EXPECT_EQ(r.ParserInstances, 4);
    EXPECT_EQ(r.FileName, "{name}");
    EXPECT_EQ(r.Folder, "f");
    EXPECT_EQ(r.ExtFileName, "e");
    EXPECT_EQ(r.ExtFolder, "ef");
    EXPECT_EQ(r.ExcludeFilters, "*.gif,*.bmp");
    EXPECT_EQ(r.MinSize, 100);
    EXPECT_EQ(r.MaxSize, 5000000);
    EXPECT_EQ(r.MinWidth, 200);
    EXPECT_EQ(r.MinHeight, 150);
    EXPECT_EQ(r.ProjectFolder, "Pets");
    // Has tells whether the key was present in the parsed object.
    EXPECT_TRUE(r.Has("minsize"));

    TPLCreateProjectRequest s;
    // A single string under "url" gives a one-item list, and a depth of 1e12 exceeds int and is
    // clamped to 2147483647.
    ASSERT_TRUE(PLParseCreateProjectRequest(R"({"url":"http://one/","scandepth":1e12})", s));
    EXPECT_EQ(s.Urls, QStringList({"http://one/"}));
    EXPECT_EQ(s.ScanDepth, 2147483647);
    EXPECT_FALSE(s.Has("usewizard"));
    // An array instead of an object is refused.
    EXPECT_FALSE(PLParseCreateProjectRequest("[]", s));
}

TEST(PLProtocol, Statements)
{
    // PLCallStatement writes "$plapp.", the function name, and the kind as a quoted string
    // argument, ending in ";".
    EXPECT_EQ(PLCallStatement(PLFuncOnPageLoad, PLKindParser), "$plapp.onPageLoad(\"parser\");");
    EXPECT_EQ(PLCallStatement(PLFuncOnContextCreated, PLKindBrowser),
              "$plapp.onContextCreated(\"browser\");");
    EXPECT_EQ(
        PLStatementTabDomContentLoaded,
        "window.addEventListener(\"DOMContentLoaded\", (event) => {    $plapp.onPageLoad(\"browser\");});");
    EXPECT_EQ(PLStatementDoPageAction, "$plparser.doPageAction();");
}

namespace
{
// A domain starting with a dot makes a domain cookie that also matches subdomains; one without it
// matches only that host, as the cases below show.
QNetworkCookie Cookie(const char *AName, const QByteArray &AValue, const char *ADomain, const char *APath,
                      bool ASecure = false)
{
    QNetworkCookie c(AName, AValue);
    c.setDomain(QString::fromUtf8(ADomain));
    c.setPath(QString::fromUtf8(APath));
    c.setSecure(ASecure);
    return c;
}
} // namespace

// Which cookies a worker gets for a URL: host-only and domain cookies, path
// prefixes on "/" boundaries, secure ones only over https, expired ones never;
// values are passed as they are, joined by ";".
TEST(CookieMirror, MatchesAsTheEngineSends)
{
    TPLCookieMirror m;
    m.Add(Cookie("host", "1", "site.test", "/"));
    m.Add(Cookie("dom", "2", ".site.test", "/"));
    m.Add(Cookie("deep", "3", "site.test", "/a/b"));
    m.Add(Cookie("sec", "4", "site.test", "/", true));
    m.Add(Cookie("quoted", "a b\"c;", "other.test", "/"));
    // Expired a minute ago, so it must never be sent.
    QNetworkCookie old = Cookie("old", "5", "site.test", "/");
    old.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(-60));
    m.Add(old);

    struct Case {
        const char *Url;
        const char *Expected;
    };
    // Longer paths come first (deep before host), and cookies with equal paths keep the order they
    // were added (host, dom, then sec). Host names compare without case, "/a/b" does not match
    // "/a/bc" because the prefix ends off a "/" boundary, and text with no host matches nothing.
    const Case cases[] = {
        {"http://site.test/", "host=1;dom=2"},
        {"http://SITE.test/x", "host=1;dom=2"},
        {"http://www.site.test/", "dom=2"},
        {"http://notsite.test/", ""},
        {"http://site.test/a/b", "deep=3;host=1;dom=2"},
        {"http://site.test/a/b/c", "deep=3;host=1;dom=2"},
        {"http://site.test/a/bc", "host=1;dom=2"},
        {"https://site.test/", "host=1;dom=2;sec=4"},
        {"http://other.test/", "quoted=a b\"c;"},
        {"not a url", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Url);
        EXPECT_EQ(m.CookieText(QUrl(QString::fromUtf8(c.Url))), QString::fromUtf8(c.Expected));
    }

    // A cookie set again replaces the old one; a removed one is gone.
    m.Add(Cookie("host", "9", "site.test", "/"));
    // Only name, domain and path pick the cookie to remove; the empty value does not matter.
    m.Remove(Cookie("dom", "", ".site.test", "/"));
    // Setting "host" again replaced its value rather than adding a second cookie.
    EXPECT_EQ(m.CookieText(QUrl("http://site.test/")), "host=9");
}

// The mirror's file keeps what the engine would send after a restart: session
// and persistent cookies, host-only and domain ones, flags, and values byte
// for byte; expired cookies are neither written nor read back.
TEST(CookieMirror, SavedCookiesComeBackFromTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("mirror.json");
    const QDateTime now = QDateTime::currentDateTimeUtc();

    TPLCookieMirror m;
    // A host-only cookie on an IP address; it must later match regardless of the port.
    m.Add(Cookie("sid", "s 1", "127.0.0.1", "/"));
    QNetworkCookie member = Cookie("member", "yes", ".site.test", "/m");
    member.setExpirationDate(now.addDays(30));
    m.Add(member);
    // A value with two UTF-8 bytes, a control byte, a quote, "=" and ",", which must come back
    // unchanged.
    QNetworkCookie flagged = Cookie("tok", QByteArray("\xc3\xa4\x01\"=,", 6), "site.test", "/", true);
    flagged.setHttpOnly(true);
    m.Add(flagged);
    QNetworkCookie old = Cookie("old", "5", "site.test", "/");
    old.setExpirationDate(now.addSecs(-60));
    m.Add(old);
    ASSERT_TRUE(m.SaveToFile(file));
    // The expired cookie was left out of the file.
    EXPECT_FALSE(testutil::ReadFileBytes(file).contains("\"old\""));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Group and other permission bits must all be clear on the saved file.
    EXPECT_EQ(QFile::permissions(file) & others, QFileDevice::Permissions()) << "others may read the log-ins";

    // Loading replaces what the mirror held: "stale" is gone, and only sid, member and tok remain,
    // giving the count of 3.
    TPLCookieMirror n;
    n.Add(Cookie("stale", "1", "site.test", "/"));
    n.LoadFromFile(file);
    EXPECT_EQ(n.Count(), 3);
    EXPECT_EQ(n.CookieText(QUrl("http://127.0.0.1:8080/x")), "sid=s 1");
    // member (domain ".site.test", path "/m") reaches a subdomain and a path below "/m".
    EXPECT_EQ(n.CookieText(QUrl("http://www.site.test/m/p")), "member=yes");
    EXPECT_EQ(n.CookieText(QUrl("http://site.test/m")), "member=yes");
    // tok is secure, so it is checked over https.
    EXPECT_EQ(n.CookieText(QUrl("https://site.test/")), QString::fromUtf8("tok=\xc3\xa4\x01\"=,"));

    // The flags and the expiry survive: saved again, the file is the same.
    const QString again = dir.filePath("again.json");
    ASSERT_TRUE(n.SaveToFile(again));
    // Equal bytes show that flags and expiry were read back exactly.
    EXPECT_EQ(testutil::ReadFileBytes(again), testutil::ReadFileBytes(file));

    // A cookie that expired since it was saved is not read back.
    QNetworkCookie brief = Cookie("brief", "1", "site.test", "/");
    // brief expires 300 ms from now; after the 400 ms sleep it has lapsed, so loading drops it and
    // the count stays 3.
    brief.setExpirationDate(now.addMSecs(300));
    n.Add(brief);
    ASSERT_TRUE(n.SaveToFile(again));
    QThread::msleep(400);
    n.LoadFromFile(again);
    EXPECT_EQ(n.Count(), 3);
    // Over plain http at "/" nothing matches: tok is secure, member needs "/m", and sid belongs to
    // 127.0.0.1.
    EXPECT_EQ(n.CookieText(QUrl("http://site.test/")), "");

    // No file, or one that is not the mirror's, gives no cookies.
    for (const QByteArray &bad : {QByteArray(), QByteArray("{broken"), QByteArray("[1,2]"),
                                  QByteArray(R"({"cookies":[{"name":"","domain":"a"},{"name":"x"}]})")}) {
        // Each bad input (no file, broken JSON, an array, cookies missing a name or a domain)
        // leaves the mirror empty, so a failed load clears the cookies loaded before.
        SCOPED_TRACE(bad.toStdString());
        ASSERT_TRUE(testutil::WriteFileBytes(file, bad));
        // The empty case removes the file, so the load finds no file at all.
        if (bad.isEmpty())
            QFile::remove(file);
        n.LoadFromFile(file);
        EXPECT_EQ(n.Count(), 0);
    }
}
