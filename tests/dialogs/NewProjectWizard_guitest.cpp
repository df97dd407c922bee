/*
 * Tests the new-project wizard run through RunNewProjectWizard. TFakeWindow takes the place of the
 * global MainWindow and records the passwords and project downloads the wizard asks of it.
 * WizardTest points the templates and projects folders at a temporary folder and sets DefDestDir,
 * CreateSubfolders and the stored size limits. It also clears the clipboard, so every run starts
 * from known global settings. Run arms WhenModalShown before calling RunNewProjectWizard. Its
 * callback drives the open wizard and then clicks Finish or Cancel, and the returned project is
 * owned by the test through unique_ptr.
 */
#include "../app/ModalDriver.h"
#include "FakeOpener.h"
#include "GeneralHelpers.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "IGUtilsMimeList.h"
#include "MainWindowIntf.h"
#include "NewProjectWizard.h"
#include "RecordingUserSeam.h"
#include "UrlHelpers.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPushButton>
#include <QSet>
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
    // Sets the global MainWindow that the wizard calls into. The destructor sets it to null rather
    // than to any earlier value, so only one such window may live at a time.
    TFakeWindow() { MainWindow = this; }
    ~TFakeWindow() override { MainWindow = nullptr; }
    void SetSitePassword(const QString &Url, const QString &UserName, const QString &Password) override
    {
        // Appends one entry of [Url, UserName, Password] per call, so a test can count the calls
        // and read each field.
        Stored << QStringList{Url, UserName, Password};
    }
    void GetSitePassword(const QString &, QString &UserName, QString &Password) const override
    {
        // Always reports no saved log-in for any address.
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
        // -1 for all four stored limits is the baseline. TemplatesApplyOnlyWhileSelected sets them
        // to 1 to 4 to see when they are applied.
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
        // ASSERT_NE inside the callback returns only from the callback. Otherwise Drive runs
        // first, and then one of the two buttons ends the wizard.
        WhenModalShown([&](QWidget *W) {
            auto *Wizard = qobject_cast<TfrmNewProjectWizard *>(W);
            ASSERT_NE(Wizard, nullptr);
            Drive(Wizard);
            (Finish ? Wizard->btnFinish : Wizard->btnCancel)->click();
        });
        bool Start = true;
        // Start is passed by reference as an in-out flag. Its value after the call is not checked
        // here.
        return std::unique_ptr<TIGProject>(RunNewProjectWizard(Url, Start, QString(), false, false));
    }
    void MakeTemplate(const QString &Name, int Depth, int32_t MinW)
    {
        // A settings object with only scan depth and minimum width changed from their defaults,
        // saved under Name in the templates folder.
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
    // An address ending in .plprj is handed to DownloadProject with "wizard" as the referer, and
    // no project is returned.
    auto P = Run("127.0.0.1:9/x.plprj", [](TfrmNewProjectWizard *) {});
    EXPECT_EQ(P, nullptr);
    EXPECT_EQ(Window.Downloads, QStringList{"http://127.0.0.1:9/x.plprj wizard"});
}

TEST_F(WizardTest, EmptyTemplateListIsSkippedBothWays)
{
    // With no templates, page 1 is skipped. Next from page 0 lands on page 2, whose title counts
    // from 1 as "3 of 5", and Back from there returns to 0.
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
    // The template's depth 7 and width 321 differ from the stored limits set below, so the checks
    // can tell which source each value came from.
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
        // Coming back to page 1 rebuilds the template list with nothing selected. The depth 7
        // shown on page 3 stays in the control, so Finish takes 7 from there while MinWidth keeps
        // its default.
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
    // With the template still selected at Finish, its settings are applied and then the stored
    // limits on top. MinWidth ends as 3, not 321, and the name is remembered in LastUsedTemplate.
    EXPECT_EQ(Q->Settings()->MinWidth(), 3);
    EXPECT_EQ(LastUsedTemplate, "Deep");
}

TEST_F(WizardTest, ASecondWizardIsRefused)
{
    auto P = Run("http://example.test/", [](TfrmNewProjectWizard *W) {
        bool Start = true;
        // While a wizard is open, frmNewProjectWizard points at it and a second call returns null
        // without replacing it. After the first run ends, the global is null again.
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
        // The box is filled from the clipboard some time after the text changes, so the test polls
        // for up to 2000 ms instead of checking at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !W->edtStartUrl->text().isEmpty(); }, 2000));
        EXPECT_EQ(W->edtStartUrl->text(), "www.example.test");
    });
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->StartUrls()->Strings(0), "http://www.example.test");
}

TEST_F(WizardTest, TheScanDepthIsOneSpinBoxThatTakesTyping)
{
    auto P = Run("http://example.test/", [](TfrmNewProjectWizard *W) {
        W->btnNext->click();
        W->btnNext->click();
        // Two Next clicks from page 0 land on page 3 because the empty template page is skipped.
        ASSERT_EQ(W->PageIndex(), 3);
        // The only edit on the page is the spin box's own.
        QList<QLineEdit *> Edits;
        // Only visible edits are counted, since the page may hold hidden ones. The one left must
        // be the spin box's own editor, named edtScanDepth.
        for (QLineEdit *E : W->Notebook->currentWidget()->findChildren<QLineEdit *>())
            if (E->isVisible())
                Edits << E;
        ASSERT_EQ(Edits.size(), 1);
        EXPECT_EQ(Edits[0]->objectName(), "edtScanDepth");
        EXPECT_EQ(Edits[0]->parentWidget(), W->udScanDepth);
        EXPECT_EQ(Edits[0]->text(), "3");

        // Whole site: "All Pages", nothing to type; cleared: 3 again.
        W->cbScanWholeWebsite->click();
        // Ticking whole site shows the spin box's special text "All Pages" and disables it.
        // Unticking shows the default depth 3 again.
        EXPECT_EQ(Edits[0]->text(), "All Pages");
        EXPECT_FALSE(W->udScanDepth->isEnabled());
        W->cbScanWholeWebsite->click();
        EXPECT_EQ(Edits[0]->text(), "3");
        EXPECT_TRUE(W->udScanDepth->isEnabled());

        // Depth 0 is a number like any other.
        W->udScanDepth->setFocus();
        // selectAll before typing makes the keys replace the text rather than append to it. Typing
        // "0" must give value 0, not the whole-site text.
        W->udScanDepth->selectAll();
        QTest::keyClicks(Edits[0], "0");
        EXPECT_EQ(Edits[0]->text(), "0");
        EXPECT_EQ(W->udScanDepth->value(), 0);
        W->udScanDepth->selectAll();
        QTest::keyClicks(Edits[0], "12");
        EXPECT_EQ(W->udScanDepth->value(), 12);
    });
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->Settings()->ScanDepth(), 12);
}

TEST_F(WizardTest, TheFolderPickerStartsInAnExistingFolderNeverTheWorkingDirectory)
{
    const QString Home = FTemp.filePath("home"), Work = FTemp.filePath("work");
    QDir().mkpath(Home);
    QDir().mkpath(Work + "/relative");
    QDir().mkpath(DefDestDir + "Kept");
    // HOME and the working folder are pointed at their own folders. A picker that fell back to
    // either of them would show Home or Work, which the checks rule out.
    const QByteArray SavedHome = qgetenv("HOME");
    const QString SavedWork = QDir::currentPath();
    qputenv("HOME", QFile::encodeName(Home));
    QDir::setCurrent(Work);
    const QString Dest = QDir::cleanPath(DefDestDir);
    const struct {
        QString Text;
        QString Expected;
    } Cases[] = {
        {"", Dest}, // the project's own folder, not made yet
        {DefDestDir + "Kept/", Dest + "/Kept"},
        {"relative", Dest},
    };
    Run(
        "http://example.test/",
        [&](TfrmNewProjectWizard *W) {
            // Three Next clicks, with the empty template page skipped, reach the page with the
            // destination box.
            for (int i = 0; i < 3; ++i)
                W->btnNext->click();
            auto *Edit = W->findChild<QLineEdit *>("edtDestDir");
            auto *Browse = W->findChild<QPushButton *>("btnDestDir");
            ASSERT_TRUE(Edit && Browse);
            ASSERT_TRUE(Edit->isVisible());
            for (const auto &Case : Cases) {
                SCOPED_TRACE(Case.Text.toStdString());
                // The empty case keeps the box as the wizard filled it, which starts with
                // DefDestDir. That project folder does not exist yet, so the picker opens in
                // DefDestDir itself. A relative name also opens there, even though Work/relative
                // exists.
                if (!Case.Text.isEmpty())
                    Edit->setText(Case.Text);
                else
                    EXPECT_TRUE(Edit->text().startsWith(DefDestDir)) << Edit->text().toStdString();
                QString Shown;
                // Armed before Browse is clicked because the picker opens inside that click. Any
                // dialog is closed, but the folder is recorded only from a QFileDialog, so any
                // other dialog leaves Shown empty and fails the check.
                WhenModalShown([&](QWidget *Dialog) {
                    if (auto *Files = qobject_cast<QFileDialog *>(Dialog))
                        Shown = Files->directory().absolutePath();
                    Dialog->close();
                });
                Browse->click();
                EXPECT_EQ(Shown, Case.Expected);
                EXPECT_NE(Shown, Work);
            }
        },
        false);
    // The working folder and HOME are put back only after Run returns, so nothing else in this
    // test runs with the redirected values.
    QDir::setCurrent(SavedWork);
    qputenv("HOME", SavedHome);
}

TEST_F(WizardTest, TheAddressLinkTellsWhenTheDesktopCannotOpenIt)
{
    TRecordingUserSeam Seam;
    TFakeOpener Opener(3, "no method available");
    QString Link;
    Run(
        "http://example.test/",
        [&](TfrmNewProjectWizard *W) {
            auto *Label = W->findChild<QLabel *>("lblStartUrl");
            ASSERT_TRUE(Label);
            Link = Label->text().section('"', 1, 1);
            ASSERT_TRUE(Link.startsWith("https://"));
            // The signal is emitted directly, as a click on the link would emit it. Run is given
            // false, so the wizard ends by Cancel and no project is kept.
            Q_EMIT Label->linkActivated(Link);
            // Told while the wizard stays open.
            ASSERT_TRUE(testutil::WaitFor([&] { return !Seam.Shown.isEmpty(); }));
            EXPECT_TRUE(W->isVisible());
        },
        false);
    EXPECT_EQ(Opener.Calls(), QStringList{Link});
    ASSERT_EQ(Seam.Shown.size(), 1);
    // The message quotes the link and adds the opener's own error text after "xdg-open: ".
    EXPECT_EQ(Seam.Shown[0].Text,
              "The desktop could not open \"" + Link + "\": xdg-open: no method available");
}

TEST_F(WizardTest, AFileTypeGroupShowsAndSetsItsTypes)
{
    // The first group with several types, and its first type checked alone.
    QTreeWidget Probe;
    // Fills a separate tree the same way the wizard fills its list, to learn the groups and their
    // MIME types from column 1 without opening the wizard.
    FillMimeListView(&Probe, true);
    int Group = 0;
    // Stops at the first group with at least two types. ASSERT_LT fails the test if no group has
    // two.
    while (Group < Probe.topLevelItemCount() && Probe.topLevelItem(Group)->childCount() < 2)
        ++Group;
    ASSERT_LT(Group, Probe.topLevelItemCount());
    QStringList Types;
    for (int i = 0; i < Probe.topLevelItem(Group)->childCount(); ++i)
        Types << Probe.topLevelItem(Group)->child(i)->text(1);
    // Only the group's first type is remembered as last used, so the wizard opens with the group
    // partly checked.
    LastUsedMime = Types[0];

    auto P = Run("http://example.test/", [&](TfrmNewProjectWizard *W) {
        W->btnNext->click();
        ASSERT_EQ(W->PageIndex(), 2);
        QTreeWidget *List = W->lvMimeTypes;
        QTreeWidgetItem *Cat = List->topLevelItem(Group);
        EXPECT_EQ(Cat->checkState(0), Qt::PartiallyChecked);
        for (int i = 1; i < Cat->childCount(); ++i)
            Cat->child(i)->setCheckState(0, Qt::Checked);
        EXPECT_EQ(Cat->checkState(0), Qt::Checked);
        Cat->child(0)->setCheckState(0, Qt::Unchecked);
        EXPECT_EQ(Cat->checkState(0), Qt::PartiallyChecked);
        for (int i = 1; i < Cat->childCount(); ++i)
            Cat->child(i)->setCheckState(0, Qt::Unchecked);
        EXPECT_EQ(Cat->checkState(0), Qt::Unchecked);

        // Space on a group checks all of its types, again clears them all.
        Cat->child(1)->setCheckState(0, Qt::Checked);
        List->setFocus();
        List->setCurrentItem(Cat);
        // Space on the group row sets every type from a mixed state to checked. A second Space
        // clears them all.
        QTest::keyClick(List, Qt::Key_Space);
        EXPECT_EQ(Cat->checkState(0), Qt::Checked);
        for (int i = 0; i < Cat->childCount(); ++i)
            EXPECT_EQ(Cat->child(i)->checkState(0), Qt::Checked) << i;
        QTest::keyClick(List, Qt::Key_Space);
        EXPECT_EQ(Cat->checkState(0), Qt::Unchecked);
        for (int i = 0; i < Cat->childCount(); ++i)
            EXPECT_EQ(Cat->child(i)->checkState(0), Qt::Unchecked) << i;

        // "Clear All" and "Select All" leave every group in step.
        W->btnDeselectAll->click();
        EXPECT_EQ(Cat->checkState(0), Qt::Unchecked);
        Cat->child(0)->setCheckState(0, Qt::Checked);
        EXPECT_EQ(Cat->checkState(0), Qt::PartiallyChecked);
        W->btnSelectAll->click();
        for (int i = 0; i < List->topLevelItemCount(); ++i)
            EXPECT_EQ(List->topLevelItem(i)->checkState(0), Qt::Checked) << i;
        W->btnDeselectAll->click();
        // Checking the group box itself must check every type under it. After "Clear All", those
        // types alone are what the project keeps, compared as sorted lists below.
        Cat->setCheckState(0, Qt::Checked);
    });
    ASSERT_NE(P, nullptr);
    QStringList Wanted = P->Settings()->MimeTypes()->ToStringList();
    Wanted.sort();
    Types.sort();
    EXPECT_EQ(Wanted, Types);
}

// Every change of a group's box reaches the screen at once, whatever set
// it: "Clear All" after the types were ticked one by one, a single type,
// "Select All", a group itself.
TEST_F(WizardTest, FileTypeGroupBoxesFollowEveryChangeAtOnce)
{
    QTreeWidget Probe;
    FillMimeListView(&Probe, true);
    QStringList Every;
    for (int g = 0; g < Probe.topLevelItemCount(); ++g)
        for (int i = 0; i < Probe.topLevelItem(g)->childCount(); ++i)
            Every << Probe.topLevelItem(g)->child(i)->text(1);
    ASSERT_GE(Probe.topLevelItemCount(), 3);
    // Every type is remembered as last used, so every group opens fully checked, which the
    // ASSERT_EQ on Shown confirms.
    LastUsedMime = Every.join(',');

    Run(
        "http://example.test/",
        [&](TfrmNewProjectWizard *W) {
            W->btnNext->click();
            ASSERT_EQ(W->PageIndex(), 2);
            QTreeWidget *List = W->lvMimeTypes;
            // Lets the first paints finish before the filter is installed, so only paints caused
            // by each step are collected.
            QTest::qWait(50);
            // What is painted, and which rows the view is told of.
            struct TPaints : QObject {
                QRegion Painted;
                // Adds each paint region of the viewport to Painted. It returns false so the view
                // still paints normally.
                bool eventFilter(QObject *, QEvent *E) override
                {
                    if (E->type() == QEvent::Paint)
                        Painted += static_cast<QPaintEvent *>(E)->region();
                    return false;
                }
            } Paints;
            List->viewport()->installEventFilter(&Paints);
            QSet<QTreeWidgetItem *> Told;
            const auto Connection = QObject::connect(List->model(), &QAbstractItemModel::dataChanged,
                                                     [&](const QModelIndex &From, const QModelIndex &To) {
                                                         // siblingAtRow keeps the parent of From, so each row
                                                         // in the changed range is taken at the same tree
                                                         // level.
                                                         for (int r = From.row(); r <= To.row(); ++r)
                                                             Told
                                                                 << List->itemFromIndex(From.siblingAtRow(r));
                                                     });
            QList<Qt::CheckState> Shown;
            for (int g = 0; g < List->topLevelItemCount(); ++g)
                Shown << List->topLevelItem(g)->checkState(0);
            ASSERT_EQ(Shown.count(Qt::Checked), List->topLevelItemCount());

            QTreeWidgetItem *First = List->topLevelItem(0);
            ASSERT_GE(First->childCount(), 2);
            // The counters are reset after the 20 ms wait, so the paints and notices from making
            // the row current are not counted as part of the step.
            auto Space = [&](QTreeWidgetItem *Item) {
                List->setFocus();
                List->setCurrentItem(Item);
                QTest::qWait(20);
                Paints.Painted = QRegion();
                Told.clear();
                QTest::keyClick(List, Qt::Key_Space);
            };
            const struct {
                const char *Name;
                std::function<void()> Act;
                std::function<Qt::CheckState(int Group)> Expected;
            } Steps[] = {
                {"Clear All", [&] { W->btnDeselectAll->click(); }, [](int) { return Qt::Unchecked; }},
                {"a single type", [&] { Space(First->child(1)); },
                 [](int g) { return g == 0 ? Qt::PartiallyChecked : Qt::Unchecked; }},
                {"Select All", [&] { W->btnSelectAll->click(); }, [](int) { return Qt::Checked; }},
                {"a single type again", [&] { Space(First->child(1)); },
                 [](int g) { return g == 0 ? Qt::PartiallyChecked : Qt::Checked; }},
                {"Clear All again", [&] { W->btnDeselectAll->click(); }, [](int) { return Qt::Unchecked; }},
                {"a group", [&] { Space(First); },
                 [](int g) { return g == 0 ? Qt::Checked : Qt::Unchecked; }},
            };
            for (const auto &Step : Steps) {
                SCOPED_TRACE(Step.Name);
                Paints.Painted = QRegion();
                Told.clear();
                Step.Act();
                QTest::qWait(50);
                int Repainted = 0;
                for (int g = 0; g < List->topLevelItemCount(); ++g) {
                    QTreeWidgetItem *Group = List->topLevelItem(g);
                    EXPECT_EQ(Group->checkState(0), Step.Expected(g)) << g;
                    // Only groups whose state differs from the one last recorded must have been
                    // told of and repainted. Shown is then updated for the next step.
                    if (Group->checkState(0) == Shown[g])
                        continue;
                    Shown[g] = Group->checkState(0);
                    EXPECT_TRUE(Told.contains(Group)) << g;
                    const QRect Row = List->visualItemRect(Group);
                    // A row scrolled outside the viewport needs no paint, so it is not checked or
                    // counted.
                    if (!Row.intersects(List->viewport()->rect()))
                        continue;
                    // Subtracting everything painted from the row's rectangle must leave nothing,
                    // i.e. the whole row was repainted and not just part of it.
                    EXPECT_TRUE(QRegion(Row).subtracted(Paints.Painted).isEmpty()) << g;
                    ++Repainted;
                }
                // Each step changes at least one visible group, so a step with no repainted group
                // means the screen did not follow.
                EXPECT_GT(Repainted, 0);
            }
            QObject::disconnect(Connection);
            List->viewport()->removeEventFilter(&Paints);
        },
        false);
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
