#pragma once

#include "PLForm.h"

class QCheckBox;
class QLabel;
class QPushButton;

// "Delete these folders and projects?", optionally with their files.
class TfrmConfirmDeleteFolder : public TPLForm
{
    Q_OBJECT
public:
    explicit TfrmConfirmDeleteFolder(QWidget *Parent = nullptr);

    QLabel *Label1;
    QCheckBox *cbDeletePics;
    QCheckBox *cbToRecycleBin;
    QPushButton *btnYes;
    QPushButton *btnCancel;
};

// On Yes both choices are copied back and the result is true.
bool ConfirmDeleteFolders(bool &DeleteFiles, bool &ToRecycleBin, QWidget *Parent = nullptr);
