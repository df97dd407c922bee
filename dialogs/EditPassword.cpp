/*
 * A modal dialog for editing one saved login: site, user name and password, with the password
 * hidden unless the checkbox shows it. EditPasswordEntry fills the fields, runs the dialog, and
 * writes the three texts back only when the dialog is accepted. OK refuses with a beep while any
 * field is empty.
 */
#include "EditPassword.h"

#include "SystemBeep.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmEditPassword::TfrmEditPassword(QWidget *Parent) : TPLForm(Parent)
{
    setObjectName(QStringLiteral("frmEditPassword"));
    setWindowTitle(QStringLiteral("Edit Password"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    edtWebsite = new QLineEdit(this);
    edtWebsite->setObjectName(QStringLiteral("edtWebsite"));
    edtUsername = new QLineEdit(this);
    edtUsername->setObjectName(QStringLiteral("edtUsername"));
    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->setEchoMode(QLineEdit::Password);
    cbShowPassword = new QCheckBox(QStringLiteral("&Show Password"), this);
    cbShowPassword->setObjectName(QStringLiteral("cbShowPassword"));
    Button1 = new QPushButton(QStringLiteral("&OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));

    auto *Form = new QFormLayout;
    Form->addRow(QStringLiteral("&Domain Name or URL:"), edtWebsite);
    Form->addRow(QStringLiteral("&User Name:"), edtUsername);
    Form->addRow(QStringLiteral("&Password:"), edtPassword);
    Form->addRow(QString(), cbShowPassword);
    auto *Buttons = new QHBoxLayout;
    Buttons->addStretch();
    Buttons->addWidget(Button1);
    Buttons->addWidget(Button2);
    auto *Layout = new QVBoxLayout(this);
    Layout->addLayout(Form);
    Layout->addLayout(Buttons);
    // Fixed width of 380, with the height taken from the layout's size hint once all rows are
    // added.
    resize(380, sizeHint().height());

    connect(cbShowPassword, &QCheckBox::toggled, this,
            [this](bool On) { edtPassword->setEchoMode(On ? QLineEdit::Normal : QLineEdit::Password); });
    connect(Button1, &QPushButton::clicked, this, &TfrmEditPassword::OkClick);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmEditPassword::OkClick()
{
    // All three fields are required, even a disabled website field; the dialog stays open after
    // the beep.
    if (edtWebsite->text().isEmpty() || edtUsername->text().isEmpty() || edtPassword->text().isEmpty()) {
        SystemBeep();
        return;
    }
    accept();
}

bool EditPasswordEntry(QString &Site, QString &UserName, QString &Password, QWidget *Owner, bool SiteEditable,
                       bool ShowPassword)
{
    // Lives on the stack: exec runs a nested event loop, and the form is destroyed when the
    // function returns.
    TfrmEditPassword Form(Owner);
    Form.edtWebsite->setText(Site);
    Form.edtUsername->setText(UserName);
    Form.edtPassword->setText(Password);
    Form.edtWebsite->setEnabled(SiteEditable);
    Form.cbShowPassword->setChecked(ShowPassword);
    // The box starts unchecked, so setChecked(false) emits no toggled signal; the echo mode is
    // therefore set directly as well.
    Form.edtPassword->setEchoMode(ShowPassword ? QLineEdit::Normal : QLineEdit::Password);
    (SiteEditable ? Form.edtWebsite : Form.edtUsername)->setFocus();
    if (Form.exec() != QDialog::Accepted)
        return false;
    // Outputs change only on accept; a disabled site field hands back the text it was given.
    Site = Form.edtWebsite->text();
    UserName = Form.edtUsername->text();
    Password = Form.edtPassword->text();
    return true;
}
