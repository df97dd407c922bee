/*
 * Tests how TIGProject decides which links to crawl: whether it accepts them, what depth it gives
 * found links, how it applies exclude and main-page filters, when it parses a page, how it looks
 * URLs up in lists, how it feeds the download manager, and how it handles parser, frame and
 * refresh links. The Crawl fixture points the global ProjectsDir at a temporary folder and builds
 * a download manager held in update mode. It also builds a project with one start link under
 * /gallery/, and its flags are set directly so it counts as running. Tests read the queue through
 * Frontier, which returns sorted "url depth" strings so that the order the queue keeps does not
 * matter. TearDown clears the flag, empties the manager and waits for it, then destroys the
 * project before the manager it was built with.
 */
#include "IGClasses.h"
#include "IGGlobal.h"
#include "IGUtils.h"
#include "RecordingUserSeam.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

// Writes project fields directly, so tests can switch the running and starting flags and install
// the stored more-items-needed handler without a real start or stop.
struct TIGCrawlTestAccess {
    static void SetRunning(TIGProject &P, bool Value) { P.FStarted = Value; }
    static void SetStarting(TIGProject &P, bool Value) { P.FStarting = Value; }
    static void SetSavedMoreItemsNeeded(TIGProject &P, TDMManagerNotifyEvent E)
    {
        // FeedDownloadManager calls this stored handler once per feeding request, as the counter
        // in FeedingMovesOneAcceptedLinkPerRequest shows, and not at all while a start is under
        // way.
        P.FOnDMMoreItemsNeeded = E;
    }
};

namespace
{

// The start link is Site + "/gallery/index.html", so links on this host count as the start site
// and other hosts count as external.
const QString Site = QStringLiteral("http://www.site.test");

class Crawl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ProjectsDir is a global, so it is saved here and restored in TearDown for later tests;
        // the trailing slash keeps it a folder prefix.
        FOldProjectsDir = ProjectsDir;
        ProjectsDir = FProjects.path() + QLatin1Char('/');
        FDM = std::make_unique<TDownloadManager>();
        // Holding the update lets tests inspect FDM->Count() and Items() right after feeding,
        // without downloads changing them.
        FDM->BeginUpdate(); // items are listed but never started
        FProject = std::make_unique<TIGProject>(FDM.get());
        FProject->SetDestinationDir(FDest.path());
        // Only the filters a test adds itself apply, so default patterns cannot refuse the test
        // URLs.
        FProject->Settings()->ExcludeFilters()->Clear();
        FProject->Settings()->SetPageParser(ppSimple);
        FProject->WorkLinks()->Add(Site + "/gallery/index.html");
        // Builds the allowed start folders from the work links; NoUpperFolders and
        // IsUnderStartFolder checks depend on /gallery/ being listed.
        FProject->FillAllowedPaths();
        // AddFoundLink and QueueLink do nothing unless the project is running (see
        // DepthRulesOfFoundLinks), so every test starts with it running.
        TIGCrawlTestAccess::SetRunning(*FProject, true);
    }
    void TearDown() override
    {
        // Clearing the flag first stops further links from being queued while items are stopped
        // and deleted.
        TIGCrawlTestAccess::SetRunning(*FProject, false);
        FDM->StopAll();
        FDM->DeleteAll();
        // Waits until deleted items are gone, so none still points at the project when it is
        // destroyed on the next line.
        FDM->WaitForDeletedItems();
        FProject.reset();
        FDM.reset();
        ProjectsDir = FOldProjectsDir;
    }

    // Drops the isFile output; the default referrer is the start page, so links count as found on
    // the start site.
    bool Accept(const QString &Link, const QString &Referer = Site + "/gallery/index.html")
    {
        bool isFile = false;
        return FProject->AcceptLink(Link, Referer, isFile);
    }

    // Frontier entries as "url depth".
    QStringList Frontier() const
    {
        QStringList out;
        TResumeUrls *f = FProject->ResumeUrls();
        for (int i = 0; i < f->Count(); ++i)
            out << QStringLiteral("%1 %2").arg(f->Strings(i)).arg(f->GetScanDepth(i));
        // Sorting makes the comparison independent of the queue's own order, which can put images
        // first.
        out.sort();
        return out;
    }

    QTemporaryDir FProjects;
    QTemporaryDir FDest;
    QString FOldProjectsDir;
    std::unique_ptr<TDownloadManager> FDM;
    std::unique_ptr<TIGProject> FProject;
};

// First in this file, so that no earlier crawl has read the maker sites.
TEST_F(Crawl, AMakerSiteIsItsSchemeHostAndPort)
{
    // The same host on another port or under another scheme is an ordinary site.
    FProject->Settings()->SetExternalFiles(true);
    // MakerSiteUrls is global; it is saved here and restored below so later tests see the original
    // list.
    const QStringList oldMakerSites = MakerSiteUrls;
    MakerSiteUrls = {QStringLiteral("http://www.site.test:8099/"), QStringLiteral("https://maker.test/")};
    struct MakerCase {
        QString Link;
        bool Accepted;
    } makerCases[] = {
        {"http://www.site.test:8099/x.html", false}, {"http://site.test:8099/y.jpg", false},
        {Site + "/gallery/p3.html", true},           {"http://www.site.test:8088/gallery/p4.html", true},
        {"https://maker.test/a.jpg", false},         {"https://maker.test:443/b.jpg", false},
        {"http://maker.test/c.jpg", true},           {"https://maker.test:8443/d.jpg", true},
    };
    for (const MakerCase &c : makerCases)
        EXPECT_EQ(Accept(c.Link, Site), c.Accepted) << c.Link.toStdString();
    // With the list restored, the same :8099 link is accepted, which shows the refusal came from
    // the maker list alone.
    MakerSiteUrls = oldMakerSites;
    EXPECT_TRUE(Accept("http://www.site.test:8099/x.html", Site));
}

TEST_F(Crawl, AcceptLinkRunsItsTestsInOrder)
{
    TIGProjectSettings *s = FProject->Settings();
    s->SetExternalFiles(true);
    s->SetExternalPages(false);
    // A sorted list lets IsListed search by key; AddNormalized stores the normalized form that
    // lookups compare against.
    FProject->ProcessedUrls()->SetSorted(true);
    TIGProject::AddNormalized(Site + "/done.html", FProject->ProcessedUrls());
    TIGProject::AddNormalized(Site + "/queued.html", FProject->QueuedLinks());
    // done.html is refused in every form here: with user info, in upper case, with a trailing
    // slash and with the "*" mark. This shows that the processed-URL lookup ignores all of these.
    struct Case {
        QString Link;
        QString Referer;
        bool Accepted;
    } cases[] = {
        {QString(), Site, false},
        {Site + "/gallery/p2.html", Site, true},
        {Site + "/gallery/a.jpg*", Site, true},
        {"https://www.corvane.example/x.html", Site, false},
        {"https://pelmora.example/setup.exe", Site, false},
        {"https://www.pelmora.example:443/setup.exe", Site, false},
        {"ftp://www.site.test/a.jpg", Site, false},
        {"mailto:me@site.test", Site, false},
        {Site + "/done.html", Site, false},
        {"http://user:pw@www.site.test/done.html", Site, false},
        {"HTTP://SITE.TEST/DONE.HTML/", Site, false},
        {Site + "/done.html*", Site, false},
        {Site + "/queued.html", Site, false},
        // Another site: files always, pages only when on the referrer's site.
        {"http://other.test/pic.jpg", Site, true},
        {"http://other.test/page.html", Site, false},
        {"http://other.test/page2.html", "http://other.test/page.html", true},
        {Site + "/thumbs/a.jpg", Site, true},
    };
    // The streamed link names the failing case in the gtest output.
    for (const Case &c : cases)
        EXPECT_EQ(Accept(c.Link, c.Referer), c.Accepted) << c.Link.toStdString();

    // Each scheme has its own switch; turning one off refuses only that scheme, and the next line
    // proves http still passes.
    s->SetProcessHttps(false);
    EXPECT_FALSE(Accept("https://www.site.test/x.html"));
    EXPECT_TRUE(Accept("http://www.site.test/x.html"));
    s->SetProcessHttps(true);
    s->SetProcessHttp(false);
    EXPECT_FALSE(Accept("http://www.site.test/x.html"));
    s->SetProcessHttp(true);

    // Even a file needs ExternalFiles when it is on another host.
    s->SetExternalFiles(false);
    EXPECT_FALSE(Accept("http://other.test/pic.jpg"));
    s->SetExternalFiles(true);
    // External pages allowed: any page linked from the start site.
    s->SetExternalPages(true);
    // With ExtScanDepth 1, an external page is accepted from the start site but not from another
    // external page, which would be one step further out.
    s->SetExtScanDepth(1);
    EXPECT_TRUE(Accept("http://other.test/page.html", Site + "/gallery/index.html"));
    EXPECT_FALSE(Accept("http://third.test/page.html", "http://other.test/page.html"));

    // Exclude filters match as substrings and ignore case, so "thumb" catches /THUMBS/ and
    // Thumb_a.
    s->ExcludeFilters()->Add(QStringLiteral("thumb"));
    EXPECT_FALSE(Accept(Site + "/THUMBS/a.jpg"));
    EXPECT_FALSE(Accept(Site + "/x/Thumb_a.jpg"));

    // The manager already holds the link.
    auto item = std::make_unique<TDownloadItem>();
    // An item already in the manager makes its URL unacceptable even though it is in no project
    // list.
    item->SetUrl(Site + "/busy.jpg");
    FDM->Add(std::move(item));
    EXPECT_FALSE(Accept(Site + "/busy.jpg"));
}

TEST_F(Crawl, AcceptLinkTellsWhetherTheNameIsAWantedFile)
{
    // isFile starts true so the test shows AcceptLink writes false for a page name.
    bool isFile = true;
    EXPECT_TRUE(FProject->AcceptLink(Site + "/a/page.html*", Site, isFile));
    EXPECT_FALSE(isFile); // the mark does not count, the type of the name does
    isFile = false;
    EXPECT_TRUE(FProject->AcceptLink(Site + "/a/pic.JPG", Site, isFile));
    EXPECT_TRUE(isFile);
    // Without MIME types, a .jpg name is no longer a wanted file, but the link is still accepted.
    FProject->Settings()->MimeTypes()->Clear();
    EXPECT_TRUE(FProject->AcceptLink(Site + "/a/pic2.jpg", Site, isFile));
    EXPECT_FALSE(isFile);
}

TEST_F(Crawl, NoUpperFoldersKeepsPagesBelowTheStartFolders)
{
    // Only pages are held below the start folders; files on the same site pass from any folder.
    FProject->Settings()->SetNoUpperFolders(true);
    EXPECT_TRUE(Accept(Site + "/gallery/2/p.html"));
    EXPECT_FALSE(Accept(Site + "/other/p.html"));
    EXPECT_TRUE(Accept(Site + "/other/p.jpg")); // files may come from anywhere on the site
    // The folder test ignores case, so /GALLERY/ counts as /gallery/.
    EXPECT_TRUE(FProject->IsUnderStartFolder(Site + "/GALLERY/x.html"));
    EXPECT_FALSE(FProject->IsUnderStartFolder(Site + "/x.html"));

    // A start address at the site root lets only the root folder pass.
    FProject->WorkLinks()->Clear();
    FProject->AllowedPaths()->Clear();
    FProject->WorkLinks()->Add(Site + "/");
    EXPECT_TRUE(FProject->IsUnderStartFolder(Site + "/p.html"));
    // One allowed path, the root, was made from the single work link during the previous call.
    EXPECT_EQ(FProject->AllowedPaths()->Count(), 1); // filled on demand
    // A root start allows only the root folder itself, not folders below it.
    EXPECT_FALSE(FProject->IsUnderStartFolder(Site + "/gallery/p.html"));
    EXPECT_FALSE(FProject->IsUnderStartFolder("http://other.test/p.html"));
}

TEST_F(Crawl, DepthRulesOfFoundLinks)
{
    TIGProjectSettings *s = FProject->Settings();
    // With ExtScanDepth 0, external pages stay refused; the external file still gets depth 1.
    s->SetExtScanDepth(0);
    const QString page = Site + "/gallery/index.html";
    // Traced results: a page found at 1 would get 0 and is dropped; one at 2 gets 1; at 0 gets -1;
    // at -1 would get -2 and is dropped. A file keeps positive depth 1, but goes from -1 to -2.
    FProject->AddFoundLink(Site + "/gallery/d1page.html", page, 1, false, QString());
    FProject->AddFoundLink(Site + "/gallery/d1pic.jpg*", page, 1, false, QString());
    FProject->AddFoundLink(Site + "/gallery/d2page.html", page, 2, false, QString());
    FProject->AddFoundLink(Site + "/gallery/d0page.html", page, 0, false, QString());
    FProject->AddFoundLink(Site + "/gallery/dm1page.html", page, -1, false, QString());
    FProject->AddFoundLink(Site + "/gallery/dm1pic.jpg", page, -1, false, QString());
    FProject->AddFoundLink("http://other.test/ext.html", page, 5, false, QString());
    FProject->AddFoundLink("http://other.test/ext.jpg", page, 5, false, QString());
    // INT_MAX decrements to 2147483646 with no overflow.
    FProject->AddFoundLink(Site + "/gallery/whole.html", page, 2147483647, false, QString());
    EXPECT_EQ(Frontier(),
              QStringList({"http://other.test/ext.jpg 1", "http://www.site.test/gallery/d0page.html -1",
                           "http://www.site.test/gallery/d1pic.jpg* 1",
                           "http://www.site.test/gallery/d2page.html 1",
                           "http://www.site.test/gallery/dm1pic.jpg -2",
                           "http://www.site.test/gallery/whole.html 2147483646"}));
    // Queued links are known and refused the second time.
    EXPECT_EQ(FProject->QueuedLinks()->Count(), 6);
    // d2page is queued, so a second offer of it is refused.
    EXPECT_FALSE(Accept(Site + "/gallery/d2page.html"));

    // External pages get the external depth from a start-site page.
    s->SetExtScanDepth(3);
    s->SetExternalPages(true);
    FProject->AddFoundLink("http://other.test/ext2.html", page, 5, false, QString());
    EXPECT_TRUE(Frontier().contains("http://other.test/ext2.html 3"));
    // Nothing while the project does not run.
    TIGCrawlTestAccess::SetRunning(*FProject, false);
    FProject->AddFoundLink(Site + "/gallery/late.html", page, 5, false, QString());
    FProject->QueueLink(Site + "/gallery/late2.html", 5, page, QString());
    EXPECT_EQ(FProject->ResumeUrls()->Count(), 7);
}

TEST_F(Crawl, BypassedLinksKeepTheirFileMarkAndTitles)
{
    // The fourth AddFoundLink argument bypasses the filters: x passes despite "blocked", y is
    // refused.
    FProject->Settings()->ExcludeFilters()->Add(QStringLiteral("blocked"));
    const QString page = Site + "/gallery/index.html";
    FProject->AddFoundLink(Site + "/blocked/x.html*", page, 1, true, QStringLiteral("A title"));
    FProject->AddFoundLink(Site + "/blocked/y.html*", page, 1, false, QString());
    EXPECT_EQ(Frontier(), QStringList({"http://www.site.test/blocked/x.html* 1"}));
    // The title is stored under the URL without the "*" mark.
    EXPECT_EQ(FProject->UrlTitles()->Value(Site + "/blocked/x.html"), QStringLiteral("A title"));
    // A known title is kept.
    FProject->QueueLink(Site + "/blocked/x.html", 1, page, QStringLiteral("Other"));
    EXPECT_EQ(FProject->UrlTitles()->Value(Site + "/blocked/x.html"), QStringLiteral("A title"));
}

TEST_F(Crawl, ExcludeFiltersAndTheMainPageRule)
{
    TIGProjectSettings *s = FProject->Settings();
    s->ExcludeFilters()->Add(QStringLiteral("thumb"));
    // Entries starting with ":regex:" are regular expressions that also ignore case; "$" anchors
    // the end, so 1234.jpg.html does not match, and 12.jpg has too few digits.
    s->ExcludeFilters()->Add(QStringLiteral(":regex: \\d{3}\\.jpg$"));
    // An empty filter matches nothing, as the "/" and "/index.html" cases show.
    s->ExcludeFilters()->Add(QString());
    struct Case {
        QString Url;
        bool Excluded;
    } cases[] = {
        {Site + "/THUMB/a.jpg", true},
        {Site + "/a_Thumb.jpg", true},
        {Site + "/pics/123.jpg", true},
        {Site + "/pics/123.JPG", true},
        {Site + "/pics/12.jpg", false},
        {Site + "/pics/1234.jpg.html", false},
        {Site + "/", false},
        {Site + "/index.html", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FProject->MatchFilters(c.Url, fmExclude), c.Excluded) << c.Url.toStdString();

    // The main-page rule catches the root with or without a slash, a root query and the root
    // index, Default.aspx and main names. It leaves index.html in a subfolder and ordinary pages
    // alone.
    s->SetIgnoreMainPage(true);
    for (const char *main : {"http://www.site.test", "http://www.site.test/",
                             "http://www.site.test/index.html", "http://www.site.test/Default.aspx?x=1",
                             "http://www.site.test/?page=2", "http://www.site.test/main"})
        EXPECT_TRUE(FProject->MatchFilters(QString::fromLatin1(main), fmExclude)) << main;
    EXPECT_FALSE(FProject->MatchFilters(Site + "/gallery/index.html", fmExclude));
    EXPECT_FALSE(FProject->MatchFilters(Site + "/about.html", fmExclude));
    // External main pages: only with both external flags, the stored one included.
    s->SetExternalIgnoreMainPages(true);
    // With ExternalPages off, an external root page is not excluded by the main-page rule.
    s->SetExternalPages(false);
    EXPECT_FALSE(FProject->MatchFilters("http://other.test/", fmExclude));
    s->SetExternalPages(true);
    s->SetExternalFiles(false); // the getter is false, the stored flag counts
    EXPECT_TRUE(FProject->MatchFilters("http://other.test/", fmExclude));
    // The main-page rule applies in fmExclude mode only; fmRestrictive ignores it.
    EXPECT_FALSE(FProject->MatchFilters("http://other.test/", fmRestrictive));
}

TEST_F(Crawl, AnInvalidFilterIsReportedOnceAndMatchesNothing)
{
    // The seam records message boxes in place of showing them.
    TRecordingUserSeam seam;
    FProject->Settings()->ExcludeFilters()->Add(QStringLiteral(":regex:(unclosed[a-"));
    FProject->Settings()->ExcludeFilters()->Add(QStringLiteral("zzz"));
    // Repeated calls make sure the bad pattern is reported once, not once per call or per match.
    for (int i = 0; i < 3; ++i) {
        // The invalid pattern matches nothing, while the valid "zzz" filter next to it still
        // works.
        EXPECT_FALSE(FProject->MatchFilters(Site + "/unclosed.html", fmExclude));
        EXPECT_TRUE(FProject->MatchFilters(Site + "/zzz.html", fmExclude));
    }
    EXPECT_TRUE(seam.Shown.isEmpty()); // never inside the caller
    // The error is posted and shown only when the event loop runs, so MatchFilters never blocks on
    // a dialog.
    QCoreApplication::processEvents();
    ASSERT_EQ(seam.Shown.size(), 1);
    EXPECT_EQ(seam.Shown[0].Kind, TMsgBoxKind::mbError);
    EXPECT_TRUE(seam.Shown[0].Text.contains(QLatin1String("(unclosed[a-")));
}

TEST_F(Crawl, ShouldParsePage)
{
    TIGProjectSettings *s = FProject->Settings();
    const QString page = Site + "/gallery/p.html";
    // Depths 1 and -1 are parsed; 0 and -2 are not, matching the depths AddFoundLink gives and
    // drops.
    EXPECT_TRUE(FProject->ShouldParsePage(page, 1));
    EXPECT_TRUE(FProject->ShouldParsePage(page, -1));
    EXPECT_FALSE(FProject->ShouldParsePage(page, 0));
    EXPECT_FALSE(FProject->ShouldParsePage(page, -2));
    // External pages are parsed only once both external flags are on and ExtScanDepth is set.
    EXPECT_FALSE(FProject->ShouldParsePage("http://other.test/p.html", 3));
    s->SetExternalFiles(true);
    s->SetExternalPages(true);
    s->SetExtScanDepth(2);
    EXPECT_TRUE(FProject->ShouldParsePage("http://other.test/p.html", 3));
    s->SetNoUpperFolders(true);
    // NoUpperFolders also stops parsing pages outside /gallery/.
    EXPECT_FALSE(FProject->ShouldParsePage(Site + "/other/p.html", 3));
    EXPECT_TRUE(FProject->ShouldParsePage(Site + "/gallery/sub/p.html", 3));
    s->SetNoUpperFolders(false);
    // With restrictive filters on, a page must match one of them to be parsed.
    s->SetIsRestrictiveFilters(true);
    s->RestrictiveFilters()->Add(QStringLiteral("/albums/"));
    EXPECT_TRUE(FProject->ShouldParsePage(Site + "/albums/1.html", 3));
    EXPECT_FALSE(FProject->ShouldParsePage(Site + "/gallery/p.html", 3));
    // A work link is parsed whatever the restrictive filters say, and the match ignores case.
    EXPECT_TRUE(FProject->ShouldParsePage(Site + "/GALLERY/index.html", 3)); // a work link
}

TEST_F(Crawl, IsListedTriesFourForms)
{
    TStrList list;
    // Sorted by hash, the list is searched by key and the returned index points at the hit.
    list.SetSortByHash(true);
    list.SetSorted(true);
    TIGProject::AddNormalized("http://www.site.test/a/", &list);
    TIGProject::AddNormalized("http://site.test/b.jpg*", &list);
    // Added raw, with a trailing slash and not normalized, so it is found only when the lookup
    // keeps that slash.
    list.Add(QStringLiteral("http://site.test/c/"));
    int index = -1;
    for (const char *hit : {"http://www.site.test/a", "http://www.site.test/a/", "http://site.test/a",
                            "http://u:p@site.test/a*", "HTTP://WWW.SITE.TEST/B.JPG",
                            "http://site.test/b.jpg/", "http://site.test/c/", "HTTP://SITE.TEST/C/*"}) {
        EXPECT_TRUE(TIGProject::IsListed(QString::fromLatin1(hit), &list, index)) << hit;
        EXPECT_GE(index, 0);
    }
    // The www. fallback applies to the form without the trailing "/".
    for (const char *miss :
         {"", "http://site.test/a/b", "http://site.test/c", "https://site.test/a", "http://www.site.test/c/"})
        EXPECT_FALSE(TIGProject::IsListed(QString::fromLatin1(miss), &list)) << miss;
    // An unsorted list is searched all the same.
    TStrList plain;
    // Out of order on purpose: an unsorted list is searched in order, and the trailing "/" of the
    // lookup is still dropped.
    plain.Add(QStringLiteral("http://z.test/q"));
    plain.Add(QStringLiteral("http://a.test/q"));
    EXPECT_TRUE(TIGProject::IsListed(QStringLiteral("http://a.test/q/"), &plain));
}

TEST_F(Crawl, FeedingMovesOneAcceptedLinkPerRequest)
{
    int saved = 0;
    // The counter checks how often feeding calls the handler, once per request.
    TIGCrawlTestAccess::SetSavedMoreItemsNeeded(*FProject, [&](TDownloadManager *) { ++saved; });
    FProject->Settings()->ExcludeFilters()->Add(QStringLiteral("refused"));
    // With images not put first, the queue hands out pages before the picture.
    FProject->ResumeUrls()->SetImagesAreFirst(false);
    const QString page = Site + "/gallery/index.html";
    // Queued directly, as if the filters had changed after queuing.
    FProject->QueueLink(Site + "/refused1.html", 2, page, QString());
    FProject->QueueLink(Site + "/refused2.html", 2, page, QString());
    FProject->QueueLink(Site + "/refused3.html", 2, page, QString());
    // The referrer's user info is removed before it is stored on the item (see the Referer check
    // below).
    FProject->QueueLink(Site + "/ok.html", 4, "http://u:p@www.site.test/gallery/index.html", QString());
    FProject->QueueLink(Site + "/pic.jpg*", 1, page, QString());

    // One request drops the three refused entries and adds a single accepted one, ok.html.
    FProject->FeedDownloadManager(FDM.get());
    ASSERT_EQ(FDM->Count(), 1);
    TDownloadItem *item = FDM->Items(0);
    EXPECT_EQ(item->Url(), Site + "/ok.html");
    // Data3 carries the scan depth, 4 as queued, and Data2 points at the owning project.
    EXPECT_EQ(item->Data3(), 4);
    EXPECT_EQ(item->Data2(), FProject.get());
    EXPECT_EQ(item->Referer(), page);
    EXPECT_EQ(item->LocalDir(), FDest.path() + "/");
    EXPECT_TRUE(item->RestoreFileDateTime());
    EXPECT_EQ(item->Phase(), dpQueued);
    // Only pic.jpg* is left, both in the queue and in the queued-link list.
    EXPECT_EQ(FProject->ResumeUrls()->Count(), 1);
    EXPECT_EQ(FProject->QueuedLinks()->Count(), 1);
    EXPECT_EQ(saved, 1);

    FProject->FeedDownloadManager(FDM.get());
    ASSERT_EQ(FDM->Count(), 2);
    // The item's URL has the "*" mark removed, so lookup by the plain URL finds it.
    EXPECT_EQ(FDM->Items(FDM->IndexByUrl(Site + "/pic.jpg"))->Url(), Site + "/pic.jpg"); // mark removed
    // An empty queue adds nothing, but the handler is still called, bringing the count to 3.
    FProject->FeedDownloadManager(FDM.get());
    EXPECT_EQ(FDM->Count(), 2);
    EXPECT_EQ(FProject->QueuedLinks()->Count(), 0);
    EXPECT_EQ(saved, 3);

    // Nothing at all while a start is under way.
    FProject->QueueLink(Site + "/later.html", 2, page, QString());
    // While starting, feeding neither adds items nor calls the handler.
    TIGCrawlTestAccess::SetStarting(*FProject, true);
    FProject->FeedDownloadManager(FDM.get());
    TIGCrawlTestAccess::SetStarting(*FProject, false);
    EXPECT_EQ(FDM->Count(), 2);
    EXPECT_EQ(saved, 3);
}

TEST_F(Crawl, DropItemActsOnlyOnOwnItems)
{
    // AddDownload marks the item as the project's own through Data2.
    FProject->AddDownload(Site + "/own.jpg", 1, QString());
    auto foreign = std::make_unique<TDownloadItem>();
    foreign->SetUrl(Site + "/foreign.jpg");
    FDM->Add(std::move(foreign));
    TDownloadItem *own = FDM->Items(FDM->IndexByUrl(Site + "/own.jpg"));
    TDownloadItem *other = FDM->Items(FDM->IndexByUrl(Site + "/foreign.jpg"));
    // Items of other owners are left alone.
    FProject->DropItem(other, true);
    EXPECT_FALSE(other->Deleted());
    FProject->DropItem(own, true);
    EXPECT_TRUE(own->Deleted());
    // A dropped own item is recorded as processed, so it will not be accepted again.
    EXPECT_TRUE(TIGProject::IsListed(Site + "/own.jpg", FProject->ProcessedUrls()));
    EXPECT_FALSE(TIGProject::IsListed(Site + "/foreign.jpg", FProject->ProcessedUrls()));

    // The manager already holds a URL: its item is not restarted.
    other->Stop(false);
    // The stopped foreign item already holds this URL, so AddDownload neither restarts nor claims
    // it, and Data2 stays null.
    FProject->AddDownload(Site + "/foreign.jpg", 1, QString());
    EXPECT_EQ(other->Data2(), nullptr);
}

TEST_F(Crawl, LinksOfTheParserPool)
{
    // With ScanImageLinks on, a link of kind "a:img" (a link around an image) is kept as an image
    // link.
    FProject->Settings()->SetScanImageLinks(true);
    const QString page = Site + "/gallery/index.html";
    // The first argument is null here; the project uses the extracted link itself.
    FProject->HandleExtractedLink(nullptr, Site + "/gallery/a.jpg", page, QStringLiteral("IMG"),
                                  QStringLiteral("My: picture?"), 1, false);
    FProject->HandleExtractedLink(nullptr, Site + "/gallery/big.html", page, QStringLiteral("a:img"),
                                  QString(), 1, false);
    // A plain page link found at depth 1 would get 0 and is dropped.
    FProject->HandleExtractedLink(nullptr, Site + "/gallery/next.html", page, QStringLiteral("a"), QString(),
                                  1, false);
    // Each link is fed at once: the manager got the first accepted one.
    QStringList all = Frontier();
    // Items are added to the view with their depth, so fed and still-queued links are checked
    // together.
    for (int i = 0; i < FDM->Count(); ++i)
        all << FDM->Items(i)->Url() + QStringLiteral(" item %1").arg(FDM->Items(i)->Data3());
    all.sort();
    EXPECT_EQ(all, QStringList({"http://www.site.test/gallery/a.jpg item 1",
                                "http://www.site.test/gallery/big.html item -1"}));
    // ":" and "?" are removed from the title: "My: picture?" is stored as "My picture".
    EXPECT_EQ(FProject->UrlTitles()->Value(Site + "/gallery/a.jpg"), QStringLiteral("My picture"));
}

TEST_F(Crawl, FramesAndMetaRefreshes)
{
    TIGProjectSettings *s = FProject->Settings();
    // Frames take this scan depth (5), not the depth passed in.
    s->SetScanDepth(5);
    const QString start = Site + "/gallery/index.html";
    // A meta refresh on a start page replaces the start link.
    EXPECT_TRUE(FProject->HandleFrameOrRedirect(Site + "/gallery/real.html#top", start, false, 3));
    EXPECT_EQ(FProject->WorkLinks()->ToStringList(), QStringList({Site + "/gallery/real.html"}));
    EXPECT_EQ(Frontier(), QStringList({"http://www.site.test/gallery/real.html 3"}));
    // On another page it is no work of this routine.
    EXPECT_FALSE(
        FProject->HandleFrameOrRedirect(Site + "/elsewhere.html", Site + "/gallery/p.html", false, 3));
    // A page refreshing to itself is not fetched again.
    EXPECT_TRUE(
        FProject->HandleFrameOrRedirect(Site + "/gallery/real.html", Site + "/gallery/real.html", false, 3));
    EXPECT_EQ(FProject->ResumeUrls()->Count(), 1);

    // Frames become work links with the full scan depth, once.
    EXPECT_TRUE(FProject->HandleFrameOrRedirect(Site + "/menu.html", start, true, 1));
    EXPECT_FALSE(FProject->HandleFrameOrRedirect(Site + "/menu.html", start, true, 1));
    // A frame on an external page is refused, as is an https frame once https is off.
    EXPECT_FALSE(
        FProject->HandleFrameOrRedirect("http://other.test/f.html", "http://other.test/p.html", true, 1));
    s->SetProcessHttps(false);
    EXPECT_FALSE(FProject->HandleFrameOrRedirect("https://www.site.test/f.html", start, true, 1));
    EXPECT_TRUE(Frontier().contains("http://www.site.test/menu.html 5"));
    EXPECT_TRUE(FProject->WorkLinks()->IndexOf(Site + "/menu.html") >= 0);
}

TEST_F(Crawl, TheTypeOfTheNameDecidesWhetherAFoundLinkIsAFile)
{
    // A "*" on a page's name counts no more after acceptance: at depth 1 the
    // page link falls to 0 and is dropped. A picture's name without the mark
    // is a file all the same and keeps depth 1. Bypassing the filters keeps
    // the mark's word.
    const QString page = Site + "/gallery/index.html";
    FProject->AddFoundLink(Site + "/gallery/marked.html*", page, 1, false, QString());
    FProject->AddFoundLink(Site + "/gallery/unmarked.jpg", page, 1, false, QString());
    FProject->AddFoundLink(Site + "/gallery/bypassed.html*", page, 1, true, QString());
    FProject->AddFoundLink(Site + "/gallery/bypassed2.jpg", page, 1, true, QString());
    EXPECT_EQ(Frontier(), QStringList({"http://www.site.test/gallery/bypassed.html* 1",
                                       "http://www.site.test/gallery/unmarked.jpg 1"}));
    // Deeper, the marked page link is queued as a page.
    FProject->AddFoundLink(Site + "/gallery/marked.html*", page, 3, false, QString());
    EXPECT_TRUE(Frontier().contains("http://www.site.test/gallery/marked.html* 2"));
}

TEST(CrawlLinks, PrepareLink)
{
    struct Case {
        const char *In;
        const char *Out;
    } cases[] = {
        {"", ""},
        {"mailto:a@b.c", ""},
        {"MAILTO:a@b.c", ""},
        {"www.site.test/a#b", "http://www.site.test/a"},
        {"HTTPS://site.test/#x", "HTTPS://site.test/"},
        {"http://site.test/a?b#c#d", "http://site.test/a?b"},
    };
    // The input is streamed so a failing case is named.
    for (const Case &c : cases)
        EXPECT_EQ(TIGProject::PrepareLink(QString::fromLatin1(c.In)), QString::fromLatin1(c.Out)) << c.In;
}

} // namespace
