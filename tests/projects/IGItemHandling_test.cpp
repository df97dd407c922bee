/*
 * Tests drive a TIGProject over a TDownloadManager against a local fixture HTTP server, checking
 * how fetched items are typed, named, size-filtered, parsed for links and saved. The fixture's
 * SetUp points the global ProjectsDir at a temporary folder and builds a manager with one attempt
 * and no pause. It installs an OnDone handler that records each page's parsed links by URL, and
 * sets a simple parser with depth 2 and no size floor. Each test routes pages and files on the
 * server and calls Crawl, which starts the project and pumps events until it stops. The test then
 * compares the files on disk (Files) with the project's file list (Listed) and its counters.
 * TearDown stops a run that is still going, destroys the project before the manager it points at,
 * and restores ProjectsDir.
 */
#include "FixtureHttpServer.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "MimeTypes.h"
#include "PLCefExtensionSettings.h"
#include "RecordingUserSeam.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

namespace
{

// The parser pool behind its interface; records the pages handed to it.
class TRecordingPool : public TPLLinkExtractorIntf
{
public:
    // The settings database stays open for the pool's whole life and is closed in the destructor,
    // so the object returned by Settings is only usable while the pool exists.
    TRecordingPool() { FSettings.OpenOrRecreateDB(); }
    ~TRecordingPool() override { FSettings.CloseDB(); }
    TPLCefExtSettings &Settings() override { return FSettings; }
    TPLChromium *AddBrowser(int) override { return nullptr; }
    void ClearBrowsers() override {}
    int BrowserCount() const override { return 0; }
    QString BrowserUrl(const TPLChromium *) const override { return QString(); }
    bool Busy() const override { return false; }
    int QueueCount() const override { return 0; }
    void Run() override {}
    // Records "url depth html" when a body was handed over and "url depth -" when it was not, so
    // tests can tell whether the pool was meant to load the page itself; always reports success.
    bool Parse(const QString &AUrl, const QString &ARef, int AScanDepth, const QString &ASourceHtml) override
    {
        Q_UNUSED(ARef);
        Parsed
            << QStringLiteral("%1 %2 %3").arg(AUrl).arg(AScanDepth).arg(ASourceHtml.isEmpty() ? "-" : "html");
        return true;
    }
    void Abort() override {}
    void Finish() override {}
    QString GetCookies(const QString &) override { return QString(); }
    bool SetCookies(const QString &, const QStringList &) override { return false; }
    void SetAppQueuedLinks(int) override {}
    void DebugMessage(const QString &) override {}

    // Entries are kept in call order, and the parser test compares them as an ordered list.
    QStringList Parsed;

private:
    TPLCefExtSettings FSettings;
};

// Gives buffers of an exact size and a recognisable fill, so tests can check both the size limits
// and which copy of a file ended up on disk.
QByteArray Bytes(int Size, char Fill)
{
    return QByteArray(Size, Fill);
}

class ItemHandling : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The global is saved here and restored in TearDown, so each test's project data goes into
        // its own temporary folder.
        FOldProjectsDir = ProjectsDir;
        ProjectsDir = FProjects.path() + QLatin1Char('/');
        // The trailing slash lets Files and Listed strip the prefix with a plain
        // mid(FDest.size()).
        FDest = FDestDir.path() + QLatin1Char('/');
        FDM = std::make_unique<TDownloadManager>();
        // With one attempt and no pause a failed request is not retried, so per-URL request counts
        // stay exact and runs end quickly.
        FDM->SetPauseBetweenAttempts(0);
        FDM->SetAttempts(1);
        // The window's handler: runs first for every item, at both stages.
        FDM->OnDone = [this](TDownloadItem *Item, const QString &Method) {
            // Only items fetched by GET into memory, which is how page bodies are read here, have
            // their links recorded, as "type url" strings in link order.
            if (Method == QLatin1String("GET") && Item->DownloadStreamType() == dsMemory) {
                QStringList found;
                TParsedLinks &links = Item->ParsedLinks();
                for (int i = 0; i < links.Count(); ++i)
                    found << QStringLiteral("%1 %2").arg(links.GetLinkType(i)).arg(links.GetLinks(i));
                // A later result for the same URL replaces the earlier one.
                FParsed[Item->Url()] = found;
            }
            // The throw comes after the links are recorded, so the failing-handler test still sees
            // the crawl's results.
            if (FThrowInWindowHandler)
                throw Exception(QStringLiteral("window handler failed"));
        };
        // The project keeps a raw pointer to the manager, which is why TearDown destroys the
        // project first.
        FProject = std::make_unique<TIGProject>(FDM.get());
        FProject->SetDestinationDir(FDest);
        TIGProjectSettings *s = FProject->Settings();
        // Baseline for every test: the simple parser, no exclude filters, no minimum size and
        // depth 2; tests change these before crawling.
        s->SetPageParser(ppSimple);
        s->ExcludeFilters()->Clear();
        s->SetMinSize(0);
        s->SetScanDepth(2);
    }
    void TearDown() override
    {
        // Only a crawl that hit the time limit is still running here.
        if (FProject->Started())
            FProject->Stop();
        // Project first, then manager: the reverse order would leave the project pointing at a
        // freed manager.
        FProject.reset();
        FDM.reset();
        ProjectsDir = FOldProjectsDir;
    }

    QString Url(const QString &Path) const { return FServer.Url(Path); }

    // The lambda captures body and type by value, so each route keeps its own copy after this call
    // returns; a later route for the same path, as in the parser test, gives that path a new
    // answer.
    void Page(const QString &Path, const QByteArray &Html, const QByteArray &Type = "text/html")
    {
        FServer.Route(
            Path, [Html, Type](const TFixtureRequest &) { return TFixtureResponse::Text(Html, 200, Type); });
    }
    // With NoLength set the response carries no Content-Length, so the size is known only once the
    // body arrives; the size-limit test uses this.
    void File(const QString &Path, const QByteArray &Body, const QByteArray &Type, bool NoLength = false)
    {
        FServer.Route(Path, [Body, Type, NoLength](const TFixtureRequest &) {
            TFixtureResponse r = TFixtureResponse::Text(Body, 200, Type);
            r.NoContentLength = NoLength;
            return r;
        });
    }

    // Runs the project from its start address to the end of the run.
    bool Crawl(const QString &Start)
    {
        FProject->StartUrls()->Clear();
        FProject->StartUrls()->Add(Start);
        return FProject->Start() && WaitForTheEnd();
    }

    // Pumps events in 20 ms slices for up to 20 s and calls the manager's TimerTick whenever at
    // least 200 ms have passed since the last tick; for example, with the last tick at 200 ms and
    // the loop waking at 430 ms, a tick runs and 430 becomes the new mark.
    bool WaitForTheEnd()
    {
        QElapsedTimer timer;
        timer.start();
        qint64 lastTick = 0;
        while (FProject->Started() && timer.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (timer.elapsed() - lastTick >= 200) {
                lastTick = timer.elapsed();
                FDM->TimerTick();
            }
        }
        return !FProject->Started();
    }

    // Files below the destination, relative, sorted.
    QStringList Files() const
    {
        QStringList out;
        QDirIterator it(FDest, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next().mid(FDest.size());
        out.sort();
        return out;
    }

    // Entries the project did not newly download, such as files already on disk, get " (old)"
    // appended, which lets tests tell them apart from its own downloads.
    QStringList Listed()
    {
        QStringList out;
        TFileList *files = FProject->FileList();
        for (int i = 0; i < files->Count(); ++i)
            out << files->Strings(i).mid(FDest.size()) +
                       (files->GetIsNew(i) ? QString() : QStringLiteral(" (old)"));
        out.sort();
        return out;
    }

    TFixtureHttpServer FServer;
    QTemporaryDir FProjects;
    QTemporaryDir FDestDir;
    QString FDest;
    QString FOldProjectsDir;
    std::unique_ptr<TDownloadManager> FDM;
    std::unique_ptr<TIGProject> FProject;
    // Filled by the OnDone handler, keyed by the page's full URL.
    QHash<QString, QStringList> FParsed;
    bool FThrowInWindowHandler = false;
};

TEST_F(ItemHandling, TypesFromNamesAndServers)
{
    const QByteArray jpeg = Bytes(20000, 'j');
    Page("/start.html", "<html><body>"
                        "<img src='named.jpg'>"         // a JPEG answered as PNG
                        "<a href='page.jpg'>p</a>"      // a page with a picture's name
                        "<a href='nameless/'>n</a>"     // no name of its own
                        "<a href='show.php?id=7'>s</a>" // a script that sends a picture
                        "<a href='doc.txt'>t</a>"       // a type nobody wants
                        "</body></html>");
    // By the expectations, the saved file keeps its name and exact bytes even though the server
    // calls it PNG.
    File("/named.jpg", jpeg, "image/png");
    // A page named like a picture is still read as a page, so its inner.gif is fetched.
    Page("/page.jpg", "<img src='inner.gif'>");
    File("/inner.gif", Bytes(100, 'g'), "image/gif");
    File("/nameless/", jpeg, "image/jpeg");
    File("/show.php", jpeg, "image/jpeg; charset=binary");
    File("/doc.txt", "text", "text/plain");
    ASSERT_TRUE(Crawl(Url("/start.html")));

    // The extension is taken from the same table the project uses, so the expected names follow
    // the table rather than a literal.
    const QString jpegExt = MimeTable.GetExtension(QStringLiteral("image/jpeg"));
    EXPECT_EQ(Files(), QStringList({"inner.gif", "named.jpg", "nameless" + jpegExt, "show" + jpegExt}));
    EXPECT_EQ(testutil::ReadFileBytes(FDest + "named.jpg"), jpeg);
    EXPECT_EQ(Listed(), Files());
    EXPECT_EQ(FProject->TotalFileCount(), 4);
    // Three 20000-byte JPEGs plus the 100-byte GIF give 60100; the two pages are start.html and
    // page.jpg.
    EXPECT_EQ(FProject->TotalFileSize(), 3 * 20000 + 100);
    EXPECT_EQ(FProject->TotalPageCount(), 2);
    EXPECT_EQ(FProject->Status(), psFinished);
    // The unwanted text file is requested once and never saved.
    EXPECT_EQ(FServer.RequestCount("/doc.txt"), 1);
}

TEST_F(ItemHandling, SizeLimitsAndFilesAlreadyThere)
{
    // By the expectations below, a 15 KB file passes a minimum of 15 and a 100 KB file fails a
    // maximum of 100; files without a length are filtered the same way once their bodies are read.
    FProject->Settings()->SetMinSize(15);
    FProject->Settings()->SetMaxSize(100);
    Page("/start.html", "<img src='small.jpg'><img src='small-nolen.jpg'><img src='ok.jpg'>"
                        "<img src='ok-nolen.jpg'><img src='huge.jpg'><img src='there.jpg'>");
    File("/small.jpg", Bytes(10 * 1024, 's'), "image/jpeg");
    File("/small-nolen.jpg", Bytes(10 * 1024, 's'), "image/jpeg", true);
    File("/ok.jpg", Bytes(15 * 1024, 'o'), "image/jpeg");
    File("/ok-nolen.jpg", Bytes(20 * 1024, 'o'), "image/jpeg", true);
    File("/huge.jpg", Bytes(100 * 1024, 'h'), "image/jpeg");
    File("/there.jpg", Bytes(30 * 1024, 'n'), "image/jpeg");
    // Same size, other bytes: it must stay as it is.
    ASSERT_TRUE(testutil::WriteFileBytes(FDest + "there.jpg", Bytes(30 * 1024, 'x')));
    ASSERT_TRUE(Crawl(Url("/start.html")));

    // The existing same-size file is neither replaced nor duplicated, and it is not counted among
    // the project's downloads.
    EXPECT_EQ(Files(), QStringList({"ok-nolen.jpg", "ok.jpg", "there.jpg"}));
    EXPECT_EQ(Listed(), QStringList({"ok-nolen.jpg", "ok.jpg", "there.jpg (old)"}));
    EXPECT_EQ(testutil::ReadFileBytes(FDest + "there.jpg"), Bytes(30 * 1024, 'x'));
    EXPECT_EQ(FProject->TotalFileCount(), 2);
    // The file there is listed as found, the downloads as the project's own;
    // each with its size.
    TFileList *files = FProject->FileList();
    // For each expected entry: its name, whether it is marked as found on disk rather than
    // downloaded, and its size in bytes.
    const struct {
        const char *Name;
        bool Found;
        int64_t Size;
    } Cases[] = {
        {"there.jpg", true, 30 * 1024}, {"ok.jpg", false, 15 * 1024}, {"ok-nolen.jpg", false, 20 * 1024}};
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Name);
        // IndexOf works on full paths, so the destination is prepended.
        const int i = files->IndexOf(FDest + C.Name);
        ASSERT_GE(i, 0);
        EXPECT_EQ(files->GetIsFound(i), C.Found);
        EXPECT_TRUE(files->FileSizeMatches(i, C.Size));
    }
}

TEST_F(ItemHandling, UniqueNamesAreChosenInTheTargetFolder)
{
    // With {UrlPath} files go into folders mirroring the server path, so a/x.jpg and b/x.jpg land
    // in separate folders.
    FProject->Settings()->SetIntLinksPath(QStringLiteral("{UrlPath}"));
    Page("/start.html", "<img src='a/x.jpg'><img src='b/x.jpg'><img src='x.jpg'>");
    File("/a/x.jpg", Bytes(100, 'a'), "image/jpeg");
    File("/b/x.jpg", Bytes(100, 'b'), "image/jpeg");
    File("/x.jpg", Bytes(100, 'r'), "image/jpeg");
    // A file of that name in the destination's top folder (the same one the
    // server has), and an older, different one in "a".
    ASSERT_TRUE(testutil::WriteFileBytes(FDest + "x.jpg", Bytes(100, 'r')));
    ASSERT_TRUE(testutil::WriteFileBytes(FDest + "a/x.jpg", "older file"));
    ASSERT_TRUE(Crawl(Url("/start.html")));
    // The different file already in "a" makes the new one a-/x-001.jpg style numbered copy,
    // "a/x-001.jpg"; the identical top-level x.jpg is kept and listed as old.
    EXPECT_EQ(Files(), QStringList({"a/x-001.jpg", "a/x.jpg", "b/x.jpg", "x.jpg"}));
    EXPECT_EQ(testutil::ReadFileBytes(FDest + "a/x-001.jpg"), Bytes(100, 'a'));
    EXPECT_EQ(testutil::ReadFileBytes(FDest + "b/x.jpg"), Bytes(100, 'b'));
    EXPECT_EQ(Listed(), QStringList({"a/x-001.jpg", "b/x.jpg", "x.jpg (old)"}));
}

TEST_F(ItemHandling, SimpleParserFindsTagsRegexMatchesAndHiddenUrls)
{
    TIGProjectSettings *s = FProject->Settings();
    s->SetScanDepth(1);
    // Clearing the wanted types leaves only link extraction, so the test checks parsing alone.
    s->MimeTypes()->Clear(); // nothing else is fetched
    // Regex entries come in pairs, a pattern and then a template, where {$1} is replaced by the
    // first capture group.
    s->RegexList()->Add(QStringLiteral("data-src=\"([^\"]+)\""));
    s->RegexList()->Add(QStringLiteral("{$1}"));
    s->RegexList()->Add(QStringLiteral("note:([^;]*);"));
    s->RegexList()->Add(QStringLiteral("{$1}"));
    const QString start = Url("/gallery/start.html");
    Page("/gallery/start.html", "<html><head><title>My Album</title>"
                                "<meta http-equiv='refresh' content='5; url=/gallery/next.html'></head><body>"
                                "<a href='big.html'><img src='thumb.jpg'></a>"
                                "<img src='/pics/one.jpg#frag'>"
                                "<frame src='menu.html'>"
                                "<a href='/out?u=http%3A%2F%2Fother.test%2Fhidden.jpg'>out</a>"
                                "<td background='bg.png'>"
                                "<span data-src=\"rel/two.jpg\"></span>"
                                "note:see https://www.site.test/three.jpg&amp;x=1;"
                                "note:xy;note:#nothing.jpg;note:http://www.w3.org/TR/html4;"
                                "<span data-src=\"mailto:me@site.test\"></span>"
                                "</body></html>");
    ASSERT_TRUE(Crawl(start));
    const QString base = Url("/gallery/");
    // The first number is the link type from GetLinkType: by these expectations an img gives 1, a
    // link wrapping an image 2, a frame both 3 and 0, the meta refresh 4, and other tags and regex
    // hits 0. The fragment is dropped, the hidden address in the query becomes a link of its own,
    // and "xy", "#nothing.jpg", the w3.org address and the mailto address give nothing.
    QStringList expected = {
        "2 " + base + "big.html",         "1 " + base + "thumb.jpg",
        "1 " + Url("/pics/one.jpg"),      "3 " + base + "menu.html",
        "0 " + base + "menu.html",        "0 " + Url("/out?u=http%3A%2F%2Fother.test%2Fhidden.jpg"),
        "0 " + base + "bg.png",           "4 " + base + "next.html",
        "0 " + base + "rel/two.jpg",      "0 https://www.site.test/three.jpg",
        "0 http://other.test/hidden.jpg",
    };
    QStringList found = FParsed.value(start);
    // The tag scanner reports in page order; compare as sets where the
    // order between the scanners does not matter.
    found.sort();
    expected.sort();
    EXPECT_EQ(found, expected);
}

TEST_F(ItemHandling, PageTitlesNameFoldersAndImageLinksGoOneLevelDeeper)
{
    TIGProjectSettings *s = FProject->Settings();
    s->SetScanDepth(1);
    // With image links scanned, big.html, which wraps a thumbnail, is followed even at depth 1,
    // while plain.html is not.
    s->SetScanImageLinks(true);
    s->SetIntLinksPath(QStringLiteral("{PageTitle}"));
    Page("/start.html", "<title>Holiday: part 1</title>"
                        "<a href='big.html'><img src='t.jpg'></a>"
                        "<a href='plain.html'>not followed at depth 1</a>");
    Page("/big.html", "<title>Big one</title><img src='full.jpg'><a href='deeper.html'>no</a>");
    Page("/plain.html", "<img src='never.jpg'>");
    Page("/deeper.html", "<img src='never2.jpg'>");
    File("/t.jpg", Bytes(50, 't'), "image/jpeg");
    File("/full.jpg", Bytes(60, 'f'), "image/jpeg");
    ASSERT_TRUE(Crawl(Url("/start.html")));
    // The title becomes the folder name, with the colon in "Holiday: part 1" turned into a hyphen.
    EXPECT_EQ(Files(), QStringList({"Big one/full.jpg", "Holiday- part 1/t.jpg"}));
    EXPECT_EQ(FServer.RequestCount("/plain.html"), 0);
    EXPECT_EQ(FServer.RequestCount("/deeper.html"), 0);
}

TEST_F(ItemHandling, ABadRegexPairIsReportedOnceAndTheRestStillWorks)
{
    TRecordingUserSeam seam;
    TIGProjectSettings *s = FProject->Settings();
    // An invalid pattern paired with its template; the valid pair after it must still match on
    // both pages.
    s->RegexList()->Add(QStringLiteral("(broken["));
    s->RegexList()->Add(QStringLiteral("{$1}"));
    s->RegexList()->Add(QStringLiteral("pic=([\\w./]+)"));
    s->RegexList()->Add(QStringLiteral("{$1}"));
    Page("/start.html", "pic=a.jpg <a href='p2.html'>x</a>");
    Page("/p2.html", "pic=b.jpg");
    File("/a.jpg", Bytes(10, 'a'), "image/jpeg");
    File("/b.jpg", Bytes(10, 'b'), "image/jpeg");
    ASSERT_TRUE(Crawl(Url("/start.html")));
    EXPECT_EQ(Files(), QStringList({"a.jpg", "b.jpg"}));
    // Lets queued messages reach the seam before they are counted.
    QCoreApplication::processEvents();
    int reports = 0;
    for (const auto &shown : seam.Shown)
        reports += shown.Text.contains(QLatin1String("(broken[")) ? 1 : 0;
    // Both pages are parsed, yet the broken pattern is reported only once.
    EXPECT_EQ(reports, 1);
}

TEST_F(ItemHandling, AFailingWindowHandlerIsShownAndTheCrawlGoesOn)
{
    TRecordingUserSeam seam;
    // The handler now throws for every item, yet the run still saves a.jpg and ends.
    FThrowInWindowHandler = true;
    Page("/start.html", "<img src='a.jpg'>");
    File("/a.jpg", Bytes(10, 'a'), "image/jpeg");
    ASSERT_TRUE(Crawl(Url("/start.html")));
    EXPECT_EQ(Files(), QStringList({"a.jpg"}));
    ASSERT_FALSE(seam.Shown.isEmpty());
    EXPECT_EQ(seam.Shown[0].Kind, TMsgBoxKind::mbError);
    // The first message shown is an error naming the start page, the first item handled.
    EXPECT_TRUE(seam.Shown[0].Text.contains(Url("/start.html")));
}

TEST_F(ItemHandling, SettingsChangedDuringTheRunDoNotDisturbTheParser)
{
    // The settings dialog may rewrite the regex list while pages are parsed
    // on the workers; the parser works on its own copy.
    TIGProjectSettings *s = FProject->Settings();
    s->SetScanDepth(3);
    s->RegexList()->Add(QStringLiteral("pic=([\\w./]+)"));
    s->RegexList()->Add(QStringLiteral("{$1}"));
    QByteArray start;
    for (int i = 0; i < 40; ++i)
        start += QStringLiteral("<a href='p%1.html'>x</a>").arg(i).toUtf8();
    Page("/start.html", start);
    for (int i = 0; i < 40; ++i) {
        Page(QStringLiteral("/p%1.html").arg(i), QStringLiteral("pic=f%1.jpg").arg(i).toUtf8());
        File(QStringLiteral("/f%1.jpg").arg(i), Bytes(10, 'f'), "image/jpeg");
    }
    // Every change report flips the first pattern between two forms that match the same text, so
    // the list is rewritten repeatedly during the run while all 40 pictures must still arrive.
    FProject->OnChange = [s](TIGProject *) {
        s->RegexList()->SetStrings(0, s->RegexList()->Strings(0) == QLatin1String("pic=([\\w./]+)")
                                          ? QStringLiteral("pic=([\\w./]+) ?")
                                          : QStringLiteral("pic=([\\w./]+)"));
    };
    ASSERT_TRUE(Crawl(Url("/start.html")));
    FProject->OnChange = nullptr;
    EXPECT_EQ(Files().size(), 40);
}

TEST_F(ItemHandling, PagesGoToTheParsersTheProjectChose)
{
    TRecordingPool pool;
    // Routes page parsing to the recording pool; the test sets it back to null after the cases.
    GlobalLinkExtractor = &pool;
    Page("/start.html", "<img src='a.jpg'><a href='next.html'>n</a>");
    Page("/next.html", "<img src='b.jpg'>");
    File("/a.jpg", Bytes(10, 'a'), "image/jpeg");
    File("/b.jpg", Bytes(10, 'b'), "image/jpeg");
    struct Case {
        TIGPageParser Parser;
        bool Strict;
        QStringList Pool;
        QStringList Files;
    } cases[] = {
        // Both parsers: the pool loads the page itself, the own parser reads the body.
        {ppBoth, true, {Url("/start.html") + " 2 -", Url("/next.html") + " 1 -"}, {"a.jpg", "b.jpg"}},
        {ppBoth, false, {}, {"a.jpg", "b.jpg"}},
        // The pool alone: it gets the body it cannot load itself.
        {ppChromium, false, {Url("/next.html") + " 1 html"}, {}},
        {ppChromium, true, {Url("/next.html") + " 1 -"}, {}},
    };
    for (const Case &c : cases) {
        // Each case starts with an empty destination, and Reset below makes the project forget the
        // previous case's files, so nothing is counted as old.
        QDir(FDest).removeRecursively();
        QDir().mkpath(FDest);
        pool.Parsed.clear();
        FProject->Reset(); // forget the files of the case before
        FProject->Settings()->SetPageParser(c.Parser);
        FProject->Settings()->SetChromiumStrictMode(c.Strict);
        FProject->StartUrls()->Clear();
        FProject->StartUrls()->Add(Url("/start.html"));
        ASSERT_TRUE(FProject->Start());
        if (c.Parser == ppChromium) {
            // The pool was given the start page; what it finds comes back as links.
            ASSERT_TRUE(pool.OnAddDownloadItem);
            // Stands in for the pool reporting a link found on the start page, at depth 2 like the
            // start page, which makes the project fetch next.html and hand it to the pool at depth
            // 1.
            pool.OnAddDownloadItem(nullptr, Url("/next.html"), Url("/start.html"), QStringLiteral("a"),
                                   QString(), 2, false);
        }
        EXPECT_TRUE(WaitForTheEnd());
        const QStringList expectedPool =
            c.Parser == ppChromium ? QStringList{Url("/start.html") + " 2 -"} + c.Pool : c.Pool;
        EXPECT_EQ(pool.Parsed, expectedPool) << int(c.Parser) << c.Strict;
        EXPECT_EQ(Files(), c.Files) << int(c.Parser) << c.Strict;
    }
    GlobalLinkExtractor = nullptr;
}

TEST_F(ItemHandling, ATemplateNameOfAnotherTypeKeepsTheFileAFile)
{
    // The header stage accepted the picture; the name the templates give it
    // must not make the body stage take it for a page or an unwanted type.
    FProject->Settings()->SetIntFileName(QStringLiteral("{PageTitle}"));
    Page("/start.html", "<title>Notes.txt</title><img src='a.jpg'><a href='p2.html'>2</a>");
    Page("/p2.html", "<title>index.html</title><img src='b.jpg'>");
    File("/a.jpg", Bytes(100, 'a'), "image/jpeg");
    File("/b.jpg", Bytes(200, 'b'), "image/jpeg");
    ASSERT_TRUE(Crawl(Url("/start.html")));
    // The names "Notes.txt" and "index.html" come from titles, and the files stay pictures: they
    // are saved with their bytes, counted as 2 files of 100 + 200 = 300 bytes, and not read as
    // pages.
    EXPECT_EQ(Files(), QStringList({"Notes.txt", "index.html"}));
    EXPECT_EQ(Listed(), Files());
    EXPECT_EQ(testutil::ReadFileBytes(FDest + "index.html"), Bytes(200, 'b'));
    EXPECT_EQ(FProject->TotalFileCount(), 2);
    EXPECT_EQ(FProject->TotalFileSize(), 300);
    EXPECT_EQ(FProject->TotalPageCount(), 2);
}

TEST_F(ItemHandling, TheSimpleParserReadsExactlyItsElevenTagPairs)
{
    TIGProjectSettings *s = FProject->Settings();
    s->SetScanDepth(1);
    s->MimeTypes()->Clear();
    const QString start = Url("/t/start.html");
    Page("/t/start.html", "<html><body background='body.png'>"
                          "<a href='a.html'>a</a><map><area href='area.html'></map>"
                          "<frame src='frame.html'><iframe src='iframe.html'></iframe>"
                          "<img src='img.jpg'><table><tr><td background='td.png'>"
                          "<th background='th.png'></tr></table>"
                          "<input type='image' src='input.png'><link rel='stylesheet' href='link.css'>"
                          "<embed src='embed.swf'>"
                          // Not in the table.
                          "<script src='script.js'></script><video src='video.mp4'></video>"
                          "<source src='source.mp4'><object data='object.swf'></object>"
                          "<form action='form.html'></form><div background='div.png'></div>"
                          "<a title='no.html'>x</a><img alt='alt.jpg'>"
                          "</body></html>");
    ASSERT_TRUE(Crawl(start));
    const QString base = Url("/t/");
    QStringList expected;
    // Twelve entries from eleven tag pairs, since a frame is reported twice, as type 3 and type 0;
    // the script, video, source, object, form, div background, title and alt attributes give
    // nothing.
    for (const char *link :
         {"0 body.png", "0 a.html", "0 area.html", "3 frame.html", "0 frame.html", "0 iframe.html",
          "1 img.jpg", "0 td.png", "0 th.png", "0 input.png", "0 link.css", "0 embed.swf"}) {
        const QString l = QString::fromLatin1(link);
        // The first two characters are the type digit and its space; the page's folder goes
        // between them and the name.
        expected << l.left(2) + base + l.mid(2);
    }
    QStringList found = FParsed.value(start);
    found.sort();
    expected.sort();
    EXPECT_EQ(found, expected);
}

TEST_F(ItemHandling, RegexMatchesAreCleanedUpStepByStep)
{
    TIGProjectSettings *s = FProject->Settings();
    s->SetScanDepth(1);
    s->MimeTypes()->Clear();
    // Each case is "[[...]]"; the template is the text between the brackets.
    s->RegexList()->Add(QStringLiteral("\\[\\[([\\s\\S]*?)\\]\\]"));
    // The spaces around the template are padding; the expectations show them trimmed away.
    s->RegexList()->Add(QStringLiteral("  {$1}  "));
    // Two groups, joined by the template; the pattern runs case-insensitive.
    s->RegexList()->Add(QStringLiteral("^pic (\\w+) (\\w+)$"));
    s->RegexList()->Add(QStringLiteral("/{$2}/{$1}.jpg"));
    const QString page = Url("/r/page.html");
    struct Case {
        const char *Text; // the text between "[[" and "]]"
        QString Link;     // empty: no link
    } cases[] = {
        {"plain.jpg", Url("/r/plain.jpg")},
        {"words first http://other.test/a.jpg", "http://other.test/a.jpg"},
        {"see HTTPS://Other.test/b.jpg", "https://other.test/b.jpg"},
        {"http://other.test/x/../c.jpg", "http://other.test/c.jpg"},
        {"frag.jpg#part", Url("/r/frag.jpg")},
        {"tab.jpg\tnext", Url("/r/tab.jpg")},
        {"line.jpg\nnext", Url("/r/line.jpg")},
        {"cr.jpg\rnext", Url("/r/cr.jpg")},
        {"lt.jpg<b>", Url("/r/lt.jpg")},
        {"gt.jpg>x", Url("/r/gt.jpg")},
        {"dq.jpg\"x", Url("/r/dq.jpg")},
        {"sq.jpg'x", Url("/r/sq.jpg")},
        {"amp.jpg&amp;size=2", Url("/r/amp.jpg")},
        {"q.php?id=1&amp;size=2", Url("/r/q.php?id=1&size=2")},
        {"amp2.php&x=1?y=2", Url("/r/amp2.php")},
        {"/abs/d.jpg", Url("/abs/d.jpg")},
        {"../up/e.jpg", Url("/up/e.jpg")},
        {"9.jpg", Url("/r/9.jpg")},
        {"&lt;tag.jpg", {}}, // "<" after decoding: nothing is left
        {"(paren.jpg)", {}}, // starts with a character no link starts with
        {"_under.jpg", {}},
        {"#anchor.jpg", {}},
        {"nodot", {}},
        {"ftp://other.test/f.jpg", {}},
        {"mailto:me@other.test", {}},
        {"http://www.w3.org/TR/x.html", {}},
        {"javascript:go('x.jpg')", {}},
    };
    // Each case goes on its own line so the lazy pattern takes exactly one case per match.
    QByteArray html = "<html><body>\n";
    for (const Case &c : cases)
        html += QByteArray("[[") + c.Text + "]]\n";
    html += "PIC One Two\n</body></html>";
    Page("/r/page.html", html);
    ASSERT_TRUE(Crawl(page));
    QStringList expected = {"0 " + Url("/Two/One.jpg")};
    for (const Case &c : cases)
        if (!c.Link.isEmpty())
            expected << "0 " + c.Link;
    QStringList found = FParsed.value(page);
    found.sort();
    expected.sort();
    EXPECT_EQ(found, expected);

    // Without "http" allowed, only https links are kept.
    FParsed.clear();
    FProject->Reset();
    s->SetProcessHttp(false);
    s->RegexList()->Clear();
    s->RegexList()->Add(QStringLiteral("\\[\\[(.*?)\\]\\]"));
    s->RegexList()->Add(QStringLiteral("{$1}"));
    Page("/r/page.html", "[[http://other.test/a.jpg]] [[https://other.test/b.jpg]] [[rel.jpg]]");
    FProject->StartUrls()->Clear();
    FProject->StartUrls()->Add(page);
    // HTTP is allowed while the http start page is accepted, then turned off before its body is
    // parsed, so the http link and rel.jpg, which resolves against the http page, are both
    // dropped.
    s->SetProcessHttp(true); // the start page itself is http
    ASSERT_TRUE(FProject->Start());
    s->SetProcessHttp(false);
    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_EQ(FParsed.value(page), QStringList({"0 https://other.test/b.jpg"}));
}

TEST_F(ItemHandling, MetaRefreshesOfStartPagesAndOfOtherPages)
{
    // On the start page the refresh target takes the start link's place and
    // its depth; on any other page it is an ordinary link one level deeper.
    FProject->Settings()->SetScanDepth(2);
    // The start page's refresh target replaces it at depth 2, so real.html's link p2.html is still
    // followed.
    Page("/start.html", "<meta http-equiv='refresh' content='0; url=real.html'>");
    Page("/real.html", "<img src='r.jpg'><a href='p2.html'>2</a>");
    // Here the refresh is an ordinary link one level deeper, past the depth limit, so p3.html is
    // never requested.
    Page("/p2.html", "<meta http-equiv='refresh' content='0; url=p3.html'><img src='p2.jpg'>");
    Page("/p3.html", "<img src='p3.jpg'>");
    File("/r.jpg", Bytes(10, 'r'), "image/jpeg");
    File("/p2.jpg", Bytes(10, 'p'), "image/jpeg");
    File("/p3.jpg", Bytes(10, 'q'), "image/jpeg");
    ASSERT_TRUE(Crawl(Url("/start.html")));
    EXPECT_EQ(Files(), QStringList({"p2.jpg", "r.jpg"}));
    EXPECT_EQ(FServer.RequestCount("/p3.html"), 0);
    EXPECT_EQ(FServer.RequestCount("/real.html"), 1);
    // After the run only the refresh target is left as a work link.
    EXPECT_EQ(FProject->WorkLinks()->ToStringList(), QStringList({Url("/real.html")}));
}

TEST_F(ItemHandling, AScriptPageOfAnotherTextTypeIsStillAPage)
{
    // Text from a script is read as the page its name says it is, unless
    // that text type is wanted; other types make it a file (wanted or not).
    Page("/start.html", "<a href='x.php'>x</a><a href='t.asp'>t</a><a href='z.php'>z</a>"
                        "<a href='w.jsp'>w</a>");
    // A script returning a type that is not wanted is fetched once and dropped.
    File("/z.php", Bytes(10, 'z'), "application/pdf");
    // text/csv is added to the wanted types below, so this answer is saved as w.csv and its
    // picture link is never followed.
    Page("/w.jsp", "<img src='never.jpg'>", "text/csv");
    Page("/x.php", "<html xmlns='http://www.w3.org/1999/xhtml'><body><img src='a.jpg'></body></html>",
         "application/xhtml+xml; charset=utf-8");
    Page("/t.asp", "<img src='b.jpg'>", "text/plain");
    File("/a.jpg", Bytes(10, 'a'), "image/jpeg");
    File("/b.jpg", Bytes(10, 'b'), "image/jpeg");
    File("/never.jpg", Bytes(10, 'n'), "image/jpeg");
    FProject->Settings()->MimeTypes()->Add(QStringLiteral("text/csv"));
    ASSERT_TRUE(Crawl(Url("/start.html")));
    EXPECT_EQ(Files(), QStringList({"a.jpg", "b.jpg", "w.csv"}));
    // The three pages are start.html, x.php (XHTML) and t.asp (plain text).
    EXPECT_EQ(FProject->TotalPageCount(), 3);
    EXPECT_EQ(FServer.RequestCount("/z.php"), 1);
    EXPECT_EQ(FServer.RequestCount("/never.jpg"), 0);
}

} // namespace
