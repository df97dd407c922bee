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

    // Ext with a "." put in front when it has none (an empty text stays empty).
    static QString WithDot(const QString &Ext);
    // A dot and one name: no spaces, control characters, dots, commas,
    // slashes or "=".
    static bool IsExtension(const QString &Ext);
    // A type and a subtype joined by one "/", without spaces.
    static bool IsMimeType(const QString &Mime);

private:
    void OkClick();
};

// The one-entry dialog: cbCat lists Categories' rows. On OK CatIndex is the
// chosen category, Ext the extension in lower case with a leading ".", Mime
// the type as typed.
bool EditMimeType(QTreeWidget *Categories, int &CatIndex, QString &Ext, QString &Mime,
                  QWidget *Owner = nullptr);
