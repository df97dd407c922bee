// Crawls of sites that misbehave: names the disk cannot take twice, files
// that look alike, bodies cut off inside their compression, endless chains
// of refresh pages and frames, floods of links, trickling servers and files
// far larger than the project allows. Each site is a small table of routes.

#include "DMClasses.h"
#include "FixtureHttpServer.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "SmallDisk.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

namespace
{

QByteArray Picture(const QByteArray &AName, int ASize)
{
    QByteArray body = "\xFF\xD8\xFF\xE0" + AName + ':';
    while (body.size() < ASize)
        body += AName + QByteArray::number(body.size()) + ' ';
    body.truncate(ASize);
    return body;
}

TFixtureResponse Jpeg(const QByteArray &ABody)
{
    return TFixtureResponse::Text(ABody, 200, "image/jpeg");
}

class CrawlHostile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FOldProjectsDir = ProjectsDir;
        ProjectsDir = FProjects.path() + QLatin1Char('/');
        FDest = FDestDir.path() + QLatin1Char('/');
    }
    void TearDown() override
    {
        if (FProject && FProject->Started())
            FProject->Stop();
        FProject.reset();
        FServer.ReleaseStalled();
        FDM.reset();
        ProjectsDir = FOldProjectsDir;
    }

    // A page route whose body is the given HTML.
    void Page(const QString &APath, const QByteArray &AHtml)
    {
        FServer.Route(APath, [AHtml](const TFixtureRequest &) { return TFixtureResponse::Text(AHtml); });
    }
    void File(const QString &APath, TFixtureResponse AResponse)
    {
        FServer.Route(APath, [AResponse](const TFixtureRequest &) { return AResponse; });
    }

    TIGProject &NewProject(const QString &AStartPath, int ADepth = 3)
    {
        FProject.reset();
        FDM = std::make_unique<TDownloadManager>();
        FDM->SetPauseBetweenAttempts(0);
        FProject = std::make_unique<TIGProject>(FDM.get());
        FProject->SetDestinationDir(FDest);
        FProject->StartUrls()->Add(FServer.Url(AStartPath));
        TIGProjectSettings *s = FProject->Settings();
        s->SetPageParser(ppSimple);
        s->SetScanDepth(ADepth);
        s->SetMinSize(0);
        return *FProject;
    }

    // Runs the event loop (with the manager's tick every 200 ms, or as
    // given) until the run has ended; false after ATimeoutMs.
    bool Run(TIGProject &AProject, int ATimeoutMs = 30000, int ATickMs = 200)
    {
        QElapsedTimer timer;
        timer.start();
        qint64 lastTick = 0;
        while (AProject.Started() && timer.elapsed() < ATimeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (timer.elapsed() - lastTick >= ATickMs) {
                lastTick = timer.elapsed();
                FDM->TimerTick();
            }
        }
        return !AProject.Started();
    }

    // Files below the destination, relative and sorted.
    QStringList Files() const
    {
        QStringList out;
        QDirIterator it(FDest, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next().mid(FDest.size());
        out.sort();
        return out;
    }

    QTemporaryDir FProjects;
    QTemporaryDir FDestDir;
    QString FDest;
    QString FOldProjectsDir;
    TFixtureHttpServer FServer;
    std::unique_ptr<TDownloadManager> FDM;
    std::unique_ptr<TIGProject> FProject;
};

// ---- Lost files ----

// Flat names: two different pictures with one name and one size in one run
// are both kept; a second run still fetches neither again.
TEST_F(CrawlHostile, SameNameAndSizeFromTwoFoldersAreBothKept)
{
    const QByteArray a = Picture("first", 30000), b = Picture("other", 30000);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_NE(a, b);
    Page("/index.html", "<img src='a/photo.jpg'><img src='b/photo.jpg'>");
    File("/a/photo.jpg", Jpeg(a));
    File("/b/photo.jpg", Jpeg(b));
    TIGProject &p = NewProject("/index.html");
    FDM->SetMaxConcurrents(1); // one after the other: the second sees the first on disk
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(Run(p));
    EXPECT_EQ(Files(), (QStringList{"photo-001.jpg", "photo.jpg"}));
    QSet<QByteArray> bodies;
    for (const QString &f : Files())
        bodies << testutil::ReadFileBytes(FDest + f);
    EXPECT_EQ(bodies, (QSet<QByteArray>{a, b}));
    EXPECT_EQ(p.FileList()->Count(), 2);

    FServer.ClearRequests();
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(Run(p));
    EXPECT_EQ(FServer.RequestCount("/a/photo.jpg") + FServer.RequestCount("/b/photo.jpg"), 0);
    EXPECT_EQ(Files(), (QStringList{"photo-001.jpg", "photo.jpg"}));
}

// A file that was there before the run and matches in name and size is taken
// for this URL's file, as before: nothing is fetched twice.
TEST_F(CrawlHostile, FileFromBeforeTheRunStillCountsAsDownloaded)
{
    const QByteArray a = Picture("first", 30000);
    Page("/index.html", "<img src='a/photo.jpg'>");
    File("/a/photo.jpg", Jpeg(a));
    testutil::WriteFileBytes(FDest + "photo.jpg", a);
    TIGProject &p = NewProject("/index.html");
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(Run(p));
    EXPECT_EQ(Files(), QStringList{"photo.jpg"});
    EXPECT_EQ(p.FileList()->Count(), 1);
}

// Temporary files an earlier run left behind are removed when a project
// starts or resumes; other files, also ones ending in ".part", stay.
TEST_F(CrawlHostile, LeftoverTemporaryFilesAreRemovedAtStartAndResume)
{
    Page("/index.html", "<p>nothing</p>");
    const QStringList leftovers = {"pic.jpg.0000001F.part", "sub/deep/x.png.ABCDEF01-002.part",
                                   "index.html.00000A0B.part"};
    const QStringList others = {"keep.part", "notes.txt", "pic.jpg.1F.part", "pic.jpg.0000001f.part",
                                "sub/own.0000001F.part.txt"};
    for (const auto *round : {"start", "resume"}) {
        SCOPED_TRACE(round);
        for (const QString &f : leftovers + others)
            testutil::WriteFileBytes(FDest + f, "x");
        TIGProject &p = NewProject("/index.html");
        if (QByteArray(round) == "start")
            ASSERT_TRUE(p.Start());
        else
            ASSERT_TRUE(p.Resume([](int, const QString &) {}));
        ASSERT_TRUE(Run(p));
        QStringList expected = others;
        expected.sort();
        EXPECT_EQ(Files(), expected);
    }
}

// A gzip picture whose stream stops half-way is never kept as finished:
// each attempt fails, and nothing of it stays on disk.
TEST_F(CrawlHostile, CutOffCompressedPictureIsNotKept)
{
    const QByteArray whole = Picture("whole", 40000);
    const QByteArray gz = TFixtureHttpServer::Gzip(Picture("cut", 40000));
    Page("/index.html", "<img src='cut1.jpg'><img src='cut2.jpg'><img src='whole.jpg'>");
    for (const bool noLength : {false, true}) {
        TFixtureResponse r = Jpeg(gz.left(gz.size() / 2));
        r.Header("Content-Encoding", "gzip");
        r.NoContentLength = noLength;
        File(noLength ? "/cut2.jpg" : "/cut1.jpg", r);
    }
    TFixtureResponse w = Jpeg(whole);
    w.Encoding = TFixtureResponse::encGzip;
    File("/whole.jpg", w);
    TIGProject &p = NewProject("/index.html");
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(Run(p));
    EXPECT_EQ(Files(), QStringList{"whole.jpg"});
    EXPECT_EQ(testutil::ReadFileBytes(FDest + "whole.jpg"), whole);
    EXPECT_EQ(p.FileList()->Count(), 1);
}

// A picture larger than the project allows is stopped as soon as it passes
// the limit, also when no length was announced and the body is a small gzip
// stream of a huge file; the run goes on with the others.
TEST_F(CrawlHostile, PictureLargerThanTheMaximumIsStoppedDuringTheTransfer)
{
    const QByteArray bomb = TFixtureHttpServer::Gzip(QByteArray(256 * 1024 * 1024, 'z'));
    TFixtureResponse b = Jpeg(bomb);
    b.Header("Content-Encoding", "gzip");
    b.NoContentLength = true;
    File("/bomb.jpg", b);
    TFixtureResponse lying = Jpeg(Picture("lying", 300 * 1024));
    lying.NoContentLength = true;
    File("/lying.jpg", lying);
    File("/fine.jpg", Jpeg(Picture("fine", 50 * 1024)));
    Page("/index.html", "<img src='bomb.jpg'><img src='lying.jpg'><img src='fine.jpg'>");
    TIGProject &p = NewProject("/index.html");
    p.Settings()->SetMaxSize(100); // KB
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(Run(p));
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(Files(), QStringList{"fine.jpg"});
    EXPECT_EQ(FServer.RequestCount("/bomb.jpg"), 1); // refused, not retried
    EXPECT_EQ(p.FileList()->Count(), 1);
}

// A project without a largest size on a small disk: a picture that decodes
// to far more than the disk holds is tried once and nothing of it stays; a
// large one that fits, and a small one, are kept.
TEST_F(CrawlHostile, PictureLargerThanTheDiskIsTriedOnceAndLeavesNothing)
{
    constexpr int64_t MiB = 1024 * 1024;
    TSmallDisk disk(64 * MiB);
    ASSERT_TRUE(disk.IsValid());
    struct TRestore {
        TDownloadFreeSpaceFunc Saved = DownloadFreeSpace;
        ~TRestore() { DownloadFreeSpace = Saved; }
    } restore;
    DownloadFreeSpace = [&](const QString &) { return disk.FreeBytes(); };
    const auto gzipped = [](const QByteArray &ABody) {
        TFixtureResponse r = Jpeg(ABody);
        r.Header("Content-Encoding", "gzip");
        return r;
    };
    File("/bomb.jpg", gzipped(TFixtureHttpServer::Bomb(TFixtureResponse::encGzip, 1024 * MiB)));
    File("/large.jpg", gzipped(TFixtureHttpServer::Bomb(TFixtureResponse::encGzip, 30 * MiB)));
    File("/fine.jpg", Jpeg(Picture("fine", 50 * 1024)));
    Page("/index.html", "<img src='bomb.jpg'><img src='large.jpg'><img src='fine.jpg'>");
    FDest = disk.Path() + QLatin1Char('/');
    TIGProject &p = NewProject("/index.html");
    FDM->SetMinFreeSpace(16 * MiB);
    FDM->SetAttempts(5);
    FDM->SetMaxConcurrents(1); // side by side, the bomb would take the large one's room too
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(Run(p, 60000));
    EXPECT_EQ(FServer.RequestCount("/bomb.jpg"), 1);
    EXPECT_EQ(Files(), (QStringList{"fine.jpg", "large.jpg"}));
    EXPECT_EQ(QFileInfo(FDest + "large.jpg").size(), 30 * MiB);
    EXPECT_EQ(p.FileList()->Count(), 2);
}

// ---- Crawls that never end ----

// Every page refreshes to a new one (r1 -> r2 -> ...), or holds a frame with
// a new page that holds a frame ...; each hop starts again at the same or
// the full depth. The chain ends after ten hops and the log says so. A start page that refreshes once to the
// real page still works.
TEST_F(CrawlHostile, RefreshAndFrameChainsEnd)
{
    struct Case {
        const char *Name;
        const char *Prefix;
        const char *Markup; // %1: the next page's number
    };
    const Case cases[] = {
        {"refresh", "/r/",
         "<html><head><meta http-equiv='refresh' content='0; url=/r/%1.html'></head></html>"},
        {"frame", "/f/", "<html><frameset><frame src='/f/%1.html'></frameset></html>"},
    };
    QStringList warnings;
    static QStringList *sink = nullptr;
    sink = &warnings;
    const QtMessageHandler old = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &AText) { sink->append(AText); });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        warnings.clear();
        FServer.RoutePrefix(QString::fromLatin1(c.Prefix), [c](const TFixtureRequest &ARequest) {
            const int n = QString::fromUtf8(ARequest.Path()).section('/', -1).section('.', 0, 0).toInt();
            return TFixtureResponse::Text(QString::fromLatin1(c.Markup).arg(n + 1).toUtf8());
        });
        TIGProject &p = NewProject(QString::fromLatin1(c.Prefix) + "1.html");
        ASSERT_TRUE(p.Start());
        const bool ended = Run(p, 20000, 20);
        if (!ended)
            p.Stop();
        ASSERT_TRUE(ended) << "the chain was followed for ever";
        int fetched = 0;
        for (const TFixtureRequest &r : FServer.Requests())
            fetched += r.Path().startsWith(c.Prefix);
        EXPECT_GE(fetched, 10);
        EXPECT_LE(fetched, 16); // and the frame's address as an ordinary link, within the depth
        EXPECT_TRUE(warnings.join('\n').contains("refresh or frame pages in a row"))
            << warnings.join('\n').toStdString();
        FServer.ClearRequests();
    }
    qInstallMessageHandler(old);

    Page("/start.html", "<meta http-equiv='refresh' content='0; url=/real.html'>");
    Page("/real.html", "<img src='pic.jpg'>");
    File("/pic.jpg", Jpeg(Picture("pic", 20000)));
    TIGProject &p = NewProject("/start.html");
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(Run(p));
    EXPECT_EQ(Files(), QStringList{"pic.jpg"});
}

// A page with a million links: Stop returns within a second while it is
// being parsed, and the page is not taken for done.
TEST_F(CrawlHostile, StopReturnsQuicklyWhileAHugePageIsParsed)
{
    QByteArray html = "<html><body>";
    for (int i = 0; i < 1000000; ++i)
        html += "<a href='/l/" + QByteArray::number(i) + ".html'>x</a>";
    html += "</body></html>";
    Page("/huge.html", html);
    TIGProject &p = NewProject("/huge.html");
    ASSERT_TRUE(p.Start());
    TDownloadItem *page = nullptr;
    ASSERT_TRUE(testutil::WaitFor(
        [&] {
            QCoreApplication::processEvents();
            page = FDM->Count() > 0 ? FDM->Items(0) : nullptr;
            return page && page->BytesReceived() >= html.size();
        },
        20000));
    QThread::msleep(300); // well into the parse
    ASSERT_TRUE(p.Started());
    QElapsedTimer timer;
    timer.start();
    p.Stop();
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_FALSE(p.Started());
    EXPECT_EQ(FServer.RequestCount("/l/0.html"), 0);
}

} // namespace
