/*
 * A modal picker of file-naming macro variables. A fixed table fills a two-column list. OK stays
 * disabled until a row is first selected, and a double-click then acts as OK. SelectMacroVariable
 * runs the dialog and reads the first selected row's variable text.
 */
#include "SelectMacroVarDialog.h"

#include "IGUtilsControls.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

// Each entry is a Latin-1 name and its description. The list shows them in this order, and
// placeholders such as "<name>" appear verbatim.
const TPLVarItem MacroVariables[11] = {
    {"{UrlPath}", "Source Url Path"},
    {"{RefUrlPath}", "Referer Url Path"},
    {"{UrlParam:<name>}", "Url Parameter Value"},
    {"{RefUrlParam:<name>}", "Referer Url Parameter Value"},
    {"{Domain}", "Domain Name"},
    {"{RefDomain}", "Referer Domain Name"},
    {"{FileType}", "File Type (image, video, audio, etc.)"},
    {"{PageTitle}", "Source Page Title"},
    {"{FileName}", "Default File Name"},
    {"{FileExt}", "File Extension"},
    {"{AutoNo}", "Auto Increment Number"},
};

TfrmSelectMacroVarDialog::TfrmSelectMacroVarDialog(QWidget *Parent)
    : TPLForm(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("frmSelectMacroVarDialog"));
    setWindowTitle(QStringLiteral("Select Macro Variable"));
    resize(420, 330);

    lvVars = new QTreeWidget(this);
    lvVars->setObjectName(QStringLiteral("lvVars"));
    lvVars->setRootIsDecorated(false);
    lvVars->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvVars->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvVars->setHeaderLabels({QStringLiteral("Variable"), QStringLiteral("Description")});
    ShowGridLines(lvVars);
    for (const TPLVarItem &V : MacroVariables)
        new QTreeWidgetItem(lvVars, {QString::fromLatin1(V.Name), QString::fromLatin1(V.Desc)});
    // Both columns show their longest text, the parameter placeholders too.
    QHeaderView *Header = lvVars->header();
    // Stretching is off while measuring so that sectionSize(1) reports the text width, not a
    // stretched width. It is switched back on so the description fills any extra room.
    Header->setStretchLastSection(false);
    lvVars->resizeColumnToContents(0);
    lvVars->resizeColumnToContents(1);
    Header->resizeSection(0, std::max(130, Header->sectionSize(0)));
    // This adds the frame, a vertical scroll bar and 24 pixels of slack. For example, 130 + 200 +
    // 2 + 16 + 24 = 372, under 420, so the width stays 420.
    const int Needed = Header->sectionSize(0) + Header->sectionSize(1) + 2 * lvVars->frameWidth() +
                       lvVars->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 24;
    Header->setStretchLastSection(true);
    resize(std::max(width(), Needed), height());

    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnOK->setEnabled(false);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));

    auto *Buttons = new QHBoxLayout;
    Buttons->addStretch();
    Buttons->addWidget(btnOK);
    Buttons->addWidget(btnCancel);
    auto *Layout = new QVBoxLayout(this);
    Layout->addWidget(lvVars);
    Layout->addLayout(Buttons);

    // A deselection leaves OK enabled; an empty pick then changes nothing.
    // A deselection leaves OK enabled; an empty pick then changes nothing.
    connect(lvVars, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!lvVars->selectedItems().isEmpty())
            btnOK->setEnabled(true);
    });
    connect(lvVars, &QTreeWidget::itemDoubleClicked, this, [this] {
        // The check keeps a double-click from accepting while OK is still disabled.
        if (btnOK->isEnabled())
            btnOK->click();
    });
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TfrmSelectMacroVarDialog::SelectedVariable() const
{
    const QList<QTreeWidgetItem *> Selected = lvVars->selectedItems();
    // The result is an empty string when nothing is selected. Only column 0 is returned.
    return Selected.isEmpty() ? QString() : Selected.first()->text(0);
}

bool SelectMacroVariable(QString &Variable, QWidget *Owner)
{
    TfrmSelectMacroVarDialog Form(Owner);
    if (Form.exec() != QDialog::Accepted)
        return false;
    // On OK, Variable is overwritten, possibly with an empty string. On Cancel, it keeps its
    // previous value.
    Variable = Form.SelectedVariable();
    return true;
}
