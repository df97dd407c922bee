/*
 * Tests the tag scanner THtmlParser and the link extractor TLinkExtractor built on top of it. Each
 * fixture page in the test data's html folder is run through ExtractAll in three ways, and the
 * output must match the page's ".expected" text. Table cases pin down tag events, attribute
 * splitting, titles, anchors and refresh targets. Randomised pages come from fixed-seed mt19937
 * generators, so every run is repeatable. They compare a whole-buffer run with a one-byte-window
 * run, the extractor with TReferenceExtractor (built on CombineUrl and CanonicalizeUrl), and the
 * scanner with ReferenceScan (a token-by-token TCopyParser walk); PELMORA_FUZZ_ITERATIONS makes
 * these runs longer.
 */
#include "HtmlParser.h"
#include "NewCopyPrsr.h"

#include "TestUtil.h"
#include "TextEncoding.h"
#include "UrlHelpers.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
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
    // A failed Extract adds a header line. A successful page with no title and no redirect adds
    // nothing, so its expected text holds only link lines.
    if (!ok)
        out += "result=false\n";
    // Empty title and redirect are left out instead of being printed as "title=" with nothing
    // after it.
    if (!x.Title().isEmpty())
        out += "title=" + x.Title() + "\n";
    if (!x.RedirectUrl().isEmpty())
        out += "redirect=" + x.RedirectUrl() + "\n";
    return out;
}

// The three ways ExtractAll hands a page to the extractor; the fixture test checks that all three
// give identical text.
enum class TSource { Bytes, Lines, SmallWindow };

// Returns the Describe header followed by one "link=" line per OnLink call, in call order. When
// resolved is non-null it is passed to Extract, which fills it.
QString ExtractAll(const QByteArray &page, TSource source, QStringList *resolved = nullptr)
{
    TLinkExtractor x;
    x.SetBaseUrl(PageUrl);
    QString links;
    x.OnLink = [&](TLinkExtractor *Sender, const QString &Link, const QString &Tag, const QString &AnchorText,
                   const QString &ImgSrc) {
        // The callback must receive the extractor that raised it, not a copy.
        EXPECT_EQ(Sender, &x);
        // Link, tag text, anchor text and image source joined with '|'; empty parts still leave
        // their separators, so the field positions stay fixed.
        links += "link=" + Link + "|" + Tag + "|" + AnchorText + "|" + ImgSrc + "\n";
    };
    bool ok;
    if (source == TSource::Lines) {
        // Lines mode decodes the bytes to text first and stores one string per line in HtmlSource;
        // the Extract overload without bytes then scans those lines.
        x.HtmlSource() = DecodeAnsiText(page).split(u'\n');
        // Buffer sized as characters of the joined text plus 1024; for example, 5000 characters
        // give 6024. LongOneLinePagesAreScanned shows this can be smaller than the page's byte
        // count.
        x.SetBufferSize(int32_t(x.HtmlSource().join(u'\n').size() + 1024));
        ok = x.Extract(resolved);
    } else {
        // A buffer of 1 is the smallest window, so the extractor has to refill for the whole page;
        // its output must still equal the one from the Bytes mode.
        if (source == TSource::SmallWindow)
            x.SetBufferSize(1);
        ok = x.Extract(resolved, page);
    }
    return Describe(x, ok) + links;
}

// Lists fixture names without their final suffix, sorted by name. completeBaseName drops only the
// last suffix, so "a.b.html" yields "a.b".
QStringList FixtureNames()
{
    QStringList names;
    // PELMORA_TEST_DATA is joined to "/html" by literal concatenation, so it must expand to a
    // string literal.
    const QDir dir(PELMORA_TEST_DATA "/html");
    for (const QString &f : dir.entryList({"*.html"}, QDir::Files, QDir::Name))
        names << QFileInfo(f).completeBaseName();
    return names;
}

// Parameterised by fixture base name; all behaviour is in the TEST_P body.
class HtmlFixture : public ::testing::TestWithParam<QString>
{
};

// Renders each OnHtmlTag event as the tag name, plus its attribute lines joined by '|' in brackets
// when Params is non-null, with events separated by one blank. For example, "<a href=x>t</a>"
// gives "A[href=x] /A".
std::string EventsOf(const QByteArray &html)
{
    THtmlParser p;
    std::string out;
    // Closing tags arrive with null Params, which is why "/A" has no brackets while an opening tag
    // with no attributes shows "[]".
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
    // Base path of the fixture pair; ".html" holds the page and ".expected" the text that Describe
    // plus the link lines must reproduce.
    const QString base = QStringLiteral(PELMORA_TEST_DATA "/html/") + GetParam();
    const QByteArray page = testutil::ReadFileBytes(base + ".html");
    const QString expected = QString::fromUtf8(testutil::ReadFileBytes(base + ".expected"));
    // Stops the test if the page could not be read, so an empty read cannot be compared against an
    // expected text.
    ASSERT_FALSE(page.isEmpty());
    // The same expected text is compared for all three feeding modes, so a difference between them
    // fails the fixture.
    EXPECT_EQ(ExtractAll(page, TSource::Bytes).toStdString(), expected.toStdString());
    EXPECT_EQ(ExtractAll(page, TSource::Lines).toStdString(), expected.toStdString());
    EXPECT_EQ(ExtractAll(page, TSource::SmallWindow).toStdString(), expected.toStdString());
}

// Test names are the fixture names with '-' turned into '_'; gtest test names accept only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pages, HtmlFixture, ::testing::ValuesIn(FixtureNames()),
                         [](const ::testing::TestParamInfo<QString> &info) {
                             return QString(info.param).replace(u'-', u'_').toStdString();
                         });

TEST(HtmlParser, TagsAndAttributeLists)
{
    // The table pins the scanner's event shape. Tag names are upper-cased and attribute names keep
    // their case. Blanks around '=' are dropped, a value left empty after '=' drops its attribute,
    // and a tab does not separate attributes. A closing quote ends an attribute even when no blank
    // follows it. Any '>' ends a tag, even inside quotes. Script content is skipped up to
    // "/SCRIPT", comments end only at "-->", and DOCTYPE gives no event. A refresh meta arrives as
    // "REFRESH", and input cut off mid-tag yields what was read so far.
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
        // Names in any letter case, and names longer than most.
        {"<ScRiPt><b></sCrIpT ><Title>", "SCRIPT[] /SCRIPT TITLE[]"},
        {"<Photo_Gallery_Element_With_A_Long_Name_42 Src=x></photo_gallery_element_with_a_long_name_42>",
         "PHOTO_GALLERY_ELEMENT_WITH_A_LONG_NAME_42[Src=x] /PHOTO_GALLERY_ELEMENT_WITH_A_LONG_NAME_42"},
    };
    // The HTML is streamed into the failure message, so a failing case shows which input it was.
    for (const auto &c : cases)
        EXPECT_EQ(EventsOf(c.Html), c.Events) << c.Html;
}

TEST(HtmlParser, CollectsTitleAnchorTextAndRefresh)
{
    THtmlParser p;
    // The title and anchor text arrive trimmed. The refresh content keeps what follows ';' and
    // then '=', trimmed: "3;url= go.html " becomes "go.html".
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
    // Empty input fails in all three Parse overloads and raises no tag event, which the called
    // flag checks.
    EXPECT_FALSE(p.Parse(QString()));
    EXPECT_FALSE(p.Parse(QByteArray()));
    p.HtmlSource().clear();
    EXPECT_FALSE(p.Parse());
    EXPECT_FALSE(called);

    // Two lines are scanned as one text, and the break between them becomes a single blank, giving
    // the title "Lines joined".
    p.HtmlSource() << "<title>Lines"
                   << "joined</title>";
    EXPECT_TRUE(p.Parse());
    EXPECT_EQ(p.Title(), "Lines joined");
}

TEST(LinkExtractor, DefaultTableAndOwnTables)
{
    TLinkExtractor x;
    // The default table: one line per tag, the tag name first and then its listed attribute names,
    // separated by blanks and sorted by tag name. OBJECT is the only entry with several
    // attributes.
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
    x.SetTags({"img, src lowsrc", "a", "\"div\" data-src", "  video  poster ",
               "photo_gallery_element_with_a_long_name src"});
    x.SetBaseUrl(PageUrl);
    QStringList reported;
    x.OnLink = [&reported](TLinkExtractor *, const QString &Link, const QString &Tag, const QString &,
                           const QString &) { reported << Tag + " " + Link; };
    // The "a" line has no attributes and is skipped, so the anchor on the page is not reported.
    // Tag and attribute names are reported upper-cased, and quotes around "div" are dropped.
    QStringList links;
    EXPECT_TRUE(x.Extract(&links, "<a href=a.html>a</a><img lowsrc=l.jpg src=s.jpg>"
                                  "<div data-src=d.jpg><video poster=p.jpg>"
                                  "<Photo_Gallery_Element_With_A_Long_Name SRC=g.jpg>"));
    const QStringList expected = {
        "IMG LOWSRC http://example.com/dir/l.jpg", "IMG SRC http://example.com/dir/s.jpg",
        "DIV DATA-SRC http://example.com/dir/d.jpg", "VIDEO POSTER http://example.com/dir/p.jpg",
        "PHOTO_GALLERY_ELEMENT_WITH_A_LONG_NAME SRC http://example.com/dir/g.jpg"};
    EXPECT_EQ(reported, expected);
    // One list entry for each of the five reports.
    EXPECT_EQ(links.size(), 5);
}

// A NUL byte is an ordinary byte of the page: what follows it still counts.
TEST(LinkExtractor, NulByteHidesNothingAfterIt)
{
    // The length is passed explicitly so that the embedded NUL bytes stay in the QByteArray; built
    // from the literal alone it would end at the first NUL.
    const QByteArray page("<p>a\0b</p><title>After\0NUL</title>\0<a href=after.html>x</a><img\0src=i.jpg>",
                          74);
    TLinkExtractor x;
    x.SetBaseUrl(PageUrl);
    QStringList links;
    EXPECT_TRUE(x.Extract(&links, page));
    EXPECT_EQ(links, (QStringList{"http://example.com/dir/after.html", "http://example.com/dir/i.jpg"}));
    // Only the ends of the title are checked, so the test holds whatever the NUL inside it turns
    // into.
    EXPECT_TRUE(x.Title().startsWith("After")) << x.Title().toStdString();
    EXPECT_TRUE(x.Title().endsWith("NUL"));
}

// The page is scanned where it lies: bytes borrowed from a larger buffer end
// where the page ends, not at the next 0 of that buffer.
TEST(LinkExtractor, BorrowedBytesEndWhereThePageEnds)
{
    // The second case cuts the buffer at 30 bytes: "<a href=a.html>x</a>" takes 20, and 10 more
    // give "<img src=c". That cut tag yields the link ".../c".
    const QByteArray buffer = "<a href=a.html>x</a><img src=cut.jpg><img src=never.jpg>";
    const struct {
        qsizetype Size;
        QStringList Links;
    } cases[] = {
        {20, {"http://example.com/dir/a.html"}},
        // A tag cut by the page's end is read up to there.
        {30, {"http://example.com/dir/a.html", "http://example.com/dir/c"}},
        {buffer.indexOf("<img src=never"),
         {"http://example.com/dir/a.html", "http://example.com/dir/cut.jpg"}},
    };
    for (const auto &c : cases) {
        TLinkExtractor x;
        x.SetBaseUrl(PageUrl);
        QStringList links;
        // fromRawData shares the buffer's bytes. The byte after the given size is not 0, so the
        // scan must stop at the size it was given.
        EXPECT_TRUE(x.Extract(&links, QByteArray::fromRawData(buffer.constData(), c.Size)));
        EXPECT_EQ(links, c.Links) << c.Size;
    }
}

TEST(LinkExtractor, LinksListHoldsResolvedFormAndTagIsKept)
{
    TLinkExtractor x;
    int item = 0;
    // The tag pointer is held by the extractor and returned unchanged through Sender->Tag() inside
    // the callback.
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
    // The list holds the resolved link with "&amp;" left as it was, while OnLink gets the
    // canonical form with the entity decoded.
    EXPECT_EQ(links[0], "http://example.com/dir/q.php?a=1&amp;b=2");
    EXPECT_EQ(canonical, QStringList{"http://example.com/dir/q.php?a=1&b=2"});

    // Without a list nothing is added, and a later scan does not use the old one.
    EXPECT_TRUE(x.Extract());
    EXPECT_EQ(links.size(), 1);

    // An anchor left open by one page is not reported by the next.
    canonical.clear();
    // The open anchor on the first page must not be finished by the "</a>" of the second, so no
    // report reaches canonical.
    x.Extract(nullptr, "<a href=open.html>open");
    x.Extract(nullptr, "</a>");
    EXPECT_TRUE(canonical.isEmpty());
}

// The window is sized in bytes: one long line of multi-byte text with the
// project's buffer (characters + 1024), or the default buffer, is scanned.
TEST(LinkExtractor, LongOneLinePagesAreScanned)
{
    // Each of these characters takes three bytes in UTF-8. This makes the page's byte count much
    // larger than its character count.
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
    // The buffer is sized by characters, and the assertion below proves it is smaller than the
    // UTF-8 bytes. The scan must therefore work through a window shorter than the page.
    x.SetBufferSize(int32_t(page.size() + 1024));
    ASSERT_GT(page.toUtf8().size(), page.size() + 1024);
    EXPECT_NO_THROW(EXPECT_TRUE(x.Extract()));
    EXPECT_EQ(count, 3000);
    // "/p2999" is host-absolute, so it resolves to the host root and drops the "/dir" of PageUrl.
    EXPECT_EQ(last, QString("http://example.com/p2999 \u65e5\u672c\u8a9e 2999"));
    EXPECT_EQ(x.Title(), QString("\u65e5\u672c"));

    count = 0;
    // A second extractor with the default buffer scans the same page given as UTF-8 bytes, and
    // must report all 3000 links as well.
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
    // Each fragment is picked with equal chance; some repeat on purpose (for example "'"), which
    // raises their share.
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
    // Between 0 and 79 pieces, so empty pages occur too.
    const int n = int(rng() % 80);
    for (int i = 0; i < n; ++i) {
        // For r below 3 a NUL is added (3 %), for 3 to 7 a random byte (5 %), and otherwise a
        // fragment (92 %).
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

// Runs one extractor over the bytes with the given buffer. The first output line holds the result,
// the title and the redirect, followed by one line per link. Comparing two outputs therefore
// compares all four.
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
    // An unset, zero or unparsable variable gives 0 here, which falls back to 1500 runs.
    int iterations = qEnvironmentVariableIntValue("PELMORA_FUZZ_ITERATIONS");
    if (iterations <= 0)
        iterations = 1500;
    // A fixed seed gives the same page sequence on every run, so a failure can be reproduced.
    std::mt19937 rng(20261212);
    for (int i = 0; i < iterations; ++i) {
        const QByteArray page = RandomPage(rng);
        QString whole, windowed;
        // 1 << 20 bytes (1048576) is far above the largest page these fragments can build, so the
        // first run reads the page in one window. The hex dump prints NULs and high bytes
        // readably.
        ASSERT_NO_THROW(whole = RunPage(page, 1 << 20)) << page.toHex().toStdString();
        ASSERT_NO_THROW(windowed = RunPage(page, 1)) << page.toHex().toStdString();
        ASSERT_EQ(whole, windowed) << page.toHex().toStdString();
    }
}

// Pages the random runs once found troublesome, kept as they were.
TEST(LinkExtractor, FuzzFindingsStaySafe)
{
    // Every file in the folder is read, whatever its extension. EXPECT is used instead of ASSERT
    // so one failing file does not hide the rest.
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

namespace
{

// The extractor's rules written out plainly on the scanner's tag events, with
// CombineUrl and CanonicalizeUrl called for every link: the reference the
// extractor's own resolution must agree with.
class TReferenceExtractor
{
public:
    // FBase is the page URL. FBase2 is the base links resolve against, and a BASE tag can change
    // it. The table is built from the extractor's default lines: "OBJECT CLASSID CODEBASE DATA
    // NAME USEMAP" becomes the key OBJECT with five attribute names.
    explicit TReferenceExtractor(const QString &Base) : FBase(Base), FBase2(Base)
    {
        TLinkExtractor defaults;
        for (const QString &line : defaults.Tags()) {
            QStringList items = line.split(u' ');
            const QString tag = items.takeFirst();
            items.sort();
            FTable.insert(tag, items);
        }
    }

    // Feeds the page through a plain scanner and applies the rules in HtmlTag. The output has the
    // same layout as RunPage, so the two strings can be compared directly.
    QString Run(const QByteArray &Page)
    {
        THtmlParser parser;
        parser.OnHtmlTag = [&](const QString &Tag, const QStringList *Params) {
            HtmlTag(parser, Tag, Params);
        };
        const bool ok = parser.Parse(Page);
        QString redirect;
        // A redirect is reported only after a REFRESH event. It resolves against FBase, not the
        // BASE-changed FBase2, and a failed CombineUrl leaves it empty.
        if (FRefresh) {
            if (!CombineUrl(FBase, parser.RedirectUrl(), redirect))
                redirect.clear();
        }
        return QString("%1|%2|%3\n").arg(ok).arg(parser.Title(), redirect) + FOut;
    }

private:
    // Returns the value of the first line whose name before '=' equals Name ignoring case; lines
    // without '=' never match. No trimming is done, so the line "src\t=a.jpg" has the name "src\t"
    // and does not match "SRC".
    static QString Value(const QStringList &Params, const QString &Name)
    {
        for (const QString &line : Params) {
            const qsizetype eq = line.indexOf(u'=');
            if (eq >= 0 && line.left(eq).compare(Name, Qt::CaseInsensitive) == 0)
                return line.mid(eq + 1);
        }
        return QString();
    }

    void Report(const QString &Link, const QString &Tag, const QString &Anchor, const QString &Img)
    {
        // Links are canonicalised and anchor entities decoded here, at report time, which is where
        // the extractor's OnLink output is expected to differ from the raw list.
        FOut += CanonicalizeUrl(Link) + "|" + Tag + "|" + DecodeHtmlEntities(Anchor) + "|" + Img + "\n";
    }

    // Applies the extraction rules to one tag event. U is the upper-cased tag name; Params is null
    // for closing tags.
    void HtmlTag(THtmlParser &Parser, const QString &U, const QStringList *Params)
    {
        if (U == "REFRESH")
            FRefresh = true;
        // An empty or missing href resets the base to FBase. Otherwise the combined URL is used,
        // or the raw href when CombineUrl fails. Only links after this tag see the new base.
        if (U == "BASE" && Params) {
            const QString href = Value(*Params, "HREF");
            QString resolved;
            FBase2 = href.isEmpty() ? FBase : (CombineUrl(FBase, href, resolved) ? resolved : href);
        }
        if (Params && FTable.contains(U)) {
            const QStringList &attrs = FTable[U];
            for (const QString &line : *Params) {
                const qsizetype eq = line.indexOf(u'=');
                if (eq < 0)
                    continue;
                // The name is trimmed and upper-cased only to check table membership, so "src\t"
                // counts as the listed "SRC".
                const QString n = line.left(eq).trimmed().toUpper();
                if (n.isEmpty() || !attrs.contains(n))
                    continue;
                // The value comes from the first line with that exact name, not from the current
                // line. "<img src=a.jpg SRC=b.jpg src=c.jpg>" thus reports a.jpg three times, and
                // "<img src\t=a.jpg src=b.jpg>" reports b.jpg twice.
                const QString v = Value(*Params, n);
                if (v.isEmpty())
                    continue;
                QString l;
                if (!CombineUrl(FBase2, v, l))
                    l = v;
                if (!l.toLower().startsWith("http://") && !l.toLower().startsWith("https://"))
                    continue;
                // The fragment is cut after resolution, so "x#y" becomes ".../x".
                if (l.contains(u'#'))
                    l.truncate(l.indexOf(u'#'));
                const QString tagText = U + " " + n;
                // An image inside an anchor that is still open becomes that anchor's image source.
                // FSaveTag equals "A HREF" only while an anchor is pending.
                if (U == "IMG" && FSaveTag == "A HREF")
                    FImg = l;
                // Tags other than A are reported at once, with empty anchor and image. An A
                // replaces any pending anchor, so only the last href of several is reported.
                if (U != "A") {
                    Report(l, tagText, QString(), QString());
                } else {
                    FSaveLink = l;
                    FSaveTag = tagText;
                    FImg.clear();
                }
            }
        }
        // The pending anchor is reported at its close, with the scanner's anchor text and any
        // image seen since. All three fields are then cleared.
        if (U == "/A" && !FSaveLink.isEmpty()) {
            Report(FSaveLink, FSaveTag, Parser.AnchorText(), FImg);
            FSaveLink.clear();
            FSaveTag.clear();
            FImg.clear();
        }
    }

    // FSaveLink, FSaveTag and FImg hold the anchor waiting for "/A". FOut gathers the report lines
    // in order.
    QString FBase, FBase2, FSaveLink, FSaveTag, FImg, FOut;
    QHash<QString, QStringList> FTable;
    // Set by any REFRESH event; Run checks it to decide whether the redirect is resolved at all.
    bool FRefresh = false;
};

// Joins one to three parts, so combined values such as "../b/c.jpg#frag" also occur. Several parts
// are empty, malformed or only whitespace.
QByteArray RandomLinkValue(std::mt19937 &rng)
{
    static const char *const parts[] = {"a.html",
                                        "../b/c.jpg",
                                        "./d",
                                        "/e f.png",
                                        "//cdn.x.test/g.jpg",
                                        "?q=1&amp;r=2",
                                        "#frag",
                                        "http://H.Test:8080/P?x#y",
                                        "HTTPS://u:p@h.test/",
                                        "javascript:x()",
                                        "mailto:a@b.test",
                                        "",
                                        " ",
                                        "%41%2F",
                                        "&amp;",
                                        "&lt;",
                                        "\\x\\y",
                                        "h.test/z",
                                        "http:rel",
                                        "http:/x",
                                        "http:///x",
                                        "..",
                                        ".",
                                        "/",
                                        "?",
                                        "#",
                                        "\xC3\xA9",
                                        "\xE9",
                                        "data:x",
                                        "ftp://f.test/",
                                        "http://[::1]/v6",
                                        "http://h.test/a/./b/../c",
                                        "//",
                                        "https://h.test",
                                        "HTTP://",
                                        "x:y",
                                        "%",
                                        "%zz",
                                        "\t",
                                        "~u",
                                        ";p",
                                        "@",
                                        ":80",
                                        "http://h.test:99999/",
                                        "http://h.test/%7e/",
                                        "//h.test:0/",
                                        "HTTP://H.TEST/A",
                                        "http://h.test?x",
                                        "http://h.test#x",
                                        "?#",
                                        "///x",
                                        "\\\\h.test\\x",
                                        "../../../../up",
                                        "http://h.test/a/b/../../../../x",
                                        "http://xn--d1acj3b.test/",
                                        "http://\xD0\xB6.test/",
                                        "http://h.test/a b",
                                        "http://h.test/a%20b",
                                        "http://h.test:/",
                                        "https://h.test:443/",
                                        "http://h.test:80/",
                                        "\r\n",
                                        "\n",
                                        "HtTpS://h.Test/Mixed",
                                        "https:x",
                                        "http:\\\\h.test\\y",
                                        "/..",
                                        "/./",
                                        "a/..",
                                        "x?y=../z",
                                        "x#y/../z",
                                        "&#47;",
                                        "&quot;",
                                        "%2e%2e/"};
    QByteArray v;
    const int n = 1 + int(rng() % 3);
    for (int i = 0; i < n; ++i)
        v += parts[rng() % (sizeof(parts) / sizeof(parts[0]))];
    return v;
}

QByteArray RandomLinkPage(std::mt19937 &rng)
{
    static const char *const tags[] = {"a href",      "img src",    "IMG SRC",       "link href",
                                       "base href",   "area href",  "td background", "frame src",
                                       "object data", "script src", "embed src"};
    QByteArray page;
    const int n = 1 + int(rng() % 12);
    for (int i = 0; i < n; ++i) {
        // r 0 (10 %) closes an anchor, r 1 (10 %) adds a refresh meta, and the rest build a tag
        // from the tags table.
        const unsigned r = rng() % 10;
        if (r == 0) {
            page += "</a>";
            continue;
        }
        if (r == 1) {
            page += "<meta http-equiv=refresh content=\"0;url=" + RandomLinkValue(rng) + "\">";
            continue;
        }
        const QByteArray tag = tags[rng() % (sizeof(tags) / sizeof(tags[0]))];
        const qsizetype blank = tag.indexOf(' ');
        // Picks a double quote, a single quote, or a blank, which means the value is left
        // unquoted.
        const char quote = "\"' "[rng() % 3];
        QByteArray value = RandomLinkValue(rng);
        // Removes the bytes that would end the value early: the chosen quote itself, or, for an
        // unquoted value, blanks and both quote characters.
        if (quote != ' ')
            value.replace(quote, "");
        else
            value.replace(' ', "").replace('"', "").replace('\'', "");
        // '>' ends a tag even inside quotes, so it is removed to keep each value whole.
        value.replace('>', "");
        // The tag text is split at its blank into the tag name and the attribute name, giving for
        // example "<td background='x'>".
        page += "<" + tag.left(blank) + " " + tag.mid(blank + 1) + "=" +
                (quote == ' ' ? QByteArray() : QByteArray(1, quote)) + value +
                (quote == ' ' ? QByteArray() : QByteArray(1, quote)) + ">";
        // Half of the tags are followed by text holding an entity, which becomes anchor text when
        // an anchor is open.
        if (rng() % 2)
            page += "text &amp; " + QByteArray::number(i);
    }
    return page;
}

} // namespace

// Links resolved by the extractor's own paths equal CombineUrl's results, cut
// at "#" and canonicalised, for every kind of link value pages carry.
TEST(LinkExtractor, AgreesWithCombineUrlOnRandomLinks)
{
    // The bases cover a query and fragment with a port, a host with no path, user info, and a
    // string that is not a URL, so the fallback paths where CombineUrl fails run too.
    const QString bases[] = {PageUrl, "https://Sub.Example.org:8443/a/b/?x=1#top", "http://example.com",
                             "http://u:p@example.com/d/", "not a url"};
    int iterations = qEnvironmentVariableIntValue("PELMORA_FUZZ_ITERATIONS");
    if (iterations <= 0)
        iterations = 3000;
    std::mt19937 rng(4711);
    for (int i = 0; i < iterations; ++i) {
        // Bases rotate with the run index, so each base gets every fifth page.
        const QString base = bases[i % 5];
        const QByteArray page = RandomLinkPage(rng);
        TLinkExtractor x;
        x.SetBaseUrl(base);
        QString out;
        x.OnLink = [&out](TLinkExtractor *, const QString &Link, const QString &Tag, const QString &Anchor,
                          const QString &Img) { out += Link + "|" + Tag + "|" + Anchor + "|" + Img + "\n"; };
        const bool ok = x.Extract(nullptr, page);
        const QString got = QString("%1|%2|%3\n").arg(ok).arg(x.Title(), x.RedirectUrl()) + out;
        const QString expected = TReferenceExtractor(base).Run(page);
        ASSERT_EQ(got.toStdString(), expected.toStdString()) << base.toStdString() << "\n"
                                                             << page.toStdString();
    }
    // The malformed pages of the random scanner runs too.
    std::mt19937 pages(20261212);
    for (int i = 0; i < 1500; ++i) {
        const QByteArray page = RandomPage(pages);
        ASSERT_EQ(RunPage(page, 1 << 20).toStdString(), TReferenceExtractor(PageUrl).Run(page).toStdString())
            << page.toHex().toStdString();
    }
}

namespace
{

// A tag with many attributes, listed names repeated in any case, some with a
// tab before "=" (a name of its own), some empty or without a value.
QByteArray RandomManyAttributeTag(std::mt19937 &rng)
{
    static const char *const tags[] = {"img", "IMG", "a", "object", "td", "embed", "base"};
    static const char *const names[] = {"src",  "SRC", "Src", "href",       "HREF",    "data",    "usemap",
                                        "Name", "alt", "q",   "background", "classid", "codebase"};
    static const char *const values[] = {"a.jpg", "b/c.png",  "",   "http://h.test/x",
                                         "../up", "mailto:x", "d e"};
    // The modulus 7 is the size of the tags table.
    QByteArray tag = QByteArray("<") + tags[rng() % 7];
    const int n = 1 + int(rng() % 10);
    for (int i = 0; i < n; ++i) {
        tag += ' ';
        tag += names[rng() % (sizeof(names) / sizeof(names[0]))];
        // One name in eight gets no '=', giving a bare attribute line with no value.
        if (rng() % 8 == 0)
            continue;
        // One in five names gets a tab before '=', which keeps the tab in the attribute name.
        if (rng() % 5 == 0)
            tag += '\t';
        const QByteArray value = values[rng() % (sizeof(values) / sizeof(values[0]))];
        const char quote = "\"' "[rng() % 3];
        // Unquoted values lose their blanks, so "d e" cannot split into two attributes.
        if (quote == ' ')
            tag += "=" + QByteArray(value).replace(' ', "");
        else
            tag += "=" + QByteArray(1, quote) + value + QByteArray(1, quote);
    }
    tag += '>';
    // One tag in three is followed by anchor text and "</a>", which closes any anchor the tag
    // opened.
    if (rng() % 3 == 0)
        tag += "text</a>";
    return tag;
}

} // namespace

// Which line gives the value of a listed name, for repeated names and names
// written with something around them, stays the plain rule: the first line
// whose name is that name.
TEST(LinkExtractor, RepeatedAttributeNamesTakeTheFirstValue)
{
    // In "<img src= src=b.jpg>" the blank after '=' is dropped, so the one line "src=src=b.jpg"
    // has the value "src=b.jpg". In "<img src=\"\" src=b.jpg>" the first src is empty, and every
    // later src takes that empty first value, so nothing is reported.
    const struct {
        const char *Html;
        const char *Links;
    } cases[] = {
        {"<img src=a.jpg SRC=b.jpg src=c.jpg>", "a.jpg a.jpg a.jpg"},
        {"<img src=\"\" src=b.jpg>", ""},
        {"<img src= src=b.jpg>", "src=b.jpg"},
        {"<img src\t=a.jpg src=b.jpg>", "b.jpg b.jpg"},
        {"<img src\t=a.jpg>", ""},
        // The tag before leaves no value behind.
        {"<img src=a.jpg><img src\t=b.jpg>", "a.jpg"},
        {"<img q=1 src src=b.jpg Src=c.jpg>", "b.jpg b.jpg"},
        {"<object data=d.swf usemap=m.map DATA=e.swf>", "d.swf m.map d.swf"},
    };
    for (const auto &c : cases) {
        QStringList links;
        TLinkExtractor x;
        x.SetBaseUrl(PageUrl);
        x.Extract(&links, c.Html);
        // Only the part after the last '/' is kept, so the expected strings stay short.
        for (QString &l : links)
            l = l.mid(l.lastIndexOf(u'/') + 1);
        EXPECT_EQ(links.join(u' ').toStdString(), c.Links) << c.Html;
    }
    std::mt19937 rng(1312);
    for (int i = 0; i < 3000; ++i) {
        QByteArray page;
        for (int t = 1 + int(rng() % 3); t > 0; --t)
            page += RandomManyAttributeTag(rng);
        ASSERT_EQ(RunPage(page, 1 << 20).toStdString(), TReferenceExtractor(PageUrl).Run(page).toStdString())
            << page.toStdString();
    }
}

// A hostile page may put tens of thousands of attributes in one tag: each
// attribute line is looked at a few times, not once per listed attribute.
TEST(LinkExtractor, ManyAttributesInOneTagAreReadInLinearSteps)
{
    // The limit below allows at most four reads per attribute line across 2N lines (320000 for N =
    // 40000). A read per listed name per line would exceed it.
    constexpr int N = 40000;
    const struct {
        const char *What;
        QByteArray Html;
        qsizetype Links;
    } cases[] = {
        {"others first", "<img" + QByteArray(" q=1").repeated(N) + QByteArray(" src=a").repeated(N) + ">", N},
        {"listed first", "<img" + QByteArray(" src=a").repeated(N) + QByteArray(" q=1").repeated(N) + ">", N},
        {"tabbed names", "<img" + QByteArray(" src\t=a").repeated(N) + QByteArray(" src=b").repeated(N) + ">",
         2 * N},
        {"five listed",
         "<object" + QByteArray(" classid=a codebase=b data=c name=d usemap=e").repeated(N / 5) + ">", N},
        {"quoted, blanks", "<a" + QByteArray(" href = \"x\"").repeated(N) + ">t</a>", 1},
    };
    for (const auto &c : cases) {
        TLinkExtractor x;
        x.SetBaseUrl(PageUrl);
        QStringList links;
        x.Extract(&links, c.Html);
        EXPECT_EQ(links.size(), c.Links) << c.What;
        EXPECT_LE(x.AttributeLinesRead(), 4u * 2 * N) << c.What;
    }
}

namespace
{

// Bytes at or below 32 count as blanks here, which includes tab, CR, LF and NUL.
QByteArray TrimmedBytes(QByteArray s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && uchar(s[b]) <= 32)
        ++b;
    while (e > b && uchar(s[e - 1]) <= 32)
        --e;
    return s.mid(b, e - b);
}

// The attribute text split step by step as written, on bytes.
QStringList ReferenceSplit(const QByteArray &Attrs)
{
    QByteArray text;
    char open = 0;
    for (const char c : TrimmedBytes(Attrs)) {
        text += c;
        if (!open && (c == '"' || c == '\'')) {
            open = c;
        } else if (open && c == open) {
            open = 0;
            text += ' ';
        }
    }
    QStringList list;
    for (;;) {
        qsizetype b = 0;
        while (b < text.size() && uchar(text[b]) <= 32)
            ++b;
        text.remove(0, b);
        // Repeats until no blank is left before '=', because one pass over "  =" only shortens it
        // to " =".
        while (text.contains(" ="))
            text.replace(" =", "=");
        while (text.contains("= "))
            text.replace("= ", "=");
        if (text.isEmpty())
            break;
        qsizetype end = 0;
        open = 0;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            // Only a plain blank ends a token, so a tab stays inside it; this is how
            // "alt=x\tsrc=\"y\"" ends up as one attribute line.
            if (!open && c == ' ')
                break;
            if (!open && (c == '"' || c == '\''))
                open = c;
            else if (open && c == open)
                open = 0;
        }
        const QByteArray attr = text.left(end);
        text.remove(0, end);
        const qsizetype eq = attr.indexOf('=');
        if (eq < 0) {
            list << PageBytesToText(attr.constData(), attr.size());
            continue;
        }
        QByteArray value = attr.mid(eq + 1);
        // CR and LF are removed from the value, so "x\ny" becomes "xy". A value left empty after
        // trimming drops the whole attribute.
        value.replace("\r", "").replace("\n", "");
        value = TrimmedBytes(value);
        if (value.isEmpty())
            continue;
        // Quotes are stripped only when both ends match. An unclosed value such as "\"x" keeps its
        // quote.
        if ((value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.size() >= 2 ? value.mid(1, value.size() - 2) : QByteArray();
        const QByteArray line = attr.left(eq + 1) + value;
        list << PageBytesToText(line.constData(), line.size());
    }
    return list;
}

// Trimming drops every character up to the blank, as the texts' own trim does.
QString TrimmedText(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s[b].unicode() <= 32)
        ++b;
    while (e > b && s[e - 1].unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

// The form titles and anchor texts take: line breaks, tabs, CR and angle brackets become blanks,
// runs of blanks collapse to one, and the ends are trimmed. " first " thus becomes "first".
QString ReferenceNormalized(QByteArray s)
{
    for (const char c : {'\n', '\t', '<', '>', '\r'})
        s.replace(c, ' ');
    while (s.contains("  "))
        s.replace("  ", " ");
    s = TrimmedBytes(s);
    return PageBytesToText(s.constData(), s.size());
}

// The scan of a page as written, token by token with the copy parser: tag
// events, anchor texts at each end of an anchor, then title and refresh.
QString ReferenceScan(const QByteArray &Html)
{
    QString out;
    // An empty page gives an empty string, matching ScannerEvents when Parse fails.
    if (Html.isEmpty())
        return out;
    QBuffer input;
    input.setData(Html);
    input.open(QIODevice::ReadOnly);
    QByteArray collected;
    QBuffer output(&collected);
    output.open(QIODevice::WriteOnly);
    // The parser reads from input and writes into collected. Output offsets then mark where titles
    // and anchor texts begin.
    TCopyParser parser(&input, &output, int32_t(Html.size() + 16));
    // -1 while no TITLE or A is open. Otherwise it holds the output length at the opening tag plus
    // one. At the close, the output written since then, minus its last byte, becomes the text.
    qsizetype textAnchor = -1;
    QString title, anchor, redirect;
    const auto report = [&](const QByteArray &Tag, const QStringList *Params) {
        QString u = PageBytesToText(Tag.constData(), Tag.size()).toUpper();
        if (u == "TITLE" || u == "A")
            textAnchor = collected.size() + 1;
        // A close is ignored when no mark is set, so a stray "</a>" leaves the previous anchor
        // text in place.
        if ((u == "/TITLE" || u == "/A") && textAnchor >= 0) {
            const QString text =
                ReferenceNormalized(collected.mid(textAnchor - 1, collected.size() - textAnchor));
            (u == "/A" ? anchor : title) = text;
            textAnchor = -1;
        }
        const auto value = [Params](const QString &Name) {
            for (const QString &line : *Params) {
                const qsizetype eq = line.indexOf(u'=');
                if (eq >= 0 && line.left(eq).compare(Name, Qt::CaseInsensitive) == 0)
                    return line.mid(eq + 1);
            }
            return QString();
        };
        // The content keeps what follows the first ';' and then the first '=', trimmed. The event
        // is renamed REFRESH, as the scanner does.
        if (u == "META" && Params && TrimmedText(value("HTTP-EQUIV")).toUpper() == "REFRESH") {
            QString content = TrimmedText(value("CONTENT"));
            if (content.contains(u';'))
                content.remove(0, content.indexOf(u';') + 1);
            if (content.contains(u'='))
                content.remove(0, content.indexOf(u'=') + 1);
            redirect = TrimmedText(content);
            u = "REFRESH";
        }
        out += u;
        if (Params)
            out += "[" + Params->join(u'|') + "]";
        // The anchor text is appended at each "/A", which checks that the text and the event order
        // agree with the scanner.
        if (u == "/A")
            out += "{" + anchor + "}";
        out += " ";
    };
    // 1 inside a script, 0 outside. While it is 1, every tag is skipped and only "/SCRIPT" counts.
    int depth = 0;
    for (;;) {
        while (parser.Token() != toEOF && parser.Token() != '<')
            parser.NextToken();
        if (parser.Token() == toEOF)
            break;
        parser.SkipToken(false);
        const QByteArray t(parser.TokenBytes().data(), qsizetype(parser.TokenBytes().size()));
        // Nothing follows this '<', so no event is raised and the search for the next '<' goes on.
        if (t.isEmpty())
            continue;
        const char c = t[0];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            // A script tag is reported with its attributes and starts skipping. The check below
            // then stops it being reported a second time.
            if (t.toUpper() == "SCRIPT" && depth == 0) {
                depth = 1;
                std::string rest;
                // Takes the rest of the tag up to '>' as raw bytes, which ReferenceSplit then
                // turns into attribute lines.
                parser.SkipToTokenBytes('>', &rest);
                const QStringList params = ReferenceSplit(QByteArray::fromStdString(rest));
                report(t, &params);
            }
            if (depth > 0)
                continue;
            std::string rest;
            parser.SkipToTokenBytes('>', &rest);
            const QStringList params = ReferenceSplit(QByteArray::fromStdString(rest));
            report(t, &params);
        } else if (c == '/') {
            parser.SkipToken(true);
            const QByteArray name =
                "/" + QByteArray(parser.TokenBytes().data(), qsizetype(parser.TokenBytes().size()));
            if (depth > 0 && name.toUpper() == "/SCRIPT")
                --depth;
            if (depth == 0)
                report(name, nullptr);
        } else if (c == '!') {
            parser.SkipToken(true);
            if (parser.Token() == '-') {
                std::string skipped;
                do {
                    skipped.clear();
                    parser.SkipToTokenBytes('>', &skipped);
                } while (parser.Token() != toEOF &&
                         !(skipped.size() >= 2 && skipped.substr(skipped.size() - 2) == "--"));
            }
        }
    }
    return out + "title=" + title + " refresh=" + redirect;
}

// Same output layout as ReferenceScan, with the anchor text read from the scanner after each "/A".
// An empty string means Parse failed.
QString ScannerEvents(const QByteArray &Html)
{
    THtmlParser p;
    QString out;
    p.OnHtmlTag = [&](const QString &Tag, const QStringList *Params) {
        out += Tag;
        if (Params)
            out += "[" + Params->join(u'|') + "]";
        if (Tag == "/A")
            out += "{" + p.AnchorText() + "}";
        out += " ";
    };
    if (!p.Parse(Html))
        return QString();
    return out + "title=" + p.Title() + " refresh=" + p.RedirectUrl();
}

} // namespace

// The scanner's fast paths (byte searches, the one-pass attribute split) give
// the events, texts and targets of the scan done token by token as written.
TEST(HtmlParser, AgreesWithTheTokenByTokenScan)
{
    const QDir dir(PELMORA_TEST_DATA "/html");
    // Every fixture page is compared as well, not only the random pages.
    for (const QString &f : dir.entryList({"*.html"}, QDir::Files)) {
        const QByteArray page = testutil::ReadFileBytes(dir.filePath(f));
        EXPECT_EQ(ScannerEvents(page).toStdString(), ReferenceScan(page).toStdString()) << f.toStdString();
    }
    int iterations = qEnvironmentVariableIntValue("PELMORA_FUZZ_ITERATIONS");
    if (iterations <= 0)
        iterations = 3000;
    std::mt19937 rng(99);
    for (int i = 0; i < iterations; ++i) {
        // Odd runs use malformed pages and even runs use link-heavy pages, both from one
        // generator.
        const QByteArray page = i % 2 ? RandomPage(rng) : RandomLinkPage(rng);
        ASSERT_EQ(ScannerEvents(page).toStdString(), ReferenceScan(page).toStdString())
            << page.toHex().toStdString();
    }
}
