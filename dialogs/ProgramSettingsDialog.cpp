/*
 * Builds the program options dialog: a list of page names beside a stack of pages. It loads the
 * global settings into the controls and writes them back only when the user confirms.
 * ShowProgramSettings creates the dialog, calls LoadSettings to fill the controls and choose the
 * page, then runs it modally. On OK, accept checks a changed data folder before StoreSettings
 * copies every control into the globals. ProxyKindClicked and ApplyProxyVersionRule keep the proxy
 * controls enabled or cleared to match the chosen kind. The drop basket Reset only raises a flag,
 * which the caller reads after a confirmed run.
 */
#include "ProgramSettingsDialog.h"

#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "IGUtilsControls.h"
#include "SelectProjectFolder.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryFile>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace
{

// Makes a named spin box with the given range; Step defaults to 1, so arrows and wheel move by one
// unless the caller asks otherwise (the disk-space box uses 10).
QSpinBox *NewSpin(QWidget *Parent, const char *Name, int Min, int Max, int Step = 1)
{
    auto *S = new QSpinBox(Parent);
    S->setObjectName(QString::fromLatin1(Name));
    S->setRange(Min, Max);
    S->setSingleStep(Step);
    return S;
}

// Makes a named check box and adds it to the given layout, so each Interface option needs only one
// call.
QCheckBox *NewCheck(QWidget *Parent, QLayout *Layout, const char *Name, const QString &Caption)
{
    auto *C = new QCheckBox(Caption, Parent);
    C->setObjectName(QString::fromLatin1(Name));
    Layout->addWidget(C);
    return C;
}

// A folder that the program can use for its data: it exists or can be made,
// and a file can be written in it.
bool IsUsableFolder(const QString &Path)
{
    // A blank path is refused at once. Otherwise mkpath creates the folder and any missing
    // parents, so a folder that does not exist yet counts as usable once it has been made.
    if (Path.trimmed().isEmpty() || !QDir().mkpath(Path))
        return false;
    // The XXXXXX part is replaced by QTemporaryFile with a unique name. The probe file is removed
    // when it goes out of scope, so the check leaves only the folder behind.
    QTemporaryFile Probe(QDir(Path).filePath(QStringLiteral("pelmora-XXXXXX")));
    return Probe.open();
}

} // namespace

TfrmProgramSettings::TfrmProgramSettings(QWidget *Parent) : TPLForm(Parent)
{
    setObjectName(QStringLiteral("frmProgramSettings"));
    setWindowTitle(QStringLiteral("Program Options"));
    auto *Main = new QVBoxLayout(this);
    auto *Row = new QHBoxLayout;
    // Page list: one top-level item per page, with no header and no expand decoration, so it reads
    // as a plain list.
    pgtvOptions = new QTreeWidget(this);
    pgtvOptions->setObjectName(QStringLiteral("pgtvOptions"));
    pgtvOptions->setHeaderHidden(true);
    pgtvOptions->setRootIsDecorated(false);
    pgtvOptions->setMaximumWidth(160);
    pglOptions = new QStackedWidget(this);
    pglOptions->setObjectName(QStringLiteral("pglOptions"));
    Row->addWidget(pgtvOptions);
    Row->addWidget(pglOptions, 1);
    Main->addLayout(Row, 1);
    auto *Buttons = new QDialogButtonBox(this);
    btnOk = Buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnCancel = Buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    Main->addWidget(Buttons);
    // Switches the stack to the page at the item's top-level index. This relies on AddPage
    // appending the item and the page together, so both indices stay equal. A null item, as when
    // the current item is cleared, leaves the page unchanged.
    connect(pgtvOptions, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *Item) {
        if (Item)
            pglOptions->setCurrentIndex(pgtvOptions->indexOfTopLevelItem(Item));
    });
    // Every page and control exists once the constructor returns, so LoadSettings can be called
    // straight away.
    CreatePages();
}

QWidget *TfrmProgramSettings::AddPage(const QString &Caption)
{
    // Appends the page and its list item in the same call; inserting either one elsewhere would
    // break the index match used for page switching.
    auto *Page = new QWidget(pglOptions);
    pglOptions->addWidget(Page);
    pgtvOptions->addTopLevelItem(new QTreeWidgetItem(QStringList{Caption}));
    return Page;
}

void TfrmProgramSettings::BrowseFolder(QLineEdit *Edit, const QString &Title)
{
    // An empty result means the user cancelled, and the edit keeps its text. A chosen folder is
    // passed through AddPathSlash before it is shown.
    const QString Folder = QFileDialog::getExistingDirectory(this, Title, DialogStartFolder({Edit->text()}));
    if (!Folder.isEmpty())
        Edit->setText(AddPathSlash(Folder));
}

void TfrmProgramSettings::CreatePages()
{
    // Builds a caption, an edit and a "..." button on one form row and returns the button, so each
    // caller connects its own browse action. The button's object name is the edit's name plus
    // "Button".
    auto FolderRow = [this](QWidget *Page, QFormLayout *Form, QLineEdit *&Edit, const char *Name,
                            const QString &Caption) {
        Edit = new QLineEdit(Page);
        Edit->setObjectName(QString::fromLatin1(Name));
        auto *Button = new QPushButton(QStringLiteral("..."), Page);
        Button->setObjectName(QString::fromLatin1(Name) + QStringLiteral("Button"));
        auto *Line = new QHBoxLayout;
        Line->addWidget(Edit, 1);
        Line->addWidget(Button);
        // A row of a layout gets no buddy on its own: the caption's mnemonic
        // focuses the edit.
        auto *Label = new QLabel(Caption, Page);
        Label->setBuddy(Edit);
        Form->addRow(Label, Line);
        return Button;
    };

    // General
    QWidget *Page = AddPage(QStringLiteral("General"));
    auto *Form = new QFormLayout(Page);
    QPushButton *Browse =
        FolderRow(Page, Form, edtDefDestDir, "edtDefDestDir", QStringLiteral("&Default destination folder:"));
    connect(Browse, &QPushButton::clicked, this,
            [this] { BrowseFolder(edtDefDestDir, QStringLiteral("Select destination folder")); });
    cbCreateSubfolders = new QCheckBox(QStringLiteral("Create a sub&folder for each project"), Page);
    cbCreateSubfolders->setObjectName(QStringLiteral("cbCreateSubfolders"));
    Form->addRow(cbCreateSubfolders);
    // Range 20 to 32767 MB in steps of 10.
    udMinDiskFreeSpace = NewSpin(Page, "udMinDiskFreeSpace", 20, 32767, 10);
    udMinDiskFreeSpace->setSuffix(QStringLiteral(" MB"));
    Form->addRow(QStringLiteral("&Stop a project if disk free space is less than:"), udMinDiskFreeSpace);

    // Interface
    Page = AddPage(QStringLiteral("Interface"));
    auto *Box = new QVBoxLayout(Page);
    cbRememberSelectedFile =
        NewCheck(Page, Box, "cbRememberSelectedFile", QStringLiteral("&Remember last selected file"));
    cbActiveSelectLastPic = NewCheck(Page, Box, "cbActiveSelectLastPic",
                                     QStringLiteral("For active projects, auto-select &last file"));
    cbAutoSelectNewPic = NewCheck(Page, Box, "cbAutoSelectNewPic",
                                  QStringLiteral("For active projects, auto-select &new files"));
    cbNotifyProjectCompleted =
        NewCheck(Page, Box, "cbNotifyProjectCompleted", QStringLiteral("Notify when project is completed"));
    cbAutoPlayAudioVideo =
        NewCheck(Page, Box, "cbAutoPlayAudioVideo", QStringLiteral("Auto-play audio and video files"));
    cbSingleClickToOpen =
        NewCheck(Page, Box, "cbSingleClickToOpen", QStringLiteral("Single click on tray icon to open"));
    cbMinimizeByEscape =
        NewCheck(Page, Box, "cbMinimizeByEscape", QStringLiteral("Minimize by pressing the [Esc] key"));
    cbAutoSelectStartedProjects = NewCheck(Page, Box, "cbAutoSelectStartedProjects",
                                           QStringLiteral("Auto-select project when it starts"));
    cbDeleteFilesToRecycleBin =
        NewCheck(Page, Box, "cbDeleteFilesToRecycleBin", QStringLiteral("Delete files to the Trash"));
    cbMinimizeToTray = NewCheck(Page, Box, "cbMinimizeToTray", QStringLiteral("Minimize to System Tray"));
    Box->addStretch();

    // Connections
    Page = AddPage(QStringLiteral("Connections"));
    Form = new QFormLayout(Page);
    udParallelConnections = NewSpin(Page, "udParallelConnections", 1, 20);
    Form->addRow(QStringLiteral("&Number of simultaneous connections (1-20):"), udParallelConnections);
    udAttempts = NewSpin(Page, "udAttempts", 1, 20);
    Form->addRow(QStringLiteral("Number of connection &attempts (1-20):"), udAttempts);
    udPauseBetweenAttempts = NewSpin(Page, "udPauseBetweenAttempts", 1, 300);
    udPauseBetweenAttempts->setSuffix(QStringLiteral(" sec"));
    Form->addRow(QStringLiteral("&Pause between attempts (1-300):"), udPauseBetweenAttempts);
    // 0 is the lowest value and, by its caption, means no limit.
    udMaxDownloadSpeed = NewSpin(Page, "udMaxDownloadSpeed", 0, 32767);
    udMaxDownloadSpeed->setSuffix(QStringLiteral(" KB/s"));
    Form->addRow(QStringLiteral("&Maximum download speed (0 - unlimited):"), udMaxDownloadSpeed);
    lbSpeedlWarning =
        new QLabel(QStringLiteral("Note that high speed downloading of a large volume of content may "
                                  "cause web server overloading and/or blocking of your access to that "
                                  "web server."),
                   Page);
    lbSpeedlWarning->setObjectName(QStringLiteral("lbSpeedlWarning"));
    lbSpeedlWarning->setWordWrap(true);
    // Copies the label's current font and sets only italic, so its size and family follow the
    // dialog.
    QFont Italic = lbSpeedlWarning->font();
    Italic.setItalic(true);
    lbSpeedlWarning->setFont(Italic);
    Form->addRow(lbSpeedlWarning);

    // Proxy
    Page = AddPage(QStringLiteral("Proxy"));
    Box = new QVBoxLayout(Page);
    auto *Kinds = new QButtonGroup(this);
    const QString KindNames[] = {QStringLiteral("Direct Connection"), QStringLiteral("HTTP Proxy"),
                                 QStringLiteral("SOCKS Proxy")};
    const char *KindObjects[] = {"rbDirectConnection", "rbHttpProxy", "rbSocksProxy"};
    QRadioButton **KindButtons[] = {&rbDirectConnection, &rbHttpProxy, &rbSocksProxy};
    // Button ids 0, 1 and 2 are what idClicked reports and what ProxySettings.UseProxy and
    // iUseProxy hold: direct, HTTP and SOCKS in that order.
    for (int i = 0; i < 3; ++i) {
        *KindButtons[i] = new QRadioButton(KindNames[i], Page);
        (*KindButtons[i])->setObjectName(QString::fromLatin1(KindObjects[i]));
        Kinds->addButton(*KindButtons[i], i);
        Box->addWidget(*KindButtons[i]);
    }
    // idClicked fires only on user clicks, not on setChecked, so LoadSettings can check a button
    // without running ProxyKindClicked.
    connect(Kinds, &QButtonGroup::idClicked, this, &TfrmProgramSettings::ProxyKindClicked);
    gbProxySettings = new QGroupBox(QStringLiteral("Proxy Settings"), Page);
    gbProxySettings->setObjectName(QStringLiteral("gbProxySettings"));
    Form = new QFormLayout(gbProxySettings);
    edtProxyHost = new QLineEdit(gbProxySettings);
    edtProxyHost->setObjectName(QStringLiteral("edtProxyHost"));
    Form->addRow(QStringLiteral("Pro&xy Host Name or IP Address:"), edtProxyHost);
    // Ports go up to 65535; a stored port is never changed by just opening.
    udProxyPort = NewSpin(gbProxySettings, "udProxyPort", 1, 65535);
    // Without a group separator a port such as 3128 is shown as digits only.
    udProxyPort->setGroupSeparatorShown(false);
    Form->addRow(QStringLiteral("Proxy &Port:"), udProxyPort);
    cbxProxyVersion = new QComboBox(gbProxySettings);
    cbxProxyVersion->setObjectName(QStringLiteral("cbxProxyVersion"));
    // The combo index is the stored ProxySettings.Version: 0 is V4, 1 is V4a, 2 is V5, and only 2
    // allows a password.
    cbxProxyVersion->addItems(
        {QStringLiteral("Socks V4"), QStringLiteral("Socks V4a"), QStringLiteral("Socks V5")});
    Form->addRow(QStringLiteral("&SOCKS Proxy Version:"), cbxProxyVersion);
    // activated is emitted only when the user picks an entry. setCurrentIndex in LoadSettings
    // therefore never clears the user or password edits.
    connect(cbxProxyVersion, &QComboBox::activated, this, [this] { ApplyProxyVersionRule(true); });
    edtProxyUser = new QLineEdit(gbProxySettings);
    edtProxyUser->setObjectName(QStringLiteral("edtProxyUser"));
    lblProxyUser = new QLabel(QStringLiteral("&User Name (Login):"), gbProxySettings);
    lblProxyUser->setBuddy(edtProxyUser);
    Form->addRow(lblProxyUser, edtProxyUser);
    edtProxyPassword = new QLineEdit(gbProxySettings);
    edtProxyPassword->setObjectName(QStringLiteral("edtProxyPassword"));
    edtProxyPassword->setEchoMode(QLineEdit::Password);
    lblProxyPassword = new QLabel(QStringLiteral("P&assword:"), gbProxySettings);
    lblProxyPassword->setBuddy(edtProxyPassword);
    Form->addRow(lblProxyPassword, edtProxyPassword);
    Box->addWidget(gbProxySettings);
    Box->addStretch();

    // Slide show
    Page = AddPage(QStringLiteral("Slide Show"));
    Box = new QVBoxLayout(Page);
    auto *Sequence = new QGroupBox(QStringLiteral("&Sequence"), Page);
    Sequence->setObjectName(QStringLiteral("rgSequence"));
    auto *SequenceBox = new QVBoxLayout(Sequence);
    // Ids 0, 1 and 2 (Forward, Reverse, Random) are the values of SlideshowOrder.
    rgSequence = new QButtonGroup(this);
    int Id = 0;
    for (const QString &Caption :
         {QStringLiteral("Forward"), QStringLiteral("Reverse"), QStringLiteral("Random")}) {
        auto *B = new QRadioButton(Caption, Sequence);
        rgSequence->addButton(B, Id++);
        SequenceBox->addWidget(B);
    }
    Box->addWidget(Sequence);
    auto *Delay = new QGroupBox(QStringLiteral("&Delay"), Page);
    auto *DelayBox = new QHBoxLayout(Delay);
    tbDelay = new QSlider(Qt::Horizontal, Delay);
    tbDelay->setObjectName(QStringLiteral("tbDelay"));
    // Slider and spin box both cover 1 to 60 seconds, so a value set in one always fits the other.
    tbDelay->setRange(1, 60);
    tbDelay->setSingleStep(5);
    tbDelay->setPageStep(10);
    tbDelay->setTickInterval(5);
    tbDelay->setTickPosition(QSlider::TicksBelow);
    udDelay = NewSpin(Delay, "udDelay", 1, 60);
    DelayBox->addWidget(tbDelay, 1);
    DelayBox->addWidget(udDelay);
    DelayBox->addWidget(new QLabel(QStringLiteral("seconds"), Delay));
    // The two-way link cannot loop, because Qt emits valueChanged only when the value actually
    // changes. For example, the slider moved to 15 sets the spin box to 15, whose echo back to the
    // slider is then a no-op.
    connect(tbDelay, &QSlider::valueChanged, udDelay, &QSpinBox::setValue);
    connect(udDelay, &QSpinBox::valueChanged, tbDelay, &QSlider::setValue);
    Box->addWidget(Delay);
    Box->addStretch();

    // Drop basket
    Page = AddPage(QStringLiteral("Drop Basket"));
    Form = new QFormLayout(Page);
    Browse = FolderRow(Page, Form, edtDefDropProjectFolder, "edtDefDropProjectFolder",
                       QStringLiteral("Project Folder:"));
    connect(Browse, &QPushButton::clicked, this, [this] {
        QString Path = edtDefDropProjectFolder->text();
        if (SelectProjectFolderPath(Path, this))
            edtDefDropProjectFolder->setText(Path);
    });
    cbUseWizardWhenDropUrl = new QCheckBox(QStringLiteral("&Use the New Project Wizard"), Page);
    cbUseWizardWhenDropUrl->setObjectName(QStringLiteral("cbUseWizardWhenDropUrl"));
    Form->addRow(cbUseWizardWhenDropUrl);
    cbStartDroppedProjectsImmediately = new QCheckBox(QStringLiteral("Start new projects immediately"), Page);
    cbStartDroppedProjectsImmediately->setObjectName(QStringLiteral("cbStartDroppedProjectsImmediately"));
    Form->addRow(cbStartDroppedProjectsImmediately);
    auto *Reset = new QPushButton(QStringLiteral("&Reset Folder, Wizard and Basket Place"), Page);
    Reset->setObjectName(QStringLiteral("Button1"));
    Reset->setToolTip(
        QStringLiteral("The project folder becomes \"{ Drop Basket }\", the wizard is used, and "
                       "the basket goes back beside the main window."));
    // Only sets the controls and a flag. Nothing is stored until OK, and the basket's place is
    // reset by whoever reads BasketPlaceReset.
    connect(Reset, &QPushButton::clicked, this, [this] {
        edtDefDropProjectFolder->setText(QStringLiteral("{ Drop Basket }"));
        cbUseWizardWhenDropUrl->setChecked(true);
        FBasketPlaceReset = true;
    });
    Form->addRow(Reset);

    // System
    Page = AddPage(QStringLiteral("System"));
    Form = new QFormLayout(Page);
    Browse = FolderRow(Page, Form, edtThumbCacheDir, "edtThumbCacheDir",
                       QStringLiteral("&Thumbnail cache folder:"));
    connect(Browse, &QPushButton::clicked, this,
            [this] { BrowseFolder(edtThumbCacheDir, QStringLiteral("Select thumbnail cache folder")); });
    Browse =
        FolderRow(Page, Form, edtAppDataDir, "edtAppDataDir", QStringLiteral("&Application Data folder:"));
    connect(Browse, &QPushButton::clicked, this,
            [this] { BrowseFolder(edtAppDataDir, QStringLiteral("Select application data folder")); });
    auto *Open = new QPushButton(QStringLiteral("Open App Data Folder"), Page);
    Open->setObjectName(QStringLiteral("Button2"));
    // Opens the data folder currently in use, AppDataDir, not the one typed in the edit.
    connect(Open, &QPushButton::clicked, this, [] { ShellOpenFile(QStringLiteral("open"), AppDataDir); });
    Form->addRow(Open);
}

void TfrmProgramSettings::LoadSettings(int PageIndex)
{
    edtDefDestDir->setText(DefDestDir);
    edtThumbCacheDir->setText(ThumbCacheDir);
    // A data folder chosen earlier but not yet in effect, NewAppDataDir, is shown in place of the
    // current one.
    edtAppDataDir->setText(!NewAppDataDir.isEmpty() ? NewAppDataDir : AppDataDir);
    udMinDiskFreeSpace->setValue(MinDiskFreeSpace);
    cbCreateSubfolders->setChecked(CreateSubfolders);
    udParallelConnections->setValue(ParallelConnections);
    udAttempts->setValue(Attempts);
    udPauseBetweenAttempts->setValue(PauseBetweenAttempts);
    udMaxDownloadSpeed->setValue(MaxDownloadSpeed);

    // Starts as direct. It stays 0 when UseProxy is outside 0 to 2; then no kind button is checked
    // and the settings group is disabled.
    iUseProxy = 0;
    edtProxyHost->setText(ProxySettings.Host);
    udProxyPort->setValue(ProxySettings.Port);
    // A stored version outside 0 to 2 is shown as the nearest end, V4 or V5.
    cbxProxyVersion->setCurrentIndex(std::clamp(ProxySettings.Version, 0, 2));
    edtProxyUser->setText(ProxySettings.UserID);
    QString Password;
    if (!ProxySettings.Password.isEmpty()) {
        // A stored password that cannot be unscrambled leaves the edit empty. Confirming with OK
        // then stores an empty password.
        try {
            Password = UnscrambleText(ProxySettings.Password, PasswordScrambleKey);
        } catch (const std::exception &) {
        }
    }
    edtProxyPassword->setText(Password);
    QRadioButton *Kinds[] = {rbDirectConnection, rbHttpProxy, rbSocksProxy};
    if (ProxySettings.UseProxy >= 0 && ProxySettings.UseProxy <= 2) {
        Kinds[ProxySettings.UseProxy]->setChecked(true);
        iUseProxy = ProxySettings.UseProxy;
    }
    // Direct covers both the direct button and the case where no kind button is checked.
    const bool Direct = !rbHttpProxy->isChecked() && !rbSocksProxy->isChecked();
    SetControlTreeEnabled(gbProxySettings, !Direct);
    cbxProxyVersion->setEnabled(rbSocksProxy->isChecked());

    // button() returns null for an id outside 0 to 2, and then no sequence button is checked.
    if (QAbstractButton *B = rgSequence->button(SlideshowOrder))
        B->setChecked(true);
    tbDelay->setValue(SlideshowPause);
    udDelay->setValue(SlideshowPause);
    cbRememberSelectedFile->setChecked(RememberSelectedFile);
    cbActiveSelectLastPic->setChecked(ActiveSelectLastPic);
    cbAutoSelectNewPic->setChecked(AutoSelectNewPic);
    cbNotifyProjectCompleted->setChecked(NotifyProjectCompleted);
    cbAutoPlayAudioVideo->setChecked(AutoPlayAudioVideo);
    cbSingleClickToOpen->setChecked(SingleClickToOpen);
    cbMinimizeByEscape->setChecked(MinimizeByEscape);
    cbAutoSelectStartedProjects->setChecked(AutoSelectStartedProjects);
    cbDeleteFilesToRecycleBin->setChecked(DeleteFilesToRecycleBin);
    cbMinimizeToTray->setChecked(MinimizeToTray);
    edtDefDropProjectFolder->setText(DefDropProjectFolder);
    cbUseWizardWhenDropUrl->setChecked(UseWizardWhenDropUrl);
    cbStartDroppedProjectsImmediately->setChecked(StartDroppedProjectsImmediately);

    // Keeps the requested page within the pages that exist: with seven pages, 9 becomes 6 (System)
    // and -1 becomes 0 (General).
    const int Page = std::clamp(PageIndex, 0, pglOptions->count() - 1);
    pglOptions->setCurrentIndex(Page);
    pgtvOptions->setCurrentItem(pgtvOptions->topLevelItem(Page));
    pgtvOptions->setFocus();
    // Opening only enables and disables: nothing stored is dropped.
    ApplyProxyVersionRule(false);
}

void TfrmProgramSettings::ProxyKindClicked(int Kind)
{
    // Kind is the button-group id (0 direct, 1 HTTP, 2 SOCKS). It is kept in iUseProxy because
    // StoreSettings writes iUseProxy, not the buttons' states.
    iUseProxy = Kind;
    SetControlTreeEnabled(gbProxySettings, Kind != 0);
    cbxProxyVersion->setEnabled(Kind == 2);
    // Runs with Clear, so a switch to SOCKS with V4 or V4a empties the password edit.
    ApplyProxyVersionRule(true);
    // Swaps only the usual default ports: HTTP turns 1080 into 3128 and SOCKS turns 3128 into
    // 1080. Any other port the user typed is kept.
    if (Kind == 1 && udProxyPort->value() == 1080)
        udProxyPort->setValue(3128);
    else if (Kind == 2 && udProxyPort->value() == 3128)
        udProxyPort->setValue(1080);
}

void TfrmProgramSettings::ApplyProxyVersionRule(bool Clear)
{
    const bool Http = rbHttpProxy->isChecked();
    const bool Socks = rbSocksProxy->isChecked();
    // Only combo index 2 (V5) counts as SOCKS 5.
    const bool Socks5 = Socks && cbxProxyVersion->currentIndex() == 2;
    // Every SOCKS version carries a user name; only SOCKS 5 and HTTP carry a password.
    const bool UserOk = Http || Socks;
    const bool PasswordOk = Http || Socks5;
    // Clearing happens only on user actions. The password is emptied when SOCKS V4 or V4a is
    // chosen. The user name is emptied only when no kind button at all is checked.
    if (Clear) {
        if (!UserOk && !rbDirectConnection->isChecked())
            edtProxyUser->clear();
        if (!PasswordOk && !rbDirectConnection->isChecked())
            edtProxyPassword->clear();
    }
    // With neither HTTP nor SOCKS checked, both labels and edits are disabled whatever the
    // version.
    const bool Group = Http || Socks;
    lblProxyUser->setEnabled(Group && UserOk);
    edtProxyUser->setEnabled(Group && UserOk);
    lblProxyPassword->setEnabled(Group && PasswordOk);
    edtProxyPassword->setEnabled(Group && PasswordOk);
}

void TfrmProgramSettings::accept()
{
    // The data folder takes effect at the next start: one that cannot be used
    // would leave that start without its stores.
    const QString DataDir = edtAppDataDir->text();
    // The check is skipped when the text equals the folder in use or the one already pending. Only
    // a newly typed folder is probed, and probing may create it.
    if (DataDir != AppDataDir && DataDir != NewAppDataDir && !IsUsableFolder(DataDir)) {
        QApplication::beep();
        // Index 6 is the System page, the seventh page that CreatePages adds, where the data
        // folder edit lives.
        pglOptions->setCurrentIndex(6);
        pgtvOptions->setCurrentItem(pgtvOptions->topLevelItem(6));
        edtAppDataDir->setFocus();
        // Returning without calling the base accept keeps the dialog open with nothing stored.
        return;
    }
    StoreSettings();
    TPLForm::accept();
}

void TfrmProgramSettings::StoreSettings()
{
    DefDropProjectFolder = edtDefDropProjectFolder->text();
    ThumbCacheDir = AddPathSlash(edtThumbCacheDir->text());
    // NewAppDataDir is written only when the edit differs from the folder in use. Typing back the
    // current folder leaves an earlier pending choice as it was.
    if (edtAppDataDir->text() != AppDataDir)
        NewAppDataDir = AddPathSlash(edtAppDataDir->text());
    MinDiskFreeSpace = udMinDiskFreeSpace->value();
    UseWizardWhenDropUrl = cbUseWizardWhenDropUrl->isChecked();
    StartDroppedProjectsImmediately = cbStartDroppedProjectsImmediately->isChecked();
    RememberSelectedFile = cbRememberSelectedFile->isChecked();
    ActiveSelectLastPic = cbActiveSelectLastPic->isChecked();
    AutoSelectNewPic = cbAutoSelectNewPic->isChecked();
    NotifyProjectCompleted = cbNotifyProjectCompleted->isChecked();
    AutoPlayAudioVideo = cbAutoPlayAudioVideo->isChecked();
    SingleClickToOpen = cbSingleClickToOpen->isChecked();
    MinimizeByEscape = cbMinimizeByEscape->isChecked();
    AutoSelectStartedProjects = cbAutoSelectStartedProjects->isChecked();
    DeleteFilesToRecycleBin = cbDeleteFilesToRecycleBin->isChecked();
    MinimizeToTray = cbMinimizeToTray->isChecked();
    DefDestDir = AddPathSlash(edtDefDestDir->text());
    CreateSubfolders = cbCreateSubfolders->isChecked();
    ParallelConnections = udParallelConnections->value();
    Attempts = udAttempts->value();
    PauseBetweenAttempts = udPauseBetweenAttempts->value();
    MaxDownloadSpeed = udMaxDownloadSpeed->value();
    ProxySettings.UseProxy = iUseProxy;
    // Host and user name are cut to their first 255 characters.
    ProxySettings.Host = edtProxyHost->text().left(255);
    ProxySettings.Port = udProxyPort->value();
    ProxySettings.Version = cbxProxyVersion->currentIndex();
    ProxySettings.UserID = edtProxyUser->text().left(255);
    // An empty edit stores an empty password. Otherwise the text is scrambled first and the
    // scrambled form is cut to 255 characters.
    ProxySettings.Password = edtProxyPassword->text().isEmpty()
                                 ? QString()
                                 : ScrambleText(edtProxyPassword->text(), PasswordScrambleKey).left(255);
    // checkedId is -1 when no sequence button is checked; that is stored as 0, Forward.
    SlideshowOrder = std::max(0, rgSequence->checkedId());
    // Read from the slider; the spin box holds the same value through the two-way link.
    SlideshowPause = tbDelay->value();
}

bool ShowProgramSettings(int PageIndex, QWidget *Parent, bool *BasketPlaceReset)
{
    // The dialog lives on the stack for this one modal run, so the flag is read before it is
    // destroyed.
    TfrmProgramSettings Form(Parent);
    Form.LoadSettings(PageIndex);
    const bool Confirmed = Form.exec() == QDialog::Accepted;
    // A Reset followed by Cancel reports false, because the flag counts only on a confirmed run.
    if (BasketPlaceReset)
        *BasketPlaceReset = Confirmed && Form.BasketPlaceReset();
    return Confirmed;
}
