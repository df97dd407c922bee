#pragma once

#include "PLForm.h"

#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TIGProject;
class TIGProjectSettings;
class TScriptEdit;
class TStrList;

// The dialog in which the user edits one existing project: title,
// destination, start addresses, crawl, filter, naming and parser settings.
class TfrmProjectSettings : public TPLForm
{
    Q_OBJECT
public:
    // Tree nodes and pages, in order.
    enum TPage {
        pgGeneral,
        pgStartingAddresses,
        pgScanSettings,
        pgFolders,
        pgFileTypes,
        pgURLFilters,
        pgSizeFilters,
        pgCustomParser,
        PageCount
    };

    explicit TfrmProjectSettings(QWidget *Parent = nullptr);
    ~TfrmProjectSettings() override;

    // Fills the form for the project.
    void Open(TIGProject *Project, bool ShowStartBox, bool StartImmediately);
    void Settings2Form(const TIGProjectSettings &S);
    void Form2Settings(TIGProjectSettings &S) const;
    // The regex/link-template pairs, two lines each; an unpaired last line is ignored.
    void RegexList2Form(const TStrList &ARegexList);
    // Writes the confirmed form into the project (moving its files when its
    // destination changed and the user agrees).
    void ApplyToProject();
    bool StartImmediately() const;
    // Selects a page through its tree node; a disabled node refuses.
    void ShowPage(int Page);
    int CurrentPage() const;

    // The template commands of the "Template" menu.
    void SaveTemplate();
    void LoadTemplate();

    QTreeWidget *pgtvSettings = nullptr;
    QStackedWidget *pglSettings = nullptr;
    QToolButton *btnTemplate = nullptr;
    QCheckBox *cbStartProject = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;
    // General
    QLineEdit *edtTitle = nullptr;
    QLineEdit *edtDestDir = nullptr;
    // Starting Addresses
    QPlainTextEdit *memStartingAddresses = nullptr;
    QCheckBox *cbManualLogin = nullptr;
    // Scan Settings
    QSpinBox *udScanDepth = nullptr;
    QLineEdit *edtScanDepth = nullptr; // "All Pages" while the whole website is scanned
    QStackedWidget *FScanDepthStack = nullptr;
    QCheckBox *cbScanDepthUnlimited = nullptr;
    QCheckBox *cbNoUpperFolders = nullptr, *cbIgnoreMainPage = nullptr, *cbScanImageLinks = nullptr,
              *cbFirstScanWebsite = nullptr, *cbExternalFiles = nullptr, *cbExternalPages = nullptr,
              *cbExternalIgnoreMainPages = nullptr, *cbChromiumStrictMode = nullptr,
              *cbHandleMultiPage = nullptr;
    QLabel *lblExtScanDepth = nullptr;
    QSpinBox *udExtScanDepth = nullptr;
    QComboBox *cbPageParser = nullptr;
    QLabel *lblChromiumInstances = nullptr;
    QSpinBox *udChromiumInstances = nullptr;
    QLabel *lblCpuWarning = nullptr;
    QComboBox *cbProtocol = nullptr;
    // Files Naming
    QLineEdit *edtIntLinkPath = nullptr, *edtIntFileName = nullptr, *edtExtLinkPath = nullptr,
              *edtExtFileName = nullptr;
    QPushButton *btnResetFolderStructure = nullptr, *Button10 = nullptr;
    // File Types
    QTreeWidget *lvMimeTypes = nullptr;
    // URL Filters
    QPlainTextEdit *memExcludeFilters = nullptr, *memRestrictiveFilters = nullptr;
    QCheckBox *cbIsRestrictiveFilters = nullptr;
    // Size Filters
    QCheckBox *cbMinSize = nullptr, *cbMaxSize = nullptr, *cbMinWidth = nullptr, *cbMinHeight = nullptr;
    QSpinBox *udMinSize = nullptr, *udMaxSize = nullptr, *udMinWidth = nullptr, *udMinHeight = nullptr;
    QComboBox *cbKBMBMin = nullptr, *cbKBMBMax = nullptr;
    QPushButton *Button9 = nullptr;
    // Custom Parser
    TScriptEdit *memCustomScript = nullptr;

    // The address of the article on URL patterns the start-address label links to.
    static const char *const UrlPatternArticle;

protected:
    void accept() override;

private:
    QWidget *MakePage(int Page);
    void MakeGeneralPage(QWidget *Page);
    void MakeStartingAddressesPage(QWidget *Page);
    void MakeScanSettingsPage(QWidget *Page);
    void MakeFoldersPage(QWidget *Page);
    void MakeFileTypesPage(QWidget *Page);
    void MakeURLFiltersPage(QWidget *Page);
    void MakeSizeFiltersPage(QWidget *Page);
    QLineEdit *NamingEdit(int Number) const;

    void ScanDepthUnlimitedChanged();
    void ExternalChanged();
    void PageParserChanged();
    void InstancesChanged();
    void MimeItemChanged(QTreeWidgetItem *Item);
    void UpdateMimeRowLook(QTreeWidgetItem *Item);
    void SelectAllMime(bool Checked);
    void EditMimeClick();
    void TitleEdited();
    void TitleLeft();
    void LoadLinkList();
    void SaveLinkList();
    void BrowseDestination();
    void PasswordsClick();
    void SetAsDefaultClick();
    // Steps 10 to 12 of Form2Settings: the size limits as the form shows them.
    void SizeLimits(int32_t &AMinSize, int32_t &AMaxSize, int32_t &AMinWidth, int32_t &AMinHeight) const;
    void SetSizeControls(int32_t Value, QCheckBox *Box, QSpinBox *Spin, QComboBox *Unit);
    QStringList StartUrlLines() const;
    void MoveFiles(const QString &OldDir, const QString &NewDir);
    void KeepStartUrlCredentials(const QStringList &OldUrls);

    TIGProject *FProject = nullptr;
    QStringList FRegexList;
};

// Shows the dialog for the project; true when the user confirmed with OK.
bool EditProjectSettings(TIGProject *Project, QWidget *Owner = nullptr);
bool EditProjectSettings(TIGProject *Project, bool ShowStartBox, bool &StartImmediately,
                         QWidget *Owner = nullptr);
