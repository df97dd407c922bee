/*
 * Exercises TCookieStore through its public calls: SetCookie with an HttpOnly permission flag,
 * GetCookies with an HttpOnly switch, Count, Flush, SetFolder, FileName, FileWrites and
 * ParseCookieDate. A table of set-then-get cases checks domain, path, Secure, HttpOnly, expiry and
 * header-parsing rules, and fixture tests cover ordering, replacement, per-domain limits, the
 * cookies.txt file, folder switching, write throttling, date parsing and concurrent use. The
 * fixture gives each test its own temporary folder and puts a test-controlled clock into the
 * store, so tests move time only by changing Now. Reopen builds a second store on the same folder
 * to see what actually reached the file.
 */
#include "CookieStore.h"
#include "TestUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace
{

// Counted in seconds: with Max-Age=1000 the file later shows an expiry of 1700001000, that is T0 +
// 1000.
constexpr qint64 T0 = 1700000000; // a fixed "now" for the store's clock

// gtest compares a std::string with the table's const char* by content and prints both readably on
// failure, which a QString would not.
std::string S(const QString &s)
{
    return s.toStdString();
}

class CookieStoreTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // ASSERT in SetUp stops the test when no temporary folder could be made, so no test runs
        // against a bad path.
        ASSERT_TRUE(Dir.isValid());
        // Store is declared after Dir and Now, so it is destroyed first: its final write still
        // finds the folder, and its Clock lambda never outlives Now.
        Store = std::make_unique<TCookieStore>(Dir.path());
        // Now is atomic because ManyThreadsAtOnce makes the store read the clock from eight worker
        // threads at once.
        Store->Clock = [this] { return Now.load(); };
    }
    std::unique_ptr<TCookieStore> Reopen()
    {
        // Builds the store with no folder first so that Clock is in place before SetFolder loads
        // the file; the load drops expired entries and stamps creation times from this clock.
        auto s = std::make_unique<TCookieStore>();
        s->Clock = [this] { return Now.load(); };
        s->SetFolder(Dir.path());
        return s;
    }
    // Removed with its contents when the fixture ends, so no cookie file carries over between
    // tests.
    QTemporaryDir Dir;
    std::atomic<qint64> Now{T0};
    std::unique_ptr<TCookieStore> Store;
};

// Stored is the expected SetCookie result; Expected is the exact GetCookies string, empty when
// nothing is sent back.
struct TMatchCase {
    const char *Name;
    const char *SetUrl, *SetCookie;
    bool HttpOnlyAllowed, Stored;
    const char *GetUrl;
    bool IncludeHttpOnly;
    const char *Expected;
};

// Some rows store a cookie that is never returned: MaxAgeZero and ExpiresPast are accepted but
// already expired, and HttpOnlyHidden is stored yet left out when IncludeHttpOnly is false.
// PathAttrRelative shows that a Path without a leading slash falls back to the default path /d, so
// /d/q matches. PathAttrSlash shows that Path=/docs/ does not match /docs.
const TMatchCase MatchCases[] = {
    {"HostOnly", "http://a.com/", "x=1", false, true, "http://a.com/", false, "x=1"},
    {"HostOnlyNotSub", "http://a.com/", "x=1", false, true, "http://sub.a.com/", false, ""},
    {"PortDoesNotMatter", "http://a.com:8080/", "x=1", false, true, "http://a.com/", false, "x=1"},
    {"HostCase", "http://A.Com/", "x=1", false, true, "http://a.COM/", false, "x=1"},
    {"DomainToSub", "http://a.com/", "x=1; Domain=a.com", false, true, "http://sub.a.com/", false, "x=1"},
    {"DomainLeadingDot", "http://a.com/", "x=1; domain=.A.COM", false, true, "http://b.sub.a.com/", false,
     "x=1"},
    {"DomainParentFromSub", "http://www.a.com/", "x=1; Domain=a.com", false, true, "http://a.com/", false,
     "x=1"},
    {"DomainNotOnLabel", "http://www.a.com/", "x=1; Domain=a.com", false, true, "http://xa.com/", false, ""},
    {"DomainForeign", "http://a.com/", "x=1; Domain=b.com", false, false, "http://b.com/", false, ""},
    {"DomainChild", "http://a.com/", "x=1; Domain=sub.a.com", false, false, "http://sub.a.com/", false, ""},
    {"PublicSuffix", "http://a.co.uk/", "x=1; Domain=co.uk", false, false, "http://b.co.uk/", false, ""},
    {"TopLevel", "http://a.com/", "x=1; Domain=com", false, false, "http://b.com/", false, ""},
    {"SuffixIsHost", "http://localhost/", "x=1; Domain=localhost", false, true, "http://localhost/", false,
     "x=1"},
    {"SuffixIsHostHostOnly", "http://localhost/", "x=1; Domain=localhost", false, true, "http://a.localhost/",
     false, ""},
    {"IpNoDomainCookie", "http://127.0.0.1/", "x=1; Domain=0.0.1", false, false, "http://127.0.0.1/", false,
     ""},
    {"IpExact", "http://127.0.0.1/", "x=1; Domain=127.0.0.1", false, true, "http://127.0.0.1:81/", false,
     "x=1"},
    {"IpDomainIsHostOnly", "http://127.0.0.1/", "x=1; Domain=127.0.0.1", false, true, "http://1.127.0.0.1/",
     false, ""},
    {"DefaultPathChild", "http://a.com/dir/page.html", "x=1", false, true, "http://a.com/dir/other", false,
     "x=1"},
    {"DefaultPathSelf", "http://a.com/dir/page.html", "x=1", false, true, "http://a.com/dir", false, "x=1"},
    {"DefaultPathSibling", "http://a.com/dir/page.html", "x=1", false, true, "http://a.com/dirx", false, ""},
    {"DefaultPathParent", "http://a.com/dir/page.html", "x=1", false, true, "http://a.com/", false, ""},
    {"PathAttr", "http://a.com/", "x=1; Path=/docs", false, true, "http://a.com/docs/a?q", false, "x=1"},
    {"PathAttrPrefixOnly", "http://a.com/", "x=1; Path=/docs", false, true, "http://a.com/docsx", false, ""},
    {"PathAttrSlash", "http://a.com/", "x=1; Path=/docs/", false, true, "http://a.com/docs", false, ""},
    {"PathAttrRelative", "http://a.com/d/p", "x=1; Path=rel", false, true, "http://a.com/d/q", false, "x=1"},
    {"SecureOverHttp", "https://a.com/", "x=1; Secure", false, true, "http://a.com/", false, ""},
    {"SecureOverHttps", "https://a.com/", "x=1; Secure", false, true, "https://a.com/", false, "x=1"},
    {"HttpOnlyRefused", "http://a.com/", "x=1; HttpOnly", false, false, "http://a.com/", true, ""},
    {"HttpOnlyAllowed", "http://a.com/", "x=1; HttpOnly", true, true, "http://a.com/", true, "x=1"},
    {"HttpOnlyHidden", "http://a.com/", "x=1; HttpOnly", true, true, "http://a.com/", false, ""},
    {"MaxAgeZero", "http://a.com/", "x=1; Max-Age=0", false, true, "http://a.com/", false, ""},
    {"ExpiresPast", "http://a.com/", "x=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT", false, true,
     "http://a.com/", false, ""},
    {"MaxAgeBeatsExpires", "http://a.com/", "x=1; Max-Age=100; Expires=Wed, 21 Oct 2015 07:28:00 GMT", false,
     true, "http://a.com/", false, "x=1"},
    {"BadMaxAgeIgnored", "http://a.com/", "x=1; Max-Age=1x", false, true, "http://a.com/", false, "x=1"},
    {"Whitespace", "http://a.com/", "  x = 1 2 ;Path=/", false, true, "http://a.com/", false, "x=1 2"},
    {"EmptyValue", "http://a.com/", "x=", false, true, "http://a.com/", false, "x="},
    {"NoEquals", "http://a.com/", "novalue", false, false, "http://a.com/", false, ""},
    {"NoName", "http://a.com/", "=1", false, false, "http://a.com/", false, ""},
    {"ControlChar", "http://a.com/", "x=1\t2", false, false, "http://a.com/", false, ""},
    {"NotHttp", "ftp://a.com/", "x=1", false, false, "ftp://a.com/", false, ""},
    {"NoScheme", "a.com/", "x=1", false, false, "a.com/", false, ""},
};

// Joins the fixture with the parameter interface, so each table row gets a fresh store and folder.
class CookieMatchTest : public CookieStoreTest, public testing::WithParamInterface<TMatchCase>
{
};

TEST_P(CookieMatchTest, SetThenGet)
{
    const TMatchCase &c = GetParam();
    // HttpOnlyAllowed is the permission flag SetCookie receives; HttpOnlyRefused expects false
    // when it is off.
    EXPECT_EQ(Store->SetCookie(c.SetUrl, c.SetCookie, c.HttpOnlyAllowed), c.Stored);
    EXPECT_EQ(S(Store->GetCookies(c.GetUrl, c.IncludeHttpOnly)), c.Expected);
}

// The row's Name becomes the test name, so names must stay unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, CookieMatchTest, testing::ValuesIn(MatchCases),
                         [](const testing::TestParamInfo<TMatchCase> &i) {
                             return std::string(i.param.Name);
                         });

TEST_F(CookieStoreTest, OrderLongerPathFirstThenCreation)
{
    // a is created at T0, while b and c are both created at T0+1.
    ASSERT_TRUE(Store->SetCookie("http://a.com/", "a=1; Path=/", false));
    Now += 1;
    ASSERT_TRUE(Store->SetCookie("http://a.com/", "b=2; Path=/x", false));
    ASSERT_TRUE(Store->SetCookie("http://a.com/", "c=3; Path=/", false));
    // b comes first because /x is longer than /; a comes before c because it was created earlier.
    EXPECT_EQ(Store->GetCookies("http://a.com/x/y", false), "b=2; a=1; c=3");
    // a replaced cookie keeps its place
    ASSERT_TRUE(Store->SetCookie("http://a.com/", "a=9; Path=/", false));
    // a=9 keeps a's creation time of T0, so it still comes before c.
    EXPECT_EQ(Store->GetCookies("http://a.com/", false), "a=9; c=3");
}

TEST_F(CookieStoreTest, ReplaceDeleteAndExpire)
{
    // Expires at T0+10; set from "/" with no Path, y and x both get the default path /.
    ASSERT_TRUE(Store->SetCookie("http://a.com/", "x=1; Max-Age=10", false));
    ASSERT_TRUE(Store->SetCookie("http://a.com/", "y=1", false));
    // same name but another path is another cookie
    ASSERT_TRUE(Store->SetCookie("http://a.com/", "y=2; Path=/p", false));
    // y=2 leads on path length; x and y=1 share the path and creation time, and come back in the
    // order they were set.
    EXPECT_EQ(Store->GetCookies("http://a.com/p", false), "y=2; x=1; y=1");
    // A negative Max-Age removes only the y at path /; y=2 at /p is a different cookie.
    ASSERT_TRUE(Store->SetCookie("http://a.com/", "y=gone; Max-Age=-1", false));
    EXPECT_EQ(Store->GetCookies("http://a.com/p", false), "y=2; x=1");
    // The clock now equals x's expiry exactly, and x is already gone, so an expiry equal to now
    // counts as expired.
    Now += 10;
    EXPECT_EQ(Store->GetCookies("http://a.com/p", false), "y=2");
    // Count no longer includes the expired x.
    EXPECT_EQ(Store->Count(), 1);
}

TEST_F(CookieStoreTest, PlainPathCannotTouchHttpOnlyCookie)
{
    // Only a call with permission true may store an HttpOnly cookie.
    ASSERT_TRUE(Store->SetCookie("http://a.com/", "sid=1; HttpOnly", true));
    // Without permission, neither an overwrite nor a Max-Age=0 deletion of the HttpOnly cookie is
    // accepted; both return false and sid=1 is left as it was.
    EXPECT_FALSE(Store->SetCookie("http://a.com/", "sid=2", false));
    EXPECT_FALSE(Store->SetCookie("http://a.com/", "sid=2; Max-Age=0", false));
    EXPECT_EQ(Store->GetCookies("http://a.com/", true), "sid=1");
    EXPECT_TRUE(Store->SetCookie("http://a.com/", "sid=3", true));
    EXPECT_EQ(Store->GetCookies("http://a.com/", false), "sid=3");
}

TEST_F(CookieStoreTest, OversizedCookieIgnored)
{
    // After the one-letter name, a value of MaxCookieSize characters is refused and one of
    // MaxCookieSize-1 is accepted; that is where the limit sits.
    const QString big = QString(TCookieStore::MaxCookieSize, 'v');
    EXPECT_FALSE(Store->SetCookie("http://a.com/", "n=" + big, false));
    EXPECT_TRUE(Store->SetCookie("http://a.com/", "n=" + big.left(TCookieStore::MaxCookieSize - 1), false));
}

TEST_F(CookieStoreTest, PerDomainLimitEvictsLeastRecentlyUsed)
{
    // c0 is the only cookie on /only, so reading /only later touches it alone; c1 onward sit on
    // /other at increasing times.
    ASSERT_TRUE(Store->SetCookie("http://a.com/", "c0=1; Path=/only", false));
    for (int i = 1; i < TCookieStore::MaxCookiesPerDomain; ++i) {
        Now += 1;
        ASSERT_TRUE(Store->SetCookie("http://a.com/", QString("c%1=1; Path=/other").arg(i), false));
    }
    Now += 1;
    EXPECT_EQ(Store->GetCookies("http://a.com/only", false), "c0=1"); // c0 is now the most recently used
    // The domain is full, so extra forces an eviction. c1 has the oldest last use, because c0 was
    // just read, so c1 is the one dropped.
    ASSERT_TRUE(Store->SetCookie("http://a.com/", "extra=1; Path=/other", false));
    EXPECT_EQ(Store->Count(), TCookieStore::MaxCookiesPerDomain);
    EXPECT_EQ(Store->GetCookies("http://a.com/only", false), "c0=1");
    const QString other = Store->GetCookies("http://a.com/other", false);
    EXPECT_FALSE(other.startsWith("c1=1;"));
    // Among the /other cookies, which share a path, c2 is now the oldest by creation and extra the
    // newest.
    EXPECT_TRUE(other.startsWith("c2=1;"));
    EXPECT_TRUE(other.endsWith("extra=1"));
    // other domains are not touched
    EXPECT_TRUE(Store->SetCookie("http://b.com/", "other=1", false));
    EXPECT_EQ(Store->GetCookies("http://b.com/", false), "other=1");
}

TEST_F(CookieStoreTest, PersistentCookiesSurviveSessionCookiesDoNot)
{
    // A domain cookie is written with a leading dot and TRUE; its expiry is T0 + 1000.
    ASSERT_TRUE(Store->SetCookie("http://www.a.com/", "dom=1; Domain=a.com; Max-Age=1000", false));
    // Host-only, so written as FALSE; its path /x is the default path of /x/y, and being HttpOnly
    // it carries the #HttpOnly_ prefix.
    ASSERT_TRUE(Store->SetCookie("https://a.com/x/y",
                                 "host=2; Secure; HttpOnly; Expires=Fri, 01 Jan 2038 00:00:00 GMT", true));
    // A session cookie with no Max-Age or Expires must stay out of the file.
    ASSERT_TRUE(Store->SetCookie("http://a.com/", "session=3", false));
    ASSERT_TRUE(Store->Flush()); // changes within a second of a write wait for the writer

    const QString file = Dir.filePath("cookies.txt");
    ASSERT_TRUE(QFile::exists(file));
    // The file must not be readable by group or others, nor writable by group.
    EXPECT_EQ(QFile::permissions(file) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup),
              QFile::Permissions());
    // Hidden entries are listed too, so a temporary file left behind by saving would fail this
    // check.
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"cookies.txt"});
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains(".a.com\tTRUE\t/\tFALSE\t1700001000\tdom\t1\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("#HttpOnly_a.com\tFALSE\t/x\tTRUE\t2145916800\thost\t2\n"))
        << text.toStdString();
    EXPECT_FALSE(text.contains("session"));

    auto again = Reopen();
    // sub.a.com gets only dom, since host is host-only; host leads at a.com on its longer path,
    // and plain http or HttpOnly excluded drops it.
    EXPECT_EQ(again->GetCookies("https://sub.a.com/x/z", true), "dom=1");
    EXPECT_EQ(again->GetCookies("https://a.com/x/z", true), "host=2; dom=1");
    EXPECT_EQ(again->GetCookies("http://a.com/x/z", true), "dom=1");
    EXPECT_EQ(again->GetCookies("https://a.com/x/z", false), "dom=1");

    // a deletion reaches the file as well
    ASSERT_TRUE(Store->SetCookie("http://www.a.com/", "dom=; Domain=a.com; Max-Age=0", false));
    ASSERT_TRUE(Store->Flush());
    EXPECT_EQ(Reopen()->GetCookies("https://a.com/x/z", true), "host=2");
    // an expired cookie in the file is not loaded
    Now = 2145916800;
    EXPECT_EQ(Reopen()->Count(), 0);
}

TEST_F(CookieStoreTest, SetFolderSwitchesFilesAndKeepsSessionCookies)
{
    QTemporaryDir other;
    ASSERT_TRUE(Store->SetCookie("http://a.com/", "first=1; Max-Age=100", false));
    ASSERT_TRUE(Store->SetCookie("http://a.com/", "session=1", false));
    // The trailing slash and the sub folder that does not exist yet are both accepted, as the file
    // check at 232 shows. After the switch, only the session cookie stays in memory.
    Store->SetFolder(other.path() + "/sub/");
    EXPECT_EQ(Store->GetCookies("http://a.com/", false), "session=1");
    ASSERT_TRUE(Store->SetCookie("http://a.com/", "second=1; Max-Age=100", false));
    ASSERT_TRUE(Store->Flush());
    EXPECT_TRUE(QFile::exists(other.path() + "/sub/cookies.txt"));
    // Switching back reloads first from the original file, while the session cookie is kept.
    Store->SetFolder(Dir.path());
    // cookies read from a file count as created when they were read
    EXPECT_EQ(Store->GetCookies("http://a.com/", false), "session=1; first=1");
}

TEST_F(CookieStoreTest, BrokenFileLinesAreSkipped)
{
    // The test store is removed before the file is written by hand, so the store cannot write over
    // it.
    Store.reset();
    QFile f(Dir.filePath("cookies.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Dropped lines are the comment, the non-numeric expiry, the line with too few fields and the
    // empty domain; the CRLF line loads with its \r removed.
    f.write("# comment\n"
            "a.com\tFALSE\t/\tFALSE\tnotanumber\tbad\t1\n"
            "a.com\tFALSE\t/\tFALSE\t1800000000\n"
            "\tFALSE\t/\tFALSE\t1800000000\tnodomain\t1\n"
            "a.com\tFALSE\t/\tFALSE\t1800000000\tgood\tv\r\n");
    f.close();
    auto s = Reopen();
    EXPECT_EQ(s->GetCookies("http://a.com/", false), "good=v");
}

// A flood of Set-Cookie headers writes the file at most once a second; the
// last change reaches the file within about a second without any flush, and
// everything is in it once the store ends.
TEST_F(CookieStoreTest, FloodOfCookiesWritesTheFileAtMostOnceASecond)
{
    QElapsedTimer timer;
    timer.start();
    // Compared as a difference, because writes may have happened before the flood began.
    const int writesBefore = Store->FileWrites();
    for (int i = 0; i < 12000; ++i)
        ASSERT_TRUE(Store->SetCookie(QString("http://h%1.example.com/").arg(i % 60),
                                     QString("c%1=%2; Max-Age=1000").arg(i % 150).arg(i), false));
    const qint64 floodMs = timer.elapsed();
    // Allows one write per MinSaveIntervalMs of flood time, plus two for the first write and a
    // partly used interval.
    EXPECT_LE(Store->FileWrites() - writesBefore, floodMs / TCookieStore::MinSaveIntervalMs + 2);

    ASSERT_TRUE(testutil::WaitFor(
        [&] {
            QFile f(Dir.filePath("cookies.txt"));
            // The last iteration is i = 11999, which gives name c149 (11999 % 150) and value
            // 11999, so this line proves the final change landed.
            return f.open(QIODevice::ReadOnly) && f.readAll().contains("\tc149\t11999\n");
        },
        3000))
        << "the last change never reached the file";
    // Set right before the store is destroyed, so only the save made at destruction can put it in
    // the file.
    ASSERT_TRUE(Store->SetCookie("http://h0.example.com/", "last=1; Max-Age=1000", false));
    Store.reset();
    EXPECT_EQ(Reopen()->GetCookies("http://h0.example.com/", false).contains("last=1"), true);
}

TEST_F(CookieStoreTest, MemoryOnlyStoreWritesNothing)
{
    // Built without a folder, it keeps cookies in memory only; Flush still reports success and
    // FileName stays empty.
    TCookieStore mem;
    EXPECT_TRUE(mem.SetCookie("http://a.com/", "x=1; Max-Age=100", false));
    EXPECT_TRUE(mem.Flush());
    EXPECT_EQ(mem.FileName(), "");
    EXPECT_EQ(mem.GetCookies("http://a.com/", false), "x=1");
}

TEST(CookieDate, Table)
{
    struct {
        const char *Text;
        bool Ok;
        // Expected seconds since 1970 when Ok is true, and ignored otherwise.
        qint64 Seconds;
    } cases[] = {
        {"Wed, 21 Oct 2015 07:28:00 GMT", true, 1445412480},
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},
        {"Sun Nov  6 08:49:37 1994", true, 784111777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
        {"1 January 2069 0:0:0", true, 3124224000},
        {"1 jan 69 00:00:00", true, 3124224000},
        {"1 jan 70 00:00:00", true, 0},
        {"31 Feb 2020 00:00:00", false, 0},
        {"Nov 1994 08:49:37", false, 0},
        {"1 jan 1600 00:00:00", false, 0},
        {"1 jan 2000 25:00:00", false, 0},
        {"1 foo 2000 00:00:00", false, 0},
        {"", false, 0},
    };
    // t starts at -1 and is checked only on success; both 69 and 2069 give the same value, so
    // two-digit 69 means 2069 while 70 means 1970.
    for (const auto &c : cases) {
        qint64 t = -1;
        EXPECT_EQ(TCookieStore::ParseCookieDate(c.Text, t), c.Ok) << c.Text;
        if (c.Ok)
            EXPECT_EQ(t, c.Seconds) << c.Text;
    }
}

// Download workers set and read cookies at the same time; nothing may be lost
// or torn, and the file must end up holding exactly what memory holds.
TEST_F(CookieStoreTest, ManyThreadsAtOnce)
{
    // Each thread cycles ten names k0..k9 on its own host and sets one session cookie per thread
    // on the shared domain.
    constexpr int Threads = 8, Rounds = 300;
    std::vector<std::thread> workers;
    // Atomic because every worker adds to it.
    std::atomic<int> failures{0};
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&, t] {
            const QString url = QString("http://h%1.example.com/p/").arg(t);
            for (int r = 0; r < Rounds; ++r) {
                const QString name = QString("k%1").arg(r % 10);
                if (!Store->SetCookie(url, QString("%1=%2; Max-Age=1000").arg(name).arg(r), false))
                    ++failures;
                if (!Store->SetCookie("http://shared.example.com/",
                                      QString("t%1=%2; Domain=shared.example.com").arg(t).arg(r), false))
                    ++failures;
                // Only this thread writes this host, so its own last value must be visible right
                // away.
                if (!Store->GetCookies(url, false).contains(name + "=" + QString::number(r)))
                    ++failures;
                // The result is discarded; the call only adds concurrent reads of the shared
                // cookies.
                Store->GetCookies("http://shared.example.com/", false);
            }
        });
    for (auto &w : workers)
        w.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(Store->Flush());
    for (int t = 0; t < Threads; ++t) {
        const QString url = QString("http://h%1.example.com/p/").arg(t);
        QStringList expected;
        for (int k = 0; k < 10; ++k)
            expected << QString("k%1=%2").arg(k).arg(Rounds - 10 + k);
        EXPECT_EQ(Store->GetCookies(url, false), expected.join("; "));
    }
    const QString shared = Store->GetCookies("http://shared.example.com/", false);
    for (int t = 0; t < Threads; ++t)
        EXPECT_TRUE(shared.contains(QString("t%1=%2").arg(t).arg(Rounds - 1))) << S(shared);
    auto again = Reopen();
    // 8 threads times 10 names gives 80; the shared cookies have no Max-Age, so they never reach
    // the file.
    EXPECT_EQ(again->Count(), Threads * 10);
    for (int t = 0; t < Threads; ++t) {
        const QString url = QString("http://h%1.example.com/p/").arg(t);
        EXPECT_EQ(again->GetCookies(url, false), Store->GetCookies(url, false));
    }
}

} // namespace
