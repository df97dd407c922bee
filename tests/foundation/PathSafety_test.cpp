/*
 * Checks the path helpers that turn names taken from web addresses into paths kept below a base
 * folder. ConfinePath and ConfineFolder build the result, SafeRelativePath cleans a relative path,
 * and FitNameBytes shortens a name to a UTF-8 byte budget. IsPathInside tests containment, and
 * IsDotsOnlyName recognises names that read as "." or "..". Table cases pin exact results, and
 * seeded random cases check that their generated inputs all stay below the base.
 */
#include "PathSafety.h"

#include <QRandomGenerator>
#include <QStringList>
#include <gtest/gtest.h>

namespace
{

const QString Base = "/data/dl";

TEST(PathSafety, ConfinePathTable)
{
    // Percent escapes are decoded repeatedly, so "%252e" becomes "%2e" and then ".". Backslashes
    // count as separators, a leading slash and empty segments are dropped, and dot-only segments
    // are removed rather than resolved. When nothing names a file, the default name is appended
    // and confined the same way, and "unknown" replaces a default that leaves no name. An encoded
    // slash stays literal text.
    struct Case {
        const char *relative, *defaultName, *result;
    } cases[] = {
        {"a/b.jpg", "unknown", "/data/dl/a/b.jpg"},
        {"/a/%2e%2e/%2e%2e/x/", "index.html", "/data/dl/a/x/index.html"},
        {"../../etc/passwd", "x", "/data/dl/etc/passwd"},
        {"..\\..\\win.ini", "x", "/data/dl/win.ini"},
        {"%252e%252e/%2E%2e/x.png", "x", "/data/dl/x.png"},
        {"/etc/passwd", "x", "/data/dl/etc/passwd"},
        {"a//b///c", "x", "/data/dl/a/b/c"},
        {"", "index.html", "/data/dl/index.html"},
        {"..", "index.html", "/data/dl/index.html"},
        {"a/...", "index.html", "/data/dl/a/index.html"},
        {"a/.", "index.html", "/data/dl/a/index.html"},
        {"..", "../..", "/data/dl/unknown"},
        {"..", "../evil", "/data/dl/evil"},
        {"", "", "/data/dl/unknown"},
        {".hidden", "x", "/data/dl/.hidden"},
        {"a..b/c..", "x", "/data/dl/a..b/c.."},
        {"%2f..%2f", "x", "/data/dl/%2f..%2f"},
    };
    for (const Case &c : cases) {
        const QString result = ConfinePath(Base, c.relative, c.defaultName);
        EXPECT_EQ(result.toStdString(), c.result) << c.relative;
        EXPECT_TRUE(IsPathInside(Base, result)) << c.relative;
    }
    // A trailing slash on the base is not doubled, and a NUL inside a name becomes an underscore.
    EXPECT_EQ(ConfinePath(Base + "/", "x"), Base + "/x");
    EXPECT_EQ(ConfinePath(Base, QString("a") + QChar(0) + "b"), Base + "/a_b");
}

TEST(PathSafety, ConfineFolderAndRelative)
{
    // The folder result ends with a slash, and a folder made only of ".." collapses to the base
    // itself.
    EXPECT_EQ(ConfineFolder(Base, ""), Base + "/");
    EXPECT_EQ(ConfineFolder(Base, "../.."), Base + "/");
    EXPECT_EQ(ConfineFolder(Base, "\\Cats\\..\\Dogs\\"), Base + "/Cats/Dogs/");
    // SafeRelativePath drops the leading slash and dot-only segments without resolving them, so
    // x/../y keeps x.
    EXPECT_EQ(SafeRelativePath("/x/../y/./z"), "x/y/z");
    EXPECT_EQ(SafeRelativePath("../"), "");
}

TEST(PathSafety, LongNamesAreShortenedKeepingTheExtension)
{
    // 300 'n' plus ".jpg" is 304 bytes; the name is shortened to exactly 255 bytes and keeps its
    // extension.
    const QString longName = QString(300, 'n') + ".jpg";
    const QString result = ConfinePath(Base, "dir/" + longName);
    const QString name = result.mid(result.lastIndexOf('/') + 1);
    EXPECT_EQ(name.toUtf8().size(), 255);
    EXPECT_TRUE(name.endsWith(".jpg"));

    // Multi-byte characters are never cut in half.
    const QString wide = QString(200, QChar(0x00E9)) + QString::fromUtf8("😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀");
    // The 200 two-byte characters fill 400 bytes, so the cut falls among them: at most 127 of
    // them, 254 bytes, fit.
    const QString cut = ConfinePath(Base, wide);
    const QString cutName = cut.mid(cut.lastIndexOf('/') + 1);
    EXPECT_LE(cutName.toUtf8().size(), 255);
    EXPECT_EQ(QString::fromUtf8(cutName.toUtf8()), cutName);
    EXPECT_TRUE(wide.startsWith(cutName));
}

// A name is cut at the last whole character that fits the byte budget, for
// every width of UTF-8 character (one to four bytes, and a lone surrogate
// half, which the encoder writes in a width of its own).
TEST(PathSafety, FitNameBytesCutsAtWholeCharacters)
{
    const QString pair = QString::fromUtf8("😀");
    const QString loneHigh(QChar(0xD83D));
    const QString loneLow(QChar(0xDE00));
    // The names mix character widths, and budgets up to 70 reach past the end of each.
    const QString names[] = {
        "plain-ascii.jpg",
        QString(20, QChar(0x00E9)) + "x",
        QString(20, QChar(0x4E2D)) + "y",
        pair + pair + "z" + pair,
        "a" + loneHigh + "b" + loneLow + "c" + loneHigh,
        QString(3, QChar(0x00E9)) + QString(3, QChar(0x4E2D)) + pair + "end",
    };
    for (const QString &name : names) {
        for (int budget = 0; budget <= 70; ++budget) {
            // The reference: whole characters, each measured by the encoder.
            qsizetype keep = 0;
            int bytes = 0;
            while (keep < name.size()) {
                const qsizetype step =
                    name[keep].isHighSurrogate() && keep + 1 < name.size() && name[keep + 1].isLowSurrogate()
                        ? 2
                        : 1;
                const int len = int(name.mid(keep, step).toUtf8().size());
                if (bytes + len > budget)
                    break;
                bytes += len;
                keep += step;
            }
            EXPECT_EQ(FitNameBytes(name, budget), name.left(keep)) << name.toStdString() << " " << budget;
        }
    }
}

TEST(PathSafety, IsPathInside)
{
    struct Case {
        const char *base, *path;
        bool inside;
    } cases[] = {
        {"/d/a", "/d/a", true},   {"/d/a", "/d/a/x", true},       {"/d/a/", "/d/a/x/y", true},
        {"/d/a", "/d/ab", false}, {"/d/a", "/d/a/../b", false},   {"/d/a", "/d/a/x/../../a/y", true},
        {"/d/a", "/d", false},    {"/d/a", "/etc/passwd", false}, {"", "/d/a", false},
        {"/", "/anything", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsPathInside(c.base, c.path), c.inside) << c.base << " " << c.path;
}

// A name that reads as "." or ".." names no folder: also with look-alike
// dots (fullwidth, small full stop, dot leaders, ellipsis, the ideographic
// full stops) and with invisible format characters or variation selectors
// among the dots, those beyond the first plane too.
TEST(PathSafety, DotsOnlyNames)
{
    for (const char *s : {"",
                          ".",
                          "..",
                          "...",
                          "%2e",
                          "%2E%2e",
                          "%252e%252e",
                          ".%2e",
                          "\uFF0E\uFF0E",
                          "\u2024\u2024",
                          ".\uFF0E",
                          "\uFE52",
                          "%EF%BC%8E%EF%BC%8E",
                          ".\u200B.",
                          "\uFEFF..",
                          "..\u00AD",
                          ".\u2060.",
                          "\u200E\u2024.",
                          "\u2025",
                          "\u2026",
                          "\u3002\u3002",
                          "\uFF61\uFF61",
                          ".\u3002",
                          "%E3%80%82%E3%80%82",
                          "..\uFE0F",
                          ".\uFE00.",
                          "\u180B..",
                          "..\U000E0100",
                          ".\U000E01EF.",
                          "%F3%A0%84%80..",
                          "..\U000E0001",
                          "\u3002\uFE0E\uFF61"})
        EXPECT_TRUE(IsDotsOnlyName(QString::fromUtf8(s))) << s;
    // A letter, a space or an underscore among the dots, or a trailing character other than the
    // ignored marks, makes the name an ordinary one.
    for (const char *s : {"a", ".a", "..a", "%2ea", " ..", "%2f", "\uFF0Ea", "a\u200B", "\u3002a", "._",
                          "a\uFE0F", "..\U000E0100a", "..\U0001F408"})
        EXPECT_FALSE(IsDotsOnlyName(QString::fromUtf8(s))) << s;
}

// Whatever a web site sends, the result stays below the folder and has a name.
TEST(PathSafety, RandomHostileNamesStayInside)
{
    const QString pieces[] = {"..",  ".", "/",     "\\", "%2e", "%2E", "%25",
                              "%2f", "a", "b.jpg", "",   "//",  "...", "~"};
    // With the fixed seed, each run builds the same 5000 paths, each from 1 to 9 pieces, since
    // bounded(1, 10) excludes 10.
    QRandomGenerator gen(12345);
    for (int round = 0; round < 5000; ++round) {
        QString rel;
        const int n = gen.bounded(1, 10);
        for (int i = 0; i < n; ++i)
            rel += pieces[gen.bounded(int(std::size(pieces)))];
        const QString result = ConfinePath(Base, rel, "index.html");
        ASSERT_TRUE(IsPathInside(Base, result)) << rel.toStdString() << " -> " << result.toStdString();
        ASSERT_TRUE(result.startsWith(Base + "/")) << rel.toStdString();
        const QString name = result.mid(result.lastIndexOf('/') + 1);
        ASSERT_FALSE(IsDotsOnlyName(name)) << rel.toStdString();
        // Every segment below the base is checked, not only the file name, so no folder in the
        // result reads as "." or "..".
        for (const QString &seg : result.mid(Base.size() + 1).split('/'))
            ASSERT_FALSE(IsDotsOnlyName(seg)) << rel.toStdString() << " -> " << result.toStdString();
    }
}

} // namespace
