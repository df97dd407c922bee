#include "HtmlParser.h"

#include "TestUtil.h"
#include "TextEncoding.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <random>

namespace
{

const QString PageUrl = QStringLiteral("http://example.com/dir/page.html");

// What an extraction reports, one line per fact, in the form of the
// fixtures' ".expected" files.
QString Describe(TLinkExtractor &x, bool ok)
{
    QString out;
    if (!ok)
        out += "result=false\n";
    if (!x.Title().isEmpty())
        out += "title=" + x.Title() + "\n";
    if (!x.RedirectUrl().isEmpty())
        out += "redirect=" + x.RedirectUrl() + "\n";
    return out;
}

enum class TSource { Bytes, Lines, SmallWindow };

QString ExtractAll(const QByteArray &page, TSource source, QStringList *resolved = nullptr)
{
    TLinkExtractor x;
    x.SetBaseUrl(PageUrl);
    QString links;
    x.OnLink = [&](TLinkExtractor *Sender, const QString &Link, const QString &Tag, const QString &AnchorText,
                   const QString &ImgSrc) {
        EXPECT_EQ(Sender, &x);
        links += "link=" + Link + "|" + Tag + "|" + AnchorText + "|" + ImgSrc + "\n";
    };
    bool ok;
    if (source == TSource::Lines) {
        x.HtmlSource() = DecodeAnsiText(page).split(u'\n');
        x.SetBufferSize(int32_t(x.HtmlSource().join(u'\n').size() + 1024));
        ok = x.Extract(resolved);
    } else {
        if (source == TSource::SmallWindow)
            x.SetBufferSize(1);
        ok = x.Extract(resolved, page);
    }
    return Describe(x, ok) + links;
}

QStringList FixtureNames()
{
    QStringList names;
    const QDir dir(PELMORA_TEST_DATA "/html");
    for (const QString &f : dir.entryList({"*.html"}, QDir::Files, QDir::Name))
        names << QFileInfo(f).completeBaseName();
    return names;
}

class HtmlFixture : public ::testing::TestWithParam<QString>
{
};

std::string EventsOf(const QByteArray &html)
{
    THtmlParser p;
    std::string out;
    p.OnHtmlTag = [&out](const QString &Tag, const QStringList *Params) {
        if (!out.empty())
            out += ' ';
        out += Tag.toStdString();
        if (Params)
            out += "[" + Params->join(u'|').toStdString() + "]";
    };
    p.Parse(html);
    return out;
}

} // namespace

// Each fixture gives the same links whether the page comes as bytes, as
// decoded lines (the project's way) or through small refill windows.
TEST_P(HtmlFixture, ReportsExpectedLinks)
{
    const QString base = QStringLiteral(PELMORA_TEST_DATA "/html/") + GetParam();
    const QByteArray page = testutil::ReadFileBytes(base + ".html");
    const QString expected = QString::fromUtf8(testutil::ReadFileBytes(base + ".expected"));
    ASSERT_FALSE(page.isEmpty());
    EXPECT_EQ(ExtractAll(page, TSource::Bytes).toStdString(), expected.toStdString());
    EXPECT_EQ(ExtractAll(page, TSource::Lines).toStdString(), expected.toStdString());
    EXPECT_EQ(ExtractAll(page, TSource::SmallWindow).toStdString(), expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Pages, HtmlFixture, ::testing::ValuesIn(FixtureNames()),
                         [](const ::testing::TestParamInfo<QString> &info) {
                             return QString(info.param).replace(u'-', u'_').toStdString();
                         });

TEST(HtmlParser, TagsAndAttributeLists)
{
    const struct {
        const char *Html;
        const char *Events;
    } cases[] = {
        {"<A HREF = 'x' Title=Hi>t</a>", "A[HREF=x|Title=Hi] /A"},
        {"<p class=\"a\"id='b'>", "P[class=a|id=b]"},
        {"<img src=\"x\" alt=\"\" data-x= >", "IMG[src=x|alt=]"},
        {"<input disabled value = \"a b\">", "INPUT[disabled|value=a b]"},
        {"<a title=\"x = y\">", "A[title=x=y]"},
        {"<a href=\"x\"\r\n   title=\"y\">", "A[href=x|title=y]"},
        {"<img alt=x\tsrc=\"y\">", "IMG[alt=x\tsrc=\"y\"]"},
        {"<a href='it''s'>", "A[href=it|'s']"},
        {"<a href=\"x\ny\">", "A[href=xy]"},
        {"<br/>", "BR[/]"},
        {"</ DIV >", "/DIV"},
        {"a < b > c", "B[]"},
        {"<3 <<i>", "I[]"},
        {"<script src=s.js>x<b>y</b><script></script><b>", "SCRIPT[src=s.js] /SCRIPT B[]"},
        {"<!-- <b> --><i>", "I[]"},
        {"<!-- <b> -- ><i> --><u>", "U[]"},
        {"<!DOCTYPE html><i>", "I[]"},
        {"<meta http-equiv=Refresh content=\"0; URL=n.html\">",
         "REFRESH[http-equiv=Refresh|content=0; URL=n.html]"},
        {"<meta http-equiv=expires content=0>", "META[http-equiv=expires|content=0]"},
        {"<a href=\"x", "A[href=\"x]"},
        {"<a href", "A[href]"},
        {"</", "/"},
        {"<", ""},
        {"<img src=\"a>b\">", "IMG[src=\"a]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EventsOf(c.Html), c.Events) << c.Html;
}

TEST(HtmlParser, CollectsTitleAnchorTextAndRefresh)
{
    THtmlParser p;
    EXPECT_TRUE(p.Parse(QStringLiteral("<title>One</title><a href=x> first </a>"
                                       "<meta http-equiv=refresh content=\"3;url= go.html \">")));
    EXPECT_EQ(p.Title(), "One");
    EXPECT_EQ(p.AnchorText(), "first");
    EXPECT_EQ(p.RedirectUrl(), "go.html");

    // A new scan clears title and redirect; the last anchor text stays.
    EXPECT_TRUE(p.Parse(QStringLiteral("<p>plain</p>")));
    EXPECT_EQ(p.Title(), "");
    EXPECT_EQ(p.RedirectUrl(), "");
    EXPECT_EQ(p.AnchorText(), "first");

    bool called = false;
    p.OnHtmlTag = [&called](const QString &, const QStringList *) { called = true; };
    EXPECT_FALSE(p.Parse(QString()));
    EXPECT_FALSE(p.Parse(QByteArray()));
    p.HtmlSource().clear();
    EXPECT_FALSE(p.Parse());
    EXPECT_FALSE(called);

    p.HtmlSource() << "<title>Lines"
                   << "joined</title>";
    EXPECT_TRUE(p.Parse());
    EXPECT_EQ(p.Title(), "Lines joined");
}

TEST(LinkExtractor, DefaultTableAndOwnTables)
{
    TLinkExtractor x;
    const QStringList defaults = {"A HREF",         "AREA HREF",
                                  "BGSOUND SRC",    "BODY BACKGROUND",
                                  "EMBED SRC",      "FORM TARGET",
                                  "FRAME SRC",      "IFRAME SRC",
                                  "IMG SRC",        "INPUT SRC",
                                  "ISINDEX ACTION", "LINK HREF",
                                  "META URL",       "OBJECT CLASSID CODEBASE DATA NAME USEMAP",
                                  "SCRIPT SRC",     "TD BACKGROUND",
                                  "TH BACKGROUND"};
    EXPECT_EQ(x.Tags(), defaults);

    // Comma text lines, any letter case; a line without attributes is skipped.
    x.SetTags({"img, src lowsrc", "a", "\"div\" data-src", "  video  poster "});
    x.SetBaseUrl(PageUrl);
    QStringList reported;
    x.OnLink = [&reported](TLinkExtractor *, const QString &Link, const QString &Tag, const QString &,
                           const QString &) { reported << Tag + " " + Link; };
    QStringList links;
    EXPECT_TRUE(x.Extract(&links, "<a href=a.html>a</a><img lowsrc=l.jpg src=s.jpg>"
                                  "<div data-src=d.jpg><video poster=p.jpg>"));
    const QStringList expected = {
        "IMG LOWSRC http://example.com/dir/l.jpg", "IMG SRC http://example.com/dir/s.jpg",
        "DIV DATA-SRC http://example.com/dir/d.jpg", "VIDEO POSTER http://example.com/dir/p.jpg"};
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(links.size(), 4);
}

TEST(LinkExtractor, LinksListHoldsResolvedFormAndTagIsKept)
{
    TLinkExtractor x;
    int item = 0;
    x.SetTag(&item);
    x.SetBaseUrl(PageUrl);
    QStringList canonical;
    x.OnLink = [&](TLinkExtractor *Sender, const QString &Link, const QString &, const QString &,
                   const QString &) {
        EXPECT_EQ(Sender->Tag(), &item);
        canonical << Link;
    };
    QStringList links;
    x.HtmlSource() << "<a href=\"q.php?a=1&amp;b=2\">x</a>";
    EXPECT_TRUE(x.Extract(&links));
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0], "http://example.com/dir/q.php?a=1&amp;b=2");
    EXPECT_EQ(canonical, QStringList{"http://example.com/dir/q.php?a=1&b=2"});

    // Without a list nothing is added, and a later scan does not use the old one.
    EXPECT_TRUE(x.Extract());
    EXPECT_EQ(links.size(), 1);

    // An anchor left open by one page is not reported by the next.
    canonical.clear();
    x.Extract(nullptr, "<a href=open.html>open");
    x.Extract(nullptr, "</a>");
    EXPECT_TRUE(canonical.isEmpty());
}

// The window is sized in bytes: one long line of multi-byte text with the
// project's buffer (characters + 1024), or the default buffer, is scanned.
TEST(LinkExtractor, LongOneLinePagesAreScanned)
{
    QString page = "<title>\u65e5\u672c</title>";
    for (int i = 0; i < 3000; ++i)
        page += QString("<a href=\"/p%1\">\u65e5\u672c\u8a9e %1</a>\u3002").arg(i);
    TLinkExtractor x;
    x.SetBaseUrl(PageUrl);
    int count = 0;
    QString last;
    x.OnLink = [&](TLinkExtractor *, const QString &Link, const QString &, const QString &Anchor,
                   const QString &) {
        ++count;
        last = Link + " " + Anchor;
    };
    x.HtmlSource() << page;
    x.SetBufferSize(int32_t(page.size() + 1024));
    ASSERT_GT(page.toUtf8().size(), page.size() + 1024);
    EXPECT_NO_THROW(EXPECT_TRUE(x.Extract()));
    EXPECT_EQ(count, 3000);
    EXPECT_EQ(last, QString("http://example.com/p2999 \u65e5\u672c\u8a9e 2999"));
    EXPECT_EQ(x.Title(), QString("\u65e5\u672c"));

    count = 0;
    TLinkExtractor y;
    y.SetBaseUrl(PageUrl);
    y.OnLink = x.OnLink;
    EXPECT_NO_THROW(EXPECT_TRUE(y.Extract(nullptr, page.toUtf8())));
    EXPECT_EQ(count, 3000);
}

namespace
{

// Random pages made of the fragments that break scanners: cut tags, open quotes
// and comments, NUL bytes, script ends, stray brackets and high bytes.
QByteArray RandomPage(std::mt19937 &rng)
{
    static const char *const fragments[] = {"<a href=\"",
                                            "\">",
                                            "<img src='",
                                            "'",
                                            "<a href=x.html>",
                                            "</a>",
                                            "<img src=i.jpg>",
                                            "<title>",
                                            "</title>",
                                            "<!--",
                                            "-->",
                                            "--",
                                            "<!",
                                            "<script>",
                                            "</script>",
                                            "<SCRIPT src=s.js>",
                                            "<base href=\"",
                                            "<meta http-equiv=refresh content=\"0;url=",
                                            ">",
                                            "<",
                                            "/",
                                            "=",
                                            " = ",
                                            "\"",
                                            "'",
                                            "\n",
                                            "\r\n",
                                            "\t",
                                            " ",
                                            "&amp;",
                                            "#",
                                            "http://h.example/",
                                            "mailto:",
                                            "\xC3\xA9",
                                            "\xE9",
                                            "\xFF",
                                            "\x80",
                                            "text",
                                            "<!DOCTYPE",
                                            "</",
                                            "< a",
                                            "<a",
                                            "<<",
                                            ">>",
                                            "href",
                                            "javascript:",
                                            "\xE6\x97\xA5"};
    QByteArray page;
    const int n = int(rng() % 80);
    for (int i = 0; i < n; ++i) {
        const unsigned r = rng() % 100;
        if (r < 3)
            page += char(0);
        else if (r < 8)
            page += char(rng() % 256);
        else
            page += fragments[rng() % (sizeof(fragments) / sizeof(fragments[0]))];
    }
    return page;
}

QString RunPage(const QByteArray &page, int32_t bufferSize)
{
    TLinkExtractor x;
    x.SetBaseUrl(PageUrl);
    x.SetBufferSize(bufferSize);
    QString out;
    x.OnLink = [&out](TLinkExtractor *, const QString &Link, const QString &Tag, const QString &Anchor,
                      const QString &Img) { out += Link + "|" + Tag + "|" + Anchor + "|" + Img + "\n"; };
    const bool ok = x.Extract(nullptr, page);
    return QString("%1|%2|%3\n").arg(ok).arg(x.Title(), x.RedirectUrl()) + out;
}

} // namespace

// Malformed pages never throw, and the result does not depend on how the
// page is cut into windows. PELMORA_FUZZ_ITERATIONS runs it longer.
TEST(LinkExtractor, RandomPagesAreSafe)
{
    int iterations = qEnvironmentVariableIntValue("PELMORA_FUZZ_ITERATIONS");
    if (iterations <= 0)
        iterations = 1500;
    std::mt19937 rng(20261212);
    for (int i = 0; i < iterations; ++i) {
        const QByteArray page = RandomPage(rng);
        QString whole, windowed;
        ASSERT_NO_THROW(whole = RunPage(page, 1 << 20)) << page.toHex().toStdString();
        ASSERT_NO_THROW(windowed = RunPage(page, 1)) << page.toHex().toStdString();
        ASSERT_EQ(whole, windowed) << page.toHex().toStdString();
    }
}

// Pages the random runs once found troublesome, kept as they were.
TEST(LinkExtractor, FuzzFindingsStaySafe)
{
    const QDir dir(PELMORA_TEST_DATA "/html/fuzz");
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    for (const QString &f : files) {
        const QByteArray page = testutil::ReadFileBytes(dir.filePath(f));
        QString whole, windowed;
        EXPECT_NO_THROW(whole = RunPage(page, 1 << 20)) << f.toStdString();
        EXPECT_NO_THROW(windowed = RunPage(page, 1)) << f.toStdString();
        EXPECT_EQ(whole, windowed) << f.toStdString();
    }
}
