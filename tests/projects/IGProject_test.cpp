/*
 * Tests TIGProject: the index that names its file, and the project file written through
 * TParamStream and compared byte for byte with fixtures. It covers converting older files that
 * kept their crawl lists inside the project file, moving misnamed or clashing files to their index
 * name, the lazily loaded file list and its change tracking, and destination resolution. It also
 * checks memory use and kill safety while saving, and status and change bookkeeping. The working
 * files sit beside the project file under the same base name: .plp processed URLs, .plr frontier,
 * .plq queued links, .plt page titles, .pla auto numbers and .plf the file list. ProjectFiles
 * points the globals ProjectsDir and AppDataDir at temporary folders, so new projects, backups and
 * working files land there.
 */
#include "IGClasses.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "ParamStream.h"
#include "SplashStatus.h"
#include "TestUtil.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <random>

namespace
{

// Fixture folder, taken from the PELMORA_TEST_DATA build definition.
const QString DataDir = QStringLiteral(PELMORA_TEST_DATA);

// The whole contents of a fixture file, used for byte comparisons.
QByteArray Fixture(const QString &name)
{
    return testutil::ReadFileBytes(DataDir + QLatin1Char('/') + name);
}

QStringList Items(const TStrList *list)
{
    return list->ToStringList();
}

// The 4 value bytes of the "InternalIndex" record.
qsizetype IndexValueAt(const QByteArray &bytes)
{
    // The record name, its terminating zero and the four bytes written after it. The offset just
    // past them is where the index value starts, or -1 when the record is missing.
    const QByteArray key = QByteArrayLiteral("InternalIndex") + '\0' + QByteArray("\x01\0\0\0", 4);
    const qsizetype at = bytes.indexOf(key);
    return at < 0 ? -1 : at + key.size();
}

class ProjectFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both globals are saved before they are pointed at this test's folders, and TearDown
        // restores them.
        FOldProjectsDir = ProjectsDir;
        FOldAppDataDir = AppDataDir;
        ProjectsDir = FDir.path() + QLatin1Char('/');
        AppDataDir = FApp.path() + QLatin1Char('/');
    }
    void TearDown() override
    {
        ProjectsDir = FOldProjectsDir;
        AppDataDir = FOldAppDataDir;
    }

    QString Path(const QString &name) const { return FDir.filePath(name); }
    // Copies a fixture under a chosen file name, which matters because a project's file name is
    // tied to its index.
    QString CopyFixture(const QString &fixture, const QString &name) const
    {
        EXPECT_TRUE(testutil::WriteFileBytes(Path(name), Fixture(fixture)));
        return Path(name);
    }

    QTemporaryDir FDir;
    // The AppDataDir for the test; the legacy conversion writes its backup here.
    QTemporaryDir FApp;
    QString FOldProjectsDir;
    QString FOldAppDataDir;
};

} // namespace

// File names are the index in eight upper-case hex digits, zero-padded. 100 gives "00000064", and
// 0x7FFFFF37 + 99 gives "7FFFFF9A", the largest index NewProjectDefaults accepts.
TEST(Project, IndexNamesTheProjectFile)
{
    struct Case {
        int32_t index;
        const char *name;
    } cases[] = {
        {100, "00000064"}, {255, "000000FF"}, {0x7FFFFF37 + 99, "7FFFFF9A"}, {0x1234ABCD, "1234ABCD"}};
    for (const Case &c : cases)
        EXPECT_EQ(TIGProject::IndexToFileName(c.index), QString::fromLatin1(c.name));
}

// A fresh project takes an index from 100 to 0x7FFFFF37 + 99 and is named by IndexToFileName
// inside ProjectsDir. It starts stopped and changed, with no owner, no manager and no file list
// loaded.
TEST_F(ProjectFiles, NewProjectDefaults)
{
    int changes = 0;
    TIGProject project;
    project.OnChangeStatus = [&](TIGProject *) { ++changes; };
    EXPECT_GE(project.Index(), 100);
    EXPECT_LE(project.Index(), 0x7FFFFF37 + 99);
    EXPECT_EQ(project.BaseFileName(), ProjectsDir + TIGProject::IndexToFileName(project.Index()));
    EXPECT_EQ(project.Status(), psStopped);
    EXPECT_TRUE(project.Changed());
    EXPECT_EQ(project.RepositoryId(), 0);
    EXPECT_EQ(project.Owner(), nullptr);
    EXPECT_EQ(project.DownloadManager(), nullptr);
    EXPECT_FALSE(project.Started());
    EXPECT_FALSE(project.IsFileListLoaded());
    EXPECT_TRUE(project.ResumeUrls()->ImagesAreFirst());
    EXPECT_TRUE(project.Settings()->ScanImageLinks());
    EXPECT_FALSE(project.CanRestart());
    EXPECT_EQ(project.QueuedLinksCount(), 0);
    // Setting the status the project already has fires no OnChangeStatus event.
    project.SetStatus(psStopped);
    EXPECT_EQ(changes, 0);
}

// Five hundred projects alive at once each get a distinct index, so no two would share a file
// name.
TEST_F(ProjectFiles, ProjectsMadeTogetherGetDifferentIndexes)
{
    std::vector<std::unique_ptr<TIGProject>> projects;
    QSet<int32_t> indexes;
    for (int i = 0; i < 500; ++i) {
        projects.push_back(std::make_unique<TIGProject>());
        indexes.insert(projects.back()->Index());
    }
    EXPECT_EQ(indexes.size(), 500);
}

// The index differs from run to run, so it is read back from the file and checked against the
// project. It is then overwritten with 100, the fixture's value, before the byte comparison. A
// successful save also clears Changed.
TEST_F(ProjectFiles, NewProjectFileIsByteExact)
{
    TIGProject project;
    project.Settings()->SetCustomScript(QStringLiteral("x"));
    project.SaveToFile(Path("p"));
    EXPECT_FALSE(project.Changed());
    QByteArray bytes = testutil::ReadFileBytes(Path("p"));
    const qsizetype at = IndexValueAt(bytes);
    ASSERT_GE(at, 0);
    int32_t stored = 0;
    memcpy(&stored, bytes.constData() + at, 4);
    EXPECT_EQ(stored, project.Index());
    bytes.replace(at, 4, QByteArray("\x64\0\0\0", 4));
    EXPECT_EQ(bytes, Fixture("project_new.bin"));
}

TEST_F(ProjectFiles, FullProjectFileRoundTrip)
{
    // Copied under its index name, so the load needs no rename.
    const QString file = CopyFixture("project_full.bin", "1234ABCD");
    TIGProject project;
    project.LoadFromFile(file);
    EXPECT_EQ(project.Index(), 0x1234ABCD);
    EXPECT_EQ(project.BaseFileName(), file);
    EXPECT_EQ(project.Title(), QStringLiteral("Cats — Ünïcode"));
    EXPECT_EQ(project.DestinationDir(), QStringLiteral("/pics/Cats/"));
    EXPECT_EQ(Items(project.StartUrls()),
              (QStringList{"http://cats.test/gallery/", "http://cats.test/p[1-3].html"}));
    EXPECT_EQ(project.Status(), psStarted);
    EXPECT_TRUE(project.ManualLogin());
    // Sizes beyond 32 bits come back intact, and TotalSize is the sum of the file and page sizes.
    EXPECT_EQ(project.TotalFileSize(), 0x123456789A);
    EXPECT_EQ(project.TotalPageSize(), 5000000000LL);
    EXPECT_EQ(project.TotalSize(), 0x123456789A + 5000000000LL);
    EXPECT_EQ(project.TotalCount(), 10);
    EXPECT_EQ(project.FileCount(), 7);
    EXPECT_EQ(project.RepositoryId(), 42);
    EXPECT_TRUE(project.ReadyToContribute());
    TIGProjectSettings *s = project.Settings();
    EXPECT_EQ(s->IntLinksPath(), QStringLiteral("{Domain}\\{UrlPath}"));
    EXPECT_EQ(s->ScanDepth(), 2147483647);
    EXPECT_TRUE(s->IgnoreMainPage());
    EXPECT_FALSE(s->ScanImageLinks());
    EXPECT_TRUE(s->FirstScanWebsite());
    EXPECT_EQ(s->PageParser(), ppChromium);
    EXPECT_FALSE(s->ChromiumStrictMode());
    EXPECT_TRUE(s->HandleMultiPage());
    EXPECT_EQ(Items(s->ExcludeFilters()), (QStringList{":regex: \\d{3}\\.jpg$", "banner"}));
    EXPECT_EQ(Items(s->MimeTypes()), (QStringList{"image/jpeg", "video/mp4"}));
    EXPECT_EQ(s->CustomScript(), QStringLiteral("parser.parsePageDef();\r\n"));
    // LoadFromFile reads only the project file; the list waits for the first FileList call. Saving
    // the unchanged project reproduces the fixture.
    EXPECT_FALSE(project.IsFileListLoaded());

    project.SaveToFile(Path("again"));
    EXPECT_EQ(testutil::ReadFileBytes(Path("again")), Fixture("project_full.bin"));
}

// What the window said of the last run is kept in the project file while
// there is something to keep; without it the file is the one the older
// versions wrote, and they read a file with it as before.
TEST_F(ProjectFiles, LastRunMessageIsKeptOnlyWhileThereIsOne)
{
    const QString file = CopyFixture("project_full.bin", "1234ABCD");
    TIGProject project;
    project.LoadFromFile(file);
    EXPECT_EQ(project.RunMessage(), QString());
    EXPECT_EQ(project.RunDetails(), QString());
    // Changed is cleared first, so the next expectation shows that SetRunMessage itself marks the
    // project changed.
    project.SetChanged(false);
    const QString Message =
        QStringLiteral("\"Cats\" is stopped. The file \"ä.jpg\" did not fit on disk /mnt/.");
    const QString Details =
        QStringLiteral("http://cats.test/a.jpg: HTTP 404\nhttp://cats.test/b.jpg: HTTP 404");
    project.SetRunMessage(Message, Details);
    EXPECT_TRUE(project.Changed());
    // Saved over the copy, which the second project then reads.
    project.SaveToFile(file);

    TIGProject again;
    again.LoadFromFile(file);
    EXPECT_EQ(again.RunMessage(), Message);
    EXPECT_EQ(again.RunDetails(), Details);
    EXPECT_EQ(again.Title(), QStringLiteral("Cats — Ünïcode"));
    EXPECT_TRUE(again.Settings()->HandleMultiPage());

    // A reader that knows none of the two keys reads the others.
    {
        // A stream that knows only three keys. The records it does not know, the two new ones
        // among them, are skipped, and the three are still found.
        TParamStream Older;
        QString Title;
        int32_t Repository = 0;
        bool MultiPage = false;
        Older.AddParam(QStringLiteral("Title"), ptString, &Title);
        Older.AddParam(QStringLiteral("RepositoryId"), ptInteger, &Repository);
        Older.AddParam(QStringLiteral("HandleMultiPage"), ptBoolean, &MultiPage);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        Older.LoadFromStream(&f);
        EXPECT_EQ(Title, QStringLiteral("Cats — Ünïcode"));
        EXPECT_EQ(Repository, 42);
        EXPECT_TRUE(MultiPage);
    }

    // A file without the keys clears what the object held.
    again.LoadFromFile(CopyFixture("project_full.bin", "1234ABCD"));
    EXPECT_EQ(again.RunMessage(), QString());
    EXPECT_EQ(again.RunDetails(), QString());

    // Cleared, the file is the older one again.
    project.SetRunMessage(QString(), QString());
    EXPECT_TRUE(project.Changed());
    project.SaveToFile(Path("again"));
    EXPECT_EQ(testutil::ReadFileBytes(Path("again")), Fixture("project_full.bin"));
}

// Loading a legacy file renames it to its index name and backs up the original under AppDataDir.
// It also moves the crawl lists out of the project file into working files, which leaves the
// in-memory lists empty.
TEST_F(ProjectFiles, LegacyProjectIsConvertedAndItsMisnamedFileReplaced)
{
    const QString file = CopyFixture("project_legacy.bin", "project.old");
    QStringList splash;
    // The splash handler records each status text in order; it is cleared right after the load so
    // that later tests are unaffected.
    SetSplashStatusHandler([&](const QString &Text) { splash << Text; });
    TIGProject project;
    project.LoadFromFile(file);
    SetSplashStatusHandler({});
    const QString quoted = "\"" + project.Title() + "\"...";
    // Three splash texts arrive in this order: loading, backing up, converting; the first and last
    // quote the title.
    EXPECT_EQ(splash,
              QStringList({"Loading\n" + quoted, "Backing up project files...", "Converting\n" + quoted}));
    // The legacy file holds index 100, so it becomes "00000064" and "project.old" is gone.
    EXPECT_EQ(project.Index(), 100);
    EXPECT_FALSE(QFile::exists(file));
    const QString base = Path("00000064");
    EXPECT_TRUE(QFile::exists(base));
    EXPECT_EQ(project.BaseFileName(), base);
    EXPECT_FALSE(project.Settings()->ScanImageLinks());
    EXPECT_FALSE(project.Settings()->IgnoreMainPage()); // "IgnoreMainPages" is the template's key
    EXPECT_EQ(project.ProcessedUrls()->Count(), 0);
    EXPECT_EQ(project.ResumeUrls()->Count(), 0);
    EXPECT_EQ(testutil::ReadFileBytes(base + ".plp"), Fixture("legacy.plp"));
    EXPECT_EQ(testutil::ReadFileBytes(base + ".plr"), Fixture("legacy.plr"));
    EXPECT_EQ(testutil::ReadFileBytes(base + ".plq"), Fixture("legacy.plq"));
    // The titles and auto-number files are created empty, so the crawl files exist as a full set.
    EXPECT_EQ(testutil::ReadFileBytes(base + ".plt"), QByteArray());
    EXPECT_EQ(testutil::ReadFileBytes(base + ".pla"), QByteArray());
    EXPECT_EQ(testutil::ReadFileBytes(base + ".plf"), Fixture("legacy.plf"));
    EXPECT_FALSE(project.IsFileListLoaded());
    // FileCount and TotalFileCount of 2 come from the converted file list, even though the list is
    // not loaded.
    EXPECT_EQ(project.FileCount(), 2);
    EXPECT_EQ(project.TotalFileCount(), 2);
    EXPECT_TRUE(project.CanRestart());
    EXPECT_TRUE(QFile::exists(AppDataDir + "Projects.backup/project.old"));

    const QByteArray saved = testutil::ReadFileBytes(base);
    // None of the four legacy keys is written back.
    for (const char *key : {"ProcessedUrls", "ResumeUrls", "ImageFileNames", "ImageUrls"})
        EXPECT_FALSE(saved.contains(key)) << key;
    // The searched bytes include what surrounds each name, so the template's "IgnoreMainPages" and
    // the project's "IgnoreMainPage" are told apart; only the project's key is saved.
    EXPECT_FALSE(saved.contains(QByteArray("\x10\0\0\0IgnoreMainPages", 19)));
    EXPECT_TRUE(saved.contains(QByteArray("\x0F\0\0\0IgnoreMainPage\0", 19)));
    EXPECT_TRUE(saved.contains("ScanImageLinks"));

    // The frontier reads back from its working file.
    TResumeUrls frontier;
    // The converted frontier reads back as UTF-8 with a BOM: two entries, one of them counted
    // among the top images.
    frontier.LoadFromFile(base + ".plr", seUtf8Bom);
    EXPECT_EQ(frontier.Count(), 2);
    EXPECT_EQ(frontier.TopImagesCount(), 1);
}

// A copied project file names the index of another project: the copy gets an
// index of its own, so that saving it never overwrites the other project.
TEST_F(ProjectFiles, MisnamedCopyOfATakenIndexGetsItsOwnIndex)
{
    // The first project owns index 100 and stays loaded while the copy is opened.
    CopyFixture("project_new.bin", "00000064");
    TIGProject first;
    first.LoadFromFile(Path("00000064"));
    const QString copy = CopyFixture("project_full.bin", "project.old");
    // Side files of the copy, a file list and a .db3 file, which must follow it to its new name.
    ASSERT_TRUE(testutil::WriteFileBytes(copy + ".plf", Fixture("legacy.plf")));
    ASSERT_TRUE(testutil::WriteFileBytes(copy + ".db3", "store"));
    // Same index as the first project.
    QByteArray bytes = Fixture("project_full.bin");
    // The copy now claims index 100 too.
    bytes.replace(IndexValueAt(bytes), 4, QByteArray("\x64\0\0\0", 4));
    ASSERT_TRUE(testutil::WriteFileBytes(copy, bytes));

    TIGProject project;
    project.LoadFromFile(copy);
    EXPECT_EQ(first.Index(), 100);
    // The copy gets a new index, and its file and side files move to that name. The first
    // project's file is left exactly as it was.
    EXPECT_NE(project.Index(), 100);
    const QString base = Path(TIGProject::IndexToFileName(project.Index()));
    EXPECT_EQ(project.BaseFileName(), base);
    EXPECT_FALSE(QFile::exists(copy));
    EXPECT_EQ(testutil::ReadFileBytes(Path("00000064")), Fixture("project_new.bin"));
    EXPECT_EQ(testutil::ReadFileBytes(base + ".plf"), Fixture("legacy.plf"));
    EXPECT_EQ(testutil::ReadFileBytes(base + ".db3"), QByteArray("store"));
    // Reloading under the new name shows that the new index was written into the file.
    TIGProject reloaded;
    reloaded.LoadFromFile(base);
    EXPECT_EQ(reloaded.Title(), QStringLiteral("Cats — Ünïcode"));
    EXPECT_EQ(reloaded.Index(), project.Index());

    // The same file loaded while its first project is still alive also moves.
    const QString second = CopyFixture("project_new.bin", "second.old");
    TIGProject twin;
    twin.LoadFromFile(second);
    EXPECT_NE(twin.Index(), 100);
    EXPECT_FALSE(QFile::exists(second));
    EXPECT_EQ(testutil::ReadFileBytes(Path("00000064")), Fixture("project_new.bin"));
}

// Project files are saved under upper-case hex digits; a file spelt in lower
// case moves there instead of leaving two spellings of one project.
TEST_F(ProjectFiles, LowerCaseFileNameMovesToTheUpperCaseName)
{
    // "1234abcd" parses to the same index as "1234ABCD"; the file moves to the upper-case name
    // with its bytes unchanged.
    const QString lower = CopyFixture("project_full.bin", "1234abcd");
    TIGProject project;
    project.LoadFromFile(lower);
    EXPECT_EQ(project.Index(), 0x1234ABCD);
    EXPECT_EQ(project.BaseFileName(), Path("1234ABCD"));
    EXPECT_FALSE(QFile::exists(lower));
    EXPECT_EQ(testutil::ReadFileBytes(Path("1234ABCD")), Fixture("project_full.bin"));
}

// Three file names cannot be paired with two URLs, so no file list is made and FileCount stays 0.
// Both keys are still dropped on the next save.
TEST_F(ProjectFiles, UnequalLegacyFileListsConvertNothing)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        TParamStream ps(&buffer);
        TStrList names, urls;
        names.SetTextStr(QStringLiteral("a\r\nb\r\nc\r\n"));
        urls.SetTextStr(QStringLiteral("u1\r\nu2\r\n"));
        ps.WriteInteger(QStringLiteral("InternalIndex"), 200);
        ps.WriteStrings(QStringLiteral("ImageFileNames"), &names);
        ps.WriteStrings(QStringLiteral("ImageUrls"), &urls);
    }
    ASSERT_TRUE(testutil::WriteFileBytes(Path("000000C8"), buffer.data()));
    TIGProject project;
    project.LoadFromFile(Path("000000C8"));
    EXPECT_FALSE(QFile::exists(Path("000000C8.plf")));
    EXPECT_EQ(project.FileCount(), 0);
    project.SaveToFile(Path("000000C8"));
    const QByteArray saved = testutil::ReadFileBytes(Path("000000C8"));
    EXPECT_FALSE(saved.contains("ImageFileNames"));
    EXPECT_FALSE(saved.contains("ImageUrls"));
}

// Each legacy key alone: what reaches the working files, and that none of
// them is written back.
TEST_F(ProjectFiles, LegacyKeysOneByOne)
{
    const QByteArray bom("\xEF\xBB\xBF");
    // What the frontier file holds when the frontier is empty. The same trailer ends the one-entry
    // frontier in WorkingFilesAreWrittenAndDeleted.
    const QByteArray emptyFrontier = bom + "ImageCount\r\nImageCount\r\n00000000\r\n";
    // Processed URLs alone also produce an empty frontier file, and a frontier alone produces a
    // .plp holding only the BOM. Only paired names and URLs produce a .plf and a file count; names
    // without URLs produce nothing.
    struct Case {
        const char *name;
        QStringList processed, resume, names, urls;
        QByteArray plp, plr, plf; // empty: the file must not exist
        int fileCount;
    } cases[] = {
        {"plain file", {}, {}, {}, {}, {}, {}, {}, 0},
        {"processed URLs",
         {"http://old.test/a"},
         {},
         {},
         {},
         bom + "http://old.test/a\r\n",
         emptyFrontier,
         {},
         0},
        {"frontier",
         {},
         {"http://old.test/p.html", "http://old.test/", "3", "ImageCount", "ImageCount", "00000000"},
         {},
         {},
         bom,
         bom + "http://old.test/p.html\r\nhttp://old.test/\r\n3\r\nImageCount\r\nImageCount\r\n00000000\r\n",
         {},
         0},
        {"file names and URLs",
         {},
         {},
         {"/pics/n1.jpg"},
         {"http://old.test/n1.jpg"},
         {},
         {},
         bom + "/pics/n1.jpg\r\nhttp://old.test/n1.jpg\r\n00000000\r\n00000000\r\n",
         1},
        {"file names without URLs", {}, {}, {"/pics/n1.jpg"}, {}, {}, {}, {}, 0},
    };
    // The index is pre-incremented, so the first case uses 0x101 and each case gets its own file.
    int32_t index = 0x100;
    for (const Case &c : cases) {
        const QString file = Path(TIGProject::IndexToFileName(++index));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        {
            TParamStream ps(&buffer);
            ps.WriteInteger(QStringLiteral("InternalIndex"), index);
            // FileCount is written as 0, so a count of 1 can only come from the converted list.
            ps.WriteInteger(QStringLiteral("FileCount"), 0);
            TStrList processed, resume, names, urls;
            processed.SetTextStr(c.processed.join("\r\n"));
            resume.SetTextStr(c.resume.join("\r\n"));
            names.SetTextStr(c.names.join("\r\n"));
            urls.SetTextStr(c.urls.join("\r\n"));
            // Only non-empty lists are written, so the "plain file" case has no legacy key at all.
            if (!c.processed.isEmpty())
                ps.WriteStrings(QStringLiteral("ProcessedUrls"), &processed);
            if (!c.resume.isEmpty())
                ps.WriteStrings(QStringLiteral("ResumeUrls"), &resume);
            if (!c.names.isEmpty())
                ps.WriteStrings(QStringLiteral("ImageFileNames"), &names);
            if (!c.urls.isEmpty())
                ps.WriteStrings(QStringLiteral("ImageUrls"), &urls);
        }
        ASSERT_TRUE(testutil::WriteFileBytes(file, buffer.data()));
        TIGProject project;
        project.LoadFromFile(file);
        EXPECT_EQ(project.ProcessedUrls()->Count(), 0) << c.name;
        EXPECT_EQ(project.ResumeUrls()->Count(), 0) << c.name;
        EXPECT_EQ(project.FileCount(), c.fileCount) << c.name;
        // References to the expected bytes of each file, not copies.
        const struct {
            const char *ext;
            const QByteArray &bytes;
        } files[] = {{".plp", c.plp}, {".plr", c.plr}, {".plf", c.plf}};
        for (const auto &f : files) {
            if (f.bytes.isEmpty())
                EXPECT_FALSE(QFile::exists(file + f.ext)) << c.name << f.ext;
            else
                EXPECT_EQ(testutil::ReadFileBytes(file + f.ext), f.bytes) << c.name << f.ext;
        }
        // The crawl files come as a set: a frontier file alone would offer a resume.
        for (const char *ext : {".plq", ".plt", ".pla"})
            EXPECT_EQ(QFile::exists(file + ext), !c.plr.isEmpty()) << c.name << ext;
        // A resume is offered exactly when a frontier file was written.
        EXPECT_EQ(project.CanRestart(), !c.plr.isEmpty()) << c.name;

        // Saving again shows that the legacy keys are not written back.
        project.SaveToFile(file);
        const QByteArray saved = testutil::ReadFileBytes(file);
        for (const char *key : {"ProcessedUrls", "ResumeUrls", "ImageFileNames", "ImageUrls"})
            EXPECT_FALSE(saved.contains(key)) << c.name << key;
    }
}

// A stored TotalFileCount of 0 falls back to FileCount; any other stored value is kept, even when
// FileCount is 0.
TEST_F(ProjectFiles, TotalFileCountFallsBackToTheFileCount)
{
    struct Case {
        int32_t total, count, expected;
    } cases[] = {{0, 5, 5}, {3, 5, 3}, {0, 0, 0}, {7, 0, 7}};
    for (const Case &c : cases) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        {
            TParamStream ps(&buffer);
            ps.WriteInteger(QStringLiteral("InternalIndex"), 600);
            ps.WriteInteger(QStringLiteral("TotalFileCount"), c.total);
            ps.WriteInteger(QStringLiteral("FileCount"), c.count);
        }
        ASSERT_TRUE(testutil::WriteFileBytes(Path("00000258"), buffer.data()));
        TIGProject project;
        project.LoadFromFile(Path("00000258"));
        EXPECT_EQ(project.TotalFileCount(), c.expected) << c.total << " " << c.count;
        EXPECT_EQ(project.FileCount(), c.count);
    }
}

// Without a FileCount record, the count is taken by reading the .plf once. FileCount is 2 while
// the list stays unloaded, TotalFileCount stays 0, and the file is not rewritten.
TEST_F(ProjectFiles, FileWithoutCountCountsItsFileListOnce)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        TParamStream ps(&buffer);
        ps.WriteInteger(QStringLiteral("InternalIndex"), 300);
    }
    const QString file = Path("0000012C");
    ASSERT_TRUE(testutil::WriteFileBytes(file, buffer.data()));
    ASSERT_TRUE(testutil::WriteFileBytes(file + ".plf", Fixture("legacy.plf")));
    TIGProject project;
    project.LoadFromFile(file);
    EXPECT_FALSE(project.IsFileListLoaded());
    EXPECT_EQ(project.FileCount(), 2);
    EXPECT_EQ(project.TotalFileCount(), 0);
    EXPECT_EQ(testutil::ReadFileBytes(file + ".plf"), Fixture("legacy.plf"));
    // The first FileList call loads the list.
    TFileList *list = project.FileList();
    ASSERT_TRUE(project.IsFileListLoaded());
    EXPECT_EQ(list->Count(), 2);
    EXPECT_EQ(list->GetUrl(list->IndexOf(QStringLiteral("/pics/Old/y.jpg"))),
              QStringLiteral("http://old.test/y.jpg"));
}

// Whether the project found a file on disk or downloaded it, and the file's
// size, go with the file list through a save and a new load. A list written
// before that reads as the project's own files of no known size, and the
// paths another project could share are answered from that project's list,
// loaded or not.
TEST_F(ProjectFiles, FoundMarksAndSizesLiveInTheFileListAndOldListsAreOwnFiles)
{
    // ListedByOthers below asks every project in this collection except the one it is given.
    TIGProjects projects;
    auto *own = new TIGProject;
    projects.Add(own);
    own->SetDestinationDir(QStringLiteral("/pics/Old/"));
    // The arguments after the URL line up with the checks below: the seventh sets the found mark,
    // and the last is the file's size.
    own->FileList()->AddRec(QStringLiteral("/pics/Old/x.jpg"), QStringLiteral("http://old.test/x.jpg"),
                            QString(), 0, 0, true, false, 4096);
    own->FileList()->AddRec(QStringLiteral("/pics/Old/found.jpg"),
                            QStringLiteral("http://old.test/found.jpg"), QString(), 0, 0, false, true, 777);
    own->SaveToFile(own->BaseFileName());
    // SaveAndFreeFileList writes the list and unloads it, so the reload has to read the marks and
    // sizes from disk.
    own->SaveAndFreeFileList();
    ASSERT_FALSE(own->IsFileListLoaded());

    TIGProject reloaded;
    reloaded.LoadFromFile(own->BaseFileName());
    TFileList *list = reloaded.FileList();
    const int x = list->IndexOf(QStringLiteral("/pics/Old/x.jpg"));
    const int found = list->IndexOf(QStringLiteral("/pics/Old/found.jpg"));
    ASSERT_GE(x, 0);
    ASSERT_GE(found, 0);
    EXPECT_FALSE(list->GetIsFound(x));
    EXPECT_TRUE(list->FileSizeMatches(x, 4096));
    EXPECT_TRUE(list->GetIsFound(found));
    EXPECT_TRUE(list->FileSizeMatches(found, 777));
    // Sizes must match exactly; 778 does not match 777.
    EXPECT_FALSE(list->FileSizeMatches(found, 778));

    // The list of an earlier version: the same paths, no marks.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        TParamStream ps(&buffer);
        // Index 300 names the file "0000012C".
        ps.WriteInteger(QStringLiteral("InternalIndex"), 300);
        ps.WriteString(QStringLiteral("DestDir"), QStringLiteral("/pics/Old/"));
    }
    const QString file = Path("0000012C");
    ASSERT_TRUE(testutil::WriteFileBytes(file, buffer.data()));
    ASSERT_TRUE(testutil::WriteFileBytes(file + ".plf", Fixture("legacy.plf")));
    auto *old = new TIGProject;
    projects.Add(old);
    old->LoadFromFile(file);
    ASSERT_EQ(old->DestinationDir(), QStringLiteral("/pics/Old/"));
    TFileList *oldList = old->FileList();
    ASSERT_EQ(oldList->Count(), 2);
    // Entries of the older list are not found and have no known size, so no size matches them, not
    // even 0.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(oldList->GetIsFound(i));
        EXPECT_FALSE(oldList->IsFileSizeKnown(i));
        EXPECT_FALSE(oldList->FileSizeMatches(i, 0));
    }
    old->SaveAndFreeFileList();

    // Asked of the other project's list on disk, then in memory; a project
    // elsewhere is not asked.
    auto *elsewhere = new TIGProject;
    projects.Add(elsewhere);
    elsewhere->SetDestinationDir(QStringLiteral("/other/"));
    // This project lists found.jpg, but its folder /other/ neither contains /pics/Old/ nor lies
    // inside it.
    elsewhere->FileList()->AddRec(QStringLiteral("/pics/Old/found.jpg"), QString(), QString(), 0, 0, false);
    const QStringList ownFiles{QStringLiteral("/pics/Old/x.jpg"), QStringLiteral("/pics/Old/found.jpg"),
                               QStringLiteral("/pics/Old/z.jpg")};
    // Of own's three paths, only x.jpg is listed by old, whose list is read from disk to answer.
    EXPECT_EQ(projects.ListedByOthers(own, ownFiles), QSet<QString>{QStringLiteral("/pics/Old/x.jpg")});
    // Answering from disk does not leave old's list loaded, and loading it gives the same answer.
    EXPECT_FALSE(old->IsFileListLoaded());
    old->FileList();
    EXPECT_EQ(projects.ListedByOthers(own, ownFiles), QSet<QString>{QStringLiteral("/pics/Old/x.jpg")});
    // A project inside the folder, or around it, is asked.
    elsewhere->SetDestinationDir(QStringLiteral("/pics/"));
    EXPECT_EQ(projects.ListedByOthers(own, ownFiles),
              (QSet<QString>{QStringLiteral("/pics/Old/x.jpg"), QStringLiteral("/pics/Old/found.jpg")}));
    // Asked on behalf of old, the other projects list found.jpg.
    EXPECT_EQ(projects.ListedByOthers(old, {QStringLiteral("/pics/Old/found.jpg")}),
              QSet<QString>{QStringLiteral("/pics/Old/found.jpg")});

    // A list that cannot be read may list whatever lies in its project's folder.
    auto *damaged = new TIGProject;
    projects.Add(damaged);
    damaged->SetDestinationDir(QStringLiteral("/pics/Old/sub/"));
    // A directory created at the .plf path makes damaged's list unreadable. q.jpg, inside its
    // folder /pics/Old/sub/, is counted as listed; z.jpg, outside that folder, is not.
    ASSERT_TRUE(QDir().mkpath(damaged->WorkingFileName(QStringLiteral(".plf"))));
    EXPECT_EQ(projects.ListedByOthers(
                  own, {QStringLiteral("/pics/Old/sub/q.jpg"), QStringLiteral("/pics/Old/z.jpg")}),
              QSet<QString>{QStringLiteral("/pics/Old/sub/q.jpg")});
}

// Adding a record marks the project changed, and the next save writes the .plf: a BOM, then the
// path, the URL and two eight-digit hex fields for each record, each line ending in CRLF.
TEST_F(ProjectFiles, FileListIsSavedOnlyWhenChanged)
{
    TIGProject project;
    TFileList *list = project.FileList();
    EXPECT_EQ(list->Count(), 0);
    project.SetChanged(false);
    list->AddRec(QStringLiteral("/d/a.jpg"), QStringLiteral("http://x.test/a.jpg"), QString(), 10, 20, true);
    EXPECT_TRUE(project.Changed());
    project.SaveToFile(project.BaseFileName());
    const QString plf = project.WorkingFileName(".plf");
    EXPECT_EQ(testutil::ReadFileBytes(plf),
              QByteArray("\xEF\xBB\xBF/d/a.jpg\r\nhttp://x.test/a.jpg\r\n8000000A\r\n00000014\r\n"));
    // With the file deleted, a second save that does not bring it back shows that an unchanged
    // list is not rewritten.
    QFile::remove(plf);
    project.SaveToFile(project.BaseFileName());
    EXPECT_FALSE(QFile::exists(plf)); // unchanged since the last save
    EXPECT_EQ(project.FileCount(), 1);
}

// Moving away from a project saves and frees its file list. A list that was
// only read (its thumbnails placed in the .thumbs file, which is not part of
// the saved text) is not written again; any change to what is saved is.
TEST_F(ProjectFiles, FreeingTheFileListRewritesItOnlyWhenSomethingSavedChanged)
{
    struct Case {
        const char *What;
        std::function<void(TFileList &)> Change;
        bool Rewritten;
    };
    // Each case names what it changes, and Rewritten says whether freeing must write the .plf
    // again. Setting a field to its current value counts as no change.
    const std::vector<Case> cases = {
        {"nothing", [](TFileList &) {}, false},
        {"thumbnail positions",
         [](TFileList &l) {
             l.SetThumbPos(0, 4096);
             l.SetThumbPos(1, -2);
         },
         false},
        {"same width again", [](TFileList &l) { l.SetWidth(0, l.GetWidth(0)); }, false},
        {"width", [](TFileList &l) { l.SetWidth(0, 11); }, true},
        {"height", [](TFileList &l) { l.SetHeight(1, 7); }, true},
        {"favourite", [](TFileList &l) { l.SetIsFav(1, true); }, true},
        {"viewed", [](TFileList &l) { l.SetIsNew(0, false); }, true},
        {"URL", [](TFileList &l) { l.SetUrl(1, QStringLiteral("http://x.test/other.jpg")); }, true},
        {"new file",
         [](TFileList &l) { l.AddRec(QStringLiteral("/d/c.jpg"), QString(), QString(), 1, 1, true); }, true},
        {"deleted file", [](TFileList &l) { l.Delete(0); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        TIGProject project;
        TFileList *list = project.FileList();
        list->AddRec(QStringLiteral("/d/a.jpg"), QStringLiteral("http://x.test/a.jpg"), QString(), 10, 20,
                     true);
        list->AddRec(QStringLiteral("/d/b.jpg"), QStringLiteral("http://x.test/b.jpg"), QString(), 30, 40,
                     false);
        // Saved and freed, so the list reloaded below starts with nothing pending.
        project.SaveToFile(project.BaseFileName());
        project.SaveAndFreeFileList();
        ASSERT_FALSE(project.IsFileListLoaded());

        project.LoadFileList();
        list = project.FileList();
        ASSERT_EQ(list->Count(), 2);
        // Cleared after the load, so Changed afterwards reflects only the case's change.
        project.SetChanged(false);
        c.Change(*list);
        // The expected content is the BOM plus the list text after the change, taken before the
        // list is freed.
        const QByteArray expected = QByteArray("\xEF\xBB\xBF") + list->Text().toUtf8();
        EXPECT_EQ(project.Changed(), c.Rewritten);
        // A rewrite would bring the file back.
        const QString plf = project.WorkingFileName(".plf");
        // With the file deleted, its reappearance is the proof of a rewrite.
        ASSERT_TRUE(QFile::remove(plf));
        project.SaveAndFreeFileList();
        EXPECT_EQ(QFile::exists(plf), c.Rewritten);
        if (c.Rewritten)
            EXPECT_EQ(testutil::ReadFileBytes(plf), expected);
    }
}

// A save into a missing folder raises EFileError and leaves Changed set, so the edit is not lost.
// Loading a missing file raises the same error.
TEST_F(ProjectFiles, FailedSaveKeepsTheProjectChanged)
{
    TIGProject project;
    project.SaveToFile(Path("ok"));
    project.SetTitle(QStringLiteral("new"));
    project.MarkChanged();
    EXPECT_THROW(project.SaveToFile(Path("missing/folder/p")), EFileError);
    EXPECT_TRUE(project.Changed());
    EXPECT_THROW(project.LoadFromFile(Path("nothing")), EFileError);
}

// Cutting the file 24 bytes after the "StartingAddresses" name breaks that record's value. The
// load raises EParamStream and neither removes nor renames the damaged file.
TEST_F(ProjectFiles, DamagedProjectFileRaises)
{
    QByteArray bytes = Fixture("project_full.bin");
    bytes.truncate(bytes.indexOf("StartingAddresses") + 24);
    ASSERT_TRUE(testutil::WriteFileBytes(Path("1234ABCD"), bytes));
    TIGProject project;
    EXPECT_THROW(project.LoadFromFile(Path("1234ABCD")), EParamStream);
    EXPECT_TRUE(QFile::exists(Path("1234ABCD")));
}

// SaveResumeUrls writes the five crawl files. The CRLF inside one processed URL is removed, so the
// .plp has exactly two lines. The .pla is written without a BOM, and the titles, one of them
// holding a line break, read back through TStrStrDictionary.
TEST_F(ProjectFiles, WorkingFilesAreWrittenAndDeleted)
{
    TIGProject project;
    project.ProcessedUrls()->Add(QStringLiteral("http://x.test/a"));
    project.ProcessedUrls()->Add(QStringLiteral("http://x.test/broken\r\nline"));
    project.QueuedLinks()->Add(QStringLiteral("http://x.test/q"));
    project.ResumeUrls()->AddUrl(QStringLiteral("http://x.test/q"), QStringLiteral("http://x.test/"), 2,
                                 true);
    project.UrlTitles()->AddOrSetValue(QStringLiteral("http://x.test/q"),
                                       QStringLiteral("Title\non two lines"));
    project.UrlTitles()->AddOrSetValue(QStringLiteral("http://x.test/r"), QStringLiteral("Second"));
    project.AutoFileNames()->AddOrSetValue(QStringLiteral("/d/img.jpg"), 3);
    project.SaveResumeUrls();
    const QByteArray bom("\xEF\xBB\xBF");
    const QByteArray plp = testutil::ReadFileBytes(project.WorkingFileName(".plp"));
    EXPECT_TRUE(plp.startsWith(bom));
    EXPECT_EQ(plp.count("\r\n"), 2);
    EXPECT_TRUE(plp.contains("http://x.test/brokenline\r\n"));
    EXPECT_EQ(testutil::ReadFileBytes(project.WorkingFileName(".plq")), bom + "http://x.test/q\r\n");
    EXPECT_EQ(testutil::ReadFileBytes(project.WorkingFileName(".plr")),
              bom + "http://x.test/q\r\nhttp://x.test/\r\n2\r\nImageCount\r\nImageCount\r\n00000000\r\n");
    EXPECT_EQ(testutil::ReadFileBytes(project.WorkingFileName(".pla")), QByteArray("/d/img.jpg\r\n3\r\n"));
    TStrStrDictionary titles;
    titles.LoadFromFile(project.WorkingFileName(".plt"));
    EXPECT_EQ(titles.Count(), 2);
    EXPECT_EQ(titles.Value(QStringLiteral("http://x.test/r")), QStringLiteral("Second"));
    EXPECT_TRUE(project.CanRestart());

    ASSERT_TRUE(testutil::WriteFileBytes(project.WorkingFileName(".plf"), bom));
    ASSERT_TRUE(testutil::WriteFileBytes(project.WorkingFileName(".db3"), "x"));
    // DeleteWorkingFiles removes only the five crawl files, so the file list and the .db3 file
    // stay. Without a frontier file, the project can no longer restart.
    project.DeleteWorkingFiles();
    for (const char *ext : {".plp", ".plr", ".plq", ".plt", ".pla"})
        EXPECT_FALSE(QFile::exists(project.WorkingFileName(ext))) << ext;
    EXPECT_TRUE(QFile::exists(project.WorkingFileName(".plf")));
    EXPECT_TRUE(QFile::exists(project.WorkingFileName(".db3")));
    EXPECT_FALSE(project.CanRestart());
    project.DeleteWorkingFiles(); // missing files are no error
}

// The fixture stores psStarted, so a frontier file alone is not enough; once the project is
// stopped, CanRestart turns true.
TEST_F(ProjectFiles, CanRestartNeedsAStoppedProjectWithAFrontierFile)
{
    const QString file = CopyFixture("project_full.bin", "1234ABCD");
    TIGProject project;
    project.LoadFromFile(file);
    project.SaveResumeUrls();
    EXPECT_FALSE(project.CanRestart()); // stored status is psStarted
    project.SetStatus(psStopped);
    EXPECT_TRUE(project.CanRestart());
}

// Reset clears every list, counter and title, returns the status to stopped with one event, and
// removes the frontier file. It also turns FirstScanWebsite off, which puts the frontier back to
// images first. The next save writes an empty file list, just its BOM.
TEST_F(ProjectFiles, ResetEmptiesTheProject)
{
    TIGProject project;
    int statusEvents = 0;
    project.OnChangeStatus = [&](TIGProject *) { ++statusEvents; };
    project.SetStatus(psFinished);
    project.WorkLinks()->Add(QStringLiteral("http://x.test/"));
    project.AllowedPaths()->Add(QStringLiteral("http://x.test/"));
    project.ResumeUrls()->AddUrl(QStringLiteral("http://x.test/a.jpg"), QString(), 1, true);
    project.UrlTitles()->AddOrSetValue(QStringLiteral("k"), QStringLiteral("v"));
    project.AutoFileNames()->AddOrSetValue(QStringLiteral("k"), 1);
    project.FailedUrls()->Add(QStringLiteral("http://x.test/f"));
    project.ProcessedUrls()->Add(QStringLiteral("http://x.test/p"));
    project.QueuedLinks()->Add(QStringLiteral("http://x.test/q"));
    project.FileList()->AddRec(QStringLiteral("/d/a.jpg"), QStringLiteral("u"), QString(), 0, 0, false);
    project.Settings()->SetFirstScanWebsite(true);
    project.SaveToFile(project.BaseFileName());
    project.SaveResumeUrls();
    ASSERT_TRUE(QFile::exists(project.WorkingFileName(".plf")));

    project.Reset();
    EXPECT_EQ(statusEvents, 1);
    EXPECT_EQ(project.Status(), psStopped);
    for (TStrList *list :
         {project.WorkLinks(), project.AllowedPaths(), static_cast<TStrList *>(project.ResumeUrls()),
          project.FailedUrls(), project.ProcessedUrls(), project.QueuedLinks(),
          static_cast<TStrList *>(project.FileList())})
        EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(project.UrlTitles()->Count(), 0);
    EXPECT_EQ(project.AutoFileNames()->Count(), 0);
    EXPECT_EQ(project.TotalSize(), 0);
    EXPECT_FALSE(project.Settings()->FirstScanWebsite());
    EXPECT_TRUE(project.ResumeUrls()->ImagesAreFirst());
    EXPECT_FALSE(QFile::exists(project.WorkingFileName(".plr")));
    project.SaveToFile(project.BaseFileName());
    EXPECT_EQ(testutil::ReadFileBytes(project.WorkingFileName(".plf")), QByteArray("\xEF\xBB\xBF"));
}

// An event fires only when the status actually changes, and that change marks the project changed.
TEST(Project, StatusRepositoryIdAndChanges)
{
    TIGProject project;
    int events = 0;
    project.OnChangeStatus = [&](TIGProject *sender) {
        EXPECT_EQ(sender, &project);
        ++events;
    };
    project.SetChanged(false);
    project.SetStatus(psQueued);
    project.SetStatus(psQueued);
    EXPECT_EQ(events, 1);
    EXPECT_TRUE(project.Changed());

    // Once set, the repository id ignores a new value until ResetRepositoryId is called.
    project.SetRepositoryId(5);
    project.SetRepositoryId(7);
    EXPECT_EQ(project.RepositoryId(), 5);
    project.ResetRepositoryId();
    project.SetRepositoryId(7);
    EXPECT_EQ(project.RepositoryId(), 7);

    // Adding to any of the four lists marks the project changed; Changed is cleared before each
    // addition so each list is judged alone.
    for (TStrList *list : {project.ProcessedUrls(), project.QueuedLinks(), project.StartUrls(),
                           static_cast<TStrList *>(project.ResumeUrls())}) {
        project.SetChanged(false);
        if (list == project.ResumeUrls())
            project.ResumeUrls()->AddUrl(QStringLiteral("http://x.test/"), QString(), 1, true);
        else
            list->Add(QStringLiteral("http://x.test/"));
        EXPECT_TRUE(project.Changed());
    }
    // ResetSize clears TotalCount as well.
    project.ResetSize();
    EXPECT_EQ(project.TotalCount(), 0);
}

// An empty stored destination resolves to the default folder. One starting with '\' is relative to
// the default: the '\' and '..' segments are dropped, backslashes become '/', and the result ends
// in '/'. A leading "\\server\share" is read the same way. A path starting with '/' is kept and
// only gains the trailing '/'.
TEST(Project, DestinationResolution)
{
    const QString def = QStringLiteral("/home/u/Pics/");
    struct Case {
        const char *stored;
        const char *resolved;
    } cases[] = {
        {"", "/home/u/Pics/"},
        {"\\Cats", "/home/u/Pics/Cats/"},
        {"\\Cats\\Small", "/home/u/Pics/Cats/Small/"},
        {"\\", "/home/u/Pics/"},
        {"\\\\server\\share", "/home/u/Pics/server/share/"},
        {"\\..\\..\\etc", "/home/u/Pics/etc/"},
        {"/data/pics", "/data/pics/"},
        {"/data/pics/", "/data/pics/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TIGProject::ResolveDestinationDir(QString::fromUtf8(c.stored), def),
                  QString::fromUtf8(c.resolved))
            << c.stored;

    // RelativeDestinationDir turns a path under the default into '\' plus the rest, keeping its
    // '/' separators, and leaves any other path as given. The prefix is compared case-sensitively.
    struct Rel {
        const char *value;
        const char *stored;
    } rels[] = {
        {"/home/u/Pics/Cats", "\\Cats"},
        {"/home/u/Pics/", "\\"},
        {"/home/u/Pics/Cats/Small/", "\\Cats/Small/"},
        {"/home/u/Other/Cats", "/home/u/Other/Cats"},
        {"/home/u/pics/Cats", "/home/u/pics/Cats"}, // paths compare with case
    };
    for (const Rel &r : rels)
        EXPECT_EQ(TIGProject::RelativeDestinationDir(QString::fromUtf8(r.value), def),
                  QString::fromUtf8(r.stored))
            << r.value;
    // Making a folder relative and resolving it again gives back the absolute folder with a
    // trailing '/'.
    EXPECT_EQ(TIGProject::ResolveDestinationDir(TIGProject::RelativeDestinationDir(def + "Cats", def), def),
              def + "Cats/");
}

// Saving a big project writes its file list and working files as they are
// read, piece by piece: memory grows by far less than the text it writes.
TEST_F(ProjectFiles, SavingABigProjectHoldsNoWholeTextInMemory)
{
    TIGProject project;
    TFileList *files = project.FileList();
    // 150,000 file records, each with a processed URL; every third one also adds a frontier entry,
    // a queued link and a page title.
    for (int i = 0; i < 150000; ++i) {
        const QString url =
            QStringLiteral("http://x.test/s%1/g%2/img%3.jpg").arg(i / 1000).arg(i % 10).arg(i);
        files->AddRec(QStringLiteral("/home/u/Pictures/x.test/img%1.jpg").arg(i, 6, 10, QLatin1Char('0')),
                      url, QStringLiteral("http://x.test/s%1/index.html").arg(i / 1000), 120, 100, true);
        project.ProcessedUrls()->Add(url);
        if (i % 3 == 0) {
            const QString next = QStringLiteral("http://x.test/t%1/p%2.html").arg(i / 1000).arg(i);
            project.ResumeUrls()->AddUrl(next, url, 3, true);
            project.QueuedLinks()->Add(next);
            project.UrlTitles()->AddOrSetValue(next, QStringLiteral("Page %1").arg(i));
        }
    }
    const QString name = ProjectsDir + TIGProject::IndexToFileName(project.Index());
    // The save runs inside testutil::LeastPeakGrowthKb, and its result in KB is compared with the
    // amount written.
    const qint64 grownKb = testutil::LeastPeakGrowthKb([&] {
        // Written whole each time, as while a project runs.
        project.FileList()->SetIsChanged(true);
        project.SaveToFile(name);
        project.SaveResumeUrls();
    });
    ASSERT_GE(grownKb, 0);
    qint64 writtenKb = 0;
    // Sums the sizes of the project file (the empty extension) and the six working files.
    for (const char *ext : {"", ".plf", ".plp", ".plr", ".plq", ".plt", ".pla"})
        writtenKb += QFileInfo(name + ext).size() / 1024;
    // More than 20 MB must be written for the bound to mean anything.
    ASSERT_GT(writtenKb, 20 * 1024);
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed blocks in quarantine, so the resident
    // size says nothing about what the save held; the plain build checks it.
    std::printf("memory bound not checked under the address sanitizer (%lld KB grown)\n",
                static_cast<long long>(grownKb));
#else
    // Memory growth must stay below a quarter of the KB written.
    EXPECT_LT(grownKb, writtenKb / 4) << "KB grown while writing " << writtenKb << " KB";
#endif

    // The saved data reloads: all 150,000 records are there, the last one with its URL.
    TIGProject back;
    back.LoadFromFile(name);
    EXPECT_EQ(back.FileList()->Count(), 150000);
    const int last = back.FileList()->IndexOf(QStringLiteral("/home/u/Pictures/x.test/img149999.jpg"));
    ASSERT_GE(last, 0);
    EXPECT_EQ(back.FileList()->GetUrl(last), QStringLiteral("http://x.test/s149/g9/img149999.jpg"));
}

// A save killed at any moment leaves the old or the new project file, never
// a mixture or nothing.
TEST(ProjectCrash, SaveChild)
{
    // Set only by SaveSurvivesAKill in the child process, so a normal run skips this test.
    const QString target = qEnvironmentVariable("PELMORA_SAVE_CHILD");
    if (target.isEmpty())
        GTEST_SKIP() << "runs only as the child of SaveSurvivesAKill";
    TIGProject a;
    a.LoadFromFile(qEnvironmentVariable("PELMORA_SAVE_A"));
    TIGProject b;
    b.LoadFromFile(qEnvironmentVariable("PELMORA_SAVE_B"));
    // Saves a and b alternately to the same target until the parent kills the process.
    for (int i = 0;; ++i)
        (i % 2 ? b : a).SaveToFile(target);
}

// Six rounds. Each starts the child, waits up to about 2.5 s (500 × 5 ms) for the target to
// appear, waits a random 0–40 ms more, then kills the child. The target must then equal one of the
// two fixtures byte for byte and load without throwing. The fixed seed repeats the same delays on
// every run.
TEST(ProjectCrash, SaveSurvivesAKill)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("1234ABCD");
    const QString b = dir.filePath("00000064");
    ASSERT_TRUE(testutil::WriteFileBytes(a, Fixture("project_full.bin")));
    ASSERT_TRUE(testutil::WriteFileBytes(b, Fixture("project_new.bin")));
    const QByteArray bytesA = Fixture("project_full.bin");
    const QByteArray bytesB = Fixture("project_new.bin");
    std::mt19937 random(12345);
    for (int round = 0; round < 6; ++round) {
        const QString target = dir.filePath(QStringLiteral("target%1").arg(round));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PELMORA_SAVE_CHILD", target);
        env.insert("PELMORA_SAVE_A", a);
        env.insert("PELMORA_SAVE_B", b);
        child.setProcessEnvironment(env);
        // The child is this same test binary, limited to SaveChild.
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ProjectCrash.SaveChild"});
        ASSERT_TRUE(child.waitForStarted());
        for (int i = 0; i < 500 && !QFile::exists(target); ++i)
            QThread::msleep(5);
        ASSERT_TRUE(QFile::exists(target));
        QThread::msleep(std::uniform_int_distribution<int>(0, 40)(random));
        child.kill();
        child.waitForFinished();
        const QByteArray bytes = testutil::ReadFileBytes(target);
        EXPECT_TRUE(bytes == bytesA || bytes == bytesB)
            << "round " << round << ", " << bytes.size() << " bytes";
        TIGProject check;
        EXPECT_NO_THROW(check.LoadFromFile(target));
    }
}

// QueuedLinksCount adds every item in the download manager to the frontier's entries. Here that is
// one item added directly, not by the project, plus two frontier entries: 1 + 2 = 3.
TEST(Project, QueuedLinksCountTheWholeManagerAndTheFrontier)
{
    TDownloadManager dm;
    TIGProject project(&dm);
    EXPECT_EQ(project.DownloadManager(), &dm);
    // An item of the main window's own, not made by the project.
    auto item = std::make_unique<TDownloadItem>();
    item->SetUrl(QStringLiteral("http://127.0.0.1:1/window.jpg"));
    dm.Add(std::move(item));
    project.ResumeUrls()->AddUrl(QStringLiteral("http://x.test/a.html"), QString(), 1, true);
    project.ResumeUrls()->AddUrl(QStringLiteral("http://x.test/b.jpg"), QString(), 1, true);
    EXPECT_EQ(project.QueuedLinksCount(), 3);
    // The items are deleted and waited for before the manager goes out of scope.
    dm.DeleteAll();
    dm.WaitForDeletedItems();
}

// Each working file is loaded from a fixture into its list. The files are then removed and written
// again by SaveResumeUrls and SaveFileList, and the bytes must match what was read.
TEST_F(ProjectFiles, WorkingFilesRoundTrip)
{
    TIGProject project;
    const QString base = project.BaseFileName();
    for (const char *ext : {".plp", ".plr", ".plf"})
        ASSERT_TRUE(testutil::WriteFileBytes(base + ext, Fixture(QStringLiteral("legacy") + ext)));
    ASSERT_TRUE(testutil::WriteFileBytes(base + ".plq", Fixture("work.plq")));
    ASSERT_TRUE(testutil::WriteFileBytes(base + ".plt", QByteArray("http://old.test/\r\nOld site\r\n")));
    ASSERT_TRUE(testutil::WriteFileBytes(base + ".pla", QByteArray("/pics/Old/img.jpg\r\n12\r\n")));

    project.ProcessedUrls()->LoadFromFile(base + ".plp", seUtf8Bom);
    project.ResumeUrls()->LoadFromFile(base + ".plr", seUtf8Bom);
    // Sorting is off while the queued links load and is turned on again afterwards; Find then
    // locates an entry.
    project.QueuedLinks()->SetSorted(false);
    project.QueuedLinks()->LoadFromFile(base + ".plq", seUtf8Bom);
    project.QueuedLinks()->SetSorted(true);
    project.UrlTitles()->LoadFromFile(base + ".plt");
    project.AutoFileNames()->LoadFromFile(base + ".pla");
    // The file list is loaded lazily from the .plf written above.
    EXPECT_EQ(project.FileList()->Count(), 2);
    EXPECT_EQ(project.ResumeUrls()->TopImagesCount(), 1);
    int index = -1;
    EXPECT_TRUE(project.QueuedLinks()->Find(QStringLiteral("http://old.test/Q1.html"), index));

    for (const char *ext : {".plp", ".plr", ".plq", ".plt", ".pla"})
        QFile::remove(base + ext);
    project.SaveResumeUrls();
    // Marked changed so that SaveFileList writes it.
    project.FileList()->SetIsChanged(true);
    project.SaveFileList();
    EXPECT_EQ(testutil::ReadFileBytes(base + ".plp"), Fixture("legacy.plp"));
    EXPECT_EQ(testutil::ReadFileBytes(base + ".plr"), Fixture("legacy.plr"));
    EXPECT_EQ(testutil::ReadFileBytes(base + ".plq"), Fixture("work.plq"));
    EXPECT_EQ(testutil::ReadFileBytes(base + ".plf"), Fixture("legacy.plf"));
    EXPECT_EQ(testutil::ReadFileBytes(base + ".plt"), QByteArray("http://old.test/\r\nOld site\r\n"));
    EXPECT_EQ(testutil::ReadFileBytes(base + ".pla"), QByteArray("/pics/Old/img.jpg\r\n12\r\n"));
}

TEST_F(ProjectFiles, DestinationFollowsTheDefaultFolder)
{
    // DefDestDir and DeveloperVersion are globals that decide how a stored destination is kept;
    // both are saved here and restored at the end.
    const QString oldDef = DefDestDir;
    const bool oldDev = DeveloperVersion;
    DefDestDir = FDir.path() + QStringLiteral("/Pics/");

    // Outside the developer version, a relative destination is resolved on first read and stored
    // back as an absolute path. An empty one means the default folder.
    DeveloperVersion = false;
    TIGProject project;
    project.SetDestinationDir(QStringLiteral("\\Cats"));
    EXPECT_EQ(project.StoredDestinationDir(), QStringLiteral("\\Cats"));
    EXPECT_EQ(project.DestinationDir(), DefDestDir + "Cats/");
    EXPECT_EQ(project.StoredDestinationDir(), DefDestDir + "Cats/"); // stored back resolved
    project.SetDestinationDir(QString());
    EXPECT_EQ(project.DestinationDir(), DefDestDir);

    // In the developer version, an absolute path inside the default is stored relative and stays
    // relative after reading. The default itself is stored as "\", and '..' segments cannot lead
    // out of it.
    DeveloperVersion = true;
    project.SetDestinationDir(DefDestDir + "Cats");
    EXPECT_EQ(project.StoredDestinationDir(), QStringLiteral("\\Cats"));
    EXPECT_EQ(project.DestinationDir(), DefDestDir + "Cats/");
    EXPECT_EQ(project.StoredDestinationDir(), QStringLiteral("\\Cats")); // stays relative
    project.SetDestinationDir(DefDestDir);
    EXPECT_EQ(project.StoredDestinationDir(), QStringLiteral("\\"));
    project.SetDestinationDir(QStringLiteral("\\..\\..\\outside"));
    EXPECT_EQ(project.DestinationDir(), DefDestDir + "outside/");

    // A stored relative destination is resolved when the project loads.
    DeveloperVersion = false;
    {
        // Written as found in older files: relative, no trailing separator.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        TParamStream ps(&buffer);
        ps.WriteInteger(QStringLiteral("InternalIndex"), 400);
        ps.WriteString(QStringLiteral("DestDir"), QStringLiteral("\\Dogs"));
        ASSERT_TRUE(testutil::WriteFileBytes(Path("00000190"), buffer.data()));
    }
    // A relative DestDir in the file is resolved and stored as an absolute path during the load.
    TIGProject loaded;
    loaded.LoadFromFile(Path("00000190"));
    EXPECT_EQ(loaded.StoredDestinationDir(), DefDestDir + "Dogs/");

    DefDestDir = oldDef;
    DeveloperVersion = oldDev;
}

// Only the lowest byte picks the status. 3 is psFinished, 0x101 ends in 1 (psQueued), 0x7F000002
// ends in 2 (psStarted), and 9 matches nothing and reads as psStopped. Saving writes the status
// back in the first value byte followed by three zero bytes, so the higher bytes are dropped.
TEST_F(ProjectFiles, StatusRecordUsesOnlyItsLowByte)
{
    struct Case {
        int32_t record;
        TIGProjectStatus status;
    } cases[] = {
        {0x00000003, psFinished}, {0x00000101, psQueued}, {0x7F000002, psStarted}, {0x00000009, psStopped}};
    for (const Case &c : cases) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        {
            TParamStream ps(&buffer);
            ps.WriteInteger(QStringLiteral("InternalIndex"), 500);
            ps.WriteInteger(QStringLiteral("Status"), c.record);
        }
        ASSERT_TRUE(testutil::WriteFileBytes(Path("000001F4"), buffer.data()));
        TIGProject project;
        project.LoadFromFile(Path("000001F4"));
        EXPECT_EQ(project.Status(), c.status) << c.record;
        project.SaveToFile(Path("000001F4"));
        const QByteArray bytes = testutil::ReadFileBytes(Path("000001F4"));
        const QByteArray key = QByteArrayLiteral("Status") + '\0' + QByteArray("\x01\0\0\0", 4);
        const qsizetype at = bytes.indexOf(key);
        ASSERT_GE(at, 0);
        EXPECT_EQ(bytes.mid(at + key.size(), 4), QByteArray(1, char(c.status)) + QByteArray(3, '\0'));
    }
}
