#pragma once

#include "PLForm.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

// One entry of the site password list: site, user name and password.
class TfrmEditPassword : public TPLForm
{
    Q_OBJECT
public:
    explicit TfrmEditPassword(QWidget *Parent = nullptr);

    QLineEdit *edtWebsite = nullptr;
    QLineEdit *edtUsername = nullptr;
    QLineEdit *edtPassword = nullptr;
    QCheckBox *cbShowPassword = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;

private:
    void OkClick();
};

// Edits one entry; on OK the three values are copied back as typed.
bool EditPasswordEntry(QString &Site, QString &UserName, QString &Password, QWidget *Owner, bool SiteEditable,
                       bool ShowPassword);
