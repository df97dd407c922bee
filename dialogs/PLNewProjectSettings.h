#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;

// Confirms the title of a project a page script asks for, and whether it
// starts at once.
class TfrmNewProjectSettings : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmNewProjectSettings(QWidget *AParent = nullptr);

    QLineEdit *edtTitle;
    QCheckBox *cbStartImmediately;
    QPushButton *btnOk;
    QPushButton *btnCancel;
};

// Shows the dialog with both values; on OK copies them back and returns true.
bool EditNewProjectSettings(QString &ATitle, bool &AStartImmediately);
