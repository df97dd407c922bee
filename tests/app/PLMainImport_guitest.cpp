// Projects in and out of the main window: project links and lists fetched by
// the window itself, setup files, start-up imports, dropped links, export and
// import through files and the clipboard.

#include "DropBasket.h"
#include "FixtureHttpServer.h"
#include "IGUtils.h"
#include "MainWindowFixture.h"
#include "PLBrowser.h"
#include "PelmoraProcess.h"
#include "ProjectImportExport.h"
#include "RecordingUserSeam.h"
#include "SmallDisk.h"
#include "StrList.h"
#include "WebPageEval.h"

#include <QAction>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <functional>

namespace
{

// A private cache (and so temporary and import folders) for each test, and the
// maker's addresses put back afterwards.
class ImportTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(FHome.filePath("cache")));
        MainWindowTest::SetUp();
        ImportDir.clear();
        FSavedMakers = MakerSiteUrls;
        // Settings the last test changed in memory.
        DefDropProjectFolder.clear();
        StartDroppedProjectsImmediately = true;
        // Drops make their projects directly; the wizard path has its own tests.
        UseWizardWhenDropUrl = false;
        CreateSubfolders = true;
        MinSize = MaxSize = MinWidth = MinHeight = -1;
        ShowDropBasket = true;
        DBLeft = DBTop = 0;
    }
    void TearDown() override
    {
        MainWindowTest::TearDown();
        MakerSiteUrls = FSavedMakers;
        ImportDir.clear();
    }

    // The export text of a small project, as a file would hold it.
    static QByteArray ProjectText(const QString &Title, const QString &StartUrl, int32_t RepositoryId = 0,
                                  const QString &Version = "4.0", const QString &Path = QString())
    {
        TIGProject P;
        P.SetTitle(Title);
        P.StartUrls()->Add(StartUrl);
        P.SetDestinationDir("/x/" + Title);
        P.Settings()->SetPageParser(ppSimple);
        TStrList Lines;
        ExportProject(&P, Lines, Path.isEmpty() ? std::nullopt : std::optional<QString>(Path));
        QString Text;
        for (int i = 0; i < Lines.Count(); ++i)
            Text += Lines[i] + "\r\n";
        Text.replace("FormatVersion=4.0", "FormatVersion=" + Version);
        Text.replace("RepositoryId=0", "RepositoryId=" + QString::number(RepositoryId));
        return Text.toUtf8();
    }

    // Serves a project file at Path and counts its requests.
    static void RouteProject(TFixtureHttpServer &Server, const QString &Path, const QByteArray &Text)
    {
        Server.Route(Path, [Text](const TFixtureRequest &) {
            return TFixtureResponse::Text(Text, 200, "application/octet-stream");
        });
    }

    QList<TFixtureRequest> RequestsOf(const TFixtureHttpServer &Server, const QByteArray &Path) const
    {
        QList<TFixtureRequest> Out;
        for (const TFixtureRequest &R : Server.Requests())
            if (R.Path() == Path)
                Out << R;
        return Out;
    }

    bool Idle() const { return Window->DM->Count() == 0; }
    // The tree without the expanded marks.
    QStringList Shape() const { return TreeShape().replaceInStrings(" +", ""); }

    QStringList Texts(const TRecordingUserSeam &Seam) const
    {
        QStringList Out;
        for (const auto &S : Seam.Shown)
            Out << S.Text;
        return Out;
    }

    QStringList FSavedMakers;
};

const Qt::DropActions AllDrops = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;

// A drag entering the widget, then the drop, as the system delivers them.
void DropOn(QWidget *Target, const QMimeData &Data)
{
    const QPoint At(Target->width() / 2, Target->height() / 2);
    QDragEnterEvent Enter(At, AllDrops, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &Enter);
    QDropEvent Drop(QPointF(At), AllDrops, &Data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &Drop);
}

std::unique_ptr<QMimeData> MozUrl(const QString &Url, const QString &Title)
{
    auto Data = std::make_unique<QMimeData>();
    const QString Text = Url + "\n" + Title;
    Data->setData("text/x-moz-url",
                  QByteArray(reinterpret_cast<const char *>(Text.utf16()), Text.size() * qsizetype(2)));
    return Data;
}

std::unique_ptr<QMimeData> UriList(const QByteArray &List)
{
    auto Data = std::make_unique<QMimeData>();
    Data->setData("text/uri-list", List);
    return Data;
}

std::unique_ptr<QMimeData> Html(const QString &Fragment)
{
    auto Data = std::make_unique<QMimeData>();
    Data->setHtml(Fragment);
    return Data;
}

// Answers the next file dialog with FileName; Proposed receives the name it
// offered, Folder the folder it opened in.
void AnswerFileDialog(const QString &FileName, QString *Proposed = nullptr, QString *Folder = nullptr)
{
    QTimer::singleShot(50, [FileName, Proposed, Folder] {
        auto *Dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(Dialog, nullptr);
        if (Proposed)
            *Proposed = QFileInfo(Dialog->selectedFiles().value(0)).fileName();
        if (Folder)
            *Folder = Dialog->directory().absolutePath();
        if (FileName.isEmpty()) {
            Dialog->reject();
            return;
        }
        // As the user would: the folder, then the name typed into the dialog.
        Dialog->setDirectory(QFileInfo(FileName).absolutePath());
        auto *Edit = Dialog->findChild<QLineEdit *>("fileNameEdit");
        ASSERT_NE(Edit, nullptr);
        Edit->setText(QFileInfo(FileName).fileName());
        // A box the dialog opens itself would wait for an answer for ever:
        // it is reported and closed, and so is the dialog.
        QPointer<QFileDialog> Open(Dialog);
        QTimer::singleShot(0, [Open] {
            if (auto *Box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                ADD_FAILURE() << "the file dialog asked: " << Box->text().toStdString();
                Box->reject();
                if (Open)
                    QTimer::singleShot(0, Open, &QDialog::reject);
            }
        });
        static_cast<QDialog *>(Dialog)->accept();
    });
}

// The title of the project a test's project file adds; markup in it is text.
QString AddedTitle(const QString &Key)
{
    return "Added <b>" + Key + "</b>";
}

// A file that trickles for half an hour: a project fetching it runs meanwhile.
TFixtureResponse Trickle()
{
    auto Resp = TFixtureResponse::Text(QByteArray(100000, 's'), 200, "image/jpeg");
    Resp.Behaviour = TFixtureResponse::bhTrickle;
    Resp.TrickleBytes = 10;
    Resp.TrickleIntervalMs = 200;
    return Resp;
}

// A tab of the built-in browser showing Url, once its page is loaded.
TfrmBrowser *OpenTab(TfrmPelmora *Window, const QString &Url)
{
    Window->tvProjects->setCurrentItem(Window->BrowserNode());
    Window->CreateBrowserPage(Url, true);
    TfrmBrowser *F = Window->BrowserForm(Window->BrowserTabs()->currentIndex());
    if (!F || !WaitFor([&] { return F->Page()->url().toString() == Url && F->btnExec->isEnabled(); }, 15000))
        return nullptr;
    return F;
}

// The user's click on the page's element of that id.
void ClickElement(TfrmBrowser *F, const QString &Id)
{
    const QVariantList R =
        EvalJs(F->Page(), QStringLiteral("(function(){var r=document.getElementById('%1')"
                                         ".getBoundingClientRect(); return [r.left + 5, r.top + 5];})()")
                              .arg(Id))
            .toList();
    ASSERT_EQ(R.size(), 2);
    QTest::mouseClick(F->GetWB()->focusProxy(), Qt::LeftButton, {},
                      QPoint(int(R[0].toDouble()), int(R[1].toDouble())));
}

// ---------------------------------------------------------------- project links

TEST_F(ImportTest, ProjectLinksAreDownloadedAndImportedByTheirMarker)
{
    TRecordingUserSeam Seam;
    TFixtureHttpServer Server;
    RouteProject(Server, "/p/dropped.plprj", ProjectText("Dropped", Server.Url("/site/"), 0, "4.1"));
    RouteProject(Server, "/p/browsed.plprj", ProjectText("Browsed", Server.Url("/site/"), 0, "4.1"));
    StartWindow();

    Window->DownloadProject(Server.Url("/p/dropped.plprj"), "drag-n-drop");
    ASSERT_TRUE(WaitFor([&] { return NodeOf("Dropped") != nullptr; }));
    const TFixtureRequest Request = RequestsOf(Server, "/p/dropped.plprj").value(0);
    EXPECT_EQ(Request.Header("User-Agent"), "Pelmora");
    EXPECT_EQ(Request.Header("Referer"), "http://drag-n-drop");
    // With messages: the newer format is told, and the project is selected.
    EXPECT_EQ(Texts(Seam),
              QStringList{"This project has been created with newer version of Pelmora and may not be "
                          "downloaded correctly.\r\nIt is recommended to download and use the latest "
                          "version from " +
                          MakerSiteUrls.value(0) +
                          ".\r\nSettings this version does not know were not imported."});
    EXPECT_EQ(Window->tvProjects->currentItem(), NodeOf("Dropped"));
    // Selected, it needs no other word.
    EXPECT_FALSE(StatusText(1).contains("dropped.plprj")) << StatusText(1).toStdString();
    EXPECT_EQ(NodeOf("Dropped")->parent()->text(0), "{ Drop Basket }");
    EXPECT_EQ(ProjectOf("Dropped")->Status(), psStopped);

    Seam.Shown.clear();
    Window->DownloadProject(Server.Url("/p/browsed.plprj"), "embedded-wb");
    ASSERT_TRUE(WaitFor([&] { return NodeOf("Browsed") != nullptr; }));
    EXPECT_EQ(RequestsOf(Server, "/p/browsed.plprj").value(0).Header("Referer"), "http://embedded-wb");
    EXPECT_TRUE(Seam.Shown.isEmpty());
    // Quietly, the new project is named on the status bar, and the newer
    // format is still told.
    EXPECT_TRUE(StatusText(1).startsWith(
        "Project file \"browsed.plprj\": \"Browsed\" added to \"{ Drop Basket }\".\n"))
        << StatusText(1).toStdString();
    EXPECT_TRUE(StatusText(1).contains("made by a newer version (project format 4.1). Settings this version "
                                       "does not know were not imported."))
        << StatusText(1).toStdString();
    EXPECT_EQ(Window->tvProjects->currentItem(), NodeOf("Dropped"));
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    EXPECT_TRUE(QDir(ImportDir).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(Window->lvDownloadItems->topLevelItemCount(), 0);
}

TEST_F(ImportTest, ProjectListsPassTheirReferrerAndEndWhereTheyRepeat)
{
    TRecordingUserSeam Seam;
    TFixtureHttpServer Server;
    for (const QString Name : {"A", "B", "C"})
        RouteProject(Server, "/p/" + Name + ".plprj", ProjectText("Listed " + Name, Server.Url("/site/")));
    const QByteArray Three = (Server.Url("/p/A.plprj") + "\r\n" + Server.Url("/p/B.plprj") + "\n\n" +
                              Server.Url("/p/C.plprj") + "\r\n")
                                 .toUtf8();
    Server.Route("/lists/three.pllist",
                 [Three](const TFixtureRequest &) { return TFixtureResponse::Text(Three); });
    // A list naming itself, and a chain of lists each naming the next.
    const QString Self = Server.Url("/lists/self.pllist");
    Server.Route("/lists/self.pllist", [Self](const TFixtureRequest &) {
        return TFixtureResponse::Text((Self + "\r\n" + Self + "\r\n").toUtf8());
    });
    // Two lists naming each other.
    const QString Ping = Server.Url("/lists/ping.pllist"), Pong = Server.Url("/lists/pong.pllist");
    Server.Route("/lists/ping.pllist", [Pong](const TFixtureRequest &) {
        return TFixtureResponse::Text((Pong + "\r\n").toUtf8());
    });
    Server.Route("/lists/pong.pllist", [Ping](const TFixtureRequest &) {
        return TFixtureResponse::Text((Ping + "\r\n").toUtf8());
    });
    const QString ChainBase = Server.Url("/chain/");
    Server.RoutePrefix("/chain/", [ChainBase](const TFixtureRequest &R) {
        const int N = QString::fromUtf8(R.Path()).section('/', -1).section('.', 0, 0).toInt();
        return TFixtureResponse::Text((ChainBase + QString::number(N + 1) + ".pllist\r\n").toUtf8());
    });
    StartWindow();

    Window->DownloadProject(Server.Url("/lists/three.pllist"), "list");
    ASSERT_TRUE(WaitFor([&] { return NodeOf("Listed A") && NodeOf("Listed B") && NodeOf("Listed C"); }));
    for (const QByteArray Path : {"/p/A.plprj", "/p/B.plprj", "/p/C.plprj"}) {
        ASSERT_EQ(RequestsOf(Server, Path).size(), 1) << Path.constData();
        EXPECT_EQ(RequestsOf(Server, Path)[0].Header("Referer"), "http://list");
        EXPECT_EQ(RequestsOf(Server, Path)[0].Header("User-Agent"), "Pelmora");
    }
    // "http://list" imports quietly.
    EXPECT_TRUE(Seam.Shown.isEmpty());

    Window->DownloadProject(Self, "drag-n-drop");
    Window->DownloadProject(Ping, "drag-n-drop");
    Window->DownloadProject(Server.Url("/chain/0.pllist"), "drag-n-drop");
    ASSERT_TRUE(WaitFor([&] { return RequestsOf(Server, "/chain/3.pllist").size() == 1; }));
    QTest::qWait(1000);
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    // Within one list's run each list is fetched once.
    EXPECT_EQ(RequestsOf(Server, "/lists/self.pllist").size(), 1);
    EXPECT_EQ(RequestsOf(Server, "/lists/ping.pllist").size(), 1);
    EXPECT_EQ(RequestsOf(Server, "/lists/pong.pllist").size(), 1);
    EXPECT_EQ(RequestsOf(Server, "/chain/4.pllist").size(), 0);

    // A list handed over again, changed on the site meanwhile, is read again
    // and told again, whichever way it came.
    Seam.Shown.clear();
    const struct {
        const char *Way;
        std::function<void(const QString &)> HandOver;
    } Ways[] = {
        {"dropped", [&](const QString &Url) { DropOn(Window.get(), *MozUrl(Url, "Again")); }},
        {"clicked in a tab", [&](const QString &Url) { Window->DownloadProject(Url, "embedded-wb"); }},
    };
    for (const auto &W : Ways) {
        SCOPED_TRACE(W.Way);
        const QString Way = QString::fromLatin1(W.Way).section(' ', 0, 0);
        for (const QString Round : {"first", "second"}) {
            SCOPED_TRACE(Round.toStdString());
            const QString Project = Way + "-" + Round;
            RouteProject(Server, "/p/" + Project + ".plprj",
                         ProjectText("Again " + Project, Server.Url("/site/")));
            const QByteArray Body = (Server.Url("/p/" + Project + ".plprj") + "\r\n").toUtf8();
            Server.Route("/lists/again-" + Way + ".pllist",
                         [Body](const TFixtureRequest &) { return TFixtureResponse::Text(Body); });
            Window->SetStatus(1, QString());
            const int Before = RequestsOf(Server, ("/lists/again-" + Way + ".pllist").toUtf8()).size();
            W.HandOver(Server.Url("/lists/again-" + Way + ".pllist"));
            ASSERT_TRUE(WaitFor([&] { return NodeOf("Again " + Project) != nullptr; }, 10000));
            EXPECT_EQ(RequestsOf(Server, ("/lists/again-" + Way + ".pllist").toUtf8()).size(), Before + 1);
            ASSERT_TRUE(WaitFor([&] {
                return StatusText(1) == "Project list \"again-" + Way + ".pllist\": 1 project added.";
            })) << StatusText(1).toStdString();
            ASSERT_TRUE(WaitFor([&] { return Idle(); }));
        }
    }
    EXPECT_TRUE(Seam.Shown.isEmpty()) << Seam.Shown.value(0).Text.toStdString();
    EXPECT_TRUE(QDir(ImportDir).entryList(QDir::Files).isEmpty());
}

// Lists dropped on the window, each ending with at most one message that
// names what was refused and why, within the limits: 4 MB and 10,000 links a
// list, 1,000 downloads for everything one dropped list leads to.
TEST_F(ImportTest, ADroppedProjectListEndsWithAtMostOneMessage)
{
    TRecordingUserSeam Seam;
    TFixtureHttpServer Server;
    const QString U = Server.Url();
    Server.RoutePrefix("/good/", [U](const TFixtureRequest &R) {
        const QString Name = QString::fromUtf8(R.Path()).section('/', -1).section('.', 0, 0);
        return TFixtureResponse::Text(ProjectText("Good " + Name, U + "/site/"), 200,
                                      "application/octet-stream");
    });
    Server.RoutePrefix("/broken/", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("[General]\r\nTitle=\"No start\"\r\n", 200, "application/octet-stream");
    });
    Server.RoutePrefix("/gallery/", [U](const TFixtureRequest &) {
        return TFixtureResponse::Text(ProjectText("Gallery", U + "/g/", 99), 200, "application/octet-stream");
    });
    Server.RoutePrefix("/missing/", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("gone", 404, "text/plain");
    });
    // Twelve lists of 100 broken project files each.
    Server.RoutePrefix("/nest/", [U](const TFixtureRequest &R) {
        const QString K = QString::fromUtf8(R.Path()).section('/', -1).section('.', 0, 0);
        QByteArray Body;
        for (int i = 0; i < 100; ++i)
            Body += (U + QString("/broken/n%1-%2.plprj\r\n").arg(K).arg(i)).toUtf8();
        return TFixtureResponse::Text(Body);
    });
    // A chain of lists, each with one project and the next list.
    Server.RoutePrefix("/deep/", [U](const TFixtureRequest &R) {
        const int N = QString::fromUtf8(R.Path()).section('/', -1).section('.', 0, 0).toInt();
        return TFixtureResponse::Text(
            (U + QString("/good/deep%1.plprj\r\n").arg(N) + U + QString("/deep/%1.pllist\r\n").arg(N + 1))
                .toUtf8());
    });
    const auto Lines = [](const QStringList &Links) { return Links.join("\r\n").toUtf8() + "\r\n"; };

    QByteArray Big;
    while (Big.size() <= 4 * 1024 * 1024)
        Big += (U + "/good/big.plprj\r\n").toUtf8();
    QStringList TooMany;
    for (int i = 0; i <= 10000; ++i)
        TooMany << U + QString("/good/e%1.plprj").arg(i);
    QStringList Nested;
    for (int k = 0; k < 12; ++k)
        Nested << U + QString("/nest/%1.pllist").arg(k);
    QStringList Mixed;
    for (int i = 0; i < 5; ++i)
        Mixed << U + QString("/broken/b%1.plprj").arg(i);
    Mixed << U + "/gallery/same.plprj?1" << U + "/gallery/same.plprj?1" << U + "/gallery/same.plprj?1"
          << U + "/gallery/same.plprj?2" << U + "/missing/gone.plprj"
          << "javascript:alert(1)" << U + "/good/mixed.plprj";

    struct TCase {
        QString Name;
        QByteArray List;
        int Added;
        int FileRequests;  // of project files
        QStringList Said;  // in the one box; none when empty
        QString StatusBar; // when no box
    };
    const TCase Cases[] = {
        {"big",
         Big,
         0,
         0,
         {"Project list \"big.pllist\": 0 projects added.",
          "1 file was refused:", "big.pllist: The list is too large (more than 4 MB)."},
         {}},
        {"oneline",
         QByteArray(6 * 1024 * 1024, 'a'),
         0,
         0,
         {"1 file was refused:", "oneline.pllist: The list is too large (more than 4 MB)."},
         {}},
        {"entries", Lines(TooMany), 0, 0, {"entries.pllist: The list holds more than 10,000 links."}, {}},
        // The twelve lists and 988 project files make 1,000 downloads.
        {"nested",
         Lines(Nested),
         0,
         988,
         {"Project list \"nested.pllist\": 0 projects added.",
          "988 files were refused:", ": The text does not contain project data: it has no start address.",
          "and 978 more.", "212 links were not fetched: one list starts at most 1,000 downloads."},
         {}},
        {"deep",
         Lines({U + "/deep/1.pllist"}),
         3,
         3,
         {"Project list \"deep.pllist\": 3 projects added.",
          "1 list was not read: lists are followed 3 levels deep."},
         {}},
        {"mixed",
         Lines(Mixed),
         2,
         9,
         {"Project list \"mixed.pllist\": 2 projects added.", "8 files were refused:",
          ": This project is already in the list.", "gone.plprj: the download failed (HTTP 404)",
          "javascript:alert(1): not a web address", "2 repeated links were fetched once."},
         {}},
        {"good",
         Lines({U + "/good/a.plprj", U + "/good/b.plprj", U + "/good/c.plprj"}),
         3,
         3,
         {},
         "Project list \"good.pllist\": 3 projects added."},
    };
    for (const TCase &C : Cases)
        Server.Route("/lists/" + C.Name + ".pllist", [List = C.List](const TFixtureRequest &) {
            return TFixtureResponse::Text(List, 200, "text/plain");
        });
    StartWindow();

    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Name.toStdString());
        Seam.Shown.clear();
        Server.ClearRequests();
        const int Before = Window->Projects()->Count();
        DropOn(Window.get(), *MozUrl(U + "/lists/" + C.Name + ".pllist", C.Name));
        const QString Told = "Project list \"" + C.Name + ".pllist\"";
        ASSERT_TRUE(WaitFor([&] { return !Seam.Shown.isEmpty() || StatusText(1).contains(Told); }, 120000));
        ASSERT_TRUE(WaitFor([&] { return Idle(); }, 30000));
        QTest::qWait(300);
        EXPECT_EQ(Window->Projects()->Count(), Before + C.Added);
        int FileRequests = 0;
        for (const TFixtureRequest &R : Server.Requests())
            if (!R.Path().endsWith(".pllist"))
                ++FileRequests;
        EXPECT_EQ(FileRequests, C.FileRequests);
        if (C.Said.isEmpty()) {
            EXPECT_TRUE(Seam.Shown.isEmpty()) << Seam.Shown.value(0).Text.toStdString();
            EXPECT_TRUE(StatusText(1).contains(C.StatusBar)) << StatusText(1).toStdString();
            continue;
        }
        ASSERT_EQ(Seam.Shown.size(), 1);
        EXPECT_EQ(Seam.Shown[0].Kind, TMsgBoxKind::mbWarning);
        for (const QString &Part : C.Said)
            EXPECT_TRUE(Seam.Shown[0].Text.contains(Part))
                << Part.toStdString() << "\nin: " << Seam.Shown[0].Text.toStdString();
        // The first few refused files by name, not all of them.
        EXPECT_LE(Seam.Shown[0].Text.count(".plprj: "), 10);
    }
    EXPECT_NE(NodeOf("Good deep3"), nullptr);
    EXPECT_EQ(NodeOf("Good deep4"), nullptr);

    // A list from a tab ends on the status bar; the panel's tooltip gives each
    // refused file a line of its own, as the box does.
    const QByteArray Quiet =
        Lines({U + "/missing/qgone.plprj", U + "/broken/qbroken.plprj", U + "/good/qgood.plprj"});
    Server.Route("/lists/quiet.pllist", [Quiet](const TFixtureRequest &) {
        return TFixtureResponse::Text(Quiet, 200, "text/plain");
    });
    Seam.Shown.clear();
    Window->resize(500, Window->height());
    Window->DownloadProject(U + "/lists/quiet.pllist", "embedded-wb");
    ASSERT_TRUE(WaitFor([&] { return StatusText(1).startsWith("Project list \"quiet.pllist\""); }, 20000));
    EXPECT_TRUE(Seam.Shown.isEmpty());
    QStringList Tip = Window->StatusToolTip(1).split('\n');
    EXPECT_EQ(Tip.mid(0, 2),
              QStringList({"Project list \"quiet.pllist\": 1 project added.", "2 files were refused:"}))
        << Window->StatusToolTip(1).toStdString();
    Tip = Tip.mid(2);
    Tip.sort();
    EXPECT_EQ(Tip,
              QStringList({"qbroken.plprj: The text does not contain project data: it has no start address.",
                           "qgone.plprj: the download failed (HTTP 404)"}))
        << Window->StatusToolTip(1).toStdString();
}

// A project file of a dropped list that fills the disk of the import folder
// (a small one the test makes): the list's message gives that reason, and of
// the projects only those that write to that disk stop, keeping the reason.
TEST_F(ImportTest, AListDownloadThatFillsItsDiskSaysSoAndStopsOnlyTheProjectsOnThatDisk)
{
    constexpr int64_t MiB = 1024 * 1024;
    TSmallDisk Disk(8 * MiB);
    ASSERT_TRUE(Disk.IsValid());
    const TSmallDiskSpace Space(Disk);
    const QString DiskRoot = Space.Root();
    // Less room than a list's file may take.
    MinDiskFreeSpace = 5;

    TRecordingUserSeam Seam;
    TFixtureHttpServer Server;
    const QString U = Server.Url();
    const QByteArray Bomb = TFixtureHttpServer::Bomb(TFixtureResponse::encGzip, 64 * MiB);
    Server.Route("/p/bomb.plprj", [Bomb](const TFixtureRequest &) {
        return TFixtureResponse::Text(Bomb, 200, "application/octet-stream")
            .Header("Content-Encoding", "gzip");
    });
    Server.Route("/lists/full.pllist", [U](const TFixtureRequest &) {
        return TFixtureResponse::Text((U + "/p/bomb.plprj\r\n").toUtf8(), 200, "text/plain");
    });
    Server.RoutePrefix("/slow/", [](const TFixtureRequest &) {
        auto Resp = TFixtureResponse::Text(QByteArray(100000, 's'), 200, "image/jpeg");
        Resp.Behaviour = TFixtureResponse::bhTrickle;
        Resp.TrickleBytes = 10;
        Resp.TrickleIntervalMs = 200;
        return Resp;
    });
    Server.Route("/slow.html",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text("<a href=/slow/a.jpg>a</a>"); });
    MakeProjectFile("Elsewhere", Server.Url("/slow.html"));
    MakeProjectFile("OnSmall", Server.Url("/slow.html"));
    ImportDir = Disk.Path() + "/import/";
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    ProjectOf("OnSmall")->SetDestinationDir(Disk.Path() + "/OnSmall/");
    Window->tvProjects->setCurrentItem(NodeOf("Elsewhere"));
    Window->actStart->trigger();
    ProjectOf("OnSmall")->SetStatus(psQueued);
    ASSERT_TRUE(WaitFor([&] { return Window->DM->StartedItems() > 0; }));

    DropOn(Window.get(), *MozUrl(U + "/lists/full.pllist", "Full"));
    ASSERT_TRUE(WaitFor([&] { return !Seam.Shown.isEmpty(); }, 60000));
    EXPECT_TRUE(Seam.Shown[0].Text.contains("bomb.plprj: the download failed (the disk is full)"))
        << Seam.Shown[0].Text.toStdString();
    EXPECT_EQ(ProjectOf("OnSmall")->Status(), psStopped);
    EXPECT_EQ(ProjectOf("Elsewhere")->Status(), psStarted);
    Window->tvProjects->setCurrentItem(NodeOf("OnSmall"));
    EXPECT_EQ(StatusText(1), "\"OnSmall\" is stopped. The file \"bomb.plprj\" did not fit on disk " +
                                 DiskRoot + " (5 MB must stay free).");
    CloseWindow();
}

// A list dropped, or a project file clicked in the browser, while a project
// works through a long queue is fetched at once: ahead of the project's
// queued files, in the first slot that frees, not after the crawl. The
// gallery's addresses sort before the list's, as a crawl's often do.
TEST_F(ImportTest, AListOrProjectFileIsFetchedAheadOfARunningProjectsQueue)
{
    TRecordingUserSeam Seam;
    TFixtureHttpServer Server;
    const QString U = Server.Url();
    // A second a picture: a minute for the queue on five connections.
    Server.RoutePrefix("/gallery/pic", [](const TFixtureRequest &) {
        auto Resp = TFixtureResponse::Text(QByteArray(2000, 'g'), 200, "image/jpeg");
        Resp.Behaviour = TFixtureResponse::bhTrickle;
        Resp.TrickleBytes = 200;
        Resp.TrickleIntervalMs = 100;
        return Resp;
    });
    RouteProject(Server, "/lists/listed.plprj", ProjectText("Listed", U + "/listed/"));
    RouteProject(Server, "/lists/clicked.plprj", ProjectText("Clicked", U + "/clicked/"));
    Server.Route("/lists/more.pllist", [U](const TFixtureRequest &) {
        return TFixtureResponse::Text((U + "/lists/listed.plprj\r\n").toUtf8(), 200, "text/plain");
    });
    // Its start addresses are all queued at once.
    {
        TIGProject P;
        const QString File = ProjectsDir + TIGProject::IndexToFileName(MakeProjectFile("Gallery", QString()));
        P.LoadFromFile(File);
        for (int i = 0; i < 300; ++i)
            P.StartUrls()->Add(U + QString("/gallery/pic%1.jpg").arg(i, 3, 10, QChar('0')));
        P.SaveToFile(File);
    }
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    Window->tvProjects->setCurrentItem(NodeOf("Gallery"));
    Window->actStart->trigger();
    ASSERT_TRUE(WaitFor([&] { return Window->DM->Count() == 300; }));

    auto Pictures = [&] {
        int N = 0;
        for (const TFixtureRequest &R : Server.Requests())
            N += R.Path().startsWith("/gallery/pic") ? 1 : 0;
        return N;
    };
    // Pictures requested before the first request for APath.
    auto PicturesBefore = [&](const QByteArray &APath) {
        int N = 0;
        for (const TFixtureRequest &R : Server.Requests()) {
            if (R.Path() == APath)
                return N;
            N += R.Path().startsWith("/gallery/pic") ? 1 : 0;
        }
        return -1;
    };
    const struct {
        const char *Name;
        std::function<void()> Hand;
        QByteArray Waited; // the last request the window makes for it
        int Hops;          // the window's downloads one after the other up to it
    } Cases[] = {
        {"a dropped list", [&] { DropOn(Window.get(), *MozUrl(U + "/lists/more.pllist", "More")); },
         "/lists/listed.plprj", 2},
        {"a project file clicked in the browser",
         [&] { Window->DownloadProject(U + "/lists/clicked.plprj", "embedded-wb"); }, "/lists/clicked.plprj",
         1},
    };
    for (const auto &C : Cases) {
        const int Before = Pictures();
        QElapsedTimer Clock;
        Clock.start();
        C.Hand();
        // A functional bound: the crawl's queue alone lasts a minute.
        ASSERT_TRUE(WaitFor([&] { return Server.RequestCount(C.Waited) == 1; }, 10000)) << C.Name;
        std::printf("%s: fetched after %lld ms, %d pictures meanwhile\n", C.Name, qint64(Clock.elapsed()),
                    PicturesBefore(C.Waited) - Before);
        // Each hop waits for a free slot: the pictures in flight may end
        // together, and those started ahead of a free slot take their places.
        EXPECT_LE(PicturesBefore(C.Waited) - Before, C.Hops * 2 * ParallelConnections) << C.Name;
    }
    EXPECT_EQ(ProjectOf("Gallery")->Status(), psStarted);
    EXPECT_LT(Pictures(), 200);
    CloseWindow();
    Server.ReleaseStalled();
}

// A list too big to follow whole does not hold the window up: it closes
// while the list's downloads wait, and nothing is said afterwards.
TEST_F(ImportTest, TheWindowClosesWhileABigListIsFetched)
{
    TRecordingUserSeam Seam;
    TFixtureHttpServer Server;
    const QString U = Server.Url();
    Server.RoutePrefix("/stall/", [](const TFixtureRequest &) {
        TFixtureResponse R = TFixtureResponse::Text("");
        R.Behaviour = TFixtureResponse::bhStallBeforeHeaders;
        return R;
    });
    QByteArray List;
    for (int i = 0; i < 10000; ++i)
        List += (U + QString("/stall/%1.plprj\r\n").arg(i)).toUtf8();
    Server.Route("/lists/stall.pllist",
                 [List](const TFixtureRequest &) { return TFixtureResponse::Text(List, 200, "text/plain"); });
    StartWindow();
    DropOn(Window.get(), *MozUrl(U + "/lists/stall.pllist", "Stall"));
    ASSERT_TRUE(WaitFor([&] { return Server.Requests().size() >= 3; }, 20000));
    EXPECT_LE(Window->DM->Count(), 1000);
    CloseWindow();
    Server.ReleaseStalled();
    QTest::qWait(300);
    EXPECT_TRUE(Seam.Shown.isEmpty()) << Seam.Shown.value(0).Text.toStdString();
}

// A list or project file larger than the 4 MB a project text may have is not
// downloaded whole: an announced size ends it before the body, a body
// without one (also a compressed one, counted as decoded) once it passes
// 4 MB. Nothing stays in the import folder, the refusal is told as for a
// list read from disk, and the project running meanwhile goes on.
TEST_F(ImportTest, AListOrProjectFilePastFourMegabytesEndsItsDownloadEarly)
{
    constexpr qint64 MiB = 1024 * 1024;
    TRecordingUserSeam Seam;
    TFixtureHttpServer Server;
    const QString U = Server.Url();
    Server.Route("/start.html",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text("<a href=/x.jpg>x</a>"); });
    Server.Route("/x.jpg", [](const TFixtureRequest &) {
        auto Resp = TFixtureResponse::Text(QByteArray(100000, 's'), 200, "image/jpeg");
        Resp.Behaviour = TFixtureResponse::bhTrickle;
        Resp.TrickleBytes = 10;
        Resp.TrickleIntervalMs = 200;
        return Resp;
    });
    const QByteArray Announced(54 * MiB, 'a');
    Server.Route("/big/announced.pllist", [&](const TFixtureRequest &) {
        return TFixtureResponse::Text(Announced, 200, "text/plain");
    });
    const QByteArray Bomb = TFixtureHttpServer::Bomb(TFixtureResponse::encGzip, 256 * MiB);
    Server.Route("/big/gzip.pllist", [&](const TFixtureRequest &) {
        auto Resp = TFixtureResponse::Text(Bomb, 200, "text/plain").Header("Content-Encoding", "gzip");
        Resp.Chunked = true;
        return Resp;
    });
    QByteArray Project = ProjectText("Huge", U + "/site/");
    while (Project.size() <= 6 * MiB)
        Project += "; " + QByteArray(1000, 'p') + "\r\n";
    Server.Route("/big/huge.plprj", [&](const TFixtureRequest &) {
        auto Resp = TFixtureResponse::Text(Project, 200, "application/octet-stream");
        Resp.Chunked = true;
        return Resp;
    });
    MakeProjectFile("Busy", U + "/start.html");
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    Window->tvProjects->setCurrentItem(NodeOf("Busy"));
    Window->actStart->trigger();
    ASSERT_TRUE(WaitFor([&] { return Server.RequestCount("/x.jpg") == 1; }));

    struct TCase {
        QString Path;
        QString Told;
    };
    const TCase Cases[] = {
        {"/big/announced.pllist", "announced.pllist: The list is too large (more than 4 MB)."},
        {"/big/gzip.pllist", "gzip.pllist: The list is too large (more than 4 MB)."},
        {"/big/huge.plprj", "huge.plprj: The file is too large for a project (more than 4 MB)."},
    };
    // The largest file the import folder held at any moment.
    qint64 Largest = 0;
    QTimer Watch;
    QObject::connect(&Watch, &QTimer::timeout, [&] {
        for (const QFileInfo &F : QDir(ImportDir).entryInfoList(QDir::Files | QDir::Hidden))
            Largest = std::max(Largest, F.size());
    });
    Watch.start(1);
    const auto OwnItems = [&] {
        int N = 0;
        for (int i = 0; i < Window->DM->Count(); ++i)
            N += Window->DM->Items(i)->Data2() == Window.get() && !Window->DM->Items(i)->Deleted();
        return N;
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Path.toStdString());
        Seam.Shown.clear();
        Largest = 0;
        DropOn(Window.get(), *MozUrl(U + C.Path, "Big"));
        ASSERT_TRUE(WaitFor([&] { return !Seam.Shown.isEmpty(); }, 60000));
        ASSERT_TRUE(WaitFor([&] { return OwnItems() == 0; }));
        QTest::qWait(300);
        ASSERT_EQ(Seam.Shown.size(), 1);
        EXPECT_TRUE(Seam.Shown[0].Text.contains(C.Told)) << Seam.Shown[0].Text.toStdString();
        EXPECT_EQ(Server.RequestCount(C.Path.toUtf8()), 1);
        EXPECT_LE(Largest, 4 * MiB + 512 * 1024);
        EXPECT_TRUE(QDir(ImportDir).entryList(QDir::Files | QDir::Hidden).isEmpty());
        EXPECT_EQ(ProjectOf("Busy")->Status(), psStarted);
    }
    EXPECT_EQ(NodeOf("Huge"), nullptr);
    Watch.stop();
    Server.ReleaseStalled();
    CloseWindow();
}

TEST_F(ImportTest, FailedAndRedirectedProjectLinksLeaveNoTraceButTheFailureIsTold)
{
    TRecordingUserSeam Seam;
    TFixtureHttpServer Server;
    RouteProject(Server, "/p/target.plprj", ProjectText("Target", Server.Url("/site/")));
    Server.Route("/p/moved.plprj", [&](const TFixtureRequest &) {
        return TFixtureResponse::Redirect(Server.Url("/p/target.plprj").toUtf8());
    });
    Server.Route("/p/missing.plprj",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text("gone", 404, "text/plain"); });
    StartWindow();
    const QStringList TreeBefore = TreeShape();

    Window->DownloadProject(Server.Url("/p/missing.plprj"), "drag-n-drop");
    Window->DownloadProject(Server.Url("/p/moved.plprj"), "drag-n-drop");
    ASSERT_TRUE(WaitFor([&] { return RequestsOf(Server, "/p/moved.plprj").size() == 1 && Idle(); }));
    QTest::qWait(200);
    EXPECT_EQ(Window->lvDownloadItems->topLevelItemCount(), 0);
    // Each link that brought nothing says so, with its name and why (a
    // redirect is not followed, so it ends on its status).
    ASSERT_TRUE(WaitFor([&] { return Seam.Shown.size() >= 2; }));
    QTest::qWait(200);
    QStringList Told;
    for (const auto &S : Seam.Shown)
        Told << S.Text;
    Told.sort();
    EXPECT_EQ(Told, QStringList({"missing.plprj: The download failed (HTTP 404).",
                                 "target.plprj: The download failed (HTTP 302)."}));
    EXPECT_EQ(RequestsOf(Server, "/p/target.plprj").size(), 0);
    EXPECT_EQ(TreeShape(), TreeBefore);
    EXPECT_TRUE(QDir(ImportDir).entryList(QDir::Files).isEmpty());
}

// ---------------------------------------------------------------- what the window's own downloads came to

// Whatever hands the window a list or a project file, and whether or not a
// project runs meanwhile, what came of it reaches the user and stays
// readable: past the running project's status ticks and its end. With no
// project to rewrite it the status bar keeps it; otherwise it comes as a
// notice, or in a box where no notice can be shown. A project file added
// is told so, naming the project, once: unless the tree selects the new
// project, which says it well enough.
TEST_F(ImportTest, WhatAListOrProjectFileCameToIsToldWhateverRuns)
{
    constexpr qint64 MiB = 1024 * 1024;
    TRecordingUserSeam Seam;
    TFixtureHttpServer Server;
    const QString U = Server.Url();
    Server.Route("/busy.html",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text("<a href=/busy.jpg>x</a>"); });
    Server.Route("/busy.jpg", [](const TFixtureRequest &) { return Trickle(); });
    // /p/K.plprj is a project, /lists/K.pllist names it, /big/K.plprj is too
    // large for a project, /added/K.plprj is a project of its own, /links/K
    // links the list, the large file and the project.
    const auto NameOf = [](const TFixtureRequest &R) {
        return QString::fromUtf8(R.Path()).section('/', -1).section('.', 0, 0);
    };
    Server.RoutePrefix("/p/", [U, NameOf](const TFixtureRequest &R) {
        return TFixtureResponse::Text(ProjectText("Listed " + NameOf(R), U + "/site/"), 200,
                                      "application/octet-stream");
    });
    Server.RoutePrefix("/lists/", [U, NameOf](const TFixtureRequest &R) {
        return TFixtureResponse::Text((U + "/p/" + NameOf(R) + ".plprj\r\n").toUtf8(), 200, "text/plain");
    });
    Server.RoutePrefix("/added/", [U, NameOf](const TFixtureRequest &R) {
        return TFixtureResponse::Text(ProjectText(AddedTitle(NameOf(R)), U + "/site/"), 200,
                                      "application/octet-stream");
    });
    const QByteArray Huge(6 * MiB, 'h');
    Server.RoutePrefix("/big/", [Huge](const TFixtureRequest &) {
        return TFixtureResponse::Text(Huge, 200, "application/octet-stream");
    });
    Server.RoutePrefix("/links/", [NameOf](const TFixtureRequest &R) {
        const QByteArray K = NameOf(R).toUtf8();
        return TFixtureResponse::Text("<html><head><style>a{display:block;height:40px}</style></head><body>"
                                      "<a id=list href='/lists/" +
                                      K + ".pllist'>list</a><a id=big href='/big/" + K +
                                      ".plprj'>big</a><a id=added href='/added/" + K +
                                      ".plprj'>added</a></body></html>");
    });
    QStringList Notified;
    const auto Service = [&](const QString &, const QString &Text, bool, std::function<void()>) {
        Notified << Text;
        return true;
    };

    enum TSource { soDrop, soBasket, soClick, soPage, soCommandLine };
    enum TRoute { roNowhere, roStatusBar, roNotice, roBox };
    const struct {
        const char *Name;
        TSource Source;
        bool Running;
        bool Service; // the desktop has a notification service
        TRoute Route; // of what is not told in a box anyway
        TRoute Added; // of a project file added (nowhere: the new project is selected)
    } Rows[] = {
        {"drop-idle", soDrop, false, true, roStatusBar, roNowhere},
        {"basket-idle", soBasket, false, true, roStatusBar, roNowhere},
        {"click-idle", soClick, false, true, roStatusBar, roStatusBar},
        {"page-idle", soPage, false, true, roStatusBar, roNowhere},
        {"cmdline-idle", soCommandLine, false, true, roStatusBar, roNowhere},
        {"drop-running", soDrop, true, true, roNotice, roNotice},
        {"basket-running", soBasket, true, true, roNotice, roNotice},
        {"click-running", soClick, true, true, roNotice, roNotice},
        {"page-running", soPage, true, true, roNotice, roNowhere},
        {"cmdline-running", soCommandLine, true, true, roNotice, roNowhere},
        {"drop-running-noservice", soDrop, true, false, roBox, roBox},
        {"click-running-noservice", soClick, true, false, roBox, roBox},
        {"cmdline-running-noservice", soCommandLine, true, false, roBox, roNowhere},
    };
    for (const auto &Row : Rows) {
        SCOPED_TRACE(Row.Name);
        const QString K = QString::fromLatin1(Row.Name);
        Seam.Shown.clear();
        Notified.clear();
        if (Row.Service)
            DesktopNotify = Service;
        else
            DesktopNotify = nullptr;
        MakeProjectFile("Busy", U + "/busy.html", Row.Running ? psQueued : psStopped);
        const QString ListTold = "Project list \"" + K + ".pllist\": 1 project added.";
        const QString BigTold = K + ".plprj: The file is too large for a project (more than 4 MB).";
        const QString AddedTold =
            "Project file \"" + K + ".plprj\": \"" + AddedTitle(K) + "\" added to \"{ Drop Basket }\".";
        if (Row.Source == soCommandLine) {
            const QString Given = FHome.filePath("given/");
            ASSERT_TRUE(QDir().mkpath(Given));
            ASSERT_TRUE(WriteFileBytes(Given + K + ".pllist", (U + "/p/" + K + ".plprj\r\n").toUtf8()));
            ASSERT_TRUE(WriteFileBytes(Given + K + ".plprj", Huge));
            ImportCommandLineFiles({"pelmora", Given + K + ".pllist", Given + K + ".plprj"});
        }
        StartWindow();
        ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
        if (Row.Running)
            ASSERT_TRUE(WaitFor([&] { return Server.RequestCount("/busy.jpg") > 0; }));
        const auto Where = [&](const QString &Text) {
            for (const auto &S : Seam.Shown)
                if (S.Text.contains(Text))
                    return roBox;
            if (Notified.contains(Text))
                return roNotice;
            return StatusText(1).contains(Text) ? roStatusBar : roNowhere;
        };
        TfrmBrowser *Tab = nullptr;
        if (Row.Source == soClick || Row.Source == soPage) {
            Tab = OpenTab(Window.get(), U + "/links/" + K);
            ASSERT_NE(Tab, nullptr);
        }
        // How many notices and boxes say a text, and the status bar.
        const auto TimesTold = [&](const QString &Text) {
            int N = StatusText(1).contains(Text) ? 1 : 0;
            for (const QString &T : Notified)
                N += T.contains(Text) ? 1 : 0;
            for (const auto &S : Seam.Shown)
                N += S.Text.contains(Text) ? 1 : 0;
            return N;
        };
        // One link at a time: the status bar holds one text.
        const QString Links[] = {"/lists/" + K + ".pllist", "/big/" + K + ".plprj", "/added/" + K + ".plprj"};
        const char *const Ids[] = {"list", "big", "added"};
        QStringList Told;
        for (int Step = 0; Step < 3; ++Step) {
            // The page's and the command line's project files are told above.
            const bool Added = Step == 2;
            if (Added && (Row.Source == soPage || Row.Source == soCommandLine))
                continue;
            QString Expected = Step == 0 ? ListTold : Step == 1 ? BigTold : AddedTold;
            switch (Row.Source) {
            case soDrop:
            case soBasket:
                DropOn(Row.Source == soDrop ? static_cast<QWidget *>(Window.get())
                                            : static_cast<QWidget *>(Window->DropBasket()),
                       *MozUrl(U + Links[Step], "Link"));
                break;
            case soClick:
                // A click the page has not taken yet (its view just shown) is made again.
                for (int Try = 0; Try < 3 && Server.RequestCount(Links[Step].toUtf8()) == 0; ++Try) {
                    ClickElement(Tab, Ids[Step]);
                    WaitFor([&] { return Server.RequestCount(Links[Step].toUtf8()) > 0; }, 3000);
                }
                break;
            case soPage:
                // A page cannot have them fetched: that is said, once for both.
                if (Step == 1)
                    continue;
                Expected = K + ".pllist: not opened. A page cannot add projects by itself; click the link to "
                               "open it.";
                for (const QString &Link : Links)
                    EvalJs(Tab->Page(),
                           QStringLiteral("__plext.send('add_download_item', JSON.stringify({url: '%1'}))")
                               .arg(U + Link));
                break;
            case soCommandLine:
                // Both were named at the start.
                break;
            }
            SCOPED_TRACE(Expected.toStdString());
            if (Added && Row.Added == roNowhere) {
                // Selected: the tree shows it, and nothing else says it again.
                ASSERT_TRUE(WaitFor([&] { return NodeOf(AddedTitle(K)) != nullptr; }, 30000));
                QTest::qWait(Row.Running ? 2500 : 1200);
                EXPECT_EQ(Window->tvProjects->currentItem(), NodeOf(AddedTitle(K)));
                EXPECT_EQ(TimesTold(AddedTold), 0) << StatusText(1).toStdString();
                EXPECT_FALSE(Notified.join('\n').contains(AddedTitle(K)));
                EXPECT_FALSE(Texts(Seam).join('\n').contains(AddedTitle(K)));
                continue;
            }
            Told << Expected;
            ASSERT_TRUE(WaitFor([&] { return Where(Expected) != roNowhere; }, 30000))
                << "status: " << StatusText(1).toStdString()
                << "\nnotified: " << Notified.join('\n').toStdString()
                << "\nboxes: " << Texts(Seam).join('\n').toStdString()
                << "\nrequests: " << Server.RequestCount(Links[Step].toUtf8());
            // The running project's status ticks come and go.
            QTest::qWait(Row.Running ? 2500 : 1200);
            const TRoute Route = Where(Expected);
            EXPECT_NE(Route, roNowhere) << StatusText(1).toStdString();
            // A drop and the command line's first project file say their
            // refusals in a box in any case.
            if (Added) {
                EXPECT_EQ(Route, Row.Added) << StatusText(1).toStdString();
                EXPECT_EQ(TimesTold(AddedTold), 1);
                ASSERT_NE(NodeOf(AddedTitle(K)), nullptr);
                EXPECT_NE(Window->tvProjects->currentItem(), NodeOf(AddedTitle(K)));
            } else if (Route != roBox) {
                EXPECT_EQ(Route, Row.Route) << StatusText(1).toStdString();
            }
        }
        const auto AllTold = [&] {
            for (const QString &T : Told)
                if (Where(T) == roNowhere)
                    return false;
            return true;
        };
        if (Row.Running) {
            EXPECT_EQ(ProjectOf("Busy")->Status(), psStarted);
            Window->actStopAll->trigger();
            ASSERT_TRUE(WaitFor([&] { return ProjectOf("Busy")->Status() == psStopped; }));
            QTest::qWait(300);
            EXPECT_TRUE(AllTold()) << StatusText(1).toStdString();
        }
        // What a page asked for was not fetched.
        EXPECT_EQ(NodeOf("Listed " + K) != nullptr, Row.Source != soPage);
        CloseWindow();
        Server.ReleaseStalled();
        QDir(ProjectsDir).removeRecursively();
        QDir().mkpath(ProjectsDir);
    }
    EXPECT_EQ(Server.RequestCount("/big/page-idle.plprj") + Server.RequestCount("/lists/page-idle.pllist"),
              0);
}

// A list whose links wait for another attempt says so, with the link and
// when it is tried again: on the status bar, counting down, while no project
// speaks there; as a notice while one runs. Its closing message still comes.
TEST_F(ImportTest, AListWaitingOnRetriesSaysWhatItWaitsFor)
{
    TRecordingUserSeam Seam;
    TFixtureHttpServer Server;
    const QString U = Server.Url();
    Server.Route("/busy.html",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text("<a href=/busy.jpg>x</a>"); });
    Server.Route("/busy.jpg", [](const TFixtureRequest &) { return Trickle(); });
    RouteProject(Server, "/p/good.plprj", ProjectText("Good", U + "/site/"));
    Server.Route("/p/missing.plprj",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text("gone", 404, "text/plain"); });
    // Cut short: fewer bytes than announced, then the connection ends.
    Server.Route("/p/cut.plprj", [](const TFixtureRequest &) {
        auto Resp = TFixtureResponse::Text("[General]\r\n", 200, "application/octet-stream");
        Resp.ContentLengthOverride = 100000;
        return Resp;
    });
    const QByteArray List = (U + "/p/good.plprj\r\n" + U +
                             "/p/missing.plprj\r\nhttp://127.0.0.1:1/dead.plprj\r\n" + U + "/p/cut.plprj\r\n")
                                .toUtf8();
    Server.Route("/lists/waits.pllist",
                 [List](const TFixtureRequest &) { return TFixtureResponse::Text(List, 200, "text/plain"); });
    QStringList Notified;
    DesktopNotify = [&](const QString &, const QString &Text, bool, std::function<void()>) {
        Notified << Text;
        return true;
    };
    const QRegularExpression Waiting(
        "^waits\\.pllist: waiting to retry (cut|dead)\\.plprj \\(in (\\d+) s\\)$");

    for (const bool Running : {false, true}) {
        SCOPED_TRACE(Running ? "a project runs" : "nothing runs");
        Seam.Shown.clear();
        Notified.clear();
        MakeProjectFile("Busy", U + "/busy.html", Running ? psQueued : psStopped);
        StartWindow();
        ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
        Window->DM->SetAttempts(3);
        Window->DM->SetPauseBetweenAttempts(4);
        if (Running)
            ASSERT_TRUE(WaitFor([&] { return Server.RequestCount("/busy.jpg") > 0; }));
        DropOn(Window.get(), *MozUrl(U + "/lists/waits.pllist", "Waits"));
        if (Running) {
            ASSERT_TRUE(WaitFor([&] { return !Notified.filter(Waiting).isEmpty(); }, 20000))
                << Notified.join('\n').toStdString();
        } else {
            ASSERT_TRUE(WaitFor([&] { return Waiting.match(StatusText(1)).hasMatch(); }, 20000))
                << StatusText(1).toStdString();
            // It counts down, and the list goes on saying what it does.
            const int First = Waiting.match(StatusText(1)).captured(2).toInt();
            QTest::qWait(1100);
            const QRegularExpressionMatch Later = Waiting.match(StatusText(1));
            if (Later.hasMatch())
                EXPECT_LT(Later.captured(2).toInt(), First);
            else
                EXPECT_TRUE(StatusText(1).startsWith("waits.pllist: trying ")) << StatusText(1).toStdString();
        }
        ASSERT_TRUE(WaitFor([&] { return !Seam.Shown.isEmpty(); }, 60000));
        QTest::qWait(300);
        ASSERT_EQ(Seam.Shown.size(), 1);
        for (const QString Part : {"Project list \"waits.pllist\": 1 project added.",
                                   "missing.plprj: the download failed (HTTP 404)",
                                   "dead.plprj: the download failed (connection refused)", "cut.plprj: "})
            EXPECT_TRUE(Seam.Shown[0].Text.contains(Part)) << Seam.Shown[0].Text.toStdString();
        // Once the list has ended it waits for nothing.
        EXPECT_FALSE(StatusText(1).startsWith("waits.pllist: ")) << StatusText(1).toStdString();
        if (Running)
            EXPECT_EQ(ProjectOf("Busy")->Status(), psStarted);
        CloseWindow();
        Server.ReleaseStalled();
        QDir(ProjectsDir).removeRecursively();
        QDir().mkpath(ProjectsDir);
    }
}

// ---------------------------------------------------------------- setup files

TEST_F(ImportTest, SetupFilesComeOnlyFromTheUpdateHostAndAreOnlyShown)
{
    TRecordingUserSeam Seam(false);
    TFixtureHttpServer Server;
    ASSERT_TRUE(Server.StartTls());
    MakerSiteUrls = QStringList{Server.TlsUrl("/"), "https://www.corvane.example/"};
    Server.Route("/update/old.bin", [&](const TFixtureRequest &) {
        return TFixtureResponse::Redirect(Server.TlsUrl("/update/setup.bin").toUtf8());
    });
    Server.Route("/update/away.bin", [](const TFixtureRequest &) {
        return TFixtureResponse::Redirect("https://elsewhere.example/x.bin");
    });
    Server.Route("/update/setup.bin", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("MZ setup", 200, "application/octet-stream");
    });
    StartWindow();

    // Foreign hosts, plain HTTP and another port are refused before anything is fetched.
    for (const QString &Url :
         {QString("https://elsewhere.example/setup.bin"), Server.Url("/update/setup.bin"),
          QString("https://127.0.0.1:1/update/setup.bin")})
        Window->DownloadSetupFile(Url);
    EXPECT_EQ(Window->DM->Count(), 0);
    // A redirect to another host ends with the redirected item.
    Window->DownloadSetupFile(Server.TlsUrl("/update/away.bin"));
    ASSERT_TRUE(WaitFor([&] { return RequestsOf(Server, "/update/away.bin").size() == 1 && Idle(); }));

    // One redirect on the update host: a second download fetches its target.
    const QString Question =
        "setup.bin has been downloaded. Pelmora will close and show it in its folder so that "
        "you can install the update. Continue?";
    const QString Arrived = TempFolder() + "setup.bin";
    Window->DownloadSetupFile(Server.TlsUrl("/update/old.bin"));
    ASSERT_TRUE(WaitFor([&] { return !Seam.Shown.isEmpty(); }));
    EXPECT_EQ(Texts(Seam), QStringList{Question});
    EXPECT_EQ(Seam.Shown[0].Kind, TMsgBoxKind::mbConfirmation);
    EXPECT_EQ(RequestsOf(Server, "/update/old.bin").size(), 1);
    ASSERT_EQ(RequestsOf(Server, "/update/setup.bin").size(), 1);
    EXPECT_EQ(RequestsOf(Server, "/update/setup.bin")[0].Header("User-Agent"), "Pelmora Auto Update");
    EXPECT_FALSE(RequestsOf(Server, "/update/setup.bin")[0].HasHeader("Referer"));
    // No: the file goes and the program keeps running.
    EXPECT_FALSE(QFileInfo::exists(Arrived));
    EXPECT_FALSE(Window->Closing());
    EXPECT_TRUE(QueuedAtExit().isEmpty());

    Seam.Shown.clear();
    Seam.Answer = true;
    Window->DownloadSetupFile(Server.TlsUrl("/update/setup.bin"));
    ASSERT_TRUE(WaitFor([&] { return Window->Closing(); }));
    EXPECT_EQ(Texts(Seam), QStringList{Question});
    EXPECT_TRUE(Window->isHidden());
    EXPECT_EQ(QueuedAtExit(), QStringList{"show " + Arrived});
    EXPECT_EQ(ReadFileBytes(Arrived), "MZ setup");
    EXPECT_FALSE(QFileInfo(Arrived).isExecutable());

    // At exit the file manager is asked to show the file, else its folder opens;
    // both stand-ins record what they were given.
    QTemporaryDir Bin;
    const QString Log = Bin.filePath("log");
    for (const QString Tool : {"dbus-send", "xdg-open"}) {
        const QByteArray Script = "#!/bin/sh\necho \"" + Tool.toUtf8() + " $*\" >> '" + Log.toUtf8() + "'\n" +
                                  (Tool == "dbus-send" ? "exit 1\n" : "exit 0\n");
        ASSERT_TRUE(WriteFileBytes(Bin.filePath(Tool), Script));
        QFile::setPermissions(Bin.filePath(Tool), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray Path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(Bin.path()) + ":" + Path);
    RunQueuedPrograms();
    qputenv("PATH", Path);
    ASSERT_TRUE(WaitFor([&] { return ReadFileBytes(Log).contains("xdg-open"); }));
    const QString Calls = QString::fromUtf8(ReadFileBytes(Log));
    EXPECT_TRUE(Calls.contains("org.freedesktop.FileManager1.ShowItems array:string:" +
                               QUrl::fromLocalFile(Arrived).toString()))
        << Calls.toStdString();
    EXPECT_TRUE(Calls.contains("xdg-open " + QFileInfo(Arrived).absolutePath() + "\n"))
        << Calls.toStdString();
    EXPECT_TRUE(QueuedAtExit().isEmpty());
    EXPECT_EQ(ReadFileBytes(Arrived), "MZ setup");
}

// ---------------------------------------------------------------- start-up imports

TEST_F(ImportTest, CommandLineFilesAreImportedAtTheStartTick)
{
    TRecordingUserSeam Seam;
    const QString Source = FHome.filePath("given");
    QDir().mkpath(Source);
    ASSERT_TRUE(WriteFileBytes(Source + "/a.plprj", ProjectText("First", "http://127.0.0.1:1/", 0, "4.1")));
    ASSERT_TRUE(WriteFileBytes(Source + "/b.plprj", ProjectText("Second", "http://127.0.0.1:1/", 0, "4.1")));
    ImportCommandLineFiles({"pelmora", Source + "/a.plprj", Source + "/b.plprj"});
    ASSERT_FALSE(ImportDir.isEmpty());
    StartWindow();
    EXPECT_EQ(NodeOf("First"), nullptr);

    ASSERT_TRUE(WaitFor([&] { return NodeOf("First") && NodeOf("Second"); }));
    // The first with its messages and selected, the second quietly.
    EXPECT_EQ(Seam.Shown.size(), 1);
    EXPECT_EQ(Window->tvProjects->currentItem(), NodeOf("First"));
    EXPECT_TRUE(QDir(ImportDir).entryList(QDir::Files).isEmpty());
    // The files given stay where they were.
    EXPECT_TRUE(QFileInfo::exists(Source + "/a.plprj"));
    CloseWindow();
    EXPECT_TRUE(ReadFileBytes(ProjectsDir + "prj_tree").contains("/f/+{ Drop Basket }"));
}

// A list named on the command line is read as a dropped one, once the
// window has started: its projects are fetched and its outcome told once.
TEST_F(ImportTest, AListNamedOnTheCommandLineIsReadLikeADroppedOne)
{
    TRecordingUserSeam Seam;
    TFixtureHttpServer Server;
    RouteProject(Server, "/p/one.plprj", ProjectText("Listed one", Server.Url("/site/")));
    RouteProject(Server, "/p/two.plprj", ProjectText("Listed two", Server.Url("/site/")));
    Server.Route("/p/broken.plprj", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("[General]\r\nTitle=\"No start\"\r\n", 200, "application/octet-stream");
    });
    const QString Given = FHome.filePath("given/");
    ASSERT_TRUE(QDir().mkpath(Given));
    ASSERT_TRUE(WriteFileBytes(Given + "mine.pllist",
                               (Server.Url("/p/one.plprj") + "\r\n" + Server.Url("/p/two.plprj") + "\r\n" +
                                Server.Url("/p/broken.plprj") + "\r\n")
                                   .toUtf8()));
    ImportCommandLineFiles({"pelmora", Given + "mine.pllist"});
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Seam.Shown.isEmpty(); }, 20000));
    QTest::qWait(300);
    ASSERT_EQ(Seam.Shown.size(), 1);
    EXPECT_TRUE(Seam.Shown[0].Text.contains("Project list \"mine.pllist\": 2 projects added."))
        << Seam.Shown[0].Text.toStdString();
    EXPECT_TRUE(Seam.Shown[0].Text.contains("broken.plprj: The text does not contain project data"))
        << Seam.Shown[0].Text.toStdString();
    EXPECT_NE(NodeOf("Listed one"), nullptr);
    EXPECT_NE(NodeOf("Listed two"), nullptr);
    EXPECT_FALSE(QFileInfo::exists(ImportDir + "mine.pllist"));
    EXPECT_TRUE(QFileInfo::exists(Given + "mine.pllist"));
}

TEST_F(ImportTest, ABrokenProjectFileIsKeptAsFailedWithItsError)
{
    struct TCase {
        QStringList Files; // in name order; the first is imported with messages
        bool BoxShown;
    };
    const QList<TCase> Cases = {{{"a-broken.plprj", "b-good.plprj"}, true},
                                {{"a-good.plprj", "b-broken.plprj"}, false}};
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Files.join(' ').toStdString());
        TRecordingUserSeam Seam;
        ImportCommandLineFiles(QStringList());
        for (const QString &Name : C.Files)
            ASSERT_TRUE(WriteFileBytes(
                ImportDir + Name, Name.contains("broken") ? QByteArray("[General]\r\nTitle=\"No start\"\r\n")
                                                          : ProjectText(Name, "http://127.0.0.1:1/")));
        StartWindow();
        const QString Good = C.Files.filter("good").value(0);
        const QString Broken = C.Files.filter("broken").value(0);
        ASSERT_TRUE(WaitFor([&] { return NodeOf(Good) != nullptr; }));
        EXPECT_TRUE(QFileInfo::exists(ImportDir + Broken + ".failed"));
        EXPECT_FALSE(QFileInfo::exists(ImportDir + Broken));
        EXPECT_FALSE(QFileInfo::exists(ImportDir + Good));
        if (C.BoxShown) {
            ASSERT_EQ(Seam.Shown.size(), 1);
            EXPECT_EQ(Seam.Shown[0].Kind, TMsgBoxKind::mbError);
            EXPECT_TRUE(Seam.Shown[0].Text.startsWith(Broken + ": ")) << Seam.Shown[0].Text.toStdString();
        } else {
            EXPECT_TRUE(Seam.Shown.isEmpty());
            EXPECT_TRUE(StatusText(1).startsWith(Broken + ": ")) << StatusText(1).toStdString();
        }
        // Set aside, it is not read again at the next start.
        CloseWindow();
        StartWindow();
        QTest::qWait(800);
        EXPECT_TRUE(QFileInfo::exists(ImportDir + Broken + ".failed"));
        CloseWindow();
        QDir(ImportDir).removeRecursively();
        QDir(ProjectsDir).removeRecursively();
        QDir().mkpath(ProjectsDir);
    }
}

// ---------------------------------------------------------------- drops

TEST_F(ImportTest, DroppedLinksBecomeProjectsInTheDropBasketFolder)
{
    TRecordingUserSeam Seam;
    TFixtureHttpServer Server;
    Server.RoutePrefix("/", [](const TFixtureRequest &) { return TFixtureResponse::Text("<html></html>"); });
    StartWindow();
    StartDroppedProjectsImmediately = true;

    struct TCase {
        std::unique_ptr<QMimeData> Data;
        QString Title;    // of the project made
        QString StartUrl; // its start address
    };
    const QString U = Server.Url();
    TCase Cases[] = {
        {MozUrl(U + "/gallery/cats/index.html", "  My Cats. "), "My Cats", U + "/gallery/cats/index.html"},
        // The link's text is only the file's name: the folder names the project.
        {Html("<p><A class=x HREF='" + U + "/dogs/photo.jpg?a=1&amp;b=2&#x26;c=3'>photo.jpg</a></p>"), "Dogs",
         U + "/dogs/photo.jpg?a=1&b=2&c=3"},
        {Html("<a href=\"" + U + "/misc/\">Some <b>bold</b>\r\n text</a>"), "Some bold text", U + "/misc/"},
        {UriList(("# comment\r\n" + U + "/birds/\r\n" + U + "/other/\r\n").toUtf8()), "Birds", U + "/birds/"},
    };
    int Made = 0;
    for (TCase &C : Cases) {
        SCOPED_TRACE(C.Title.toStdString());
        DropOn(Window.get(), *C.Data);
        EXPECT_TRUE(Window->DropUrlTimer->isActive());
        EXPECT_EQ(Window->DropUrlTimer->interval(), 100);
        EXPECT_EQ(NodeOf(C.Title), nullptr);
        ASSERT_TRUE(WaitFor([&] { return NodeOf(C.Title) != nullptr; }, 2000));
        ++Made;
        TIGProject *P = ProjectOf(C.Title);
        EXPECT_EQ(NodeOf(C.Title)->parent()->text(0), "{ Drop Basket }");
        EXPECT_EQ(P->StartUrls()->ToStringList(), QStringList{C.StartUrl});
        EXPECT_NE(P->Status(), psStopped);
        EXPECT_EQ(P->Settings()->ScanDepth(), INT_MAX);
    }
    // Over the project tree as well; the tree's own drags stay the tree's.
    DropOn(Window->tvProjects->viewport(), *MozUrl(U + "/treedrop/", "On the tree"));
    ASSERT_TRUE(WaitFor([&] { return NodeOf("On the tree") != nullptr; }, 2000));
    QMimeData Files;
    Files.setData("text/uri-list", "file:///etc/hosts\r\n");
    QDragEnterEvent FileDrag(QPoint(5, 5), AllDrops, &Files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Window.get(), &FileDrag);
    EXPECT_FALSE(FileDrag.isAccepted());
    EXPECT_TRUE(Seam.Shown.isEmpty());
    EXPECT_EQ(Made, 4);
    EXPECT_EQ(TreeShape().filter("{ Drop Basket }").size(), 1);
}

TEST_F(ImportTest, DroppedLinksAreCleanedAndCheckedBeforeUse)
{
    TFixtureHttpServer Server;
    Server.RoutePrefix("/", [](const TFixtureRequest &) { return TFixtureResponse::Text("<html></html>"); });
    RouteProject(Server, "/p/linked.plprj", ProjectText("Linked", Server.Url("/site/")));
    Server.Route("/p/some.pllist", [&](const TFixtureRequest &) {
        return TFixtureResponse::Text(Server.Url("/p/linked.plprj").toUtf8());
    });
    TRecordingUserSeam Seam;
    StartWindow();
    StartDroppedProjectsImmediately = false;
    const int Port = Server.Port();

    // Credentials go to the site password list, not into the project.
    DropOn(Window.get(),
           *UriList(QString("http://user:s3cret@127.0.0.1:%1/private/\r\n").arg(Port).toUtf8()));
    ASSERT_TRUE(WaitFor([&] { return NodeOf("Private") != nullptr; }, 2000));
    EXPECT_EQ(ProjectOf("Private")->StartUrls()->ToStringList(),
              QStringList{QString("http://127.0.0.1:%1/private/").arg(Port)});
    EXPECT_EQ(ProjectOf("Private")->Status(), psStopped);
    QString User, Password;
    Window->GetSitePassword(QString("http://127.0.0.1:%1/").arg(Port), User, Password);
    EXPECT_EQ(User, "user");
    EXPECT_EQ(Password, "s3cret");

    // Line breaks and other controls inside the link and the title are removed.
    DropOn(Window.get(), *Html(QString("<a href=\"http://127.0.0.1:%1/sp\r\nlit/\t\">Split</a>").arg(Port)));
    ASSERT_TRUE(WaitFor([&] { return NodeOf("Split") != nullptr; }, 2000));
    EXPECT_EQ(ProjectOf("Split")->StartUrls()->ToStringList(),
              QStringList{QString("http://127.0.0.1:%1/split/").arg(Port)});
    DropOn(Window.get(),
           *MozUrl(QString("http://127.0.0.1:%1/ctl/").arg(Port), QString("Ctl\x01Ti\x7ftle\x1b")));
    ASSERT_TRUE(WaitFor([&] { return NodeOf("CtlTitle") != nullptr; }, 2000));
    // So are the marks that reverse or isolate the text after them, in the
    // title and in the folder named after it.
    DropOn(Window.get(), *MozUrl(QString("http://127.0.0.1:%1/bidi/").arg(Port),
                                 QString::fromUtf8("Ctl\x1b[31mRED\u202Eevil\u2067.txt\u2069")));
    ASSERT_TRUE(WaitFor([&] { return NodeOf("Ctl[31mREDevil.txt") != nullptr; }, 2000));
    EXPECT_TRUE(ProjectOf("Ctl[31mREDevil.txt")->DestinationDir().endsWith("/Ctl[31mREDevil.txt/"))
        << ProjectOf("Ctl[31mREDevil.txt")->DestinationDir().toStdString();

    // A link without a scheme gets "http://"; other schemes make nothing.
    DropOn(Window.get(), *MozUrl(QString("127.0.0.1:%1/noscheme/").arg(Port), ""));
    ASSERT_TRUE(WaitFor([&] { return NodeOf("Noscheme") != nullptr; }, 2000));
    EXPECT_EQ(ProjectOf("Noscheme")->StartUrls()->ToStringList(),
              QStringList{QString("http://127.0.0.1:%1/noscheme/").arg(Port)});
    const QStringList Before = TreeShape();
    for (const char *Bad :
         {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,x", "mailto:a@b.c"}) {
        DropOn(Window.get(), *UriList(QByteArray(Bad) + "\r\n"));
        EXPECT_FALSE(Window->DropUrlTimer->isActive()) << Bad;
    }
    QTest::qWait(250);
    EXPECT_EQ(TreeShape(), Before);

    // A project list is downloaded instead of becoming a project.
    DropOn(Window.get(), *MozUrl(Server.Url("/p/some.pllist"), "Some list"));
    EXPECT_FALSE(Window->DropUrlTimer->isActive());
    ASSERT_TRUE(WaitFor([&] { return NodeOf("Linked") != nullptr; }));
    EXPECT_EQ(RequestsOf(Server, "/p/some.pllist").value(0).Header("Referer"), "http://drag-n-drop");
    EXPECT_EQ(RequestsOf(Server, "/p/linked.plprj").value(0).Header("Referer"), "http://drag-n-drop");
    EXPECT_EQ(NodeOf("Some list"), nullptr);
    EXPECT_TRUE(Seam.Shown.isEmpty());
}

TEST_F(ImportTest, TheDropFolderPathFindsFoldersIgnoringCase)
{
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + "prj_tree", "/pr/\r\n\t/f/-downloads\r\n"));
    StartWindow();
    DefDropProjectFolder = "Downloads/ Pictures ";
    StartDroppedProjectsImmediately = false;
    CreateSubfolders = false;
    DropOn(Window.get(), *UriList("http://127.0.0.1:1/a/photos/\r\n"));
    ASSERT_TRUE(WaitFor([&] { return NodeOf("Photos") != nullptr; }, 2000));
    EXPECT_EQ(Shape(),
              (QStringList{"{ Web Browser }", "My Projects", "\tdownloads", "\t\tPictures", "\t\t\tPhotos"}));
    // Without a title the project still gets its own folder.
    EXPECT_EQ(ProjectOf("Photos")->DestinationDir(), AddPathSlash(DefDestDir) + "Photos/");

    // The same path again finds the folders made; a project of a folder's name is no folder.
    DefDropProjectFolder = "/downloads//PICTURES/";
    DropOn(Window.get(), *MozUrl("http://127.0.0.1:1/c/", "Pictures"));
    ASSERT_TRUE(WaitFor([&] { return NodeOf("Photos")->parent()->childCount() == 2; }, 2000));
    DefDropProjectFolder = "downloads/Pictures/Pictures";
    DropOn(Window.get(), *MozUrl("http://127.0.0.1:1/d/", "D"));
    ASSERT_TRUE(WaitFor([&] { return NodeOf("D") != nullptr; }, 2000));
    EXPECT_EQ(Shape(), (QStringList{"{ Web Browser }", "My Projects", "\tdownloads", "\t\tPictures",
                                    "\t\t\tPictures", "\t\t\t\tD", "\t\t\tPhotos", "\t\t\tPictures"}));
    EXPECT_TRUE(IsFolderNode(NodeOf("D")->parent()));
    // With a title and CreateSubfolders off the default folder itself.
    EXPECT_EQ(ProjectOf("D")->DestinationDir(), AddPathSlash(DefDestDir));
}

TEST_F(ImportTest, DroppedProjectsTakeTheSizeDefaultsOnlyOnceSaved)
{
    StartWindow();
    StartDroppedProjectsImmediately = false;
    CreateSubfolders = true;
    struct TCase {
        int32_t Min, Max, Width, Height;
        QString Title;
        int32_t Expected[4];
    };
    TIGProject Defaults;
    const TIGProjectSettings *D = Defaults.Settings();
    const TCase Cases[] = {
        {-1, -1, -1, -1, "Never saved", {D->MinSize(), D->MaxSize(), D->MinWidth(), D->MinHeight()}},
        {0, 500, 0, 300, "Saved", {0, 500, 0, 300}},
    };
    for (const TCase &C : Cases) {
        MinSize = C.Min;
        MaxSize = C.Max;
        MinWidth = C.Width;
        MinHeight = C.Height;
        DropOn(Window.get(), *MozUrl("http://127.0.0.1:1/x/", C.Title));
        ASSERT_TRUE(WaitFor([&] { return NodeOf(C.Title) != nullptr; }, 2000));
        const TIGProjectSettings *S = ProjectOf(C.Title)->Settings();
        EXPECT_EQ((std::vector<int32_t>{S->MinSize(), S->MaxSize(), S->MinWidth(), S->MinHeight()}),
                  (std::vector<int32_t>(std::begin(C.Expected), std::end(C.Expected))))
            << C.Title.toStdString();
        EXPECT_EQ(ProjectOf(C.Title)->DestinationDir(), AddPathSlash(DefDestDir) + C.Title + "/");
    }
}

// ---------------------------------------------------------------- export and import

TEST_F(ImportTest, ExportProposesASafeNameAndWritesTheFixtureBytes)
{
    TRecordingUserSeam Seam;
    const int32_t Index = MakeProjectFile("My site: photos 1.2", "http://127.0.0.1:1/start/");
    ASSERT_TRUE(
        WriteFileBytes(ProjectsDir + "prj_tree", "/pr/\r\n\t/f/+Pictures\r\n\t\t/f/+Sites\r\n\t\t\t/p/" +
                                                     Hex(Index).toUtf8() + "\r\n"));
    StartWindow();
    Window->tvProjects->setCurrentItem(NodeOf("My site: photos 1.2"));
    Window->UpdateActions();
    ASSERT_TRUE(Window->actExportProject->isEnabled());

    const QString Target = FHome.filePath("out.plprj");
    QString Proposed;
    AnswerFileDialog(Target, &Proposed);
    Window->actExportProject->trigger();
    EXPECT_EQ(QFileInfo(Proposed).completeBaseName(), "My site photos 1-2");
    const QByteArray Written = ReadFileBytes(Target);
    EXPECT_EQ(Written, ReadFileBytes(QString(PELMORA_TEST_DATA) + "/ExportedProject.plprj"));
    EXPECT_FALSE(Written.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(Seam.Shown.isEmpty());

    // Cancelling writes nothing; without a project the commands are off.
    QFile::remove(Target);
    AnswerFileDialog(QString());
    Window->actExportProject->trigger();
    EXPECT_FALSE(QFileInfo::exists(Target));
    Window->tvProjects->setCurrentItem(Window->ProjectRoot());
    Window->UpdateActions();
    EXPECT_FALSE(Window->actExportProject->isEnabled());
    EXPECT_FALSE(Window->actExportToClipboard->isEnabled());
    EXPECT_TRUE(Window->actImportProject->isEnabled());
    EXPECT_TRUE(Window->actImportFromClipboard->isEnabled());
}

TEST_F(ImportTest, ExportAndImportOpenInTheLastUsedFolderElseTheDocuments)
{
    // The user's documents folder, as the desktop names it.
    const QString Documents = FHome.filePath("My Documents");
    ASSERT_TRUE(QDir().mkpath(Documents));
    ASSERT_TRUE(WriteFileBytes(FHome.filePath("config/user-dirs.dirs"),
                               "XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(Documents) + "\"\n"));
    ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), Documents);
    MakeProjectFile("Folders", "http://127.0.0.1:1/start/");
    StartWindow();
    Window->tvProjects->setCurrentItem(NodeOf("Folders"));
    const QString Exports = FHome.filePath("exports");
    const QString Imports = FHome.filePath("imports");
    QDir().mkpath(Exports);
    QDir().mkpath(Imports);

    // Cancelled dialogs change nothing.
    QString Folder;
    AnswerFileDialog(QString(), nullptr, &Folder);
    Window->actImportProject->trigger();
    EXPECT_EQ(Folder, Documents);
    AnswerFileDialog(Exports + "/a.plprj", nullptr, &Folder);
    Window->actExportProject->trigger();
    EXPECT_EQ(Folder, Documents);
    ASSERT_TRUE(QFile::copy(Exports + "/a.plprj", Imports + "/b.plprj"));

    struct TStep {
        QAction *Command;
        QString File;
        QString OpensIn;
    } Steps[] = {
        {Window->actImportProject, Imports + "/b.plprj", Exports},
        {Window->actExportProject, Exports + "/c.plprj", Imports},
        {Window->actImportProject, QString(), Exports},
        {Window->actExportProject, QString(), Exports},
    };
    for (const TStep &S : Steps) {
        Window->tvProjects->setCurrentItem(NodeOf("Folders"));
        Folder.clear();
        AnswerFileDialog(S.File, nullptr, &Folder);
        S.Command->trigger();
        EXPECT_EQ(Folder, S.OpensIn) << S.Command->text().toStdString() << " " << S.File.toStdString();
    }
    // A folder that has gone since: the documents again.
    ASSERT_TRUE(QDir(Exports).removeRecursively());
    AnswerFileDialog(QString(), nullptr, &Folder);
    Window->actImportProject->trigger();
    EXPECT_EQ(Folder, Documents);
}

TEST_F(ImportTest, ANonAsciiTitleSurvivesExportThroughEveryImportPath)
{
    TRecordingUserSeam Seam;
    const QString Title = QString::fromUtf8("Café Ünïcode — 写真 ✓");
    MakeProjectFile(Title, "http://127.0.0.1:1/start/");
    StartWindow();
    Window->tvProjects->setCurrentItem(NodeOf(Title));
    const QString Target = FHome.filePath("unicode.plprj");
    AnswerFileDialog(Target);
    Window->actExportProject->trigger();
    ASSERT_TRUE(QFileInfo::exists(Target));

    // Through "Import...".
    AnswerFileDialog(Target);
    Window->actImportProject->trigger();
    // Through the import folder, in UTF-8, UTF-8 with a mark and UTF-16 with a mark.
    const QByteArray Utf8 = ReadFileBytes(Target);
    const QString Text = QString::fromUtf8(Utf8);
    QByteArray Utf16("\xFF\xFE", 2);
    Utf16.append(reinterpret_cast<const char *>(Text.utf16()), Text.size() * qsizetype(2));
    const QList<QByteArray> Forms = {Utf8, "\xEF\xBB\xBF" + Utf8, Utf16};
    for (int i = 0; i < Forms.size(); ++i) {
        const QString File = ImportDir + QString("u%1.plprj").arg(i);
        ASSERT_TRUE(WriteFileBytes(File, Forms[i]));
        QFile::setPermissions(File, QFile::ReadOwner);
        Window->ImportProjectFile(File, true);
        // Read-only files go as well once imported.
        EXPECT_FALSE(QFileInfo::exists(File));
    }
    const auto Found = Window->tvProjects->findItems(Title, Qt::MatchExactly | Qt::MatchRecursive);
    EXPECT_EQ(Found.size(), 5);
    EXPECT_TRUE(Seam.Shown.isEmpty()) << Texts(Seam).join('|').toStdString();
}

TEST_F(ImportTest, ClipboardRoundTripAndTheGalleryCheck)
{
    TRecordingUserSeam Seam;
    MakeProjectFile("Shared", "http://127.0.0.1:1/shared/");
    StartWindow();
    Window->tvProjects->setCurrentItem(NodeOf("Shared"));
    Window->actExportToClipboard->trigger();
    EXPECT_EQ(Texts(Seam), QStringList{"Project has been copied to clipboard."});
    const QString Copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(Copied.startsWith("[General]\r\nTitle=\"Shared\"\r\n")) << Copied.toStdString();
    EXPECT_EQ(Copied.count("\r\n"), Copied.count("\n"));

    // The same text twice with gallery id 0: both are kept, the last selected.
    Seam.Shown.clear();
    Window->actImportFromClipboard->trigger();
    Window->actImportFromClipboard->trigger();
    EXPECT_TRUE(Seam.Shown.isEmpty());
    const auto Copies = Window->tvProjects->findItems("Shared", Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(Copies.size(), 3);
    EXPECT_EQ(Window->tvProjects->currentItem(), Copies.last());
    EXPECT_EQ(GetProjectFromNode(Copies.last())->RepositoryId(), 0);

    struct TCase {
        QString Clipboard;
        QStringList Shown;
        int Added;
    };
    const QString Newer = "This project has been created with newer version of Pelmora and may not be "
                          "downloaded correctly.\r\nIt is recommended to download and use the latest version "
                          "from " +
                          MakerSiteUrls.value(0) +
                          ".\r\nSettings this version does not know were not imported.";
    // The export's own filter count line gives way to 10,001 filters.
    QByteArray TooManyFilters = ProjectText("Filtered", "http://127.0.0.1:1/x/");
    const qsizetype CountAt = TooManyFilters.indexOf("ExcludeFiltersCount=");
    QByteArray Filters = "ExcludeFiltersCount=10001\r\n";
    for (int i = 1; i <= 10001; ++i)
        Filters += "ExcludeFilter" + QByteArray::number(i) + "=\"/f" + QByteArray::number(i) + "/\"\r\n";
    TooManyFilters.replace(CountAt, TooManyFilters.indexOf("\r\n", CountAt) + 2 - CountAt, Filters);
    const TCase Cases[] = {
        {"http://127.0.0.1:1/just/a/url", {"Clipboard does not contain project data."}, 0},
        // A project the import refuses: its reason, not "no project data".
        {QString::fromUtf8(TooManyFilters),
         {"Clipboard: The project has more than 10000 exclude filters."},
         0},
        {QString(), {"Clipboard does not contain project data."}, 0},
        {QString::fromUtf8(ProjectText("Gallery", "http://127.0.0.1:1/g/", 77)), {}, 1},
        {QString::fromUtf8(ProjectText("Gallery", "http://127.0.0.1:1/g/", 77)),
         {"That project is already in the list."},
         0},
        {QString::fromUtf8(ProjectText("Negative", "http://127.0.0.1:1/n/", -5)),
         {"That project is already in the list."},
         0},
        {QString::fromUtf8(ProjectText("Newer", "http://127.0.0.1:1/v/", 0, "4.1")), {Newer}, 1},
        {QString::fromUtf8(ProjectText("Older", "http://127.0.0.1:1/o/", 0, "3.9")), {}, 1},
        {QString::fromUtf8(ProjectText("Far newer", "http://127.0.0.1:1/f/", 0, "99999999999999999999.9")),
         {Newer},
         1},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Clipboard.left(40).toStdString());
        Seam.Shown.clear();
        QGuiApplication::clipboard()->setText(C.Clipboard);
        const int Before = Window->Projects()->Count();
        QTreeWidgetItem *Selected = Window->tvProjects->currentItem();
        Window->actImportFromClipboard->trigger();
        EXPECT_EQ(Texts(Seam), C.Shown);
        EXPECT_EQ(Window->Projects()->Count(), Before + C.Added);
        if (C.Added == 0)
            EXPECT_EQ(Window->tvProjects->currentItem(), Selected);
    }
    EXPECT_EQ(Window->tvProjects->findItems("Gallery", Qt::MatchExactly | Qt::MatchRecursive).size(), 1);
    EXPECT_NE(NodeOf("Newer"), nullptr);
}

TEST_F(ImportTest, ImportFolderFilesKeepTheirTreePathAndGalleryRules)
{
    TRecordingUserSeam Seam;
    StartWindow();
    // With messages the outcome is a box or the selection; quietly, it is
    // told on the status bar, once.
    struct TCase {
        QByteArray Text;
        bool Quiet;
        QStringList Shown;
        QString Status;
    };
    const TCase Cases[] = {
        {ProjectText("Deep", "http://127.0.0.1:1/", 0, "4.0", "Sites/Deep Ones"), false, {}, ""},
        {ProjectText("Known", "http://127.0.0.1:1/", 12), false, {}, ""},
        {ProjectText("Known again", "http://127.0.0.1:1/", 12),
         false,
         {"This project is already in the list."},
         ""},
        {ProjectText("Known quiet", "http://127.0.0.1:1/", 12),
         true,
         {},
         "x.plprj: This project is already in the list."},
        {ProjectText("Negative", "http://127.0.0.1:1/", -3),
         false,
         {"This project is already in the list."},
         ""},
        {ProjectText("Deep quiet", "http://127.0.0.1:1/", 0, "4.0", "Sites/Deep Ones"),
         true,
         {},
         "Project file \"x.plprj\": \"Deep quiet\" added to \"Sites/Deep Ones\"."},
        {ProjectText("Newer quiet", "http://127.0.0.1:1/", 0, "4.1"),
         true,
         {},
         "Project file \"x.plprj\": \"Newer quiet\" added to \"{ Drop Basket }\".\nx.plprj: made by a newer "
         "version (project format 4.1). Settings this version does not know were not imported."},
    };
    for (const TCase &C : Cases) {
        Seam.Shown.clear();
        Window->SetStatus(1, QString());
        const QString File = ImportDir + "x.plprj";
        ASSERT_TRUE(WriteFileBytes(File, C.Text));
        QTreeWidgetItem *Selected = Window->tvProjects->currentItem();
        Window->ImportProjectFile(File, C.Quiet);
        EXPECT_EQ(Texts(Seam), C.Shown);
        EXPECT_EQ(StatusText(1), C.Status);
        EXPECT_FALSE(QFileInfo::exists(File));
        if (C.Text.contains("Known again"))
            EXPECT_EQ(Window->tvProjects->currentItem(), NodeOf("Known"));
        if (C.Text.contains("Negative"))
            EXPECT_EQ(Window->tvProjects->currentItem(), Selected);
    }
    EXPECT_EQ(NodeOf("Known again"), nullptr);
    EXPECT_EQ(NodeOf("Negative"), nullptr);
    ASSERT_NE(NodeOf("Deep"), nullptr);
    EXPECT_EQ(NodeOf("Deep")->parent()->text(0), "Deep Ones");
    EXPECT_EQ(NodeOf("Deep")->parent()->parent()->text(0), "Sites");
    EXPECT_TRUE(NodeOf("Deep")->parent()->isExpanded());
}

// Imported files choose neither a tree folder that no folder should be
// (".", "..", the names of the tree's own nodes) nor the default download
// folder itself as their destination; a quoted value broken over lines is
// read whole or refused, and no folder keeps a stray quote.
TEST_F(ImportTest, ImportedFoldersAndDestinationsAreTheirOwn)
{
    TRecordingUserSeam Seam;
    StartWindow();
    const auto Text = [](const QString &Title, const QString &Path, const QString &Destination) {
        return QStringLiteral("[General]\r\nTitle=%1\r\nDestinationDir=%2\r\nPath=%3\r\nFormatVersion=4.0\r\n"
                              "[StartingAddresses]\r\nCount=1\r\nURL1=\"http://127.0.0.1:1/\"\r\n")
            .arg(EncodeIniValue(Title), EncodeIniValue(Destination), Path)
            .toUtf8();
    };
    const QString Downloads = AddPathSlash(DefDestDir);
    struct TCase {
        QByteArray Text;
        QString Title;
        QStringList Folders; // below "My Projects"; none when refused
        QString Destination; // below the default download folder
    };
    const TCase Cases[] = {
        {Text("Up", EncodeIniValue(".."), "\\.."), "Up", {"{ Drop Basket }"}, "Up/"},
        {Text("Up twice", EncodeIniValue("../.."), "."), "Up twice", {"{ Drop Basket }"}, "Up twice/"},
        {Text("Browser", EncodeIniValue("{ Web Browser }"), ""), "Browser", {"{ Drop Basket }"}, "Browser/"},
        {Text("Inside", EncodeIniValue("Pets/{web browser}/./Cats"), "\\"),
         "Inside",
         {"Pets", "Cats"},
         "Inside/"},
        {Text("Root", EncodeIniValue("My Projects/.."), "\\Root's own"),
         "Root",
         {"{ Drop Basket }"},
         "Root's own/"},
        {Text("Basket", EncodeIniValue("{ Drop Basket }/Birds"), "\\Birds"), "Basket", {"Birds"}, "Birds/"},
        {Text("Broken/Line", "\"Folder\r\nSub\"", ".."), "Broken/Line", {"FolderSub"}, "Broken_Line/"},
        {Text("Unclosed", "\"Folder", "\\Unclosed"), "Unclosed", {}, QString()},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Title.toStdString());
        Seam.Shown.clear();
        const QString File = ImportDir + "x.plprj";
        ASSERT_TRUE(WriteFileBytes(File, C.Text));
        Window->ImportProjectFile(File, false);
        QTreeWidgetItem *Node = NodeOf(C.Title);
        if (C.Folders.isEmpty()) {
            EXPECT_EQ(Node, nullptr);
            EXPECT_EQ(Texts(Seam), QStringList{"x.plprj: A quoted value of the project text is not closed."});
            EXPECT_TRUE(QFile::remove(File + ".failed"));
            continue;
        }
        EXPECT_EQ(Texts(Seam), QStringList());
        ASSERT_NE(Node, nullptr);
        QStringList Folders;
        for (QTreeWidgetItem *Up = Node->parent(); Up && Up != Window->ProjectRoot(); Up = Up->parent()) {
            EXPECT_TRUE(IsFolderNode(Up));
            Folders.prepend(Up->text(0));
        }
        EXPECT_EQ(Folders, C.Folders);
        EXPECT_EQ(ProjectOf(C.Title)->DestinationDir(), Downloads + C.Destination);
    }
    // The tree's own nodes stay one of each, and no folder has a name to hide.
    EXPECT_EQ(Shape(),
              (QStringList{"{ Web Browser }", "My Projects", "\tFolderSub", "\t\tBroken/Line", "\tBirds",
                           "\t\tBasket", "\tPets", "\t\tCats", "\t\t\tInside", "\t{ Drop Basket }", "\t\tUp",
                           "\t\tUp twice", "\t\tBrowser", "\t\tRoot"}));
}

// A hostile project file far beyond what a project holds (400,000 exclude
// filters, about 20 MB) is refused unread on every import path: a message
// that names the file, the file set aside, no project, and memory that does
// not grow with the file.
TEST_F(ImportTest, AHugeProjectFileIsRefusedUnreadWithItsName)
{
    TRecordingUserSeam Seam;
    StartWindow();
    QByteArray Text = ProjectText("Huge", "http://127.0.0.1:1/");
    Text += "[UrlFilters]\r\nExcludeFiltersCount=400000\r\n";
    for (int i = 1; i <= 400000; ++i)
        Text += "ExcludeFilter" + QByteArray::number(i) + "=\"/filter/" + QByteArray::number(i) + "/\"\r\n";
    ASSERT_GT(Text.size(), 3 * MaxProjectTextBytes);
    const int Before = Window->Projects()->Count();
    const auto Import = [&](const char *Way) {
        const QString Name = QStringLiteral("huge-%1.plprj").arg(QLatin1String(Way));
        // A file picked in the dialog lives outside the import folder, whose
        // waiting files the window imports by itself once it has started.
        const QString Folder = QByteArray(Way) == "dialog" ? FHome.filePath("picked/") : ImportDir;
        ASSERT_TRUE(QDir().mkpath(Folder));
        const QString File = Folder + Name;
        EXPECT_TRUE(WriteFileBytes(File, Text));
        Seam.Shown.clear();
        EXPECT_TRUE(testutil::ResetPeakMemory());
        const qint64 Rss = testutil::ProcessStatusKb("VmRSS");
        if (QByteArray(Way) == "dialog") {
            AnswerFileDialog(File);
            Window->actImportProject->trigger();
        } else {
            Window->ImportProjectFile(File, QByteArray(Way) == "quiet");
        }
        const qint64 Grown = testutil::ProcessStatusKb("VmHWM") - Rss;
        EXPECT_LT(Grown, 48 * 1024) << "KB";
        const QString Shown = QByteArray(Way) == "quiet" ? StatusText(1) : Texts(Seam).value(0);
        EXPECT_TRUE(Shown.startsWith(Name + ": ")) << Shown.toStdString();
        EXPECT_TRUE(Shown.contains("too large for a project")) << Shown.toStdString();
        if (QByteArray(Way) != "dialog") {
            EXPECT_TRUE(QFileInfo::exists(File + ".failed"));
            EXPECT_FALSE(QFileInfo::exists(File));
        }
    };
    for (const char *Way : {"box", "quiet", "dialog"}) {
        SCOPED_TRACE(Way);
        Import(Way);
    }
    EXPECT_EQ(Window->Projects()->Count(), Before);
    EXPECT_EQ(NodeOf("Huge"), nullptr);
}

// A clipboard text far beyond what a project holds (3 million exclude
// filters, about 90 MB) is refused before it is split or parsed: one message
// with the reason, no project, and memory that does not grow with the text.
TEST_F(ImportTest, AHugeClipboardTextIsRefusedUnread)
{
    TRecordingUserSeam Seam;
    StartWindow();
    QByteArray Text = ProjectText("Huge", "http://127.0.0.1:1/");
    Text += "[UrlFilters]\r\nExcludeFiltersCount=3000000\r\n";
    for (int i = 1; i <= 3000000; ++i)
        Text += "ExcludeFilter" + QByteArray::number(i) + "=\"/f/" + QByteArray::number(i) + "/\"\r\n";
    QGuiApplication::clipboard()->setText(QString::fromLatin1(Text));
    Text.clear();
    Text.squeeze();
    const int Before = Window->Projects()->Count();
    EXPECT_TRUE(testutil::ResetPeakMemory());
    const qint64 Rss = testutil::ProcessStatusKb("VmRSS");
    Window->actImportFromClipboard->trigger();
    const qint64 Grown = testutil::ProcessStatusKb("VmHWM") - Rss;
    EXPECT_LT(Grown, 48 * 1024) << "KB";
    EXPECT_EQ(Texts(Seam), QStringList{"Clipboard: The text is too large for a project (more than 4 MB)."});
    EXPECT_EQ(Seam.Shown.value(0).Kind, TMsgBoxKind::mbWarning);
    EXPECT_EQ(Window->Projects()->Count(), Before);
    EXPECT_EQ(NodeOf("Huge"), nullptr);
    QGuiApplication::clipboard()->clear();
}

// ---------------------------------------------------------------- the basket beside the window

TEST_F(ImportTest, TheBasketStaysWhileTheWindowIsMinimisedAndHandsDropsOn)
{
    StartWindow();
    TfrmDropBasket *Basket = Window->DropBasket();
    ASSERT_NE(Basket, nullptr);
    EXPECT_TRUE(Basket->isVisible());
    EXPECT_TRUE(Window->actShowDropBasket->isChecked());
    EXPECT_EQ(Basket->parentWidget(), nullptr);
    EXPECT_TRUE(Basket->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(Basket->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Basket->windowFlags().testFlag(Qt::FramelessWindowHint));

    Window->showMinimized();
    QTest::qWait(50);
    EXPECT_TRUE(Basket->isVisible());
    StartDroppedProjectsImmediately = false;
    DropOn(Basket, *MozUrl("http://127.0.0.1:1/basket/", "From the basket"));
    ASSERT_TRUE(WaitFor([&] { return NodeOf("From the basket") != nullptr; }, 2000));
    EXPECT_EQ(NodeOf("From the basket")->parent()->text(0), "{ Drop Basket }");

    // "Main window" brings the window back; the show item hides the basket.
    Basket->Mainwindow1->trigger();
    ASSERT_TRUE(WaitFor([&] { return !Window->isMinimized(); }, 2000));
    EXPECT_EQ(Basket->PopupMenu1->defaultAction(), Basket->Mainwindow1);
    EXPECT_TRUE(Basket->PopupMenu1->actions().contains(Window->actShowDropBasket));
    // The basket's New follows the window's New command.
    Q_EMIT Basket->PopupMenu1->aboutToShow();
    EXPECT_TRUE(Basket->New1->isEnabled());
    Window->actShowDropBasket->trigger();
    EXPECT_FALSE(Basket->isVisible());
    Basket->move(123, 45);
    CloseWindow();
    EXPECT_FALSE(ShowDropBasket);
    EXPECT_EQ(DBLeft, 123);
    EXPECT_EQ(DBTop, 45);
    QSettings Stored(QSettings::IniFormat, QSettings::UserScope, "Corvane", "Pelmora");
    EXPECT_EQ(Stored.value("DBLeft").toInt(), 123);
}

} // namespace

namespace
{

// The real program given project files on its command line.
TEST(ImportProgram, CommandLineProjectFilesAreImportedByTheProgram)
{
    TPrivateProfile Profile;
    ASSERT_TRUE(Profile.IsValid());
    const QString Given = Profile.Path("given/");
    QDir().mkpath(Given);
    const auto Text = [](const QString &Title) {
        TIGProject P;
        P.SetTitle(Title);
        P.StartUrls()->Add("http://127.0.0.1:1/" + Title + "/");
        TStrList Lines;
        ExportProject(&P, Lines);
        QString T;
        for (int i = 0; i < Lines.Count(); ++i)
            T += Lines[i] + "\r\n";
        return T.toUtf8();
    };
    ASSERT_TRUE(WriteFileBytes(Given + "a.plprj", Text("First")));
    ASSERT_TRUE(WriteFileBytes(Given + "b.plprj", Text("Second")));
    // Broken and imported quietly: set aside, its error on the status bar.
    ASSERT_TRUE(WriteFileBytes(Given + "c.plprj", "[General]\r\nTitle=\"Broken\"\r\n"));

    TPelmoraProcess Program;
    ASSERT_TRUE(Program.Start({Given + "a.plprj", Given + "b.plprj", Given + "c.plprj"}));
    const QString Import = TempFolder() + "Pelmora/import/";
    const QString Projects =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Pelmora/Projects_v4/";
    const auto Titles = [&] {
        QStringList Out;
        for (const QString &Line : QString::fromUtf8(ReadFileBytes(Projects + "prj_tree")).split("\r\n")) {
            if (!Line.trimmed().startsWith("/p/"))
                continue;
            TIGProject P;
            try {
                P.LoadFromFile(Projects + Line.trimmed().mid(3));
            } catch (...) {
                continue;
            }
            Out << P.Title();
        }
        return Out;
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            return Titles().size() == 2 &&
                   QDir(Import).entryList(QDir::Files) == QStringList{"c.plprj.failed"};
        },
        60000))
        << Titles().join('|').toStdString();
    EXPECT_EQ(Titles(), (QStringList{"First", "Second"}));
    EXPECT_TRUE(ReadFileBytes(Projects + "prj_tree").contains("\t/f/+{ Drop Basket }\r\n"));
    EXPECT_TRUE(QFileInfo::exists(Given + "a.plprj"));
    EXPECT_TRUE(Program.IsRunning());
    Program.Kill();
}

} // namespace
