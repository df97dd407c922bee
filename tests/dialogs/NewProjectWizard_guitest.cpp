#include "../app/ModalDriver.h"
#include "GeneralHelpers.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "MainWindowIntf.h"
#include "NewProjectWizard.h"
#include "UrlHelpers.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>

namespace
{

// Stands in for the main window: remembers what the wizard asks of it.
class TFakeWindow : public TMainWindowIntf
{
public:
    TFakeWindow() { MainWindow = this; }
    ~TFakeWindow() override { MainWindow = nullptr; }
    void SetSitePassword(const QString &Url, const QString &UserName, const QString &Password) override
    {
        Stored << QStringList{Url, UserName, Password};
    }
    void GetSitePassword(const QString &, QString &UserName, QString &Password) const override
    {
        UserName.clear();
        Password.clear();
    }
    void DownloadProject(const QString &Url, const QString &Referer) override
    {
        Downloads << Url + " " + Referer;
    }
    void HidePlayer() override {}
    TDownloadManager *DownloadManager() const override { return nullptr; }
    const QTreeWidget *ProjectTree() const override { return nullptr; }
    TMultiStringList *SitePasswordList() const override { return nullptr; }

    QList<QStringList> Stored;
    QStringList Downloads;
};

class WizardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FTemp.isValid());
        FOldTemplates = TemplatesDir;
        FOldProjects = ProjectsDir;
        TemplatesDir = FTemp.filePath("templates/");
        ProjectsDir = FTemp.filePath("projects/");
        QDir().mkpath(TemplatesDir);
        QDir().mkpath(ProjectsDir);
        DefDestDir = FTemp.filePath("dest/");
        CreateSubfolders = true;
        MinSize = MaxSize = MinWidth = MinHeight = -1;
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override
    {
        TemplatesDir = FOldTemplates;
        ProjectsDir = FOldProjects;
    }
    // Runs the wizard; Drive works on the open wizard, then the wizard is finished.
    std::unique_ptr<TIGProject>
    Run(const QString &Url, const std::function<void(TfrmNewProjectWizard *)> &Drive, bool Finish = true)
    {
        WhenModalShown([&](QWidget *W) {
            auto *Wizard = qobject_cast<TfrmNewProjectWizard *>(W);
            ASSERT_NE(Wizard, nullptr);
            Drive(Wizard);
            (Finish ? Wizard->btnFinish : Wizard->btnCancel)->click();
        });
        bool Start = true;
        return std::unique_ptr<TIGProject>(RunNewProjectWizard(Url, Start, QString(), false, false));
    }
    void MakeTemplate(const QString &Name, int Depth, int32_t MinW)
    {
        TIGProjectSettings T;
        T.SetScanDepth(Depth);
        T.SetMinWidth(MinW);
        T.SaveToFile(TemplatesDir + Name);
    }

    QTemporaryDir FTemp;
    QString FOldTemplates, FOldProjects;
    TFakeWindow Window;
};

TEST_F(WizardTest, CredentialsInTheAddressGoToTheLogInBoxesAndThePasswordList)
{
    auto P = Run("user:pw@example.test/a", [](TfrmNewProjectWizard *W) {
        EXPECT_EQ(W->edtUserName->text(), "user");
        EXPECT_EQ(W->edtPassword->text(), "pw");
        EXPECT_TRUE(W->cbLogon->isChecked());
        EXPECT_TRUE(W->edtUserName->isEnabled());
    });
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->StartUrls()->Strings(0), "http://example.test/a");
    ASSERT_EQ(Window.Stored.size(), 1);
    EXPECT_EQ(UrlHostOf(Window.Stored[0][0]), "example.test");
    EXPECT_EQ(Window.Stored[0][1], "user");
    EXPECT_EQ(Window.Stored[0][2], "pw");
}

TEST_F(WizardTest, ProjectFileAddressesAreDownloadedNotMadeIntoProjects)
{
    auto P = Run("127.0.0.1:9/x.plprj", [](TfrmNewProjectWizard *) {});
    EXPECT_EQ(P, nullptr);
    EXPECT_EQ(Window.Downloads, QStringList{"http://127.0.0.1:9/x.plprj wizard"});
}

TEST_F(WizardTest, EmptyTemplateListIsSkippedBothWays)
{
    auto P = Run("http://example.test/", [](TfrmNewProjectWizard *W) {
        W->btnNext->click();
        EXPECT_EQ(W->PageIndex(), 2);
        EXPECT_EQ(W->windowTitle(), "New Project Wizard (3 of 5)");
        W->btnBack->click();
        EXPECT_EQ(W->PageIndex(), 0);
    });
    ASSERT_NE(P, nullptr);
}

TEST_F(WizardTest, TemplatesApplyOnlyWhileSelected)
{
    MakeTemplate("Deep", 7, 321);
    MinSize = 1;
    MaxSize = 2;
    MinWidth = 3;
    MinHeight = 4;
    // Chosen, shown on the later pages, then the list is rebuilt on the way back.
    auto P = Run("http://example.test/", [](TfrmNewProjectWizard *W) {
        W->btnNext->click();
        ASSERT_EQ(W->PageIndex(), 1);
        W->lvTemplates->setCurrentItem(W->lvTemplates->topLevelItem(0));
        W->btnNext->click();
        W->btnNext->click();
        EXPECT_EQ(W->udScanDepth->value(), 7);
        W->btnBack->click();
        W->btnBack->click();
        EXPECT_EQ(W->PageIndex(), 1);
        EXPECT_TRUE(W->lvTemplates->selectedItems().isEmpty());
    });
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->Settings()->ScanDepth(), 7);                              // from the controls
    EXPECT_EQ(P->Settings()->MinWidth(), TIGProjectSettings().MinWidth()); // no template, no stored sizes

    // Selected at Finish: the template and then the stored sizes.
    auto Q = Run("http://example.test/", [](TfrmNewProjectWizard *W) {
        W->btnNext->click();
        W->lvTemplates->setCurrentItem(W->lvTemplates->topLevelItem(0));
    });
    ASSERT_NE(Q, nullptr);
    EXPECT_EQ(Q->Settings()->MinWidth(), 3);
    EXPECT_EQ(LastUsedTemplate, "Deep");
}

TEST_F(WizardTest, ASecondWizardIsRefused)
{
    auto P = Run("http://example.test/", [](TfrmNewProjectWizard *W) {
        bool Start = true;
        EXPECT_EQ(RunNewProjectWizard("http://other.test/", Start, QString(), false, false), nullptr);
        EXPECT_EQ(frmNewProjectWizard, W);
    });
    EXPECT_NE(P, nullptr);
    EXPECT_EQ(frmNewProjectWizard, nullptr);
}

TEST_F(WizardTest, ClipboardFillsTheEmptyAddressBox)
{
    auto P = Run(QString(), [](TfrmNewProjectWizard *W) {
        EXPECT_TRUE(W->edtStartUrl->text().isEmpty());
        QGuiApplication::clipboard()->setText("www.example.test");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !W->edtStartUrl->text().isEmpty(); }, 2000));
        EXPECT_EQ(W->edtStartUrl->text(), "www.example.test");
    });
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->StartUrls()->Strings(0), "http://www.example.test");
}

TEST_F(WizardTest, CancelledAdvancedPropertiesLeaveNoProject)
{
    WhenModalShown([](QWidget *W) {
        auto *Wizard = qobject_cast<TfrmNewProjectWizard *>(W);
        Wizard->cbAdvancedProperties->setChecked(true);
        // The settings dialog comes next: cancel it.
        WhenModalShown([](QWidget *Settings) { QMetaObject::invokeMethod(Settings, "reject"); });
        Wizard->btnFinish->click();
    });
    bool Start = true;
    EXPECT_EQ(RunNewProjectWizard("http://example.test/", Start, QString(), false, false), nullptr);
}

} // namespace
