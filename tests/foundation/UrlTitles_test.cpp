/*
 * Tests the string-keyed dictionaries TStrStrDictionary and TStrIntDictionary in their line
 * format. Each pair is saved as a key line and a value line, in UTF-8, each line ending in CRLF.
 * Loading replaces the old contents. It tolerates a byte-order mark and bare LF or CR line ends,
 * and stops at a NUL. A trailing key with no value, or a value that is not a number, reads as 0. A
 * duplicate key throws EListError and keeps the pairs read before it. Keys are case-sensitive,
 * line breaks and NULs inside text become spaces, and worker threads can share one dictionary with
 * the main thread.
 */
#include "UrlTitles.h"

#include "StrList.h"
#include "TestUtil.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(UrlTitles, LineFileByteExact)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("p.plt");

    // An empty dictionary saves as a zero-byte file and loads back as empty.
    TStrStrDictionary empty;
    empty.SaveToFile(name);
    EXPECT_EQ(testutil::ReadFileBytes(name), QByteArray());
    empty.LoadFromFile(name);
    EXPECT_EQ(empty.Count(), 0);

    TStrStrDictionary titles;
    titles.Add("http://e.com/", QString::fromUtf8("Caf\xC3\xA9"));
    titles.SaveToFile(name);
    EXPECT_EQ(testutil::ReadFileBytes(name), QByteArray("http://e.com/\r\nCaf\xC3\xA9\r\n"));

    TStrIntDictionary counters;
    counters.Add("/p/img#.jpg", -5);
    counters.SaveToFile(name);
    // A '#' in a key is kept literally, and a negative integer is written in decimal.
    EXPECT_EQ(testutil::ReadFileBytes(name), QByteArray("/p/img#.jpg\r\n-5\r\n"));
}

// A big dictionary goes to its stream in pieces, with the bytes of the
// whole text.
TEST(UrlTitles, BigDictionaryIsWrittenInPieces)
{
    TStrStrDictionary titles;
    // 40000 pairs with multi-byte text push the saved text above 1 MiB, so a single write is ruled
    // out by the 256 KiB limit on each write.
    for (int i = 0; i < 40000; ++i)
        titles.Add(QStringLiteral("http://e.com/gallery/%1/").arg(i),
                   QString::fromUtf8("Caf\xC3\xA9 \xF0\x9F\x98\x80 %1").arg(i));
    const QByteArray whole = titles.SaveToBytes();
    ASSERT_GT(whole.size(), 1024 * 1024);
    testutil::TWriteRecorder device;
    titles.SaveToStream(device);
    EXPECT_TRUE(device.Bytes == whole);
    EXPECT_LE(device.LargestWrite, 256 * 1024);
}

TEST(UrlTitles, RoundTripKeepsCaseDistinctKeys)
{
    TStrStrDictionary titles;
    titles.Add("http://e.com/A", "upper");
    titles.Add("http://e.com/a", "lower");
    // AddOrSetValue replaces the value of the existing lower-case key rather than adding a third
    // pair.
    titles.AddOrSetValue("http://e.com/a", "lower2");
    EXPECT_EQ(titles.Count(), 2);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    titles.SaveToStream(buffer);
    buffer.close();
    // The buffer is reopened for reading so that loading starts at its first byte.
    buffer.open(QIODevice::ReadOnly);
    TStrStrDictionary back;
    back.LoadFromStream(buffer);
    EXPECT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Value("http://e.com/A"), "upper");
    EXPECT_EQ(back.Value("http://e.com/a"), "lower2");
    QString v;
    // Lookup is case-sensitive, so the upper-cased key is not found.
    EXPECT_FALSE(back.TryGetValue("HTTP://E.COM/A", v));
}

TEST(UrlTitles, LoadingRules)
{
    struct Case {
        const char *What;
        QByteArray Bytes;
        QList<QPair<QString, int32_t>> Expected;
    };
    const std::vector<Case> cases = {
        {"odd number of lines", "a\r\n1\r\nb\r\n", {{"a", 1}, {"b", 0}}},
        {"not a number", "a\r\nx7\r\nb\r\n 12\r\n", {{"a", 0}, {"b", 12}}},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "a\r\n3\r\n",
         {{"a", 3}}},
        {"bare LF and CR line ends", "a\n1\rb\r\n2", {{"a", 1}, {"b", 2}}},
        {"NUL ends the text", QByteArray("a\r\n1\r\n\0b\r\n2\r\n", 14), {{"a", 1}}},
        {"empty", "", {}},
    };
    for (const Case &c : cases) {
        // The "stale" pair must be gone after each load, because Count must equal exactly the
        // expected pairs.
        TStrIntDictionary d;
        d.Add("stale", 1);
        d.LoadFromBytes(c.Bytes);
        EXPECT_EQ(d.Count(), c.Expected.size()) << c.What;
        for (const auto &pair : c.Expected)
            EXPECT_EQ(d.Value(pair.first, -99), pair.second) << c.What;
    }

    TStrStrDictionary titles;
    try {
        // The third pair repeats key "a", so loading stops there and "c" is never read.
        titles.LoadFromBytes("a\r\n1\r\nb\r\n2\r\na\r\n3\r\nc\r\n4\r\n");
        ADD_FAILURE() << "duplicate key accepted";
    } catch (const EListError &e) {
        EXPECT_EQ(e.Message(), "Duplicates not allowed");
    }
    EXPECT_EQ(titles.Count(), 2); // the pairs before it stay
    EXPECT_EQ(titles.Value("a"), "1");

    EXPECT_THROW(titles.LoadFromFile("/nonexistent/folder/p.plt"), EFileError);
}

TEST(UrlTitles, LineBreaksInsideKeysAndValuesDoNotShiftPairs)
{
    TStrStrDictionary titles;
    // CR and LF each become one space, so "\r\n" turns into two spaces.
    titles.Add("http://e.com/1", "Title\r\nwith\nbreaks");
    titles.Add("http://e.com/2\n", "two");
    titles.Add("http://e.com/2 ", "clash"); // the same key once its line break is gone
    titles.Add("http://e.com/3", QString("nul") + QChar(0) + "inside");
    TStrStrDictionary back;
    // The saved text must load without the duplicate-key error even though two keys become "2 ",
    // which leaves 3 pairs.
    back.LoadFromBytes(titles.SaveToBytes());
    EXPECT_EQ(back.Count(), 3);
    EXPECT_EQ(back.Value("http://e.com/1"), "Title  with breaks");
    EXPECT_TRUE(back.ContainsKey("http://e.com/2 "));
    EXPECT_EQ(back.Value("http://e.com/3"), "nul inside");
}

TEST(UrlTitles, WorkersAndMainThreadShareOneDictionary)
{
    TStrStrDictionary titles;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        // Each worker writes its 500 keys six times each, so at most 2000 distinct keys ever
        // exist.
        workers.emplace_back([&titles, t] {
            for (int i = 0; i < 3000; ++i)
                titles.AddOrSetValue(QStringLiteral("http://e.com/%1/%2").arg(t).arg(i % 500), "title");
        });
    }
    for (int i = 0; i < 200; ++i) {
        // Every snapshot is a whole, loadable file.
        const QByteArray bytes = titles.SaveToBytes();
        TStrStrDictionary copy;
        ASSERT_NO_THROW(copy.LoadFromBytes(bytes));
        // Each saved pair is two lines, each ending in "\r\n", so a torn snapshot would break this
        // count.
        EXPECT_EQ(copy.Count() * 2, bytes.count('\n'));
        // Only 200 of worker 0's keys are removed, and a worker may add a key back after its
        // removal, so the final count stays well inside the bounds checked below.
        titles.Remove(QStringLiteral("http://e.com/0/%1").arg(i));
        QString v;
        titles.TryGetValue("http://e.com/1/1", v);
    }
    for (auto &w : workers)
        w.join();
    EXPECT_GE(titles.Count(), 1500);
    EXPECT_LE(titles.Count(), 2000);
}
