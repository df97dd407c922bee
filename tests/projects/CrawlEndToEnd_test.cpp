// Whole crawls of a small generated site served from a folder: names and
// folders for the usual templates, filters, external links and depth, a second
// run, stop and resume, and a crawling process killed in the middle.

#include "FixtureHttpServer.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <ostream>

namespace
{

// Marks the child process and carries its projects folder path at the same time.
const char *const ChildEnv = "PELMORA_CRAWL_CHILD";

// Gives each file a distinct body of exactly Size bytes: a fixed four-byte prefix and the name,
// padded with the name and the current length, then cut to length. A mix-up between two files
// therefore shows up as a byte mismatch.
QByteArray FileBody(const QString &Name, int Size)
{
    QByteArray body = "\xFF\xD8\xFF\xE0" + Name.toUtf8() + ':';
    while (body.size() < Size)
        body += Name.toUtf8() + QByteArray::number(body.size()) + ' ';
    body.truncate(Size);
    return body;
}

QByteArray ContentType(const QString &Path)
{
    if (Path.endsWith(QLatin1String(".html")))
        return "text/html";
    if (Path.endsWith(QLatin1String(".jpg")))
        return "image/jpeg";
    return "application/octet-stream";
}

// The site: "/site/..." on 127.0.0.1, "/ext/..." on localhost (another site).
class TCrawlSite
{
public:
    // Two fixture servers share one folder: "/site/" is served by one, and "/ext/" is reached as
    // localhost on the other port, so to the crawler it is a different host.
    explicit TCrawlSite(bool Trickle = false)
    {
        Serve(FMain, QStringLiteral("/site/"), Trickle);
        Serve(FExt, QStringLiteral("/ext/"), Trickle);
        const QString ext = QStringLiteral("http://localhost:%1/ext/").arg(FExt.Port());
        QByteArray g1 = "<html><title>Gallery one</title><body>";
        for (int i = 1; i <= 8; ++i)
            g1 += QStringLiteral("<a href='p%1.jpg'><img src='p%1.jpg'></a>").arg(i).toUtf8();
        g1 += "<a href='sub/s1.html'>deeper</a></body></html>";
        QByteArray g2 = "<html><title>Gallery two</title><body>";
        for (int i = 9; i <= 12; ++i)
            g2 += QStringLiteral("<img src='p%1.jpg'>").arg(i).toUtf8();
        g2 += "<a href='g1.html'>one</a><a href='../index.html'>home</a></body></html>";
        Add("site/index.html", "<html><head><title>Home</title></head><body>"
                               "<img src='img/banner_top.jpg'><img src='img/thumb_1.jpg'>"
                               "<img src='img/home.jpg'><img src='img/tiny.jpg'>"
                               "<a href='gallery/g1.html'>1</a><a href='gallery/g2.html'>2</a>"
                               "<a href='about.html'>about</a></body></html>");
        Add("site/about.html", ("<html><body><a href='" + ext + "page.html'>them</a><img src='" + ext +
                                "e1.jpg'><a href='mailto:me@example.test'>mail</a></body></html>")
                                   .toUtf8());
        Add("site/gallery/g1.html", g1);
        Add("site/gallery/g2.html", g2);
        Add("site/gallery/sub/s1.html", "<img src='deep.jpg'><a href='s2.html'>s2</a>");
        Add("site/gallery/sub/s2.html", "<img src='deeper.jpg'>");
        Add("ext/page.html", "<img src='e2.jpg'>");
        // Because size grows before each use, these files run from 21480 bytes upward. Gallery
        // images are 16 KiB plus 1500 bytes per index, while tiny.jpg, at 5 KiB, is smaller than
        // every other file.
        int size = 20 * 1024;
        for (const char *name :
             {"site/img/banner_top.jpg", "site/img/thumb_1.jpg", "site/img/home.jpg",
              "site/gallery/sub/deep.jpg", "site/gallery/sub/deeper.jpg", "ext/e1.jpg", "ext/e2.jpg"})
            Add(QString::fromLatin1(name), FileBody(QString::fromLatin1(name), size += 1000));
        for (int i = 1; i <= 12; ++i) {
            const QString name = QStringLiteral("site/gallery/p%1.jpg").arg(i);
            Add(name, FileBody(name, 16 * 1024 + i * 1500));
        }
        Add("site/img/tiny.jpg", FileBody(QStringLiteral("tiny"), 5 * 1024));
    }

    QString StartUrl() const { return FMain.Url(QStringLiteral("/site/index.html")); }
    QByteArray Body(const QString &Path) const { return FFiles.value(Path); }
    // The files a crawl with depth 3 and the default filters fetches: source
    // path -> file name.
    static QStringList WantedFiles()
    {
        // Fifteen files: home.jpg, deep.jpg at depth 3, e1.jpg from the other site, and the twelve
        // gallery images.
        QStringList out = {"site/img/home.jpg", "site/gallery/sub/deep.jpg", "ext/e1.jpg"};
        for (int i = 1; i <= 12; ++i)
            out << QStringLiteral("site/gallery/p%1.jpg").arg(i);
        out.sort();
        return out;
    }
    int Requests(const QString &Path) const
    {
        // The "ext/" prefix decides which server's request log is read.
        TFixtureHttpServer &srv = Path.startsWith(QLatin1String("ext/")) ? FExt : FMain;
        return srv.RequestCount(QByteArray("/") + Path.toUtf8());
    }
    QHash<QString, int> RequestCounts() const
    {
        // The two servers serve different prefixes, so their paths never share a key when summed
        // here.
        QHash<QString, int> out;
        for (const TFixtureHttpServer *srv : {&FMain, &FExt})
            for (const TFixtureRequest &r : srv->Requests())
                ++out[QString::fromUtf8(r.Path().mid(1))];
        return out;
    }

private:
    // Keeps the expected bytes in memory for comparisons and writes the same bytes below the
    // served root.
    void Add(const QString &Path, const QByteArray &Body)
    {
        FFiles.insert(Path, Body);
        testutil::WriteFileBytes(FRoot.path() + QLatin1Char('/') + Path, Body);
    }
    void Serve(TFixtureHttpServer &Server, const QString &Prefix, bool Trickle)
    {
        const QString root = FRoot.path();
        // The handler maps the request path to a file below the root and answers 404 for any path
        // with "..", or any file that cannot be opened.
        Server.RoutePrefix(Prefix, [root, Trickle](const TFixtureRequest &Request) {
            const QString rel = QString::fromUtf8(Request.Path()).mid(1);
            QFile f(root + QLatin1Char('/') + rel);
            if (rel.contains(QLatin1String("..")) || !f.open(QIODevice::ReadOnly))
                return TFixtureResponse::Text("not found", 404);
            TFixtureResponse r = TFixtureResponse::Text(f.readAll(), 200, ContentType(rel));
            // In trickle mode, images arrive 4096 bytes every 15 ms, so each one takes roughly 60
            // ms or more. That leaves room to stop or kill a crawl in the middle of a file.
            if (Trickle && rel.endsWith(QLatin1String(".jpg"))) {
                r.Behaviour = TFixtureResponse::bhTrickle;
                r.TrickleBytes = 4096;
                r.TrickleIntervalMs = 15;
            }
            return r;
        });
    }

    QTemporaryDir FRoot;
    // Mutable so that the const accessors can query the request logs.
    mutable TFixtureHttpServer FMain;
    mutable TFixtureHttpServer FExt;
    QHash<QString, QByteArray> FFiles;
};

// Runs the event loop until the project's run has ended (or Until says so).
bool RunProject(TIGProject &Project, TDownloadManager &DM, const std::function<bool()> &Until = {},
                int TimeoutMs = 30000)
{
    // Pumps events in slices of up to 20 ms and calls TimerTick about every 200 ms. It returns
    // true when Until fires or the run ends, and false when the timeout passes while the project
    // is still running.
    QElapsedTimer timer;
    timer.start();
    qint64 lastTick = 0;
    while (Project.Started() && timer.elapsed() < TimeoutMs) {
        if (Until && Until())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (timer.elapsed() - lastTick >= 200) {
            lastTick = timer.elapsed();
            DM.TimerTick();
        }
    }
    return !Project.Started();
}

class CrawlEndToEnd : public ::testing::Test
{
protected:
    // In the child process, the fixture is skipped before ProjectsDir is saved.
    void SetUp() override
    {
        if (qEnvironmentVariableIsSet(ChildEnv))
            GTEST_SKIP() << "child process";
        FOldProjectsDir = ProjectsDir;
        ProjectsDir = FProjects.path() + QLatin1Char('/');
        FDest = FDestDir.path() + QLatin1Char('/');
    }
    void TearDown() override
    {
        if (FProject && FProject->Started())
            FProject->Stop();
        // The project is destroyed before the manager because it was built with a raw pointer to
        // it.
        FProject.reset();
        FDM.reset();
        // The child never saved an old ProjectsDir, so it must not restore one.
        if (!qEnvironmentVariableIsSet(ChildEnv))
            ProjectsDir = FOldProjectsDir;
    }

    // Destroys the old project before replacing the manager it points to. The new manager has no
    // pause between attempts, and the project is set to the simple page parser with depth 3.
    TIGProject &NewProject(const TCrawlSite &Site)
    {
        FProject.reset();
        FDM = std::make_unique<TDownloadManager>();
        FDM->SetPauseBetweenAttempts(0);
        FProject = std::make_unique<TIGProject>(FDM.get());
        FProject->SetDestinationDir(FDest);
        FProject->StartUrls()->Add(Site.StartUrl());
        TIGProjectSettings *s = FProject->Settings();
        s->SetPageParser(ppSimple);
        s->SetScanDepth(3);
        return *FProject;
    }

    // Files below the destination (relative, sorted), without temporary ones.
    QStringList Files(bool WithParts = false) const
    {
        QStringList out;
        QDirIterator it(FDest, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // FDest ends in '/', so mid leaves a path relative to the destination.
            const QString f = it.next().mid(FDest.size());
            if (WithParts || !f.endsWith(QLatin1String(".part")))
                out << f;
        }
        out.sort();
        return out;
    }

    // Each listed file exists and holds exactly the bytes the site serves.
    void ExpectListedFilesComplete(const TCrawlSite &Site, TIGProject &Project)
    {
        TFileList *files = Project.FileList();
        for (int i = 0; i < files->Count(); ++i) {
            const QString url = files->GetUrl(i);
            const qsizetype at = url.indexOf(QLatin1String("/site/")) >= 0
                                     ? url.indexOf(QLatin1String("/site/"))
                                     : url.indexOf(QLatin1String("/ext/"));
            ASSERT_GE(at, 0) << url.toStdString();
            EXPECT_FALSE(files->Strings(i).endsWith(QLatin1String(".part")));
            EXPECT_EQ(testutil::ReadFileBytes(files->Strings(i)), Site.Body(url.mid(at + 1)))
                << files->Strings(i).toStdString();
        }
    }

    QTemporaryDir FProjects;
    QTemporaryDir FDestDir;
    QString FDest;
    QString FOldProjectsDir;
    std::unique_ptr<TDownloadManager> FDM;
    std::unique_ptr<TIGProject> FProject;
};

QStringList Mapped(const QStringList &Sources, const std::function<QString(const QString &)> &Fn)
{
    QStringList out;
    for (const QString &s : Sources)
        out << Fn(s);
    // Sorted so the result compares directly with Files().
    out.sort();
    return out;
}

QString BaseName(const QString &Path)
{
    return QFileInfo(Path).fileName();
}

TEST_F(CrawlEndToEnd, DefaultTemplatesFiltersDepthAndExternalLinks)
{
    TCrawlSite site;
    TIGProject &p = NewProject(site);
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(RunProject(p, *FDM));
    EXPECT_EQ(p.Status(), psFinished);
    // Files(true) also lists ".part" files, so this proves that none are left behind.
    EXPECT_EQ(Files(true), Mapped(TCrawlSite::WantedFiles(), BaseName));
    ExpectListedFilesComplete(site, p);
    EXPECT_EQ(p.FileList()->Count(), TCrawlSite::WantedFiles().size());
    // Refused by the filters, the size limit and the depth; the other site's
    // page is not crawled, only its file.
    for (const char *never : {"site/img/banner_top.jpg", "site/img/thumb_1.jpg", "site/gallery/sub/s2.html",
                              "site/gallery/sub/deeper.jpg", "ext/page.html", "ext/e2.jpg"})
        EXPECT_EQ(site.Requests(QString::fromLatin1(never)), 0) << never;
    // Each page and file once.
    const QHash<QString, int> counts = site.RequestCounts();
    // No page or file is requested twice during one run.
    for (auto it = counts.begin(); it != counts.end(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    // A run that finished leaves no ".plr" working file behind.
    EXPECT_FALSE(QFile::exists(p.WorkingFileName(QStringLiteral(".plr"))));

    // A second run fetches no file again and lists nothing new.
    const int listed = p.FileList()->Count();
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(RunProject(p, *FDM));
    const QHash<QString, int> again = site.RequestCounts();
    // The counts cover both runs, so a value of 1 means the second run requested none of the
    // wanted files.
    for (const QString &file : TCrawlSite::WantedFiles())
        EXPECT_EQ(again.value(file), 1) << file.toStdString();
    EXPECT_EQ(p.FileList()->Count(), listed);
    EXPECT_EQ(Files(true), Mapped(TCrawlSite::WantedFiles(), BaseName));
}

TEST_F(CrawlEndToEnd, UrlPathTemplates)
{
    TCrawlSite site;
    struct Case {
        const char *Template;
        std::function<QString(const QString &)> Expected;
    } cases[] = {
        {"{UrlPath}", [](const QString &s) { return s; }},
        {"{Domain}\\{UrlPath}",
         [](const QString &s) {
             // The backslash in the template yields a folder on disk, so each file lands below a
             // host folder.
             return (s.startsWith(QLatin1String("ext/")) ? "localhost/" : "127.0.0.1/") + s;
         }},
    };
    for (const Case &c : cases) {
        // Clears the files of the previous case so each template is judged alone.
        QDir(FDest).removeRecursively();
        QDir().mkpath(FDest);
        TIGProject &p = NewProject(site);
        p.Settings()->SetIntLinksPath(QString::fromLatin1(c.Template));
        p.Settings()->SetExtLinksPath(QString::fromLatin1(c.Template));
        ASSERT_TRUE(p.Start());
        ASSERT_TRUE(RunProject(p, *FDM));
        EXPECT_EQ(Files(true), Mapped(TCrawlSite::WantedFiles(), c.Expected)) << c.Template;
        ExpectListedFilesComplete(site, p);
    }
}

TEST_F(CrawlEndToEnd, StopAndResumeGiveTheSameFilesWithoutFetchingTwice)
{
    // Trickled images and two concurrent downloads slow the run enough to stop it in the middle.
    TCrawlSite site(true);
    TIGProject &p = NewProject(site);
    FDM->SetMaxConcurrents(2);
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(RunProject(p, *FDM, [&] { return p.FileList()->Count() >= 3; }));
    ASSERT_TRUE(p.Started()) << "the run ended before it could be stopped";
    QSet<QString> inFlight;
    for (int i = 0; i < FDM->Count(); ++i)
        if (FDM->Items(i)->Phase() != dpDone)
            inFlight << FDM->Items(i)->Url().mid(FDM->Items(i)->Url().indexOf(QLatin1Char('/'), 8) + 1);
    p.Stop();
    EXPECT_EQ(p.Status(), psStopped);
    EXPECT_TRUE(p.CanRestart());
    const QHash<QString, int> before = site.RequestCounts();
    const int listedAtStop = p.FileList()->Count();

    // Resumed by a fresh project object from the files on disk.
    const QString projectFile = ProjectsDir + TIGProject::IndexToFileName(p.Index());
    // The new project knows only what the stopped one saved to disk.
    FProject.reset();
    FProject = std::make_unique<TIGProject>(FDM.get());
    TIGProject &q = *FProject;
    q.LoadFromFile(projectFile);
    EXPECT_EQ(q.FileCount(), listedAtStop);
    ASSERT_TRUE(q.Resume([](int, const QString &) {}));
    ASSERT_TRUE(RunProject(q, *FDM));
    EXPECT_EQ(q.Status(), psFinished);
    EXPECT_EQ(Files(true), Mapped(TCrawlSite::WantedFiles(), BaseName));
    ExpectListedFilesComplete(site, q);
    EXPECT_EQ(q.FileList()->Count(), TCrawlSite::WantedFiles().size());

    const QHash<QString, int> after = site.RequestCounts();
    for (auto it = after.begin(); it != after.end(); ++it) {
        const int again = it.value() - before.value(it.key());
        // Files fetched before the stop and not in flight must not be fetched again, and no file
        // may be fetched more than once after the resume.
        if (before.value(it.key()) > 0 && !inFlight.contains(it.key()))
            EXPECT_EQ(again, 0) << it.key().toStdString() << " fetched again after the resume";
        EXPECT_LE(again, 1) << it.key().toStdString();
    }
}

// The crawling child of the next test: it runs the project it is given,
// stops it once, resumes it and goes on until it is killed.
TEST(CrawlEndToEndChild, Crawl)
{
    // An empty value means this test was run directly rather than started by KilledInTheMiddle.
    const QString dir = qEnvironmentVariable(ChildEnv);
    if (dir.isEmpty())
        GTEST_SKIP() << "run by KilledInTheMiddle";
    ProjectsDir = dir + QLatin1Char('/');
    TDownloadManager dm;
    dm.SetMaxConcurrents(3);
    TIGProject p(&dm);
    p.LoadFromFile(qEnvironmentVariable("PELMORA_CRAWL_PROJECT"));
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(RunProject(p, dm, [&] { return p.FileList()->Count() >= 3; }));
    p.Stop();
    ASSERT_TRUE(p.Resume([](int, const QString &) {}));
    // The marker tells the parent that the resume has happened.
    testutil::WriteFileBytes(dir + QStringLiteral("/resumed"), "1");
    // The result is ignored because the parent kills this process before the run can end.
    RunProject(p, dm, {}, 60000);
}

TEST_F(CrawlEndToEnd, KilledInTheMiddleLosesNothing)
{
    TCrawlSite site(true);
    TIGProject &p = NewProject(site);
    const QString projectFile = ProjectsDir + TIGProject::IndexToFileName(p.Index());
    // Saved first, so the child loads the same project from disk.
    p.SaveToFile(projectFile);
    FProject.reset();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(ChildEnv), FProjects.path());
    env.insert(QStringLiteral("PELMORA_CRAWL_PROJECT"), projectFile);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Starts this same test binary, filtered to the child test only.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=CrawlEndToEndChild.*")});
    ASSERT_TRUE(child.waitForStarted());

    // Killed once it has resumed and finished a few more files.
    const int total = TCrawlSite::WantedFiles().size();
    QElapsedTimer timer;
    timer.start();
    bool resumed = false;
    int done = 0;
    // Polls until the child has resumed and six finished files are on disk, the child exits, or 30
    // s pass.
    while (timer.elapsed() < 30000 && child.state() == QProcess::Running) {
        resumed = resumed || QFile::exists(FProjects.path() + QStringLiteral("/resumed"));
        done = Files().size();
        if (resumed && done >= 6)
            break;
        QThread::msleep(5);
    }
    ASSERT_EQ(child.state(), QProcess::Running) << "the child ended before it was killed";
    child.kill(); // SIGKILL
    ASSERT_TRUE(child.waitForFinished(5000));
    ASSERT_TRUE(resumed);
    // At least one wanted file must still be missing, or the kill proves nothing.
    EXPECT_LT(done, total) << "the crawl was over before the kill";

    // Whatever is on disk still loads, and the next run completes the work.
    FDM = std::make_unique<TDownloadManager>();
    FProject = std::make_unique<TIGProject>(FDM.get());
    TIGProject &q = *FProject;
    q.LoadFromFile(projectFile);
    ASSERT_NO_THROW(q.FileList());
    // Even after the kill, every listed file holds its full bytes, so the list never names a
    // half-written file.
    ExpectListedFilesComplete(site, q);
    ASSERT_TRUE(q.Resume([](int, const QString &) {}));
    ASSERT_TRUE(RunProject(q, *FDM));
    EXPECT_EQ(q.Status(), psFinished);
    // Files() excludes ".part" files, so leftovers from the killed run are not counted here.
    EXPECT_EQ(Files(), Mapped(TCrawlSite::WantedFiles(), BaseName));
    ExpectListedFilesComplete(site, q);
    EXPECT_EQ(q.FileList()->Count(), total);
    q.SaveToFile(projectFile);
    // A reload of the saved project must give the same count, so the finished list survives on
    // disk.
    TIGProject reloaded(FDM.get());
    reloaded.LoadFromFile(projectFile);
    EXPECT_EQ(reloaded.FileCount(), total);
}

} // namespace
