#pragma once

#include "PLForm.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// One extension and its MIME type, and the category they go to.
class TfrmMimeTypeEdit : public TPLForm
{
    Q_OBJECT
public:
    explicit TfrmMimeTypeEdit(QWidget *Parent = nullptr);

    QComboBox *cbCat = nullptr;
    QLineEdit *edtExt = nullptr;
    QLineEdit *edtMime = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;

private:
    void OkClick();
};

// The one-entry dialog: cbCat lists Categories' rows. On OK CatIndex is the
// chosen category, Ext the extension in lower case with a leading ".", Mime
// the type as typed.
bool EditMimeType(QTreeWidget *Categories, int &CatIndex, QString &Ext, QString &Mime,
                  QWidget *Owner = nullptr);
