/*
 * Shows a list of links with check boxes and opens the checked ones in the browser.
 * OpenCheckedUrlsInBrowser fills the dialog, runs it modally, and after OK passes each checked
 * item's text to OpenInBrowser in list order.
 */
#include "OpenUrlsInBrowser.h"

#include "GeneralHelpers.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TfrmOpenUrlsInBrowser::TfrmOpenUrlsInBrowser(QWidget *Parent)
    : TPLForm(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("frmOpenUrlsInBrowser"));
    setWindowTitle(QStringLiteral("Open Links in Browser"));
    resize(519, 367);
    ListView1 = new QListWidget(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *Buttons = new QHBoxLayout;
    Buttons->addStretch();
    Buttons->addWidget(btnOK);
    Buttons->addWidget(btnCancel);
    auto *Main = new QVBoxLayout(this);
    Main->addWidget(ListView1, 1);
    Main->addLayout(Buttons);
}

void OpenCheckedUrlsInBrowser(const QStringList &Urls, QWidget *Parent)
{
    // Without a parent the active window is used, so the dialog sits over it.
    TfrmOpenUrlsInBrowser Form(Parent ? Parent : QApplication::activeWindow());
    for (int I = 0; I < Urls.size(); ++I) {
        auto *Item = new QListWidgetItem(Urls[I], Form.ListView1);
        Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
        // Only the first three links start checked: with five, items 0 to 2 are checked and 3 to 4
        // not.
        Item->setCheckState(I < 3 ? Qt::Checked : Qt::Unchecked);
    }
    // Cancel opens nothing.
    if (Form.exec() != QDialog::Accepted)
        return;
    // Check states are read after the dialog closes, so they hold what the user set.
    for (int I = 0; I < Form.ListView1->count(); ++I) {
        const QListWidgetItem *Item = Form.ListView1->item(I);
        if (Item->checkState() == Qt::Checked)
            OpenInBrowser(Item->text());
    }
}
