#pragma once

#include "PLForm.h"

class QCheckBox;
class QLabel;
class QPushButton;

// "Delete these files?" with the choice of the trash.
class TfrmConfirmPicDelete : public TPLForm
{
    Q_OBJECT
public:
    explicit TfrmConfirmPicDelete(QWidget *Parent = nullptr);

    QLabel *Label1;
    QCheckBox *cbToRecycleBin;
    QPushButton *btnYes;
    QPushButton *btnCancel;
};

// Ask before deleting one file or Count files; ToRecycleBin is shown and, on
// Yes, takes the box's value. False (ToRecycleBin unchanged) when cancelled.
bool ConfirmDeleteFile(const QString &FileName, bool &ToRecycleBin, QWidget *Parent = nullptr);
bool ConfirmDeleteFiles(int Count, bool &ToRecycleBin, QWidget *Parent = nullptr);
