/*
 * A small modal dialog for a project's title and whether it starts at once. EditNewProjectSettings
 * fills both fields from its arguments, runs the dialog over the active window, and writes the
 * values back only on OK, leaving the arguments untouched on Cancel.
 */
#include "PLNewProjectSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmNewProjectSettings::TfrmNewProjectSettings(QWidget *AParent) : QDialog(AParent)
{
    setObjectName(QStringLiteral("frmNewProjectSettings"));
    setWindowTitle(QStringLiteral("New Project Settings"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Project &Title:"), this);
    edtTitle = new QLineEdit(this);
    edtTitle->setObjectName(QStringLiteral("edtTitle"));
    edtTitle->setMinimumWidth(360);
    label->setBuddy(edtTitle);
    cbStartImmediately = new QCheckBox(QStringLiteral("&Start Project Immediately"), this);
    cbStartImmediately->setObjectName(QStringLiteral("cbStartImmediately"));
    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addWidget(label);
    layout->addWidget(edtTitle);
    layout->addWidget(cbStartImmediately);
    layout->addLayout(buttons);
    // The dialog takes the size of its contents and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool EditNewProjectSettings(QString &ATitle, bool &AStartImmediately)
{
    TfrmNewProjectSettings dialog(QApplication::activeWindow());
    dialog.edtTitle->setText(ATitle);
    dialog.cbStartImmediately->setChecked(AStartImmediately);
    // Cancel or closing the window returns false before anything is copied back.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    ATitle = dialog.edtTitle->text();
    AStartImmediately = dialog.cbStartImmediately->isChecked();
    return true;
}
