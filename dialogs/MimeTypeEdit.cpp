#include "MimeTypeEdit.h"

#include "MimeTypes.h"
#include "SystemBeep.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

TfrmMimeTypeEdit::TfrmMimeTypeEdit(QWidget *Parent) : TPLForm(Parent)
{
    setObjectName(QStringLiteral("frmMimeTypeEdit"));
    setWindowTitle(QStringLiteral("Mime Type"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    cbCat = new QComboBox(this);
    cbCat->setObjectName(QStringLiteral("cbCat"));
    edtExt = new QLineEdit(this);
    edtExt->setObjectName(QStringLiteral("edtExt"));
    edtExt->setPlaceholderText(QStringLiteral(".ext"));
    edtMime = new QLineEdit(this);
    edtMime->setObjectName(QStringLiteral("edtMime"));
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    auto *Form = new QFormLayout;
    Form->addRow(QStringLiteral("&Category:"), cbCat);
    Form->addRow(QStringLiteral("&Extension:"), edtExt);
    Form->addRow(QStringLiteral("&Mime Type:"), edtMime);
    auto *Buttons = new QHBoxLayout;
    Buttons->addStretch();
    Buttons->addWidget(Button1);
    Buttons->addWidget(Button2);
    auto *Layout = new QVBoxLayout(this);
    Layout->addLayout(Form);
    Layout->addLayout(Buttons);
    resize(340, sizeHint().height());

    connect(edtExt, &QLineEdit::textChanged, this, [this](const QString &Text) {
        if (edtExt->hasFocus())
            edtMime->setText(MimeTable.Get(Text));
    });
    connect(Button1, &QPushButton::clicked, this, &TfrmMimeTypeEdit::OkClick);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    edtExt->setFocus();
}

void TfrmMimeTypeEdit::OkClick()
{
    if (!edtExt->text().startsWith(QLatin1Char('.'))) {
        SystemBeep();
        edtExt->setFocus();
        return;
    }
    if (!edtMime->text().contains(QLatin1Char('/'))) {
        SystemBeep();
        edtMime->setFocus();
        return;
    }
    accept();
}

bool EditMimeType(QTreeWidget *Categories, int &CatIndex, QString &Ext, QString &Mime, QWidget *Owner)
{
    TfrmMimeTypeEdit Form(Owner);
    for (int i = 0; i < Categories->topLevelItemCount(); ++i)
        Form.cbCat->addItem(Categories->topLevelItem(i)->text(0));
    Form.cbCat->setCurrentIndex(CatIndex);
    Form.edtExt->setText(Ext);
    Form.edtMime->setText(Mime);
    if (Form.exec() != QDialog::Accepted)
        return false;
    CatIndex = Form.cbCat->currentIndex();
    Ext = Form.edtExt->text().toLower();
    if (!Ext.startsWith(QLatin1Char('.')))
        Ext.prepend(QLatin1Char('.'));
    Mime = Form.edtMime->text();
    return true;
}
