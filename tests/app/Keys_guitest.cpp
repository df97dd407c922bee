// The window's own keys: what each does where the focus is, which keys are
// consumed, and that text inputs and browser tabs get every key untouched.

#include "MainWindowFixture.h"
#include "QueueList.h"
#include "TrayIcon.h"

#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QMovie>
#include <QTabWidget>
#include <QVBoxLayout>

namespace
{

// Records the keys that reach a widget.
class TKeyRecorder : public QObject
{
public:
    explicit TKeyRecorder(QWidget *Target) { Target->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *Event) override
    {
        if (Event->type() == QEvent::KeyPress)
            Keys << static_cast<QKeyEvent *>(Event)->key();
        return false;
    }
    QList<int> Keys;
};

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
    return QByteArray::fromHex("47494638396101000100800000000000ffffff21ff0b4e45545343415045"
                               "322e30030100000021f904000a0000002c00000000010001000002024401"
                               "0021f904000a0000002c00000000010001000002024c01003b");
}

class KeysTest : public MainWindowTest
{
protected:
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
            EXPECT_TRUE(WriteFileBytes(Path, Bytes.isNull() ? Png(20, 10) : Bytes));
            P.FileList()->AddRec(Path, "http://127.0.0.1:1/" + Name, QString(), 0, 0, false);
        }
        P.SaveToFile(ProjectsDir + TIGProject::IndexToFileName(P.Index()));
    }
    void Select(const QString &Caption)
    {
        QTreeWidgetItem *Node = NodeOf(Caption);
        ASSERT_TRUE(Node) << Caption.toStdString();
        Window->tvProjects->setCurrentItem(Node);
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
        QAbstractItemView *View = Window->lvImages->CurrentView();
        View->setFocus();
        Window->SelectImageItem(Row);
        EXPECT_EQ(QApplication::focusWidget(), View);
        return View;
    }
    // Sends a key to whatever has the focus, as the keyboard would.
    void Type(int Key, const QString &Text = QString())
    {
        QWidget *Focus = QApplication::focusWidget();
        ASSERT_TRUE(Focus);
        QTest::sendKeyEvent(QTest::KeyAction::Click, Focus, Qt::Key(Key), Text, Qt::NoModifier);
        QCoreApplication::processEvents();
    }
    int RowCount() const { return Window->lvImages->Model()->rowCount(); }
};

TEST_F(KeysTest, DeleteInTheTreeDeletesTheProject)
{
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
    EXPECT_TRUE(Rec.Keys.isEmpty());
    CloseWindow();
}

TEST_F(KeysTest, DeleteInTheListDeletesTheSelectedFiles)
{
    MakeFileProject("Pics", {"a.png", "b.png", "c.png"});
    Start();
    ConfirmDeleteImages = false;
    DeleteFilesToRecycleBin = false;
    Select("Pics");
    QWidget *List = FocusList(1);
    TKeyRecorder Rec(List);
    Type(Qt::Key_Delete);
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
    Select("My Projects");
    ASSERT_GE(RowCount(), 2);
    int DogsRow = -1;
    for (int r = 0; r < RowCount(); ++r)
        if (Window->lvImages->Model()->index(r, 0).data().toString() == "Dogs")
            DogsRow = r;
    ASSERT_GE(DogsRow, 0);
    QWidget *List = FocusList(DogsRow);
    TKeyRecorder Rec(List);
    Type(Qt::Key_Return, "\r");
    EXPECT_EQ(Window->tvProjects->currentItem(), NodeOf("Dogs"));
    EXPECT_TRUE(Rec.Keys.isEmpty());
    CloseWindow();
}

TEST_F(KeysTest, EscapeMinimisesOnlyWhenAskedAndIsAlwaysConsumed)
{
    MakeFileProject("Pics", {"a.png"});
    TrayIconFactory = [](const QIcon &, QObject *) -> TTrayIcon * { return nullptr; };
    Start();
    Select("Pics");
    QWidget *List = FocusList(0);
    TKeyRecorder Rec(List);
    MinimizeByEscape = false;
    Type(Qt::Key_Escape);
    EXPECT_FALSE(Window->isMinimized());
    EXPECT_TRUE(Window->isVisible());
    EXPECT_TRUE(Rec.Keys.isEmpty());
    // Minimising to a tray that is not there: the window only minimises.
    MinimizeByEscape = true;
    MinimizeToTray = true;
    Type(Qt::Key_Escape);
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
        QImageReader Reader(Dest("Anim") + "/spin.gif");
        ASSERT_EQ(Reader.imageCount(), 2) << Reader.errorString().toStdString();
    }
    Select("Anim");
    List = FocusList(0);
    ASSERT_TRUE(WaitFor([this] { return Window->GifMovie() && Window->panPlayer->isVisible(); }));
    TKeyRecorder Rec(List);
    QMovie *Movie = Window->GifMovie();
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
    Type(Qt::Key_Return, "\r");
    ASSERT_TRUE(WaitFor([this] { return NodeOf("A*") != nullptr; }));
    EXPECT_NE(ProjectOf("A*"), nullptr);
    EXPECT_EQ(Window->tvProjects->currentItem(), NodeOf("A*"));
    CloseWindow();
}

TEST_F(KeysTest, ABrowserTabGetsItsKeysUntouched)
{
    MakeFileProject("Pics", {"a.png", "b.png"});
    Start();
    Select("Pics");
    TItemInfo *Info = Window->ItemInfo(0);
    ASSERT_TRUE(Info);
    const bool Fav = Info->Fav;
    Window->SelectImageItem(0);

    // A tab with an address box and a page.
    auto *Tabs = Window->findChild<QTabWidget *>("pgBrowsers");
    ASSERT_TRUE(Tabs);
    auto *Tab = new QWidget;
    auto *Layout = new QVBoxLayout(Tab);
    auto *Address = new QLineEdit(Tab);
    auto *Page = new QWidget(Tab);
    Page->setFocusPolicy(Qt::StrongFocus);
    Layout->addWidget(Address);
    Layout->addWidget(Page);
    Tabs->addTab(Tab, "Page");
    Window->tvProjects->setCurrentItem(Window->BrowserNode());
    QCoreApplication::processEvents();

    Address->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), Address);
    Type(Qt::Key_Asterisk, "*");
    Type(Qt::Key_Backslash, "\\");
    Type(Qt::Key_Return, "\r");
    Type(Qt::Key_Home);
    Type(Qt::Key_Delete);
    EXPECT_EQ(Address->text(), "\\");

    Page->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), Page);
    TKeyRecorder Rec(Page);
    for (auto [Key, Text] : std::initializer_list<std::pair<int, QString>>{{Qt::Key_Asterisk, "*"},
                                                                           {Qt::Key_Return, "\r"},
                                                                           {Qt::Key_Delete, ""},
                                                                           {Qt::Key_Backslash, "\\"},
                                                                           {Qt::Key_Escape, ""},
                                                                           {Qt::Key_F5, ""}})
        Type(Key, Text);
    EXPECT_EQ(Rec.Keys, (QList<int>{Qt::Key_Asterisk, Qt::Key_Return, Qt::Key_Delete, Qt::Key_Backslash,
                                    Qt::Key_Escape, Qt::Key_F5}));
    EXPECT_EQ(Window->tvProjects->currentItem(), Window->BrowserNode());
    EXPECT_NE(NodeOf("Pics"), nullptr);
    Select("Pics");
    ASSERT_TRUE(Window->ItemInfo(0));
    EXPECT_EQ(Window->ItemInfo(0)->Fav, Fav);
    CloseWindow();
}

TEST_F(KeysTest, ShowQueuedLinksOpensTheListOfTheNearestProject)
{
    MakeProjectFile("Cats", "http://127.0.0.1:1/");
    Start();
    Select("Cats");
    auto *Item = Window->findChild<QAction *>("miShowQueuedLinks");
    ASSERT_TRUE(Item);
    EXPECT_EQ(Item->text(), "Show Queued Links...");
    Item->trigger();
    ASSERT_TRUE(frmQueueList);
    EXPECT_TRUE(frmQueueList->isVisible());
    EXPECT_EQ(frmQueueList->Project(), ProjectOf("Cats"));
    frmQueueList->hide();
    CloseWindow();
}

} // namespace
