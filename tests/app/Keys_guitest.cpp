// The window's own keys: what each does where the focus is, which keys are
// consumed, and that text inputs and browser tabs get every key untouched.

#include "MainWindowFixture.h"
#include "PLBrowser.h"
#include "QueueList.h"
#include "TrayIcon.h"
#include "WebPageEval.h"

#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QMovie>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineView>

namespace
{

// Records the keys that reach a widget.
class TKeyRecorder : public QObject
{
public:
    // Filters the target's events, so only keys that actually reach the target are recorded. Tests
    // use an empty Keys list as proof that the window consumed a key before delivery.
    explicit TKeyRecorder(QWidget *Target) { Target->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *Event) override
    {
        if (Event->type() == QEvent::KeyPress)
            Keys << static_cast<QKeyEvent *>(Event)->key();
        // Returning false passes every key on to the target, so recording never changes what the
        // widget does.
        return false;
    }
    QList<int> Keys;
};

// Focus in a web view or combo box lands on an inner widget, so this accepts the area itself or
// any widget inside it.
bool Within(const QWidget *Area, const QWidget *W)
{
    return Area && W && (Area == W || Area->isAncestorOf(W));
}

// The default file content, a solid green picture encoded as PNG bytes.
QByteArray Png(int W, int H)
{
    QImage Img(W, H, QImage::Format_RGB32);
    Img.fill(Qt::green);
    QByteArray Bytes;
    QBuffer Buf(&Bytes);
    Buf.open(QIODevice::WriteOnly);
    Img.save(&Buf, "PNG");
    return Bytes;
}

// A 1 x 1 GIF of two frames: the preview plays it in the player panel.
QByteArray AnimatedGif()
{
    // The test checks these bytes through QImageReader before relying on them as two frames.
    return QByteArray::fromHex("47494638396101000100800000000000ffffff21ff0b4e45545343415045"
                               "322e30030100000021f904000a0000002c00000000010001000002024401"
                               "0021f904000a0000002c00000000010001000002024c01003b");
}

class KeysTest : public MainWindowTest
{
protected:
    // Restores the globals that the tests change, after the base teardown, so later tests start
    // from the defaults.
    void TearDown() override
    {
        MainWindowTest::TearDown();
        MinimizeByEscape = false;
        MinimizeToTray = false;
        TrayIconFactory = CreateSystemTrayIcon;
    }
    void Start()
    {
        StartWindow();
        // Turns off the confirmation so Delete in the tree acts without a dialog. Every test
        // writes its projects before calling this.
        ConfirmDeleteProject = false;
        DeletePicturesWhenDeletingProject = false;
        Window->ChangeViewStyle(1);
    }
    QString Dest(const QString &Title) const { return FHome.filePath("downloads/" + Title); }
    // A project whose file list holds the pictures.
    void MakeFileProject(const QString &Title, const QStringList &Names,
                         const QByteArray &Bytes = QByteArray())
    {
        TIGProject P;
        P.SetTitle(Title);
        P.StartUrls()->Add("http://127.0.0.1:1/");
        P.SetDestinationDir(Dest(Title));
        for (const QString &Name : Names) {
            const QString Path = Dest(Title) + "/" + Name;
            // A null Bytes picks the default 20 x 10 PNG; an empty but non-null array would be
            // written as it is.
            EXPECT_TRUE(WriteFileBytes(Path, Bytes.isNull() ? Png(20, 10) : Bytes));
            P.FileList()->AddRec(Path, "http://127.0.0.1:1/" + Name, QString(), 0, 0, false);
        }
        // The file name comes from the project's index, the same way the delete test looks up the
        // file by Hex of the index.
        P.SaveToFile(ProjectsDir + TIGProject::IndexToFileName(P.Index()));
    }
    void Select(const QString &Caption)
    {
        QTreeWidgetItem *Node = NodeOf(Caption);
        ASSERT_TRUE(Node) << Caption.toStdString();
        Window->tvProjects->setCurrentItem(Node);
        // Lets the selection change reach the window before the test goes on.
        QCoreApplication::processEvents();
    }
    QWidget *FocusTree()
    {
        Window->tvProjects->setFocus();
        EXPECT_EQ(QApplication::focusWidget(), Window->tvProjects);
        return Window->tvProjects;
    }
    QWidget *FocusList(int Row)
    {
        // Focus goes to the view the list is currently showing, and the row is then selected in
        // it.
        QAbstractItemView *View = Window->lvImages->CurrentView();
        View->setFocus();
        Window->SelectImageItem(Row);
        EXPECT_EQ(QApplication::focusWidget(), View);
        return View;
    }
    // Sends a key to whatever has the focus, as the keyboard would.
    void Type(int Key, const QString &Text = QString())
    {
        // Sends to the focus widget through QTest, so window-level handling and the recorders'
        // filters see the key as they would a real keypress.
        QWidget *Focus = QApplication::focusWidget();
        ASSERT_TRUE(Focus);
        QTest::sendKeyEvent(QTest::KeyAction::Click, Focus, Qt::Key(Key), Text, Qt::NoModifier);
        QCoreApplication::processEvents();
    }
    int RowCount() const { return Window->lvImages->Model()->rowCount(); }
};

TEST_F(KeysTest, DeleteInTheTreeDeletesTheProject)
{
    // The index is kept to check the project file is gone after the delete.
    const int32_t Cats = MakeProjectFile("Cats", "http://127.0.0.1:1/");
    MakeProjectFile("Dogs", "http://127.0.0.1:1/");
    Start();
    Select("Cats");
    FocusTree();
    TKeyRecorder Rec(Window->tvProjects);
    Type(Qt::Key_Delete);
    EXPECT_EQ(NodeOf("Cats"), nullptr);
    EXPECT_NE(NodeOf("Dogs"), nullptr);
    EXPECT_FALSE(QFile::exists(ProjectsDir + Hex(Cats)));
    // The tree never saw Delete, so the window took it.
    EXPECT_TRUE(Rec.Keys.isEmpty());
    CloseWindow();
}

TEST_F(KeysTest, DeleteInTheListDeletesTheSelectedFiles)
{
    MakeFileProject("Pics", {"a.png", "b.png", "c.png"});
    Start();
    // With both off, Delete removes the file from disk at once, with no dialog.
    ConfirmDeleteImages = false;
    DeleteFilesToRecycleBin = false;
    Select("Pics");
    QWidget *List = FocusList(1);
    TKeyRecorder Rec(List);
    Type(Qt::Key_Delete);
    // Waits because the row may leave the model only after the delete has run.
    ASSERT_TRUE(WaitFor([this] { return RowCount() == 2; }));
    EXPECT_FALSE(QFile::exists(Dest("Pics") + "/b.png"));
    EXPECT_TRUE(QFile::exists(Dest("Pics") + "/a.png"));
    EXPECT_TRUE(QFile::exists(Dest("Pics") + "/c.png"));
    EXPECT_NE(NodeOf("Pics"), nullptr);
    EXPECT_TRUE(Rec.Keys.isEmpty());
    CloseWindow();
}

TEST_F(KeysTest, F5RebuildsThePaneOfTheSelectedProject)
{
    MakeFileProject("Pics", {"a.png", "b.png"});
    Start();
    Select("Pics");
    ASSERT_EQ(RowCount(), 2);
    // A file the pane has not been told about shows after F5.
    TIGProject *P = ProjectOf("Pics");
    const QString Path = Dest("Pics") + "/c.png";
    ASSERT_TRUE(WriteFileBytes(Path, Png(20, 10)));
    // Added straight to the project's file list, so the pane still shows 2 rows until F5 rebuilds
    // it.
    P->FileList()->AddRec(Path, "http://127.0.0.1:1/c.png", QString(), 0, 0, false);
    EXPECT_EQ(RowCount(), 2);
    FocusTree();
    TKeyRecorder Tree(Window->tvProjects);
    Type(Qt::Key_F5);
    EXPECT_EQ(RowCount(), 3);
    EXPECT_TRUE(Tree.Keys.isEmpty()) << "F5 is the window's";
    CloseWindow();
}

TEST_F(KeysTest, BackslashTogglesTheFavouriteAndIsConsumed)
{
    MakeFileProject("Pics", {"a.png", "b.png"});
    Start();
    Select("Pics");
    QWidget *List = FocusList(1);
    TKeyRecorder Rec(List);
    TItemInfo *Info = Window->ItemInfo(1);
    ASSERT_TRUE(Info);
    const bool Before = Info->Fav;
    // The second press brings Fav back to its first value, so each press toggles it once.
    Type(Qt::Key_Backslash, "\\");
    EXPECT_NE(Window->ItemInfo(1)->Fav, Before);
    Type(Qt::Key_Backslash, "\\");
    EXPECT_EQ(Window->ItemInfo(1)->Fav, Before);
    EXPECT_TRUE(Rec.Keys.isEmpty());
    CloseWindow();
}

TEST_F(KeysTest, EnterOpensTheListsRowAsADoubleClickWould)
{
    MakeFileProject("Pics", {"a.png"});
    MakeProjectFile("Dogs", "http://127.0.0.1:1/");
    Start();
    // The "My Projects" listing shows one row per project. The Dogs row is looked up by caption
    // because the test does not rely on the row order.
    Select("My Projects");
    ASSERT_GE(RowCount(), 2);
    int DogsRow = -1;
    for (int r = 0; r < RowCount(); ++r)
        if (Window->lvImages->Model()->index(r, 0).data().toString() == "Dogs")
            DogsRow = r;
    ASSERT_GE(DogsRow, 0);
    QWidget *List = FocusList(DogsRow);
    TKeyRecorder Rec(List);
    // Return on a project row makes that project's node current in the tree.
    Type(Qt::Key_Return, "\r");
    EXPECT_EQ(Window->tvProjects->currentItem(), NodeOf("Dogs"));
    EXPECT_TRUE(Rec.Keys.isEmpty());
    CloseWindow();
}

TEST_F(KeysTest, EscapeMinimisesOnlyWhenAskedAndIsAlwaysConsumed)
{
    MakeFileProject("Pics", {"a.png"});
    // The factory gives no icon, so there is no tray to minimise to.
    TrayIconFactory = [](const QIcon &, QObject *) -> TTrayIcon * { return nullptr; };
    Start();
    Select("Pics");
    QWidget *List = FocusList(0);
    TKeyRecorder Rec(List);
    MinimizeByEscape = false;
    // Escape is taken even when it is set to do nothing.
    Type(Qt::Key_Escape);
    EXPECT_FALSE(Window->isMinimized());
    EXPECT_TRUE(Window->isVisible());
    EXPECT_TRUE(Rec.Keys.isEmpty());
    // Minimising to a tray that is not there: the window only minimises.
    MinimizeByEscape = true;
    MinimizeToTray = true;
    Type(Qt::Key_Escape);
    // Gives the window-state change time to arrive before it is checked.
    QTest::qWait(20);
    EXPECT_TRUE(Window->isMinimized());
    EXPECT_TRUE(Window->isVisible());
    EXPECT_TRUE(Rec.Keys.isEmpty());
    CloseWindow();
}

TEST_F(KeysTest, KeysThatAreNotTheWindowsReachTheList)
{
    MakeFileProject("Pics", {"a.png", "b.png"});
    Start();
    Select("Pics");
    QWidget *List = FocusList(0);
    TKeyRecorder Rec(List);
    // No player shows: Space belongs to the list.
    Type(Qt::Key_Space, " ");
    Type(Qt::Key_Down);
    EXPECT_EQ(Rec.Keys, (QList<int>{Qt::Key_Space, Qt::Key_Down}));
    Rec.Keys.clear();
    // "*" is the window's even while nothing shrinks.
    Type(Qt::Key_Asterisk, "*");
    EXPECT_TRUE(Rec.Keys.isEmpty());
    CloseWindow();
}

TEST_F(KeysTest, LeftAndRightMoveThroughTheFilesWithoutGoingRound)
{
    MakeFileProject("Pics", {"a.png", "b.png", "c.png"});
    Start();
    Select("Pics");
    QWidget *List = FocusList(0);
    TKeyRecorder Rec(List);
    auto Row = [this] { return Window->GetActiveListItem(); };
    // Left on row 0 stays at 0, and Right on the last row stays at 2, so there is no wrap-around.
    Type(Qt::Key_Left);
    EXPECT_EQ(Row(), 0);
    Type(Qt::Key_Right);
    EXPECT_EQ(Row(), 1);
    Type(Qt::Key_Right);
    EXPECT_EQ(Row(), 2);
    Type(Qt::Key_Right);
    EXPECT_EQ(Row(), 2);
    Type(Qt::Key_Left);
    EXPECT_EQ(Row(), 1);
    EXPECT_TRUE(Rec.Keys.isEmpty());
    // With a modifier the arrows are the list's own.
    QTest::keyClick(List, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_TRUE(Rec.Keys.contains(Qt::Key_Left));
    // In the tree they stay the tree's.
    FocusTree();
    TKeyRecorder Tree(Window->tvProjects);
    Type(Qt::Key_Right);
    EXPECT_EQ(Tree.Keys, QList<int>{Qt::Key_Right});
    CloseWindow();
}

TEST_F(KeysTest, AsteriskTogglesShrinking)
{
    MakeFileProject("Pics", {"a.png"});
    Start();
    Select("Pics");
    FocusList(0);
    const bool Before = Window->actFit->isChecked();
    Type(Qt::Key_Asterisk, "*");
    // One press flips actFit and a second press restores it.
    EXPECT_NE(Window->actFit->isChecked(), Before);
    Type(Qt::Key_Asterisk, "*");
    EXPECT_EQ(Window->actFit->isChecked(), Before);
    CloseWindow();
}

TEST_F(KeysTest, SpacePlaysAndPausesOnlyWhileThePlayerShows)
{
    MakeFileProject("Pics", {"a.png"});
    MakeFileProject("Anim", {"spin.gif"}, AnimatedGif());
    Start();
    Select("Pics");
    QWidget *List = FocusList(0);
    {
        TKeyRecorder Rec(List);
        Type(Qt::Key_Space, " ");
        EXPECT_EQ(Rec.Keys, QList<int>{Qt::Key_Space});
    }
    {
        // Confirms the GIF really has two frames, so that the player appears and Space has a movie
        // to control.
        QImageReader Reader(Dest("Anim") + "/spin.gif");
        ASSERT_EQ(Reader.imageCount(), 2) << Reader.errorString().toStdString();
    }
    Select("Anim");
    List = FocusList(0);
    // The player panel appears only once the movie is loaded.
    ASSERT_TRUE(WaitFor([this] { return Window->GifMovie() && Window->panPlayer->isVisible(); }));
    TKeyRecorder Rec(List);
    QMovie *Movie = Window->GifMovie();
    // Compared with the starting state, because the movie may start either running or paused.
    const bool Running = Movie->state() == QMovie::Running;
    Type(Qt::Key_Space, " ");
    EXPECT_NE(Movie->state() == QMovie::Running, Running);
    Type(Qt::Key_Space, " ");
    EXPECT_EQ(Movie->state() == QMovie::Running, Running);
    EXPECT_TRUE(Rec.Keys.isEmpty());
    CloseWindow();
}

TEST_F(KeysTest, TheRenameEditorGetsItsKeysUntouched)
{
    MakeFileProject("Pics", {"a.png"});
    MakeProjectFile("Cats", "http://127.0.0.1:1/");
    Start();
    Select("Cats");
    FocusTree();
    // Editor text step by step: selectAll then "A" gives "A". "*" gives "A*", and "\\" gives
    // "A*\\". Left moves the caret before the backslash, and Delete removes it, leaving "A*". None
    // of these keys do their window actions here.
    Window->actRename->trigger();
    ASSERT_TRUE(WaitFor([] { return qobject_cast<QLineEdit *>(QApplication::focusWidget()) != nullptr; }));
    auto *Editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    Editor->selectAll();
    Type(Qt::Key_A, "A");
    Type(Qt::Key_Asterisk, "*");
    Type(Qt::Key_Backslash, "\\");
    Type(Qt::Key_Left);
    Type(Qt::Key_Delete);
    EXPECT_EQ(Editor->text(), "A*");
    // Return commits the rename, and the renamed node stays current.
    Type(Qt::Key_Return, "\r");
    ASSERT_TRUE(WaitFor([this] { return NodeOf("A*") != nullptr; }));
    EXPECT_NE(ProjectOf("A*"), nullptr);
    EXPECT_EQ(Window->tvProjects->currentItem(), NodeOf("A*"));
    CloseWindow();
}

// A real tab with a web form: its page and its address box get every key,
// and none of them does what it would do in the file list.
TEST_F(KeysTest, ABrowserTabGetsItsKeysUntouched)
{
    TFixtureHttpServer Server;
    MakerSiteUrls = {QStringLiteral("http://localhost:%1/").arg(Server.Port()),
                     QStringLiteral("http://localhost:%1/maker/").arg(Server.Port())};
    QStringList Foreign;
    // Records any request to a host other than the local server. The list is checked to be empty
    // at the end, so the page loads nothing from outside.
    TfrmBrowser::OnRequest = [&Foreign](QWebEngineUrlRequestInfo &Info) {
        const QString Host = Info.requestUrl().host();
        if (Host != "127.0.0.1" && Host != "localhost")
            Foreign << Info.requestUrl().toString();
    };
    // Every path serves the same form, whose input takes the focus on load.
    Server.RoutePrefix("/", [](const TFixtureRequest &) {
        return TFixtureResponse::Text(
            "<html><head><title>Form</title></head><body><input id=box autofocus></body></html>", 200,
            "text/html; charset=utf-8");
    });
    MakeFileProject("Pics", {"a.png", "b.png"});
    Start();
    Select("Pics");
    ASSERT_TRUE(Window->ItemInfo(0));
    // Fav, Fit and the tab count are taken before the tab opens, for comparison afterwards.
    const bool Fav = Window->ItemInfo(0)->Fav;
    const bool Fit = Window->actFit->isChecked();
    Window->SelectImageItem(0);
    const int Tabs = Window->BrowserTabs()->count();
    // Esc would minimise the window if the window took it.
    MinimizeByEscape = true;

    Window->CreateBrowserPage(Server.Url("/form"), true);
    ASSERT_EQ(Window->BrowserTabs()->count(), Tabs + 1);
    TfrmBrowser *Form = Window->BrowserForm(Window->BrowserTabs()->currentIndex());
    ASSERT_TRUE(Form);
    ASSERT_TRUE(
        WaitFor([&] { return Form->Page()->title() == "Form" && Form->btnExec->isEnabled(); }, 30000));
    // The tree's current node is set here, and WindowUnchanged checks it stays the browser node
    // after every key.
    Window->tvProjects->setCurrentItem(Window->BrowserNode());
    QCoreApplication::processEvents();
    const auto WindowUnchanged = [&] {
        EXPECT_EQ(Window->tvProjects->currentItem(), Window->BrowserNode());
        EXPECT_EQ(Window->actFit->isChecked(), Fit);
        EXPECT_FALSE(Window->isMinimized());
        EXPECT_NE(NodeOf("Pics"), nullptr);
        EXPECT_TRUE(QFile::exists(Dest("Pics") + "/a.png"));
    };

    // The page has the focus: every key reaches the engine's input widget
    // in the view, and none of them is taken by the window on the way.
    Form->GetWB()->setFocus();
    // The focus ends up on an inner widget of the view, so Within is used rather than an equality
    // check.
    ASSERT_TRUE(WaitFor([&] { return Within(Form->GetWB(), QApplication::focusWidget()); }));
    QWidget *PageInput = QApplication::focusWidget();
    EXPECT_EQ(EvalJs(Form->Page(), "document.hasFocus()").toBool(), true);
    TKeyRecorder Rec(PageInput);
    const QList<int> Keys{Qt::Key_Asterisk, Qt::Key_Backslash, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Delete,
                          Qt::Key_Left,     Qt::Key_Right,     Qt::Key_Escape, Qt::Key_F5,    Qt::Key_Space};
    // Keys that produce a character get the text a keyboard would send, and the others get none.
    for (int Key : Keys)
        Type(Key, Key == Qt::Key_Asterisk    ? "*"
                  : Key == Qt::Key_Backslash ? "\\"
                  : Key == Qt::Key_Space     ? " "
                  : Key == Qt::Key_Return    ? "\r"
                                             : "");
    // Every key reached the page input, in order, with none taken by the window.
    EXPECT_EQ(Rec.Keys, Keys);
    EXPECT_EQ(QApplication::focusWidget(), PageInput);
    WindowUnchanged();

    // The address box: typed text stays in it and Enter goes to the address.
    QLineEdit *Address = Form->cbUrl->lineEdit();
    ASSERT_TRUE(Address);
    Form->cbUrl->setFocus();
    ASSERT_TRUE(Within(Form->cbUrl, QApplication::focusWidget()));
    // "*" then "\\" gives "*\\", Home moves the caret to the start, and Delete removes "*",
    // leaving "\\".
    Address->clear();
    Type(Qt::Key_Asterisk, "*");
    Type(Qt::Key_Backslash, "\\");
    Type(Qt::Key_Home);
    Type(Qt::Key_Delete);
    EXPECT_EQ(Address->text(), "\\");
    Address->clear();
    // Each character is sent as its upper-case key code with its own text, so "t" goes as
    // Qt::Key_T with the text "t".
    for (const QChar C : Server.Url("/typed*"))
        Type(C.toUpper().unicode(), QString(C));
    EXPECT_EQ(Address->text(), Server.Url("/typed*"));
    Type(Qt::Key_Return, "\r");
    // Either the raw or the percent-encoded asterisk counts, since the requested path may arrive
    // encoded.
    EXPECT_TRUE(WaitFor([&] { return Server.RequestCount("/typed*") + Server.RequestCount("/typed%2A") > 0; },
                        15000));
    WindowUnchanged();

    Select("Pics");
    ASSERT_TRUE(Window->ItemInfo(0));
    // An unchanged Fav shows that Backslash in the tab did not toggle the favourite.
    EXPECT_EQ(Window->ItemInfo(0)->Fav, Fav);
    CloseWindow();
    // The hook is cleared before the check, so nothing calls it once the test's lambda capture is
    // gone.
    TfrmBrowser::OnRequest = nullptr;
    EXPECT_TRUE(Foreign.isEmpty()) << Foreign.join(' ').toStdString();
}

TEST_F(KeysTest, ShowQueuedLinksOpensTheListOfTheNearestProject)
{
    MakeProjectFile("Cats", "http://127.0.0.1:1/");
    Start();
    Select("Cats");
    // Looked up by object name, and its caption is checked too.
    auto *Item = Window->findChild<QAction *>("miShowQueuedLinks");
    ASSERT_TRUE(Item);
    EXPECT_EQ(Item->text(), "Show Queued Links...");
    Item->trigger();
    ASSERT_TRUE(frmQueueList);
    EXPECT_TRUE(frmQueueList->isVisible());
    EXPECT_EQ(frmQueueList->Project(), ProjectOf("Cats"));
    // Hidden so the list does not stay open into later tests.
    frmQueueList->hide();
    CloseWindow();
}

} // namespace
