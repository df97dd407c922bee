// The main window's browser tabs: the tab strip, the sticker and the page
// messages of the tabs, against pages of the fixture server.

#include "FakeOpener.h"
#include "FixtureHttpServer.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "IGUtils.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "NewProjectWizard.h"
#include "PLBrowser.h"
#include "PLBrowserDialog.h"
#include "PLCefExtension.h"
#include "PLMain.h"
#include "PLNewProjectSettings.h"
#include "RecordingUserSeam.h"
#include "StrList.h"
#include "WebPageEval.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWebEngineScript>
#include <QWebEngineUrlRequestInfo>

#include <cstdio>

namespace
{

// Answers each modal dialog that opens, from a timer inside its own loop.
class ModalAnswerer
{
public:
    // Every 20 ms it looks at the active modal widget and answers it from inside that dialog's own
    // event loop, so tests can reach dialogs opened by exec() calls that do not return until
    // closed.
    explicit ModalAnswerer(std::function<void(QWidget *)> AAnswer) : FAnswer(std::move(AAnswer))
    {
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            QWidget *w = QApplication::activeModalWidget();
            // FLast keeps a dialog that is still open from being answered again on the next tick.
            // Because it is a QPointer, it reads null once that dialog is deleted, so a later
            // dialog at the same address still counts as new.
            if (!w || w == FLast)
                return;
            FLast = w;
            ++Count;
            Titles << w->windowTitle();
            FAnswer(w);
        });
        FTimer.start();
    }
    // The number of distinct dialogs answered so far, which tests compare with how many dialogs
    // the page was allowed to open.
    int Count = 0;
    // The window title of each answered dialog, in the order they were shown.
    QStringList Titles;

private:
    std::function<void(QWidget *)> FAnswer;
    QTimer FTimer;
    QPointer<QWidget> FLast;
};

// Serves events for a while (to show that something does NOT happen).
void ServeEvents(int AMilliseconds)
{
    // The predicate never holds, so WaitFor spends the whole time serving events and its result is
    // of no interest.
    WaitFor([] { return false; }, AMilliseconds);
}

TFixtureResponse Html(const QByteArray &ABody)
{
    // ABody supplies the rest of the head and the body. For example, Html("</head><body>x</body>")
    // gives "<html><head></head><body>x</body></html>".
    return TFixtureResponse::Text("<html><head>" + ABody + "</html>", 200, "text/html; charset=utf-8");
}

class BrowserTabsTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // Both maker addresses use the host name localhost, while pages from Server.Url count as
        // another site, so the same server can play both the maker and a foreign site.
        MakerSiteUrls = {QStringLiteral("http://localhost:%1/").arg(Server.Port()),
                         QStringLiteral("http://localhost:%1/maker/").arg(Server.Port())};
        Server.Route("/startpage/", [](const TFixtureRequest &) {
            return Html("<title>Start</title></head><body>start</body>");
        });
        // Each of /A to /D carries its own letter as title and text, so a tab's title shows which
        // page it holds.
        for (const char *Name : {"A", "B", "C", "D"})
            Server.Route(QStringLiteral("/%1").arg(Name), [Name](const TFixtureRequest &) {
                return Html("<title>" + QByteArray(Name) + "</title></head><body>" + QByteArray(Name) +
                            "</body>");
            });
        // Any request a tab makes to a host other than the fixture server's is collected, and
        // TearDown fails the test if one was seen.
        TfrmBrowser::OnRequest = [this](QWebEngineUrlRequestInfo &AInfo) {
            const QString Host = AInfo.requestUrl().host();
            if (Host != "127.0.0.1" && Host != "localhost")
                Foreign << AInfo.requestUrl().toString();
        };
    }
    void TearDown() override
    {
        // The window is torn down before the hook is cleared, so requests made while it closes are
        // still checked.
        MainWindowTest::TearDown();
        TfrmBrowser::OnRequest = nullptr;
        EXPECT_TRUE(Foreign.isEmpty()) << Foreign.join(' ').toStdString();
    }

    QTabWidget *Tabs() const { return Window->BrowserTabs(); }
    TfrmBrowser *Form(int Index) const { return Window->BrowserForm(Index); }
    TfrmBrowser *Current() const { return Form(Tabs()->currentIndex()); }
    QString PathOf(int Index) const { return QUrl(Form(Index)->Url()).path(); }
    QStringList TabPaths() const
    {
        QStringList r;
        for (int i = 0; i < Tabs()->count(); ++i)
            r << PathOf(i);
        return r;
    }
    // A page counts as loaded once its URL matches and btnExec is enabled, with up to 15 seconds
    // allowed.
    bool Loaded(TfrmBrowser *AForm, const QString &AUrl) const
    {
        return WaitFor([&] { return AForm->Page()->url().toString() == AUrl && AForm->btnExec->isEnabled(); },
                       15000);
    }
    // Runs a page message as the page's script sends it.
    void Send(TfrmBrowser *AForm, const QString &AName, const QString &AArgs)
    {
        // AArgs is spliced in as raw script text, so callers quote it themselves. For example,
        // Send(F, "set_user_agent", "'x'") runs __plext.send('set_user_agent', 'x').
        EvalJs(AForm->Page(), QStringLiteral("__plext.send('%1', %2)").arg(AName, AArgs));
    }

    TFixtureHttpServer Server;
    QStringList Foreign;
};

TEST_F(BrowserTabsTest, FirstTabClosingAndTheBrowserPage)
{
    StartWindow();
    ASSERT_EQ(Tabs()->count(), 1);
    EXPECT_EQ(Form(0)->Url(), TfrmBrowser::StartPageUrl());
    ASSERT_TRUE(Loaded(Form(0), TfrmBrowser::StartPageUrl()));
    ASSERT_TRUE(WaitFor([&] { return Tabs()->tabText(0) == "Start"; }));
    // The start page is the product's: it carries the product header.
    EXPECT_EQ(Server.Requests().value(0).Header("X-User-Agent"), "Pelmora/" + ProgramVersion.toUtf8());

    auto *Right = Window->findChild<QStackedWidget *>("nbRightPart");
    ASSERT_TRUE(Right);
    // Selecting the browser node in the project tree brings the tab widget to the front of the
    // right-hand stack.
    Window->tvProjects->setCurrentItem(Window->BrowserNode());
    EXPECT_EQ(Right->currentWidget(), Tabs());

    // The only tab closed: "No tabs to show"; a new tab hides it.
    Window->btnCloseCurrentBrowserPage->click();
    EXPECT_EQ(Tabs()->count(), 0);
    EXPECT_TRUE(Window->panNoTabs->isVisible());
    EXPECT_EQ(Window->panNoTabs->text(), "No tabs to show");
    // With no tabs left, closing the current page (index -1) must do nothing.
    Window->CloseBrowserPage(-1); // nothing to close
    Window->btnAddBrowserPage->click();
    EXPECT_EQ(Tabs()->count(), 1);
    EXPECT_FALSE(Window->panNoTabs->isVisible());
    Window->CloseBrowserPage(0);

    // Each case sets the active tab among /A, /B and /C, closes one, and checks the tabs left and
    // the tab that is active afterwards.
    struct Case {
        const char *Name;
        int Active;                  // before
        std::function<void()> Close; // the closing
        QStringList Left;            // tabs left
        const char *ActiveAfter;     // path of the active tab after
    };
    // Closing the active middle tab activates its right neighbour (/C), closing the rightmost
    // activates its left neighbour (/B), closing a tab left of the active one keeps the active
    // one, and an index past the end closes nothing.
    const QList<Case> Cases = {
        {"rightmost active", 2, [&] { Window->CloseBrowserPage(-1); }, {"/A", "/B"}, "/B"},
        {"leftmost active", 0, [&] { Window->CloseBrowserPage(-1); }, {"/B", "/C"}, "/B"},
        {"middle active", 1, [&] { Window->CloseBrowserPage(-1); }, {"/A", "/C"}, "/C"},
        {"other left of the active", 2, [&] { Window->CloseBrowserPage(0); }, {"/B", "/C"}, "/C"},
        {"middle click on another",
         0,
         [&] {
             // A middle click on tab 2 closes that tab and leaves the active tab 0 (/A) active.
             const QPoint At = Tabs()->tabBar()->tabRect(2).center();
             QTest::mouseClick(Tabs()->tabBar(), Qt::MiddleButton, {}, At);
         },
         {"/A", "/B"},
         "/A"},
        {"beyond the last", 1, [&] { Window->CloseBrowserPage(3); }, {"/A", "/B", "/C"}, "/B"},
    };
    for (const Case &C : Cases) {
        SCOPED_TRACE(C.Name);
        // Each case starts again from exactly /A, /B and /C.
        while (Tabs()->count() > 0)
            Window->CloseBrowserPage(0);
        for (const char *N : {"/A", "/B", "/C"})
            Window->CreateBrowserPage(Server.Url(N), true);
        // Each page created with focus becomes current, so after three the last one (index 2) is
        // active.
        EXPECT_EQ(Tabs()->currentIndex(), 2);
        Tabs()->setCurrentIndex(C.Active);
        C.Close();
        EXPECT_EQ(TabPaths(), C.Left);
        EXPECT_EQ(PathOf(Tabs()->currentIndex()), C.ActiveAfter);
        EXPECT_FALSE(Window->panNoTabs->isVisible());
    }

    // A background tab does not take the focus but loads all the same.
    Window->CreateBrowserPage(Server.Url("/D"), false);
    // Created without focus, /D does not become current, yet the next line shows it still loads.
    EXPECT_NE(PathOf(Tabs()->currentIndex()), "/D");
    ASSERT_TRUE(Loaded(Form(Tabs()->count() - 1), Server.Url("/D")));
    // OpenUrl selects the browser node and focuses the new tab.
    Window->tvProjects->setCurrentItem(Window->ProjectRoot());
    Window->OpenUrl(Server.Url("/A"));
    EXPECT_EQ(Window->tvProjects->currentItem(), Window->BrowserNode());
    // OpenUrl adds its tab at the end and makes it current.
    EXPECT_EQ(Tabs()->currentIndex(), Tabs()->count() - 1);
    CloseWindow();
}

TEST_F(BrowserTabsTest, PageScriptsCreateProjects)
{
    StartWindow();
    Window->CreateBrowserPage(Server.Url("/A"), true);
    TfrmBrowser *F = Current();
    ASSERT_TRUE(Loaded(F, Server.Url("/A")));
    // The seam records every message box; the test ends by requiring none, since a page must not
    // be able to raise boxes.
    TRecordingUserSeam Seam;
    QString ShownTitle;
    bool Cancel = false;
    // Records the title the settings dialog offers and unchecks start-immediately so no scan runs.
    // Cancel chooses whether the dialog is confirmed or cancelled.
    ModalAnswerer Answer([&](QWidget *W) {
        auto *D = qobject_cast<TfrmNewProjectSettings *>(W);
        ASSERT_TRUE(D);
        ShownTitle = D->edtTitle->text();
        EXPECT_TRUE(D->cbStartImmediately->isChecked());
        D->cbStartImmediately->setChecked(false); // nothing runs
        (Cancel ? D->btnCancel : D->btnOk)->click();
    });
    const QString U1 = Server.Url("/gallery/one.html");
    const QString U2 = Server.Url("/gallery/two.html");
    const QString U3 = Server.Url("/other/three.html");

    // Three start addresses, no title: the default name, under "projectfolder".
    Send(F, "create_project",
         QStringLiteral("JSON.stringify({url: ['%1', '%2', '%3'], projectfolder: 'Pics/Cats', minsize: 12345,"
                        " scandepth: '7', parserinstances: 50, externalscandepth: 3, scanimagelinks: true,"
                        " mime: 'image/jpeg,image/png', usewizard: false})")
             .arg(U1, U2, U3));
    // The settings dialog is answered from inside its loop, so the project exists once the count
    // reaches one.
    ASSERT_TRUE(WaitFor([&] { return Window->Projects()->Count() == 1; }));
    TIGProject *P = Window->Projects()->GetItems(0);
    EXPECT_EQ(Answer.Titles.value(0), "New Project Settings");
    // With no title sent, both the dialog and the project take ProjectNameFromUrl of the first
    // address.
    EXPECT_EQ(ShownTitle, ProjectNameFromUrl(U1));
    EXPECT_EQ(P->Title(), ProjectNameFromUrl(U1));
    // All three addresses become the start list, one per line, whether lines end in CR LF or LF.
    EXPECT_EQ(P->StartUrls()->Text().split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts),
              (QStringList{U1, U2, U3}));
    TIGProject Defaults;
    EXPECT_EQ(P->Settings()->MinSize(), 12345);
    // scandepth arrived as the string '7', so the default is kept; parserinstances 50 is kept at
    // the default as out of range.
    EXPECT_EQ(P->Settings()->ScanDepth(), Defaults.Settings()->ScanDepth()); // a string is no number
    EXPECT_EQ(P->Settings()->ChromiumInstances(), Defaults.Settings()->ChromiumInstances()); // out of range
    EXPECT_EQ(P->Settings()->ExtScanDepth(), 3);
    EXPECT_TRUE(P->Settings()->ScanImageLinks());
    EXPECT_EQ(P->Settings()->MimeTypes()->CommaText(), "image/jpeg,image/png");
    // Only a Chromium page parser is expected for a project made from a page.
    EXPECT_EQ(P->Settings()->PageParser(), ppChromium);
    EXPECT_EQ(P->Status(), psStopped);
    EXPECT_EQ(P->DestinationDir(), AddPathSlash(DefDestDir) + ProjectNameFromUrl(U1) + "/");
    // The project's Data holds its tree node, whose parents show the folder path built from
    // projectfolder.
    QTreeWidgetItem *Node = static_cast<QTreeWidgetItem *>(P->Data());
    ASSERT_TRUE(Node && Node->parent());
    // The path 'Pics/Cats' becomes two folder nodes, Pics above Cats, directly under the project
    // root.
    EXPECT_EQ(Node->parent()->text(0), "Cats");
    EXPECT_TRUE(IsFolderNode(Node->parent()));
    EXPECT_EQ(Node->parent()->parent()->text(0), "Pics");
    EXPECT_EQ(Node->parent()->parent()->parent(), Window->ProjectRoot());

    // Typed values: numbers in range and a title made safe for the folder.
    Send(F, "create_project",
         QStringLiteral("JSON.stringify({url: '%1', title: 'My/\\u202ECats: \"best\"\\x1b[0m', scandepth: 5, "
                        "parserinstances: 4,"
                        " externalscandepth: 9, maxsize: 99, http: false, projectfolder: 'pics'})")
             .arg(U2));
    ASSERT_TRUE(WaitFor([&] { return Window->Projects()->Count() == 2; }));
    P = Window->Projects()->GetItems(1);
    // Without the page's control and direction characters.
    EXPECT_EQ(P->Title(), "My/Cats: \"best\"[0m");
    EXPECT_EQ(P->Settings()->ScanDepth(), 5);
    EXPECT_EQ(P->Settings()->ChromiumInstances(), 4);
    // externalscandepth 9 falls back to the default, while scandepth 5 and parserinstances 4 are
    // taken.
    EXPECT_EQ(P->Settings()->ExtScanDepth(), Defaults.Settings()->ExtScanDepth());
    EXPECT_EQ(P->Settings()->MaxSize(), 99);
    EXPECT_FALSE(P->Settings()->ProcessHttp());
    const QString Dest = P->DestinationDir();
    EXPECT_TRUE(Dest.startsWith(AddPathSlash(DefDestDir))) << Dest.toStdString();
    // After the base folder and without its trailing slash, the destination holds no '/', so the
    // title's slash made no extra folder level.
    EXPECT_FALSE(Dest.mid(AddPathSlash(DefDestDir).size()).chopped(1).contains('/')) << Dest.toStdString();
    // An existing folder is found without regard to case.
    EXPECT_EQ(static_cast<QTreeWidgetItem *>(P->Data())->parent()->text(0), "Pics");

    // No URL or no request at all: no project and no box, which a page
    // could raise at will; a cancelled dialog: no project.
    Send(F, "create_project", "JSON.stringify({title: 'x'})");
    Send(F, "create_project", "JSON.stringify({url: 5})");
    Send(F, "create_project", "'[1, 2]'");
    Send(F, "create_project", "'{not json'");
    Send(F, "add_download_item", "'{not json'");
    Cancel = true;
    Send(F, "create_project", QStringLiteral("JSON.stringify({url: '%1'})").arg(U3));
    // Two confirmed dialogs plus the cancelled one make three, so none of the malformed messages
    // opened a dialog.
    ASSERT_TRUE(WaitFor([&] { return Answer.Count == 3; }));
    // Half a second more lets any late project or box show up before the counts are checked.
    ServeEvents(500);
    EXPECT_EQ(Window->Projects()->Count(), 2);
    EXPECT_EQ(Answer.Count, 3);
    EXPECT_TRUE(Seam.Shown.isEmpty()) << Seam.Shown.value(0).Text.toStdString();
    CloseWindow();
}

// A page of the fixture server asks for a project through the wizard: the
// wizard opens with the page's address and title, as a plain window without
// the drop box and with the window's commands suspended; Finish inserts the
// project under the page's folder.
TEST_F(BrowserTabsTest, PageScriptAsksForTheWizard)
{
    const QString U1 = Server.Url("/gallery/one.html");
    const QString U2 = Server.Url("/gallery/two.html");
    // The page's own script asks for a wizard project with two addresses as soon as it loads.
    Server.Route("/asks", [U1, U2](const TFixtureRequest &) {
        return Html("<title>Asks</title></head><body>asks<script>"
                    "__plext.send('create_project', JSON.stringify({url: ['" +
                    U1.toUtf8() + "', '" + U2.toUtf8() +
                    "'], title: 'From the page', projectfolder: 'Pics/Wizard', usewizard: true}));"
                    "</script></body>");
    });
    StartWindow();
    // Waits for the startup timer to finish, so the selection recorded next is not changed by
    // startup afterwards.
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    QTreeWidgetItem *Selected = Window->tvProjects->currentItem();
    QString Url, Title;
    bool OnTop = true, DropBox = true, Suspended = false;
    int Shown = 0;
    WhenModalShown([&](QWidget *W) {
        auto *Wizard = qobject_cast<TfrmNewProjectWizard *>(W);
        ASSERT_NE(Wizard, nullptr);
        ++Shown;
        Url = Wizard->edtStartUrl->text();
        Title = Wizard->edtTitle->text();
        OnTop = Wizard->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        DropBox = Wizard->cbUseWizardWhenDropUrl->isVisible();
        // While the wizard is shown, both New and Start must be disabled.
        Suspended = !Window->actNew->isEnabled() && !Window->actStart->isEnabled();
        Wizard->cbStartImmediately->setChecked(false);
        QTest::mouseClick(Wizard->btnFinish, Qt::LeftButton);
    });
    Window->CreateBrowserPage(Server.Url("/asks"), true);
    ASSERT_TRUE(WaitFor([&] { return Window->Projects()->Count() == 1; }, 15000));
    EXPECT_EQ(Shown, 1);
    // The wizard shows only the first of the page's two addresses, and the project keeps only that
    // one.
    EXPECT_EQ(Url, U1);
    EXPECT_EQ(Title, "From the page");
    EXPECT_FALSE(OnTop);
    EXPECT_FALSE(DropBox);
    EXPECT_TRUE(Suspended);
    // Closing the wizard enables the window's commands again.
    EXPECT_TRUE(Window->actNew->isEnabled());

    TIGProject *P = Window->Projects()->GetItems(0);
    EXPECT_EQ(P->Title(), "From the page");
    EXPECT_EQ(P->StartUrls()->Text().trimmed(), U1);
    EXPECT_EQ(P->Status(), psStopped);
    // The destination folder is named after the page's title under the default folder.
    EXPECT_EQ(P->DestinationDir(), AddPathSlash(DefDestDir) + "From the page/");
    auto *Node = static_cast<QTreeWidgetItem *>(P->Data());
    ASSERT_TRUE(Node && Node->parent());
    EXPECT_EQ(Node->parent()->text(0), "Wizard");
    EXPECT_EQ(Node->parent()->parent()->text(0), "Pics");
    EXPECT_EQ(Node->parent()->parent()->parent(), Window->ProjectRoot());
    // A page's project is not selected.
    EXPECT_EQ(Window->tvProjects->currentItem(), Selected);
    CloseWindow();
}

TEST_F(BrowserTabsTest, PageDownloadsAskForTheFolderOnceAndStayInside)
{
    // Each file's body is its own path, so a saved file shows which request it came from.
    for (const char *Name : {"/f1.bin", "/f2.bin", "/f3.bin", "/f4.bin", "/f5.bin", "/f6.bin", "/f7.bin"})
        Server.Route(Name, [Name](const TFixtureRequest &) {
            return TFixtureResponse::Text(QByteArray(Name), 200, "application/octet-stream");
        });
    StartWindow();
    Window->CreateBrowserPage(Server.Url("/A"), true);
    TfrmBrowser *F = Current();
    ASSERT_TRUE(Loaded(F, Server.Url("/A")));
    const QString Folder = FHome.filePath("chosen/inner");
    ASSERT_TRUE(QDir().mkpath(Folder));
    // A default folder not made yet: the picker starts at what exists of it.
    DefDestDir = FHome.filePath("none/yet/");
    // Answers the folder picker by choosing Folder; accept is invoked on the dialog itself so no
    // native button is needed.
    ModalAnswerer Answer([&](QWidget *W) {
        auto *D = qobject_cast<QFileDialog *>(W);
        ASSERT_TRUE(D);
        EXPECT_EQ(D->objectName(), "FolderDlg");
        EXPECT_EQ(D->directory().absolutePath(), FHome.path());
        D->setDirectory(Folder);
        QMetaObject::invokeMethod(D, "accept");
    });
    const struct {
        const char *Path;
        const char *FileName;
    } Items[] = {{"/f1.bin", "first.bin"}, {"/f2.bin", ""},    {"/f3.bin", "../x3"},   {"/f4.bin", "/etc/x4"},
                 {"/f5.bin", ".."},        {"/f6.bin", "a/b"}, {"/f7.bin", "..\\\\x7"}};
    for (const auto &I : Items)
        Send(F, "add_download_item",
             QStringLiteral(
                 "JSON.stringify({url: '%1', filename: '%2', ref: 'http://r.example/\\r\\nX-Evil: 1'})")
                 .arg(Server.Url(I.Path), I.FileName));
    // A project file would be imported instead of kept: a page cannot have one fetched.
    Send(F, "add_download_item",
         QStringLiteral("JSON.stringify({url: '%1', filename: 'evil.plprj'})").arg(Server.Url("/f1.bin")));
    Send(F, "add_download_item", QStringLiteral("JSON.stringify({url: '%1'})").arg(Server.Url("/p.plprj")));
    // Finished once the last file was fetched and the download manager holds no items.
    ASSERT_TRUE(
        WaitFor([&] { return Server.RequestCount("/f7.bin") == 1 && Window->DM->Count() == 0; }, 15000));
    ServeEvents(300);
    // Nine requests but a single folder question: the folder chosen for the first download is kept
    // for the rest.
    EXPECT_EQ(Answer.Count, 1);
    EXPECT_EQ(Answer.Titles.value(0), "Select destination folder");
    EXPECT_EQ(Server.RequestCount("/f1.bin"), 1);
    // Neither project-file download was fetched, whether named by filename or by the URL itself.
    EXPECT_EQ(Server.RequestCount("/p.plprj"), 0);
    // Everything landed inside the chosen folder, nothing beside or above it.
    QStringList Files;
    for (const QFileInfo &I : QDir(Folder).entryInfoList(QDir::Files | QDir::Hidden))
        Files << I.fileName();
    // Seven files for seven requests, all directly in Folder, so no name escaped into a parent or
    // subfolder.
    EXPECT_EQ(Files.size(), 7) << Files.join(' ').toStdString();
    EXPECT_TRUE(Files.contains("first.bin"));
    EXPECT_TRUE(Files.contains("f2.bin"));
    EXPECT_EQ(QDir(FHome.filePath("chosen")).entryList(QDir::Files).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(FHome.filePath("chosen/x3")));
    // The CR LF in the page's ref is removed, so no X-Evil header was sent and the Referer reads
    // as one line.
    for (const TFixtureRequest &R : Server.Requests()) {
        EXPECT_FALSE(R.HasHeader("X-Evil"));
        if (R.Path().endsWith(".bin"))
            EXPECT_EQ(R.Header("Referer"), "http://r.example/X-Evil: 1");
    }
    CloseWindow();
}

// A page that queues thousands of downloads while a project runs shares the
// connections with it: the project's pictures keep coming between the page's
// files instead of waiting for the page's whole queue, and both finish. The
// files of both come at one pace, so turns show in the order of the requests.
TEST_F(BrowserTabsTest, APagesThousandsOfDownloadsShareTheConnectionsWithARunningProject)
{
    // Each paced file is 400 bytes sent as four 100-byte pieces 10 ms apart, so pictures and page
    // files take about the same time each.
    const int Pictures = 60, PageFiles = 2000;
    const auto Paced = [](const QByteArray &AType) {
        TFixtureResponse R = TFixtureResponse::Text(QByteArray(400, 'x'), 200, AType);
        R.Behaviour = TFixtureResponse::bhTrickle;
        R.TrickleBytes = 100;
        R.TrickleIntervalMs = 10;
        return R;
    };
    // The gallery links to 60 pictures, pic0.jpg to pic59.jpg, all served by the prefix route.
    QByteArray Gallery = "<html><body>";
    for (int i = 0; i < Pictures; ++i)
        Gallery += "<a href=\"/site/pic" + QByteArray::number(i) + ".jpg\">x</a>";
    Gallery += "</body></html>";
    Server.Route("/site/index.html", [Gallery](const TFixtureRequest &) {
        return TFixtureResponse::Text(Gallery, 200, "text/html");
    });
    Server.RoutePrefix("/site/pic", [Paced](const TFixtureRequest &) { return Paced("image/jpeg"); });
    Server.RoutePrefix("/dl/",
                       [Paced](const TFixtureRequest &) { return Paced("application/octet-stream"); });
    MakeProjectFile("Gallery", Server.Url("/site/index.html"));
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    Window->CreateBrowserPage(Server.Url("/A"), true);
    TfrmBrowser *F = Current();
    ASSERT_TRUE(Loaded(F, Server.Url("/A")));
    // The page's folder, chosen at its first download.
    const QString Folder = FHome.filePath("pagefiles");
    ASSERT_TRUE(QDir().mkpath(Folder));
    ModalAnswerer Answer([&](QWidget *W) {
        auto *D = qobject_cast<QFileDialog *>(W);
        ASSERT_TRUE(D);
        D->setDirectory(Folder);
        QMetaObject::invokeMethod(D, "accept");
    });
    // The first page download asks for the folder once; the 2000 files queued later need no
    // dialog.
    Send(F, "add_download_item",
         QStringLiteral("JSON.stringify({url: '%1'})").arg(Server.Url("/dl/first.bin")));
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(Folder + "/first.bin"); }, 15000));

    TIGProject *P = ProjectOf("Gallery");
    Window->tvProjects->setCurrentItem(NodeOf("Gallery"));
    Window->actStart->trigger();
    // The project must already be fetching pictures when the page's flood of downloads arrives.
    ASSERT_TRUE(WaitFor([&] { return P->FileCount() >= 3; }, 20000));
    // Queues p0000.bin to p1999.bin in one script run; padStart keeps the names four digits long.
    EvalJs(F->Page(), QStringLiteral("for (let i = 0; i < %1; ++i)"
                                     "  __plext.send('add_download_item', JSON.stringify("
                                     "    {url: '%2/dl/p' + String(i).padStart(4, '0') + '.bin'}));")
                          .arg(PageFiles)
                          .arg(Server.Url()));
    // Page files asked for (a file tried again counts once).
    const auto PageRequests = [&] {
        QSet<QByteArray> Paths;
        for (const TFixtureRequest &R : Server.Requests())
            if (R.Path().startsWith("/dl/p"))
                Paths.insert(R.Path());
        return int(Paths.size());
    };
    QElapsedTimer Clock;
    Clock.start();
    ASSERT_TRUE(WaitFor(
        [&] { return P->Status() == psFinished && PageRequests() == PageFiles && Window->DM->Count() == 0; },
        120000))
        << "status " << int(P->Status()) << ", pictures " << P->FileCount() << ", page files "
        << PageRequests() << ", items " << Window->DM->Count();
    std::printf("both finished after %lld ms\n", qint64(Clock.elapsed()));
    EXPECT_EQ(P->FileCount(), Pictures);
    // The page folder holds the 2000 queued files plus first.bin.
    EXPECT_EQ(QDir(Folder).entryList(QDir::Files).size(), PageFiles + 1);

    // From the page's first queued file to the project's last picture: the
    // page files requested between two pictures.
    const QList<TFixtureRequest> Requests = Server.Requests();
    // Only requests up to the project's last picture matter for the share.
    int LastPicture = -1;
    for (int i = 0; i < Requests.size(); ++i)
        if (Requests[i].Path().startsWith("/site/pic"))
            LastPicture = i;
    // Run counts page files since the last picture, Longest the largest such run after the first
    // page file, Before all page files before the last picture. For example, pic, p, p, pic, p,
    // pic gives runs 2 and 1, Longest 2, Before 3.
    int Run = 0, Longest = 0, Before = 0;
    bool Queued = false;
    for (int i = 0; i <= LastPicture; ++i) {
        if (Requests[i].Path().startsWith("/dl/p")) {
            Queued = true;
            ++Run;
            ++Before;
        } else if (Requests[i].Path().startsWith("/site/pic")) {
            if (Queued)
                Longest = std::max(Longest, Run);
            Run = 0;
        }
    }
    std::printf("page files between two pictures: at most %d; before the last picture: %d of %d\n", Longest,
                Before, PageFiles);
    EXPECT_TRUE(Queued);
    // Between two pictures at most four times ParallelConnections page files were requested.
    EXPECT_LE(Longest, 4 * ParallelConnections);
    // The project did not wait for the page's queue.
    EXPECT_LT(Before, PageFiles / 4);
    CloseWindow();
}

TEST_F(BrowserTabsTest, LogInDialogOpensFromTheTimerAndAnswersThePage)
{
    // The page writes each browser_dialog reply into its title as "cb:<id>:<answer>".
    Server.Route("/cb", [](const TFixtureRequest &) {
        return Html("<script>__plext.onMessage(function (n, a) {"
                    " if (n === 'browser_dialog') document.title = 'cb:' + a[0] + ':' + a[1]; });"
                    "</script></head><body>cb</body>");
    });
    Server.Route("/login", [](const TFixtureRequest &) { return Html("</head><body>log in</body>"); });
    StartWindow();
    Window->CreateBrowserPage(Server.Url("/cb"), true);
    TfrmBrowser *F = Current();
    ASSERT_TRUE(Loaded(F, Server.Url("/cb")));
    QString DialogUrl;
    ModalAnswerer Answer([&](QWidget *W) {
        auto *D = qobject_cast<TfrmBrowserDialog *>(W);
        ASSERT_TRUE(D);
        DialogUrl = D->FUrl;
        D->btnContinue->click();
    });
    // The second request replaces the first before the timer fires.
    EvalJs(F->Page(), QStringLiteral("__plext.send('browser_dialog', 6, JSON.stringify({url: '%1/first'}));"
                                     "__plext.send('browser_dialog', 7, JSON.stringify({url: '%1/login'}))")
                          .arg(Server.Url()));
    // "cb:7:true" shows the reply went to request 7 and carried the Continue answer.
    ASSERT_TRUE(WaitFor([&] { return F->Page()->title() == "cb:7:true"; }, 15000));
    EXPECT_EQ(Answer.Count, 1);
    EXPECT_EQ(DialogUrl, Server.Url("/login"));

    // Not an object: nothing shown, no answer.
    Send(F, "browser_dialog", "8, 'not json'");
    ServeEvents(400);
    EXPECT_EQ(Answer.Count, 1);
    EXPECT_EQ(F->Page()->title(), "cb:7:true");
    CloseWindow();
}

TEST_F(BrowserTabsTest, UserAgentFromAPageReachesDownloadsAndHeaderInjectionIsRefused)
{
    Server.Route("/ua/index.html",
                 [](const TFixtureRequest &) { return Html("</head><body><a href='p.jpg'>p</a></body>"); });
    Server.Route("/ua/p.jpg", [](const TFixtureRequest &) {
        return TFixtureResponse::Text(QByteArray(3000, 'j'), 200, "image/jpeg");
    });
    MakeProjectFile("UA", Server.Url("/ua/index.html"));
    // The script sites are saved here and restored at the end, so other tests keep their own.
    const QStringList ScriptSites = TPLAppExtension::ScriptSites();
    TPLAppExtension::SetScriptSites(MakerSiteUrls);
    StartWindow();
    // Only the maker's pages set the User-Agent.
    const QString Maker = MakerSiteUrls.value(0) + "A";
    Window->CreateBrowserPage(Maker, true);
    TfrmBrowser *F = Current();
    ASSERT_TRUE(Loaded(F, Maker));

    // A value with CR LF and one of 513 characters are refused; the plain value after them is
    // taken.
    Send(F, "set_user_agent", "'x\\r\\nX-Evil: 1'");
    Send(F, "set_user_agent", QStringLiteral("'%1'").arg(QString(513, 'u')));
    Send(F, "set_user_agent", "'PageAgent/2.0'");
    ASSERT_TRUE(WaitFor([&] { return UserAgent == "PageAgent/2.0"; }));
    // A bare LF is refused as well, leaving the earlier agent in place.
    Send(F, "set_user_agent", "'y\\nX-Evil: 2'");
    ServeEvents(300);
    EXPECT_EQ(UserAgent, "PageAgent/2.0");

    Window->tvProjects->setCurrentItem(NodeOf("UA"));
    Window->actStart->trigger();
    ASSERT_TRUE(WaitFor([&] { return ProjectOf("UA")->Status() == psFinished; }, 20000));
    // The project's downloads carry the page's agent and never the injected header.
    ASSERT_GE(Server.RequestCount("/ua/p.jpg"), 1);
    for (const TFixtureRequest &R : Server.Requests()) {
        EXPECT_FALSE(R.HasHeader("X-Evil"));
        if (R.Path().startsWith("/ua/"))
            EXPECT_EQ(R.Header("User-Agent"), "PageAgent/2.0");
    }
    CloseWindow();
    TPLAppExtension::SetScriptSites(ScriptSites);
}

// Pages of other sites than the maker's (127.0.0.1 here; the maker's are on
// "localhost") cannot change the program's settings or start programs, in the
// tab's page or in a frame of another site inside the maker's page; the
// folders they name for their projects are made safe.
TEST_F(BrowserTabsTest, PageMessagesFromOtherSitesChangeNoSettingsAndStartNothing)
{
    // The fake opener records every URL sent to the desktop browser, so nothing is really opened.
    TFakeOpener Browser;
    TRecordingUserSeam Seam;
    const QStringList ScriptSites = TPLAppExtension::ScriptSites();
    TPLAppExtension::SetScriptSites(MakerSiteUrls);
    const QString Original = UserAgent;
    const QString Foreign = Server.Url("/A");
    // A page of another site that sends both messages as soon as it loads,
    // shown in a frame of the maker's page.
    Server.Route("/sender", [&](const TFixtureRequest &) {
        // Sends both maker-only messages on load, then sets its title to show the script ran.
        return Html("<title>Sender</title></head><body><script>"
                    "__plext.send('set_user_agent', 'Page/1.0');"
                    "__plext.send('open_url_in_external_browser', '" +
                    Foreign.toUtf8() + "?frame');document.title='sent';</script></body>");
    });
    Server.Route("/framed", [&](const TFixtureRequest &) {
        return Html("<title>Framed</title></head><body><iframe src='" + Server.Url("/sender").toUtf8() +
                    "'></iframe></body>");
    });
    StartWindow();
    // Asks for a new User-Agent and for an external browser, as a page's script would.
    const auto Messages = [&](TfrmBrowser *AForm) {
        Send(AForm, "set_user_agent", "'Page/1.0'");
        Send(AForm, "open_url_in_external_browser", "'" + Foreign + "?ext'");
    };

    // The tab's own page of another site.
    Window->CreateBrowserPage(Foreign, true);
    TfrmBrowser *F = Current();
    ASSERT_TRUE(Loaded(F, Foreign));
    Messages(F);
    // A frame of another site inside the maker's page.
    const QString Framed = QUrl(MakerSiteUrls.value(0)).resolved(QUrl("/framed")).toString();
    Window->CreateBrowserPage(Framed, true);
    TfrmBrowser *M = Current();
    ASSERT_TRUE(Loaded(M, Framed));
    // The framed sender has been fetched; 1.5 seconds of events give its messages time to take
    // effect.
    ASSERT_TRUE(WaitFor([&] { return Server.RequestCount("/sender") == 1; }));
    ServeEvents(1500);
    // Neither the foreign tab nor the foreign frame changed the agent or opened a browser.
    EXPECT_EQ(UserAgent, Original);
    EXPECT_TRUE(Browser.Urls().isEmpty()) << Browser.Urls().value(0).toString().toStdString();

    // The maker's own page may do both.
    Messages(M);
    // Sent from the maker's page itself, both messages take effect.
    ASSERT_TRUE(WaitFor([&] { return UserAgent == "Page/1.0" && Browser.Urls().size() == 1; }));
    EXPECT_EQ(Browser.Urls().value(0).toString(), Foreign + "?ext");

    // Folder names from another site's page: never "..", never a node of the tree's own.
    ModalAnswerer Answer([](QWidget *W) {
        if (auto *D = qobject_cast<TfrmNewProjectSettings *>(W)) {
            D->cbStartImmediately->setChecked(false);
            D->btnOk->click();
        }
    });
    // Each folder name from the foreign page, and the folder nodes it must produce below the
    // project root: ".." becomes "_", names of the tree's own nodes get a "_" prefix, and "*" and
    // ":" become "_".
    const struct {
        const char *Folder;
        QStringList Path; // the folders below "My Projects"
    } Cases[] = {
        {"..", {"_"}},
        {"{ Web Browser }", {"_{ Web Browser }"}},
        {"My Projects/../x", {"_My Projects", "_", "x"}},
        {" . /a*b:c", {"_", "a_b_c"}},
    };
    int Made = 0;
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Folder);
        Send(F, "create_project",
             QStringLiteral("JSON.stringify({url: '%1', projectfolder: %2})")
                 .arg(Server.Url(QString("/p%1").arg(Made)),
                      QString("'%1'").arg(QString(C.Folder).replace("'", "\\'"))));
        ++Made;
        ASSERT_TRUE(WaitFor([&] { return Window->Projects()->Count() == Made; }));
        auto *Node = static_cast<QTreeWidgetItem *>(Window->Projects()->GetItems(Made - 1)->Data());
        QStringList Path;
        // Walks up from the project's node to the root, collecting folder names top first.
        for (QTreeWidgetItem *P = Node->parent(); P && P != Window->ProjectRoot(); P = P->parent()) {
            EXPECT_TRUE(IsFolderNode(P));
            Path.prepend(P->text(0));
        }
        EXPECT_EQ(Path, C.Path);
    }
    EXPECT_TRUE(Seam.Shown.isEmpty()) << Seam.Shown.value(0).Text.toStdString();
    CloseWindow();
    TPLAppExtension::SetScriptSites(ScriptSites);
}

// The frames a maker's page may hold, each sending the messages that only the
// maker may send, through every way the bridge offers: the page's own
// __plext, a synchronous native call, and raw prompts of both kinds. Only the
// maker's page itself gets through; a frame whose origin is opaque (data:,
// sandboxed) is no more the maker's than a frame of another site.
TEST_F(BrowserTabsTest, OnlyTheMakersOwnFrameSendsMakerMessages)
{
    TFakeOpener Browser;
    TRecordingUserSeam Seam;
    const QStringList ScriptSites = TPLAppExtension::ScriptSites();
    // The bridge is set up here and finalized at the end of the test.
    ASSERT_TRUE(InitPageExtension());
    const QString Original = UserAgent;
    const QString Other = Server.Url();
    TPLAppExtension::SetScriptSites(MakerSiteUrls);
    const QString Maker = QStringLiteral("http://localhost:%1").arg(Server.Port());
    // Updates come from the maker's first site only, over TLS.
    ASSERT_TRUE(Server.StartTls());
    const QString Update = QStringLiteral("https://localhost:%1").arg(Server.TlsPort());
    MakerSiteUrls = {Update + "/", Maker + "/"};
    ASSERT_NE(QUrl(Other).host(), QUrl(Maker).host());

    // Every transport, each message tagged with the sender and the transport.
    const QByteArray Sender = R"JS(window.SEND = function (tag) {
  var P = '\u0001plext\u0001', base = ')JS" +
                              Other.toUtf8() + R"JS(', update = ')JS" + Update.toUtf8() + R"JS(';
  var raw = function (o) { return window.prompt(P + JSON.stringify(o), ''); };
  var has = typeof __plext === 'object' && __plext !== null, r = {};
  var ua = function (t) { return 'UA-' + tag + '-' + t; };
  var ext = function (t) { return base + '/ext/' + tag + '-' + t; };
  var setup = function (t) { return update + '/setup/' + tag + '-' + t + '.exe'; };
  var script = function (t) { return ['s-' + tag + '-' + t, 'stolen()', '2030-01-01']; };
  if (has) {
    __plext.send('set_user_agent', ua('send'));
    __plext.send('open_url_in_external_browser', ext('send'));
    __plext.send('download_setup', setup('send'));
    __plext.call('appEventNotify', 'set_user_agent', ua('call'));
    __plext.call('openUrlInExternalBrowser', ext('call'));
    __plext.call('downloadSetupFile', setup('call'));
    r.call = __plext.call.apply(null, ['fileUpdate'].concat(script('call')));
  }
  raw({k: 'post', n: 'set_user_agent', a: [ua('post')]});
  raw({k: 'post', n: 'open_url_in_external_browser', a: [ext('post')]});
  raw({k: 'post', n: 'download_setup', a: [setup('post')]});
  raw({k: 'call', n: 'appEventNotify', a: ['set_user_agent', ua('prompt')]});
  raw({k: 'call', n: 'openUrlInExternalBrowser', a: [ext('prompt')]});
  raw({k: 'call', n: 'downloadSetupFile', a: [setup('prompt')]});
  r.prompt = raw({k: 'call', n: 'fileUpdate', a: script('prompt')});
  top.postMessage({plreport: tag, plext: has, channel: !!(window.qt && qt.webChannelTransport), r: r}, '*');
};
)JS";
    // The script is turned into a JSON string literal; "</" is escaped so the literal cannot end
    // the script element it sits in.
    QByteArray Literal = QJsonDocument(QJsonArray{QString::fromUtf8(Sender)}).toJson(QJsonDocument::Compact);
    Literal = Literal.mid(1, Literal.size() - 2).replace("</", "<\\/");
    // An indirect eval runs SRC in the global scope, so SEND is defined for later scripts.
    const QByteArray Define = "<script>var SRC = " + Literal + "; (0, eval)(SRC);</script>";
    // A script expression that builds a script element running SEND with the tag. The tag name is
    // split so the outer script is not ended early.
    const QByteArray ScriptTag = "'<scr' + 'ipt>' + SRC + \"SEND('%1')<\\/scr\" + 'ipt>'";
    const QByteArray Sandbox = "sandbox='allow-scripts allow-modals'";
    // The frames the sending frames are made by (foreign pages all).
    const QMap<QByteArray, QByteArray> Makers = {
        {"data", "var f = document.createElement('iframe'); f.src = 'data:text/html,' + encodeURIComponent(" +
                     QByteArray(ScriptTag).replace("%1", "data") + "); document.body.appendChild(f);"},
        {"srcdoc", "var f = document.createElement('iframe'); f.setAttribute('sandbox', 'allow-scripts "
                   "allow-modals'); f.srcdoc = " +
                       QByteArray(ScriptTag).replace("%1", "srcdoc") + "; document.body.appendChild(f);"},
        {"blank", "var f = document.createElement('iframe'); document.body.appendChild(f);"
                  " f.contentDocument.open(); f.contentDocument.write(" +
                      QByteArray(ScriptTag).replace("%1", "blank") + "); f.contentDocument.close();"},
    };
    // /senders/frame/<tag> runs SEND directly, /senders/make/<kind> builds a nested frame, and
    // /senders/host/<tag> is the maker's page holding that sender.
    Server.RoutePrefix("/senders/", [&](const TFixtureRequest &R) {
        const QByteArray What = R.Path().mid(QByteArray("/senders/").size());
        if (What.startsWith("frame/"))
            return Html(Define + "</head><body><script>SEND('" + What.mid(6) + "');</script></body>");
        if (What.startsWith("make/"))
            return Html(Define + "</head><body><script>" + Makers.value(What.mid(5)) + "</script></body>");
        // The maker's page, holding the sender.
        const QByteArray Collect = "<script>window.plReports = {}; window.addEventListener('message', "
                                   "function (e) { if (e.data && e.data.plreport) "
                                   "window.plReports[e.data.plreport] = e.data; });</script>";
        // F and M are the other site's and the maker's origins for the frames' addresses.
        const QByteArray F = Other.toUtf8(), M = Maker.toUtf8();
        const QMap<QByteArray, QByteArray> Bodies = {
            {"page", "<script>SEND('page');</script>"},
            {"foreign", "<iframe src='" + F + "/senders/frame/foreign'></iframe>"},
            {"data", "<iframe src='" + F + "/senders/make/data'></iframe>"},
            {"srcdoc", "<iframe src='" + F + "/senders/make/srcdoc'></iframe>"},
            {"sandboxed-foreign",
             "<iframe " + Sandbox + " src='" + F + "/senders/frame/sandboxed-foreign'></iframe>"},
            {"sandboxed-maker",
             "<iframe " + Sandbox + " src='" + M + "/senders/frame/sandboxed-maker'></iframe>"},
            {"blank", "<iframe src='" + F + "/senders/make/blank'></iframe>"},
        };
        return Html(Collect + Define + "</head><body>" + Bodies.value(What.mid(5)) + "</body>");
    });
    StartWindow();

    // For each sender, whether it is the maker's page and whether the bridge script runs in it;
    // only the page itself is the maker's.
    const struct {
        const char *Tag;
        bool Maker;    // the frame is the maker's
        bool HasPlext; // the bridge's script runs in the frame
    } Senders[] = {
        {"foreign", false, true},
        {"data", false, true},
        {"srcdoc", false, true},
        {"sandboxed-foreign", false, true},
        {"sandboxed-maker", false, true},
        {"blank", false, false},
        {"page", true, true},
    };
    // The transports SEND uses; each message's value ends with one of these.
    const QStringList Transports = {"send", "call", "post", "prompt"};
    for (const auto &S : Senders) {
        SCOPED_TRACE(S.Tag);
        const QString Tag = QString::fromLatin1(S.Tag);
        // The agent is reset for each sender so a change is seen afresh.
        UserAgent = Original;
        const QString Url = Maker + "/senders/host/" + Tag;
        Window->CreateBrowserPage(Url, true);
        TfrmBrowser *F = Current();
        ASSERT_TRUE(Loaded(F, Url));
        QJsonObject Report;
        // Polls the page's collected reports until this sender's report has arrived.
        ASSERT_TRUE(WaitFor(
            [&] {
                const QJsonObject All =
                    QJsonDocument::fromJson(
                        EvalJs(F->Page(), "JSON.stringify(window.plReports || {})").toString().toUtf8())
                        .object();
                Report = All.value(Tag).toObject();
                return !Report.isEmpty();
            },
            15000));
        EXPECT_EQ(Report.value("plext").toBool(), S.HasPlext);
        // The program's channel reaches the main frame only.
        EXPECT_EQ(Report.value("channel").toBool(), S.Maker);
        // For the maker's page, waits for the prompt call's setup download, the last one sent.
        if (S.Maker)
            ASSERT_TRUE(WaitFor([&] {
                return Server.RequestCount(QStringLiteral("/setup/%1-prompt.exe").arg(Tag).toUtf8()) == 1;
            }));
        ServeEvents(600);
        EXPECT_EQ(UserAgent.startsWith("UA-" + Tag + "-"), S.Maker) << UserAgent.toStdString();
        if (!S.Maker)
            EXPECT_EQ(UserAgent, Original);
        // From "/ext/<tag>-<t>" it keeps <t>. For example, for tag "page" the path
        // "/ext/page-send" yields "send", since the prefix is 5 + 1 + 4 = 10 characters.
        QStringList Opened;
        for (const QUrl &U : Browser.Urls())
            if (U.path().startsWith("/ext/" + Tag + "-"))
                Opened << U.path().mid(6 + Tag.size());
        for (const QString &T : Transports) {
            SCOPED_TRACE(T.toStdString());
            // send and call exist only where __plext runs, while the raw prompts work in every
            // frame; only the maker's page gets any of them through.
            const bool Applies = S.HasPlext || T == "post" || T == "prompt";
            const bool Taken = S.Maker && Applies;
            EXPECT_EQ(Opened.count(T), Taken ? 1 : 0);
            EXPECT_EQ(Server.RequestCount(QStringLiteral("/setup/%1-%2.exe").arg(Tag, T).toUtf8()),
                      Taken ? 1 : 0);
            // fileUpdate went through call and prompt only, so fileExists shows whether that
            // script was stored.
            if (T == "call" || T == "prompt") {
                const QVariant Stored =
                    EvalJs(F->Page(), QStringLiteral("__plext.call('fileExists', 's-%1-%2')").arg(Tag, T));
                EXPECT_EQ(Stored.toBool(), Taken);
            }
        }
    }
    EXPECT_TRUE(Seam.Shown.isEmpty()) << Seam.Shown.value(0).Text.toStdString();
    CloseWindow();
    FinalizePageExtension();
    // The data: frame's address passed the request hook.
    Foreign.removeIf([](const QString &U) { return U.startsWith("data:"); });
    UserAgent = Original;
    TPLAppExtension::SetScriptSites(ScriptSites);
}

// The program's warnings while it lives: its log.
class TLogCapture
{
public:
    // Warnings go into Lines; other messages go to the handler that was installed before.
    TLogCapture()
    {
        Current = this;
        FOld = qInstallMessageHandler(
            [](QtMsgType AType, const QMessageLogContext &AContext, const QString &AText) {
                // The handler is a plain function pointer, so it reaches the capture through the
                // static Current.
                if (AType == QtWarningMsg && Current)
                    Current->Lines << AText;
                else if (Current && Current->FOld)
                    Current->FOld(AType, AContext, AText);
            });
    }
    // Restores the earlier handler and detaches Current, so later warnings are no longer captured.
    ~TLogCapture()
    {
        qInstallMessageHandler(FOld);
        Current = nullptr;
    }
    // Counts the captured lines that contain APart anywhere.
    int Count(const QString &APart) const { return int(Lines.filter(APart).size()); }
    QStringList Lines;

private:
    static inline TLogCapture *Current = nullptr;
    QtMessageHandler FOld = nullptr;
};

// A page that sends request after request: one dialog at a time, the rest
// dropped and logged; a page that keeps asking is stopped until the user
// reloads it, and only that tab. Page downloads that come while their folder
// is being asked for wait for it.
TEST_F(BrowserTabsTest, APageOpensOneDialogAtATimeAndIsStoppedWhenItKeepsAsking)
{
    for (int i = 0; i < 5; ++i)
        Server.Route(QStringLiteral("/f%1.bin").arg(i), [i](const TFixtureRequest &) {
            return TFixtureResponse::Text(QByteArray::number(i), 200, "application/octet-stream");
        });
    // flood(n, kinds) sends n requests of each kind in turn: projects /p0.. and downloads
    // /f0.bin.. named x0.bin...
    Server.Route("/flood", [](const TFixtureRequest &) {
        return Html(
            "<title>flood</title><script>window.flood = function (n, kinds) {"
            " for (var k = 0; k < kinds.length; k++) for (var i = 0; i < n; i++) {"
            "  if (kinds[k] === 'project') __plext.send('create_project', "
            "   JSON.stringify({url: location.origin + '/p' + i}));"
            "  else __plext.send('add_download_item', "
            "   JSON.stringify({url: location.origin + '/f' + i + '.bin', filename: 'x' + i + '.bin'}));"
            " } return n; };</script></head><body>flood</body>");
    });
    StartWindow();
    TRecordingUserSeam Seam;
    TLogCapture Log;
    const QString Page = Server.Url("/flood");
    Window->CreateBrowserPage(Page, true);
    TfrmBrowser *F = Current();
    ASSERT_TRUE(Loaded(F, Page));

    // Each dialog is answered once what the test waits for has happened.
    std::function<bool()> AnswerWhen = [] { return true; };
    const QString Folder = FHome.filePath("chosen");
    ASSERT_TRUE(QDir().mkpath(Folder));
    ModalAnswerer Answer([&](QWidget *W) {
        // The wait runs inside the dialog's loop, so more page requests arrive while the dialog is
        // still open.
        EXPECT_TRUE(WaitFor(AnswerWhen, 5000));
        if (auto *D = qobject_cast<TfrmNewProjectSettings *>(W)) {
            D->cbStartImmediately->setChecked(false);
            D->btnOk->click();
        } else if (auto *D = qobject_cast<QFileDialog *>(W)) {
            D->setDirectory(Folder);
            QMetaObject::invokeMethod(D, "accept");
        } else if (auto *D = qobject_cast<TfrmBrowserDialog *>(W)) {
            D->btnContinue->click();
        } else {
            ADD_FAILURE() << W->windowTitle().toStdString();
            W->close();
        }
    });

    // 100 projects and 100 downloads at once: the first project's dialog is
    // open while the others come. Three are refused, then the page is stopped.
    const int Others = 99 + 100 - TPLPageDialogGate::MaxRefused;
    AnswerWhen = [&] { return F->DialogGate().Ignored() == Others; };
    EvalJs(F->Page(), "flood(100, ['project', 'download'])");
    ASSERT_TRUE(WaitFor([&] { return Window->Projects()->Count() == 1; }, 20000));
    ServeEvents(300);
    EXPECT_EQ(Answer.Count, 1);
    EXPECT_EQ(Answer.Titles, QStringList({"New Project Settings"}));
    EXPECT_TRUE(F->DialogGate().Stopped());
    // No download was queued and /f0.bin was never fetched.
    EXPECT_EQ(Window->DM->Count(), 0);
    EXPECT_EQ(Server.RequestCount("/f0.bin"), 0);
    EXPECT_EQ(Log.Count("dropped: a dialog of the page is open"), TPLPageDialogGate::MaxRefused);
    EXPECT_EQ(Log.Count("keeps asking for dialogs"), 1);
    EXPECT_EQ(Log.Count("ignored: the page was told to stop"), TPLPageDialogGate::LoggedIgnored);
    // Each line names the page.
    const QStringList PageLines = Log.Lines.filter(QRegularExpression("^Page "));
    EXPECT_EQ(PageLines.filter(Page).size(), PageLines.size()) << PageLines.join('\n').toStdString();

    // Stopped: later requests, and those after the page reloads itself, are
    // only counted.
    EvalJs(F->Page(), "flood(1, ['project', 'download'])");
    // One project and one download: two more ignored requests.
    ASSERT_TRUE(WaitFor([&] { return F->DialogGate().Ignored() == Others + 2; }));
    int Loads = 0;
    // The connection ends with LoadsScope, when the test's scope ends.
    QObject LoadsScope;
    QObject::connect(F->Page(), &QWebEnginePage::loadFinished, &LoadsScope, [&Loads] { ++Loads; });
    // A reload started by the page's own script keeps the page stopped.
    EvalJs(F->Page(), "location.reload()");
    ASSERT_TRUE(WaitFor([&] { return Loads == 1; }, 15000));
    ASSERT_TRUE(Loaded(F, Page));
    EvalJs(F->Page(), "flood(1, ['project'])");
    ASSERT_TRUE(WaitFor([&] { return F->DialogGate().Ignored() == Others + 3; }));
    ServeEvents(300);
    EXPECT_EQ(Answer.Count, 1);

    // Another tab of the same page is not stopped.
    Window->CreateBrowserPage(Page, true);
    TfrmBrowser *G = Current();
    ASSERT_TRUE(Loaded(G, Page));
    AnswerWhen = [] { return true; };
    EvalJs(G->Page(), "flood(1, ['project'])");
    ASSERT_TRUE(WaitFor([&] { return Window->Projects()->Count() == 2; }));
    EXPECT_EQ(Answer.Count, 2);
    EXPECT_TRUE(F->DialogGate().Stopped());
    // The tab index is found from the form's parent widget, the page inside the tab widget.
    Window->CloseBrowserPage(Tabs()->indexOf(G->parentWidget()));

    // The user reloads it: its requests are taken again. Downloads that come
    // while their folder is asked for wait for it and land there.
    Tabs()->setCurrentIndex(Tabs()->indexOf(F->parentWidget()));
    ASSERT_EQ(Current(), F);
    // The reload button, pressed by the user, lifts the stop.
    F->btnRefresh->click();
    ASSERT_TRUE(WaitFor([&] { return !F->DialogGate().Stopped(); }));
    ASSERT_TRUE(WaitFor([&] { return Loads == 2; }, 15000));
    ASSERT_TRUE(Loaded(F, Page));
    EXPECT_EQ(Log.Count("reloaded: its requests are taken again"), 1);
    // The folder dialog stays open for half a second, so the other downloads arrive while it is
    // shown.
    AnswerWhen = [] {
        ServeEvents(500);
        return true;
    };
    EvalJs(F->Page(), "flood(5, ['download'])");
    const QStringList Names = {"x0.bin", "x1.bin", "x2.bin", "x3.bin", "x4.bin"};
    // All five files land in the chosen folder under the page's names, and no further dialog
    // opens.
    EXPECT_TRUE(WaitFor([&] { return QDir(Folder).entryList(QDir::Files) == Names; }, 15000))
        << QDir(Folder).entryList(QDir::Files).join(' ').toStdString();
    EXPECT_EQ(Answer.Count, 3);
    EXPECT_EQ(Answer.Titles.value(2), "Select destination folder");
    EXPECT_FALSE(F->DialogGate().Stopped());
    // The waiting downloads were not refused: the number of dropped lines is unchanged.
    EXPECT_EQ(Log.Count("dropped"), TPLPageDialogGate::MaxRefused);

    // The log-in dialog likewise: asked for again and again while it is shown.
    const QString Ask = QStringLiteral("%1, JSON.stringify({url: location.origin + '/A'})");
    // While the log-in dialog is shown, five more requests are sent, and the step waits until each
    // one has been logged.
    AnswerWhen = [&] {
        for (int i = 1; i <= 5; ++i)
            Send(F, "browser_dialog", Ask.arg(i));
        return WaitFor([&] { return Log.Count("\"browser_dialog\"") == 5; });
    };
    // The page appends each reply's id to its title.
    EvalJs(F->Page(), "__plext.onMessage(function (n, a) { if (n === 'browser_dialog') document.title += ':' "
                      "+ a[0]; }); 1");
    Send(F, "browser_dialog", Ask.arg(0));
    ASSERT_TRUE(WaitFor([&] { return F->Page()->title().contains(':'); }, 15000))
        << Log.Lines.join('\n').toStdString();
    ServeEvents(300);
    EXPECT_EQ(Answer.Count, 4);
    EXPECT_EQ(Answer.Titles.size(), 4);
    // Only request 0 got a reply.
    EXPECT_EQ(F->Page()->title(), "flood:0");
    EXPECT_TRUE(F->DialogGate().Stopped());
    // Ignored was Others + 3 before the user's reload and is 2 now, so the reload started the
    // count again.
    EXPECT_EQ(F->DialogGate().Ignored(), 2);
    EXPECT_TRUE(Seam.Shown.isEmpty()) << Seam.Shown.value(0).Text.toStdString();
    CloseWindow();
}

TEST_F(BrowserTabsTest, StickerCodeRunsOnlyInATabOfItsOrigin)
{
    StartWindow();
    Window->CreateBrowserPage(Server.Url("/A"), true);
    TfrmBrowser *A = Current();
    ASSERT_TRUE(Loaded(A, Server.Url("/A")));
    // The sticker text and the code to run when it is clicked, sent from /A.
    Send(A, "show_sticker", "'Sticky note', \"document.title = 'ran'\"");
    ASSERT_TRUE(WaitFor([&] { return Window->panSticker->isVisible(); }));
    EXPECT_EQ(Window->lblSticker->text(), "Sticky note");
    // A pointing hand shows that the sticker has code to run.
    EXPECT_EQ(Window->panSticker->cursor().shape(), Qt::PointingHandCursor);

    // Another site's tab: a click does nothing there.
    const QString Other = QStringLiteral("http://localhost:%1/B").arg(Server.Port());
    Window->CreateBrowserPage(Other, true);
    TfrmBrowser *B = Current();
    ASSERT_TRUE(Loaded(B, Other));
    // The click goes to the current tab B, whose title stays "B".
    QTest::mouseClick(Window->lblSticker, Qt::LeftButton);
    ServeEvents(400);
    EXPECT_EQ(B->Page()->title(), "B");

    // A tab of the sticker's own site: the code runs there.
    Window->CreateBrowserPage(Server.Url("/C"), true);
    TfrmBrowser *C = Current();
    ASSERT_TRUE(Loaded(C, Server.Url("/C")));
    QTest::mouseClick(Window->lblSticker, Qt::LeftButton);
    // In C, a tab of the sticker's origin, the code runs; A, where it came from, is untouched.
    ASSERT_TRUE(WaitFor([&] { return C->Page()->title() == "ran"; }));
    EXPECT_EQ(A->Page()->title(), "A");

    // Without code the hand cursor goes and a click does nothing; the close
    // button hides the sticker; an empty text hides it too.
    Send(C, "show_sticker", "'Plain', ''");
    ASSERT_TRUE(WaitFor([&] { return Window->lblSticker->text() == "Plain"; }));
    EXPECT_EQ(Window->panSticker->cursor().shape(), Qt::ArrowCursor);
    EvalJs(C->Page(), "document.title = 'C'");
    QTest::mouseClick(Window->lblSticker, Qt::LeftButton);
    ServeEvents(300);
    EXPECT_EQ(C->Page()->title(), "C");
    Window->btnCloseSticker->click();
    EXPECT_FALSE(Window->panSticker->isVisible());
    Send(C, "show_sticker", "'Again', ''");
    ASSERT_TRUE(WaitFor([&] { return Window->panSticker->isVisible(); }));
    // An empty text hides the sticker.
    Send(C, "show_sticker", "'', ''");
    ASSERT_TRUE(WaitFor([&] { return !Window->panSticker->isVisible(); }));
    CloseWindow();
}

TEST_F(BrowserTabsTest, ProjectLinksAreNeverOpenedAndScriptsCannotFetchThem)
{
    Server.Route("/list.pllist",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text("", 200, "text/plain"); });
    Server.Route("/links", [](const TFixtureRequest &) {
        // Each link is drawn 40 pixels tall, so the point clicked lies inside it.
        return Html("<style>a{display:block;height:40px}</style></head><body>"
                    "<a id='l' href='/list.pllist'>list</a></body>");
    });
    StartWindow();
    Window->CreateBrowserPage(Server.Url("/links"), true);
    TfrmBrowser *F = Current();
    ASSERT_TRUE(Loaded(F, Server.Url("/links")));

    // A script redirect to a project file is cancelled and fetches nothing.
    EvalJs(F->Page(), "location.href = '/p.plprj'");
    ServeEvents(600);
    EXPECT_EQ(F->Page()->url().toString(), Server.Url("/links"));
    EXPECT_EQ(Server.RequestCount("/p.plprj"), 0);

    // A clicked link to a project list does not navigate the tab.
    const QVariantList R = EvalJs(F->Page(), "(function(){var r=document.getElementById('l')"
                                             ".getBoundingClientRect(); return [r.left + 5, r.top + 5];})()")
                               .toList();
    ASSERT_EQ(R.size(), 2);
    QTest::mouseClick(F->GetWB()->focusProxy(), Qt::LeftButton, {},
                      QPoint(int(R[0].toDouble()), int(R[1].toDouble())));
    // It is fetched by the window itself, marked as coming from a tab.
    ASSERT_TRUE(WaitFor([&] { return Server.RequestCount("/list.pllist") == 1; }, 10000));
    for (const TFixtureRequest &Req : Server.Requests())
        if (Req.Path() == "/list.pllist")
            EXPECT_EQ(Req.Header("Referer"), "http://embedded-wb");
    ServeEvents(300);
    // The click left the tab on its page.
    EXPECT_EQ(F->Page()->url().toString(), Server.Url("/links"));
    CloseWindow();
}

} // namespace
