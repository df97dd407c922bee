#pragma once

#include "PLForm.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QTreeWidget;
class TIGProject;

// The five-step wizard that makes a project from one start address: the
// address (with title and log-in), a settings template, the file types, the
// scan depth and parser, and the destination folder.
class TfrmNewProjectWizard : public TPLForm
{
    Q_OBJECT
public:
    explicit TfrmNewProjectWizard(QWidget *Parent = nullptr, Qt::WindowFlags Flags = {});
    ~TfrmNewProjectWizard() override;

    void MoveToNextPage(bool Back);
    void UpdateButtons();
    void PopulateTemplateList();
    QString GetTemplateName() const;
    QString GetDestFolder() const;
    void SetDefDestDir();
    void SelectAllMime(bool ASelect);
    // Fills the file-type list; a group's box follows its types.
    void FillMimeTypes();
    void PasteFromClipboard();
    // The address box changed: buttons, and the log-in from the address or the
    // site password list.
    void StartUrlChanged();
    // The address box was left: trimmed, and the title proposed.
    void StartUrlLeft();
    void TitleLeft();
    int PageIndex() const;

    QLabel *lblStepName = nullptr;
    QStackedWidget *Notebook = nullptr;
    QPushButton *btnBack = nullptr, *btnNext = nullptr, *btnFinish = nullptr, *btnCancel = nullptr;
    QCheckBox *cbUseWizardWhenDropUrl = nullptr;
    // Page 0
    QLineEdit *edtStartUrl = nullptr, *edtTitle = nullptr, *edtUserName = nullptr, *edtPassword = nullptr;
    QCheckBox *cbLogon = nullptr, *cbManualLogin = nullptr;
    QLabel *lblUserName = nullptr, *lblPassword = nullptr;
    // Page 1
    QTreeWidget *lvTemplates = nullptr;
    // Page 2
    QTreeWidget *lvMimeTypes = nullptr;
    QPushButton *btnEditMimeTypes = nullptr, *btnSelectAll = nullptr, *btnDeselectAll = nullptr;
    // Page 3
    QLineEdit *edtScanDepth = nullptr;
    QSpinBox *udScanDepth = nullptr;
    QCheckBox *cbScanWholeWebsite = nullptr;
    QButtonGroup *rgPageParser = nullptr;
    // Page 4
    QLineEdit *edtDestDir = nullptr;
    QCheckBox *cbCopyFolderStructure = nullptr, *cbAdvancedProperties = nullptr,
              *cbStartImmediately = nullptr;
    QTimer *Timer1 = nullptr;

private:
    void CreatePage0();
    void CreatePage1();
    void CreatePage2();
    void CreatePage3();
    void CreatePage4();
    void ShowTemplateValues();

    QString FCaption;
    bool FCaptionStepped = false;
};

// The open wizard, or null; at most one exists.
extern TfrmNewProjectWizard *frmNewProjectWizard;

// Runs the wizard. Returns the new project (the caller owns it), or null when
// a wizard is already open (it is focused), the user cancelled, the address
// named a project file (it was handed to the window's project download), or
// the advanced properties were cancelled.
TIGProject *RunNewProjectWizard(const QString &AUrl, bool &StartImmediately, const QString &ATitle,
                                bool AStayOnTop, bool AShowDontUseWizard);
