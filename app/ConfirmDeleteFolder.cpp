/*
 * Asks whether to delete the selected folders and projects, with one box for also deleting the
 * downloaded files and another for sending them to the trash. ConfirmDeleteFolders seeds both
 * boxes from the caller's bools and runs the dialog modally. It copies the boxes back only when
 * Yes is pressed. The trash box follows the files box: it is enabled only while the files box is
 * checked, through the toggled connection.
 */
#include "ConfirmDeleteFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TfrmConfirmDeleteFolder::TfrmConfirmDeleteFolder(QWidget *Parent) : TPLForm(Parent)
{
    setObjectName(QStringLiteral("frmConfirmDeleteFolder"));
    setWindowTitle(QStringLiteral("Confirm"));
    resize(412, 153);
    auto *Picture = new QLabel(this);
    // A 32x32 warning icon from the current style.
    Picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    Picture->setAlignment(Qt::AlignTop);
    Label1 =
        new QLabel(QStringLiteral("Are you sure you want to delete selected folders and projects?"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    cbDeletePics = new QCheckBox(QStringLiteral("Delete Downloaded &Files"), this);
    cbDeletePics->setObjectName(QStringLiteral("cbDeletePics"));
    cbToRecycleBin = new QCheckBox(QStringLiteral("Delete to the Trash"), this);
    cbToRecycleBin->setObjectName(QStringLiteral("cbToRecycleBin"));
    cbToRecycleBin->setChecked(true);
    // It starts disabled to match the files box, which starts unchecked.
    cbToRecycleBin->setEnabled(false);
    // The trash choice only matters while files are deleted; its value stays.
    connect(cbDeletePics, &QCheckBox::toggled, cbToRecycleBin, &QWidget::setEnabled);
    btnYes = new QPushButton(QStringLiteral("&Yes"), this);
    btnYes->setObjectName(QStringLiteral("btnYes"));
    // As the default button, Yes answers Enter.
    btnYes->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnYes, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *Text = new QVBoxLayout;
    Text->addWidget(Label1);
    Text->addStretch();
    Text->addWidget(cbDeletePics);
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

bool ConfirmDeleteFolders(bool &DeleteFiles, bool &ToRecycleBin, QWidget *Parent)
{
    // With no parent given, the active window becomes the parent, so the dialog opens over it.
    TfrmConfirmDeleteFolder Form(Parent ? Parent : QApplication::activeWindow());
    Form.cbDeletePics->setChecked(DeleteFiles);
    // Set directly because setChecked emits toggled only when the state changes: seeding false
    // into a box that is already unchecked emits nothing.
    Form.cbToRecycleBin->setEnabled(DeleteFiles);
    Form.cbToRecycleBin->setChecked(ToRecycleBin);
    if (Form.exec() != QDialog::Accepted)
        return false;
    DeleteFiles = Form.cbDeletePics->isChecked();
    // The box is read even while disabled, so a choice made before the files box was unchecked
    // comes back unchanged.
    ToRecycleBin = Form.cbToRecycleBin->isChecked();
    return true;
}
