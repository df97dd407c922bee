/*
 * Asks for one extension and its MIME type, with the category chosen in a combo box, and checks
 * both before the dialog closes. EditMimeType fills the combo box from the category list in order,
 * so a combo index equals a top-level row index, and it copies the values in and out. OkClick
 * checks the input with WithDot, IsExtension and IsMimeType and keeps the dialog open on bad
 * input. The extension returned is trimmed, lower-cased and given a dot.
 */
#include "MimeTypeEdit.h"

#include "GeneralHelpers.h"
#include "MimeTypes.h"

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

    // The type is looked up in MimeTable only while the user types in the extension box, so the
    // values EditMimeType sets before the dialog is shown are not overwritten.
    connect(edtExt, &QLineEdit::textChanged, this, [this](const QString &Text) {
        if (edtExt->hasFocus())
            edtMime->setText(MimeTable.Get(WithDot(Text.trimmed())));
    });
    connect(Button1, &QPushButton::clicked, this, &TfrmMimeTypeEdit::OkClick);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    edtExt->setFocus();
}

QString TfrmMimeTypeEdit::WithDot(const QString &Ext)
{
    // Examples: "png" gives ".png", ".png" stays as it is, and an empty string stays empty so that
    // IsExtension rejects it.
    return Ext.isEmpty() || Ext.startsWith(QLatin1Char('.')) ? Ext : QLatin1Char('.') + Ext;
}

bool TfrmMimeTypeEdit::IsExtension(const QString &Ext)
{
    // One name after the dot: "mime.ini" keeps ".ext=type" lines and the table
    // lists a type's extensions with commas, and a file's extension is what
    // follows its last dot.
    if (Ext.size() < 2 || !Ext.startsWith(QLatin1Char('.')))
        return false;
    // Examples: ".png" passes, ".tar.gz" fails on its second dot, and "." fails on length.
    for (qsizetype i = 1; i < Ext.size(); ++i) {
        const QChar C = Ext[i];
        if (C.isSpace() || C.category() == QChar::Other_Control || C == QLatin1Char('.') ||
            C == QLatin1Char('=') || C == QLatin1Char(',') || C == QLatin1Char('/') || C == QLatin1Char('\\'))
            return false;
    }
    return true;
}

bool TfrmMimeTypeEdit::IsMimeType(const QString &Mime)
{
    // Needs exactly one "/" with text on both sides: "image/png" passes, while "/png", "image/"
    // and "a/b/c" fail.
    const qsizetype Slash = Mime.indexOf(QLatin1Char('/'));
    if (Slash <= 0 || Slash == Mime.size() - 1 || Mime.indexOf(QLatin1Char('/'), Slash + 1) >= 0)
        return false;
    for (const QChar C : Mime)
        if (C.isSpace() || C.category() == QChar::Other_Control)
            return false;
    return true;
}

void TfrmMimeTypeEdit::OkClick()
{
    // An extension typed without its dot gets one.
    const QString Ext = WithDot(edtExt->text().trimmed());
    // The check uses the text as typed; lower-casing happens only in EditMimeType.
    if (!IsExtension(Ext)) {
        ShowErrorBox(QStringLiteral("Type an extension such as \".png\": a dot and a name without spaces, "
                                    "dots, commas, slashes or \"=\"."));
        edtExt->setFocus();
        return;
    }
    if (!IsMimeType(edtMime->text())) {
        ShowErrorBox(QStringLiteral("Type a MIME type such as \"image/png\": a type and a subtype joined by "
                                    "\"/\", without spaces."));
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
    // CatIndex is both the starting choice and, on OK, the chosen category.
    Form.cbCat->setCurrentIndex(CatIndex);
    Form.edtExt->setText(Ext);
    Form.edtMime->setText(Mime);
    if (Form.exec() != QDialog::Accepted)
        return false;
    CatIndex = Form.cbCat->currentIndex();
    // An extension typed as " PNG " comes back as ".png".
    Ext = TfrmMimeTypeEdit::WithDot(Form.edtExt->text().trimmed().toLower());
    Mime = Form.edtMime->text();
    return true;
}
