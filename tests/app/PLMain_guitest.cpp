// The main window started from a private home: the project tree and its
// file, the queue, the download list and what is saved at shutdown.

#include "DMClasses.h"
#include "FileListView.h"
#include "FixtureHttpServer.h"
#include "GeneralHelpers.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "MainWindowFixture.h"
#include "PLMain.h"
#include "QueueList.h"
#include "RecordingUserSeam.h"
#include "SmallDisk.h"
#include "StatusPanel.h"
#include "StrList.h"
#include "TestUtil.h"
#include "ZTreeView.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStatusBar>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

using testutil::ReadFileBytes;
using testutil::WaitFor;
using testutil::WriteFileBytes;

namespace
{

// A start page that links Count pictures.
void RouteGallery(TFixtureHttpServer &Server, const QString &Dir, int Count)
{
    QByteArray Page = "<html><head><title>G</title></head><body>";
    for (int i = 0; i < Count; ++i) {
        const QString Name = QString("/%1/p%2.jpg").arg(Dir).arg(i);
        Page += "<a href=\"" + Name.toUtf8() + "\">x</a>";
        Server.Route(Name, [](const TFixtureRequest &) {
            return TFixtureResponse::Text(QByteArray(3000, 'j'), 200, "image/jpeg");
        });
    }
    Page += "</body></html>";
    Server.Route("/" + Dir + "/index.html",
                 [Page](const TFixtureRequest &) { return TFixtureResponse::Text(Page, 200, "text/html"); });
}

// Count files of Size bytes under /Dir/, linked from /Dir/index.html; each
// file is sent in TrickleMs when that is above 0. Extra links follow them.
void RouteFiles(TFixtureHttpServer &Server, const QString &Dir, int Count, int Size, int TrickleMs = 0,
                const QStringList &Extra = {})
{
    QByteArray Page = "<html><body>";
    for (int i = 0; i < Count; ++i)
        Page += "<a href=\"/" + Dir.toUtf8() + "/f" + QByteArray::number(i) + ".jpg\">x</a>";
    for (const QString &Link : Extra)
        Page += "<a href=\"" + Link.toUtf8() + "\">x</a>";
    Page += "</body></html>";
    Server.Route("/" + Dir + "/index.html",
                 [Page](const TFixtureRequest &) { return TFixtureResponse::Text(Page, 200, "text/html"); });
    Server.RoutePrefix("/" + Dir + "/f", [Size, TrickleMs](const TFixtureRequest &) {
        auto R = TFixtureResponse::Text(QByteArray(Size, 'j'), 200, "image/jpeg");
        if (TrickleMs > 0) {
            R.Behaviour = TFixtureResponse::bhTrickle;
            R.TrickleBytes = std::max(1, Size / 10);
            R.TrickleIntervalMs = TrickleMs / 10;
        }
        return R;
    });
}

// Download rows as "caption | status".
QStringList DownloadRows(TfrmPelmora *Window)
{
    QStringList Rows;
    for (int i = 0; i < Window->lvDownloadItems->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *Row = Window->lvDownloadItems->topLevelItem(i);
        Rows << Row->text(0) + " | " + Row->text(1);
    }
    return Rows;
}

TEST_F(MainWindowTest, StartUpBuildsTheTreeAndResumesTheRunningProject)
{
    TFixtureHttpServer Server;
    RouteGallery(Server, "g", 3);
    const int32_t A1 = MakeProjectFile("InA", Server.Url("/g/index.html"));
    const int32_t Running = MakeProjectFile("Running", Server.Url("/g/index.html"), psStarted);
    const int32_t Lost = MakeProjectFile("Lost", Server.Url("/g/index.html"));
    // Lower-case digits load too; the next save writes them in upper case.
    const QByteArray Tree = "/unknown/\r\n/pr/\r\n\t/f/-A\r\n\t\t/p/" + Hex(A1).toLower().toUtf8() +
                            "\r\n\t/f/+B\r\n\t\t/f/-C\r\n\t/p/" + Hex(Running).toUtf8() + "\r\n";
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + "prj_tree", Tree));

    // Judged before the event loop runs, so the start-up tick cannot have come yet.
    Window = std::make_unique<TfrmPelmora>();
    EXPECT_EQ(ProjectOf("Running")->Status(), psQueued);
    Window->show();
    EXPECT_EQ(TreeShape(), (QStringList{"{ Web Browser }", "My Projects +", "\tA", "\t\tInA", "\tB +",
                                        "\t\tC", "\tRunning", "\tLost"}));
    EXPECT_TRUE(IsBrowserNode(Window->tvProjects->topLevelItem(0)));

    // Half a second after start-up the queued project resumes and runs to its end.
    ASSERT_TRUE(WaitFor([&] { return ProjectOf("Running")->Status() == psFinished; }, 20000));
    EXPECT_EQ(StatusText(1), "\"Running\" is completed. Downloaded 3 files.");
    EXPECT_TRUE(QFileInfo::exists(FHome.filePath("downloads/Running/p0.jpg")));

    CloseWindow();
    EXPECT_EQ(QString::fromUtf8(ReadFileBytes(ProjectsDir + "prj_tree")),
              QString::fromUtf8(Tree).replace(Hex(A1).toLower(), Hex(A1)) + "\t/p/" + Hex(Lost) + "\r\n");
}

// Status texts carry project titles and addresses from web pages: their
// tooltip reads as the text, never as the markup it may look like.
TEST_F(MainWindowTest, StatusToolTipsShowMarkupFromPagesAsText)
{
    StartWindow();
    Window->resize(640, 480);
    const QString Text =
        "\"<b>Bold</b> <img src=x>\" is completed. Downloaded 12 files. 4 pictures were "
        "smaller than the project's minimum width or height. 1 link could not be downloaded.";
    const QString Details = "http://127.0.0.1:1/<i>x</i>.jpg: connection refused";
    Window->SetStatus(1, Text);
    Window->SetStatusDetails(1, Details);
    QTest::qWait(100);
    auto *Panel = Window->findChild<QLabel *>("SBPanel1");
    ASSERT_TRUE(Panel);
    ASSERT_FALSE(Panel->toolTip().isEmpty());
    EXPECT_EQ(QTextDocumentFragment::fromHtml(Panel->toolTip()).toPlainText(), Text + "\n" + Details);
    EXPECT_EQ(Window->StatusToolTip(1), Text + "\n" + Details);
    CloseWindow();
}

// A message of several lines (a list's outcome above all) is read on one
// line of the status bar, with its lines in the tooltip: the bar keeps the
// height of one line, and the file pane and the preview above it keep theirs,
// whatever the text and however the panel wraps.
TEST_F(MainWindowTest, TheStatusBarStaysOneLineHighWhateverItsText)
{
    TFixtureHttpServer Server;
    Server.Route("/lists/lines.pllist", [U = Server.Url()](const TFixtureRequest &) {
        return TFixtureResponse::Text((U + "/p/gone1.plprj\r\n" + U + "/p/gone2.plprj\r\n").toUtf8(), 200,
                                      "text/plain");
    });
    MakeProjectFile("Pics", "http://127.0.0.1:1/");
    StartWindow();
    Window->resize(800, 600);
    Window->tvProjects->setCurrentItem(NodeOf("Pics"));
    auto *Panel = Window->findChild<TStatusPanel *>("SBPanel1");
    ASSERT_NE(Panel, nullptr);
    // Where the bar and the panes lie in the window.
    const auto Layout = [&] {
        QStringList Out;
        for (const QWidget *W : {static_cast<QWidget *>(Window->statusBar()), static_cast<QWidget *>(Panel),
                                 static_cast<QWidget *>(Window->lvImages), Window->panPreview,
                                 static_cast<QWidget *>(Window->tvProjects)}) {
            const QPoint At = W->mapTo(Window.get(), QPoint());
            Out << QString("%1: %2,%3 %4x%5")
                       .arg(W->objectName())
                       .arg(At.x())
                       .arg(At.y())
                       .arg(W->width())
                       .arg(W->height());
        }
        return Out;
    };
    // The text drawn on one line, cut with "…" where it does not fit.
    const auto DrawnOnOneLine = [&](const QString &Text) {
        const QString Shown = Panel->ShownText();
        const QString Joined = QString(Text).replace("\r\n", " ").replace('\n', ' ');
        return Shown == Joined || (Shown.endsWith(QChar(0x2026)) && Joined.startsWith(Shown.chopped(1)));
    };
    const auto Settle = [] {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QTest::qWait(30);
        }
    };
    Window->TellOwnOutcome("one", "Project list \"one.pllist\": 1 project added.", false);
    Settle();
    const QStringList OneLine = Layout();
    ASSERT_TRUE(Window->lvImages->isVisible());
    ASSERT_TRUE(Window->panPreview->isVisible());
    const int LineHeight = Panel->sizeHint().height();
    EXPECT_LT(LineHeight, 2 * Panel->fontMetrics().height());

    // The real list's outcome: a quiet one that refused what it named.
    Window->DownloadProject(Server.Url("/lists/lines.pllist"), "embedded-wb");
    ASSERT_TRUE(WaitFor([&] { return StatusText(1).startsWith("Project list \"lines.pllist\""); }, 20000));
    ASSERT_GE(StatusText(1).count('\n'), 3) << StatusText(1).toStdString();
    Settle();
    EXPECT_EQ(Layout(), OneLine) << StatusText(1).toStdString();
    EXPECT_EQ(Window->StatusToolTip(1), StatusText(1));
    EXPECT_TRUE(DrawnOnOneLine(StatusText(1))) << Panel->ShownText().toStdString();

    const QString Long = QString("\"Media\" is completed. Downloaded 12 files. ").repeated(20);
    const struct {
        const char *Name;
        QString Text;
    } Cases[] = {
        {"one line", "Project list \"a.pllist\": 2 projects added."},
        {"several lines", "Project list \"a.pllist\": 1 project added.\n2 files were refused:\nb.plprj: the "
                          "download failed\nc.plprj: not a project file"},
        {"lines ended by CR LF", "first\r\nsecond\r\nthird\r\nfourth"},
        {"empty lines", "\n\n\n\n\n\n"},
        {"a very long line", Long},
        {"long lines", Long + "\n" + Long + "\n" + Long},
        {"lines with markup",
         "<b>Bold</b><br><br><br>\n<table><tr><td>a</td></tr><tr><td>b</td></tr></table>\n"
         "<h1>Big</h1>\n<img src=x height=200>"},
    };
    for (const bool Wrap : {false, true}) {
        Panel->setWordWrap(Wrap);
        for (const auto &C : Cases) {
            SCOPED_TRACE(std::string(C.Name) + (Wrap ? ", word wrap" : ""));
            Window->TellOwnOutcome("x", C.Text, false);
            Settle();
            EXPECT_EQ(StatusText(1), C.Text);
            EXPECT_EQ(Layout(), OneLine);
            EXPECT_EQ(Panel->sizeHint().height(), LineHeight);
            EXPECT_EQ(Panel->minimumSizeHint().height(), LineHeight);
            if (Panel->hasHeightForWidth())
                EXPECT_EQ(Panel->heightForWidth(Panel->width()), LineHeight);
            // One line drawn, cut with "…" where it does not fit; the whole
            // text, lines and all, in the tooltip when it is not all shown.
            EXPECT_TRUE(DrawnOnOneLine(C.Text)) << Panel->ShownText().toStdString();
            if (Panel->ShownText().endsWith(QChar(0x2026)))
                EXPECT_EQ(Window->StatusToolTip(1), C.Text);
            else
                EXPECT_EQ(Window->StatusToolTip(1), C.Text.trimmed().contains('\n') ? C.Text : QString());
            // Markup in the text reads as text there.
            if (Qt::mightBeRichText(C.Text))
                EXPECT_EQ(QTextDocumentFragment::fromHtml(Panel->toolTip()).toPlainText(), C.Text);
            else
                EXPECT_EQ(Panel->toolTip(), Window->StatusToolTip(1));
        }
    }
    CloseWindow();
}

TEST_F(MainWindowTest, HostileTreeLinesTouchNothingAndAreKeptAside)
{
    TRecordingUserSeam Seam;
    const QString Outside = FHome.filePath("data/Pelmora/keep.txt");
    ASSERT_TRUE(WriteFileBytes(Outside, "keep"));
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + "x", "keep"));
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + "0000ABCD", ""));
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + "mime.ini", "keep"));
    const QByteArray Tree = "/pr/\r\n"
                            "\t/p/../keep.txt\r\n"
                            "\t/p/../x\r\n"
                            "\t/p/prj_tree\r\n"
                            "\t/p/\r\n"
                            "\t/p/x\r\n"
                            "\t/p/0000001a\r\n" // no such file
                            "\t/p/0000abcd\r\n" // an empty project file
                            "\t/pr/x\r\n";
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + "prj_tree", Tree));

    StartWindow();
    EXPECT_EQ(TreeShape(), (QStringList{"{ Web Browser }", "My Projects +"}));
    // The empty project file is set aside, never deleted; the tree file that
    // names such things is kept as it was before the next save.
    EXPECT_FALSE(QFileInfo::exists(ProjectsDir + "0000ABCD"));
    EXPECT_TRUE(QFileInfo::exists(ProjectsDir + "0000ABCD.bad"));
    EXPECT_EQ(ReadFileBytes(ProjectsDir + "prj_tree.bad"), Tree);
    ASSERT_TRUE(WaitFor([&] { return Seam.Shown.size() == 1; }));
    EXPECT_TRUE(
        Seam.Shown[0].Text.contains(ProjectsDir + "0000ABCD\" could not be loaded (the file is empty)"))
        << Seam.Shown[0].Text.toStdString();
    EXPECT_TRUE(Seam.Shown[0].Text.contains(ProjectsDir + "prj_tree\" is damaged"))
        << Seam.Shown[0].Text.toStdString();
    EXPECT_EQ(ReadFileBytes(Outside), "keep");
    EXPECT_EQ(ReadFileBytes(ProjectsDir + "x"), "keep");
    EXPECT_EQ(ReadFileBytes(ProjectsDir + "mime.ini"), "keep");
    EXPECT_TRUE(QFileInfo::exists(ProjectsDir + "prj_tree"));
    CloseWindow();
}

TEST_F(MainWindowTest, BrokenProjectFilesAreKeptAsideAndReported)
{
    TRecordingUserSeam Seam;
    const int32_t Good = MakeProjectFile("Good", "http://127.0.0.1:1/");
    const int32_t NoStart = MakeProjectFile("NoStart", QString());
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + "0000BEEF", "not a project file"));
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + "prj_tree", "/pr/\r\n\t/p/" + Hex(NoStart).toUtf8() + "\r\n"));
    const QByteArray NoStartBytes = ReadFileBytes(ProjectsDir + Hex(NoStart));

    StartWindow();
    EXPECT_EQ(TreeShape(), (QStringList{"{ Web Browser }", "My Projects +", "\tGood"}));
    EXPECT_TRUE(StatusText(1).contains("Invalid project file")) << StatusText(1).toStdString();
    // Told once, in a message naming both files.
    ASSERT_TRUE(WaitFor([&] { return Seam.Shown.size() == 1; }));
    for (const QString &Name : {Hex(NoStart), QString("0000BEEF")})
        EXPECT_TRUE(Seam.Shown[0].Text.contains(ProjectsDir + Name + "\" could not be loaded"))
            << Seam.Shown[0].Text.toStdString();
    CloseWindow();
    // Renamed aside, so that no later start or new project takes them.
    EXPECT_EQ(ReadFileBytes(ProjectsDir + Hex(NoStart) + ".bad"), NoStartBytes);
    EXPECT_EQ(ReadFileBytes(ProjectsDir + "0000BEEF.bad"), "not a project file");
    EXPECT_FALSE(QFileInfo::exists(ProjectsDir + "0000BEEF"));
    EXPECT_EQ(Seam.Shown.size(), 1);
    EXPECT_EQ(ReadFileBytes(ProjectsDir + "prj_tree"),
              "/unknown/\r\n/pr/\r\n\t/p/" + Hex(Good).toUtf8() + "\r\n");
}

TEST_F(MainWindowTest, ContextMenuStartRunsTheQueueAndTheFreeSpaceGuardSkipsAFullDisk)
{
    TFixtureHttpServer Server;
    RouteGallery(Server, "one", 4);
    RouteGallery(Server, "two", 2);
    RouteGallery(Server, "three", 2);
    QByteArray Tree = "/pr/\r\n";
    for (const char *Title : {"One", "Two", "Three"})
        Tree +=
            "\t/p/" +
            Hex(MakeProjectFile(Title, Server.Url(QString("/%1/index.html").arg(Title).toLower()))).toUtf8() +
            "\r\n";
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + "prj_tree", Tree));
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));

    // One runs; Two waits behind it; Three's disk is full.
    bool SeenDownloading = false;
    Window->DM->OnWork = [&, Old = Window->DM->OnWork](TDownloadItem *Item, TWorkMode Mode, int64_t Count) {
        if (Old)
            Old(Item, Mode, Count);
        for (int i = 0; i < Window->lvDownloadItems->topLevelItemCount(); ++i)
            if (Window->lvDownloadItems->topLevelItem(i)->text(1) == "Downloading")
                SeenDownloading = true;
    };
    FreeDiskSpace = [&](const QString &Path, qint64 &Free, QString &Root, QString &) {
        Root = "/";
        Free = Path.contains("Three") ? qint64(30) * 1048576 : qint64(1) << 40;
        return true;
    };
    TRecordingUserSeam Seam;
    for (const char *Title : {"Three", "Two"})
        ProjectOf(Title)->SetStatus(psQueued);
    Window->tvProjects->setCurrentItem(NodeOf("One"));
    Window->pmProjects->popup(QPoint(0, 0)); // opened on the node, as a right click would
    Window->actStart->trigger();
    Window->pmProjects->hide();
    EXPECT_EQ(ProjectOf("One")->Status(), psStarted);

    ASSERT_TRUE(WaitFor([&] { return ProjectOf("Two")->Status() == psFinished; }, 20000));
    EXPECT_EQ(ProjectOf("One")->Status(), psFinished);
    // Exactly the free space the settings ask for is not enough.
    EXPECT_EQ(ProjectOf("Three")->Status(), psStopped);
    EXPECT_EQ(ProjectOf("Three")->FileCount(), 0);
    EXPECT_TRUE(SeenDownloading);
    // Without a tray the warning goes to the status bar.
    EXPECT_EQ(StatusText(1), "There is less than 30 MB free space on disk /.");
    EXPECT_EQ(NodeOf("One")->icon(0).cacheKey() != 0, true);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(QFileInfo::exists(FHome.filePath(QString("downloads/One/p%1.jpg").arg(i))));
    // Idle rows are purged when a project ends.
    EXPECT_EQ(Window->lvDownloadItems->topLevelItemCount(), 0);
    CloseWindow();
}

TEST_F(MainWindowTest, FreeSpaceOfANewDestinationIsMeasuredOnItsParent)
{
    qint64 Free = 0;
    QString Root, Error;
    EXPECT_TRUE(SystemFreeDiskSpace(FHome.filePath("not/yet/made"), Free, Root, Error));
    EXPECT_GT(Free, 0);
    EXPECT_TRUE(Root.endsWith('/'));
}

TEST_F(MainWindowTest, StopAndResumeFetchNothingTwiceAndClosingKeepsTheRunQueued)
{
    TFixtureHttpServer Server;
    RouteGallery(Server, "big", 40);
    QStringList Fetched;
    Server.RoutePrefix("/slow/", [&Fetched](const TFixtureRequest &R) {
        Fetched << QString::fromUtf8(R.Path());
        auto Resp = TFixtureResponse::Text(QByteArray(10000, 's'), 200, "image/jpeg");
        Resp.Behaviour = TFixtureResponse::bhTrickle;
        Resp.TrickleBytes = 1000;
        Resp.TrickleIntervalMs = 100;
        return Resp;
    });
    QByteArray Page = "<html><body>";
    for (int i = 0; i < 15; ++i)
        Page += "<a href=\"/slow/s" + QByteArray::number(i) + ".jpg\">x</a>";
    Server.Route("/slowpage.html", [Page](const TFixtureRequest &) {
        return TFixtureResponse::Text(Page + "</body>", 200, "text/html");
    });
    MakeProjectFile("Slow", Server.Url("/slowpage.html"));
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    TIGProject *P = ProjectOf("Slow");
    Window->tvProjects->setCurrentItem(NodeOf("Slow"));
    Window->actStart->trigger();
    ASSERT_TRUE(WaitFor([&] { return P->FileCount() >= 3; }, 20000))
        << int(P->Status()) << " items " << Window->DM->Count() << " fetched "
        << Fetched.join(" ").toStdString() << " status " << StatusText(1).toStdString();
    Window->actStop->trigger();
    ASSERT_TRUE(WaitFor([&] { return P->Status() == psStopped; }))
        << int(P->Status()) << " enabled " << Window->actStop->isEnabled() << " files " << P->FileCount()
        << " fetched " << Fetched.size() << StatusText(1).toStdString();
    const int Before = P->FileCount();
    EXPECT_TRUE(P->CanRestart());
    // The pictures on disk so far, and how many requests the server had then.
    auto DoneNow = [&] {
        QSet<QString> Done;
        for (int i = 0; i < P->FileList()->Count(); ++i)
            Done << "/slow/" + QFileInfo(P->FileList()->Strings(i)).fileName();
        return std::make_pair(Done, Fetched.size());
    };
    const auto AtStop = DoneNow();

    // Resume, then close in the middle: the run stays queued for the next start.
    Window->actResume->trigger();
    ASSERT_TRUE(WaitFor([&] { return P->FileCount() > Before; }, 20000));
    const auto AtClose = DoneNow();
    CloseWindow();
    StartWindow();
    P = ProjectOf("Slow");
    ASSERT_NE(P, nullptr);
    // Queued at the close; by now the start-up tick may already have resumed it.
    EXPECT_TRUE(P->Status() == psQueued || P->Status() == psStarted) << int(P->Status());
    ASSERT_TRUE(WaitFor([&] { return P->Status() == psFinished; }, 60000));
    EXPECT_EQ(P->FileCount(), 15);
    // A finished picture is never fetched again; only transfers cut off by
    // the stop or the exit are.
    for (const auto &[Done, From] : {AtStop, AtClose})
        for (int i = From; i < Fetched.size(); ++i)
            EXPECT_FALSE(Done.contains(Fetched[i])) << Fetched[i].toStdString();
    CloseWindow();
}

TEST_F(MainWindowTest, FailedSavesAtExitAreToldTogetherAndOldFilesStay)
{
    const int32_t Index = MakeProjectFile("Kept", "http://127.0.0.1:1/");
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + "prj_tree", "/pr/\r\n\t/p/" + Hex(Index).toUtf8() + "\r\n"));
    StartWindow();
    ProjectOf("Kept")->MarkChanged();
    // The projects folder goes away and a plain file takes its place: nothing
    // can be written there any more, whoever runs the test.
    const QString Moved = FHome.filePath("moved");
    ASSERT_TRUE(QDir().rename(ProjectsDir.chopped(1), Moved));
    ASSERT_TRUE(WriteFileBytes(ProjectsDir.chopped(1), "in the way"));
    TRecordingUserSeam Seam;
    EXPECT_FALSE(Window->FinalizeApp());
    ASSERT_EQ(Seam.Shown.size(), 1);
    EXPECT_EQ(Seam.Shown[0].Kind, TMsgBoxKind::mbError);
    EXPECT_TRUE(Seam.Shown[0].Text.contains("\"Kept\"")) << Seam.Shown[0].Text.toStdString();
    EXPECT_TRUE(Seam.Shown[0].Text.contains("prj_tree")) << Seam.Shown[0].Text.toStdString();
    Window.reset();
    EXPECT_EQ(ReadFileBytes(Moved + "/prj_tree"), "/pr/\r\n\t/p/" + Hex(Index).toUtf8() + "\r\n");
    EXPECT_TRUE(QFileInfo(Moved + "/" + Hex(Index)).size() > 0);
    QFile::remove(ProjectsDir.chopped(1));
}

TEST_F(MainWindowTest, SitePasswordsAreScrambledPrivateAndRemovedWhenEmptied)
{
    const QString File =
        AppDataDir + QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + ".wsp";
    ASSERT_TRUE(WriteFileBytes(File, "example.org,joe,secret\r\nother.org,ann,0123456789\r\n"));
    StartWindow();
    QString User, Password;
    Window->GetSitePassword("http://example.org/x", User, Password);
    EXPECT_EQ(User, "joe");
    EXPECT_EQ(Password, "secret");
    Window->SetSitePassword("https://new.example/", "max", "pw");
    CloseWindow();
    const QString Text = QString::fromUtf8(ReadFileBytes(File));
    EXPECT_FALSE(Text.contains("secret"));
    EXPECT_TRUE(Text.contains("example.org,joe," + ScrambleText("secret", PasswordScrambleKey)));
    EXPECT_TRUE(Text.contains("other.org,ann,0123456789")); // digits only: already scrambled
    EXPECT_TRUE(Text.contains("new.example,max,"));
    EXPECT_EQ(QFileInfo(File).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup),
              QFile::Permissions());

    StartWindow();
    for (const char *Url : {"http://example.org/", "http://other.org/", "http://new.example/"})
        Window->SetSitePassword(Url, QString(), QString());
    CloseWindow();
    EXPECT_FALSE(QFileInfo::exists(File));
}

TEST_F(MainWindowTest, RenamingProjectsAndFolders)
{
    const int32_t Index = MakeProjectFile("Old", "http://127.0.0.1:1/");
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + "prj_tree",
                               "/pr/\r\n\t/f/-Beta\r\n\t/f/-Delta\r\n\t/p/" + Hex(Index).toUtf8() + "\r\n"));
    StartWindow();
    auto Rename = [&](QTreeWidgetItem *Node, const QString &Text) {
        Window->tvProjects->setFocus();
        Window->tvProjects->setCurrentItem(Node);
        QTest::keyClick(Window->tvProjects, Qt::Key_F2);
        QLineEdit *Editor = nullptr;
        for (QLineEdit *E : Window->tvProjects->findChildren<QLineEdit *>())
            if (E->isVisible())
                Editor = E;
        ASSERT_NE(Editor, nullptr);
        Editor->setText(Text);
        QTest::keyClick(Editor, Qt::Key_Return);
        QTest::qWait(20);
    };
    Rename(NodeOf("Old"), "New");
    EXPECT_EQ(ProjectOf("New")->Title(), "New");
    // A renamed folder is sorted among its siblings; a TAB becomes a space.
    Rename(NodeOf("Delta"), "Al\tpha");
    EXPECT_EQ(TreeShape(), (QStringList{"{ Web Browser }", "My Projects +", "\tAl pha", "\tBeta", "\tNew"}));
    CloseWindow();
    EXPECT_EQ(ReadFileBytes(ProjectsDir + "prj_tree"),
              "/unknown/\r\n/pr/\r\n\t/f/-Al pha\r\n\t/f/-Beta\r\n\t/p/" + Hex(Index).toUtf8() + "\r\n");
    TIGProject Reloaded;
    Reloaded.LoadFromFile(ProjectsDir + Hex(Index));
    EXPECT_EQ(Reloaded.Title(), "New");
}

TEST_F(MainWindowTest, DownloadRowsFollowTheConnectionCount)
{
    TFixtureHttpServer Server;
    QByteArray Page = "<html><body>";
    // Six downloads at once; the seventh waits for a free connection.
    for (int i = 0; i < 7; ++i)
        Page += "<a href=\"/slow/p" + QByteArray::number(i) + ".jpg\">x</a>";
    Server.Route("/rows.html", [Page](const TFixtureRequest &) {
        return TFixtureResponse::Text(Page + "</body>", 200, "text/html");
    });
    Server.RoutePrefix("/slow/", [](const TFixtureRequest &R) {
        auto Resp = TFixtureResponse::Text(QByteArray(100000, 's'), 200, "image/jpeg");
        Resp.Behaviour = TFixtureResponse::bhTrickle;
        Resp.TrickleBytes = 10;
        Resp.TrickleIntervalMs = 200;
        // One picture comes without a length.
        Resp.NoContentLength = R.Path().endsWith("p5.jpg");
        return Resp;
    });
    MakeProjectFile("Rows", Server.Url("/rows.html"));
    ParallelConnections = 6;
    PauseBetweenAttempts = 60;
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    // A failed download is not tried again: its row is released at once.
    Attempts = 1;
    Window->tvProjects->setCurrentItem(NodeOf("Rows"));
    Window->actStart->trigger();

    QTreeWidget *List = Window->lvDownloadItems;
    auto RowOf = [&](const char *Name) -> QTreeWidgetItem * {
        for (int i = 0; i < List->topLevelItemCount(); ++i)
            if (List->topLevelItem(i)->text(0).endsWith(Name))
                return List->topLevelItem(i);
        return nullptr;
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            int Downloading = 0;
            for (int i = 0; i < List->topLevelItemCount(); ++i)
                Downloading += List->topLevelItem(i)->text(1) == "Downloading";
            return Downloading == 5 && RowOf("p5.jpg");
        },
        20000));
    EXPECT_EQ(List->topLevelItemCount(), 6);
    EXPECT_EQ(RowOf("p5.jpg")->text(1), "Verifying...");
    EXPECT_EQ(RowOf("p5.jpg")->text(2), "<?>");
    EXPECT_NE(RowOf("p0.jpg")->text(2), "<?>"); // the size of a download with a length

    // Fewer connections: the first row released is deleted, the next ones are
    // kept for reuse, and the seventh download takes one of them.
    Window->DM->SetMaxConcurrents(5);
    Server.ReleaseStalled();
    ASSERT_TRUE(WaitFor([&] {
        int Free = 0;
        for (int i = 0; i < List->topLevelItemCount(); ++i)
            Free += List->topLevelItem(i)->text(0) == "Pending...";
        return Free == 4 && RowOf("p6.jpg");
    })) << DownloadRows(Window.get()).join('\n').toStdString();
    EXPECT_EQ(List->topLevelItemCount(), 5);
    CloseWindow();
}

TEST_F(MainWindowTest, PicturesBelowTheProjectsMinimumSizeAreDeleted)
{
    auto Png = [](int W, int H) {
        QImage Image(W, H, QImage::Format_RGB32);
        Image.fill(Qt::red);
        QBuffer Buffer;
        Buffer.open(QIODevice::WriteOnly);
        Image.save(&Buffer, "PNG");
        return Buffer.data();
    };
    TFixtureHttpServer Server;
    Server.Route("/sizes.html", [](const TFixtureRequest &) {
        return TFixtureResponse::Text(
            "<a href=/narrow.png>a</a><a href=/wide.png>b</a><a href=/broken.png>c</a>");
    });
    const QByteArray Narrow = Png(80, 200), Wide = Png(120, 120);
    Server.Route("/narrow.png", [Narrow](const TFixtureRequest &) {
        return TFixtureResponse::Text(Narrow, 200, "image/png");
    });
    Server.Route("/wide.png",
                 [Wide](const TFixtureRequest &) { return TFixtureResponse::Text(Wide, 200, "image/png"); });
    Server.Route("/broken.png", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("not a picture", 200, "image/png");
    });
    const int32_t Index = MakeProjectFile("Sizes", Server.Url("/sizes.html"));
    {
        TIGProject P;
        P.LoadFromFile(ProjectsDir + Hex(Index));
        P.Settings()->SetMinWidth(100);
        P.SaveToFile(ProjectsDir + Hex(Index));
    }
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    Window->tvProjects->setCurrentItem(NodeOf("Sizes"));
    Window->actStart->trigger();
    ASSERT_TRUE(WaitFor([&] { return ProjectOf("Sizes")->Status() == psFinished; }, 20000));
    TFileList *Files = ProjectOf("Sizes")->FileList();
    QStringList Names;
    for (int i = 0; i < Files->Count(); ++i)
        Names << QFileInfo(Files->Strings(i)).fileName();
    Names.sort();
    EXPECT_EQ(Names, (QStringList{"broken.png", "wide.png"}));
    EXPECT_FALSE(QFileInfo::exists(FHome.filePath("downloads/Sizes/narrow.png")));
    EXPECT_TRUE(QFileInfo::exists(FHome.filePath("downloads/Sizes/wide.png")));
    // The run's message says why a file it fetched is missing.
    EXPECT_EQ(StatusText(1), "\"Sizes\" is completed. Downloaded 2 files. 1 picture was smaller than the "
                             "project's minimum width or height.");
    CloseWindow();
}

// The one colour of picture pI.jpg.
QColor PictureColor(int I)
{
    return QColor((I * 37) % 256, 120, 200);
}

// A start page that links Count real JPEG pictures (so that thumbnails can be
// made), each sent slowly enough that a run lasts a few seconds.
void RoutePictures(TFixtureHttpServer &Server, const QString &Dir, int Count)
{
    QByteArray Page = "<html><head><title>P</title></head><body>";
    for (int i = 0; i < Count; ++i) {
        QImage Image(60 + i, 40, QImage::Format_RGB32);
        Image.fill(PictureColor(i));
        QBuffer Buffer;
        Buffer.open(QIODevice::WriteOnly);
        Image.save(&Buffer, "JPG");
        QByteArray Bytes = Buffer.data();
        // Padding after the picture's end makes the transfer last.
        Bytes.append(QByteArray(20000, '\0'));
        const QString Name = QString("/%1/p%2.jpg").arg(Dir).arg(i);
        Page += "<a href=\"" + Name.toUtf8() + "\"><img src=\"" + Name.toUtf8() + "\"></a>";
        Server.Route(Name, [Bytes](const TFixtureRequest &) {
            auto R = TFixtureResponse::Text(Bytes, 200, "image/jpeg");
            R.Behaviour = TFixtureResponse::bhTrickle;
            R.TrickleBytes = 1000;
            R.TrickleIntervalMs = 100;
            return R;
        });
    }
    Page += "</body></html>";
    Server.Route("/" + Dir + "/index.html",
                 [Page](const TFixtureRequest &) { return TFixtureResponse::Text(Page, 200, "text/html"); });
}

TEST_F(MainWindowTest, TheFileListShowsEachFileOnceThroughResetsAndReruns)
{
    TFixtureHttpServer Server;
    const int Count = 8;
    RoutePictures(Server, "pics", Count);
    MakeProjectFile("Pics", Server.Url("/pics/index.html"));
    StartWindow();
    Window->resize(1400, 1000);
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    Window->tvProjects->setCurrentItem(NodeOf("Pics"));
    Window->ChangeViewStyle(2); // thumbnails
    TIGProject *P = ProjectOf("Pics");

    auto Rows = [&] {
        QStringList Paths;
        for (int i = 0; i < Window->FileList()->Count(); ++i)
            Paths << Window->FileList()->Strings(i);
        return Paths;
    };
    // While the run goes on, no file is ever listed twice.
    int MostRows = 0;
    QStringList Twice;
    auto Watch = [&] {
        const QStringList Paths = Rows();
        MostRows = std::max(MostRows, int(Paths.size()));
        if (QSet<QString>(Paths.begin(), Paths.end()).size() != Paths.size())
            Twice = Paths;
        return P->Status() == psFinished;
    };
    // Message: what the run says it did.
    auto CheckPane = [&](const char *Step, const QString &Message) {
        SCOPED_TRACE(Step);
        const QStringList Paths = Rows();
        EXPECT_EQ(Paths.size(), Count) << Paths.join(' ').toStdString();
        EXPECT_EQ(QSet<QString>(Paths.begin(), Paths.end()).size(), Paths.size());
        EXPECT_LE(MostRows, Count);
        EXPECT_TRUE(Twice.isEmpty()) << Twice.join(' ').toStdString();
        EXPECT_EQ(Window->lvImages->Model()->Count(), Count);
        EXPECT_EQ(P->FileCount(), Count);
        EXPECT_EQ(StatusText(0), QString("%1 files").arg(Count));
        EXPECT_EQ(StatusText(1), Message);
        // Every row shows its picture, not the stand-in icon, once scrolled to.
        QStringList Blank;
        EXPECT_TRUE(WaitFor(
            [&] {
                Blank.clear();
                QAbstractItemView *View = Window->lvImages->CurrentView();
                const QStringList Paths = Rows();
                for (int Row = 0; Row < Paths.size(); ++Row) {
                    const QModelIndex I = Window->lvImages->Model()->index(Row, 0);
                    View->scrollTo(I);
                    const QImage Shot = View->viewport()->grab().toImage();
                    const QRect Cell = View->visualRect(I).adjusted(1, 1, -2, -2);
                    const int LabelH = View->fontMetrics().height() + 4;
                    const QPoint Middle(Cell.center().x(), Cell.top() + (Cell.height() - LabelH) / 2 + 2);
                    const QColor Seen = Shot.pixelColor(Middle * Shot.devicePixelRatio());
                    const QColor Want = PictureColor(QFileInfo(Paths[Row]).baseName().mid(1).toInt());
                    if (std::abs(Seen.red() - Want.red()) > 40 ||
                        std::abs(Seen.green() - Want.green()) > 40 ||
                        std::abs(Seen.blue() - Want.blue()) > 40)
                        Blank << QFileInfo(Paths[Row]).fileName();
                }
                return Blank.isEmpty();
            },
            10000))
            << "rows without their picture: " << Blank.join(' ').toStdString();
        MostRows = 0;
    };

    Window->actStart->trigger();
    ASSERT_TRUE(WaitFor(Watch, 30000));
    CheckPane("first run", "\"Pics\" is completed. Downloaded 8 files.");

    // Reset: the pane is empty; Start All lists the files found on disk again,
    // without downloading them.
    Window->miResetAllProjects->trigger();
    EXPECT_EQ(Window->FileList()->Count(), 0);
    EXPECT_EQ(StatusText(0), "0 files");
    ASSERT_EQ(P->Status(), psStopped);
    Window->actStartAll->trigger();
    ASSERT_TRUE(WaitFor(Watch, 30000));
    CheckPane("after a reset and Start All",
              "\"Pics\" is completed. Downloaded 0 files. 8 files were already on disk.");

    // A new run of the finished project lists nothing twice either.
    Window->actStart->trigger();
    ASSERT_TRUE(WaitFor(Watch, 30000));
    CheckPane("after another start", "\"Pics\" is completed. Downloaded 0 files.");
    CloseWindow();
}

// With the own scanner, and with the parser browsers as well (the wizard's
// choice), whose events may come after a run has ended.
class StatusBarTest : public MainWindowTest, public ::testing::WithParamInterface<TIGPageParser>
{
};

TEST_P(StatusBarTest, SpeaksOfTheSelectedOrRunningProjectOnly)
{
    TFixtureHttpServer Server;
    const int Count = 10;
    RoutePictures(Server, "pics", Count);
    RouteGallery(Server, "other", 2);
    MakeProjectFile("Pics", Server.Url("/pics/index.html"));
    MakeProjectFile("Other", Server.Url("/other/index.html"));
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    TIGProject *P = ProjectOf("Pics");
    P->Settings()->SetPageParser(GetParam());
    Window->tvProjects->setCurrentItem(NodeOf("Pics"));
    Window->actStart->trigger();

    // While it runs: its own counters, as they grow, and its speed.
    const QRegularExpression Progress("^Links processed: (\\d+) / queued: (\\d+) / total downloaded: (.+)$");
    ASSERT_TRUE(WaitFor([&] { return P->FileCount() >= 3; }, 30000)) << StatusText(1).toStdString();
    QRegularExpressionMatch M = Progress.match(StatusText(1));
    ASSERT_TRUE(M.hasMatch()) << StatusText(1).toStdString();
    EXPECT_GT(M.captured(1).toInt(), 0);
    EXPECT_GT(P->TotalFileSize(), 0);
    EXPECT_EQ(M.captured(3), FormatByteSize(P->TotalFileSize()));
    const QRegularExpression Speed("^([1-9]\\d*) KB/s$");
    EXPECT_TRUE(
        WaitFor([&] { return Speed.match(StatusText(2)).hasMatch() || P->Status() != psStarted; }, 20000))
        << StatusText(2).toStdString();
    EXPECT_TRUE(Speed.match(StatusText(2)).hasMatch()) << StatusText(2).toStdString();

    // Another project selected: nothing of the running one.
    ASSERT_EQ(P->Status(), psStarted) << "the run ended too soon for this test";
    Window->tvProjects->setCurrentItem(NodeOf("Other"));
    EXPECT_EQ(StatusText(1), "");
    EXPECT_EQ(StatusText(2), "");
    QTest::qWait(1200);
    EXPECT_EQ(StatusText(1), "");
    EXPECT_EQ(StatusText(2), "");
    // The browser belongs to no project: the running one is spoken of.
    Window->tvProjects->setCurrentItem(Window->BrowserNode());
    EXPECT_TRUE(Progress.match(StatusText(1)).hasMatch()) << StatusText(1).toStdString();
    Window->tvProjects->setCurrentItem(NodeOf("Pics"));
    M = Progress.match(StatusText(1));
    ASSERT_TRUE(M.hasMatch()) << StatusText(1).toStdString();
    EXPECT_EQ(M.captured(3), FormatByteSize(P->TotalFileSize()));

    // Done: its message stays its own, also a while later.
    ASSERT_TRUE(WaitFor([&] { return P->Status() == psFinished; }, 30000));
    const QString Done = QString("\"Pics\" is completed. Downloaded %1 files.").arg(Count);
    EXPECT_EQ(StatusText(1), Done);
    EXPECT_EQ(StatusText(2), "");
    QTest::qWait(1200);
    EXPECT_EQ(StatusText(1), Done);
    EXPECT_EQ(StatusText(2), "");
    struct TCase {
        QTreeWidgetItem *Node;
        QString Panel1;
    } Cases[] = {{NodeOf("Other"), ""},
                 {Window->BrowserNode(), ""},
                 {Window->ProjectRoot(), ""},
                 {NodeOf("Pics"), Done}};
    for (const TCase &C : Cases) {
        Window->tvProjects->setCurrentItem(C.Node);
        EXPECT_EQ(StatusText(1), C.Panel1) << C.Node->text(0).toStdString();
        EXPECT_EQ(StatusText(2), "") << C.Node->text(0).toStdString();
    }
    CloseWindow();
}

INSTANTIATE_TEST_SUITE_P(Parsers, StatusBarTest, ::testing::Values(ppSimple, ppBoth));

// The status bar through the states of a session: runs of one file, of a
// thousand, of files all under the minimum size, a link that is not found, a
// file that does not fit on its disk (and the reason still shown when the
// project is selected again), a text too long for a narrow window, a project
// queued behind a running one, the browser node selected while a project
// runs, a re-crawl after "Reset All Projects", and a link to a dead port.
// After every run and every stop the download list holds no free rows. With
// the own scanner and with the parser browsers as well, whose pages take rows
// of the list too.
class SessionStatusTest : public MainWindowTest, public ::testing::WithParamInterface<TIGPageParser>
{
};

TEST_P(SessionStatusTest, StatusBarSaysWhatEachRunDidInEveryState)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct TRestoreLocale {
        ~TRestoreLocale() { QLocale::setDefault(QLocale::c()); }
    } RestoreLocale;
    TFixtureHttpServer Server;
    // A port nobody listens on.
    quint16 DeadPort = 0;
    {
        QTcpServer Closed;
        ASSERT_TRUE(Closed.listen(QHostAddress::LocalHost));
        DeadPort = Closed.serverPort();
    }
    const QString DeadUrl = QString("http://127.0.0.1:%1/gone.jpg").arg(DeadPort);
    RouteFiles(Server, "one", 1, 3000);
    RouteFiles(Server, "thousand", 1000, 3000);
    RouteFiles(Server, "tiny", 1000, 1500);
    RouteFiles(Server, "big", 2, 3000);
    RouteFiles(Server, "slow", 6, 20000, 4000);
    // Three files that stay as they are, and one that changes with every
    // request and comes slowly.
    RouteFiles(Server, "pics", 3, 3000, 0, {"/pics/changing.jpg"});
    auto Changes = std::make_shared<std::atomic<int>>(0);
    Server.Route("/pics/changing.jpg", [Changes](const TFixtureRequest &R) {
        if (R.Method == "GET")
            ++*Changes;
        auto A = TFixtureResponse::Text(QByteArray(3000 + *Changes, 'c'), 200, "image/jpeg");
        A.Behaviour = TFixtureResponse::bhTrickle;
        A.TrickleBytes = 300;
        A.TrickleIntervalMs = 300;
        return A;
    });
    RouteFiles(Server, "dead", 1, 30000, 2500, {DeadUrl, "/dead/missing.jpg"});
    // Twelve links that are not found: the tooltip names ten.
    QStringList Gone;
    for (int i = 0; i < 12; ++i)
        Gone << QString("/missing/gone%1.jpg").arg(i);
    RouteFiles(Server, "missing", 1, 3000, 0, Gone);
    // A picture that decodes to more than its small disk holds.
    constexpr int64_t MiB = 1024 * 1024;
    TSmallDisk Disk(64 * MiB);
    ASSERT_TRUE(Disk.IsValid());
    const TSmallDiskSpace Space(Disk);
    const QString DiskRoot = Space.Root();
    const QByteArray Bomb = TFixtureHttpServer::Bomb(TFixtureResponse::encGzip, 1024 * MiB);
    Server.Route("/full/index.html", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<a href=/full/big.jpg>b</a>");
    });
    Server.Route("/full/big.jpg", [Bomb](const TFixtureRequest &) {
        return TFixtureResponse::Text(Bomb, 200, "image/jpeg").Header("Content-Encoding", "gzip");
    });
    for (const char *Title : {"One", "Thousand", "Slow", "Pics", "Dead", "Missing", "Full"})
        MakeProjectFile(Title, Server.Url(QString("/%1/index.html").arg(QString(Title).toLower())));
    // Projects with size limits in KB.
    auto MakeLimited = [&](const QString &Title, int32_t MinSize, int32_t MaxSize) {
        TIGProject P;
        const int32_t Index = MakeProjectFile(Title, Server.Url("/" + Title.toLower() + "/index.html"));
        P.LoadFromFile(ProjectsDir + Hex(Index));
        P.Settings()->SetMinSize(MinSize);
        P.Settings()->SetMaxSize(MaxSize);
        P.SaveToFile(ProjectsDir + Hex(Index));
    };
    MakeLimited("Tiny", 15, 0); // 15 KB: the new project's default
    MakeLimited("Big", 0, 2);
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    // Pushed to the download manager by the next Start.
    Attempts = 3;
    PauseBetweenAttempts = 6;
    ProjectOf("Full")->SetDestinationDir(Disk.Path() + "/Full/");
    for (const char *Title : {"One", "Thousand", "Tiny", "Big", "Slow", "Pics", "Dead", "Missing", "Full"})
        ProjectOf(Title)->Settings()->SetPageParser(GetParam());

    auto NoFreeRows = [&](const char *When) {
        EXPECT_FALSE(DownloadRows(Window.get()).join('\n').contains("Pending...")) << When;
    };
    auto Run = [&](const QString &Title) {
        Window->tvProjects->setCurrentItem(NodeOf(Title));
        Window->actStart->trigger();
        EXPECT_TRUE(WaitFor([&] { return ProjectOf(Title)->Status() == psFinished; }, 60000))
            << Title.toStdString() << ": " << StatusText(1).toStdString();
        NoFreeRows(qPrintable(Title));
    };

    const QString FullReason =
        "The file \"big.jpg\" did not fit on disk " + DiskRoot + " (16 MB must stay free).";
    const QString TinyDone = "\"Tiny\" is completed. Downloaded 0 files. 1,000 files were smaller than the "
                             "project's minimum size.";
    struct TCase {
        const char *Name;
        std::function<void()> Drive;
        QString Node; // selected when the panels are read
        QString Panel0, Panel1;
        QString Tip = QString(); // panel 1's tooltip (a pattern when it starts with ^); null: not looked at
    };
    const TCase Cases[] = {
        {"one file", [&] { Run("One"); }, "One", "1 file", "\"One\" is completed. Downloaded 1 file."},
        {"a thousand files", [&] { Run("Thousand"); }, "Thousand", "1,000 files",
         "\"Thousand\" is completed. Downloaded 1,000 files."},
        {"every file under the minimum size", [&] { Run("Tiny"); }, "Tiny", "0 files", TinyDone},
        {"every file over the maximum size", [&] { Run("Big"); }, "Big", "0 files",
         "\"Big\" is completed. Downloaded 0 files. 2 files were larger than the project's maximum size."},
        {"links that are not found", [&] { Run("Missing"); }, "Missing", "1 file",
         "\"Missing\" is completed. Downloaded 1 file. 12 links could not be downloaded.",
         "^\"Missing\" is completed\\. Downloaded 1 file\\. 12 links could not be downloaded\\.\n(" +
             QRegularExpression::escape(Server.Url("/missing/gone")) +
             "\\d+\\.jpg: HTTP 404\n){10}and 2 more$"},
        {"a file that does not fit on its disk",
         [&] {
             MinDiskFreeSpace = 16;
             Window->tvProjects->setCurrentItem(NodeOf("Full"));
             Window->actStart->trigger();
             ASSERT_TRUE(WaitFor([&] { return ProjectOf("Full")->Status() == psStopped; }, 60000));
             MinDiskFreeSpace = 30;
         },
         "Full", "0 files", FullReason},
        {"another node and the stopped project again",
         [&] { Window->tvProjects->setCurrentItem(NodeOf("One")); }, "Full", "0 files",
         "\"Full\" is stopped. " + FullReason + " Downloaded 0 files. 1 link could not be downloaded."},
        {"a text too long for the window",
         [&] {
             Window->resize(500, Window->height());
             QTest::qWait(50);
         },
         "Tiny", "0 files", TinyDone, TinyDone},
        {"queued behind a running project",
         [&] {
             Window->tvProjects->setCurrentItem(NodeOf("Slow"));
             Window->actStart->trigger();
             ASSERT_EQ(ProjectOf("Slow")->Status(), psStarted);
             Window->tvProjects->setCurrentItem(NodeOf("One"));
             Window->actStart->trigger();
             ASSERT_EQ(ProjectOf("One")->Status(), psQueued);
         },
         "One", "1 file", "\"One\" is queued."},
        {"the browser node while a project runs",
         [&] {
             Window->tvProjects->setCurrentItem(NodeOf("Thousand"));
             Window->tvProjects->setCurrentItem(Window->BrowserNode());
             ASSERT_EQ(ProjectOf("Slow")->Status(), psStarted);
         },
         "", "", "^Links processed: \\d+ / queued: \\d+ / total downloaded: .+$"},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Name);
        C.Drive();
        if (!C.Node.isEmpty())
            Window->tvProjects->setCurrentItem(NodeOf(C.Node));
        EXPECT_EQ(StatusText(0), C.Panel0);
        if (C.Panel1.startsWith('^'))
            EXPECT_TRUE(QRegularExpression(C.Panel1).match(StatusText(1)).hasMatch())
                << StatusText(1).toStdString();
        else
            EXPECT_EQ(StatusText(1), C.Panel1);
        if (C.Tip.startsWith('^'))
            EXPECT_TRUE(QRegularExpression(C.Tip).match(Window->StatusToolTip(1)).hasMatch())
                << Window->StatusToolTip(1).toStdString();
        else if (!C.Tip.isNull())
            EXPECT_EQ(Window->StatusToolTip(1), C.Tip);
    }
    // The narrow window shows the long text cut at its end, marked; a wide
    // one shows it whole and needs no tooltip.
    const auto *Panel1 = Window->findChild<TStatusPanel *>("SBPanel1");
    ASSERT_NE(Panel1, nullptr);
    Window->tvProjects->setCurrentItem(NodeOf("Tiny"));
    Window->resize(500, Window->height());
    QTest::qWait(50);
    EXPECT_TRUE(Panel1->ShownText().endsWith(QChar(0x2026))) << Panel1->ShownText().toStdString();
    EXPECT_TRUE(TinyDone.startsWith(Panel1->ShownText().chopped(1))) << Panel1->ShownText().toStdString();
    Window->resize(1600, Window->height());
    QTest::qWait(50);
    EXPECT_EQ(Panel1->ShownText(), TinyDone);
    EXPECT_EQ(Window->StatusToolTip(1), "");

    // Stopped while its downloads run: no free rows stay, and the queued
    // project runs next, its start page fetched whole.
    ASSERT_TRUE(WaitFor([&] { return DownloadRows(Window.get()).join('\n').contains("Downloading"); }));
    Window->tvProjects->setCurrentItem(NodeOf("Slow"));
    const int OnePages = Server.RequestCount("/one/index.html");
    Window->actStop->trigger();
    NoFreeRows("stopped");
    ASSERT_TRUE(WaitFor([&] { return ProjectOf("One")->Status() == psFinished; }, 30000));
    EXPECT_EQ(Server.RequestCount("/one/index.html"), OnePages + 1);
    NoFreeRows("the queued project completed");
    QTest::qWait(1500);
    NoFreeRows("a while later");
    Window->tvProjects->setCurrentItem(NodeOf("Thousand"));
    Window->tvProjects->setCurrentItem(NodeOf("Slow"));
    EXPECT_TRUE(StatusText(1).startsWith("\"Slow\" is stopped. Downloaded ")) << StatusText(1).toStdString();

    // A re-crawl after a reset finds three of the four files on disk as they
    // were: the status bar says so while it runs and at the end.
    Run("Pics");
    Window->miResetAllProjects->trigger();
    Window->tvProjects->setCurrentItem(NodeOf("Pics"));
    Window->actStart->trigger();
    TIGProject *Pics = ProjectOf("Pics");
    QStringList Seen;
    ASSERT_TRUE(WaitFor(
        [&] {
            if (!Seen.contains(StatusText(1)))
                Seen << StatusText(1);
            return Pics->Status() == psFinished;
        },
        30000));
    EXPECT_TRUE(
        Seen.filter(QRegularExpression("^Links processed: \\d+ / queued: [1-9]\\d* / total downloaded: "
                                       "0\\.0 B / already on disk: 3 files$"))
            .size() > 0)
        << Seen.join('\n').toStdString();
    EXPECT_EQ(StatusText(0), "4 files");
    EXPECT_EQ(StatusText(1), "\"Pics\" is completed. Downloaded 1 file. 3 files were already on disk.");

    // A dead port beside a file that comes slowly: the link waiting for its
    // next attempt is named in the download list and in the queued links;
    // once the file is in, no speed is shown while nothing arrives.
    Window->tvProjects->setCurrentItem(NodeOf("Dead"));
    Window->actStart->trigger();
    const QRegularExpression Retrying("^" + QRegularExpression::escape(DeadUrl) +
                                      " \\| retrying in [1-6] s$");
    ASSERT_TRUE(WaitFor([&] { return DownloadRows(Window.get()).indexOf(Retrying) >= 0; }, 20000))
        << DownloadRows(Window.get()).join('\n').toStdString();
    EXPECT_TRUE(
        WaitFor([&] { return QRegularExpression("^[1-9]\\d* KB/s$").match(StatusText(2)).hasMatch(); }, 5000))
        << StatusText(2).toStdString();
    // The countdown is not cut off.
    EXPECT_GE(Window->lvDownloadItems->header()->sectionSize(1),
              Window->lvDownloadItems->fontMetrics().horizontalAdvance("retrying in 120 s") + 8);
    Window->miShowQueuedLinks->trigger();
    ASSERT_NE(frmQueueList, nullptr);
    EXPECT_TRUE(WaitFor([&] {
        const QAbstractItemModel *Model = frmQueueList->LV->model();
        for (int i = 0; i < Model->rowCount(); ++i)
            if (Model->index(i, 0).data().toString().contains(DeadUrl))
                return true;
        return false;
    })) << "the waiting link is not among the queued links";
    ASSERT_TRUE(WaitFor([&] { return ProjectOf("Dead")->FileCount() == 1; }, 10000));
    EXPECT_TRUE(WaitFor([&] { return StatusText(2).isEmpty(); }, 2500)) << StatusText(2).toStdString();
    EXPECT_EQ(ProjectOf("Dead")->Status(), psStarted) << "the retries ended too soon for this test";
    ASSERT_TRUE(WaitFor([&] { return ProjectOf("Dead")->Status() == psFinished; }, 40000));
    NoFreeRows("after the retries");
    EXPECT_EQ(StatusText(1), "\"Dead\" is completed. Downloaded 1 file. 2 links could not be downloaded.");
    const QStringList Failed = Window->StatusToolTip(1).split('\n').mid(1);
    EXPECT_EQ(
        QSet<QString>(Failed.begin(), Failed.end()),
        QSet<QString>({DeadUrl + ": connection refused", Server.Url("/dead/missing.jpg") + ": HTTP 404"}))
        << Window->StatusToolTip(1).toStdString();
    frmQueueList->close();
    CloseWindow();
}

INSTANTIATE_TEST_SUITE_P(Parsers, SessionStatusTest, ::testing::Values(ppSimple, ppBoth));

// What a project said of its last run (the reason it was stopped, the links
// that failed) is there again after the program is closed and started anew,
// until the project runs again; a project file that never held it loads as
// it always did.
TEST_F(MainWindowTest, LastRunMessagesComeBackAfterARestartUntilTheNextRun)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct TRestoreLocale {
        ~TRestoreLocale() { QLocale::setDefault(QLocale::c()); }
    } RestoreLocale;
    TFixtureHttpServer Server;
    // Three links that are not found in the first run, found in the next.
    auto Found = std::make_shared<std::atomic<bool>>(false);
    const QStringList Gone = {"/missing/gone0.jpg", "/missing/gone1.jpg", "/missing/gone2.jpg"};
    RouteFiles(Server, "missing", 1, 3000, 0, Gone);
    for (const QString &Link : Gone)
        Server.Route(Link, [Found](const TFixtureRequest &) {
            return *Found ? TFixtureResponse::Text(QByteArray(3000, 'g'), 200, "image/jpeg")
                          : TFixtureResponse::Text("not here", 404, "text/plain");
        });
    // A picture that decodes to more than its small disk holds.
    constexpr int64_t MiB = 1024 * 1024;
    TSmallDisk Disk(64 * MiB);
    ASSERT_TRUE(Disk.IsValid());
    const TSmallDiskSpace Space(Disk);
    const QByteArray Bomb = TFixtureHttpServer::Bomb(TFixtureResponse::encGzip, 1024 * MiB);
    Server.Route("/full/index.html", [](const TFixtureRequest &) {
        return TFixtureResponse::Text("<a href=/full/big.jpg>b</a>");
    });
    Server.Route("/full/big.jpg", [Bomb](const TFixtureRequest &) {
        return TFixtureResponse::Text(Bomb, 200, "image/jpeg").Header("Content-Encoding", "gzip");
    });
    MakeProjectFile("Missing", Server.Url("/missing/index.html"));
    MakeProjectFile("Full", Server.Url("/full/index.html"));
    // Written as the versions before kept a project that never ran.
    const int32_t Old = MakeProjectFile("Old", Server.Url("/old/index.html"));
    ASSERT_FALSE(ReadFileBytes(ProjectsDir + Hex(Old)).contains("RunMessage"));
    Attempts = 1;

    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    ProjectOf("Full")->SetDestinationDir(Disk.Path() + "/Full/");
    Window->tvProjects->setCurrentItem(NodeOf("Missing"));
    Window->actStart->trigger();
    ASSERT_TRUE(WaitFor([&] { return ProjectOf("Missing")->Status() == psFinished; }, 60000))
        << StatusText(1).toStdString();
    MinDiskFreeSpace = 16;
    Window->tvProjects->setCurrentItem(NodeOf("Full"));
    Window->actStart->trigger();
    ASSERT_TRUE(WaitFor([&] { return ProjectOf("Full")->Status() == psStopped; }, 60000));
    MinDiskFreeSpace = 30;

    struct TSaid {
        QString Title, Panel0, Panel1, Tip;
    };
    auto Read = [&](const QString &Title) {
        Window->tvProjects->setCurrentItem(NodeOf(Title));
        return TSaid{Title, StatusText(0), StatusText(1), Window->StatusToolTip(1)};
    };
    const QString FullReason =
        "The file \"big.jpg\" did not fit on disk " + Space.Root() + " (16 MB must stay free).";
    const TSaid Before[] = {Read("Missing"), Read("Full"), Read("Old")};
    EXPECT_EQ(Before[0].Panel1,
              "\"Missing\" is completed. Downloaded 1 file. 3 links could not be downloaded.");
    EXPECT_TRUE(QRegularExpression("^\"Missing\" is completed\\..*\n(" +
                                   QRegularExpression::escape(Server.Url("/missing/gone")) +
                                   "\\d\\.jpg: HTTP 404\n?){3}$")
                    .match(Before[0].Tip)
                    .hasMatch())
        << Before[0].Tip.toStdString();
    EXPECT_EQ(Before[1].Panel1,
              "\"Full\" is stopped. " + FullReason + " Downloaded 0 files. 1 link could not be downloaded.");
    EXPECT_TRUE(Before[1].Tip.contains(FullReason)) << Before[1].Tip.toStdString();
    EXPECT_EQ(Before[2].Panel1, "");
    EXPECT_EQ(Before[2].Tip, "");

    // Closed and started again: each says what it said.
    CloseWindow();
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    for (const TSaid &Said : Before) {
        SCOPED_TRACE(Said.Title.toStdString());
        const TSaid Now = Read(Said.Title);
        EXPECT_EQ(Now.Panel0, Said.Panel0);
        EXPECT_EQ(Now.Panel1, Said.Panel1);
        EXPECT_EQ(Now.Tip, Said.Tip);
    }
    EXPECT_EQ(ProjectOf("Old")->Status(), psStopped);
    EXPECT_EQ(ProjectOf("Old")->StartUrls()->Count(), 1);

    // Run again: the old message is gone while it runs, and at its end the
    // new one takes its place, also after the next restart.
    *Found = true;
    Window->tvProjects->setCurrentItem(NodeOf("Missing"));
    Window->actStart->trigger();
    EXPECT_NE(StatusText(1), Before[0].Panel1);
    ASSERT_TRUE(WaitFor([&] { return ProjectOf("Missing")->Status() == psFinished; }, 60000))
        << StatusText(1).toStdString();
    const TSaid After = Read("Missing");
    EXPECT_TRUE(After.Panel1.startsWith("\"Missing\" is completed. Downloaded 3 files."))
        << After.Panel1.toStdString();
    EXPECT_FALSE(After.Panel1.contains("could not be downloaded")) << After.Panel1.toStdString();
    EXPECT_FALSE(After.Tip.contains("HTTP 404")) << After.Tip.toStdString();
    CloseWindow();
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    const TSaid Again = Read("Missing");
    EXPECT_EQ(Again.Panel1, After.Panel1);
    EXPECT_EQ(Again.Tip, After.Tip);
    EXPECT_EQ(Read("Full").Panel1, Before[1].Panel1);
    // The project that never said anything keeps the layout it had.
    CloseWindow();
    const QByteArray OldNow = ReadFileBytes(ProjectsDir + Hex(Old));
    EXPECT_FALSE(OldNow.contains("RunMessage") || OldNow.contains("RunDetails"));
}

// The preview's "N of M" follows the file count while a project's files come
// in, and gives the final count when the run has ended.
TEST_F(MainWindowTest, ThePreviewCountFollowsTheFilesAsTheyArrive)
{
    TFixtureHttpServer Server;
    const int Count = 40;
    QByteArray Jpeg;
    {
        QImage Img(32, 24, QImage::Format_RGB32);
        Img.fill(Qt::darkGreen);
        QBuffer Buf(&Jpeg);
        Buf.open(QIODevice::WriteOnly);
        ASSERT_TRUE(Img.save(&Buf, "JPG"));
    }
    QByteArray Page = "<html><body>";
    for (int i = 0; i < Count; ++i)
        Page += "<a href=\"/grow/p" + QByteArray::number(i) + ".jpg\">x</a>";
    Page += "</body></html>";
    Server.Route("/grow/index.html",
                 [Page](const TFixtureRequest &) { return TFixtureResponse::Text(Page, 200, "text/html"); });
    Server.RoutePrefix("/grow/p", [Jpeg](const TFixtureRequest &) {
        auto R = TFixtureResponse::Text(Jpeg, 200, "image/jpeg");
        R.Behaviour = TFixtureResponse::bhTrickle;
        R.TrickleBytes = std::max(1, int(Jpeg.size() / 4));
        R.TrickleIntervalMs = 100;
        return R;
    });
    MakeProjectFile("Grow", Server.Url("/grow/index.html"));
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    AutoSelectNewPic = false;
    ActiveSelectLastPic = false;
    Window->tvProjects->setCurrentItem(NodeOf("Grow"));
    Window->actStart->trigger();
    ASSERT_TRUE(WaitFor([&] { return Window->FileList()->Count() >= 1; }, 20000));
    Window->SelectImageItem(0);
    const QRegularExpression Line("^1 of (\\d+) / ");
    const auto Shown = [&] { return Line.match(Window->panImgInfo->text()).captured(1).toInt(); };
    ASSERT_TRUE(WaitFor([&] { return Shown() > 0; })) << Window->panImgInfo->text().toStdString();
    const int First = Window->FileList()->Count();
    ASSERT_LT(First, Count) << "the files came in too fast for this test";
    EXPECT_TRUE(WaitFor(
        [&] {
            const int Now = Window->FileList()->Count();
            return Now > First && Now < Count && Shown() == Now;
        },
        20000))
        << Window->panImgInfo->text().toStdString() << " with " << Window->FileList()->Count() << " files";
    ASSERT_TRUE(WaitFor([&] { return ProjectOf("Grow")->Status() == psFinished; }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(Window->FileList()->Count(), Count);
    EXPECT_EQ(Shown(), Count) << Window->panImgInfo->text().toStdString();
    EXPECT_EQ(Window->lvImages->SelectedRows(), QList<int>{0});
    CloseWindow();
}

// A project that crawls three levels deep: a link of its start page that
// waits for its next attempt is listed on level 1, and its countdown can be
// read in full however long its address is.
TEST_F(MainWindowTest, QueuedLinksShowTheLevelAndTheWholeCountdown)
{
    TFixtureHttpServer Server;
    quint16 DeadPort = 0;
    {
        QTcpServer Closed;
        ASSERT_TRUE(Closed.listen(QHostAddress::LocalHost));
        DeadPort = Closed.serverPort();
    }
    const QString DeadUrl =
        QString(
            "http://127.0.0.1:%1/galleries/2026/summer/holidays/by-the-sea/pictures-of-the-harbour/gone.jpg")
            .arg(DeadPort);
    RouteFiles(Server, "deep", 1, 3000, 0, {DeadUrl});
    MakeProjectFile("Deep", Server.Url("/deep/index.html"));
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    Attempts = 3;
    PauseBetweenAttempts = 6;
    ProjectOf("Deep")->Settings()->SetScanDepth(3);
    Window->tvProjects->setCurrentItem(NodeOf("Deep"));
    Window->actStart->trigger();
    Window->miShowQueuedLinks->trigger();
    ASSERT_NE(frmQueueList, nullptr);
    const QAbstractItemModel *Model = frmQueueList->LV->model();
    int Row = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (int i = 0; i < Model->rowCount(); ++i)
                if (Model->index(i, 0).data().toString().contains(DeadUrl))
                    Row = i;
            return Row >= 0;
        },
        20000))
        << "the waiting link is not among the queued links";
    EXPECT_EQ(Model->index(Row, 1).data().toString(), "1");
    const QString Text = Model->index(Row, 0).data().toString();
    const QRegularExpression Caption(
        QString("^%1 - \\(retrying in [1-6] s\\) %2$").arg(Row).arg(QRegularExpression::escape(DeadUrl)));
    EXPECT_TRUE(Caption.match(Text).hasMatch()) << Text.toStdString();
    // The address is cut at the column's end; the countdown, with a cell's
    // margins, is not.
    QTableView *LV = frmQueueList->LV;
    ASSERT_GT(LV->fontMetrics().horizontalAdvance(Text), LV->columnWidth(0));
    EXPECT_LE(LV->fontMetrics().horizontalAdvance(Text.left(Text.indexOf(" s)") + 3)) + 8,
              LV->columnWidth(0));
    frmQueueList->close();
    Window->actStop->trigger();
    CloseWindow();
}

// Stopped in every stage of its downloads, or run to its end: the download
// list keeps no free rows, and the speed panel does not go on speaking of
// bytes that no longer arrive.
TEST_F(MainWindowTest, NoFreeDownloadRowsStayAfterAStopOrTheEnd)
{
    TFixtureHttpServer Server;
    struct TCase {
        const char *Name;
        TFixtureResponse::TBehaviour Behaviour;
        QString RowStatus; // what five rows show when Stop is given
    } Cases[] = {{"connecting", TFixtureResponse::bhStallBeforeHeaders, "Connecting..."},
                 {"waiting for the body", TFixtureResponse::bhStallAfterHeaders, "Verifying..."},
                 {"downloading", TFixtureResponse::bhTrickle, "Downloading"}};
    for (const TCase &C : Cases) {
        const QString Dir = QString(C.Name).replace(' ', '-');
        QByteArray Page = "<html><body>";
        for (int i = 0; i < 8; ++i)
            Page += "<a href=\"/" + Dir.toUtf8() + "/f" + QByteArray::number(i) + ".jpg\">x</a>";
        Server.Route("/" + Dir + "/index.html", [Page](const TFixtureRequest &) {
            return TFixtureResponse::Text(Page + "</body></html>");
        });
        Server.RoutePrefix("/" + Dir + "/f", [B = C.Behaviour](const TFixtureRequest &) {
            auto R = TFixtureResponse::Text(QByteArray(200000, 'j'), 200, "image/jpeg");
            R.Behaviour = B;
            R.TrickleBytes = 2000;
            R.TrickleIntervalMs = 100;
            return R;
        });
        MakeProjectFile(C.Name, Server.Url("/" + Dir + "/index.html"));
    }
    RouteFiles(Server, "quick", 12, 3000);
    MakeProjectFile("Quick", Server.Url("/quick/index.html"));
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    auto FreeRows = [&] { return DownloadRows(Window.get()).filter("Pending...").size(); };

    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Name);
        Window->tvProjects->setCurrentItem(NodeOf(C.Name));
        Window->actStart->trigger();
        ASSERT_TRUE(WaitFor(
            [&] { return DownloadRows(Window.get()).filter(" | " + C.RowStatus).size() == 5; }, 20000))
            << DownloadRows(Window.get()).join('\n').toStdString();
        Window->actStop->trigger();
        EXPECT_EQ(ProjectOf(C.Name)->Status(), psStopped);
        EXPECT_EQ(FreeRows(), 0) << DownloadRows(Window.get()).join('\n').toStdString();
        QTest::qWait(1500);
        EXPECT_EQ(FreeRows(), 0) << DownloadRows(Window.get()).join('\n').toStdString();
        EXPECT_EQ(StatusText(2), "");
        Server.ReleaseStalled();
    }
    Window->tvProjects->setCurrentItem(NodeOf("Quick"));
    Window->actStart->trigger();
    ASSERT_TRUE(WaitFor([&] { return ProjectOf("Quick")->Status() == psFinished; }, 20000));
    EXPECT_EQ(FreeRows(), 0) << DownloadRows(Window.get()).join('\n').toStdString();
    QTest::qWait(1500);
    EXPECT_EQ(FreeRows(), 0) << DownloadRows(Window.get()).join('\n').toStdString();
    CloseWindow();
}

} // namespace
