#pragma once

#include "PLForm.h"

#include <QString>

class QPushButton;
class QTreeWidget;

// One macro variable of the folder and file-name templates.
struct TPLVarItem {
    const char *Name;
    const char *Desc;
};
extern const TPLVarItem MacroVariables[11];

// The list of macro variables to pick one from.
class TfrmSelectMacroVarDialog : public TPLForm
{
    Q_OBJECT
public:
    explicit TfrmSelectMacroVarDialog(QWidget *Parent = nullptr);
    // The Name of the selected row; empty without a selection.
    QString SelectedVariable() const;

    QTreeWidget *lvVars = nullptr;
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;
};

// Shows the list; true on OK, with Variable the picked name (empty when none).
bool SelectMacroVariable(QString &Variable, QWidget *Owner = nullptr);
