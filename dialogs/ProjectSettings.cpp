/*
 * Builds and runs a modal dialog that edits one download project: its title, destination folder,
 * starting addresses and the scan, naming, file type, filter, size and script settings. A tree of
 * page names on the left drives a stack of pages on the right, and slots keep dependent controls
 * enabled or disabled to match the check boxes and combo boxes that govern them. The calls must
 * come in this order: EditProjectSettings constructs the form, Open copies the project in
 * (Settings2Form), exec shows it, and accept validates. Only after acceptance does ApplyToProject
 * write everything back (Form2Settings), possibly moving downloaded files and keeping log-in
 * pairs.
 */
#include "ProjectSettings.h"

#include "FileOp.h"
#include "GeneralHelpers.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "IGGlobalSettings.h"
#include "IGUtils.h"
#include "IGUtilsControls.h"
#include "IGUtilsMimeList.h"
#include "LoadSaveTemplate.h"
#include "MainWindowIntf.h"
#include "MimeEditor.h"
#include "PasswordList.h"
#include "ScriptEdit.h"
#include "SelectMacroVarDialog.h"
#include "SystemBeep.h"
#include "UrlHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

// Target of the hyperlink in the starting-addresses label; clicking it opens it in the browser.
const char *const TfrmProjectSettings::UrlPatternArticle = "https://en.wikipedia.org/wiki/Glob_(programming)";

namespace
{

// The largest int32_t value, written as the scan depth when "Whole Website" is checked and
// recognised by Settings2Form to check that box again.
constexpr int32_t WholeWebsite = 2147483647;
// The tree node texts, page captions and page object names are indexed by page number, so all
// three arrays must keep the order in which MakePage builds the pages. Entries 3 and 7 show
// different words in the tree and in the page caption.
const char *const NodeTexts[] = {"General",    "Starting Addresses", "Scan Settings", "Files Naming",
                                 "File Types", "URL Filters",        "Size Filters",  "Custom Script"};
const char *const PageCaptions[] = {"General",    "Starting Addresses", "Scan Settings", "Folders",
                                    "File Types", "URL Filters",        "Size Filters",  "Custom Parser"};
const char *const PageNames[] = {"pgGeneral",   "pgStartingAddresses", "pgScanSettings", "pgFolders",
                                 "pgFileTypes", "pgURLFilters",        "pgSizeFilters",  "pgCustomParser"};
// Qt filter syntax: the entries are separated by ";;", and each entry's patterns sit in its last
// parentheses.
const QString LinkListFilter = QStringLiteral("Text Files (txt, lst) (*.txt *.lst);;All Files (*.*) (*)");

// Link lists are kept among the user's documents.
QString LinkListFolder()
{
    return DialogStartFolder({SpecialFolder(QStandardPaths::DocumentsLocation)});
}

// Sets the object name and returns the same pointer, so a widget can be created, named and stored
// in one expression.
template <class T> T *Named(T *Widget, const char *Name)
{
    Widget->setObjectName(QString::fromLatin1(Name));
    return Widget;
}

QCheckBox *CheckBox(QWidget *Parent, const char *Name, const QString &Caption)
{
    return Named(new QCheckBox(Caption, Parent), Name);
}

// The range is set before the value, so that a Value outside Qt's default range of 0 to 99 is not
// clamped. For example, SpinBox(P, "x", 0, 32767, 100, 10) shows 100 and steps by 10.
QSpinBox *SpinBox(QWidget *Parent, const char *Name, int Min, int Max, int Value, int Step = 1)
{
    auto *S = Named(new QSpinBox(Parent), Name);
    S->setRange(Min, Max);
    S->setValue(Value);
    S->setSingleStep(Step);
    return S;
}

// The label takes the buddy's parent, so the buddy must already be parented. A "&" in the caption
// moves focus to the buddy.
QLabel *BuddyLabel(const QString &Caption, QWidget *Buddy)
{
    auto *L = new QLabel(Caption, Buddy->parentWidget());
    L->setBuddy(Buddy);
    return L;
}

// Splitting an empty string would give one empty line, so empty text returns an empty list
// instead. That way "no addresses" has zero entries and value(0) yields an empty string.
QStringList MemoLines(const QPlainTextEdit *Memo)
{
    const QString Text = Memo->toPlainText();
    if (Text.isEmpty())
        return {};
    return Text.split(QLatin1Char('\n'));
}

void SetMemoLines(QPlainTextEdit *Memo, const QStringList &Lines)
{
    Memo->setPlainText(Lines.join(QLatin1Char('\n')));
}

// Trims each line and drops blank ones. For example, "  a \n\n b" becomes ["a", "b"]. Used
// wherever lines are saved as filters or addresses.
QStringList TrimmedLines(const QPlainTextEdit *Memo)
{
    QStringList Result;
    for (const QString &Line : MemoLines(Memo)) {
        const QString T = Line.trimmed();
        if (!T.isEmpty())
            Result << T;
    }
    return Result;
}

} // namespace

// ---------------------------------------------------------------- creation

TfrmProjectSettings::TfrmProjectSettings(QWidget *Parent) : TPLForm(Parent)
{
    setObjectName(QStringLiteral("frmProjectSettings"));
    setWindowTitle(QStringLiteral("Project Settings"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    // Reuses the size that ApplyToProject saved last time, or falls back to 720x500 when no size
    // has been stored yet.
    resize(PSFWidth > 0 && PSFHeight > 0 ? QSize(PSFWidth, PSFHeight) : QSize(720, 500));

    pgtvSettings = Named(new QTreeWidget(this), "pgtvSettings");
    pgtvSettings->setHeaderHidden(true);
    pgtvSettings->setRootIsDecorated(false);
    pgtvSettings->setFixedWidth(150);
    pglSettings = Named(new QStackedWidget(this), "pglSettings");
    // Each tree node stores its page number in Qt::UserRole, and the pages are added to the stack
    // in the same order. That keeps the node index, the stack index and the page constant equal,
    // which ShowPage and CurrentPage rely on.
    for (int Page = 0; Page < PageCount; ++Page) {
        auto *Node = new QTreeWidgetItem(pgtvSettings, {QString::fromLatin1(NodeTexts[Page])});
        Node->setData(0, Qt::UserRole, Page);
        pglSettings->addWidget(MakePage(Page));
    }
    // Qt has no "changing" event: a disabled node is never selectable, and a
    // change that lands on one anyway is turned back.
    connect(pgtvSettings, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *Current, QTreeWidgetItem *Previous) {
                if (!Current)
                    return;
                // A node that PageParserChanged disabled can still become current by keyboard or
                // program. The previous node is restored, and that re-enters this slot with an
                // enabled node.
                if (!(Current->flags() & Qt::ItemIsEnabled)) {
                    if (Previous)
                        pgtvSettings->setCurrentItem(Previous);
                    return;
                }
                const int Page = Current->data(0, Qt::UserRole).toInt();
                pglSettings->setCurrentIndex(Page);
                // The file type list is laid out again when its page appears, so that its
                // content-sized columns are recomputed once the page is visible.
                if (Page == pgFileTypes)
                    ForceRelayout(lvMimeTypes);
            });

    auto *pmTemplate = Named(new QMenu(this), "pmTemplate");
    QAction *SaveAction = pmTemplate->addAction(QStringLiteral("Save current settings as a template..."));
    SaveAction->setObjectName(QStringLiteral("miSaveTemplate"));
    QAction *LoadAction = pmTemplate->addAction(QStringLiteral("Load settings template"));
    LoadAction->setObjectName(QStringLiteral("miLoadTemplate"));
    connect(SaveAction, &QAction::triggered, this, &TfrmProjectSettings::SaveTemplate);
    connect(LoadAction, &QAction::triggered, this, &TfrmProjectSettings::LoadTemplate);
    btnTemplate = Named(new QToolButton(this), "btnTemplate");
    btnTemplate->setText(QStringLiteral("Template"));
    btnTemplate->setMenu(pmTemplate);
    // With MenuButtonPopup only the arrow opens the menu. The clicked connection below makes the
    // main part of the button open it too.
    btnTemplate->setPopupMode(QToolButton::MenuButtonPopup);
    connect(btnTemplate, &QToolButton::clicked, btnTemplate, &QToolButton::showMenu);

    cbStartProject = CheckBox(this, "cbStartProject", QStringLiteral("Start Project Immediately"));
    btnOk = Named(new QPushButton(QStringLiteral("OK"), this), "btnOk");
    btnOk->setDefault(true);
    btnCancel = Named(new QPushButton(QStringLiteral("&Cancel"), this), "btnCancel");
    // This calls the overridden accept, which validates the form before the dialog is allowed to
    // close.
    connect(btnOk, &QPushButton::clicked, this, &TfrmProjectSettings::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *Top = new QHBoxLayout;
    Top->addWidget(pgtvSettings);
    Top->addWidget(pglSettings, 1);
    auto *Bottom = new QHBoxLayout;
    Bottom->addWidget(btnTemplate);
    Bottom->addWidget(cbStartProject);
    Bottom->addStretch();
    Bottom->addWidget(btnOk);
    Bottom->addWidget(btnCancel);
    auto *Layout = new QVBoxLayout(this);
    Layout->addLayout(Top, 1);
    Layout->addLayout(Bottom);
}

// Wraps each page body in a widget with a bold caption taken from PageCaptions. The per-page
// builder then fills the body. The custom parser page is built inline because it holds only the
// script editor.
QWidget *TfrmProjectSettings::MakePage(int Page)
{
    auto *W = new QWidget(this);
    W->setObjectName(QString::fromLatin1(PageNames[Page]));
    W->setWindowTitle(QString::fromLatin1(PageCaptions[Page]));
    auto *Layout = new QVBoxLayout(W);
    auto *Caption = new QLabel(QStringLiteral("<b>%1</b>").arg(QString::fromLatin1(PageCaptions[Page])), W);
    Layout->addWidget(Caption);
    auto *Body = new QWidget(W);
    Layout->addWidget(Body, 1);
    switch (Page) {
    case pgGeneral:
        MakeGeneralPage(Body);
        break;
    case pgStartingAddresses:
        MakeStartingAddressesPage(Body);
        break;
    case pgScanSettings:
        MakeScanSettingsPage(Body);
        break;
    case pgFolders:
        MakeFoldersPage(Body);
        break;
    case pgFileTypes:
        MakeFileTypesPage(Body);
        break;
    case pgURLFilters:
        MakeURLFiltersPage(Body);
        break;
    case pgSizeFilters:
        MakeSizeFiltersPage(Body);
        break;
    case pgCustomParser: {
        memCustomScript = Named(new TScriptEdit(Body), "memCustomScript");
        auto *L = new QVBoxLayout(Body);
        L->setContentsMargins(0, 0, 0, 0);
        L->addWidget(memCustomScript);
        break;
    }
    }
    return W;
}

void TfrmProjectSettings::MakeGeneralPage(QWidget *Page)
{
    edtTitle = Named(new QLineEdit(Page), "edtTitle");
    edtDestDir = Named(new QLineEdit(Page), "edtDestDir");
    auto *BitBtn1 = Named(new QToolButton(Page), "BitBtn1");
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    auto *L = new QVBoxLayout(Page);
    L->addWidget(BuddyLabel(QStringLiteral("&Project Title:"), edtTitle));
    L->addWidget(edtTitle);
    L->addWidget(BuddyLabel(QStringLiteral("&Destination Folder:"), edtDestDir));
    auto *Row = new QHBoxLayout;
    Row->addWidget(edtDestDir);
    Row->addWidget(BitBtn1);
    L->addLayout(Row);
    L->addStretch();
    // Typing in the title updates the destination folder through TitleEdited. Leaving the title
    // empty fills it from the first address through TitleLeft.
    connect(edtTitle, &QLineEdit::textEdited, this, &TfrmProjectSettings::TitleEdited);
    connect(edtTitle, &QLineEdit::editingFinished, this, &TfrmProjectSettings::TitleLeft);
    connect(BitBtn1, &QToolButton::clicked, this, &TfrmProjectSettings::BrowseDestination);
}

void TfrmProjectSettings::MakeStartingAddressesPage(QWidget *Page)
{
    auto *Label = Named(new QLabel(Page), "lblStartingAddresses");
    Label->setText(QStringLiteral("Starting Addresses (URLs or <a href=\"%1\">fusker links</a>)")
                       .arg(QString::fromLatin1(UrlPatternArticle)));
    // The link is handled here instead of by the label opening it itself, so the shared
    // OpenInBrowser helper does the work.
    connect(Label, &QLabel::linkActivated, this, [](const QString &Link) { OpenInBrowser(Link); });
    memStartingAddresses = Named(new QPlainTextEdit(Page), "memStartingAddresses");
    memStartingAddresses->setLineWrapMode(QPlainTextEdit::NoWrap);
    memStartingAddresses->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memStartingAddresses->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memStartingAddresses->setTabChangesFocus(true);
    auto *SpeedButton2 = Named(new QPushButton(QStringLiteral("Load"), Page), "SpeedButton2");
    auto *SpeedButton1 = Named(new QPushButton(QStringLiteral("Save"), Page), "SpeedButton1");
    auto *btnPasswords = Named(new QPushButton(QStringLiteral("Passwords..."), Page), "btnPasswords");
    cbManualLogin =
        CheckBox(Page, "cbManualLogin", QStringLiteral("Manual &Login (for websites with HTML login forms)"));
    auto *Buttons = new QHBoxLayout;
    Buttons->addWidget(SpeedButton2);
    Buttons->addWidget(SpeedButton1);
    Buttons->addStretch();
    Buttons->addWidget(btnPasswords);
    auto *L = new QVBoxLayout(Page);
    L->addWidget(Label);
    L->addWidget(memStartingAddresses, 1);
    L->addLayout(Buttons);
    L->addWidget(cbManualLogin);
    connect(SpeedButton2, &QPushButton::clicked, this, &TfrmProjectSettings::LoadLinkList);
    connect(SpeedButton1, &QPushButton::clicked, this, &TfrmProjectSettings::SaveLinkList);
    connect(btnPasswords, &QPushButton::clicked, this, &TfrmProjectSettings::PasswordsClick);
}

void TfrmProjectSettings::MakeScanSettingsPage(QWidget *Page)
{
    auto *Internal = new QGroupBox(QStringLiteral("Internal Links"), Page);
    // The stack swaps the depth spin box for a read-only "All Pages" box when "Whole Website" is
    // checked. Its height is capped at the spin box's hint so the swap does not resize the row.
    FScanDepthStack = new QStackedWidget(Internal);
    udScanDepth = SpinBox(FScanDepthStack, "udScanDepth", 1, 9999, 1);
    edtScanDepth = Named(new QLineEdit(QStringLiteral("All Pages"), FScanDepthStack), "edtScanDepth");
    edtScanDepth->setReadOnly(true);
    edtScanDepth->setEnabled(false);
    FScanDepthStack->addWidget(udScanDepth);
    FScanDepthStack->addWidget(edtScanDepth);
    FScanDepthStack->setMaximumHeight(udScanDepth->sizeHint().height());
    // The label is created inside the stack (the spin box's parent). Adding it to the grid below
    // moves it into the group box.
    auto *lblScanDepth = Named(BuddyLabel(QStringLiteral("Scan Depth:"), udScanDepth), "lblScanDepth");
    cbScanDepthUnlimited = CheckBox(Internal, "cbScanDepthUnlimited", QStringLiteral("&Whole Website"));
    cbNoUpperFolders = CheckBox(Internal, "cbNoUpperFolders",
                                QStringLiteral("Scan only within the starting folder and below"));
    cbIgnoreMainPage = CheckBox(Internal, "cbIgnoreMainPage", QStringLiteral("Ignore main/home page"));
    cbScanImageLinks = CheckBox(Internal, "cbScanImageLinks", QStringLiteral("Always scan image links"));
    auto *IL = new QGridLayout(Internal);
    IL->addWidget(lblScanDepth, 0, 0);
    IL->addWidget(FScanDepthStack, 0, 1);
    IL->addWidget(cbScanDepthUnlimited, 0, 2);
    IL->addWidget(cbNoUpperFolders, 1, 0, 1, 3);
    IL->addWidget(cbIgnoreMainPage, 2, 0, 1, 3);
    IL->addWidget(cbScanImageLinks, 3, 0, 1, 3);
    IL->setColumnStretch(3, 1);

    cbFirstScanWebsite = CheckBox(Page, "cbFirstScanWebsite",
                                  QStringLiteral("&Download files only after scanning is completed"));

    auto *External = new QGroupBox(QStringLiteral("External Links"), Page);
    cbExternalFiles = CheckBox(External, "cbExternalFiles", QStringLiteral("Download files"));
    // External files and pages start checked. Settings2Form overwrites both when a project is
    // opened.
    cbExternalFiles->setChecked(true);
    cbExternalPages = CheckBox(External, "cbExternalPages", QStringLiteral("Scan web pages"));
    cbExternalPages->setChecked(true);
    udExtScanDepth = SpinBox(External, "udExtScanDepth", 1, 3, 1);
    lblExtScanDepth = Named(BuddyLabel(QStringLiteral("Scan Depth:"), udExtScanDepth), "lblExtScanDepth");
    cbExternalIgnoreMainPages =
        CheckBox(External, "cbExternalIgnoreMainPages", QStringLiteral("Ignore main/home pages"));
    auto *EL = new QGridLayout(External);
    EL->addWidget(cbExternalFiles, 0, 0, 1, 3);
    EL->addWidget(cbExternalPages, 1, 0, 1, 3);
    EL->addWidget(lblExtScanDepth, 2, 0);
    EL->addWidget(udExtScanDepth, 2, 1);
    EL->addWidget(cbExternalIgnoreMainPages, 3, 0, 1, 3);
    EL->setColumnStretch(2, 1);

    auto *Parser = new QGroupBox(QStringLiteral("Html Page Parser"), Page);
    cbPageParser = Named(new QComboBox(Parser), "cbPageParser");
    cbPageParser->addItems({QStringLiteral("Static pages (faster, no javascript)"),
                            QStringLiteral("Dynamic pages (javascript support)"),
                            QStringLiteral("Static + Dynamic pages")});
    udChromiumInstances = SpinBox(Parser, "udChromiumInstances", 1, 10, 3);
    lblChromiumInstances = Named(BuddyLabel(QStringLiteral("Number of instances:"), udChromiumInstances),
                                 "lblChromiumInstances");
    lblCpuWarning =
        Named(new QLabel(QStringLiteral("Warning: big number of instances may cause high CPU usage"), Parser),
              "lblCpuWarning");
    lblCpuWarning->setStyleSheet(QStringLiteral("color: red"));
    // Shown by InstancesChanged only while more than five instances are chosen.
    lblCpuWarning->hide();
    cbChromiumStrictMode =
        CheckBox(Parser, "cbChromiumStrictMode", QStringLiteral("Strict Mode (for some dynamic pages)"));
    // Kept hidden, but PageParserChanged still enables or disables it and the settings still load
    // and save its state.
    cbChromiumStrictMode->hide();
    cbProtocol = Named(new QComboBox(Parser), "cbProtocol");
    cbProtocol->addItems(
        {QStringLiteral("HTTP only"), QStringLiteral("HTTPS only"), QStringLiteral("HTTP + HTTPS")});
    cbHandleMultiPage = CheckBox(Parser, "cbHandleMultiPage", QStringLiteral("Handle multi-page galleries"));
    auto *PL = new QGridLayout(Parser);
    PL->addWidget(BuddyLabel(QStringLiteral("Parser Type:"), cbPageParser), 0, 0);
    PL->addWidget(cbPageParser, 0, 1, 1, 2);
    PL->addWidget(lblChromiumInstances, 1, 0);
    PL->addWidget(udChromiumInstances, 1, 1);
    PL->addWidget(lblCpuWarning, 1, 2);
    PL->addWidget(BuddyLabel(QStringLiteral("Protocol:"), cbProtocol), 2, 0);
    PL->addWidget(cbProtocol, 2, 1);
    PL->addWidget(cbHandleMultiPage, 3, 0, 1, 3);
    PL->setColumnStretch(2, 1);

    auto *L = new QVBoxLayout(Page);
    L->addWidget(Internal);
    L->addWidget(cbFirstScanWebsite);
    L->addWidget(External);
    L->addWidget(Parser);
    L->addStretch();

    // Connected only after every control on the page exists, because each slot reads several of
    // them.
    connect(cbScanDepthUnlimited, &QCheckBox::toggled, this, &TfrmProjectSettings::ScanDepthUnlimitedChanged);
    connect(cbExternalFiles, &QCheckBox::toggled, this, &TfrmProjectSettings::ExternalChanged);
    connect(cbExternalPages, &QCheckBox::toggled, this, &TfrmProjectSettings::ExternalChanged);
    connect(cbPageParser, &QComboBox::currentIndexChanged, this, &TfrmProjectSettings::PageParserChanged);
    connect(udChromiumInstances, &QSpinBox::valueChanged, this, &TfrmProjectSettings::InstancesChanged);
}

// Maps a naming row number to its edit box: 1 is the internal folder, 2 the internal file name, 3
// the external folder and 4 the external file name. Any other number gives the external file name.
QLineEdit *TfrmProjectSettings::NamingEdit(int Number) const
{
    switch (Number) {
    case 1:
        return edtIntLinkPath;
    case 2:
        return edtIntFileName;
    case 3:
        return edtExtLinkPath;
    default:
        return edtExtFileName;
    }
}

void TfrmProjectSettings::MakeFoldersPage(QWidget *Page)
{
    auto *L = new QVBoxLayout(Page);
    const char *EditNames[] = {"edtIntLinkPath", "edtIntFileName", "edtExtLinkPath", "edtExtFileName"};
    QLineEdit **Edits[] = {&edtIntLinkPath, &edtIntFileName, &edtExtLinkPath, &edtExtFileName};
    // Two groups of two rows each. The row number is Group*2+Row+1, so group 1 row 0 is 3, the
    // external folder. The lambdas capture that number and look the edit up through NamingEdit.
    for (int Group = 0; Group < 2; ++Group) {
        auto *Box = new QGroupBox(Group == 0 ? QStringLiteral("For &Internal Links:")
                                             : QStringLiteral("For &External Links:"),
                                  Page);
        auto *G = new QGridLayout(Box);
        for (int Row = 0; Row < 2; ++Row) {
            const int Number = Group * 2 + Row + 1;
            QLineEdit *Edit = Named(new QLineEdit(QStringLiteral("{UrlPath}"), Box), EditNames[Number - 1]);
            *Edits[Number - 1] = Edit;
            auto *Plus = new QPushButton(QStringLiteral("+"), Box);
            Plus->setObjectName(QStringLiteral("btnAddMacro%1").arg(Number));
            Plus->setToolTip(QStringLiteral("Insert a macro variable"));
            auto *Clear = new QPushButton(QStringLiteral("X"), Box);
            Clear->setObjectName(QStringLiteral("btnClearMacro%1").arg(Number));
            for (QPushButton *B : {Plus, Clear})
                B->setFixedWidth(B->sizeHint().height());
            G->addWidget(
                BuddyLabel(Row == 0 ? QStringLiteral("Folder Structure:") : QStringLiteral("File Name:"),
                           Edit),
                Row, 0);
            G->addWidget(Edit, Row, 1);
            G->addWidget(Plus, Row, 2);
            G->addWidget(Clear, Row, 3);
            connect(Clear, &QPushButton::clicked, this, [this, Number] { NamingEdit(Number)->clear(); });
            connect(Plus, &QPushButton::clicked, this, [this, Number] {
                QString Variable;
                // The chosen macro is appended at the end of the text, not at the cursor. An empty
                // choice changes nothing.
                if (SelectMacroVariable(Variable, this) && !Variable.isEmpty()) {
                    QLineEdit *Edit = NamingEdit(Number);
                    Edit->setText(Edit->text() + Variable);
                }
            });
        }
        L->addWidget(Box);
    }
    btnResetFolderStructure =
        Named(new QPushButton(QStringLiteral("Reset (Download all files to a single folder)"), Page),
              "btnResetFolderStructure");
    Button10 =
        Named(new QPushButton(QStringLiteral("Reset (Copy website folder structure)"), Page), "Button10");
    auto *Row = new QHBoxLayout;
    Row->addWidget(btnResetFolderStructure);
    Row->addWidget(Button10);
    Row->addStretch();
    L->addLayout(Row);
    L->addStretch();
    // The single-folder reset leaves both folder patterns empty, so every file lands directly in
    // the destination under its own name.
    connect(btnResetFolderStructure, &QPushButton::clicked, this, [this] {
        edtIntFileName->setText(QStringLiteral("{FileName}"));
        edtExtFileName->setText(QStringLiteral("{FileName}"));
        edtIntLinkPath->clear();
        edtExtLinkPath->clear();
    });
    connect(Button10, &QPushButton::clicked, this, [this] {
        edtIntFileName->setText(QStringLiteral("{FileName}"));
        edtExtFileName->setText(QStringLiteral("{FileName}"));
        edtIntLinkPath->setText(QStringLiteral("{UrlPath}"));
        // The copy-structure reset puts external files under a folder named after their domain, so
        // that files from different sites do not mix.
        edtExtLinkPath->setText(QStringLiteral("{Domain}\\{UrlPath}"));
    });
}

void TfrmProjectSettings::MakeFileTypesPage(QWidget *Page)
{
    lvMimeTypes = Named(new QTreeWidget(Page), "lvMimeTypes");
    lvMimeTypes->setColumnCount(2);
    lvMimeTypes->setHeaderHidden(true);
    lvMimeTypes->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvMimeTypes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Long extension lists and type names are shown whole; the list scrolls sideways.
    lvMimeTypes->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    lvMimeTypes->header()->setStretchLastSection(false);
    lvMimeTypes->setTextElideMode(Qt::ElideNone);
    auto *btnSelectAllMime = Named(new QPushButton(QStringLiteral("Select All"), Page), "btnSelectAllMime");
    auto *btnDeselectAllMime =
        Named(new QPushButton(QStringLiteral("Deselect All"), Page), "btnDeselectAllMime");
    auto *btnEditMime = Named(new QPushButton(QStringLiteral("Edit..."), Page), "btnEditMime");
    auto *Buttons = new QHBoxLayout;
    Buttons->addWidget(btnSelectAllMime);
    Buttons->addWidget(btnDeselectAllMime);
    Buttons->addStretch();
    Buttons->addWidget(btnEditMime);
    auto *L = new QVBoxLayout(Page);
    L->addWidget(BuddyLabel(QStringLiteral("&Files to Download:"), lvMimeTypes));
    L->addWidget(lvMimeTypes, 1);
    L->addLayout(Buttons);
    // The check state lives in column 0, so only changes there update the row looks. Other columns
    // changing is ignored.
    connect(lvMimeTypes, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *Item, int Column) {
        if (Column == 0)
            MimeItemChanged(Item);
    });
    connect(btnSelectAllMime, &QPushButton::clicked, this, [this] { SelectAllMime(true); });
    connect(btnDeselectAllMime, &QPushButton::clicked, this, [this] { SelectAllMime(false); });
    connect(btnEditMime, &QPushButton::clicked, this, &TfrmProjectSettings::EditMimeClick);
}

void TfrmProjectSettings::MakeURLFiltersPage(QWidget *Page)
{
    memExcludeFilters = Named(new QPlainTextEdit(Page), "memExcludeFilters");
    memExcludeFilters->setLineWrapMode(QPlainTextEdit::NoWrap);
    memExcludeFilters->setTabChangesFocus(true);
    cbIsRestrictiveFilters = CheckBox(Page, "cbIsRestrictiveFilters",
                                      QStringLiteral("URL of webpage must contain any of keywords below:"));
    memRestrictiveFilters = Named(new QPlainTextEdit(Page), "memRestrictiveFilters");
    memRestrictiveFilters->setLineWrapMode(QPlainTextEdit::NoWrap);
    memRestrictiveFilters->setTabChangesFocus(true);
    // Starts disabled to match the unchecked box. The toggled connection and Settings2Form keep it
    // in step afterwards.
    memRestrictiveFilters->setEnabled(false);
    auto *L = new QVBoxLayout(Page);
    L->addWidget(BuddyLabel(QStringLiteral("&Ignore URLs that contain keywords below:"), memExcludeFilters));
    L->addWidget(memExcludeFilters, 1);
    L->addWidget(new QLabel(QStringLiteral("* Hint: to add a regular expression, use :regex: prefix"), Page));
    L->addWidget(cbIsRestrictiveFilters);
    L->addWidget(memRestrictiveFilters, 1);
    connect(cbIsRestrictiveFilters, &QCheckBox::toggled, this,
            [this](bool On) { SetControlTreeEnabled(memRestrictiveFilters, On); });
}

void TfrmProjectSettings::MakeSizeFiltersPage(QWidget *Page)
{
    auto *Sizes = new QGroupBox(QStringLiteral("Do not download files ..."), Page);
    cbMinSize = CheckBox(Sizes, "cbMinSize", QStringLiteral("smaller than"));
    // Sizes start at 1 in the unit chosen beside them. The picture limits below start at 0, step
    // by 10 and default to 100 pixels.
    udMinSize = SpinBox(Sizes, "udMinSize", 1, 32767, 1);
    cbKBMBMin = Named(new QComboBox(Sizes), "cbKBMBMin");
    cbMaxSize = CheckBox(Sizes, "cbMaxSize", QStringLiteral("larger than"));
    udMaxSize = SpinBox(Sizes, "udMaxSize", 1, 32767, 1);
    cbKBMBMax = Named(new QComboBox(Sizes), "cbKBMBMax");
    for (QComboBox *Unit : {cbKBMBMin, cbKBMBMax})
        Unit->addItems({QStringLiteral("KB"), QStringLiteral("MB")});
    auto *SL = new QGridLayout(Sizes);
    SL->addWidget(cbMinSize, 0, 0);
    SL->addWidget(udMinSize, 0, 1);
    SL->addWidget(cbKBMBMin, 0, 2);
    SL->addWidget(cbMaxSize, 1, 0);
    SL->addWidget(udMaxSize, 1, 1);
    SL->addWidget(cbKBMBMax, 1, 2);
    SL->setColumnStretch(3, 1);

    auto *Pictures = new QGroupBox(QStringLiteral("Auto-delete downloaded picture if ..."), Page);
    cbMinWidth = CheckBox(Pictures, "cbMinWidth", QStringLiteral("its width less than"));
    udMinWidth = SpinBox(Pictures, "udMinWidth", 0, 32767, 100, 10);
    cbMinHeight = CheckBox(Pictures, "cbMinHeight", QStringLiteral("its height less than"));
    udMinHeight = SpinBox(Pictures, "udMinHeight", 0, 32767, 100, 10);
    auto *PL = new QGridLayout(Pictures);
    PL->addWidget(cbMinWidth, 0, 0);
    PL->addWidget(udMinWidth, 0, 1);
    PL->addWidget(new QLabel(QStringLiteral("pixels"), Pictures), 0, 2);
    PL->addWidget(cbMinHeight, 1, 0);
    PL->addWidget(udMinHeight, 1, 1);
    PL->addWidget(new QLabel(QStringLiteral("pixels"), Pictures), 1, 2);
    PL->setColumnStretch(3, 1);

    Button9 = Named(new QPushButton(QStringLiteral("Set as default for New Projects"), Page), "Button9");
    auto *L = new QVBoxLayout(Page);
    L->addWidget(Sizes);
    L->addWidget(Pictures);
    auto *Row = new QHBoxLayout;
    Row->addWidget(Button9);
    Row->addStretch();
    L->addLayout(Row);
    L->addStretch();

    // Links a check box to the controls it governs. The state is applied once right away because
    // toggled fires only on a change, and the controls would otherwise stay enabled while the box
    // is unchecked.
    const auto Couple = [this](QCheckBox *Box, QList<QWidget *> Controls) {
        auto Apply = [Controls](bool On) {
            for (QWidget *W : Controls)
                SetControlTreeEnabled(W, On);
        };
        connect(Box, &QCheckBox::toggled, this, Apply);
        Apply(Box->isChecked());
    };
    Couple(cbMinSize, {udMinSize, cbKBMBMin});
    Couple(cbMaxSize, {udMaxSize, cbKBMBMax});
    Couple(cbMinWidth, {udMinWidth});
    Couple(cbMinHeight, {udMinHeight});
    connect(Button9, &QPushButton::clicked, this, &TfrmProjectSettings::SetAsDefaultClick);
}

// ---------------------------------------------------------------- pages

void TfrmProjectSettings::ShowPage(int Page)
{
    // Out-of-range pages get a null item and disabled pages are skipped, so the current page stays
    // as it was in both cases.
    QTreeWidgetItem *Node = pgtvSettings->topLevelItem(Page);
    if (Node && (Node->flags() & Qt::ItemIsEnabled))
        pgtvSettings->setCurrentItem(Node);
}

int TfrmProjectSettings::CurrentPage() const
{
    // Equals the page constant because pages are added to the stack in page order.
    return pglSettings->currentIndex();
}

// ---------------------------------------------------------------- control coupling

void TfrmProjectSettings::ScanDepthUnlimitedChanged()
{
    if (cbScanDepthUnlimited->isChecked()) {
        FScanDepthStack->setCurrentWidget(edtScanDepth);
        SetControlTreeEnabled(udScanDepth, false);
    } else {
        FScanDepthStack->setCurrentWidget(udScanDepth);
        // Leaving "Whole Website" always resets the depth to 3. Settings2Form therefore sets the
        // stored depth again after calling this slot.
        udScanDepth->setValue(3);
        SetControlTreeEnabled(udScanDepth, true);
    }
}

void TfrmProjectSettings::ExternalChanged()
{
    // Unchecking files also unchecks pages. That emits toggled and re-enters this slot once more,
    // and both passes end in the same state.
    if (!cbExternalFiles->isChecked())
        cbExternalPages->setChecked(false);
    SetControlTreeEnabled(cbExternalPages, cbExternalFiles->isChecked());
    // The depth and main-page controls follow the pages box, which is itself disabled and
    // unchecked whenever files are off.
    const bool Pages = cbExternalPages->isChecked();
    SetControlTreeEnabled(lblExtScanDepth, Pages);
    SetControlTreeEnabled(udExtScanDepth, Pages);
    SetControlTreeEnabled(cbExternalIgnoreMainPages, Pages);
}

void TfrmProjectSettings::PageParserChanged()
{
    // Index 0 is static parsing only. Indexes 1 and 2 include dynamic parsing, which enables the
    // instance controls and the "Custom Script" node.
    const bool Dynamic = cbPageParser->currentIndex() != 0;
    SetControlTreeEnabled(lblChromiumInstances, Dynamic);
    SetControlTreeEnabled(udChromiumInstances, Dynamic);
    SetControlTreeEnabled(cbChromiumStrictMode, Dynamic);
    SetControlTreeEnabled(cbHandleMultiPage, Dynamic);
    QTreeWidgetItem *Node = pgtvSettings->topLevelItem(pgCustomParser);
    // Clearing ItemIsEnabled makes the node unselectable, and the tree's change handler turns back
    // any move onto it.
    Node->setFlags(Dynamic ? Node->flags() | Qt::ItemIsEnabled : Node->flags() & ~Qt::ItemIsEnabled);
}

void TfrmProjectSettings::InstancesChanged()
{
    lblCpuWarning->setVisible(udChromiumInstances->value() > 5);
}

// ---------------------------------------------------------------- file types

void TfrmProjectSettings::UpdateMimeRowLook(QTreeWidgetItem *Item)
{
    // Checked rows are drawn bold. Unchecked top-level rows get a background 10 darker per colour
    // channel; for example, a white base of 255,255,255 becomes 245,245,245, floored at 0. Text
    // colour is reset to the palette each time.
    const bool Checked = Item->checkState(0) == Qt::Checked;
    QFont F = lvMimeTypes->font();
    F.setBold(Checked);
    QColor Back = lvMimeTypes->palette().color(QPalette::Base);
    if (!Item->parent() && !Checked)
        Back.setRgb(std::max(0, Back.red() - 10), std::max(0, Back.green() - 10),
                    std::max(0, Back.blue() - 10));
    const QColor Text = lvMimeTypes->palette().color(QPalette::Text);
    for (int Column = 0; Column < 2; ++Column) {
        Item->setFont(Column, F);
        Item->setBackground(Column, Back);
        Item->setForeground(Column, Text);
    }
}

void TfrmProjectSettings::MimeItemChanged(QTreeWidgetItem *Item)
{
    // The view keeps a category's box and its types in step; only the looks follow here.
    const QSignalBlocker Blocker(lvMimeTypes);
    UpdateMimeRowLook(Item);
    if (Item->parent())
        UpdateMimeRowLook(Item->parent());
    for (int i = 0; i < Item->childCount(); ++i)
        UpdateMimeRowLook(Item->child(i));
}

void TfrmProjectSettings::SelectAllMime(bool Checked)
{
    for (int i = 0; i < lvMimeTypes->topLevelItemCount(); ++i)
        lvMimeTypes->topLevelItem(i)->setCheckState(0, Checked ? Qt::Checked : Qt::Unchecked);
}

// Refills the view with folder icons for categories and arrow icons for types, then links category
// and type check boxes. Callers block the view's signals while this runs.
static void FillMimeTypes(QTreeWidget *View)
{
    const QIcon Folder = View->style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon Type = View->style()->standardIcon(QStyle::SP_ArrowDown);
    FillMimeListView(View, true, Folder, Type);
    LinkMimeCategoryChecks(View);
}

void TfrmProjectSettings::EditMimeClick()
{
    // The checked types are read before editing because refilling drops all check states. They are
    // restored afterwards, and types that no longer exist are simply not checked.
    QStringList Checked;
    GetMimeListViewChecked(lvMimeTypes, Checked);
    // A cancelled edit leaves the list and its checks untouched.
    if (!EditMimeTypes(this))
        return;
    {
        // Blocked so the refill does not run MimeItemChanged once for every inserted item.
        const QSignalBlocker Blocker(lvMimeTypes);
        FillMimeTypes(lvMimeTypes);
    }
    CheckMimeListViewTypes(lvMimeTypes, Checked);
}

// ---------------------------------------------------------------- general and addresses

void TfrmProjectSettings::TitleEdited()
{
    // The folder follows the title only while the user is typing in it, subfolders are enabled,
    // and the folder still lies under the default destination. A folder picked elsewhere is left
    // alone.
    if (!edtTitle->hasFocus() || !CreateSubfolders || !edtDestDir->text().startsWith(DefDestDir))
        return;
    QString Name = MakeSafeFileName(UrlHostPath(edtTitle->text()), QLatin1Char(' ')).trimmed();
    // Collapses runs of spaces. For example, three spaces become two after one pass and one after
    // the next.
    while (Name.contains(QLatin1String("  ")))
        Name.replace(QLatin1String("  "), QLatin1String(" "));
    edtDestDir->setText(AddPathSlash(DefDestDir + Name));
}

// The destructor disconnects every signal from the title box to this dialog.
TfrmProjectSettings::~TfrmProjectSettings()
{
    // The title box loses its focus while the dialog is torn down, after
    // this class is gone: its signal must not reach it then.
    disconnect(edtTitle, nullptr, this, nullptr);
}

void TfrmProjectSettings::TitleLeft()
{
    // An empty title is filled from the first starting address. With no addresses, value(0) passes
    // an empty string.
    if (edtTitle->text().isEmpty())
        edtTitle->setText(ProjectNameFromUrl(MemoLines(memStartingAddresses).value(0)));
}

void TfrmProjectSettings::LoadLinkList()
{
    const QString FileName =
        QFileDialog::getOpenFileName(this, QStringLiteral("Load Link List"), LinkListFolder(), LinkListFilter,
                                     nullptr, QFileDialog::DontUseNativeDialog);
    if (FileName.isEmpty())
        return;
    try {
        TStrList Lines;
        // Load errors arrive as exceptions and are shown in an error box. The memo keeps its text
        // when loading fails.
        Lines.LoadFromFile(FileName);
        SetMemoLines(memStartingAddresses, Lines.ToStringList());
    } catch (const std::exception &E) {
        ShowErrorBox(QString::fromUtf8(E.what()));
    }
}

void TfrmProjectSettings::SaveLinkList()
{
    QFileDialog Dialog(this, QStringLiteral("Save Link List"), LinkListFolder(), LinkListFilter);
    Dialog.setOption(QFileDialog::DontUseNativeDialog);
    Dialog.setAcceptMode(QFileDialog::AcceptSave);
    Dialog.setDefaultSuffix(QStringLiteral("txt"));
    // Suggests a file name made from the project title, with unsafe characters replaced by "_".
    // The "txt" suffix is added when the user types none.
    Dialog.selectFile(MakeSafeFileName(edtTitle->text(), QLatin1Char('_')));
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
        return;
    try {
        TStrList Lines;
        Lines.AddStrings(MemoLines(memStartingAddresses));
        Lines.SaveToFile(Dialog.selectedFiles().first());
    } catch (const std::exception &E) {
        ShowErrorBox(QString::fromUtf8(E.what()));
    }
}

void TfrmProjectSettings::BrowseDestination()
{
    const QString Folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Select destination folder"),
                                          DialogStartFolder({edtDestDir->text(), DefDestDir}),
                                          QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (!Folder.isEmpty())
        edtDestDir->setText(Folder);
}

void TfrmProjectSettings::PasswordsClick()
{
    // Does nothing without a main window or its site password list. Otherwise the editor receives
    // the current addresses as they appear in the memo.
    if (!MainWindow || !MainWindow->SitePasswordList())
        return;
    const QStringList Urls = MemoLines(memStartingAddresses);
    EditPasswords(*MainWindow->SitePasswordList(), &Urls, this);
}

// ---------------------------------------------------------------- templates

void TfrmProjectSettings::SaveTemplate()
{
    const QStringList Urls = MemoLines(memStartingAddresses);
    // An empty name means the user cancelled the template chooser.
    const QString Name = SelectTemplate(true, &Urls, this);
    if (Name.isEmpty())
        return;
    try {
        TIGProjectSettings S;
        // Only the settings pages go into a template. Title, destination and addresses are not
        // part of TIGProjectSettings.
        Form2Settings(S);
        S.SaveToFile(TemplatesDir + Name);
    } catch (const std::exception &E) {
        ShowErrorBox(QString::fromUtf8(E.what()));
    }
}

void TfrmProjectSettings::LoadTemplate()
{
    const QStringList Urls = MemoLines(memStartingAddresses);
    const QString Name = SelectTemplate(false, &Urls, this);
    // A chosen template whose file no longer exists is ignored silently.
    if (Name.isEmpty() || !QFileInfo::exists(TemplatesDir + Name))
        return;
    try {
        TIGProjectSettings S;
        S.LoadFromFile(TemplatesDir + Name);
        // Loading a template overwrites the settings pages but leaves title, destination,
        // addresses and manual login as they are.
        Settings2Form(S);
    } catch (const std::exception &E) {
        ShowErrorBox(QString::fromUtf8(E.what()));
    }
}

// ---------------------------------------------------------------- size limits

void TfrmProjectSettings::SetSizeControls(int32_t Value, QCheckBox *Box, QSpinBox *Spin, QComboBox *Unit)
{
    // A stored value of 0 means "no limit" and unchecks the box. A positive multiple of 1024 is
    // shown in the second unit; anything else is shown as it is in the first unit. For example,
    // 2048 shows 2 in the second unit and 1500 shows 1500 in the first.
    Box->setChecked(Value != 0);
    int Shown = Value;
    if (Value <= 0 || Value % 1024 != 0) {
        Unit->setCurrentIndex(0);
    } else {
        Unit->setCurrentIndex(1);
        Shown = Value / 1024;
    }
    // A stored limit outside the usual range is shown as it is, so that an
    // unchanged form gives it back unchanged.
    Spin->setRange(Shown < 1 && Shown != 0 ? Shown : 1, std::max(32767, Shown));
    Spin->setValue(Shown);
}

void TfrmProjectSettings::SizeLimits(int32_t &AMinSize, int32_t &AMaxSize, int32_t &AMinWidth,
                                     int32_t &AMinHeight) const
{
    // An unchecked box gives 0, meaning no limit. In the second unit the value is multiplied by
    // 1024, using 64-bit arithmetic so the product cannot wrap.
    const auto Size = [](const QCheckBox *Box, const QSpinBox *Spin, const QComboBox *Unit) -> int64_t {
        if (!Box->isChecked())
            return 0;
        return int64_t(Spin->value()) * (Unit->currentIndex() == 1 ? 1024 : 1);
    };
    const auto Clamp = [](int64_t V) {
        return int32_t(
            std::clamp<int64_t>(V, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    };
    const int64_t Min = Size(cbMinSize, udMinSize, cbKBMBMin);
    int64_t Max = Size(cbMaxSize, udMaxSize, cbKBMBMax);
    // A maximum at or below the minimum is lifted just above it. For example, a minimum of 5 in
    // the second unit (5120) and a maximum of 4 (4096) give a maximum of 5120+1024=6144. A maximum
    // of 0 stays 0, meaning no upper limit.
    if (Max > 0 && Min >= Max)
        Max = Min + (cbKBMBMin->currentIndex() == 1 ? 1024 : 1);
    // The clamp keeps a raised maximum, such as a minimum near the int32_t limit plus 1024, inside
    // int32_t.
    AMinSize = Clamp(Min);
    AMaxSize = Clamp(Max);
    AMinWidth = cbMinWidth->isChecked() ? udMinWidth->value() : 0;
    AMinHeight = cbMinHeight->isChecked() ? udMinHeight->value() : 0;
}

void TfrmProjectSettings::SetAsDefaultClick()
{
    // Writes the current limits into the shared MinSize, MaxSize, MinWidth and MinHeight values,
    // applying the same checks as saving a project.
    SizeLimits(MinSize, MaxSize, MinWidth, MinHeight);
}

// ---------------------------------------------------------------- form and settings

void TfrmProjectSettings::RegexList2Form(const TStrList &ARegexList)
{
    FRegexList.clear();
    // Copies the list in pairs and drops an odd trailing entry. For example, five entries give
    // four. The copy is kept only so that Form2Settings writes it back unchanged.
    for (int i = 0; i + 1 < ARegexList.Count(); i += 2)
        FRegexList << ARegexList.Strings(i) << ARegexList.Strings(i + 1);
}

void TfrmProjectSettings::Settings2Form(const TIGProjectSettings &S)
{
    edtIntLinkPath->setText(S.IntLinksPath());
    edtIntFileName->setText(S.IntFileName());
    edtExtLinkPath->setText(S.ExtLinksPath());
    edtExtFileName->setText(S.ExtFileName());

    if (S.ScanDepth() == WholeWebsite) {
        // setChecked emits toggled only when the state changes, so ScanDepthUnlimitedChanged is
        // also called directly below.
        cbScanDepthUnlimited->setChecked(true);
    } else {
        cbScanDepthUnlimited->setChecked(false);
        udScanDepth->setValue(S.ScanDepth());
    }
    ScanDepthUnlimitedChanged();
    // Sets the depth again because ScanDepthUnlimitedChanged has just reset it to 3.
    if (!cbScanDepthUnlimited->isChecked())
        udScanDepth->setValue(S.ScanDepth());

    cbNoUpperFolders->setChecked(S.NoUpperFolders());
    cbExternalFiles->setChecked(S.ExternalFiles());
    // External pages are never loaded as checked while external files are off, matching the rule
    // ExternalChanged enforces.
    cbExternalPages->setChecked(S.ExternalPages() && cbExternalFiles->isChecked());
    udExtScanDepth->setValue(S.ExtScanDepth());
    cbFirstScanWebsite->setChecked(S.FirstScanWebsite());
    cbChromiumStrictMode->setChecked(S.ChromiumStrictMode());
    cbHandleMultiPage->setChecked(S.HandleMultiPage());
    cbExternalIgnoreMainPages->setChecked(S.ExternalIgnoreMainPages());
    cbIgnoreMainPage->setChecked(S.IgnoreMainPage());
    cbScanImageLinks->setChecked(S.ScanImageLinks());
    // Called directly so the dependent controls follow the loaded values even when no check box
    // changed state.
    ExternalChanged();

    // Both protocols select 2 and HTTPS alone selects 1. Everything else selects 0 (HTTP only),
    // including the case where neither protocol is set.
    cbProtocol->setCurrentIndex(S.ProcessHttp() && S.ProcessHttps() ? 2 : S.ProcessHttps() ? 1 : 0);

    {
        // With signals blocked, MimeItemChanged does not run, so every row's look is updated by
        // hand in the loop below.
        const QSignalBlocker Blocker(lvMimeTypes);
        CheckMimeListViewTypes(lvMimeTypes, S.MimeTypes()->ToStringList());
        for (QTreeWidgetItemIterator It(lvMimeTypes); *It; ++It)
            UpdateMimeRowLook(*It);
    }

    SetMemoLines(memExcludeFilters, S.ExcludeFilters()->ToStringList());
    SetMemoLines(memRestrictiveFilters, S.RestrictiveFilters()->ToStringList());
    cbIsRestrictiveFilters->setChecked(S.IsRestrictiveFilters());
    // Set explicitly because the toggled connection fires only on a change.
    SetControlTreeEnabled(memRestrictiveFilters, S.IsRestrictiveFilters());

    RegexList2Form(*S.RegexList());

    cbPageParser->setCurrentIndex(int(S.PageParser()));
    // Called directly because currentIndexChanged does not fire when the loaded index equals the
    // current one.
    PageParserChanged();
    udChromiumInstances->setValue(S.ChromiumInstances());
    InstancesChanged();
    memCustomScript->setPlainText(S.CustomScript());

    SetSizeControls(S.MinSize(), cbMinSize, udMinSize, cbKBMBMin);
    SetSizeControls(S.MaxSize(), cbMaxSize, udMaxSize, cbKBMBMax);
    cbMinWidth->setChecked(S.MinWidth() != 0);
    // A zero width or height keeps the spin box's previous value, 100 by default, for when the box
    // is checked later.
    if (S.MinWidth() != 0)
        udMinWidth->setValue(S.MinWidth());
    cbMinHeight->setChecked(S.MinHeight() != 0);
    if (S.MinHeight() != 0)
        udMinHeight->setValue(S.MinHeight());
    // Repeats the enabling done by Couple, because setChecked does not emit toggled when the box
    // already had the loaded state.
    for (auto [Box, Controls] : {std::pair<QCheckBox *, QList<QWidget *>>{cbMinSize, {udMinSize, cbKBMBMin}},
                                 {cbMaxSize, {udMaxSize, cbKBMBMax}},
                                 {cbMinWidth, {udMinWidth}},
                                 {cbMinHeight, {udMinHeight}}})
        for (QWidget *W : Controls)
            SetControlTreeEnabled(W, Box->isChecked());
}

void TfrmProjectSettings::Form2Settings(TIGProjectSettings &S) const
{
    S.SetIntLinksPath(edtIntLinkPath->text());
    S.SetIntFileName(edtIntFileName->text());
    S.SetExtLinksPath(edtExtLinkPath->text());
    S.SetExtFileName(edtExtFileName->text());

    // "Whole Website" is stored as the WholeWebsite value instead of a real depth.
    S.SetScanDepth(cbScanDepthUnlimited->isChecked() ? WholeWebsite : udScanDepth->value());
    S.SetNoUpperFolders(cbNoUpperFolders->isChecked());
    S.SetExternalFiles(cbExternalFiles->isChecked());
    S.SetExternalPages(cbExternalPages->isChecked());
    S.SetExtScanDepth(udExtScanDepth->value());
    S.SetFirstScanWebsite(cbFirstScanWebsite->isChecked());
    S.SetExternalIgnoreMainPages(cbExternalIgnoreMainPages->isChecked());
    S.SetIgnoreMainPage(cbIgnoreMainPage->isChecked());
    S.SetScanImageLinks(cbScanImageLinks->isChecked());

    const int Protocol = cbProtocol->currentIndex();
    S.SetProcessHttp(Protocol == 0 || Protocol == 2);
    S.SetProcessHttps(Protocol == 1 || Protocol == 2);

    // The combo box index is clamped to 0..2 before it is cast to TIGPageParser.
    S.SetPageParser(TIGPageParser(std::clamp(cbPageParser->currentIndex(), 0, 2)));
    S.SetChromiumInstances(udChromiumInstances->value());
    S.SetChromiumStrictMode(cbChromiumStrictMode->isChecked());
    S.SetHandleMultiPage(cbHandleMultiPage->isChecked());

    QStringList Types;
    GetMimeListViewChecked(lvMimeTypes, Types);
    S.MimeTypes()->Clear();
    S.MimeTypes()->AddStrings(Types);

    S.ExcludeFilters()->Clear();
    // Filter lines are trimmed and blank lines dropped, so stray spaces or empty lines never
    // become filters.
    S.ExcludeFilters()->AddStrings(TrimmedLines(memExcludeFilters));
    S.RestrictiveFilters()->Clear();
    S.RestrictiveFilters()->AddStrings(TrimmedLines(memRestrictiveFilters));
    S.SetIsRestrictiveFilters(cbIsRestrictiveFilters->isChecked());

    S.RegexList()->Clear();
    S.RegexList()->AddStrings(FRegexList);

    S.SetCustomScript(memCustomScript->toPlainText());

    int32_t AMinSize, AMaxSize, AMinWidth, AMinHeight;
    // Uses the same limit checks as "Set as default", so a saved maximum never sits at or below
    // the minimum.
    SizeLimits(AMinSize, AMaxSize, AMinWidth, AMinHeight);
    S.SetMinSize(AMinSize);
    S.SetMaxSize(AMaxSize);
    S.SetMinWidth(AMinWidth);
    S.SetMinHeight(AMinHeight);
}

// ---------------------------------------------------------------- opening and confirming

void TfrmProjectSettings::Open(TIGProject *Project, bool ShowStartBox, bool StartImmediately)
{
    {
        // The type list is rebuilt on each open with signals blocked. Settings2Form then applies
        // the checks and the looks.
        const QSignalBlocker Blocker(lvMimeTypes);
        FillMimeTypes(lvMimeTypes);
    }
    // The first node is made current before the project is loaded. ShowPage below then selects the
    // General page through the tree.
    pgtvSettings->setCurrentItem(pgtvSettings->topLevelItem(0));
    FProject = Project;
    edtTitle->setText(Project->Title());
    edtDestDir->setText(Project->DestinationDir());
    QStringList Lines;
    for (int i = 0; i < Project->StartUrls()->Count(); ++i)
        Lines << StripUrlCredentials(Project->StartUrls()->Strings(i));
    SetMemoLines(memStartingAddresses, Lines);
    cbManualLogin->setChecked(Project->ManualLogin());
    Settings2Form(*Project->Settings());
    // The start box is shown only when the caller asks for it. Its checked state is returned by
    // StartImmediately.
    cbStartProject->setVisible(ShowStartBox);
    cbStartProject->setChecked(StartImmediately);
    ShowPage(pgGeneral);
    edtTitle->setFocus();
}

bool TfrmProjectSettings::StartImmediately() const
{
    return cbStartProject->isChecked();
}

void TfrmProjectSettings::accept()
{
    // A failed check beeps, switches to the page holding the offending control and focuses it. The
    // dialog stays open because TPLForm::accept is not reached.
    const auto Fail = [this](int Page, QWidget *Control) {
        SystemBeep();
        ShowPage(Page);
        Control->setFocus();
    };
    // The checks run in order: addresses, then title, then destination. The address check tests
    // raw text, so text made only of spaces passes it.
    if (memStartingAddresses->toPlainText().isEmpty())
        return Fail(pgStartingAddresses, memStartingAddresses);
    if (edtTitle->text().isEmpty())
        return Fail(pgGeneral, edtTitle);
    if (edtDestDir->text().isEmpty())
        return Fail(pgGeneral, edtDestDir);
    TPLForm::accept();
}

void TfrmProjectSettings::KeepStartUrlCredentials(const QStringList &OldUrls)
{
    // The memo shows the addresses without their log-in; a pair that only
    // the address carried goes to the site password list before it is lost.
    if (!MainWindow)
        return;
    QSet<QString> NewUrls;
    for (const QString &Line : TrimmedLines(memStartingAddresses))
        NewUrls.insert(EnsureUrlScheme(Line));
    for (const QString &Url : OldUrls) {
        QString User, Password;
        UrlCredentials(Url, User, Password);
        // A pair is kept only when both user and password are present and the address, without its
        // log-in, is still in the memo. Removed addresses lose their pair.
        if (User.isEmpty() || Password.isEmpty() ||
            !NewUrls.contains(EnsureUrlScheme(StripUrlCredentials(Url))))
            continue;
        QString KnownUser, KnownPassword;
        try {
            MainWindow->GetSitePassword(Url, KnownUser, KnownPassword);
        } catch (const std::exception &) {
            KnownUser = QStringLiteral("?"); // a stored pair, even if unreadable, stays
        }
        // A site that already has a stored user keeps it, and only an unknown site gets the pair
        // taken from its address.
        if (KnownUser.isEmpty())
            MainWindow->SetSitePassword(Url, User, Password);
    }
}

void TfrmProjectSettings::MoveFiles(const QString &OldDir, const QString &NewDir)
{
    if (MainWindow)
        MainWindow->HidePlayer();
    // The new folder is created first, so the move has a destination even when no files need
    // moving.
    CreateFolderPath(NewDir);
    TFileList *Files = FProject->FileList();
    // Only the project's own downloads move: a file it found on disk, or one
    // another project lists too, stays where it is, listed there.
    QStringList Own;
    QSet<QString> Staying;
    for (int i = 0; i < Files->Count(); ++i) {
        const QString Name = Files->Strings(i);
        // Entries outside the old folder, or whose files no longer exist, are not moved. The
        // second pass rewrites the missing ones.
        if (!Name.startsWith(OldDir) || !QFileInfo::exists(Name))
            continue;
        if (Files->GetIsFound(i))
            Staying.insert(Name);
        else
            Own << Name;
    }
    if (FProject->Owner())
        Staying.unite(FProject->Owner()->ListedByOthers(FProject, Own));
    QStringList Sources, Targets;
    for (const QString &Name : std::as_const(Own)) {
        if (Staying.contains(Name))
            continue;
        // The path relative to the old folder is kept. For example, old "C:/a/", new "D:/b/" and
        // file "C:/a/x/y.jpg" give "D:/b/x/y.jpg".
        const QString Target = NewDir + Name.mid(OldDir.size());
        Sources << Name;
        Targets << Target;
        CreateFolderPath(QFileInfo(Target).path());
    }
    TFileOperator Op;
    Op.SetOperation(foMove);
    // Every source has its own target path, and the operation runs without confirmation for new
    // folders and without error dialogs. The results are checked on disk afterwards.
    Op.SetOptions(TFileOperFlags(flFilesOnly) | flMultiDest | flNoConfirmMkDir | flNoErrorUI);
    Op.SetWndHandle(parentWidget() ? parentWidget()->window() : this);
    Op.SetSource(Sources);
    Op.SetDestination(Targets);
    if (!Sources.isEmpty())
        Op.Execute();

    const QSet<QString> Asked(Sources.cbegin(), Sources.cend());
    // Only entries whose file moved (or was not there to begin with) are
    // rewritten: after a partial failure the list still names files that exist.
    Files->SetSorted(false);
    QStringList Folders;
    for (int i = 0; i < Files->Count(); ++i) {
        const QString Name = Files->Strings(i);
        if (!Name.startsWith(OldDir))
            continue;
        const QString Target = NewDir + Name.mid(OldDir.size());
        // Success is judged on disk: the old file is gone and the new one exists. An entry that
        // was never asked to move and is not staying had no file, so it is pointed at the new
        // folder.
        const bool Moved = !QFileInfo::exists(Name) && QFileInfo::exists(Target);
        const bool WasMissing = !Asked.contains(Name) && !Staying.contains(Name);
        if (Moved || WasMissing)
            Files->SetStrings(i, Target);
        if (Moved)
            Folders << QFileInfo(Name).path();
    }
    Files->SetSorted(true);

    // Queued downloads take the new folder only when this project is the one currently started, so
    // their pending files land beside the moved ones.
    if (FProject->Owner() && FProject->Owner()->StartedProject() == FProject && MainWindow &&
        MainWindow->DownloadManager()) {
        TDownloadManager *DM = MainWindow->DownloadManager();
        for (int i = 0; i < DM->Count(); ++i) {
            TDownloadItem *Item = DM->Items(i);
            const QString Dir = Item->LocalDir();
            if (Dir.startsWith(OldDir))
                Item->SetLocalDir(NewDir + Dir.mid(OldDir.size()));
        }
    }

    // Empty folders are removed only where the project's files lay, up to
    // the old destination: other folders there may belong to someone else.
    const QString Root = QDir::cleanPath(OldDir);
    Folders.removeDuplicates();
    // Longest paths come first, so nested folders are emptied and removed before their parents.
    std::sort(Folders.begin(), Folders.end(),
              [](const QString &A, const QString &B) { return A.size() > B.size(); });
    for (QString Folder : Folders) {
        Folder = QDir::cleanPath(Folder);
        // The walk goes upward while the folder is the root or lies inside it on a path boundary,
        // so "C:/ab" is not treated as inside "C:/a". It stops at the first folder that cannot be
        // removed, such as a non-empty one, or at the root after trying it.
        while (Folder.startsWith(Root) && (Folder == Root || Folder.at(Root.size()) == QLatin1Char('/'))) {
            if (!QDir().rmdir(Folder) || Folder == Root)
                break;
            Folder = QFileInfo(Folder).path();
        }
    }
}

void TfrmProjectSettings::ApplyToProject()
{
    // The size is saved so that the next dialog opens at the same size.
    PSFWidth = width();
    PSFHeight = height();
    FProject->SetChanged(true);
    FProject->SetTitle(edtTitle->text());

    // A trailing path separator is added first, so the comparison with the old folder and the
    // relative paths used by MoveFiles line up.
    edtDestDir->setText(AddPathSlash(edtDestDir->text()));
    const QString OldDir = FProject->DestinationDir();
    const QString NewDir = edtDestDir->text();
    // Folder names differ by letter case on this system.
    if (OldDir != NewDir && FProject->FileList()->Count() > 0 &&
        AskConfirmation(
            QStringLiteral("You have changed the destination folder.\r\nDo you want to move downloaded "
                           "files to the new location?")))
        MoveFiles(OldDir, NewDir);
    // The new folder is stored whether or not the files were moved.
    FProject->SetDestinationDir(NewDir);

    // The old addresses are read before the list is cleared, because their log-in data is needed
    // by KeepStartUrlCredentials.
    const QStringList OldUrls = FProject->StartUrls()->ToStringList();
    KeepStartUrlCredentials(OldUrls);
    FProject->StartUrls()->Clear();
    // Stored addresses are trimmed, free of blank lines and given a scheme where they lacked one.
    for (const QString &Line : TrimmedLines(memStartingAddresses))
        FProject->StartUrls()->Add(EnsureUrlScheme(Line));

    FProject->SetManualLogin(cbManualLogin->isChecked());
    // The settings pages are written last, after title, folder and addresses.
    Form2Settings(*FProject->Settings());
}

// The variant without the start box throws away the start-immediately result.
bool EditProjectSettings(TIGProject *Project, QWidget *Owner)
{
    bool StartImmediately = false;
    return EditProjectSettings(Project, false, StartImmediately, Owner);
}

bool EditProjectSettings(TIGProject *Project, bool ShowStartBox, bool &StartImmediately, QWidget *Owner)
{
    // A null project returns false without showing the dialog.
    if (!Project)
        return false;
    TfrmProjectSettings Form(Owner);
    Form.Open(Project, ShowStartBox, StartImmediately);
    if (Form.exec() != QDialog::Accepted)
        return false;
    // Read before ApplyToProject. The project is changed only when the dialog was accepted, and
    // cancelling leaves it exactly as it was.
    StartImmediately = Form.StartImmediately();
    Form.ApplyToProject();
    return true;
}
