// The new-project wizard from the window: the New command and dropped links.

#include "../app/ModalDriver.h"
#include "MainWindowFixture.h"
#include "NewProjectWizard.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

namespace
{

// A picture above a new project's size limits (15 KB, 100 x 100 pixels).
QByteArray NoisyJpeg()
{
    QImage Img(300, 300, QImage::Format_RGB32);
    QRandomGenerator Random(7);
    for (int y = 0; y < Img.height(); ++y)
        for (int x = 0; x < Img.width(); ++x)
            Img.setPixel(x, y, Random.generate() | 0xff000000u);
    QByteArray Bytes;
    // The buffer writes straight into Bytes, so once save returns the array holds the whole
    // encoded file.
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    Img.save(&Buffer, "JPEG", 90);
    return Bytes;
}

// Fixture for the wizard tests: it sets the drop-related settings to known values before each
// test.
class WizardCallers : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // These are globals. Setting them here keeps them independent of whatever an earlier test
        // left in them: the wizard opens on drops, dropped projects wait, and there is no default
        // drop folder.
        UseWizardWhenDropUrl = true;
        StartDroppedProjectsImmediately = false;
        DefDropProjectFolder.clear();
    }
};

// The project is selected inside "Folder", so the wizard's project must land in that folder. The
// New and Start commands are checked while the wizard is open and after it closes.
TEST_F(WizardCallers, NewCommandInsertsUnderTheNearestFolderWithTheCommandsSuspended)
{
    const int32_t Index = MakeProjectFile("Inside", "http://127.0.0.1:1/");
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + "prj_tree",
                               "/pr/\r\n\t/f/+Folder\r\n\t\t/p/" + Hex(Index).toUtf8() + "\r\n"));
    StartWindow();
    // Waits until the start-up timer is no longer pending, so its tick cannot act during the test.
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    Window->tvProjects->setCurrentItem(NodeOf("Inside"));
    bool Suspended = false;
    // Registered before the trigger: the callback runs while the wizard is modal and trigger() is
    // still blocked inside it.
    WhenModalShown([&](QWidget *W) {
        auto *Wizard = qobject_cast<TfrmNewProjectWizard *>(W);
        ASSERT_NE(Wizard, nullptr);
        Suspended = !Window->actStart->isEnabled() && !Window->actNew->isEnabled();
        Wizard->edtStartUrl->setText("http://127.0.0.1:1/new");
        Wizard->edtTitle->setText("Made");
        // Left unchecked so that finishing creates the project without starting a download.
        Wizard->cbStartImmediately->setChecked(false);
        Wizard->btnFinish->click();
    });
    // Returns only after the callback has pressed Finish and the wizard has closed.
    Window->actNew->trigger();
    EXPECT_TRUE(Suspended);
    QTreeWidgetItem *Node = NodeOf("Made");
    ASSERT_NE(Node, nullptr);
    EXPECT_EQ(Node->parent(), NodeOf("Folder"));
    EXPECT_EQ(Window->tvProjects->currentItem(), Node);
    EXPECT_TRUE(Window->actNew->isEnabled());
    CloseWindow();
}

// Ctrl+N, the wizard walked through with its own buttons, Finish with "Start
// the new project immediately" left checked: the project is inserted under
// the nearest folder and downloads at once.
TEST_F(WizardCallers, CtrlNInsertsAndStartsTheProject)
{
    TFixtureHttpServer Server;
    Server.Route("/wiz/index.html", [](const TFixtureRequest &) {
        return TFixtureResponse::Text(
            "<html><body><a href=\"p1.jpg\">1</a><a href=\"p2.jpg\">2</a></body></html>", 200, "text/html");
    });
    const QByteArray Picture = NoisyJpeg();
    // Guards the premise of the test: the picture must be larger than the size limits a new
    // project starts with.
    ASSERT_GT(Picture.size(), 20 * 1024);
    for (const char *Name : {"/wiz/p1.jpg", "/wiz/p2.jpg"})
        Server.Route(Name, [Picture](const TFixtureRequest &) {
            return TFixtureResponse::Text(Picture, 200, "image/jpeg");
        });
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + "prj_tree", "/pr/\r\n\t/f/+Folder\r\n"));
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    Window->tvProjects->setCurrentItem(NodeOf("Folder"));
    QStringList Steps;
    bool StartChecked = false;
    WhenModalShown([&](QWidget *W) {
        auto *Wizard = qobject_cast<TfrmNewProjectWizard *>(W);
        ASSERT_NE(Wizard, nullptr);
        // Typed key by key as a user would, so the wizard's own edit handling runs.
        QTest::keyClicks(Wizard->edtStartUrl, Server.Url("/wiz/index.html"));
        Wizard->edtTitle->setFocus(); // leaving the address proposes the title
        Wizard->edtTitle->clear();
        QTest::keyClicks(Wizard->edtTitle, "Wizard Pictures");
        // Presses Next until it is disabled, recording each page's title as it goes. On the page
        // with index 2 it presses Select All first.
        while (Wizard->btnNext->isEnabled()) {
            Steps << Wizard->lblStepName->text();
            if (Wizard->PageIndex() == 2)
                Wizard->btnSelectAll->click();
            QTest::mouseClick(Wizard->btnNext, Qt::LeftButton);
        }
        Steps << Wizard->lblStepName->text();
        StartChecked = Wizard->cbStartImmediately->isChecked();
        QTest::mouseClick(Wizard->btnFinish, Qt::LeftButton);
    });
    // The shortcut goes to the main window, not to an action, so the key binding itself is tested.
    QTest::keyClick(Window.get(), Qt::Key_N, Qt::ControlModifier);
    // No template exists: that page is skipped.
    EXPECT_EQ(Steps, (QStringList{"New Project Wizard", "File Types", "Scan Settings", "Folders"}));
    EXPECT_TRUE(StartChecked);
    QTreeWidgetItem *Node = NodeOf("Wizard Pictures");
    ASSERT_NE(Node, nullptr);
    EXPECT_EQ(Node->parent(), NodeOf("Folder"));
    TIGProject *P = GetProjectFromNode(Node);
    ASSERT_NE(P, nullptr);
    EXPECT_NE(P->Status(), psStopped);
    // Up to 60 s; on failure the status is printed as a number.
    ASSERT_TRUE(WaitFor([&] { return P->Status() == psFinished; }, 60000)) << int(P->Status());
    // Each picture is requested exactly once.
    EXPECT_EQ(Server.RequestCount("/wiz/p1.jpg"), 1);
    EXPECT_EQ(Server.RequestCount("/wiz/p2.jpg"), 1);
    const QString Dest = AddPathSlash(DefDestDir) + "Wizard Pictures/";
    EXPECT_EQ(P->DestinationDir(), Dest);
    EXPECT_EQ(ReadFileBytes(Dest + "p1.jpg"), Picture);
    EXPECT_EQ(ReadFileBytes(Dest + "p2.jpg"), Picture);
    EXPECT_EQ(P->FileCount(), 2);
    CloseWindow();
}

// A link dropped while the wizard is open makes no second wizard and no
// project; the status bar says it was not used.
TEST_F(WizardCallers, DropWhileTheWizardIsOpenIsReportedNotLost)
{
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    int Wizards = 0;
    QString Said;
    WhenModalShown([&](QWidget *W) {
        auto *Wizard = qobject_cast<TfrmNewProjectWizard *>(W);
        ASSERT_NE(Wizard, nullptr);
        // Dropped while the wizard is modal, from inside the callback.
        Window->DropURLTargetDrop("127.0.0.1:1/second", "Second");
        // The result is not asserted: Said is checked after the wizard closes, where an empty text
        // fails the test.
        WaitFor([&] { return !StatusText(1).isEmpty(); }, 5000);
        Said = StatusText(1);
        // Counts visible wizards among the top-level widgets; exactly one may exist.
        for (QWidget *Top : QApplication::topLevelWidgets())
            if (qobject_cast<TfrmNewProjectWizard *>(Top) && Top->isVisible())
                ++Wizards;
        EXPECT_EQ(QApplication::activeModalWidget(), Wizard);
        Wizard->edtStartUrl->setText("http://127.0.0.1:1/first");
        Wizard->edtTitle->setText("First");
        Wizard->cbStartImmediately->setChecked(false);
        Wizard->btnFinish->click();
    });
    Window->actNew->trigger();
    EXPECT_EQ(Wizards, 1);
    EXPECT_EQ(Said, "The new-project wizard is open: \"http://127.0.0.1:1/second\" was not used.");
    // Gives any delayed handling of the drop time to act before the project count is read.
    QTest::qWait(300);
    EXPECT_EQ(Window->Projects()->Count(), 1);
    EXPECT_NE(NodeOf("First"), nullptr);
    EXPECT_EQ(NodeOf("Second"), nullptr);
    CloseWindow();
}

TEST_F(WizardCallers, DroppedLinkOpensTheWizardWithItsDropBox)
{
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    bool OnTop = false, DropBoxShown = false;
    QString Url;
    WhenModalShown([&](QWidget *W) {
        auto *Wizard = qobject_cast<TfrmNewProjectWizard *>(W);
        ASSERT_NE(Wizard, nullptr);
        OnTop = Wizard->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        DropBoxShown = Wizard->cbUseWizardWhenDropUrl->isVisible();
        Url = Wizard->edtStartUrl->text();
        // The box switches the setting at once, even when the wizard is then cancelled.
        Wizard->cbUseWizardWhenDropUrl->click();
        Wizard->btnFinish->click();
    });
    Window->DropURLTargetDrop("127.0.0.1:1/dropped", "Dropped");
    // The node may appear only after the callback returns, so the test waits for it.
    ASSERT_TRUE(WaitFor([&] { return NodeOf("Dropped") != nullptr; }));
    EXPECT_TRUE(OnTop);
    EXPECT_TRUE(DropBoxShown);
    EXPECT_EQ(Url, "http://127.0.0.1:1/dropped");
    EXPECT_FALSE(UseWizardWhenDropUrl);
    // The dropped project is placed under the folder captioned "{ Drop Basket }".
    EXPECT_EQ(NodeOf("Dropped")->parent()->text(0), "{ Drop Basket }");
    CloseWindow();
}

} // namespace
