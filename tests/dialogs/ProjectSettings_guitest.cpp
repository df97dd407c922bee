#include "DialogTestSupport.h"
#include "FakeOpener.h"
#include "IGClasses.h"
#include "MimeTypes.h"
#include "ProjectSettings.h"
#include "RecordingUserSeam.h"
#include "TestUtil.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <memory>

namespace
{

// Every field of a settings object, one "name=value" line each.
QStringList Describe(const TIGProjectSettings &S)
{
    QStringList Types = S.MimeTypes()->ToStringList();
    Types.sort();
    return {
        "IntLinksPath=" + S.IntLinksPath(),
        "IntFileName=" + S.IntFileName(),
        "ExtLinksPath=" + S.ExtLinksPath(),
        "ExtFileName=" + S.ExtFileName(),
        QString("ScanDepth=%1").arg(S.ScanDepth()),
        QString("ExtScanDepth=%1").arg(S.ExtScanDepth()),
        QString("NoUpperFolders=%1").arg(S.NoUpperFolders()),
        QString("ExternalFiles=%1").arg(S.ExternalFiles()),
        QString("ExternalPages=%1").arg(S.StoredExternalPages()),
        QString("FirstScanWebsite=%1").arg(S.FirstScanWebsite()),
        QString("ExternalIgnoreMainPages=%1").arg(S.ExternalIgnoreMainPages()),
        QString("IgnoreMainPage=%1").arg(S.IgnoreMainPage()),
        QString("ScanImageLinks=%1").arg(S.ScanImageLinks()),
        QString("ProcessHttp=%1").arg(S.ProcessHttp()),
        QString("ProcessHttps=%1").arg(S.ProcessHttps()),
        QString("PageParser=%1").arg(int(S.PageParser())),
        QString("ChromiumInstances=%1").arg(S.ChromiumInstances()),
        QString("ChromiumStrictMode=%1").arg(S.ChromiumStrictMode()),
        QString("HandleMultiPage=%1").arg(S.HandleMultiPage()),
        "MimeTypes=" + Types.join(','),
        "ExcludeFilters=" + S.ExcludeFilters()->ToStringList().join('|'),
        "RestrictiveFilters=" + S.RestrictiveFilters()->ToStringList().join('|'),
        QString("IsRestrictiveFilters=%1").arg(S.IsRestrictiveFilters()),
        "RegexList=" + S.RegexList()->ToStringList().join('|'),
        "CustomScript=" + S.CustomScript(),
        QString("MinSize=%1").arg(S.MinSize()),
        QString("MaxSize=%1").arg(S.MaxSize()),
        QString("MinWidth=%1").arg(S.MinWidth()),
        QString("MinHeight=%1").arg(S.MinHeight()),
    };
}

void FillFully(TIGProjectSettings &S)
{
    S.SetIntLinksPath("{Domain}");
    S.SetIntFileName("{FileName}{AutoNo}");
    S.SetExtLinksPath("ext\\{UrlPath}");
    S.SetExtFileName("{PageTitle}");
    S.SetScanDepth(7);
    S.SetExtScanDepth(2);
    S.SetNoUpperFolders(true);
    S.SetExternalFiles(true);
    S.SetExternalPages(true);
    S.SetFirstScanWebsite(true);
    S.SetExternalIgnoreMainPages(false);
    S.SetIgnoreMainPage(true);
    S.SetScanImageLinks(false);
    S.SetProcessHttp(false);
    S.SetProcessHttps(true);
    S.SetPageParser(ppChromium);
    S.SetChromiumInstances(7);
    S.SetChromiumStrictMode(false);
    S.SetHandleMultiPage(true);
    S.MimeTypes()->Clear();
    S.MimeTypes()->AddStrings(QStringList{"image/jpeg", "video/mp4"});
    S.ExcludeFilters()->Clear();
    S.ExcludeFilters()->AddStrings(QStringList{"ads", ":regex:x\\d+"});
    S.RestrictiveFilters()->Clear();
    S.RestrictiveFilters()->AddStrings(QStringList{"gallery"});
    S.SetIsRestrictiveFilters(true);
    S.RegexList()->Clear();
    S.RegexList()->AddStrings(QStringList{"re1", "tpl1", "re2", "tpl2"});
    S.SetCustomScript("// page script\nvar a = \"x\";\n");
    S.SetMinSize(1500);
    S.SetMaxSize(2048);
    S.SetMinWidth(120);
    S.SetMinHeight(90);
}

class ProjectSettingsTest : public DialogTest
{
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        MimeTable.LoadDefault();
        DefDestDir = Path("downloads") + '/';
        CreateSubfolders = true;
        PSFWidth = 0;
        PSFHeight = 0;
        Project = std::make_unique<TIGProject>();
        Project->SetTitle("Cats");
        Project->StartUrls()->Add("http://cats.test/gallery/");
        Project->SetDestinationDir(Path("downloads/Cats/"));
        Project->Settings()->SetPageParser(ppBoth);
    }
    void TearDown() override
    {
        Form.reset();
        Project.reset();
        DialogTest::TearDown();
    }
    TfrmProjectSettings &OpenForm()
    {
        Form = std::make_unique<TfrmProjectSettings>();
        Form->Open(Project.get(), false, false);
        Form->show();
        return *Form;
    }
    // OK pressed; true when the dialog closed with OK (the project is then updated).
    bool PressOk()
    {
        Form->btnOk->click();
        if (Form->result() != QDialog::Accepted)
            return false;
        Form->ApplyToProject();
        return true;
    }
    // Files of the project: real files under Old, listed in its file list.
    void AddFile(const QString &Name)
    {
        const QString Full = Project->DestinationDir() + Name;
        QDir().mkpath(QFileInfo(Full).path());
        QFile F(Full);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        F.write(Name.toUtf8());
        F.close();
        Project->FileList()->AddRec(Full, "http://cats.test/" + Name, QString(), 10, 10, false);
    }
    QStringList ListedFiles() const
    {
        QStringList L = Project->FileList()->ToStringList();
        L.sort();
        return L;
    }

    std::unique_ptr<TIGProject> Project;
    std::unique_ptr<TfrmProjectSettings> Form;
};

} // namespace

TEST_F(ProjectSettingsTest, FormKeepsEveryFieldOfAFullySetProject)
{
    FillFully(*Project->Settings());
    Project->SetManualLogin(true);
    Project->StartUrls()->Add("https://cats.test/more/");
    OpenForm();
    EXPECT_EQ(Form->pgtvSettings->topLevelItemCount(), 8);
    EXPECT_EQ(Form->pgtvSettings->topLevelItem(3)->text(0), "Files Naming");
    EXPECT_EQ(Form->pgtvSettings->topLevelItem(7)->text(0), "Custom Script");

    TIGProjectSettings Copy;
    Form->Form2Settings(Copy);
    EXPECT_EQ(Describe(Copy), Describe(*Project->Settings()));

    const QStringList Before = Describe(*Project->Settings());
    ASSERT_TRUE(PressOk());
    EXPECT_EQ(Describe(*Project->Settings()), Before);
    EXPECT_EQ(Project->Title(), "Cats");
    EXPECT_EQ(Project->DestinationDir(), Path("downloads/Cats/"));
    EXPECT_EQ(Project->StartUrls()->ToStringList(),
              QStringList({"http://cats.test/gallery/", "https://cats.test/more/"}));
    EXPECT_TRUE(Project->ManualLogin());
    EXPECT_TRUE(Project->Changed());
    EXPECT_EQ(PSFWidth, Form->width());
}

TEST_F(ProjectSettingsTest, SizeLimitsShowAndComeBack)
{
    struct TCase {
        int32_t Min, Max;
        int ShownMin;
        QString MinUnit;
        int32_t SavedMin, SavedMax;
    };
    const TCase Cases[] = {
        {2048, 0, 2, "MB", 2048, 0},    {1500, 0, 1500, "KB", 1500, 0},
        {5120, 3, 5, "MB", 5120, 6144}, // the repair uses the minimum's unit
        {10, 10, 10, "KB", 10, 11},     {40000, 0, 40000, "KB", 40000, 0}, // beyond the usual range: kept
        {-5, 0, -5, "KB", -5, 0},       {2147482624, 0, 2097151, "MB", 2147482624, 0},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Min);
        Project->Settings()->SetMinSize(C.Min);
        Project->Settings()->SetMaxSize(C.Max);
        OpenForm();
        EXPECT_EQ(Form->udMinSize->value(), C.ShownMin);
        EXPECT_EQ(Form->cbKBMBMin->currentText(), C.MinUnit);
        EXPECT_TRUE(Form->cbMinSize->isChecked());
        EXPECT_EQ(Form->cbMaxSize->isChecked(), C.Max != 0);
        TIGProjectSettings S;
        Form->Form2Settings(S);
        EXPECT_EQ(S.MinSize(), C.SavedMin);
        EXPECT_EQ(S.MaxSize(), C.SavedMax);
    }
    // Minimum 10 KB and maximum 10 KB typed in the form.
    Project->Settings()->SetMinSize(0);
    OpenForm();
    Form->cbMinSize->setChecked(true);
    Form->udMinSize->setValue(10);
    Form->cbMaxSize->setChecked(true);
    Form->udMaxSize->setValue(10);
    TIGProjectSettings S;
    Form->Form2Settings(S);
    EXPECT_EQ(S.MaxSize(), 11);
    // A cleared picture box gives 0.
    Form->cbMinWidth->setChecked(false);
    Form->Form2Settings(S);
    EXPECT_EQ(S.MinWidth(), 0);
}

TEST_F(ProjectSettingsTest, SetAsDefaultTakesTheSizeFilters)
{
    Project->Settings()->SetMinSize(3072);
    Project->Settings()->SetMaxSize(0);
    Project->Settings()->SetMinWidth(0);
    Project->Settings()->SetMinHeight(250);
    OpenForm();
    MinSize = MaxSize = MinWidth = MinHeight = 77;
    Form->Button9->click();
    EXPECT_EQ(MinSize, 3072);
    EXPECT_EQ(MaxSize, 0);
    EXPECT_EQ(MinWidth, 0);
    EXPECT_EQ(MinHeight, 250);
    Form->reject(); // the defaults stay even when the dialog is cancelled
    EXPECT_EQ(MinSize, 3072);
}

TEST_F(ProjectSettingsTest, ProtocolIndexes)
{
    struct TCase {
        bool Http, Https;
        QString Shown;
        bool SavedHttp, SavedHttps;
    };
    const TCase Cases[] = {
        {true, true, "HTTP + HTTPS", true, true},
        {false, true, "HTTPS only", false, true},
        {true, false, "HTTP only", true, false},
        {false, false, "HTTP only", true, false},
    };
    for (const TCase &C : Cases) {
        Project->Settings()->SetProcessHttp(C.Http);
        Project->Settings()->SetProcessHttps(C.Https);
        OpenForm();
        EXPECT_EQ(Form->cbProtocol->currentText(), C.Shown);
        TIGProjectSettings S;
        Form->Form2Settings(S);
        EXPECT_EQ(S.ProcessHttp(), C.SavedHttp);
        EXPECT_EQ(S.ProcessHttps(), C.SavedHttps);
    }
}

TEST_F(ProjectSettingsTest, StaticPagesDisableTheScriptNodeAndRefuseAClick)
{
    OpenForm();
    QTreeWidgetItem *Script = Form->pgtvSettings->topLevelItem(7);
    EXPECT_TRUE(Script->flags() & Qt::ItemIsEnabled);
    Form->cbPageParser->setCurrentIndex(0);
    EXPECT_FALSE(Script->flags() & Qt::ItemIsEnabled);
    EXPECT_FALSE(Form->udChromiumInstances->isEnabled());
    EXPECT_FALSE(Form->cbHandleMultiPage->isEnabled());

    Form->ShowPage(TfrmProjectSettings::pgScanSettings);
    const QRect R = Form->pgtvSettings->visualItemRect(Script);
    QTest::mouseClick(Form->pgtvSettings->viewport(), Qt::LeftButton, {}, R.center());
    EXPECT_EQ(Form->CurrentPage(), TfrmProjectSettings::pgScanSettings);

    Form->cbPageParser->setCurrentIndex(2);
    QTest::mouseClick(Form->pgtvSettings->viewport(), Qt::LeftButton, {}, R.center());
    EXPECT_EQ(Form->CurrentPage(), TfrmProjectSettings::pgCustomParser);
}

TEST_F(ProjectSettingsTest, ControlCoupling)
{
    Project->Settings()->SetScanDepth(2147483647);
    OpenForm();
    // Whole website: "All Pages" in place of the number.
    EXPECT_TRUE(Form->cbScanDepthUnlimited->isChecked());
    EXPECT_EQ(Form->FScanDepthStack->currentWidget(), Form->edtScanDepth);
    EXPECT_EQ(Form->edtScanDepth->text(), "All Pages");
    EXPECT_FALSE(Form->udScanDepth->isEnabled());
    Form->cbScanDepthUnlimited->click();
    EXPECT_EQ(Form->FScanDepthStack->currentWidget(), Form->udScanDepth);
    EXPECT_TRUE(Form->udScanDepth->isEnabled());
    EXPECT_EQ(Form->udScanDepth->value(), 3);
    TIGProjectSettings S;
    Form->Form2Settings(S);
    EXPECT_EQ(S.ScanDepth(), 3);
    Form->cbScanDepthUnlimited->click();
    Form->Form2Settings(S);
    EXPECT_EQ(S.ScanDepth(), 2147483647);

    // External files cleared clears and disables "Scan web pages".
    EXPECT_TRUE(Form->cbExternalPages->isChecked() || !Project->Settings()->ExternalPages());
    Form->cbExternalPages->setChecked(true);
    EXPECT_TRUE(Form->udExtScanDepth->isEnabled());
    Form->cbExternalFiles->click();
    EXPECT_FALSE(Form->cbExternalPages->isChecked());
    EXPECT_FALSE(Form->cbExternalPages->isEnabled());
    EXPECT_FALSE(Form->udExtScanDepth->isEnabled());
    EXPECT_FALSE(Form->cbExternalIgnoreMainPages->isEnabled());
    Form->cbExternalFiles->click();
    EXPECT_TRUE(Form->cbExternalPages->isEnabled());

    // More than 5 instances warn.
    Form->ShowPage(TfrmProjectSettings::pgScanSettings);
    Form->udChromiumInstances->setValue(5);
    EXPECT_FALSE(Form->lblCpuWarning->isVisible());
    Form->udChromiumInstances->setValue(6);
    EXPECT_TRUE(Form->lblCpuWarning->isVisible());
    EXPECT_EQ(Form->lblCpuWarning->text(), "Warning: big number of instances may cause high CPU usage");

    // The restrictive memo follows its box.
    Form->cbIsRestrictiveFilters->setChecked(false);
    EXPECT_FALSE(Form->memRestrictiveFilters->isEnabled());
    Form->cbIsRestrictiveFilters->setChecked(true);
    EXPECT_TRUE(Form->memRestrictiveFilters->isEnabled());
}

TEST_F(ProjectSettingsTest, NamingButtonsAndFileTypes)
{
    OpenForm();
    Child<QPushButton>(Form.get(), "btnClearMacro1")->click();
    EXPECT_EQ(Form->edtIntLinkPath->text(), "");
    Form->Button10->click();
    EXPECT_EQ(Form->edtIntFileName->text(), "{FileName}");
    EXPECT_EQ(Form->edtIntLinkPath->text(), "{UrlPath}");
    EXPECT_EQ(Form->edtExtLinkPath->text(), "{Domain}\\{UrlPath}");
    Form->btnResetFolderStructure->click();
    EXPECT_EQ(Form->edtExtFileName->text(), "{FileName}");
    EXPECT_EQ(Form->edtExtLinkPath->text(), "");

    // A category's check goes to its types; a type's check stays its own.
    QTreeWidgetItem *Images = Form->lvMimeTypes->topLevelItem(0);
    ASSERT_EQ(Images->text(0), "Images");
    Images->setCheckState(0, Qt::Checked);
    for (int i = 0; i < Images->childCount(); ++i)
        EXPECT_EQ(Images->child(i)->checkState(0), Qt::Checked);
    EXPECT_TRUE(Images->font(0).bold());
    Images->child(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(Images->checkState(0), Qt::PartiallyChecked);
    for (int i = 1; i < Images->childCount(); ++i)
        EXPECT_EQ(Images->child(i)->checkState(0), Qt::Checked);
    EXPECT_FALSE(Images->child(0)->font(0).bold());
    Child<QPushButton>(Form.get(), "btnDeselectAllMime")->click();
    QStringList Types;
    TIGProjectSettings S;
    Form->Form2Settings(S);
    EXPECT_EQ(S.MimeTypes()->Count(), 0);
    Child<QPushButton>(Form.get(), "btnSelectAllMime")->click();
    Form->Form2Settings(S);
    EXPECT_GT(S.MimeTypes()->Count(), 20);
}

TEST_F(ProjectSettingsTest, FileTypeGroupsShowTheirTypesAndTheColumnsFitTheirText)
{
    auto TypesOf = [](const QString &Category) {
        QStringList Types;
        for (int c = 0; c < MimeTable.CatCount(); ++c)
            if (MimeTable.Cat(c) == Category)
                for (int i = 0; i < MimeTable.MimeByCatCount(c); ++i)
                    Types << MimeTable.MimeByCat(c, i);
        return Types;
    };
    ASSERT_GT(TypesOf("Images").size(), 1);
    Project->Settings()->MimeTypes()->Clear();
    Project->Settings()->MimeTypes()->AddStrings(TypesOf("Images") + QStringList{"video/mp4"});
    OpenForm();
    Form->ShowPage(TfrmProjectSettings::pgFileTypes);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    QTreeWidget *View = Form->lvMimeTypes;
    auto Category = [View](const QString &Name) -> QTreeWidgetItem * {
        for (int i = 0; i < View->topLevelItemCount(); ++i)
            if (View->topLevelItem(i)->text(0) == Name)
                return View->topLevelItem(i);
        return nullptr;
    };
    const struct {
        const char *Name;
        Qt::CheckState State;
        bool Bold;
    } Groups[] = {
        {"Images", Qt::Checked, true},
        {"Video", Qt::PartiallyChecked, false},
        {"Audio", Qt::Unchecked, false},
    };
    for (const auto &G : Groups) {
        SCOPED_TRACE(G.Name);
        QTreeWidgetItem *Item = Category(G.Name);
        ASSERT_TRUE(Item);
        EXPECT_EQ(Item->checkState(0), G.State);
        EXPECT_EQ(Item->font(0).bold(), G.Bold);
    }

    // Ticking the last types of a group ticks the group; a cleared group clears its types.
    QTreeWidgetItem *Video = Category("Video");
    for (int i = 0; i < Video->childCount(); ++i)
        Video->child(i)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(Video->checkState(0), Qt::Checked);
    EXPECT_TRUE(Video->font(0).bold());
    Category("Images")->setCheckState(0, Qt::Unchecked);
    TIGProjectSettings S;
    Form->Form2Settings(S);
    QStringList Types = S.MimeTypes()->ToStringList();
    Types.sort();
    QStringList Expected = TypesOf("Video");
    Expected.sort();
    EXPECT_EQ(Types, Expected);

    // Every row's extensions and type are shown whole, however long.
    QTest::qWait(50);
    bool SawLongList = false;
    for (QTreeWidgetItemIterator It(View); *It; ++It) {
        for (int Column = 0; Column < 2; ++Column) {
            const QModelIndex Index = View->indexFromItem(*It, Column);
            const QString Text = (*It)->text(Column);
            SawLongList |= Text.startsWith("mp4, m4v, mpg4, mpeg4, divx");
            EXPECT_GE(View->visualRect(Index).width(), View->sizeHintForIndex(Index).width())
                << Text.toStdString();
        }
    }
    EXPECT_TRUE(SawLongList);
}

TEST_F(ProjectSettingsTest, FileDialogsStartInAnExistingFolderNeverTheWorkingDirectory)
{
    const QString Home = Path("home"), Work = Path("work"), Documents = Path("home/Documents");
    const QByteArray SavedHome = qgetenv("HOME");
    const QString SavedWork = QDir::currentPath();
    qputenv("HOME", QFile::encodeName(Home));
    QDir().mkpath(Work + "/relative");
    QDir::setCurrent(Work);
    QDir().mkpath(Path("downloads/Dogs"));
    OpenForm();
    const struct {
        const char *Button;
        QString Destination; // what the destination edit holds
        bool DocumentsExist;
        QString Expected;
    } Cases[] = {
        {"SpeedButton2", "", true, Documents},
        {"SpeedButton2", "", false, Home},
        {"SpeedButton1", "", true, Documents},
        {"SpeedButton1", "", false, Home},
        {"BitBtn1", Path("downloads/Dogs/"), true, Path("downloads/Dogs")},
        // Not made yet: its parent folder.
        {"BitBtn1", Path("downloads/Cats/"), true, Path("downloads")},
        {"BitBtn1", "relative", true, Path("downloads")},
    };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(std::string(Case.Button) + " " + Case.Destination.toStdString());
        QDir(Home).removeRecursively();
        QDir().mkpath(Case.DocumentsExist ? Documents : Home);
        Form->edtDestDir->setText(Case.Destination);
        QString Shown;
        OnNextModal(
            [&](QWidget *Dialog) {
                if (auto *Files = qobject_cast<QFileDialog *>(Dialog))
                    Shown = Files->directory().absolutePath();
                Dialog->close();
            },
            Form.get());
        Child<QAbstractButton>(Form.get(), Case.Button)->click();
        EXPECT_EQ(Shown, Case.Expected);
        EXPECT_NE(Shown, Work);
    }
    QDir::setCurrent(SavedWork);
    qputenv("HOME", SavedHome);
}

TEST_F(ProjectSettingsTest, TheAddressPatternLinkTellsWhenTheDesktopCannotOpenIt)
{
    OpenForm();
    auto *Label = Child<QLabel>(Form.get(), "lblStartingAddresses");
    const QString Link = Label->text().section('"', 1, 1);
    ASSERT_TRUE(Link.startsWith("http")) << Label->text().toStdString();
    for (const int Exit : {3, 0}) {
        SCOPED_TRACE(Exit);
        TRecordingUserSeam Seam;
        TFakeOpener Opener(Exit);
        Q_EMIT Label->linkActivated(Link);
        ASSERT_TRUE(Opener.WaitForCalls(1));
        EXPECT_EQ(Opener.Urls(), QList<QUrl>{QUrl(Link)});
        testutil::WaitFor([&] { return !Seam.Shown.isEmpty(); }, Exit ? 8000 : 200);
        EXPECT_EQ(Seam.Shown.size(), Exit ? 1 : 0);
        if (Exit)
            EXPECT_TRUE(Seam.Shown.value(0).Text.startsWith("The desktop could not open \"" +
                                                            QUrl(Link).toDisplayString()))
                << Seam.Shown.value(0).Text.toStdString();
    }
}

TEST_F(ProjectSettingsTest, TitleTypingNamesTheDestination)
{
    Project->SetDestinationDir(DefDestDir + "Cats/");
    OpenForm();
    Form->edtTitle->setFocus();
    QApplication::setActiveWindow(Form.get());
    Form->edtTitle->selectAll();
    QTest::keyClicks(Form->edtTitle, "http://dogs.test/a/b.html");
    EXPECT_EQ(Form->edtDestDir->text(), DefDestDir + "dogs.test a/");
    Form->edtTitle->clear();
    Form->edtDestDir->setFocus(); // leaving an empty title names it after the first address
    EXPECT_FALSE(Form->edtTitle->text().isEmpty());
}

TEST_F(ProjectSettingsTest, OkRefusesWhatIsMissingWithABeep)
{
    TBeepCounter Beeps;
    OpenForm();
    Form->memStartingAddresses->clear();
    Form->edtTitle->clear();
    Form->edtDestDir->clear();
    QApplication::setActiveWindow(Form.get());

    Form->btnOk->click();
    EXPECT_EQ(Beeps.Count, 1);
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(Form->CurrentPage(), TfrmProjectSettings::pgStartingAddresses);
    EXPECT_EQ(QApplication::focusWidget(), Form->memStartingAddresses);

    Form->memStartingAddresses->setPlainText("\n  \n"); // blank lines pass
    Form->btnOk->click();
    EXPECT_EQ(Beeps.Count, 2);
    EXPECT_EQ(Form->CurrentPage(), TfrmProjectSettings::pgGeneral);
    EXPECT_EQ(QApplication::focusWidget(), Form->edtTitle);

    Form->edtTitle->setText("Dogs");
    Form->btnOk->click();
    EXPECT_EQ(Beeps.Count, 3);
    EXPECT_EQ(QApplication::focusWidget(), Form->edtDestDir);

    Form->edtDestDir->setText(Path("downloads/Dogs"));
    Form->btnOk->click();
    EXPECT_EQ(Beeps.Count, 3);
    EXPECT_EQ(Form->result(), QDialog::Accepted);
    Form->ApplyToProject();
    EXPECT_EQ(Project->StartUrls()->Count(), 0);
    EXPECT_EQ(Project->DestinationDir(), Path("downloads/Dogs/"));
}

TEST_F(ProjectSettingsTest, EscapeCancelsFromTheMemo)
{
    OpenForm();
    QApplication::setActiveWindow(Form.get());
    Form->ShowPage(TfrmProjectSettings::pgStartingAddresses);
    Form->memStartingAddresses->setFocus();
    QTest::keyClick(Form->memStartingAddresses, Qt::Key_Escape);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(Form->result(), QDialog::Rejected);
}

TEST_F(ProjectSettingsTest, CredentialsOfStartAddressesGoToThePasswordList)
{
    TFakeMainWindow Window;
    Project->StartUrls()->Clear();
    Project->StartUrls()->Add("http://ann:secret@cats.test/gallery/");
    Project->StartUrls()->Add("http://bob:pw2@known.test/");
    Window.SetSitePassword("http://known.test/", "old", "oldpw");
    OpenForm();
    EXPECT_EQ(Form->memStartingAddresses->toPlainText(), "http://cats.test/gallery/\nhttp://known.test/");
    ASSERT_TRUE(PressOk());
    EXPECT_EQ(Project->StartUrls()->ToStringList(),
              QStringList({"http://cats.test/gallery/", "http://known.test/"}));
    QString User, Password;
    Window.GetSitePassword("http://cats.test/", User, Password);
    EXPECT_EQ(User, "ann");
    EXPECT_EQ(Password, "secret");
    // A host that had a pair keeps it.
    Window.GetSitePassword("http://known.test/", User, Password);
    EXPECT_EQ(User, "old");
    EXPECT_EQ(Password, "oldpw");
}

TEST_F(ProjectSettingsTest, ChangedDestinationMovesTheFiles)
{
    TFakeMainWindow Window;
    const QString Old = Project->DestinationDir();
    AddFile("a.jpg");
    AddFile("sub/b.jpg");
    AddFile("sub/c.jpg");
    AddFile("blocked/d.jpg");
    Project->FileList()->AddRec(Old + "gone.jpg", "http://cats.test/gone.jpg", QString(), 1, 1, false);
    QDir().mkpath(Old + "Other"); // someone else's empty folder inside the old one
    const QString New = Path("moved/Cats/");
    // A file whose target exists is asked about; a folder that cannot be made blocks a move.
    QDir().mkpath(New + "sub");
    QFile Existing(New + "sub/c.jpg");
    ASSERT_TRUE(Existing.open(QIODevice::WriteOnly));
    Existing.write("theirs");
    Existing.close();
    QFile Blocker(New + "blocked");
    ASSERT_TRUE(Blocker.open(QIODevice::WriteOnly));
    Blocker.close();

    TScriptedSeam Seam({true, false}); // move: Yes; replace c.jpg: No
    OpenForm();
    Form->edtDestDir->setText(Path("moved/Cats"));
    ASSERT_TRUE(PressOk());
    ASSERT_GE(Seam.Shown.size(), 2);
    EXPECT_EQ(Seam.Shown[0], "You have changed the destination folder.\r\nDo you want to move downloaded "
                             "files to the new location?");
    EXPECT_EQ(Project->DestinationDir(), New);
    EXPECT_EQ(Window.PlayerHidden, 1);

    EXPECT_TRUE(QFileInfo::exists(New + "a.jpg"));
    EXPECT_TRUE(QFileInfo::exists(New + "sub/b.jpg"));
    EXPECT_FALSE(QFileInfo::exists(Old + "a.jpg"));
    EXPECT_TRUE(QFileInfo::exists(Old + "sub/c.jpg"));
    EXPECT_EQ(testutil::ReadFileBytes(New + "sub/c.jpg"), "theirs");
    EXPECT_TRUE(QFileInfo::exists(Old + "blocked/d.jpg"));
    QStringList Expected{New + "a.jpg", New + "gone.jpg", New + "sub/b.jpg", Old + "blocked/d.jpg",
                         Old + "sub/c.jpg"};
    Expected.sort();
    EXPECT_EQ(ListedFiles(), Expected);
    EXPECT_TRUE(QFileInfo::exists(Old + "Other"));
}

TEST_F(ProjectSettingsTest, EmptyFoldersOfMovedFilesGoAndTheOldFolderWhenEmpty)
{
    TFakeMainWindow Window;
    const QString Old = Project->DestinationDir();
    AddFile("x/y/a.jpg");
    QDir().mkpath(Path("downloads/Dogs")); // another project's empty folder beside the old one
    TScriptedSeam Seam;
    OpenForm();
    Form->edtDestDir->setText(Path("moved/Cats/"));
    ASSERT_TRUE(PressOk());
    EXPECT_TRUE(QFileInfo::exists(Path("moved/Cats/x/y/a.jpg")));
    EXPECT_FALSE(QFileInfo::exists(Old + "x"));
    EXPECT_FALSE(QFileInfo::exists(Old));
    EXPECT_TRUE(QFileInfo::exists(Path("downloads/Dogs")));
}

TEST_F(ProjectSettingsTest, WhenTheMoveQuestionIsAsked)
{
    TFakeMainWindow Window;
    {
        // No files: nothing is asked, the destination changes.
        TScriptedSeam Seam;
        OpenForm();
        Form->edtDestDir->setText(Path("else/"));
        ASSERT_TRUE(PressOk());
        EXPECT_TRUE(Seam.Shown.isEmpty());
        EXPECT_EQ(Project->DestinationDir(), Path("else/"));
    }
    {
        // A change of letter case is another folder here: it asks. No moves nothing.
        AddFile("a.jpg");
        TScriptedSeam Seam({false});
        OpenForm();
        Form->edtDestDir->setText(Path("Else/"));
        ASSERT_TRUE(PressOk());
        EXPECT_EQ(Seam.Shown.size(), 1);
        EXPECT_TRUE(QFileInfo::exists(Path("else/a.jpg")));
        EXPECT_EQ(ListedFiles(), QStringList{Path("else/a.jpg")});
        EXPECT_EQ(Project->DestinationDir(), Path("Else/"));
    }
    {
        // The same folder asks nothing.
        TScriptedSeam Seam;
        OpenForm();
        ASSERT_TRUE(PressOk());
        EXPECT_TRUE(Seam.Shown.isEmpty());
    }
}

TEST_F(ProjectSettingsTest, MacroPickerAppendsToTheEdit)
{
    OpenForm();
    Form->edtIntFileName->setText("{FileName}");
    OnNextModal([](QWidget *M) {
        auto *List = Child<QTreeWidget>(M, "lvVars");
        auto *Ok = Child<QPushButton>(M, "btnOK");
        EXPECT_EQ(M->windowTitle(), "Select Macro Variable");
        EXPECT_EQ(List->topLevelItemCount(), 11);
        EXPECT_FALSE(Ok->isEnabled());
        QTreeWidgetItem *AutoNo = List->findItems("{AutoNo}", Qt::MatchExactly).value(0);
        ASSERT_NE(AutoNo, nullptr);
        EXPECT_EQ(AutoNo->text(1), "Auto Increment Number");
        List->setCurrentItem(AutoNo);
        EXPECT_TRUE(Ok->isEnabled());
        Ok->click();
    });
    Child<QPushButton>(Form.get(), "btnAddMacro2")->click();
    EXPECT_EQ(Form->edtIntFileName->text(), "{FileName}{AutoNo}");

    OnNextModal([](QWidget *M) {
        auto *List = Child<QTreeWidget>(M, "lvVars");
        List->setCurrentItem(List->topLevelItem(0));
        Child<QPushButton>(M, "btnCancel")->click();
    });
    Child<QPushButton>(Form.get(), "btnAddMacro2")->click();
    EXPECT_EQ(Form->edtIntFileName->text(), "{FileName}{AutoNo}");

    // A double click picks the row.
    OnNextModal([](QWidget *M) {
        auto *List = Child<QTreeWidget>(M, "lvVars");
        QTreeWidgetItem *Domain = List->topLevelItem(4);
        List->setCurrentItem(Domain);
        List->itemDoubleClicked(Domain, 0);
        if (M->isVisible()) {
            ADD_FAILURE() << "a double click did not close the picker";
            static_cast<QDialog *>(M)->reject();
        }
    });
    Child<QPushButton>(Form.get(), "btnAddMacro4")->click();
    EXPECT_TRUE(Form->edtExtFileName->text().endsWith("{Domain}"));
}

TEST_F(ProjectSettingsTest, TemplatesSaveAndLoadOnlySettings)
{
    FillFully(*Project->Settings());
    OpenForm();
    OnNextModal([](QWidget *M) {
        auto *Name = Child<QLineEdit>(M, "edtTemplateName");
        Name->setFocus();
        QTest::keyClicks(Name, "../x");
        QTest::keyClick(Name, Qt::Key_Return);
    });
    Form->SaveTemplate();
    QStringList Files = QDir(TemplatesDir).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(Files.size(), 1);
    const QString Saved = Files.first();
    EXPECT_FALSE(Saved.contains('/'));
    EXPECT_TRUE(Saved.startsWith(MakeSafeFileName("../x", '_')));
    EXPECT_FALSE(QFileInfo::exists(AppDataDir + "x"));

    // Loading changes the settings, not the title or the addresses.
    Form->edtTitle->setText("Still");
    Form->cbPageParser->setCurrentIndex(0);
    Form->udMinSize->setValue(1);
    OnNextModal([Saved](QWidget *M) {
        auto *List = Child<QTreeWidget>(M, "LV");
        const auto Rows = List->findItems(Saved.section('@', 0, 0), Qt::MatchExactly);
        ASSERT_FALSE(Rows.isEmpty());
        List->setCurrentItem(Rows.first());
        Child<QPushButton>(M, "btnOk")->click();
    });
    Form->LoadTemplate();
    TIGProjectSettings S;
    Form->Form2Settings(S);
    EXPECT_EQ(Describe(S), Describe(*Project->Settings()));
    EXPECT_EQ(Form->edtTitle->text(), "Still");
    EXPECT_EQ(Form->memStartingAddresses->toPlainText(), "http://cats.test/gallery/");
}

// Runs under a virtual X server and keeps a picture of the Scan Settings page.
TEST_F(ProjectSettingsTest, ScreenshotUnderXvfb)
{
    const QString Shot = QStringLiteral(PELMORA_BUILD_DIR) + "/screenshots/project_settings_scan.png";
    QFile::remove(Shot);
    QProcess P;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("QT_QPA_PLATFORM", "xcb");
    Env.insert("PELMORA_SCREENSHOT", Shot);
    P.setProcessEnvironment(Env);
    P.start("xvfb-run", {"-a", "-s", "-screen 0 1280x1024x24", QCoreApplication::applicationFilePath(),
                         "--gtest_also_run_disabled_tests", "--gtest_filter=*DISABLED_GrabScanSettings"});
    ASSERT_TRUE(P.waitForFinished(120000)) << "xvfb-run did not finish";
    EXPECT_EQ(P.exitCode(), 0) << P.readAllStandardError().toStdString()
                               << P.readAllStandardOutput().toStdString();
    QImage Image(Shot);
    ASSERT_FALSE(Image.isNull());
    EXPECT_GT(Image.width(), 300);
}

TEST_F(ProjectSettingsTest, DISABLED_GrabScanSettings)
{
    const QString Shot = qEnvironmentVariable("PELMORA_SCREENSHOT");
    ASSERT_FALSE(Shot.isEmpty());
    OpenForm();
    Form->ShowPage(TfrmProjectSettings::pgScanSettings);
    Form->udChromiumInstances->setValue(6);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    QTest::qWait(200);
    QDir().mkpath(QFileInfo(Shot).path());
    ASSERT_TRUE(Form->grab().save(Shot));
}

TEST_F(ProjectSettingsTest, EditMimeKeepsTheCheckedTypes)
{
    Project->Settings()->MimeTypes()->Clear();
    Project->Settings()->MimeTypes()->AddStrings(QStringList{"image/png", "video/mp4"});
    OpenForm();
    OnNextModal([](QWidget *M) {
        EXPECT_EQ(M->windowTitle(), "Mime Types");
        auto *Cats = Child<QTreeWidget>(M, "lvCats");
        Cats->setCurrentItem(Cats->topLevelItem(1));
        Child<QPushButton>(M, "btnCatUp")->click();
        Child<QPushButton>(M, "btnOk")->click();
    });
    Child<QPushButton>(Form.get(), "btnEditMime")->click();
    EXPECT_EQ(Form->lvMimeTypes->topLevelItem(0)->text(0), "Audio");
    TIGProjectSettings S;
    Form->Form2Settings(S);
    QStringList Types = S.MimeTypes()->ToStringList();
    Types.sort();
    EXPECT_EQ(Types, QStringList({"image/png", "video/mp4"}));
    EXPECT_TRUE(QFileInfo::exists(AppDataDir + "mime.ini"));
    MimeTable.LoadDefault();
}

TEST_F(ProjectSettingsTest, PasswordsOfTheStartAddresses)
{
    TFakeMainWindow Window;
    OpenForm();
    Form->memStartingAddresses->setPlainText("http://one.test/a\nhttp://two.test/b");
    // "Passwords..." lists the sites of the addresses first.
    OnNextModal([](QWidget *M) {
        auto *List = Child<QTreeWidget>(M, "lvPasswords");
        ASSERT_EQ(List->topLevelItemCount(), 2);
        EXPECT_EQ(List->topLevelItem(0)->text(0), "one.test");
        EXPECT_EQ(List->topLevelItem(1)->text(0), "two.test");
        Child<QPushButton>(M, "Button1")->click();
    });
    Child<QPushButton>(Form.get(), "btnPasswords")->click();
    EXPECT_EQ(Window.Passwords.Count(), 0);
}
