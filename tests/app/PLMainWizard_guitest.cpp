// The new-project wizard from the window: the New command and dropped links.

#include "../app/ModalDriver.h"
#include "MainWindowFixture.h"
#include "NewProjectWizard.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

namespace
{

class WizardCallers : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        UseWizardWhenDropUrl = true;
        StartDroppedProjectsImmediately = false;
        DefDropProjectFolder.clear();
    }
};

TEST_F(WizardCallers, NewCommandInsertsUnderTheNearestFolderWithTheCommandsSuspended)
{
    const int32_t Index = MakeProjectFile("Inside", "http://127.0.0.1:1/");
    ASSERT_TRUE(WriteFileBytes(ProjectsDir + "prj_tree",
                               "/pr/\r\n\t/f/+Folder\r\n\t\t/p/" + Hex(Index).toUtf8() + "\r\n"));
    StartWindow();
    ASSERT_TRUE(WaitFor([&] { return !Window->tmStart->isActive(); }));
    Window->tvProjects->setCurrentItem(NodeOf("Inside"));
    bool Suspended = false;
    WhenModalShown([&](QWidget *W) {
        auto *Wizard = qobject_cast<TfrmNewProjectWizard *>(W);
        ASSERT_NE(Wizard, nullptr);
        Suspended = !Window->actStart->isEnabled() && !Window->actNew->isEnabled();
        Wizard->edtStartUrl->setText("http://127.0.0.1:1/new");
        Wizard->edtTitle->setText("Made");
        Wizard->cbStartImmediately->setChecked(false);
        Wizard->btnFinish->click();
    });
    Window->actNew->trigger();
    EXPECT_TRUE(Suspended);
    QTreeWidgetItem *Node = NodeOf("Made");
    ASSERT_NE(Node, nullptr);
    EXPECT_EQ(Node->parent(), NodeOf("Folder"));
    EXPECT_EQ(Window->tvProjects->currentItem(), Node);
    EXPECT_TRUE(Window->actNew->isEnabled());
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
    ASSERT_TRUE(WaitFor([&] { return NodeOf("Dropped") != nullptr; }));
    EXPECT_TRUE(OnTop);
    EXPECT_TRUE(DropBoxShown);
    EXPECT_EQ(Url, "http://127.0.0.1:1/dropped");
    EXPECT_FALSE(UseWizardWhenDropUrl);
    EXPECT_EQ(NodeOf("Dropped")->parent()->text(0), "{ Drop Basket }");
    CloseWindow();
}

} // namespace
