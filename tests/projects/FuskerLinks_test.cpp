/*
 * Tests ExpandFuskerUrl and IncAlnum. ExpandFuskerUrl turns square-bracket ranges, brace sets and
 * [#n] back references into lists of URLs, and adds to a counter that carries over between calls.
 * The tests cover expansion order, error messages, the ten-million limit that is checked before
 * any output is built, ranges near the int maximum, and letter ranges stepped with carry. Small
 * helpers wrap the call so each case compares plain QStringLists.
 */
#include "TestUtil.h"
#include "FuskerLinks.h"

#include <QElapsedTimer>
#include <QStringList>
#include <gtest/gtest.h>
#include <ostream>
#include <random>

namespace
{

// Each call starts with a fresh list and a counter of 0, so the count reflects this pattern alone;
// *count receives the final value only when a pointer is given.
QStringList Expand(const QString &pattern, int32_t *count = nullptr)
{
    TStrList out;
    int32_t n = 0;
    ExpandFuskerUrl(out, pattern, n, 1);
    if (count)
        *count = n;
    return out.ToStringList();
}

// Any Exception from the expansion is turned into its message; an empty string means the pattern
// expanded without error.
QString ErrorOf(const QString &pattern)
{
    try {
        Expand(pattern);
    } catch (const Exception &e) {
        return e.Message();
    }
    return QString();
}

// Pads each number to two digits, so 1..10 with "img%1.jpg" gives img01.jpg through img10.jpg.
QStringList Numbered(const QString &format, int from, int to)
{
    QStringList list;
    for (int i = from; i <= to; ++i)
        list << format.arg(i, 2, 10, QLatin1Char('0'));
    return list;
}

} // namespace

TEST(FuskerLinks, ExpandsRangesSetsAndBackReferences)
{
    struct Case {
        const char *pattern;
        QStringList urls;
        int32_t count;
    } cases[] = {
        {"img[1-3].jpg", {"img1.jpg", "img2.jpg", "img3.jpg"}, 3},
        {"img[01-10].jpg", Numbered(QStringLiteral("img%1.jpg"), 1, 10), 10},
        {"img[1-10:5].jpg", {"img1.jpg", "img6.jpg"}, 2},
        {"[a-c]", {"a", "b", "c"}, 3},
        {"[y-ab]", {"y", "z", "aa", "ab"}, 4},
        {"[a9-b1]", {"a9", "b0", "b1"}, 3},
        {"[X-AB]", {"X", "Y", "Z", "AA", "AB"}, 5},
        {"{cat,dog}.jpg", {"cat.jpg", "dog.jpg"}, 0},
        {"{red car,blue}", {"red", "car", "blue"}, 0},
        {"{\"red car\",blue}", {"red car", "blue"}, 0},
        {"{one}", {"{one}"}, 0},
        {"[1-2]/[#1].jpg", {"1/1.jpg", "2/2.jpg"}, 2},
        {"{a,b}[1-2]-[#2]", {"a1-1", "a2-2", "b1-1", "b2-2"}, 4},
        {"{a,b}/[#1]{x,y}", {"a/ax", "a/ay", "b/bx", "b/by"}, 0},
        {"[5-1]", {}, 0},
        {"[5-1]/{a,b}", {}, 0},
        // The element further left goes first, whichever kind it is.
        {"{a,b}[1-2]", {"a1", "a2", "b1", "b2"}, 4},
        {"[1-2]{a,b}", {"1a", "1b", "2a", "2b"}, 2},
        // Two sets, not one spanning from the first brace to the last.
        {"{a,b}/{c,d}.jpg", {"a/c.jpg", "a/d.jpg", "b/c.jpg", "b/d.jpg"}, 0},
        {"http://h/{x,y}/p[08-10]",
         {"http://h/x/p08", "http://h/x/p09", "http://h/x/p10", "http://h/y/p08", "http://h/y/p09",
          "http://h/y/p10"},
         6},
        // Not a pattern.
        {"http://h/a[b]/[1-]/{}.jpg", {"http://h/a[b]/[1-]/{}.jpg"}, 0},
        {"[1-3:]", {"[1-3:]"}, 0},
    };
    for (const Case &c : cases) {
        // Starting at -1 shows that Expand actually wrote the count back, also for the cases that
        // expect 0.
        int32_t count = -1;
        EXPECT_EQ(Expand(QString::fromUtf8(c.pattern), &count), c.urls) << c.pattern;
        EXPECT_EQ(count, c.count) << c.pattern;
    }
}

TEST(FuskerLinks, ErrorsCarryTheirMessages)
{
    EXPECT_EQ(ErrorOf(QStringLiteral("[1-3:0]")), QStringLiteral("Invalid step value (0)"));
    // A step too large for a number reads as none.
    EXPECT_EQ(ErrorOf(QStringLiteral("x[1-3:99999999999]")), QStringLiteral("Invalid step value (0)"));
    // Only reached elements are checked: the empty range ends the way first.
    EXPECT_EQ(ErrorOf(QStringLiteral("[5-1][1-3:0]")), QString());
    // Unlike the line above, the first range here is not empty, so expansion reaches the zero step
    // and throws.
    EXPECT_EQ(ErrorOf(QStringLiteral("[1-2][1-3:0]")), QStringLiteral("Invalid step value (0)"));
}

TEST(FuskerLinks, RefusesBeyondTheLimitBeforeBuildingAnything)
{
    const QString limit = QStringLiteral("10,000,000 limit is reached!");
    const QStringList huge = {
        QStringLiteral("http://h/[1-100000]/[1-101].jpg"),
        QStringLiteral("[0-2147483646]"),
        QStringLiteral("[a-zzzzzzzzzzzz]"),
        QStringLiteral("[1-4000][1-4000]/[#1]-[#2]"),
        // Sets count no range value, but thirty of them still mean a billion URLs.
        QStringLiteral("{a,b}").repeated(30),
    };
    // Each pattern must throw the limit message, keep "kept" as the only entry, leave the counter
    // at 0, and end within 5 seconds. Together these show the total is computed before any URL is
    // built.
    for (const QString &pattern : huge) {
        QElapsedTimer timer;
        timer.start();
        TStrList out;
        out.Add(QStringLiteral("kept"));
        int32_t count = 0;
        try {
            ExpandFuskerUrl(out, pattern, count, 1);
            ADD_FAILURE() << pattern.toStdString();
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message(), limit) << pattern.toStdString();
        }
        EXPECT_EQ(out.ToStringList(), QStringList{QStringLiteral("kept")}) << pattern.toStdString();
        EXPECT_EQ(count, 0);
        EXPECT_LT(timer.elapsed(), 5000) << pattern.toStdString();
    }

    // The counter carries over from earlier calls: right at the limit still passes.
    TStrList out;
    // Counter 9999998 plus the two values of [1-2] gives exactly 10000000, which still passes.
    // [1-3] would give 10000001 and throws, and the list stays at two entries.
    int32_t count = 9999998;
    ExpandFuskerUrl(out, QStringLiteral("[1-2]"), count, 1);
    EXPECT_EQ(count, 10000000);
    EXPECT_EQ(out.Count(), 2);
    count = 9999998;
    EXPECT_THROW(ExpandFuskerUrl(out, QStringLiteral("[1-3]"), count, 1), Exception);
    EXPECT_EQ(out.Count(), 2);
    // A counter already above the limit makes even a pattern with no range throw.
    count = 10000001;
    EXPECT_THROW(ExpandFuskerUrl(out, QStringLiteral("plain"), count, 1), Exception);
}

TEST(FuskerLinks, RangesNearTheIntegerLimitEnd)
{
    // From 2147483640 in steps of 5 the values are 2147483640 and 2147483645; the next step would
    // go past 2147483646, so expansion ends at two values.
    EXPECT_EQ(Expand(QStringLiteral("[2147483640-2147483646:5]")),
              (QStringList{QStringLiteral("2147483640"), QStringLiteral("2147483645")}));
    EXPECT_EQ(Expand(QStringLiteral("[2147483645-2147483646]")),
              (QStringList{QStringLiteral("2147483645"), QStringLiteral("2147483646")}));
    // A step of 2147483646 from 7 leaves the range after the first value.
    EXPECT_EQ(Expand(QStringLiteral("[7-9:2147483646]")), QStringList{QStringLiteral("7")});
}

TEST(FuskerLinks, IncAlnumStepsWithCarry)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"az", "ba"}, {"Zz", "AAa"}, {"99", "100"}, {"a-", "a."},  {"", ""},
        {"a9", "b0"}, {"z", "aa"},   {"Z9", "AA0"}, {"9z", "10a"}, {"09", "10"},
    };
    // Carry runs from the last character: 9 wraps to 0, z to a and Z to A, keeping the case. A
    // carry past the first character adds one more, so Z9 becomes AA0. A '-' simply becomes '.',
    // and an empty string stays empty.
    for (const auto &c : cases)
        EXPECT_EQ(IncAlnum(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

// Letter ranges with steps follow IncAlnum applied step times.
TEST(FuskerLinks, LetterRangesWithStepsMatchRepeatedIncrements)
{
    // The fixed seed makes all 300 rounds repeat identically from run to run.
    std::mt19937 rng(7);
    const QString alphabet = QStringLiteral("09azAZ5mQ");
    auto randomText = [&](int len) {
        QString s;
        for (int i = 0; i < len; ++i)
            s += alphabet[int(rng() % alphabet.size())];
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        // The start is an 'x' followed by one or two random characters.
        const QString from = QStringLiteral("x") + randomText(int(rng() % 2)) + randomText(1);
        const QString to = randomText(int(1 + rng() % 3));
        const int step = int(1 + rng() % 40);
        QStringList expected;
        QString s = from;
        // The expected list applies IncAlnum step times per value. It continues while s is shorter
        // than the end, or of equal length and not greater, and stops at 5000 entries. This is the
        // same order that makes [y-ab] run y, z, aa, ab.
        while (expected.size() < 5000 &&
               (s.size() < to.size() || (s.size() == to.size() && QString::compare(s, to) <= 0))) {
            expected << s;
            for (int i = 0; i < step; ++i)
                s = IncAlnum(s);
        }
        const QString pattern = QStringLiteral("[%1-%2:%3]").arg(from, to).arg(step);
        EXPECT_EQ(Expand(pattern), expected) << pattern.toStdString();
    }
}
