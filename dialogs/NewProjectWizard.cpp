/*
 * Builds and runs the five-page wizard that turns one start address into a new project. The
 * constructor builds every page up front in a QStackedWidget; MoveToNextPage then steps through
 * them and UpdateButtons keeps the step name and buttons in line with the page and with whether an
 * address is present. Focus-out filters on the address and title edits tidy their text, and a
 * timer copies a web address from the clipboard while the address box is empty.
 * RunNewProjectWizard allows only one wizard at a time through frmNewProjectWizard, runs it
 * modally, and builds the project from a chosen template overlaid with the wizard's own choices.
 */
#include "NewProjectWizard.h"

#include "GeneralHelpers.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "IGUtils.h"
#include "IGUtilsControls.h"
#include "IGUtilsMimeList.h"
#include "MainWindowIntf.h"
#include "MimeEditor.h"
#include "ProjectSettings.h"
#include "UrlHelpers.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

TfrmNewProjectWizard *frmNewProjectWizard = nullptr;

namespace
{

// Step captions indexed by page; UpdateButtons reads PageNames[PageIndex()], so the order must
// match the order in which the constructor creates the pages.
const QString PageNames[] = {QStringLiteral("New Project Wizard"), QStringLiteral("Project Templates"),
                             QStringLiteral("File Types"), QStringLiteral("Scan Settings"),
                             QStringLiteral("Folders")};
constexpr int PageCount = 5;
// The scan depth stored for "Scan whole website"; ShowTemplateValues compares a template's depth
// with it, and RunNewProjectWizard stores it in place of the spin box value.
constexpr int32_t WholeSite = 2147483647;

// Runs the line edit's handler when the user leaves it.
class TLeaveFilter : public QObject
{
public:
    TLeaveFilter(QObject *Parent, std::function<void()> OnLeave)
        : QObject(Parent), FOnLeave(std::move(OnLeave))
    {
    }
    // Returns false on every event, so the edit still handles its own focus-out after FOnLeave has
    // run.
    bool eventFilter(QObject *, QEvent *Event) override
    {
        if (Event->type() == QEvent::FocusOut)
            FOnLeave();
        return false;
    }

private:
    std::function<void()> FOnLeave;
};

// Adds a label and line edit row to Form, with the label as the edit's buddy so its "&" key
// focuses the edit; the label is passed back only when Label is non-null.
QLineEdit *LabelledEdit(QWidget *Page, QFormLayout *Form, const char *Name, const QString &Caption,
                        QLabel **Label = nullptr)
{
    auto *Edit = new QLineEdit(Page);
    Edit->setObjectName(QString::fromLatin1(Name));
    auto *L = new QLabel(Caption, Page);
    L->setBuddy(Edit);
    Form->addRow(L, Edit);
    if (Label)
        *Label = L;
    return Edit;
}

} // namespace

TfrmNewProjectWizard::TfrmNewProjectWizard(QWidget *Parent, Qt::WindowFlags Flags) : TPLForm(Parent, Flags)
{
    setObjectName(QStringLiteral("frmNewProjectWizard"));
    setWindowTitle(QStringLiteral("New Project Wizard"));
    FCaption = windowTitle();
    auto *Main = new QVBoxLayout(this);
    auto *Body = new QHBoxLayout;
    // The decorative picture panel.
    auto *Picture = new QLabel(this);
    Picture->setObjectName(QStringLiteral("imgWizard"));
    Picture->setFixedWidth(120);
    Picture->setStyleSheet(
        QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3070e0, "
                       "stop:1 #a0c8ff);"));
    Body->addWidget(Picture);
    auto *Right = new QVBoxLayout;
    lblStepName = new QLabel(this);
    lblStepName->setObjectName(QStringLiteral("lblStepName"));
    QFont Bold = lblStepName->font();
    Bold.setBold(true);
    lblStepName->setFont(Bold);
    Right->addWidget(lblStepName);
    Notebook = new QStackedWidget(this);
    Notebook->setObjectName(QStringLiteral("Notebook"));
    Right->addWidget(Notebook, 1);
    Body->addLayout(Right, 1);
    Main->addLayout(Body, 1);

    auto *Buttons = new QHBoxLayout;
    cbUseWizardWhenDropUrl = new QCheckBox(QStringLiteral("&Don't use wizard next time"), this);
    cbUseWizardWhenDropUrl->setObjectName(QStringLiteral("cbUseWizardWhenDropUrl"));
    cbUseWizardWhenDropUrl->hide();
    // The box is worded as "don't use", so the global UseWizardWhenDropUrl is set to the opposite
    // of the check state.
    connect(cbUseWizardWhenDropUrl, &QCheckBox::clicked, this,
            [this] { UseWizardWhenDropUrl = !cbUseWizardWhenDropUrl->isChecked(); });
    Buttons->addWidget(cbUseWizardWhenDropUrl);
    Buttons->addStretch();
    btnBack = new QPushButton(QStringLiteral("< &Back"), this);
    btnBack->setObjectName(QStringLiteral("btnBack"));
    btnNext = new QPushButton(QStringLiteral("&Next >"), this);
    btnNext->setObjectName(QStringLiteral("btnNext"));
    // Starts disabled because the address box is empty; UpdateButtons enables it once an address
    // is typed.
    btnNext->setEnabled(false);
    btnFinish = new QPushButton(QStringLiteral("Finish"), this);
    btnFinish->setObjectName(QStringLiteral("btnFinish"));
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    for (QPushButton *B : {btnBack, btnNext, btnFinish, btnCancel}) {
        B->setAutoDefault(false);
        Buttons->addWidget(B);
    }
    Main->addLayout(Buttons);
    connect(btnBack, &QPushButton::clicked, this, [this] { MoveToNextPage(true); });
    connect(btnNext, &QPushButton::clicked, this, [this] { MoveToNextPage(false); });
    // Runs the address-leave tidy-up and fills an empty destination folder before accepting, so
    // the result has a trimmed address, a proposed title and a destination even when the user
    // never left the address box or reached the last page.
    connect(btnFinish, &QPushButton::clicked, this, [this] {
        StartUrlLeft();
        SetDefDestDir();
        accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Page indexes follow this call order: address 0, templates 1, file types 2, scan settings 3,
    // folders 4.
    CreatePage0();
    CreatePage1();
    CreatePage2();
    CreatePage3();
    CreatePage4();

    // Polls the clipboard every 500 ms for the wizard's lifetime; PasteFromClipboard does nothing
    // once the address box has text.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &TfrmNewProjectWizard::PasteFromClipboard);
    Timer1->start();
    resize(640, 440);
}

TfrmNewProjectWizard::~TfrmNewProjectWizard()
{
    // Clearing the global lets RunNewProjectWizard open a new wizard after this one is gone.
    if (frmNewProjectWizard == this)
        frmNewProjectWizard = nullptr;
    // The edits lose the focus while the controls are deleted, after this
    // body: their leave handlers must not run on the wizard then.
    const QObjectList Children = children();
    for (QObject *Child : Children)
        if (dynamic_cast<TLeaveFilter *>(Child))
            delete Child;
}

void TfrmNewProjectWizard::CreatePage0()
{
    auto *Page = new QWidget(Notebook);
    Notebook->addWidget(Page);
    auto *Form = new QFormLayout(Page);
    auto *UrlLabel = new QLabel(QStringLiteral("Starting address (<a href=\"https://en.wikipedia.org/wiki/"
                                               "URL_normalization\">URL or fusker link</a>):"),
                                Page);
    UrlLabel->setObjectName(QStringLiteral("lblStartUrl"));
    UrlLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    connect(UrlLabel, &QLabel::linkActivated, this, [](const QString &Link) { OpenInBrowser(Link); });
    Form->addRow(UrlLabel);
    edtStartUrl = new QLineEdit(Page);
    edtStartUrl->setObjectName(QStringLiteral("edtStartUrl"));
    edtStartUrl->setPlaceholderText(QStringLiteral("https://"));
    UrlLabel->setBuddy(edtStartUrl);
    Form->addRow(edtStartUrl);
    connect(edtStartUrl, &QLineEdit::textChanged, this, &TfrmNewProjectWizard::StartUrlChanged);
    edtStartUrl->installEventFilter(new TLeaveFilter(this, [this] { StartUrlLeft(); }));
    edtTitle = LabelledEdit(Page, Form, "edtTitle", QStringLiteral("Project &title (optional):"));
    edtTitle->installEventFilter(new TLeaveFilter(this, [this] { TitleLeft(); }));
    cbLogon = new QCheckBox(QStringLiteral("This site requires me to &Log in"), Page);
    cbLogon->setObjectName(QStringLiteral("cbLogon"));
    Form->addRow(cbLogon);
    edtUserName = LabelledEdit(Page, Form, "edtUserName", QStringLiteral("&User name:"), &lblUserName);
    edtPassword = LabelledEdit(Page, Form, "edtPassword", QStringLiteral("&Password:"), &lblPassword);
    edtPassword->setEchoMode(QLineEdit::Password);
    // The log-in fields stay disabled until cbLogon is checked; the toggle handler below enables
    // or disables all four together.
    for (QWidget *W : std::initializer_list<QWidget *>{lblUserName, edtUserName, lblPassword, edtPassword})
        W->setEnabled(false);
    connect(cbLogon, &QCheckBox::toggled, this, [this](bool On) {
        for (QWidget *W :
             std::initializer_list<QWidget *>{lblUserName, edtUserName, lblPassword, edtPassword})
            SetControlTreeEnabled(W, On);
    });
    cbManualLogin = new QCheckBox(QStringLiteral("&Manual Login (for websites with HTML login forms)"), Page);
    cbManualLogin->setObjectName(QStringLiteral("cbManualLogin"));
    Form->addRow(cbManualLogin);
}

void TfrmNewProjectWizard::CreatePage1()
{
    auto *Page = new QWidget(Notebook);
    Notebook->addWidget(Page);
    auto *Box = new QVBoxLayout(Page);
    lvTemplates = new QTreeWidget(Page);
    lvTemplates->setObjectName(QStringLiteral("lvTemplates"));
    lvTemplates->setHeaderHidden(true);
    lvTemplates->setRootIsDecorated(false);
    lvTemplates->setColumnCount(2);
    lvTemplates->setColumnHidden(1, true);
    lvTemplates->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Box->addWidget(lvTemplates, 1);
    auto *Hint = new QGroupBox(QStringLiteral("Hint"), Page);
    auto *HintBox = new QVBoxLayout(Hint);
    auto *HintText =
        new QLabel(QStringLiteral("You may adjust the project settings later. Also, in the Project "
                                  "Settings, you can create custom project templates to re-use them "
                                  "later."),
                   Hint);
    HintText->setWordWrap(true);
    HintBox->addWidget(HintText);
    Box->addWidget(Hint);
}

void TfrmNewProjectWizard::CreatePage2()
{
    auto *Page = new QWidget(Notebook);
    Notebook->addWidget(Page);
    auto *Box = new QVBoxLayout(Page);
    lvMimeTypes = new QTreeWidget(Page);
    lvMimeTypes->setObjectName(QStringLiteral("lvMimeTypes"));
    lvMimeTypes->setHeaderHidden(true);
    Box->addWidget(lvMimeTypes, 1);
    auto *Row = new QHBoxLayout;
    btnEditMimeTypes = new QPushButton(QStringLiteral("Edit..."), Page);
    btnEditMimeTypes->setObjectName(QStringLiteral("btnEditMimeTypes"));
    btnSelectAll = new QPushButton(QStringLiteral("Select All"), Page);
    btnSelectAll->setObjectName(QStringLiteral("btnSelectAll"));
    btnDeselectAll = new QPushButton(QStringLiteral("Clear All"), Page);
    btnDeselectAll->setObjectName(QStringLiteral("btnDeselectAll"));
    Row->addWidget(btnEditMimeTypes);
    Row->addStretch();
    Row->addWidget(btnSelectAll);
    Row->addWidget(btnDeselectAll);
    Box->addLayout(Row);
    connect(btnSelectAll, &QPushButton::clicked, this, [this] { SelectAllMime(true); });
    connect(btnDeselectAll, &QPushButton::clicked, this, [this] { SelectAllMime(false); });
    // Remembers which types were checked, lets the user edit the type list, and on success refills
    // the list and re-checks the remembered types; types removed by the edit simply find no row to
    // check.
    connect(btnEditMimeTypes, &QPushButton::clicked, this, [this] {
        QStringList Checked;
        GetMimeListViewChecked(lvMimeTypes, Checked);
        if (EditMimeTypes(this)) {
            FillMimeTypes();
            CheckMimeListViewTypes(lvMimeTypes, Checked);
        }
    });
}

void TfrmNewProjectWizard::CreatePage3()
{
    auto *Page = new QWidget(Notebook);
    Notebook->addWidget(Page);
    auto *Box = new QVBoxLayout(Page);
    auto *Row = new QHBoxLayout;
    Row->addWidget(new QLabel(QStringLiteral("Scan depth:"), Page));
    // One control: the spin box takes typing and arrows, and shows "All Pages"
    // (a special value below the range) while the whole site is scanned.
    udScanDepth = new QSpinBox(Page);
    udScanDepth->setObjectName(QStringLiteral("udScanDepth"));
    udScanDepth->setRange(0, 100);
    udScanDepth->setValue(3);
    udScanDepth->setMinimumWidth(90);
    // Names the spin box's own inner line edit, since the spin box builds its editor as a child.
    edtScanDepth = udScanDepth->findChild<QLineEdit *>();
    edtScanDepth->setObjectName(QStringLiteral("edtScanDepth"));
    Row->addWidget(udScanDepth);
    Row->addStretch();
    Box->addLayout(Row);
    cbScanWholeWebsite = new QCheckBox(QStringLiteral("Scan whole website"), Page);
    cbScanWholeWebsite->setObjectName(QStringLiteral("cbScanWholeWebsite"));
    // Checking the box lowers the minimum to -1 and sets -1, which shows the special text and
    // disables the box; unchecking restores minimum 0 and resets the depth to 3 rather than to the
    // earlier value.
    connect(cbScanWholeWebsite, &QCheckBox::toggled, this, [this](bool On) {
        if (On) {
            udScanDepth->setSpecialValueText(QStringLiteral("All Pages"));
            udScanDepth->setMinimum(-1);
            udScanDepth->setValue(-1);
        } else {
            udScanDepth->setSpecialValueText(QString());
            udScanDepth->setMinimum(0);
            udScanDepth->setValue(3);
        }
        udScanDepth->setEnabled(!On);
    });
    Box->addWidget(cbScanWholeWebsite);
    auto *Parser = new QGroupBox(QStringLiteral("Use HTML parser for..."), Page);
    Parser->setObjectName(QStringLiteral("rgPageParser"));
    auto *ParserBox = new QVBoxLayout(Parser);
    rgPageParser = new QButtonGroup(this);
    // Button ids are 0, 1 and 2 in caption order; they are the values passed between rgPageParser
    // and TIGPageParser.
    int Id = 0;
    for (const QString &Caption :
         {QStringLiteral("Static pages (NO javascript support, faster and consumes a little CPU)"),
          QStringLiteral("Dynamic pages (WITH javascript support, may consume more CPU)"),
          QStringLiteral("Static + Dynamic pages (both parsers for better results)")}) {
        auto *B = new QRadioButton(Caption, Parser);
        rgPageParser->addButton(B, Id++);
        ParserBox->addWidget(B);
    }
    rgPageParser->button(ppBoth)->setChecked(true);
    Box->addWidget(Parser);
    Box->addStretch();
}

void TfrmNewProjectWizard::CreatePage4()
{
    auto *Page = new QWidget(Notebook);
    Notebook->addWidget(Page);
    auto *Form = new QFormLayout(Page);
    edtDestDir = new QLineEdit(Page);
    edtDestDir->setObjectName(QStringLiteral("edtDestDir"));
    auto *Browse = new QPushButton(QStringLiteral("..."), Page);
    Browse->setObjectName(QStringLiteral("btnDestDir"));
    // The dialog starts from the folder DialogStartFolder picks from the typed folder and
    // DefDestDir; a cancelled dialog returns an empty string and leaves the box as it was, and a
    // chosen folder is stored with a trailing path separator.
    connect(Browse, &QPushButton::clicked, this, [this] {
        const QString Folder =
            QFileDialog::getExistingDirectory(this, QStringLiteral("Select destination folder"),
                                              DialogStartFolder({edtDestDir->text(), DefDestDir}));
        if (!Folder.isEmpty())
            edtDestDir->setText(AddPathSlash(Folder));
    });
    auto *Row = new QHBoxLayout;
    Row->addWidget(edtDestDir, 1);
    Row->addWidget(Browse);
    auto *Label = new QLabel(QStringLiteral("&Destination folder:"), Page);
    Label->setBuddy(edtDestDir);
    Form->addRow(Label, Row);
    auto Check = [&](QCheckBox *&Box, const char *Name, const QString &Caption) {
        Box = new QCheckBox(Caption, Page);
        Box->setObjectName(QString::fromLatin1(Name));
        Form->addRow(Box);
    };
    Check(cbCopyFolderStructure, "cbCopyFolderStructure", QStringLiteral("Copy website folder structure"));
    Check(cbAdvancedProperties, "cbAdvancedProperties",
          QStringLiteral("Open &advanced properties for this project when I click Finish"));
    Check(cbStartImmediately, "cbStartImmediately", QStringLiteral("&Start the new project immediately"));
    cbStartImmediately->setChecked(true);
}

int TfrmNewProjectWizard::PageIndex() const
{
    return Notebook->currentIndex();
}

void TfrmNewProjectWizard::MoveToNextPage(bool Back)
{
    const int From = PageIndex();
    // The target is clamped to pages 0..4. Page 1 is skipped when the address has no templates:
    // forward from 0 goes to 2, back from 2 goes to 0.
    int Index = Back ? std::max(0, From - 1) : std::min(PageCount - 1, From + 1);
    if (Index == 1) {
        PopulateTemplateList();
        if (lvTemplates->topLevelItemCount() == 0)
            Index += Back ? -1 : 1;
    }
    Notebook->setCurrentIndex(Index);
    FCaptionStepped = true;
    // The title shows the 1-based step, e.g. moving to page 2 gives "New Project Wizard (3 of 5)".
    setWindowTitle(QStringLiteral("%1 (%2 of %3)").arg(FCaption).arg(Index + 1).arg(PageCount));
    if (Index == 1) {
        lvTemplates->setFocus();
    } else if (Index == 2) {
        // Template values overwrite the file-type and scan choices only when arriving forward from
        // the template page with a template selected, so going back to page 2 from later pages
        // keeps the user's edits.
        if (From == 1 && !lvTemplates->selectedItems().isEmpty())
            ShowTemplateValues();
    } else if (Index == 3) {
        // Fills an empty destination box on reaching the scan page, so it is ready on the folders
        // page.
        SetDefDestDir();
    }
    UpdateButtons();
}

void TfrmNewProjectWizard::ShowTemplateValues()
{
    // Copies a template's file types, scan depth, parser and folder-structure setting into the
    // wizard's pages without creating a project.
    TIGProjectSettings Template;
    Template.LoadFromFile(TemplatesDir + GetTemplateName());
    CheckMimeListViewTypes(lvMimeTypes, Template.MimeTypes()->ToStringList());
    ScrollMimeListViewToChecked(lvMimeTypes);
    if (Template.ScanDepth() == WholeSite) {
        cbScanWholeWebsite->setChecked(true);
    } else {
        cbScanWholeWebsite->setChecked(false);
        udScanDepth->setValue(Template.ScanDepth());
    }
    // A parser value with no matching button id leaves the current choice.
    if (QAbstractButton *B = rgPageParser->button(Template.PageParser()))
        B->setChecked(true);
    // Folder structure counts as on only when the template sets both the internal and the external
    // link paths.
    cbCopyFolderStructure->setChecked(!Template.IntLinksPath().isEmpty() &&
                                      !Template.ExtLinksPath().isEmpty());
}

void TfrmNewProjectWizard::UpdateButtons()
{
    const int Index = PageIndex();
    lblStepName->setText(PageNames[Index]);
    const bool HasUrl = !edtStartUrl->text().isEmpty();
    btnBack->setEnabled(Index > 0);
    // Next needs both an address and a later page; Finish needs only an address, so a project can
    // be finished from any page.
    btnNext->setEnabled(Index < PageCount - 1 && HasUrl);
    btnFinish->setEnabled(HasUrl);
    // Exactly one of Next and Finish is the default when an address exists, e.g. on page 4 Next is
    // disabled so Finish becomes the default; with no address neither is.
    btnNext->setDefault(btnNext->isEnabled());
    btnFinish->setDefault(!btnNext->isEnabled() && btnFinish->isEnabled());
}

void TfrmNewProjectWizard::PopulateTemplateList()
{
    // A scheme is added only so UrlHostWithoutWww can find the host; the address box itself is not
    // changed.
    QString Url = edtStartUrl->text();
    const QString Lower = Url.toLower();
    if (!Lower.startsWith(QLatin1String("http://")) && !Lower.startsWith(QLatin1String("https://")))
        Url.prepend(QStringLiteral("http://"));
    const QString Host = UrlHostWithoutWww(Url);
    QStringList Names;
    ListTemplateFiles(Names, Host, Host.isEmpty());
    Names.sort();
    lvTemplates->clear();
    // A file name splits at its first "@": "photos@host" fills column 0 with "photos" and the
    // hidden column 1 with "host"; a name without "@" leaves column 1 empty.
    for (const QString &Name : Names) {
        const int At = Name.indexOf(QLatin1Char('@'));
        auto *Row = new QTreeWidgetItem(
            QStringList{At < 0 ? Name : Name.left(At), At < 0 ? QString() : Name.mid(At + 1)});
        lvTemplates->addTopLevelItem(Row);
    }
    // Nothing starts selected, so no template applies unless the user picks one.
    lvTemplates->clearSelection();
    lvTemplates->setCurrentItem(nullptr);
}

QString TfrmNewProjectWizard::GetTemplateName() const
{
    const QList<QTreeWidgetItem *> Selected = lvTemplates->selectedItems();
    if (Selected.isEmpty())
        return QString();
    const QTreeWidgetItem *Row = Selected.first();
    // Rebuilds the file name split by PopulateTemplateList: column 0, plus "@" and column 1 when
    // column 1 is not empty. Returns an empty string when nothing is selected.
    return Row->text(1).isEmpty() ? Row->text(0) : Row->text(0) + QLatin1Char('@') + Row->text(1);
}

QString TfrmNewProjectWizard::GetDestFolder() const
{
    // With the global CreateSubfolders off, every project goes straight into DefDestDir; otherwise
    // into a subfolder named from the title, made a safe file name with "_" as the replacement,
    // trimmed and ended with a path separator.
    if (!CreateSubfolders)
        return DefDestDir;
    return AddPathSlash(DefDestDir + MakeSafeFileName(edtTitle->text(), QLatin1Char('_')).trimmed());
}

void TfrmNewProjectWizard::SetDefDestDir()
{
    // Only an empty box is filled, so a folder the user typed or browsed to is kept.
    if (edtDestDir->text().isEmpty())
        edtDestDir->setText(GetDestFolder());
}

void TfrmNewProjectWizard::SelectAllMime(bool ASelect)
{
    // Sets only top-level rows.
    for (int i = 0; i < lvMimeTypes->topLevelItemCount(); ++i)
        lvMimeTypes->topLevelItem(i)->setCheckState(0, ASelect ? Qt::Checked : Qt::Unchecked);
}

void TfrmNewProjectWizard::FillMimeTypes()
{
    FillMimeListView(lvMimeTypes, true);
    LinkMimeCategoryChecks(lvMimeTypes);
    // Column 1 is filled by FillMimeListView but not shown in this list.
    lvMimeTypes->setColumnHidden(1, true);
}

void TfrmNewProjectWizard::PasteFromClipboard()
{
    if (!edtStartUrl->text().isEmpty())
        return;
    const QString Text =
        QGuiApplication::clipboard() ? QGuiApplication::clipboard()->text().trimmed() : QString();
    const QString Lower = Text.toLower();
    if (Lower.startsWith(QLatin1String("http://")) || Lower.startsWith(QLatin1String("https://")) ||
        Lower.startsWith(QLatin1String("www.")))
        edtStartUrl->setText(Text);
}

void TfrmNewProjectWizard::StartUrlChanged()
{
    // Refreshes the buttons first because the early return below reads btnNext's new state; the
    // log-in is only looked up when Next is enabled, which needs an address and a page before the
    // last.
    UpdateButtons();
    if (!btnNext->isEnabled())
        return;
    QString Url = edtStartUrl->text();
    // A scheme is added for the look-up only, when IsHttpUrl rejects the text.
    if (!IsHttpUrl(Url))
        Url.prepend(QStringLiteral("http://"));
    QString User, Password;
    UrlCredentials(Url, User, Password);
    // The site password list is asked only when the address itself lacks a user name or a
    // password; cbLogon then follows whether a user name was found.
    if ((User.isEmpty() || Password.isEmpty()) && MainWindow)
        MainWindow->GetSitePassword(Url, User, Password);
    edtUserName->setText(User);
    edtPassword->setText(Password);
    cbLogon->setChecked(!User.isEmpty());
}

void TfrmNewProjectWizard::StartUrlLeft()
{
    const QString Trimmed = edtStartUrl->text().trimmed();
    // setText is called only on a real change, since it fires textChanged and so StartUrlChanged
    // again.
    if (Trimmed != edtStartUrl->text())
        edtStartUrl->setText(Trimmed);
    // A title is proposed only when the title box is empty, so a typed or passed-in title is never
    // overwritten.
    if (edtTitle->text().isEmpty() && !Trimmed.isEmpty())
        edtTitle->setText(ProjectNameFromUrl(Trimmed));
}

void TfrmNewProjectWizard::TitleLeft()
{
    // Unlike GetDestFolder, which replaces with "_", this tidies the title with a space as the
    // replacement.
    edtTitle->setText(MakeSafeFileName(edtTitle->text(), QLatin1Char(' ')).trimmed());
}

TIGProject *RunNewProjectWizard(const QString &AUrl, bool &StartImmediately, const QString &ATitle,
                                bool AStayOnTop, bool AShowDontUseWizard)
{
    // Only one wizard may exist: a second call brings the open one to the front and returns null.
    if (frmNewProjectWizard) {
        frmNewProjectWizard->raise();
        frmNewProjectWizard->activateWindow();
        return nullptr;
    }
    // A wizard that stays on top stands by itself, above the other windows.
    std::unique_ptr<TfrmNewProjectWizard> Form(
        AStayOnTop ? new TfrmNewProjectWizard(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint)
                   : new TfrmNewProjectWizard(QApplication::activeWindow()));
    // The global is cleared again by the destructor when Form is reset or goes out of scope.
    frmNewProjectWizard = Form.get();
    Form->cbUseWizardWhenDropUrl->setVisible(AShowDontUseWizard);
    Form->Notebook->setCurrentIndex(0);
    // The type list must be filled before LastUsedMime can check the rows from the previous run.
    Form->FillMimeTypes();
    SetCheckedMimeTypesText(Form->lvMimeTypes, LastUsedMime);
    if (!AUrl.isEmpty())
        Form->edtStartUrl->setText(AUrl);
    else
        Form->PasteFromClipboard();
    if (!ATitle.isEmpty())
        Form->edtTitle->setText(ATitle);
    // Called directly because setText fires textChanged only when the text changes, e.g. when no
    // address was given and the clipboard held none.
    Form->StartUrlChanged();
    Form->cbStartImmediately->setChecked(StartImmediately);
    Form->UpdateButtons();
    Form->edtStartUrl->setFocus();
    if (AStayOnTop) {
        // Once shown by exec(), the wizard comes to the front by itself.
        QTimer::singleShot(0, Form.get(), [W = Form.get()] {
            W->raise();
            W->activateWindow();
        });
    }
    if (Form->exec() != QDialog::Accepted)
        return nullptr;

    // The saved address is trimmed, given a scheme by EnsureUrlScheme, and stripped of any user
    // name and password, which are stored through SetSitePassword instead.
    const QString Url = StripUrlCredentials(EnsureUrlScheme(Form->edtStartUrl->text().trimmed()));
    if (IsProjectFile(Url)) {
        if (MainWindow)
            MainWindow->DownloadProject(Url, QStringLiteral("wizard"));
        return nullptr;
    }
    if (MainWindow)
        MainWindow->SetSitePassword(Url, Form->edtUserName->text(), Form->edtPassword->text());

    auto Project = std::make_unique<TIGProject>(nullptr);
    Project->StartUrls()->Add(Url);
    Project->SetTitle(Form->edtTitle->text().isEmpty() ? Url : Form->edtTitle->text());
    Project->SetDestinationDir(Form->edtDestDir->text());
    StartImmediately = Form->cbStartImmediately->isChecked();
    Project->SetManualLogin(Form->cbManualLogin->isChecked());
    TIGProjectSettings *Settings = Project->Settings();
    const QList<QTreeWidgetItem *> Selected = Form->lvTemplates->selectedItems();
    if (!Selected.isEmpty()) {
        // The template is loaded first so that the file types, scan depth, parser and folder paths
        // chosen in the wizard overwrite its values.
        Settings->LoadFromFile(TemplatesDir + Form->GetTemplateName());
        // The global size limits replace the template's only when their sum, computed in 64 bits,
        // is not negative; e.g. MinSize -1 with the other three at 0 gives -1 and keeps the
        // template's limits.
        if (int64_t(MinSize) + MaxSize + MinWidth + MinHeight >= 0) {
            Settings->SetMinSize(MinSize);
            Settings->SetMaxSize(MaxSize);
            Settings->SetMinWidth(MinWidth);
            Settings->SetMinHeight(MinHeight);
        }
        LastUsedTemplate = Selected.first()->text(0);
    }
    QStringList Mimes;
    GetMimeListViewChecked(Form->lvMimeTypes, Mimes);
    Settings->MimeTypes()->Clear();
    Settings->MimeTypes()->AddStrings(Mimes);
    // Saved comma-joined so the next run can re-check the same types through
    // SetCheckedMimeTypesText.
    LastUsedMime = Mimes.join(QLatin1Char(','));
    Settings->SetScanDepth(Form->cbScanWholeWebsite->isChecked() ? WholeSite : Form->udScanDepth->value());
    // checkedId() is -1 when no button is checked; std::max turns that into id 0.
    Settings->SetPageParser(TIGPageParser(std::max(0, Form->rgPageParser->checkedId())));
    // With the box unchecked the link paths are left as the template set them.
    if (Form->cbCopyFolderStructure->isChecked()) {
        Settings->SetIntLinksPath(QStringLiteral("{UrlPath}"));
        Settings->SetExtLinksPath(QStringLiteral("{Domain}\\{UrlPath}"));
    }
    Settings->AddStandardParserRegex();
    const bool Advanced = Form->cbAdvancedProperties->isChecked();
    // The wizard is destroyed before the settings dialog opens, which also clears
    // frmNewProjectWizard.
    Form.reset();
    // When the advanced settings are cancelled, the unique_ptr deletes the project and null is
    // returned.
    if (Advanced && !EditProjectSettings(Project.get(), true, StartImmediately))
        return nullptr;
    return Project.release();
}
