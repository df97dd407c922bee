// The files a project deletes or moves are the ones it downloaded itself.
// A user's file that a crawl finds at a target path with the site's size is
// listed as found, and no route of the window deletes, moves or filters it
// away: the size filters, deleting the project with its files (also after a
// restart), a change of destination, and "Specify new location" pointed at a
// folder of the user's. Two projects on one folder: deleting one with its
// files keeps what the other lists, also when their lists were written
// before files were marked as found.

#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "RecordingUserSeam.h"
#include "StrList.h"

#include <QAction>
#include <QBuffer>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <map>
#include <vector>

namespace
{

// A PNG of 40 x 30 in Color, padded after its end to Size bytes (readers stop
// at the end of the picture).
QByteArray Picture(QColor Color, int Size)
{
    QImage Img(40, 30, QImage::Format_RGB32);
    Img.fill(Color);
    QByteArray Bytes;
    QBuffer Buf(&Bytes);
    Buf.open(QIODevice::WriteOnly);
    Img.save(&Buf, "PNG");
    EXPECT_LT(Bytes.size(), Size);
    Bytes.append(QByteArray(Size - Bytes.size(), '\0'));
    return Bytes;
}

// The files of the routes, by what they hold.
enum TContent {
    ctSiteShared, // the site's shared.png, linked by both projects' sites
    ctSiteOwn,    // the site's own.png, linked only by project A's site
    ctUserSame,   // the user's picture of shared.png's name and size
    ctUserOther,  // the user's picture of shared.png's name and another size
};

enum TStepKind {
    skCrawl,       // Start on the project, to its end
    skRestart,     // the window closed and started again
    skDelete,      // Delete with the project's files
    skChangeDest,  // the settings dialog with a new destination; moving the files: Yes
    skLoseFolder,  // the user moves A's folder away to Arg
    skNewLocation, // "Specify new location" at Arg for project A
};

struct TStep {
    TStepKind Kind;
    QString Project; // the project's title; Arg for the folder steps
    // What the window tells after the step (a part of the status text or of
    // the message box); empty: not looked at.
    QString Told = QString();
};

struct TRouteCase {
    const char *Name;
    bool UserFile = false;          // the user's ctUserSame as downloads/A/shared.png before anything
    int MinWidth = 0;               // of project A
    bool ProjectB = false;          // project B, on A's destination, its site linking shared.png only
    bool OldLists = false;          // the projects were crawled by a version without found marks
    QString UserFolder = QString(); // a folder of the user's holding ctUserOther as shared.png
    std::vector<TStep> Steps = {};
    // Below the downloads folder: what is there at the end, with its bytes.
    std::map<QString, TContent> There = {};
    QStringList Gone = {};
};

void PrintTo(const TRouteCase &C, std::ostream *Os)
{
    *Os << C.Name;
}

class OwnFilesTest : public MainWindowTest, public ::testing::WithParamInterface<TRouteCase>
{
protected:
    void Start()
    {
        StartWindow();
        ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
        ConfirmDeleteProject = false;
        DeletePicturesWhenDeletingProject = true;
        DeleteFilesToRecycleBin = false;
    }
    QString Downloads(const QString &Rel) const { return FHome.filePath("downloads/" + Rel); }

    void MakeProject(const QString &Title, const QString &StartUrl, int MinWidth)
    {
        TIGProject P;
        P.SetTitle(Title);
        P.StartUrls()->Add(StartUrl);
        P.SetDestinationDir(Downloads("A"));
        P.Settings()->SetPageParser(ppSimple);
        P.Settings()->SetMinSize(0);
        P.Settings()->SetMinWidth(MinWidth);
        P.Settings()->SetMinHeight(0);
        P.Settings()->SetScanDepth(1);
        P.SaveToFile(ProjectsDir + Hex(P.Index()));
        FIndexes[Title] = P.Index();
    }
    // The project's file list as the earlier versions wrote it: every file
    // its own, no size known. The projects have finished their runs.
    void WriteOldList(const QString &Title, const QStringList &Names)
    {
        QByteArray Text = "\xEF\xBB\xBF";
        for (const QString &Name : Names)
            Text += (Downloads("A/") + Name).toUtf8() + "\r\n" + FServer.Url("/x/" + Name).toUtf8() +
                    "\r\n00000000\r\n00000000\r\n";
        ASSERT_TRUE(WriteFileBytes(ProjectsDir + Hex(FIndexes[Title]) + ".plf", Text));
    }

    void Select(const QString &Title)
    {
        QTreeWidgetItem *Node = NodeOf(Title);
        ASSERT_TRUE(Node) << Title.toStdString();
        Window->tvProjects->setCurrentItem(Node);
    }

    void Run(const TStep &Step)
    {
        SCOPED_TRACE(QString("step %1 %2").arg(int(Step.Kind)).arg(Step.Project).toStdString());
        QString Told;
        switch (Step.Kind) {
        case skCrawl: {
            Select(Step.Project);
            TIGProject *P = ProjectOf(Step.Project);
            ASSERT_TRUE(P);
            Window->actStart->trigger();
            ASSERT_TRUE(WaitFor([&] { return P->Status() == psFinished; }, 30000))
                << StatusText(1).toStdString();
            Told = StatusText(1);
            break;
        }
        case skRestart:
            CloseWindow();
            Start();
            break;
        case skDelete:
            Select(Step.Project);
            Window->actDeleteProject->trigger();
            ASSERT_EQ(NodeOf(Step.Project), nullptr);
            Told = StatusText(1);
            break;
        case skChangeDest: {
            Select(Step.Project);
            TRecordingUserSeam Seam(true);
            const QString New = Downloads("New/");
            WhenModalShown([New](QWidget *M) {
                M->findChild<QLineEdit *>("edtDestDir")->setText(New);
                M->findChild<QPushButton *>("btnOk")->click();
            });
            Window->UpdateActions();
            Window->actProperties->trigger();
            ASSERT_EQ(Seam.Shown.size(), 1);
            EXPECT_TRUE(Seam.Shown[0].Text.startsWith("You have changed the destination folder."));
            ASSERT_EQ(ProjectOf(Step.Project)->DestinationDir(), New);
            break;
        }
        case skLoseFolder:
            ASSERT_TRUE(QDir().rename(Downloads("A"), Downloads(Step.Project)));
            break;
        case skNewLocation: {
            Select("A");
            Window->SelectImageItem(0);
            ASSERT_TRUE(WaitFor([&] { return Window->btnSpecifyNewLocation->isVisible(); }, 5000));
            TRecordingUserSeam Seam;
            const QString Folder = Downloads(Step.Project);
            WhenModalShown([Folder](QWidget *Dialog) {
                auto *Files = qobject_cast<QFileDialog *>(Dialog);
                ASSERT_NE(Files, nullptr);
                Files->setDirectory(Folder);
                static_cast<QDialog *>(Files)->done(QDialog::Accepted);
            });
            QTest::mouseClick(Window->btnSpecifyNewLocation, Qt::LeftButton);
            ASSERT_EQ(Seam.Shown.size(), 1);
            Told = Seam.Shown[0].Text;
            break;
        }
        }
        if (!Step.Told.isEmpty())
            EXPECT_TRUE(Told.contains(Step.Told)) << Told.toStdString();
    }

    TFixtureHttpServer FServer;
    std::map<QString, int32_t> FIndexes;
};

TEST_P(OwnFilesTest, OnlyFilesTheProjectDownloadedAndNoOtherProjectListsAreDeletedOrMoved)
{
    const TRouteCase &C = GetParam();
    const std::map<TContent, QByteArray> Bytes = {
        {ctSiteShared, Picture(Qt::red, 4096)},
        {ctSiteOwn, Picture(Qt::green, 3000)},
        {ctUserSame, Picture(Qt::blue, 4096)},
        {ctUserOther, Picture(Qt::yellow, 5000)},
    };
    const auto Serve = [&](const QString &Path, TContent Content) {
        FServer.Route(Path, [Body = Bytes.at(Content)](const TFixtureRequest &) {
            return TFixtureResponse::Text(Body, 200, "image/png");
        });
    };
    Serve("/a/shared.png", ctSiteShared);
    Serve("/a/own.png", ctSiteOwn);
    Serve("/b/shared.png", ctSiteShared);
    FServer.Route("/a/index.html", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<html><body><a href=\"/a/shared.png\">s</a>"
                                      "<a href=\"/a/own.png\">o</a></body></html>");
    });
    FServer.Route("/b/index.html", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<html><body><a href=\"/b/shared.png\">s</a></body></html>");
    });

    MakeProject("A", FServer.Url("/a/index.html"), C.MinWidth);
    if (C.ProjectB)
        MakeProject("B", FServer.Url("/b/index.html"), 0);
    if (C.OldLists) {
        // What the crawls of A and then B left with an earlier version: both
        // list shared.png as their own.
        ASSERT_TRUE(WriteFileBytes(Downloads("A/shared.png"), Bytes.at(ctSiteShared)));
        ASSERT_TRUE(WriteFileBytes(Downloads("A/own.png"), Bytes.at(ctSiteOwn)));
        WriteOldList("A", {"own.png", "shared.png"});
        WriteOldList("B", {"shared.png"});
    }
    if (C.UserFile)
        ASSERT_TRUE(WriteFileBytes(Downloads("A/shared.png"), Bytes.at(ctUserSame)));
    if (!C.UserFolder.isEmpty())
        ASSERT_TRUE(WriteFileBytes(Downloads(C.UserFolder + "/shared.png"), Bytes.at(ctUserOther)));

    Start();
    for (const TStep &Step : C.Steps) {
        Run(Step);
        if (HasFatalFailure())
            return;
    }
    if (TIGProject *A = ProjectOf("A"); A && C.MinWidth > 0) {
        // A picture under the minimum width is not listed.
        EXPECT_LT(A->FileList()->IndexOf(Downloads("A/shared.png")), 0);
    }
    for (const auto &[Rel, Content] : C.There) {
        const QString Path = Downloads(Rel);
        EXPECT_TRUE(QFileInfo::exists(Path)) << Rel.toStdString();
        EXPECT_TRUE(ReadFileBytes(Path) == Bytes.at(Content)) << Rel.toStdString();
    }
    for (const QString &Rel : C.Gone)
        EXPECT_FALSE(QFileInfo::exists(Downloads(Rel))) << Rel.toStdString();
    CloseWindow();
}

const QString FoundKept = "1 file was kept: the project found it on disk and did not download it.";
const QString ListedKept = "1 file was kept: another project lists it.";

INSTANTIATE_TEST_SUITE_P(
    Routes, OwnFilesTest,
    ::testing::Values(
        TRouteCase{
            .Name = "UsersFileUnderTheMinimumWidth",
            .UserFile = true,
            .MinWidth = 5000,
            .Steps = {{skCrawl, "A", "2 pictures were smaller than the project's minimum width or height."}},
            .There = {{"A/shared.png", ctUserSame}},
            .Gone = {"A/own.png"}},
        TRouteCase{.Name = "UsersFileAndDeleteWithFiles",
                   .UserFile = true,
                   .Steps = {{skCrawl, "A", "Downloaded 1 file. 1 file was already on disk."},
                             {skDelete, "A", FoundKept}},
                   .There = {{"A/shared.png", ctUserSame}},
                   .Gone = {"A/own.png"}},
        TRouteCase{.Name = "UsersFileAndDeleteWithFilesAfterARestart",
                   .UserFile = true,
                   .Steps = {{skCrawl, "A"}, {skRestart, ""}, {skDelete, "A", FoundKept}},
                   .There = {{"A/shared.png", ctUserSame}},
                   .Gone = {"A/own.png"}},
        TRouteCase{.Name = "UsersFileAndDestinationChange",
                   .UserFile = true,
                   .Steps = {{skCrawl, "A"}, {skRestart, ""}, {skChangeDest, "A"}},
                   .There = {{"A/shared.png", ctUserSame}, {"New/own.png", ctSiteOwn}},
                   .Gone = {"A/own.png", "New/shared.png"}},
        TRouteCase{.Name = "DownloaderDeletedWhileTheOtherProjectListsTheFile",
                   .ProjectB = true,
                   .Steps = {{skCrawl, "A"},
                             {skCrawl, "B", "1 file was already on disk."},
                             {skDelete, "A", ListedKept}},
                   .There = {{"A/shared.png", ctSiteShared}},
                   .Gone = {"A/own.png"}},
        TRouteCase{.Name = "FinderDeletedThenTheDownloader",
                   .ProjectB = true,
                   .Steps = {{skCrawl, "A"}, {skCrawl, "B"}, {skDelete, "B", FoundKept}},
                   .There = {{"A/shared.png", ctSiteShared}, {"A/own.png", ctSiteOwn}}},
        TRouteCase{.Name = "DownloaderMovedWhileTheOtherProjectListsTheFile",
                   .ProjectB = true,
                   .Steps = {{skCrawl, "A"}, {skCrawl, "B"}, {skChangeDest, "A"}},
                   .There = {{"A/shared.png", ctSiteShared}, {"New/own.png", ctSiteOwn}},
                   .Gone = {"A/own.png", "New/shared.png"}},
        // Lists of before the found mark load, and their files count as the
        // projects' own: the last project that lists a file deletes it.
        TRouteCase{.Name = "OldListsOfOneFolderOneDeleted",
                   .ProjectB = true,
                   .OldLists = true,
                   .Steps = {{skDelete, "A", ListedKept}},
                   .There = {{"A/shared.png", ctSiteShared}},
                   .Gone = {"A/own.png"}},
        TRouteCase{.Name = "OldListsOfOneFolderBothDeleted",
                   .ProjectB = true,
                   .OldLists = true,
                   .Steps = {{skDelete, "B", ListedKept}, {skDelete, "A"}},
                   .Gone = {"A/own.png", "A/shared.png", "A"}},
        TRouteCase{.Name = "NewLocationAtAFolderOfTheUsers",
                   .UserFolder = "Mine",
                   .Steps = {{skCrawl, "A"},
                             {skLoseFolder, "Moved"},
                             {skNewLocation, "Mine",
                              "Files not found. 1 file there was not taken: its size is not the listed one."},
                             {skDelete, "A"}},
                   .There = {{"Mine/shared.png", ctUserOther},
                             {"Moved/shared.png", ctSiteShared},
                             {"Moved/own.png", ctSiteOwn}}},
        TRouteCase{.Name = "NewLocationWhereTheFilesWent",
                   .Steps = {{skCrawl, "A"},
                             {skLoseFolder, "Moved"},
                             {skNewLocation, "Moved", "All files have been found! 2 files taken."},
                             {skDelete, "A"}},
                   .Gone = {"Moved/shared.png", "Moved/own.png", "Moved"}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace
