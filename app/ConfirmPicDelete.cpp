/*
 * Asks whether to delete one named file or a count of selected files, with a box that chooses the
 * trash. Both public functions build their question and pass it to Confirm. Confirm seeds the box
 * from ToRecycleBin and runs the dialog modally. It writes the box back only on Yes; on Cancel or
 * close it returns false and leaves the caller's value untouched.
 */
#include "ConfirmPicDelete.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TfrmConfirmPicDelete::TfrmConfirmPicDelete(QWidget *Parent) : TPLForm(Parent)
{
    setObjectName(QStringLiteral("frmConfirmPicDelete"));
    resize(412, 121);
    auto *Picture = new QLabel(this);
    Picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    Picture->setAlignment(Qt::AlignTop);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    // Plain text, so a file name holding markup characters shows exactly as written.
    Label1->setTextFormat(Qt::PlainText);
    cbToRecycleBin = new QCheckBox(QStringLiteral("Delete to the Trash"), this);
    cbToRecycleBin->setObjectName(QStringLiteral("cbToRecycleBin"));
    // Confirm overwrites this with the caller's value before the dialog is shown.
    cbToRecycleBin->setChecked(true);
    btnYes = new QPushButton(QStringLiteral("&Yes"), this);
    btnYes->setObjectName(QStringLiteral("btnYes"));
    // Enter presses Yes.
    btnYes->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnYes, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *Text = new QVBoxLayout;
    Text->addWidget(Label1);
    Text->addStretch();
    Text->addWidget(cbToRecycleBin);
    auto *Top = new QHBoxLayout;
    Top->addWidget(Picture);
    Top->addLayout(Text, 1);
    auto *Buttons = new QHBoxLayout;
    Buttons->addStretch();
    Buttons->addWidget(btnYes);
    Buttons->addWidget(btnCancel);
    auto *Main = new QVBoxLayout(this);
    Main->addLayout(Top, 1);
    Main->addLayout(Buttons);
}

namespace
{

bool Confirm(const QString &Question, bool &ToRecycleBin, QWidget *Parent)
{
    // With no parent given, the active window is used, so the dialog opens over it.
    TfrmConfirmPicDelete Form(Parent ? Parent : QApplication::activeWindow());
    // The title is set here, not in the constructor, so every question gets it.
    Form.setWindowTitle(QStringLiteral("Confirm"));
    Form.Label1->setText(Question);
    Form.cbToRecycleBin->setChecked(ToRecycleBin);
    if (Form.exec() != QDialog::Accepted)
        return false;
    ToRecycleBin = Form.cbToRecycleBin->isChecked();
    return true;
}

} // namespace

bool ConfirmDeleteFile(const QString &FileName, bool &ToRecycleBin, QWidget *Parent)
{
    // The file name is inserted as is between single quotes, and the plain-text label keeps it
    // literal.
    return Confirm(QStringLiteral("Are you sure you want to delete '%1' file?").arg(FileName), ToRecycleBin,
                   Parent);
}

bool ConfirmDeleteFiles(int Count, bool &ToRecycleBin, QWidget *Parent)
{
    // QLocale().toString groups the digits by the current locale, e.g. 1234 becomes "1,234" in
    // English; the wording stays plural whatever the count.
    return Confirm(
        QStringLiteral("Are you sure you want to delete %1 selected files?").arg(QLocale().toString(Count)),
        ToRecycleBin, Parent);
}
