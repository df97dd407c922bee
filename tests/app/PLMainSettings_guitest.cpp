/*
 * Tests that the main window's commands open the project settings, the site password list and the
 * MIME table, and that their OK or Cancel takes effect. Each modal dialog is answered by a handler
 * registered with WhenModalShown before the command runs, because the dialog blocks until that
 * handler closes it. The last test changes a project's destination while a slow download is still
 * in flight and checks where the files and the file list end up.
 */
#include "MainWindowFixture.h"
#include "ModalDriver.h"
#include "RecordingUserSeam.h"
#include "StrList.h"

#include <QAction>
#include <QDirIterator>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace
{

// Commands of the window that open the project settings, the site password
// list and the MIME table.
class MainWindowSettingsTest : public MainWindowTest
{
protected:
    // A missing action is reported as a non-fatal failure, and null is returned.
    QAction *Action(const char *Name) const
    {
        auto *A = Window->findChild<QAction *>(QString::fromLatin1(Name));
        EXPECT_NE(A, nullptr) << Name;
        return A;
    }
    // Returns paths relative to Folder, sorted, so Folder must end in "/": with Folder
    // ".../Live/", the file ".../Live/p0.jpg" gives "p0.jpg".
    QStringList FilesBelow(const QString &Folder) const
    {
        QStringList L;
        // Hidden files and files in subfolders are included.
        for (QDirIterator It(Folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); It.hasNext();)
            L << It.next().mid(Folder.size());
        L.sort();
        return L;
    }
};

} // namespace

TEST_F(MainWindowSettingsTest, DoubleClickOnAProjectEditsItsSettings)
{
    MakeProjectFile("Cats", "http://127.0.0.1:1/cats/");
    StartWindow();
    QTreeWidgetItem *Node = NodeOf("Cats");
    ASSERT_NE(Node, nullptr);
    Window->tvProjects->setCurrentItem(Node);
    Window->UpdateActions();
    EXPECT_TRUE(Action("actProperties")->isEnabled());

    // This handler edits the title to "Kittens" and confirms, so the node text and the project
    // lookup below can only pass if OK applied the change.
    WhenModalShown([](QWidget *M) {
        EXPECT_EQ(M->windowTitle(), "Project Settings");
        auto *Title = M->findChild<QLineEdit *>("edtTitle");
        ASSERT_NE(Title, nullptr);
        EXPECT_EQ(Title->text(), "Cats");
        Title->setText("Kittens");
        M->findChild<QPushButton *>("btnOk")->click();
    });
    // The signal is emitted directly instead of sending a mouse double-click.
    Window->tvProjects->itemDoubleClicked(Node, 0);
    EXPECT_EQ(Node->text(0), "Kittens");
    TIGProject *P = ProjectOf("Kittens");
    ASSERT_NE(P, nullptr);
    // A cleared Changed flag shows that OK saved the project, not only renamed it.
    EXPECT_FALSE(P->Changed()); // saved

    // Cancel changes nothing; a folder node opens nothing.
    WhenModalShown([](QWidget *M) {
        M->findChild<QLineEdit *>("edtTitle")->setText("Other");
        M->findChild<QPushButton *>("btnCancel")->click();
    });
    Action("actProperties")->trigger();
    EXPECT_EQ(Node->text(0), "Kittens");
    // The root node is a folder, so Properties must be disabled there.
    Window->tvProjects->setCurrentItem(Window->ProjectRoot());
    Window->UpdateActions();
    EXPECT_FALSE(Action("actProperties")->isEnabled());
}

TEST_F(MainWindowSettingsTest, PasswordListAndMimeTypesFromTheMenu)
{
    StartWindow();
    WhenModalShown([](QWidget *M) {
        EXPECT_EQ(M->windowTitle(), "Passwords");
        // Registered inside the outer handler, so it answers the entry editor that Add opens on
        // top of the Passwords dialog.
        WhenModalShown([](QWidget *E) {
            E->findChild<QLineEdit *>("edtWebsite")->setText("site.test");
            E->findChild<QLineEdit *>("edtUsername")->setText("ann");
            E->findChild<QLineEdit *>("edtPassword")->setText("pw");
            E->findChild<QPushButton *>("Button1")->click();
        });
        M->findChild<QPushButton *>("btnAdd")->click();
        M->findChild<QPushButton *>("btnOK")->click();
    });
    Action("actPasswords")->trigger();
    QString User, Password;
    // The URL's host matches the "site.test" entry added above.
    Window->GetSitePassword("http://site.test/x", User, Password);
    EXPECT_EQ(User, "ann");
    EXPECT_EQ(Password, "pw");
    EXPECT_EQ(Window->SitePasswordList()->Count(), 1);

    WhenModalShown([](QWidget *M) {
        EXPECT_EQ(M->windowTitle(), "Mime Types");
        M->findChild<QPushButton *>("btnCancel")->click();
    });
    Action("miMimeTypes")->trigger();
    // Cancel must not write a mime.ini into the data folder.
    EXPECT_FALSE(QFileInfo::exists(AppDataDir + "mime.ini"));
}

TEST_F(MainWindowSettingsTest, AFileInFlightLandsInTheNewDestination)
{
    TFixtureHttpServer Server;
    QByteArray Page = "<html><body><a href=\"/g/p0.jpg\">0</a><a href=\"/g/slow.jpg\">s</a></body></html>";
    Server.Route("/g/index.html", [Page](const TFixtureRequest &) { return TFixtureResponse::Text(Page); });
    Server.Route("/g/p0.jpg", [](const TFixtureRequest &) {
        return TFixtureResponse::Text(QByteArray(3000, 'j'), 200, "image/jpeg");
    });
    // Sends its 4000 bytes as 100 bytes every 50 ms, about two seconds in all, so this file is
    // still downloading when the destination changes.
    Server.Route("/g/slow.jpg", [](const TFixtureRequest &) {
        TFixtureResponse R = TFixtureResponse::Text(QByteArray(4000, 's'), 200, "image/jpeg");
        R.Behaviour = TFixtureResponse::bhTrickle;
        R.TrickleBytes = 100;
        R.TrickleIntervalMs = 50;
        return R;
    });
    MakeProjectFile("Live", Server.Url("/g/index.html"));
    StartWindow();
    TIGProject *P = ProjectOf("Live");
    ASSERT_NE(P, nullptr);
    const QString Old = P->DestinationDir();
    const QString New = FHome.filePath("elsewhere/Live/");
    Window->tvProjects->setCurrentItem(NodeOf("Live"));
    Window->StartProjectCommand(P);
    // Waits until p0.jpg is listed and slow.jpg has been requested, so that one file is done and
    // one is in flight.
    ASSERT_TRUE(
        WaitFor([&] { return P->FileCount() >= 1 && Server.RequestCount("/g/slow.jpg") > 0; }, 20000));
    ASSERT_EQ(P->Status(), psStarted);

    // Answers yes to the message box that the destination change raises.
    TRecordingUserSeam Seam(true);
    WhenModalShown([New](QWidget *M) {
        M->findChild<QLineEdit *>("edtDestDir")->setText(New);
        M->findChild<QPushButton *>("btnOk")->click();
    });
    Window->UpdateActions();
    Action("actProperties")->trigger();
    // Both files must end up in New, none in Old, and the file list must name the new paths.
    ASSERT_TRUE(WaitFor([&] { return P->Status() == psFinished; }, 30000));
    EXPECT_EQ(FilesBelow(New), QStringList({"p0.jpg", "slow.jpg"}));
    EXPECT_EQ(FilesBelow(Old), QStringList());
    QStringList Listed = P->FileList()->ToStringList();
    Listed.sort();
    EXPECT_EQ(Listed, QStringList({New + "p0.jpg", New + "slow.jpg"}));
}
