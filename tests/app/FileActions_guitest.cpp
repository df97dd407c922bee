/*
 * Exercises the main window's file commands (copy, delete, copy addresses, share, open, wallpaper
 * and the hand-offs to the desktop) against real files in a test home. FileActionsTest writes a
 * project with its picture files and saved file list, then opens the window with deletion prompts
 * off and the copy-folder chooser replaced by a hook; every test makes its projects before calling
 * Start. Tests then select a project and rows, trigger actions, and check the disk, the rows, the
 * clipboard, messages caught by TRecordingUserSeam, and the calls reaching a fake opener, a fake
 * gsettings on PATH or a fake desktop on a private D-Bus.
 */
#include "Contribute.h"
#include "DesktopRequests.h"
#include "FakeOpener.h"
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "MyWalpaper.h"
#include "OpenUrlsInBrowser.h"
#include "PLBrowser.h"
#include "RecordingUserSeam.h"
#include "SilentBus.h"
#include "TrayIcon.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QUrl>

#include <unistd.h>

namespace
{

// Encodes a solid W x H picture as PNG bytes, so each fixture file decodes as a real image of
// known size.
QByteArray Png(int W, int H)
{
    QImage Img(W, H, QImage::Format_RGB32);
    Img.fill(Qt::darkGreen);
    QByteArray Bytes;
    QBuffer Buf(&Bytes);
    Buf.open(QIODevice::WriteOnly);
    Img.save(&Buf, "PNG");
    return Bytes;
}

struct TFixtureFile {
    QString Name; // below the project's destination
    QString Url;
    QString Ref;
    int W = 0, H = 0;
    bool Fav = false;
    bool Make = true; // false: the file is only listed
};

class FileActionsTest : public MainWindowTest
{
protected:
    // Prompts and the trash are off, so deletes run at once and for good; tests wanting the trash
    // turn it on after Start. The hook logs each start folder and returns CopyTarget, and an empty
    // CopyTarget acts as a cancelled picker.
    void Start()
    {
        StartWindow();
        ConfirmDeleteImages = false;
        DeleteFilesToRecycleBin = false;
        Window->ChangeViewStyle(1);
        Window->SelectCopyDirHook = [this](const QString &StartDir) {
            AskedStartDirs << StartDir;
            return CopyTarget;
        };
    }
    QString Dest(const QString &Title) const { return FHome.filePath("downloads/" + Title); }
    // Saves the project before and after the records are added, so the file on disk holds the
    // whole file list; returns the project's index.
    int32_t MakeFileProject(const QString &Title, const QList<TFixtureFile> &Files,
                            const QString &StartUrl = "http://127.0.0.1:1/")
    {
        TIGProject P;
        P.SetTitle(Title);
        P.StartUrls()->Add(StartUrl);
        P.SetDestinationDir(Dest(Title));
        P.SaveToFile(ProjectsDir + TIGProject::IndexToFileName(P.Index()));
        TFileList *List = P.FileList();
        for (const TFixtureFile &F : Files) {
            const QString Path = Dest(Title) + "/" + F.Name;
            if (F.Make)
                EXPECT_TRUE(WriteFileBytes(Path, Png(F.W ? F.W : 8, F.H ? F.H : 6)));
            const int i = List->AddRec(Path, F.Url.isEmpty() ? "http://127.0.0.1:1/" + F.Name : F.Url, F.Ref,
                                       F.W, F.H, false);
            // AddRec returns the new record's index, used to set its favourite flag.
            List->SetIsFav(i, F.Fav);
        }
        P.SaveToFile(ProjectsDir + TIGProject::IndexToFileName(P.Index()));
        return P.Index();
    }
    void Select(const QString &Caption)
    {
        // Making a project current in the tree fills lvImages with its files.
        QTreeWidgetItem *Node = NodeOf(Caption);
        ASSERT_TRUE(Node) << Caption.toStdString();
        Window->tvProjects->setCurrentItem(Node);
    }
    TFileListModel *Model() const { return Window->lvImages->Model(); }
    // File names of the rows in model order, read through the window's FileList.
    QStringList Rows() const
    {
        QStringList L;
        for (int r = 0; r < Model()->rowCount(); ++r)
            L << QFileInfo(Window->FileList()->Strings(r)).fileName();
        return L;
    }
    void SelectRows(const QList<int> &Rows)
    {
        // Selects whole rows and makes the last one current without changing the selection;
        // UpdateActions then refreshes enabled states, which tests check before triggering. An
        // empty list clears the selection and leaves the current index as it was.
        Window->lvImages->Selection()->clearSelection();
        for (int r : Rows)
            Window->lvImages->Selection()->select(Model()->index(r, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (!Rows.isEmpty())
            Window->lvImages->Selection()->setCurrentIndex(Model()->index(Rows.last(), 0),
                                                           QItemSelectionModel::NoUpdate);
        Window->UpdateActions();
    }
    // Whichever view lvImages shows now; focus and keys go to it.
    QAbstractItemView *View() const { return Window->lvImages->CurrentView(); }

    QString CopyTarget;
    QStringList AskedStartDirs;
};

TEST_F(FileActionsTest, CopyToKeepsSameNamedFilesAndCountsTheFailures)
{
    // Two files share the name x.jpg in different folders; the third sits in a folder made
    // unreadable below.
    MakeFileProject("Pics", {{"a/x.jpg"}, {"b/x.jpg"}, {"locked/y.jpg"}});
    Start();
    Select("Pics");
    ASSERT_EQ(Model()->rowCount(), 3);
    CopyTarget = FHome.filePath("copies");
    LastCopyDir = FHome.filePath("earlier");
    QDir().mkpath(LastCopyDir);
    const QString Locked = Dest("Pics") + "/locked";
    // Root reads any folder: there the file is gone instead.
    if (geteuid() == 0)
        ASSERT_TRUE(QFile::remove(Locked + "/y.jpg"));
    else
        ASSERT_TRUE(QFile::setPermissions(Locked, QFileDevice::Permissions()));
    TRecordingUserSeam Seam;
    SelectRows({0, 1, 2});
    ASSERT_TRUE(Window->actCopyTo->isEnabled());
    Window->actCopyTo->trigger();
    // Permissions come back right after the copy so cleanup and the later steps are unaffected.
    QFile::setPermissions(Locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // LastCopyDir existed, so the picker started there; after the copy it remembers the target.
    EXPECT_EQ(AskedStartDirs, QStringList{FHome.filePath("earlier")});
    EXPECT_EQ(LastCopyDir, CopyTarget);
    // The second x.jpg becomes "x (2).jpg" instead of overwriting the first, and only the locked
    // file counts as failed: "1 of 3".
    EXPECT_EQ(QDir(CopyTarget).entryList(QDir::Files, QDir::Name), (QStringList{"x (2).jpg", "x.jpg"}));
    ASSERT_EQ(Seam.Shown.size(), 1);
    EXPECT_EQ(Seam.Shown[0].Text, "1 of 3 files could not be copied.");

    // All copied: no message; cancelling the folder picker copies nothing.
    SelectRows({0});
    Window->actCopyTo->trigger();
    EXPECT_EQ(Seam.Shown.size(), 1);
    // Another copy of a/x.jpg takes the next free number, 3, and a copy with no failures shows no
    // message.
    EXPECT_TRUE(QFile::exists(CopyTarget + "/x (3).jpg"));
    CopyTarget.clear();
    Window->actCopyTo->trigger();
    // With an empty target nothing is copied and LastCopyDir keeps the last successful target.
    EXPECT_EQ(QDir(FHome.filePath("copies")).entryList(QDir::Files).size(), 3);
    EXPECT_EQ(LastCopyDir, FHome.filePath("copies"));
}

TEST_F(FileActionsTest, CopyToStartsInTheLastFolderThenPicturesThenHomeNeverTheWorkingDirectory)
{
    // HOME and the working directory are redirected so the real dialog's start folder can be
    // checked against both.
    const QString Home = FHome.filePath("home"), Work = FHome.filePath("work");
    const QString Pictures = Home + "/Pictures", Earlier = FHome.filePath("earlier");
    QDir().mkpath(Work + "/copies");
    QDir().mkpath(Earlier);
    const QByteArray SavedHome = qgetenv("HOME");
    const QString SavedWork = QDir::currentPath();
    qputenv("HOME", QFile::encodeName(Home));
    QDir::setCurrent(Work);
    MakeFileProject("Pics", {{"a.png"}});
    Start();
    // Clearing the hook makes the real file dialog appear.
    Window->SelectCopyDirHook = nullptr;
    Select("Pics");
    SelectRows({0});
    const struct {
        QString Last;
        bool PicturesExist;
        QString Expected;
    } Cases[] = {
        {Earlier, true, Earlier},
        {"", true, Pictures},
        {"", false, Home},
        // A relative name would be found in the working directory.
        {"copies", true, Pictures},
        {Earlier + "/gone/deeper", false, Earlier},
    };
    // A missing last folder falls back to its nearest existing parent, as Earlier for
    // Earlier/gone/deeper; with none set the dialog starts in Pictures if it exists, else in home.
    for (const auto &Case : Cases) {
        SCOPED_TRACE(Case.Last.toStdString() + (Case.PicturesExist ? " with Pictures" : " without Pictures"));
        // Home is rebuilt for every case so Pictures exists only when the case asks for it.
        QDir(Home).removeRecursively();
        QDir().mkpath(Case.PicturesExist ? Pictures : Home);
        LastCopyDir = Case.Last;
        QString Shown;
        // Reads the folder the dialog opened in and closes it, which counts as a cancel, so
        // LastCopyDir must stay as set.
        WhenModalShown([&](QWidget *Dialog) {
            if (auto *Files = qobject_cast<QFileDialog *>(Dialog))
                Shown = Files->directory().absolutePath();
            Dialog->close();
        });
        Window->actCopyTo->trigger();
        EXPECT_EQ(Shown, Case.Expected);
        EXPECT_NE(Shown, Work);
        EXPECT_EQ(LastCopyDir, Case.Last) << "a cancelled dialog keeps the last folder";
    }
    QDir::setCurrent(SavedWork);
    qputenv("HOME", SavedHome);
}

TEST_F(FileActionsTest, DeleteToTheTrashOrForGoodAndTheSelectionAfterIt)
{
    MakeFileProject("Pics", {{"a.png"}, {"b.png"}, {"c.png"}, {"d.png"}});
    Start();
    DeleteFilesToRecycleBin = true;
    Select("Pics");
    // The trash lies under the test's data folder, where a trashed file keeps its name.
    const QString Trash = FHome.filePath("data/Trash/files");

    // Recycling on, no Shift: to the trash.
    SelectRows({0});
    View()->setFocus();
    // With recycling on and no Shift, Delete moves the file to the trash and drops both its row
    // and its project record.
    QTest::keyClick(View(), Qt::Key_Delete);
    EXPECT_FALSE(QFile::exists(Dest("Pics") + "/a.png"));
    EXPECT_TRUE(QFile::exists(Trash + "/a.png"));
    EXPECT_EQ(Rows(), (QStringList{"b.png", "c.png", "d.png"}));
    EXPECT_EQ(ProjectOf("Pics")->FileList()->Count(), 3);

    // Shift deletes for good; the last row's deletion selects the new last row.
    SelectRows({2});
    QTest::keyClick(View(), Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_FALSE(QFile::exists(Dest("Pics") + "/d.png"));
    EXPECT_FALSE(QFile::exists(Trash + "/d.png"));
    EXPECT_EQ(Rows(), (QStringList{"b.png", "c.png"}));
    // Deleting the last of three rows leaves two, so the selection moves to the new last row, 1.
    EXPECT_EQ(Window->lvImages->SelectedRows(), QList<int>{1});

    // Every row gone: no selection, and full screen ends.
    SelectRows({0});
    // Full screen needs the current file known as an image; UpdateActions then enables the
    // command.
    ASSERT_TRUE(WaitFor([&] { return Window->CurrentFileType() == ftImage; }));
    Window->UpdateActions();
    Window->actFullscreen->trigger();
    ASSERT_TRUE(WaitFor([&] { return Window->FullScreenShowing(); }));
    SelectRows({0, 1});
    Window->actDelete->trigger();
    EXPECT_EQ(Model()->rowCount(), 0);
    EXPECT_EQ(Window->lvImages->SelectedCount(), 0);
    EXPECT_FALSE(Window->FullScreenShowing());
    EXPECT_EQ(ProjectOf("Pics")->FileList()->Count(), 0);
}

TEST_F(FileActionsTest, AFileThatCannotBeDeletedKeepsItsRow)
{
    MakeFileProject("Pics", {{"a.png"}, {"keep/b.png"}, {"c.png"}});
    Start();
    Select("Pics");
    const QString Kept = Dest("Pics") + "/keep/b.png";
    // Root ignores folder permissions, so there the file is made immutable with chattr; otherwise
    // its folder loses write permission; either way the unlink fails.
    const bool Root = geteuid() == 0;
    if (Root)
        ASSERT_EQ(QProcess::execute("chattr", {"+i", Kept}), 0) << "chattr (e2fsprogs) is needed";
    else
        ASSERT_TRUE(QFile::setPermissions(Dest("Pics") + "/keep", QFile::ReadOwner | QFile::ExeOwner));
    TRecordingUserSeam Seam;
    SelectRows({0, 1, 2});
    Window->actDelete->trigger();
    // Restored straight after the delete so the file can be cleaned up.
    if (Root)
        QProcess::execute("chattr", {"-i", Kept});
    else
        QFile::setPermissions(Dest("Pics") + "/keep", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(QFile::exists(Kept));
    // The two deleted rows go, the failed one keeps its row and record, and one message counts the
    // failure.
    EXPECT_EQ(Rows(), QStringList{"b.png"});
    EXPECT_EQ(ProjectOf("Pics")->FileList()->Count(), 1);
    ASSERT_EQ(Seam.Shown.size(), 1);
    EXPECT_EQ(Seam.Shown[0].Text, "1 of 3 files could not be deleted.");
}

TEST_F(FileActionsTest, FileShortcutsActOnlyWhileTheListHasTheFocus)
{
    MakeFileProject("Pics", {{"a.png"}, {"b.png"}});
    Start();
    Select("Pics");
    SelectRows({0});
    // The edit is a child of the window, which owns and deletes it.
    auto *Edit = new QLineEdit(Window.get());
    Edit->setText("some text");
    Edit->show();
    Edit->setFocus();
    Edit->selectAll();
    // With the edit focused, Ctrl+C copies its text and never opens the copy chooser, whose hook
    // would have logged a start folder.
    QTest::keyClick(Edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "some text");
    EXPECT_TRUE(AskedStartDirs.isEmpty());
    // Delete edits the text; no file or row is touched.
    QTest::keyClick(Edit, Qt::Key_Delete);
    EXPECT_EQ(Edit->text(), "");
    EXPECT_TRUE(QFile::exists(Dest("Pics") + "/a.png"));
    EXPECT_EQ(Model()->rowCount(), 2);

    View()->setFocus();
    CopyTarget = FHome.filePath("copies");
    // With the list focused the same keys run Copy To, asking once for a folder, and delete the
    // current file.
    QTest::keyClick(View(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(AskedStartDirs.size(), 1);
    EXPECT_TRUE(QFile::exists(CopyTarget + "/a.png"));
    QTest::keyClick(View(), Qt::Key_Delete);
    EXPECT_FALSE(QFile::exists(Dest("Pics") + "/a.png"));
    EXPECT_EQ(Rows(), QStringList{"b.png"});
}

TEST_F(FileActionsTest, CopyUrlsShareAndOpenTheSourcePage)
{
    MakeFileProject("Pics", {{"a.png", "http://127.0.0.1:1/i/a.png", "http://127.0.0.1:1/page1.html"},
                             {"b.png", "http://127.0.0.1:1/i/b.png", "http://127.0.0.1:1/page2.html"},
                             {"c.png", "http://127.0.0.1:1/i/c.png", "http://127.0.0.1:1/page3.html"},
                             {"summer.jpg", "http://127.0.0.1:1/photos/summer_beach.jpg", "http://x/"}});
    Start();
    Select("Pics");
    SelectRows({0, 1, 2});
    // Page addresses come from each row's Ref, each followed by CRLF, in row order.
    Window->actCopyPageUrl->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://127.0.0.1:1/page1.html\r\nhttp://127.0.0.1:1/"
                                                    "page2.html\r\nhttp://127.0.0.1:1/page3.html\r\n");
    SelectRows({0, 3});
    Window->actCopyUrl->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "http://127.0.0.1:1/i/a.png\r\nhttp://127.0.0.1:1/photos/summer_beach.jpg\r\n");

    TFakeOpener Browser;
    MakerSiteUrls[0] = "http://127.0.0.1:8123/";
    SelectRows({3});
    ASSERT_TRUE(Window->actShareImage->isEnabled());
    Window->actShareImage->trigger();
    ASSERT_TRUE(Browser.WaitForCalls(1));
    // The share link carries the image address and a title, both in Base64; the title
    // "Summer_Beach" comes from summer_beach.jpg in the image address, not from the local name
    // summer.jpg.
    const QString Expected = "http://127.0.0.1:8123/share?url=" +
                             QByteArray("http://127.0.0.1:1/photos/summer_beach.jpg").toBase64() +
                             "&title=" + QByteArray("Summer_Beach").toBase64();
    EXPECT_EQ(Browser.Calls(), QStringList{Expected});

    QStringList Tabs;
    // The hook catches opened addresses; Open web page sends row 1's Ref.
    Window->OpenUrlHook = [&](const QString &Url) { Tabs << Url; };
    SelectRows({1});
    Window->actOpenWebPage->trigger();
    EXPECT_EQ(Tabs, QStringList{"http://127.0.0.1:1/page2.html"});
}

TEST_F(FileActionsTest, OpenSourceWebpageFromFullScreenOpensTheSourcePageInATab)
{
    // The server answers only page2.html, and its request counts show which source page was
    // fetched.
    TFixtureHttpServer Server;
    Server.Route("/page2.html", [](const TFixtureRequest &) {
        return TFixtureResponse::Text(
            "<html><head><title>Source page</title></head><body>source</body></html>", 200,
            "text/html; charset=utf-8");
    });
    MakeFileProject("Pics", {{"a.png", "http://127.0.0.1:1/i/a.png", Server.Url("/page1.html")},
                             {"b.png", "http://127.0.0.1:1/i/b.png", Server.Url("/page2.html")}});
    Start();
    Select("Pics");
    SelectRows({1});
    ASSERT_TRUE(WaitFor([&] { return Window->CurrentFileType() == ftImage; }));
    Window->UpdateActions();
    Window->actFullscreen->trigger();
    ASSERT_TRUE(WaitFor([&] { return Window->FullScreenShowing(); }));
    const int TabsBefore = Window->BrowserTabs()->count();

    ASSERT_TRUE(Window->actOpenWebPage->isEnabled());
    Window->actOpenWebPage->trigger();
    // Full screen ends, and the page opens in a new tab of the window.
    EXPECT_FALSE(Window->FullScreenShowing());
    ASSERT_EQ(Window->BrowserTabs()->count(), TabsBefore + 1);
    TfrmBrowser *Tab = Window->BrowserForm(Window->BrowserTabs()->currentIndex());
    ASSERT_TRUE(Tab);
    EXPECT_EQ(Tab->Url(), Server.Url("/page2.html"));
    // The new tab is brought forward by making the browser node current in the project tree.
    EXPECT_EQ(Window->tvProjects->currentItem(), Window->BrowserNode());
    ASSERT_TRUE(WaitFor([&] { return Tab->Page()->title() == "Source page"; }, 20000));
    // One request for the selected row's page and none for the other row's.
    EXPECT_EQ(Server.RequestCount("/page2.html"), 1);
    EXPECT_EQ(Server.RequestCount("/page1.html"), 0);
}

TEST_F(FileActionsTest, OpenInBrowserExpandsTheStartAddresses)
{
    MakeFileProject("One", {}, "http://127.0.0.1:1/only.html");
    // "[1-5]" expands to five addresses, p1.html to p5.html.
    MakeFileProject("Five", {}, "http://127.0.0.1:1/p[1-5].html");
    Start();
    QStringList Tabs;
    Window->OpenUrlHook = [&](const QString &Url) { Tabs << Url; };
    Select("One");
    Window->UpdateActions();
    ASSERT_TRUE(Window->actOpenInBrowser->isEnabled());
    Window->actOpenInBrowser->trigger();
    // A single address opens directly through the hook, with no dialog.
    EXPECT_EQ(Tabs, QStringList{"http://127.0.0.1:1/only.html"});

    Select("Five");
    int RowsShown = 0, Checked = 0;
    QString First;
    // A range first shows a dialog listing the addresses, here 3 of 5 checked with p1.html first;
    // closing it opens nothing, so Tabs keeps only the earlier address.
    WhenModalShown([&](QWidget *Dialog) {
        auto *Form = qobject_cast<TfrmOpenUrlsInBrowser *>(Dialog);
        if (Form) {
            RowsShown = Form->ListView1->count();
            First = Form->ListView1->item(0)->text();
            for (int i = 0; i < RowsShown; ++i)
                Checked += Form->ListView1->item(i)->checkState() == Qt::Checked;
        }
        Dialog->close();
    });
    Window->actOpenInBrowser->trigger();
    EXPECT_EQ(RowsShown, 5);
    EXPECT_EQ(Checked, 3);
    EXPECT_EQ(First, "http://127.0.0.1:1/p1.html");
    EXPECT_EQ(Tabs.size(), 1);
}

class WallpaperActionTest : public FileActionsTest
{
protected:
    // Puts a gsettings script first on PATH that appends its own name and arguments to calls.log
    // and exits 0, so wallpaper commands can be checked without a real desktop; TearDown restores
    // PATH and XDG_CURRENT_DESKTOP.
    void SetUp() override
    {
        FileActionsTest::SetUp();
        Log = FHome.filePath("calls.log");
        const QString Bin = FHome.filePath("bin");
        QDir().mkpath(Bin);
        const QByteArray Body =
            "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + Log.toLocal8Bit() + "'\nexit 0\n";
        ASSERT_TRUE(WriteFileBytes(Bin + "/gsettings", Body));
        QFile::setPermissions(Bin + "/gsettings", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        OldPath = qgetenv("PATH");
        OldDesktop = qgetenv("XDG_CURRENT_DESKTOP");
        qputenv("PATH", Bin.toLocal8Bit() + ":" + OldPath);
    }
    void TearDown() override
    {
        qputenv("PATH", OldPath);
        qputenv("XDG_CURRENT_DESKTOP", OldDesktop);
        FileActionsTest::TearDown();
    }
    QString Log;
    QByteArray OldPath, OldDesktop;
};

TEST_F(WallpaperActionTest, APictureLargerThanTheScreenIsFittedAndSet)
{
    // big.png is written and recorded as 4000 x 3000; notes.txt is listed but never written.
    MakeFileProject("Pics", {{"big.png", {}, {}, 4000, 3000}, {"notes.txt", {}, {}, 0, 0, false, false}});
    Start();
    Select("Pics");
    SelectRows({0});
    ASSERT_TRUE(Window->actSetWallpaperTile->isEnabled());
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    const QString Old = AppDataDir + "Pelmora Wallpaper.bmp";
    // The old wallpaper file holds no picture, so reading a picture size from it afterwards shows
    // it was replaced.
    ASSERT_TRUE(WriteFileBytes(Old, "old"));
    Window->actSetWallpaperTile->trigger();

    const QSize Screen = Window->screen()->size();
    int W = Screen.width(), H = Screen.height();
    // The expected size is the screen fitted to the picture's sides; ASSERT_LT makes sure the
    // screen is smaller, so fitting really happened.
    FitImageSize(4000, 3000, W, H);
    ASSERT_LT(W, 4000);
    EXPECT_EQ(QImageReader(Old).size(), QSize(W, H));
    const QString Calls = QString::fromUtf8(ReadFileBytes(Log));
    // The fake gsettings must have received the file's fully encoded URL as picture-uri and
    // "wallpaper" as picture-options.
    EXPECT_TRUE(Calls.contains("picture-uri " + QUrl::fromLocalFile(Old).toString(QUrl::FullyEncoded)))
        << Calls.toStdString();
    EXPECT_TRUE(Calls.contains("picture-options wallpaper")) << Calls.toStdString();

    // A desktop we do not know gives the error box.
    qputenv("XDG_CURRENT_DESKTOP", "Nonesuch");
    TRecordingUserSeam Seam;
    Window->actSetWallpaperCenter->trigger();
    ASSERT_EQ(Seam.Shown.size(), 1);
    EXPECT_EQ(Seam.Shown[0].Kind, TMsgBoxKind::mbError);
    EXPECT_EQ(Seam.Shown[0].Text, "Setting the desktop wallpaper is not supported on this desktop.");
    // A text file is no picture.
    SelectRows({1});
    // Wallpaper commands are enabled only for picture rows.
    EXPECT_FALSE(Window->actSetWallpaperCenter->isEnabled());
}

// Stands for the file manager and the desktop portal on a private bus.
class TFakeDesktop : public QDBusVirtualObject
{
public:
    QStringList Calls;
    bool Refuse = false;
    // Logs "interface.member", adds the path list for ShowItems and, for OpenFile, the file behind
    // the passed descriptor, read through /proc/self/fd since the descriptor arrives in this
    // process; then replies to every message, with a failure while Refuse is set.
    bool handleMessage(const QDBusMessage &Message, const QDBusConnection &Connection) override
    {
        QString Text = Message.interface() + "." + Message.member();
        const QList<QVariant> Args = Message.arguments();
        if (Message.member() == "ShowItems" && !Args.isEmpty())
            Text += " " + Args[0].toStringList().join(',');
        if (Message.member() == "OpenFile" && Args.size() >= 2) {
            const auto Fd = qvariant_cast<QDBusUnixFileDescriptor>(Args[1]);
            Text += " " + QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(Fd.fileDescriptor()));
        }
        Calls << Text;
        Connection.send(Refuse ? Message.createErrorReply(QDBusError::Failed, "refused")
                               : Message.createReply());
        return true;
    }
    // An empty introspection; calls are handled by name alone.
    QString introspect(const QString &) const override { return QString(); }
};

TEST_F(FileActionsTest, ShowInFolderAndEditGoToTheDesktopOverDBus)
{
    QProcess Daemon;
    // The private daemon prints its address as the first line of its output; the window is pointed
    // at it through DesktopBusAddress.
    Daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    ASSERT_TRUE(Daemon.waitForStarted()) << "dbus-daemon (dbus) is needed";
    ASSERT_TRUE(WaitFor([&] { return Daemon.canReadLine() || Daemon.waitForReadyRead(100); }));
    const QString Address = QString::fromUtf8(Daemon.readLine()).trimmed();
    {
        QDBusConnection Desktop = QDBusConnection::connectToBus(Address, "fake-desktop");
        ASSERT_TRUE(Desktop.isConnected());
        TFakeDesktop Fake;
        // One Fake serves both the file manager and the portal paths and owns both service names.
        ASSERT_TRUE(Desktop.registerVirtualObject("/org/freedesktop/FileManager1", &Fake));
        ASSERT_TRUE(Desktop.registerVirtualObject("/org/freedesktop/portal/desktop", &Fake));
        ASSERT_TRUE(Desktop.registerService("org.freedesktop.FileManager1"));
        ASSERT_TRUE(Desktop.registerService("org.freedesktop.portal.Desktop"));
        DesktopBusAddress = [Address] { return Address; };

        MakeFileProject("Pics", {{"a b.png"}});
        Start();
        Select("Pics");
        SelectRows({0});
        const QString File = Dest("Pics") + "/a b.png";
        TFakeOpener Opener;
        Window->actOpenPicFolder->trigger();
        Window->actShellEdit->trigger();
        EXPECT_TRUE(WaitFor([&] { return Fake.Calls.size() == 2; }));
        // Show in folder sends the file's URL, its space encoded, to ShowItems; Edit sends the
        // file itself through the portal's OpenFile.
        EXPECT_EQ(Fake.Calls, (QStringList{"org.freedesktop.FileManager1.ShowItems " +
                                               QUrl::fromLocalFile(File).toString(QUrl::FullyEncoded),
                                           "org.freedesktop.portal.OpenURI.OpenFile " + File}));
        // A request the desktop took is not opened a second time.
        QTest::qWait(300);
        EXPECT_TRUE(Opener.Calls().isEmpty()) << Opener.Calls().join(' ').toStdString();

        // When the file manager or the portal refuses, the opener gets the folder or the file.
        Fake.Refuse = true;
        Window->actOpenPicFolder->trigger();
        ASSERT_TRUE(Opener.WaitForCalls(1));
        Window->actShellEdit->trigger();
        ASSERT_TRUE(Opener.WaitForCalls(2));
        EXPECT_EQ(Opener.Calls(), (QStringList{Dest("Pics"), File}));
        EXPECT_EQ(Fake.Calls.size(), 4);
        // Unregistered before Fake goes out of scope at the end of the block.
        Desktop.unregisterObject("/org/freedesktop/FileManager1");
        Desktop.unregisterObject("/org/freedesktop/portal/desktop");
        CloseWindow();
    }
    QDBusConnection::disconnectFromBus("fake-desktop");
    // The default address comes back for later tests.
    DesktopBusAddress = SessionBusAddress;
    Daemon.terminate();
    Daemon.waitForFinished();
}

// A session bus that takes the connection and never answers: the window goes
// on, the balloon text goes to the status bar, show in folder opens the
// folder, and once the bus is known to be silent later requests fall back at
// once.
class FileActionsSilentBusTest : public FileActionsTest,
                                 public ::testing::WithParamInterface<TSilentBus::TKind>
{
protected:
    // The default bus address is restored after the base teardown has closed the window.
    void TearDown() override
    {
        FileActionsTest::TearDown();
        DesktopBusAddress = SessionBusAddress;
    }
};

TEST_P(FileActionsSilentBusTest, TheWindowGoesOnAndEveryRequestFallsBack)
{
    TSilentBus Bus(GetParam());
    ASSERT_FALSE(Bus.Address().isEmpty())
        << TSilentBus::KindName(GetParam()) << " (dbus-daemon, package dbus)";
    const QString Address = Bus.Address();
    DesktopBusAddress = [Address] { return Address; };
    // The real notification sender is used so the balloon goes to the silent bus.
    DesktopNotify = SendDesktopNotification;
    MakeFileProject("Pics", {{"a b.png"}});
    Start();
    Select("Pics");
    SelectRows({0});
    TFakeOpener Opener;

    // Fails the run after 60 seconds if the window's thread stays stuck on the bus.
    const TWatchdog Dog(60,
                        std::string("the window's thread waited for ") + TSilentBus::KindName(GetParam()));
    // Ticks on the window's thread: the longest gap tells how long it was held.
    QElapsedTimer Clock;
    Clock.start();
    qint64 Last = 0, LongestGap = 0;
    QTimer Ticks;
    QObject::connect(&Ticks, &QTimer::timeout, [&] {
        LongestGap = qMax(LongestGap, Clock.elapsed() - Last);
        Last = Clock.elapsed();
    });
    // A tick arriving over 500 ms after the last shows the thread was held; checked after the
    // requests.
    Ticks.start(20);

    const QString Text = "\"Pics\" is completed. Downloaded 1 files.";
    Window->ShowBalloon("Pics", Text, false);
    Window->actOpenPicFolder->trigger();
    // With no answer from the bus, the balloon text lands in status panel 1 and show in folder
    // falls back to opening the folder.
    EXPECT_TRUE(WaitFor([&] { return StatusText(1) == Text; }, 10000)) << StatusText(1).toStdString();
    ASSERT_TRUE(Opener.WaitForCalls(1));
    EXPECT_EQ(Opener.Calls(), QStringList{Dest("Pics")});
    // Known silent now: no second wait for the bus.
    Window->SetStatus(1, "before");
    QElapsedTimer Again;
    Again.start();
    // The bus is now known silent, so the text appears with no wait and the edit falls back within
    // 1.5 seconds.
    Window->ShowBalloon("Pics", Text, false);
    EXPECT_EQ(StatusText(1), Text);
    Window->actShellEdit->trigger();
    ASSERT_TRUE(Opener.WaitForCalls(2));
    EXPECT_LT(Again.elapsed(), 1500);
    EXPECT_EQ(Opener.Calls().value(1), Dest("Pics") + "/a b.png");
    QTest::qWait(100);
    Ticks.stop();
    EXPECT_LT(LongestGap, 500) << "the window's thread was held " << LongestGap << " ms";
    QElapsedTimer Closing;
    Closing.start();
    CloseWindow();
    // Closing must not wait long on the bus either.
    EXPECT_LT(Closing.elapsed(), 5000);
}

std::string SilentBusName(const ::testing::TestParamInfo<TSilentBus::TKind> &Info)
{
    // Names are indexed by the parameter's value, so this array has to follow the kinds'
    // numbering.
    const char *Names[] = {"SilentSocket", "StoppedDaemon", "SilentAfterGreeting"};
    return Names[Info.param];
}

// The bus that greets holds the bus thread longest: last.
INSTANTIATE_TEST_SUITE_P(SilentBuses, FileActionsSilentBusTest,
                         ::testing::Values(TSilentBus::sbSilentSocket, TSilentBus::sbStoppedDaemon,
                                           TSilentBus::sbSilentAfterGreeting),
                         SilentBusName);

// Every command that hands a file, folder or address to the desktop, with the
// target the desktop gets.
struct THandOff {
    // Command names the case in the trace, Run performs it on the window, and Target maps the
    // destination folder to what the opener should receive.
    const char *Command;
    std::function<void(TfrmPelmora *)> Run;
    std::function<QString(const QString &Dest)> Target;
};

TEST_F(FileActionsTest, HandOffsToTheDesktopTellWhenTheDesktopCannotOpen)
{
    MakeFileProject("Pics", {{"a b.png", "http://127.0.0.1:1/i/beach.png"}, {"notes.xyz"}});
    // Configured without its trailing "/": the pages below it still get one.
    MakerSiteUrls[0] = "http://127.0.0.1:8123";
    Start();
    // Both support and contact commands open this page, which goes below the site with a "/"
    // inserted.
    const QString Support = "http://127.0.0.1:8123/support/?product=Pelmora&version=" + ProgramVersion;
    // Makes a runner that finds the action by object name, refreshes enabled states and requires
    // it enabled before triggering.
    auto Trigger = [](const char *Name) {
        return [Name](TfrmPelmora *W) {
            QAction *A = W->findChild<QAction *>(Name);
            ASSERT_TRUE(A) << Name;
            W->UpdateActions();
            ASSERT_TRUE(A->isEnabled()) << Name;
            A->trigger();
        };
    };
    // The project folder target ends in "/", the picture folder is the destination itself, and the
    // share title "Beach" comes from beach.png in the image address.
    const QList<THandOff> Cases = {
        {"actOpenProjectFolder", Trigger("actOpenProjectFolder"), [](const QString &D) { return D + "/"; }},
        {"actOpenPicFolder", Trigger("actOpenPicFolder"), [](const QString &D) { return D; }},
        {"actShellOpen", Trigger("actShellOpen"), [](const QString &D) { return D + "/a b.png"; }},
        {"actShellEdit", Trigger("actShellEdit"), [](const QString &D) { return D + "/a b.png"; }},
        {"actShareImage", Trigger("actShareImage"),
         [](const QString &) {
             return "http://127.0.0.1:8123/share?url=" +
                    QByteArray("http://127.0.0.1:1/i/beach.png").toBase64() +
                    "&title=" + QByteArray("Beach").toBase64();
         }},
        {"btnRun",
         [this](TfrmPelmora *W) {
             // The preview's button for a file it does not show itself.
             SelectRows({int(Rows().indexOf("notes.xyz"))});
             ASSERT_TRUE(WaitFor([W] { return W->btnRun->isVisible() && W->btnRun->isEnabled(); }));
             W->btnRun->click();
         },
         [](const QString &D) { return D + "/notes.xyz"; }},
        {"miWebSite", Trigger("miWebSite"), [](const QString &) { return QString("http://127.0.0.1:8123"); }},
        {"miTechnicalSupport", Trigger("miTechnicalSupport"), [Support](const QString &) { return Support; }},
        {"miContactUs", Trigger("miContactUs"), [Support](const QString &) { return Support; }},
    };
    // Every command runs first with an opener that exits 3 and prints an error, then with one that
    // succeeds.
    for (const int Exit : {3, 0}) {
        for (const THandOff &Case : Cases) {
            SCOPED_TRACE(std::string(Case.Command) + " exit " + std::to_string(Exit));
            Select("Pics");
            // Reselecting before each case undoes the btnRun case's selection of notes.xyz.
            SelectRows({int(Rows().indexOf("a b.png"))});
            TRecordingUserSeam Seam;
            TFakeOpener Opener(Exit, Exit ? "no method available for opening it" : "");
            Case.Run(Window.get());
            const QString Target = Case.Target(Dest("Pics"));
            ASSERT_TRUE(Opener.WaitForCalls(1));
            EXPECT_EQ(Opener.Calls(), QStringList{Target});
            if (Exit == 0) {
                // Nothing to tell: give a report the time it would need.
                QTest::qWait(200);
                EXPECT_TRUE(Seam.Shown.isEmpty()) << Seam.Shown.value(0).Text.toStdString();
                continue;
            }
            ASSERT_TRUE(WaitFor([&] { return !Seam.Shown.isEmpty(); }));
            ASSERT_EQ(Seam.Shown.size(), 1);
            EXPECT_EQ(Seam.Shown[0].Kind, TMsgBoxKind::mbError);
            // A failed hand-off gives one error box naming the target and the opener's output
            // after "xdg-open: ".
            EXPECT_EQ(Seam.Shown[0].Text, "The desktop could not open \"" + Target +
                                              "\": xdg-open: no method available for opening it");
        }
    }
}

TEST_F(FileActionsTest, HandOffsSayWhatIsMissingWithoutAnOpener)
{
    MakeFileProject("Pics", {{"a.png"}});
    Start();
    Select("Pics");
    SelectRows({0});
    TRecordingUserSeam Seam;
    // A destination that was never made: nothing goes to the desktop.
    QDir(Dest("Pics")).removeRecursively();
    {
        TFakeOpener Opener(0);
        // A missing folder is reported at once, with no wait, and the opener is never called.
        Window->actOpenProjectFolder->trigger();
        ASSERT_EQ(Seam.Shown.size(), 1);
        EXPECT_EQ(Seam.Shown[0].Text,
                  "The desktop could not open \"" + Dest("Pics") + "/\": it does not exist.");
        QTest::qWait(200);
        EXPECT_TRUE(Opener.Calls().isEmpty());
    }
    // No opener on the desktop at all.
    QDir().mkpath(Dest("Pics"));
    Seam.Shown.clear();
    const QByteArray SavedPath = qgetenv("PATH");
    QTemporaryDir Empty;
    // With PATH pointing at an empty folder no opener can start; that report comes later, so it is
    // waited for.
    qputenv("PATH", QFile::encodeName(Empty.path()));
    Window->actOpenProjectFolder->trigger();
    const bool Told = WaitFor([&] { return !Seam.Shown.isEmpty(); });
    // PATH is restored before the asserts so a failure cannot leave it changed.
    qputenv("PATH", SavedPath);
    ASSERT_TRUE(Told);
    EXPECT_EQ(Seam.Shown[0].Text, "The desktop could not open \"" + Dest("Pics") +
                                      "/\": no desktop opener (xdg-open) could be started.");
}

TEST_F(FileActionsTest, StatisticsAverageTheCountedFiles)
{
    TIGProject P;
    TFileList *L = P.FileList();
    // One picture of known sides: its own sides rounded down to tens.
    L->AddRec("/x/a.jpg", "", "", 1234, 2567, false);
    // Outputs start at -1 so the checks show each one is written.
    int32_t Count = -1, AvgW = -1, AvgH = -1;
    TProjectFileKinds Types;
    GetProjectStatistics(&P, Count, AvgW, AvgH, Types);
    EXPECT_EQ(Count, 1);
    EXPECT_EQ(AvgW, 2560);
    EXPECT_EQ(AvgH, 1230);
    EXPECT_EQ(ProjectFileKindsText(Types), "images");
    // A video of unknown sides counts without sides; a text file of unknown
    // sides does not count; the kinds come in their fixed order.
    L->AddRec("/x/b.mp4", "", "", 0, 0, false);
    L->AddRec("/x/c.txt", "", "", 0, 0, false);
    L->AddRec("/x/d.mp3", "", "", 0, 0, false);
    GetProjectStatistics(&P, Count, AvgW, AvgH, Types);
    // Only the picture and the video count: (2567 + 0) / 2 = 1283 and (1234 + 0) / 2 = 617 round
    // down to 1280 and 610; the audio and text files add only to the kinds.
    EXPECT_EQ(Count, 2);
    EXPECT_EQ(AvgW, 1280);
    EXPECT_EQ(AvgH, 610);
    EXPECT_EQ(ProjectFileKindsText(Types), "images,video,audio,other");
    TIGProject Empty;
    // An empty project gives a count and averages of zero and no kinds.
    GetProjectStatistics(&Empty, Count, AvgW, AvgH, Types);
    EXPECT_EQ(Count, 0);
    EXPECT_EQ(AvgW, 0);
    EXPECT_EQ(ProjectFileKindsText(Types), "");
}

} // namespace
