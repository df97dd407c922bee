#include "TestUtil.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "PathSafety.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

namespace
{

// The project, both temporary folders and the saved global are members, so each test gets its own
// set and loses it when the test ends.
class Naming : public ::testing::Test
{
protected:
    // ProjectsDir is a global, so its old value is kept before the temporary folder replaces it;
    // the work link is added before FillAllowedPaths is called.
    void SetUp() override
    {
        FOldProjectsDir = ProjectsDir;
        ProjectsDir = FProjects.path() + QLatin1Char('/');
        FProject = std::make_unique<TIGProject>();
        // FDest ends in '/', so every expected path below is written as FDest plus a relative
        // part.
        FDest = FDestDir.path() + QLatin1Char('/');
        FProject->SetDestinationDir(FDest);
        FProject->WorkLinks()->Add(QStringLiteral("http://www.site.test/gallery/index.html"));
        FProject->FillAllowedPaths();
    }
    // The project is destroyed while ProjectsDir still names this test's folder; only then is the
    // global restored for later tests.
    void TearDown() override
    {
        FProject.reset();
        ProjectsDir = FOldProjectsDir;
    }

    // Builds a bare item that carries only a URL, a referer and a rename name; the empty defaults
    // stand for "no referer" and "no rename".
    std::unique_ptr<TDownloadItem> Item(const QString &Url, const QString &Referer = QString(),
                                        const QString &RenameTo = QString())
    {
        auto item = std::make_unique<TDownloadItem>();
        item->SetUrl(Url);
        item->SetReferer(Referer);
        item->SetRenameTo(RenameTo);
        return item;
    }

    // Expands one template against a throwaway item; nothing is queued, and the item is freed on
    // return.
    QString Expand(const QString &Template, const QString &Url, const QString &Referer = QString(),
                   const QString &RenameTo = QString())
    {
        auto item = Item(Url, Referer, RenameTo);
        return FProject->ExpandNameMacros(Template, item.get());
    }

    // The full path the header stage would choose.
    QString TargetPath(const QString &Url, const QString &Referer = QString())
    {
        // Folder and file name are joined before ApplyAutoNumber, so an "#AutoNo#" marker is
        // numbered against the whole path, which is how the AutoFileNames counters are keyed.
        auto item = Item(Url, Referer);
        return FProject->ApplyAutoNumber(FProject->TargetFolder(item.get()) +
                                         FProject->TargetFileName(item.get()));
    }

    // Holds the project's own files while ProjectsDir points here.
    QTemporaryDir FProjects;
    // Receives the downloads; its path plus '/' is FDest.
    QTemporaryDir FDestDir;
    QString FDest;
    // The ProjectsDir value from before SetUp, put back in TearDown.
    QString FOldProjectsDir;
    std::unique_ptr<TIGProject> FProject;
};

TEST_F(Naming, MacrosResolveAgainstTheItemAndTheCrawl)
{
    // {PageTitle} finds this entry through the item's referer; a referer with no entry gives
    // "unknown".
    FProject->UrlTitles()->AddOrSetValue(QStringLiteral("http://www.site.test/gallery/page.html"),
                                         QStringLiteral("Summer Trip"));
    // This entry is keyed by a download URL rather than a page. It becomes that file's {FileName}
    // even over the RenameTo "x.png", while a plain RenameTo beats the URL's last segment, and a
    // URL ending in '/' gives "index.html".
    FProject->UrlTitles()->AddOrSetValue(QStringLiteral("http://www.site.test/a/named.jpg"),
                                         QStringLiteral("given name"));
    const QString url = QStringLiteral("http://www.site.test/a/b/photo.jpg?id=42&Set=blue");
    const QString ref = QStringLiteral("http://www.site.test/gallery/page.html?cat=7");
    struct Case {
        const char *Template;
        QString Url;
        QString Referer;
        QString RenameTo;
        const char *Expected;
    } cases[] = {
        {"{UrlPath}", url, ref, {}, "\\a\\b"},
        {"{RefUrlPath}", url, ref, {}, "\\gallery"},
        {"{UrlParam:SET}", url, ref, {}, "blue"},
        {"{urlparam:id}", url, ref, {}, "42"},
        {"{RefUrlParam:cat}", url, ref, {}, "7"},
        {"{Domain}", url, ref, {}, "site.test"},
        {"{RefDomain}", url, QStringLiteral("http://WWW.Other.test/x"), {}, "other.test"},
        {"{FileType}", url, ref, {}, "image"},
        {"{PageTitle}", url, QStringLiteral("http://www.site.test/gallery/page.html"), {}, "Summer Trip"},
        {"{title}", url, QStringLiteral("http://www.site.test/gallery/page.html"), {}, "Summer Trip"},
        {"{PageTitle}", url, QStringLiteral("http://www.site.test/never-parsed.html"), {}, "unknown"},
        {"{FileName}", url, ref, {}, "photo.jpg"},
        {"{FileName}", url, ref, QStringLiteral("renamed.png"), "renamed.png"},
        {"{FileName}", QStringLiteral("http://www.site.test/a/named.jpg"), ref, QStringLiteral("x.png"),
         "given name"},
        {"{FileName}", QStringLiteral("http://www.site.test/a/"), ref, {}, "index.html"},
        {"{FileExt}", url, ref, {}, "jpg"},
        {"{FileExt}", url, ref, QStringLiteral("clip.mp4"), "mp4"},
        {"{AutoNo}", url, ref, {}, "#AutoNo#"},
        {"{DOMAIN}-{fileext}", url, ref, {}, "site.test-jpg"},
    };
    // A failing row reports its template and URL.
    for (const Case &c : cases)
        EXPECT_EQ(Expand(QString::fromLatin1(c.Template), c.Url, c.Referer, c.RenameTo),
                  QString::fromLatin1(c.Expected))
            << c.Template << " " << c.Url.toStdString();
}

// Only a known macro between a '{' and the next '}' is replaced; unknown names and unmatched
// braces stay as written. With two opening braces the inner pair is the macro, so "{{Domain}"
// gives "{site.test" and "{x{Domain}}" gives "{xsite.test}". An expanded value is not scanned
// again.
TEST_F(Naming, ExpansionKeepsWhatIsNoMacroAndNeverExpandsValues)
{
    const QString url = QStringLiteral("http://www.site.test/a/photo.jpg");
    const QString ref = QStringLiteral("http://www.site.test/a/page.html");
    // The referer's title is itself macro text, so {PageTitle} must insert "{Domain}" literally
    // instead of expanding it a second time.
    FProject->UrlTitles()->AddOrSetValue(ref, QStringLiteral("{Domain}"));
    struct Case {
        const char *Template;
        const char *Expected;
    } cases[] = {
        {"img{Size}", "img{Size}"},
        {"{Domain", "{Domain"},
        {"a}b{", "a}b{"},
        {"{{Domain}", "{site.test"},
        {"{x{Domain}}", "{xsite.test}"},
        {"{PageTitle}", "{Domain}"},
        {"{PageTitle}{FileExt}", "{Domain}jpg"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Expand(QString::fromLatin1(c.Template), url, ref), QString::fromLatin1(c.Expected))
            << c.Template;
}

// An item on the work link's host takes IntLinksPath and IntFileName; any other host takes
// ExtLinksPath and ExtFileName. For /a/b/c.jpg, "{Domain}\{UrlPath}" expands to "site.test\\a\b".
// The doubled backslash collapses and backslashes become '/', which gives FDest +
// "site.test/a/b/c.jpg".
TEST_F(Naming, FolderTemplatesUseInternalOrExternalSettings)
{
    FProject->Settings()->SetIntLinksPath(QStringLiteral("{Domain}\\{UrlPath}"));
    FProject->Settings()->SetExtLinksPath(QStringLiteral("external\\{Domain}"));
    FProject->Settings()->SetExtFileName(QStringLiteral("ext-{FileName}"));
    EXPECT_EQ(TargetPath(QStringLiteral("http://www.site.test/a/b/c.jpg")), FDest + "site.test/a/b/c.jpg");
    EXPECT_EQ(TargetPath(QStringLiteral("http://cdn.other.test/x/y.jpg")),
              FDest + "external/cdn.other.test/ext-y.jpg");
    // Default templates: everything straight into the destination.
    FProject->Settings()->SetIntLinksPath(QString());
    EXPECT_EQ(TargetPath(QStringLiteral("http://www.site.test/a/b/c.jpg")), FDest + "c.jpg");
    // Doubled separators and dashes of the expansion collapse.
    FProject->Settings()->SetIntLinksPath(QStringLiteral("x\\\\{UrlParam:q}\\\\y--z"));
    // The C++ literal holds "x\\{UrlParam:q}\\y--z". With q=a--b this becomes "x\\a--b\\y--z",
    // which is reduced to "x/a-b/y-z" before the file name is appended.
    EXPECT_EQ(TargetPath(QStringLiteral("http://www.site.test/c.jpg?q=a--b")), FDest + "x/a-b/y-z/c.jpg");
}

// Six titles are crossed with four URLs, 24 paths in all. Between them they put dot segments,
// percent-encoded dots and slashes, backslashes, absolute paths and a drive letter into the URL
// path, a query value and the page title. Every result must lie inside FDest, start with it, hold
// no "/../" and name a file rather than a folder.
TEST_F(Naming, NamesFromOutsideNeverLeaveTheDestination)
{
    FProject->Settings()->SetIntLinksPath(QStringLiteral("{UrlPath}\\{UrlParam:dir}\\{PageTitle}"));
    FProject->Settings()->SetIntFileName(QStringLiteral("{UrlParam:name}{FileName}"));
    const QString ref = QStringLiteral("http://www.site.test/page.html");
    const char *titles[] = {"../../../etc", "..", "/abs/olute", "%2e%2e/%2E%2e/x", "a\\..\\..\\b", "C:\\win"};
    const char *urls[] = {
        "http://www.site.test/a/%2e%2e/%2e%2e/%2e%2e/p.jpg?dir=../../..&name=../../x",
        "http://www.site.test/p.jpg?dir=%2e%2e%2f%2e%2e&name=..%2F..%2Fevil",
        "http://www.site.test/..%5c..%5c/p.jpg?dir=/etc&name=/etc/passwd",
        "http://www.site.test/p.jpg?dir=....//....//&name=.",
    };
    for (const char *title : titles) {
        // The same referer key is overwritten, so each inner pass sees only the current title.
        FProject->UrlTitles()->AddOrSetValue(ref, QString::fromLatin1(title));
        for (const char *url : urls) {
            const QString path = TargetPath(QString::fromLatin1(url), ref);
            EXPECT_TRUE(IsPathInside(FDest, path)) << title << " " << url << " -> " << path.toStdString();
            EXPECT_TRUE(path.startsWith(FDest)) << path.toStdString();
            EXPECT_FALSE(path.contains(QLatin1String("/../"))) << path.toStdString();
            EXPECT_FALSE(path.endsWith(QLatin1Char('/'))) << path.toStdString();
        }
    }
}

// The file name comes from {PageTitle}, so the extension has to be supplied separately. The URL's
// extension is appended when it is a known type (jpg, mp4) and nothing is appended when it is not
// (zzqq).
TEST_F(Naming, FileNamesGetAnExtensionOnlyWhenTheyLackAKnownOne)
{
    FProject->Settings()->SetIntFileName(QStringLiteral("{PageTitle}"));
    const QString page = QStringLiteral("http://www.site.test/p.html");
    FProject->UrlTitles()->AddOrSetValue(page, QStringLiteral("Sunset at sea"));
    struct Case {
        const char *Url;
        const char *Expected;
    } cases[] = {
        {"http://www.site.test/a/photo.jpg", "Sunset at sea.jpg"},
        {"http://www.site.test/a/clip.mp4", "Sunset at sea.mp4"},
        {"http://www.site.test/a/blob.zzqq", "Sunset at sea"}, // no known type: nothing added
    };
    for (const Case &c : cases) {
        auto item = Item(QString::fromLatin1(c.Url), page);
        EXPECT_EQ(FProject->TargetFileName(item.get()), QString::fromLatin1(c.Expected)) << c.Url;
    }
    // A title with a known extension of its own keeps it.
    FProject->UrlTitles()->AddOrSetValue(page, QStringLiteral("Sunset.png"));
    auto png = Item(QStringLiteral("http://www.site.test/a/photo.jpg"), page);
    // The title already ends in a known extension, so "Sunset.png" is kept even though the
    // download is photo.jpg.
    EXPECT_EQ(FProject->TargetFileName(png.get()), QStringLiteral("Sunset.png"));
    // Separators in a title never reach the file system.
    FProject->UrlTitles()->AddOrSetValue(page, QStringLiteral("a/../b"));
    // Each '/' in the title turns into '-', so "a/../b" becomes the single name "a-..-b", followed
    // by the ".jpg" of the URL.
    EXPECT_EQ(FProject->TargetFileName(png.get()), QStringLiteral("a-..-b.jpg"));
}

TEST_F(Naming, AutoNumbersCountPerTargetPathAndRestartWithTheRun)
{
    FProject->Settings()->SetIntFileName(QStringLiteral("img{AutoNo}"));
    FProject->Settings()->SetIntLinksPath(QStringLiteral("{UrlPath}"));
    EXPECT_EQ(TargetPath(QStringLiteral("http://www.site.test/a/x.jpg")), FDest + "a/img001.jpg");
    EXPECT_EQ(TargetPath(QStringLiteral("http://www.site.test/a/y.jpg")), FDest + "a/img002.jpg");
    EXPECT_EQ(TargetPath(QStringLiteral("http://www.site.test/b/y.jpg")), FDest + "b/img001.jpg");
    EXPECT_EQ(TargetPath(QStringLiteral("http://www.site.test/a/z.png")), FDest + "a/img001.png");
    EXPECT_EQ(TargetPath(QStringLiteral("http://www.site.test/a/w.jpg")), FDest + "a/img003.jpg");
    EXPECT_EQ(FProject->AutoFileNames()->Value(FDest + "a/img.jpg"), 3);

    // Only the first marker is numbered; numbers grow past three digits.
    FProject->AutoFileNames()->AddOrSetValue(QStringLiteral("/d/f#AutoNo#.jpg"), 999);
    EXPECT_EQ(FProject->ApplyAutoNumber(QStringLiteral("/d/#AutoNo#f#AutoNo#.jpg")), "/d/1000f#AutoNo#.jpg");
    // A path without a marker comes back unchanged, and no counter is touched.
    EXPECT_EQ(FProject->ApplyAutoNumber(QStringLiteral("/d/plain.jpg")), "/d/plain.jpg");

    FProject->AutoFileNames()->Clear(); // a fresh run
    EXPECT_EQ(TargetPath(QStringLiteral("http://www.site.test/a/x.jpg")), FDest + "a/img001.jpg");
}

// The same containment checks as above, now for the referer's path, its query values and its host,
// including a host written as ".."; the download URL itself is harmless.
TEST_F(Naming, RefererPartsNeverLeaveTheDestinationEither)
{
    FProject->Settings()->SetIntLinksPath(QStringLiteral("{RefUrlPath}\\{RefUrlParam:d}\\{RefDomain}"));
    FProject->Settings()->SetIntFileName(QStringLiteral("{RefUrlParam:n}{FileName}"));
    const char *referers[] = {
        "http://www.site.test/%2e%2e/%2e%2e/x/page.html?d=../../..&n=../../evil",
        "http://www.site.test/a/..%2f..%2f/page.html?d=%2e%2e%5c%2e%2e&n=..%5c..%5cx",
        "http://../../page.html?d=/etc&n=/etc/passwd",
        "http://www.site.test/page.html?d=....//....//&n=..",
    };
    for (const char *ref : referers) {
        const QString path =
            TargetPath(QStringLiteral("http://www.site.test/p.jpg"), QString::fromLatin1(ref));
        EXPECT_TRUE(IsPathInside(FDest, path)) << ref << " -> " << path.toStdString();
        EXPECT_FALSE(path.contains(QLatin1String("/../"))) << path.toStdString();
        EXPECT_FALSE(path.endsWith(QLatin1Char('/'))) << path.toStdString();
    }
}

} // namespace
