/*
 * Tests of TResumeUrls, a URL list whose entries each carry a referer and a scan depth, and whose
 * entries judged to be media gather in one block at the start or the end of the list, counted by
 * TopImagesCount. The tests follow that block through adds, deletions, moves and switches of the
 * media end, and through lazy judging, which appends a star to media URLs. They also check the
 * text form: three lines per entry, then an "ImageCount" trailer that holds the media count in
 * eight hex digits. Reading that text back, writing it to a stream in pieces, and writing a list
 * merged with a second one are all compared with GetTextStr.
 */
#include "ResumeUrls.h"

#include "TestUtil.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <ostream>
#include <random>

namespace
{

// Two pages and two media files: the .jpg and .png suffixes make M1 and M2 media. AddMixed puts
// them between the pages, so a correct list has to regroup them.
const QString A = QStringLiteral("http://site.test/a.html");
const QString B = QStringLiteral("http://site.test/b/");
const QString M1 = QStringLiteral("http://site.test/m1.jpg");
const QString M2 = QStringLiteral("http://site.test/m2.png");

// Only the URL texts are compared; the records are checked separately through GetReferer and
// GetScanDepth.
QStringList Urls(const TResumeUrls &list)
{
    return list.ToStringList();
}

// Page A, media M1, page B, media M2, all judged on the way in.
void AddMixed(TResumeUrls &list)
{
    // With true each URL is judged as it is added, so media join the counted block at once. The
    // depths 1 to 4 and the distinct referers let a record be recognised after reordering.
    list.AddUrl(A, QStringLiteral("ref-a"), 1, true);
    list.AddUrl(M1, QStringLiteral("ref-m1"), 2, true);
    list.AddUrl(B, QStringLiteral("ref-b"), 3, true);
    list.AddUrl(M2, QStringLiteral("ref-m2"), 4, true);
}

} // namespace

// With media first the block leads and the pages follow in the order they came; with media last it
// is the other way round. Either way IndexOf finds M1 together with its own record.
TEST(ResumeUrls, MediaBlockSitsAtTheChosenEnd)
{
    struct Case {
        bool first;
        QStringList order;
    } cases[] = {
        {true, {M1, M2, A, B}},
        {false, {A, B, M1, M2}},
    };
    for (const Case &c : cases) {
        TResumeUrls list;
        list.SetImagesAreFirst(c.first);
        AddMixed(list);
        EXPECT_EQ(Urls(list), c.order) << c.first;
        EXPECT_EQ(list.TopImagesCount(), 2);
        const int i = list.IndexOf(M1);
        EXPECT_EQ(list.GetReferer(i), QStringLiteral("ref-m1"));
        EXPECT_EQ(list.GetScanDepth(i), 2);
    }
}

// The default end is media first: AddMixed alone gives {M1, M2, A, B}, as the Move test also
// shows. The first switch therefore moves the block to the end, and the second brings it back,
// keeping M1 before M2 and A before B each time.
TEST(ResumeUrls, SwitchingTheMediaEndMovesTheBlockInOrder)
{
    TResumeUrls list;
    AddMixed(list);
    list.SetImagesAreFirst(false);
    EXPECT_EQ(Urls(list), (QStringList{A, B, M1, M2}));
    list.SetImagesAreFirst(true);
    EXPECT_EQ(Urls(list), (QStringList{M1, M2, A, B}));
    // Records travel with their entries.
    EXPECT_EQ(list.GetReferer(0), QStringLiteral("ref-m1"));
    EXPECT_EQ(list.GetReferer(2), QStringLiteral("ref-a"));
}

// With media first, {M1, M2, A, B} loses M1 and then A, leaving {M2, B}; with media last, {A, B,
// M1, M2} becomes {B, M2}. Deleting the page leaves the count at 1.
TEST(ResumeUrls, DeletingMediaShrinksTheBlockAtEitherEnd)
{
    for (bool first : {true, false}) {
        TResumeUrls list;
        list.SetImagesAreFirst(first);
        AddMixed(list);
        list.Delete(list.IndexOf(M1));
        EXPECT_EQ(list.TopImagesCount(), 1) << first;
        list.Delete(list.IndexOf(A));
        EXPECT_EQ(list.TopImagesCount(), 1) << first;
        list.Delete(list.Count()); // beyond the end: nothing
        EXPECT_EQ(list.Count(), 2);
        // A later page still lands on the page side of the block.
        list.AddUrl(QStringLiteral("http://site.test/c.html"), QString(), 1, true);
        // The new page c.html lands after B when media lead ({M2, B, c}) and before M2 when media
        // trail ({B, c, M2}), so index 0 holds M2 or B respectively.
        const QString expected = first ? M2 : B;
        EXPECT_EQ(list[0], expected) << first;
    }
}

// An entry added with false stays outside the count, so deleting it must leave the count at 0
// rather than take it to -1.
TEST(ResumeUrls, DeletingUncountedMediaNeverMakesTheCountNegative)
{
    TResumeUrls list;
    list.AddUrl(M1, QString(), 1, false); // unjudged, not counted
    EXPECT_EQ(list.TopImagesCount(), 0);
    list.Delete(0);
    EXPECT_EQ(list.TopImagesCount(), 0);
    EXPECT_EQ(list.Count(), 0);
}

// The order of these checks matters. Reading list[0] before judging gives the bare URL. GetIsImage
// then judges entry 0, and from then on its text carries a trailing star, while a page's text
// stays as it was.
TEST(ResumeUrls, JudgingMarksMediaWithAStar)
{
    TResumeUrls list;
    list.AddUrl(M1, QString(), 1, false);
    list.AddUrl(A, QString(), 1, false);
    EXPECT_EQ(list[0], M1);
    EXPECT_TRUE(list.GetIsImage(0));
    EXPECT_EQ(list[0], M1 + "*");
    EXPECT_FALSE(list.GetIsImage(1));
    EXPECT_EQ(list[1], A);
}

// A kind of -1 means media and 1 means anything else. The suffix is taken from the path before the
// query ("photo.jpg?size=2" is media, "show?img=a.jpg" is not) and only from the last segment
// ("dir.jpg/index" is not). A trailing star alone marks media, and an empty URL counts as a page.
TEST(ResumeUrls, MediaKindOfUrls)
{
    struct Case {
        const char *url;
        int kind;
    } cases[] = {
        {"", 1},
        {"http://x.test/photo.jpg?size=2", -1},
        {"http://x.test/gallery/", 1},
        {"http://x.test/file.php", 1},
        {"http://x.test/page.html", 1},
        {"http://x.test/clip.mp4", -1},
        {"http://x.test/song.mp3", -1},
        {"http://x.test/anything*", -1},
        {"http://x.test/show?img=a.jpg", 1},
        {"http://x.test/dir.jpg/index", 1},
        {"noextension", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TResumeUrls::GetUrlMediaKind(QString::fromLatin1(c.url)), c.kind) << c.url;
}

TEST(ResumeUrls, TextOutputOfOneMediaEntry)
{
    TResumeUrls list;
    // The URL already carries its star. The expected text is the three entry lines, then the
    // trailer with a count of 00000001, every line ending in CR LF.
    list.AddUrl(QStringLiteral("http://x.test/x.jpg*"), QStringLiteral("http://x.test/"), 1, true);
    EXPECT_EQ(list.GetTextStr(), QStringLiteral("http://x.test/x.jpg*\r\nhttp://x.test/\r\n1\r\n"
                                                "ImageCount\r\nImageCount\r\n00000001\r\n"));
}

// A big frontier goes to its stream in pieces, with the bytes of the whole
// text and its trailer.
TEST(ResumeUrls, BigFrontierIsWrittenInPieces)
{
    TResumeUrls list;
    // Of the 30000 URLs, the 20000 with i % 3 != 0 end in .jpg, which gives the trailer count
    // 00004E20. The é makes the UTF-8 byte count differ from the character count, and the text
    // passes 1 MiB, so SaveToStream has to split it.
    for (int i = 0; i < 30000; ++i)
        list.AddUrl(QStringLiteral("http://x.test/caf\u00e9/%1.%2").arg(i).arg(i % 3 ? "jpg" : "html"),
                    QStringLiteral("http://x.test/%1/").arg(i / 10), i % 5, true);
    const QByteArray whole = EncodeTextBytes(list.GetTextStr(), seUtf8Bom);
    ASSERT_GT(whole.size(), 1024 * 1024);
    ASSERT_TRUE(whole.endsWith("ImageCount\r\nImageCount\r\n00004E20\r\n"));
    // TWriteRecorder keeps every byte written and the size of the largest single write. The stream
    // must match the encoded text byte for byte, with no write above 256 KiB.
    testutil::TWriteRecorder device;
    list.SaveToStream(device, seUtf8Bom);
    EXPECT_TRUE(device.Bytes == whole);
    EXPECT_LE(device.LargestWrite, 256 * 1024);
}

// Writing a frontier together with entries added to it gives the text of a
// copy that received them through AddUrl, at either media end, whatever the
// frontier holds; a sorted frontier too (through a real copy).
TEST(ResumeUrls, TextWithAddedEntriesEqualsTheTextOfACopyThatGotThem)
{
    // The frontiers hold no entries, only pages, only media, or a mix; the additions are none, a
    // single page, or media and pages alternating.
    const QStringList owns[] = {
        {},
        {A, B},
        {M1, M2},
        {A, M1, B, M2, QStringLiteral("http://site.test/c.html"), QStringLiteral("http://site.test/m3.gif")},
    };
    const QStringList addeds[] = {
        {},
        {QStringLiteral("http://site.test/new.html")},
        {QStringLiteral("http://site.test/n1.jpg"), QStringLiteral("http://site.test/p1.html"),
         QStringLiteral("http://site.test/n2.jpg"), QStringLiteral("http://site.test/p2.html")},
    };
    for (const bool mediaFirst : {true, false}) {
        for (const bool sorted : {false, true}) {
            for (const QStringList &own : owns) {
                for (const QStringList &added : addeds) {
                    SCOPED_TRACE(testing::Message() << "media first " << mediaFirst << ", sorted " << sorted
                                                    << ", own " << own.size() << ", added " << added.size());
                    TResumeUrls frontier;
                    frontier.SetImagesAreFirst(mediaFirst);
                    for (int i = 0; i < own.size(); ++i)
                        frontier.AddUrl(own[i], QStringLiteral("ref-%1").arg(i), i, true);
                    // An entry not judged yet stays where it was put.
                    frontier.AddUrl(QStringLiteral("http://site.test/later.png"), QString(), 9, false);
                    // Sorting happens after the unjudged entry is added, so a sorted frontier also
                    // has to place that entry.
                    frontier.SetSorted(sorted);
                    TResumeUrls more;
                    more.SetImagesAreFirst(mediaFirst);
                    for (int i = 0; i < added.size(); ++i)
                        more.AddUrl(added[i], QStringLiteral("new-ref-%1").arg(i), 10 + i, true);

                    // The reference is a real copy that receives the additions through AddUrl,
                    // with the same referers and the same depths (from 10 upwards) that `more`
                    // got.
                    TResumeUrls copy;
                    copy.Assign(frontier);
                    for (int i = 0; i < added.size(); ++i)
                        copy.AddUrl(added[i], QStringLiteral("new-ref-%1").arg(i), 10 + i, true);
                    const QString before = frontier.GetTextStr();
                    QString text;
                    TTextWriter out(text);
                    // WriteTextWith writes the frontier merged with `more` straight to the writer.
                    // The frontier's own text must come out unchanged afterwards.
                    frontier.WriteTextWith(more, out);
                    EXPECT_EQ(text, copy.GetTextStr());
                    EXPECT_EQ(frontier.GetTextStr(), before);
                }
            }
        }
    }
}

// A trailer is recognised only as the final three lines; at the start it is read as an ordinary
// entry whose URL is "ImageCount". Bare LF or CR also end a line. A count larger than the number
// of entries is cut down to it (0000000A becomes 1). A count that is not hex, or whose hex value
// reads as negative, leaves 0.
TEST(ResumeUrls, TextInputTrailerAndOrdinaryEntries)
{
    struct Case {
        const char *name;
        QString text;
        QStringList urls;
        int top;
    } cases[] = {
        {"empty", QString(), {}, 0},
        {"trailer only", QStringLiteral("ImageCount\r\nImageCount\r\n00000000\r\n"), {}, 0},
        {"trailer then entry",
         QStringLiteral("ImageCount\r\nImageCount\r\n0000000A\r\nhttp://x.test/p\r\nr\r\n2\r\n"),
         {QStringLiteral("ImageCount"), QStringLiteral("http://x.test/p")},
         0},
        {"bare LF and CR",
         QStringLiteral("u1\nr1\n5\ru2\rr2\r6"),
         {QStringLiteral("u1"), QStringLiteral("u2")},
         0},
        {"count beyond the entries is clamped",
         QStringLiteral("m.jpg*\r\nr\r\n1\r\nImageCount\r\nImageCount\r\n0000000A\r\n"),
         {QStringLiteral("m.jpg*")},
         1},
        {"bad hex count",
         QStringLiteral("m.jpg*\r\nr\r\n1\r\nImageCount\r\nImageCount\r\nZZ\r\n"),
         {QStringLiteral("m.jpg*")},
         0},
        {"negative hex count",
         QStringLiteral("m.jpg*\r\nr\r\n1\r\nImageCount\r\nImageCount\r\nFFFFFFFF\r\n"),
         {QStringLiteral("m.jpg*")},
         0},
    };
    for (const Case &c : cases) {
        TResumeUrls list;
        list.SetTextStr(c.text);
        EXPECT_EQ(Urls(list), c.urls) << c.name;
        EXPECT_EQ(list.TopImagesCount(), c.top) << c.name;
    }
}

TEST(ResumeUrls, TextInputReadsDepthsAndATenEntryBlock)
{
    // Twelve starred media entries followed by a trailer count of 10 (0000000A). Entry 3 gets the
    // depth text "deep".
    QString text;
    for (int i = 0; i < 12; ++i)
        text += QStringLiteral("http://x.test/%1.jpg*\r\nref%1\r\n%2\r\n")
                    .arg(i)
                    .arg(i == 3 ? QStringLiteral("deep") : QString::number(i));
    text += QStringLiteral("ImageCount\r\nImageCount\r\n0000000A\r\n");
    TResumeUrls list;
    list.SetTextStr(text);
    ASSERT_EQ(list.Count(), 12);
    EXPECT_EQ(list.TopImagesCount(), 10);
    EXPECT_EQ(list.GetScanDepth(2), 2);
    // Loaded entries stay unjudged (FIsImage 0) even though their URLs carry a star. Writing the
    // list back reproduces the input, except that "deep" becomes 1.
    EXPECT_EQ(list.GetScanDepth(3), 1); // not a number
    EXPECT_EQ(list.GetReferer(11), QStringLiteral("ref11"));
    EXPECT_EQ(list.UrlInfo(0)->FIsImage, 0); // loaded unjudged
    EXPECT_EQ(list.GetTextStr(),
              QString(text).replace(QStringLiteral("\r\ndeep\r\n"), QStringLiteral("\r\n1\r\n")));
}

TEST(ResumeUrls, LineBreaksInsideUrlsDoNotShiftEntries)
{
    TResumeUrls list;
    // A line break inside a URL or a referer would add lines and shift the three-line group of
    // every later entry. After the round trip the breaks are gone, and the second entry keeps its
    // depth of 4.
    list.AddUrl(QStringLiteral("http://x.test/a\r\nb.jpg"), QStringLiteral("http://x.test/\nref"), 3, true);
    list.AddUrl(QStringLiteral("http://x.test/next"), QStringLiteral("r"), 4, true);
    TResumeUrls copy;
    copy.SetTextStr(list.GetTextStr());
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy[0], QStringLiteral("http://x.test/ab.jpg"));
    EXPECT_EQ(copy.GetReferer(0), QStringLiteral("http://x.test/ref"));
    EXPECT_EQ(copy[1], QStringLiteral("http://x.test/next"));
    EXPECT_EQ(copy.GetScanDepth(1), 4);
    // The count of 1 comes from the trailer, since only the first URL ends in .jpg.
    EXPECT_EQ(copy.TopImagesCount(), 1);
}

// Add without a record throws EStringListError with this message and leaves the list unchanged.
TEST(ResumeUrls, PlainInsertionNeedsARecord)
{
    TResumeUrls list;
    list.AddUrl(A, QString(), 1, true);
    try {
        list.Add(QStringLiteral("http://x.test/plain"));
        FAIL() << "no error";
    } catch (const EStringListError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("TResumeUrls: Object required (1)"));
    }
    EXPECT_EQ(list.Count(), 1);
}

// The default order is {M1, M2, A, B}. Moving B from 3 to 0 gives {B, M1, M2, A}. The record
// travels with B, and the media count stays 2 even though the block no longer starts the list.
TEST(ResumeUrls, MoveKeepsRecordAndCount)
{
    TResumeUrls list;
    AddMixed(list);
    list.Move(3, 0);
    EXPECT_EQ(Urls(list), (QStringList{B, M1, M2, A}));
    EXPECT_EQ(list.GetReferer(0), QStringLiteral("ref-b"));
    EXPECT_EQ(list.TopImagesCount(), 2);
}

// With media at the end, sorting puts pages before media and compares runs of digits by value (p2
// before p10). It also judges the media, which gain their star.
TEST(ResumeUrls, SortedOrderPutsMediaFirstAndNumbersByValue)
{
    TResumeUrls list;
    list.SetImagesAreFirst(false);
    for (const char *u :
         {"http://x.test/p10", "http://x.test/i2.jpg", "http://x.test/p2", "http://x.test/i10.jpg"})
        list.AddUrl(QString::fromLatin1(u), QString(), 1, false);
    list.SetSorted(true);
    EXPECT_EQ(Urls(list), (QStringList{"http://x.test/p2", "http://x.test/p10", "http://x.test/i2.jpg*",
                                       "http://x.test/i10.jpg*"}));
    int index = -1;
    EXPECT_TRUE(list.Find(QStringLiteral("http://x.test/p10"), index));
    EXPECT_EQ(index, 1);
    // On a miss Find returns false and the index where the URL would go: p5 falls between p2 and
    // p10 (1), and i5.jpg* between i2.jpg* and i10.jpg* (3).
    EXPECT_FALSE(list.Find(QStringLiteral("http://x.test/p5"), index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(list.Find(QStringLiteral("http://x.test/i5.jpg*"), index));
    EXPECT_EQ(index, 3);
}

TEST(ResumeUrls, ClearAndAssignOwnTheirRecords)
{
    // Assign gives the copy records of its own. Clearing the original zeroes its count, while the
    // copy keeps 4 entries, B's referer at index 3, and a count of 2.
    TResumeUrls list;
    AddMixed(list);
    TResumeUrls copy;
    copy.Assign(list);
    list.Clear();
    EXPECT_EQ(list.TopImagesCount(), 0);
    ASSERT_EQ(copy.Count(), 4);
    EXPECT_EQ(copy.GetReferer(3), QStringLiteral("ref-b"));
    EXPECT_EQ(copy.TopImagesCount(), 2);
}

// Random adds, deletions and switches of the media end keep the media block
// whole, at its end, in the order the media came, and counted exactly.
TEST(ResumeUrls, RandomOperationsKeepTheMediaBlock)
{
    // A fixed seed makes every run perform the same operations.
    std::mt19937 rng(31337);
    // Many short rounds, then a few long ones whose list spans many storage chunks.
    for (int round = 0; round < 203; ++round) {
        // The first 200 rounds take 60 steps each and are checked after every step. The last 3
        // take 5000 steps each and are checked only every 500th step (499, 999, ...).
        const int steps = round < 200 ? 60 : 5000;
        TResumeUrls list;
        list.SetImagesAreFirst(rng() % 2);
        // These two lists model the expected list: media and pages, each kept in the order they
        // were added.
        QStringList mediaOrder, pageOrder;
        int serial = 0;
        for (int step = 0; step < steps; ++step) {
            // Operations 0 to 5 (six in ten) add an entry, 6 to 8 delete a random one, and 9
            // switches the media end. A delete on an empty list falls through to the switch.
            const unsigned op = rng() % 10;
            if (op < 6) {
                const bool media = rng() % 2;
                const QString url =
                    QStringLiteral("http://x.test/%1.%2").arg(++serial).arg(media ? "jpg" : "html");
                list.AddUrl(url, QString(), 1, true);
                (media ? mediaOrder : pageOrder) << url;
            } else if (op < 9 && list.Count() > 0) {
                const int i = int(rng() % unsigned(list.Count()));
                const QString url = list[i];
                list.Delete(i);
                mediaOrder.removeOne(url);
                pageOrder.removeOne(url);
            } else {
                list.SetImagesAreFirst(!list.ImagesAreFirst());
            }
            if (steps > 60 && step % 500 != 499)
                continue;
            ASSERT_EQ(list.TopImagesCount(), mediaOrder.size());
            // The model places the media block at whichever end the list currently reports.
            const QStringList expected =
                list.ImagesAreFirst() ? mediaOrder + pageOrder : pageOrder + mediaOrder;
            ASSERT_EQ(Urls(list), expected) << round << " " << step;
            for (int i = 0; i < list.Count(); ++i)
                ASSERT_EQ(list.GetIsImage(i), mediaOrder.contains(list[i]));
        }
    }
}
