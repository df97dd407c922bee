/*
 * Tests the program settings dialog and the project folder picker against the global settings they
 * read and write. The ProgramOptions fixture copies ProxySettings and both data folder globals in
 * SetUp and restores them in TearDown. Other globals, HOME and the working directory are saved and
 * restored inside the test that changes them. LoadSettings(n) fills the form from the globals and
 * opens page n, StoreSettings or OK writes the values back, and WhenModalShown handlers answer the
 * dialogs the form opens. SampleTree builds a project tree like the main window's for the folder
 * picker tests.
 */
#include "../app/ModalDriver.h"
#include "FakeOpener.h"
#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "MainWindowIntf.h"
#include "ProgramSettingsDialog.h"
#include "RecordingUserSeam.h"
#include "SelectProjectFolder.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace
{

// Stored proxy settings for one test, put back afterwards.
class ProgramOptions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test may change these globals freely, because TearDown puts the copies back.
        FSaved = ProxySettings;
        FSavedAppDataDir = AppDataDir;
        FSavedNewAppDataDir = NewAppDataDir;
    }
    void TearDown() override
    {
        ProxySettings = FSaved;
        AppDataDir = FSavedAppDataDir;
        NewAppDataDir = FSavedNewAppDataDir;
    }
    void SetProxy(int Kind, int Port, int Version, const QString &User, const QString &Password)
    {
        ProxySettings.UseProxy = Kind;
        ProxySettings.Host = "proxy.test";
        ProxySettings.Port = Port;
        ProxySettings.Version = Version;
        ProxySettings.UserID = User;
        // An empty password is stored as a null string, and any other password in its scrambled
        // form, as the form is expected to read it.
        ProxySettings.Password = Password.isEmpty() ? QString() : ScrambleText(Password, PasswordScrambleKey);
    }

    TProxySettings FSaved;
    QString FSavedAppDataDir, FSavedNewAppDataDir;
};

TEST_F(ProgramOptions, OpeningAndOkKeepEveryStoredProxyValue)
{
    // Each kind that can carry a user or password keeps it; ports above 32767 too.
    const struct {
        int kind, port, version;
    } cases[] = {{1, 60000, 0}, {2, 1080, 0}, {2, 1081, 1}, {2, 65535, 2}, {0, 8080, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(QString("kind %1 version %2").arg(c.kind).arg(c.version).toStdString());
        SetProxy(c.kind, c.port, c.version, "joe", "secret");
        const TProxySettings Before = ProxySettings;
        TfrmProgramSettings Form;
        // Page 3 holds the proxy controls, and LoadSettings must leave it current.
        Form.LoadSettings(3);
        EXPECT_EQ(Form.pglOptions->currentIndex(), 3);
        Form.StoreSettings();
        EXPECT_EQ(ProxySettings.UseProxy, Before.UseProxy);
        EXPECT_EQ(ProxySettings.Port, Before.Port);
        EXPECT_EQ(ProxySettings.Version, Before.Version);
        EXPECT_EQ(ProxySettings.UserID, "joe");
        EXPECT_EQ(UnscrambleText(ProxySettings.Password, PasswordScrambleKey), "secret");
    }
}

TEST_F(ProgramOptions, ProxyKindAndVersionRules)
{
    // With kind 1, the password field is enabled and the stored port is shown as it is.
    SetProxy(1, 1080, 0, "joe", "secret");
    TfrmProgramSettings Form;
    Form.LoadSettings(3);
    Form.show();
    EXPECT_TRUE(Form.edtProxyPassword->isEnabled());
    EXPECT_EQ(Form.udProxyPort->value(), 1080);

    // SOCKS 4 carries a user name but no password.
    Form.rbSocksProxy->click();
    EXPECT_EQ(Form.edtProxyUser->text(), "joe");
    EXPECT_EQ(Form.edtProxyPassword->text(), "");
    EXPECT_FALSE(Form.edtProxyPassword->isEnabled());
    EXPECT_TRUE(Form.cbxProxyVersion->isEnabled());

    // The port follows the kind only from one default to the other.
    Form.rbHttpProxy->click();
    // Here 3128 is the HTTP default and 1080 the SOCKS default, so each switch between defaults
    // swaps them.
    EXPECT_EQ(Form.udProxyPort->value(), 3128);
    EXPECT_FALSE(Form.cbxProxyVersion->isEnabled());
    Form.rbSocksProxy->click();
    EXPECT_EQ(Form.udProxyPort->value(), 1080);
    Form.udProxyPort->setValue(8080);
    Form.rbHttpProxy->click();
    Form.rbSocksProxy->click();
    // 8080 matches neither default, so switching kinds back and forth keeps it.
    EXPECT_EQ(Form.udProxyPort->value(), 8080);

    Form.rbDirectConnection->click();
    EXPECT_FALSE(Form.edtProxyHost->isEnabled());
    Form.StoreSettings();
    EXPECT_EQ(ProxySettings.UseProxy, 0);
}

TEST_F(ProgramOptions, DataFolderChangesWaitForTheNextStartAndMustBeUsable)
{
    QTemporaryDir Temp;
    AppDataDir = Temp.filePath("current/");
    NewAppDataDir = Temp.filePath("pending/");
    TfrmProgramSettings Form;
    Form.LoadSettings(6);
    // The field shows the pending folder rather than the current one.
    EXPECT_EQ(Form.edtAppDataDir->text(), NewAppDataDir);
    // Typing the current folder back does not withdraw the pending change.
    Form.edtAppDataDir->setText(AppDataDir);
    Form.show();
    QTest::mouseClick(Form.btnOk, Qt::LeftButton);
    EXPECT_EQ(Form.result(), QDialog::Accepted);
    EXPECT_EQ(NewAppDataDir, Temp.filePath("pending/"));

    // A folder that cannot be made keeps the dialog open on the System page.
    ASSERT_TRUE(QFile(Temp.filePath("file")).open(QIODevice::WriteOnly));
    TfrmProgramSettings Second;
    Second.LoadSettings(0);
    // The result is set to Rejected first, so Accepted could only come from the OK click.
    Second.setResult(QDialog::Rejected);
    Second.edtAppDataDir->setText(Temp.filePath("file/sub/"));
    Second.show();
    QTest::mouseClick(Second.btnOk, Qt::LeftButton);
    EXPECT_EQ(Second.result(), QDialog::Rejected);
    EXPECT_EQ(Second.pglOptions->currentIndex(), 6);
    EXPECT_EQ(NewAppDataDir, Temp.filePath("pending/"));
}

// The drop basket page's Reset says what it resets and, once confirmed, asks
// for the basket's place to be forgotten as well; Cancel forgets nothing.
TEST_F(ProgramOptions, DropBasketResetSaysWhatItResetsAndForgetsThePlaceOnOk)
{
    const QString SavedFolder = DefDropProjectFolder;
    const bool SavedWizard = UseWizardWhenDropUrl;
    const struct {
        const char *Name;
        bool Reset, Ok;
        bool Forgotten;
    } Cases[] = {
        {"reset and OK", true, true, true},
        {"reset and Cancel", true, false, false},
        {"OK alone", false, true, false},
    };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(Case.Name);
        DefDropProjectFolder = "Pictures/Dropped";
        UseWizardWhenDropUrl = false;
        // Forgotten starts as the opposite of the expected value, so the check fails unless
        // ShowProgramSettings writes it.
        bool Forgotten = !Case.Forgotten;
        WhenModalShown([&](QWidget *Dialog) {
            auto *Reset = Dialog->findChild<QPushButton *>("Button1");
            ASSERT_TRUE(Reset);
            EXPECT_EQ(Reset->text(), "&Reset Folder, Wizard and Basket Place");
            EXPECT_TRUE(Reset->isVisible());
            if (Case.Reset) {
                Reset->click();
                EXPECT_EQ(Dialog->findChild<QLineEdit *>("edtDefDropProjectFolder")->text(),
                          "{ Drop Basket }");
            }
            Dialog->findChild<QPushButton *>(Case.Ok ? "btnOk" : "btnCancel")->click();
        });
        // Page 5 is the drop basket page, and the call returns true only when the dialog ends with
        // OK.
        EXPECT_EQ(ShowProgramSettings(5, nullptr, &Forgotten), Case.Ok);
        EXPECT_EQ(Forgotten, Case.Forgotten);
        EXPECT_EQ(DefDropProjectFolder, Case.Reset && Case.Ok ? "{ Drop Basket }" : "Pictures/Dropped");
        EXPECT_EQ(UseWizardWhenDropUrl, Case.Reset && Case.Ok);
    }
    DefDropProjectFolder = SavedFolder;
    UseWizardWhenDropUrl = SavedWizard;
}

// Each folder picker is titled for what it picks and starts in a folder that
// exists.
TEST_F(ProgramOptions, FolderPickersStartInAnExistingFolderNeverTheWorkingDirectory)
{
    QTemporaryDir Temp;
    const QString Home = Temp.filePath("home"), Work = Temp.filePath("work");
    QDir().mkpath(Home);
    QDir().mkpath(Work + "/relative");
    QDir().mkpath(Temp.filePath("pictures"));
    // HOME and the working directory are changed for this test and restored at its end.
    const QByteArray SavedHome = qgetenv("HOME");
    const QString SavedWork = QDir::currentPath();
    qputenv("HOME", QFile::encodeName(Home));
    QDir::setCurrent(Work);
    TfrmProgramSettings Form;
    Form.LoadSettings(0);
    Form.show();
    const QString Dest = "Select destination folder", Thumbs = "Select thumbnail cache folder",
                  Data = "Select application data folder";
    // An existing folder opens as given without its trailing slash, and a missing subfolder falls
    // back to its existing parent "pictures". Empty text opens HOME. So does the relative path
    // "relative", even though it exists under the working directory.
    const struct {
        const char *Edit;
        QString Text;
        QString Expected;
        QString Title;
    } Cases[] = {
        {"edtDefDestDir", Temp.filePath("pictures/"), Temp.filePath("pictures"), Dest},
        {"edtDefDestDir", Temp.filePath("pictures/not yet/"), Temp.filePath("pictures"), Dest},
        {"edtThumbCacheDir", "", Home, Thumbs},
        {"edtAppDataDir", "relative", Home, Data},
    };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(std::string(Case.Edit) + " " + Case.Text.toStdString());
        auto *Edit = Form.findChild<QLineEdit *>(Case.Edit);
        // Each picker button is named after its edit field with "Button" appended.
        auto *Button = Form.findChild<QPushButton *>(QString(Case.Edit) + "Button");
        ASSERT_TRUE(Edit && Button);
        Edit->setText(Case.Text);
        QString Shown, Title;
        WhenModalShown([&](QWidget *Dialog) {
            // Shown is set only when a QFileDialog opens, so any other dialog leaves it empty and
            // fails the check.
            if (auto *Files = qobject_cast<QFileDialog *>(Dialog))
                Shown = Files->directory().absolutePath();
            Title = Dialog->windowTitle();
            // Closing the picker cancels it, so the edit field must keep the text it had.
            Dialog->close();
        });
        Button->click();
        EXPECT_EQ(Shown, Case.Expected);
        EXPECT_EQ(Title, Case.Title);
        EXPECT_EQ(Edit->text(), Case.Text) << "a cancelled picker changes nothing";
    }
    QDir::setCurrent(SavedWork);
    qputenv("HOME", SavedHome);
}

TEST_F(ProgramOptions, OpenAppDataFolderTellsWhenTheDesktopCannotOpenIt)
{
    QTemporaryDir Temp;
    AppDataDir = Temp.filePath("data/");
    QDir().mkpath(AppDataDir);
    TfrmProgramSettings Form;
    Form.LoadSettings(6);
    Form.show();
    // Button2 on page 6 asks the desktop to open the data folder through the fake opener.
    auto *Open = Form.findChild<QPushButton *>("Button2");
    ASSERT_TRUE(Open);
    // The opener fails once, with exit 3 and an error text, and succeeds once, with exit 0 and no
    // text.
    for (const int Exit : {3, 0}) {
        SCOPED_TRACE(Exit);
        TRecordingUserSeam Seam;
        TFakeOpener Opener(Exit, Exit ? "no method available" : "");
        Open->click();
        ASSERT_TRUE(Opener.WaitForCalls(1));
        EXPECT_EQ(Opener.Calls(), QStringList{AppDataDir});
        // A failure message gets up to 8000 ms to appear, and success gets 200 ms to confirm that
        // none appears.
        testutil::WaitFor([&] { return !Seam.Shown.isEmpty(); }, Exit ? 8000 : 200);
        ASSERT_EQ(Seam.Shown.size(), Exit ? 1 : 0);
        if (Exit)
            EXPECT_EQ(Seam.Shown[0].Text,
                      "The desktop could not open \"" + AppDataDir + "\": xdg-open: no method available");
    }
}

TEST_F(ProgramOptions, SlideshowDelayControlsStayInStep)
{
    TfrmProgramSettings Form;
    Form.LoadSettings(4);
    // The slider and the spin box follow each other both ways, and StoreSettings takes the value
    // into SlideshowPause.
    Form.tbDelay->setValue(25);
    EXPECT_EQ(Form.udDelay->value(), 25);
    Form.udDelay->setValue(7);
    EXPECT_EQ(Form.tbDelay->value(), 7);
    Form.StoreSettings();
    EXPECT_EQ(SlideshowPause, 7);
}

// A project tree as the main window keeps it.
QTreeWidget *SampleTree()
{
    // The tree holds a browser node and a "My Projects" root, with a "photos" folder under the
    // root and a project inside that folder.
    auto *Tree = new QTreeWidget;
    auto *Browser = new QTreeWidgetItem(QStringList{"{ Web Browser }"});
    SetTreeNodeData(Browser, ntBrowser);
    Tree->addTopLevelItem(Browser);
    auto *Root = new QTreeWidgetItem(QStringList{"My Projects"});
    SetTreeNodeData(Root, ntProjectRoot);
    Tree->addTopLevelItem(Root);
    auto *Photos = new QTreeWidgetItem(Root, QStringList{"photos"});
    SetTreeNodeData(Photos, ntFolder);
    auto *Project = new QTreeWidgetItem(Photos, QStringList{"A project"});
    // The project gets a plain data value instead of one of the node type constants used above,
    // and the picker must leave it out.
    SetTreeNodeData(Project, quintptr(0x1000));
    return Tree;
}

TEST(SelectProjectFolder, PathsFindFoldersIgnoringCaseAndMakeMissingOnes)
{
    // The unique_ptr owns the tree, and deleting the tree deletes all its items.
    std::unique_ptr<QTreeWidget> Tree(SampleTree());
    // "Photos/Cats" matches the existing "photos" regardless of case and keeps the missing "Cats"
    // as typed. Empty input gives "/", and the surrounding spaces of " photos " are trimmed.
    const struct {
        QString in, out;
    } cases[] = {
        {"Photos/Cats", "photos/Cats"},       {"/", "/"}, {"", "/"}, {" photos ", "photos"},
        {"New one/Deeper", "New one/Deeper"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        TfrmSelectProjectFolder Form;
        Form.Fill(Tree.get(), c.in);
        EXPECT_EQ(Form.SelectedPath(), c.out);
        // Neither projects nor the browser node are offered.
        EXPECT_EQ(Form.tv->topLevelItemCount(), 1);
        EXPECT_TRUE(Form.tv->findItems("A project", Qt::MatchRecursive).isEmpty());
    }
    TfrmSelectProjectFolder Form;
    Form.Fill(Tree.get(), "photos");
    // The new folder goes under the selected "photos" folder and becomes the selection.
    Form.AddFolder("Dogs");
    EXPECT_EQ(Form.SelectedPath(), "photos/Dogs");
    // Folders made in the picker stay out of the main tree.
    EXPECT_TRUE(Tree->findItems("Dogs", Qt::MatchRecursive).isEmpty());
}

} // namespace
