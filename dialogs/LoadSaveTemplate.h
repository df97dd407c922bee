#pragma once

#include "PLForm.h"

#include <QStringList>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QWidget;

// Picks a settings template (a file directly in TemplatesDir): in save mode a
// new or existing name, optionally for the one site of the start addresses;
// in load mode an existing one. Also deletes templates.
class TfrmDeleteTemplates : public TPLForm
{
    Q_OBJECT
public:
    TfrmDeleteTemplates(bool ASaveMode, const QStringList *StartUrls, QWidget *Parent = nullptr);
    ~TfrmDeleteTemplates() override;

    void PopulateTemplateList();
    // The chosen template's file name: always one safe name, or empty.
    QString GetTemplateName() const;

    QString Host;
    bool SaveMode = false;
    bool CanBeLocal = false;

    QWidget *panTemplateName = nullptr;
    QLineEdit *edtTemplateName = nullptr;
    QCheckBox *cbLocalTemplate = nullptr;
    QLabel *Label1 = nullptr;
    QTreeWidget *LV = nullptr;
    QPushButton *btnDelete = nullptr;
    QPushButton *btnCancel = nullptr;
    QPushButton *btnOk = nullptr;

private:
    void OkClick();
    void DeleteClick();
    void SelectionChanged();
};

// Shows the picker; the chosen template name, or empty when cancelled.
QString SelectTemplate(bool SaveMode, const QStringList *StartUrls, QWidget *Owner = nullptr);
