/*
 * Lets the user pick a settings template file by name, either to save under or to load, and delete
 * existing ones. The constructor builds the widgets, checks whether the start addresses share one
 * host, and fills the list. PopulateTemplateList, SelectionChanged and OkClick then keep the name
 * box, the list and the buttons in step. A file name is either a plain name or "name@site": the
 * list shows the plain part, keeps the site part in the row's UserRole data, and RowFileName joins
 * the two back. SelectTemplate runs the dialog modally and reads GetTemplateName only after it was
 * accepted.
 */
#include "LoadSaveTemplate.h"

#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGUtils.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace
{

// A template name as a plain file name: no folder parts, nothing that leads
// out of the templates folder.
QString SafeTemplateName(const QString &Name)
{
    return Name.isEmpty() ? QString() : MakeSafeFileName(Name, QLatin1Char('_'));
}

// Inverse of the split in PopulateTemplateList: a row shown as "Gallery" with data "site" gives
// "Gallery@site", and a row without data gives just its text.
QString RowFileName(const QTreeWidgetItem *Row)
{
    const QString Sub = Row->data(0, Qt::UserRole).toString();
    return Sub.isEmpty() ? Row->text(0) : Row->text(0) + QLatin1Char('@') + Sub;
}

} // namespace

TfrmDeleteTemplates::TfrmDeleteTemplates(bool ASaveMode, const QStringList *StartUrls, QWidget *Parent)
    : TPLForm(Parent), SaveMode(ASaveMode)
{
    setObjectName(QStringLiteral("frmDeleteTemplates"));
    setWindowTitle(QStringLiteral("Select Template"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    panTemplateName = new QWidget(this);
    panTemplateName->setObjectName(QStringLiteral("panTemplateName"));
    edtTemplateName = new QLineEdit(panTemplateName);
    edtTemplateName->setObjectName(QStringLiteral("edtTemplateName"));
    auto *NameLabel = new QLabel(QStringLiteral("Enter a new template &name:"), panTemplateName);
    NameLabel->setBuddy(edtTemplateName);
    cbLocalTemplate = new QCheckBox(QStringLiteral("Use this template only for %s"), panTemplateName);
    cbLocalTemplate->setObjectName(QStringLiteral("cbLocalTemplate"));
    auto *PL = new QVBoxLayout(panTemplateName);
    PL->setContentsMargins(0, 0, 0, 0);
    PL->addWidget(NameLabel);
    PL->addWidget(edtTemplateName);
    PL->addWidget(cbLocalTemplate);

    LV = new QTreeWidget(this);
    LV->setObjectName(QStringLiteral("LV"));
    LV->setHeaderHidden(true);
    LV->setRootIsDecorated(false);
    LV->setSelectionBehavior(QAbstractItemView::SelectRows);
    LV->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Label1 = new QLabel(QStringLiteral("Or select existing &template to overwrite it:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setBuddy(LV);

    btnDelete = new QPushButton(QStringLiteral("Delete..."), this);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    btnDelete->setEnabled(false);
    btnDelete->setAutoDefault(false);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    btnOk = new QPushButton(QStringLiteral("Select"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnOk->setEnabled(false);
    auto *Buttons = new QHBoxLayout;
    Buttons->addWidget(btnDelete);
    Buttons->addStretch();
    Buttons->addWidget(btnCancel);
    Buttons->addWidget(btnOk);

    auto *Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(16, 16, 16, 16);
    Layout->addWidget(panTemplateName);
    Layout->addWidget(Label1);
    Layout->addWidget(LV, 1);
    Layout->addLayout(Buttons);
    resize(360, 380);

    panTemplateName->setVisible(SaveMode);
    // A per-site template is possible only when a list was given and every address yields the same
    // host. Two addresses whose hosts both come out as "h" give Host "h" and keep CanBeLocal true;
    // a third on another host clears it. An empty list leaves CanBeLocal true with Host empty, so
    // the check below still hides the box.
    CanBeLocal = StartUrls != nullptr;
    if (StartUrls) {
        for (const QString &Line : *StartUrls) {
            const QString LineHost = UrlHostWithoutWww(Line).toLower();
            if (Host.isEmpty()) {
                Host = LineHost;
            } else if (LineHost != Host) {
                CanBeLocal = false;
                break;
            }
        }
    }
    if (SaveMode) {
        btnOk->setText(QStringLiteral("Save"));
        setWindowTitle(QStringLiteral("Save Template"));
        // A per-site template needs a site.
        cbLocalTemplate->setVisible(CanBeLocal && !Host.isEmpty());
        // isVisibleTo is used because the dialog is not shown yet, so isVisible would report false
        // even for a box that is about to appear.
        if (cbLocalTemplate->isVisibleTo(this)) {
            cbLocalTemplate->setText(QStringLiteral("Use this template only for %1").arg(Host));
            cbLocalTemplate->setChecked(true);
        }
    } else {
        Label1->setText(QStringLiteral("Available &templates:"));
    }

    // In save mode OK follows the name box; in load mode the box is hidden and SelectionChanged
    // drives OK instead.
    connect(edtTemplateName, &QLineEdit::textChanged, this,
            [this](const QString &Text) { btnOk->setEnabled(!Text.isEmpty()); });
    // The typed name is replaced by its safe form once editing ends, so the box shows the name
    // that will be saved.
    connect(edtTemplateName, &QLineEdit::editingFinished, this, [this] {
        const QString Safe = SafeTemplateName(edtTemplateName->text());
        if (Safe != edtTemplateName->text())
            edtTemplateName->setText(Safe);
    });
    // Ticking or clearing the per-site box switches the list between that site's templates and the
    // global ones.
    connect(cbLocalTemplate, &QCheckBox::toggled, this, &TfrmDeleteTemplates::PopulateTemplateList);
    connect(LV, &QTreeWidget::itemSelectionChanged, this, &TfrmDeleteTemplates::SelectionChanged);
    connect(LV, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (btnOk->isEnabled())
            btnOk->click();
    });
    connect(btnOk, &QPushButton::clicked, this, &TfrmDeleteTemplates::OkClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnDelete, &QPushButton::clicked, this, &TfrmDeleteTemplates::DeleteClick);

    // Fills the list and sets the buttons before the dialog is shown.
    PopulateTemplateList();
    if (SaveMode)
        edtTemplateName->setFocus();
}

TfrmDeleteTemplates::~TfrmDeleteTemplates()
{
    // The name box loses its focus while the dialog is torn down, after this
    // class is gone: its signals must not reach it then.
    disconnect(edtTemplateName, nullptr, this, nullptr);
}

void TfrmDeleteTemplates::PopulateTemplateList()
{
    QStringList Names;
    // Without a site only the global templates are listed.
    if (SaveMode) {
        // With the box ticked only templates of Host are listed; otherwise the filter is empty.
        const QString Filter = cbLocalTemplate->isChecked() ? Host : QString();
        ListTemplateFiles(Names, Filter, true);
    } else if (CanBeLocal && !Host.isEmpty()) {
        ListTemplateFiles(Names, Host, false);
    } else {
        ListTemplateFiles(Names, QString(), true);
    }
    Names.sort();
    LV->clear();
    for (const QString &Name : Names) {
        // Split at the first "@": "Gallery@site" is shown as "Gallery" and keeps "site" as row
        // data, while a name without "@" is shown whole with no data.
        const int At = int(Name.indexOf(QLatin1Char('@')));
        auto *Row = new QTreeWidgetItem(LV, {At < 0 ? Name : Name.left(At)});
        if (At >= 0)
            Row->setData(0, Qt::UserRole, Name.mid(At + 1));
    }
    LV->sortItems(0, Qt::AscendingOrder);
    // Clearing the list dropped the selection, so the buttons are reset to match it.
    SelectionChanged();
}

QString TfrmDeleteTemplates::GetTemplateName() const
{
    if (SaveMode) {
        const QString Name = SafeTemplateName(edtTemplateName->text());
        // A per-site name is the plain name, "@" and the lower-case host, each made safe:
        // "Gallery" for host "site" gives "Gallery@site". An empty name stays empty so that
        // OkClick can refuse it.
        if (cbLocalTemplate->isChecked() && !Host.isEmpty() && !Name.isEmpty())
            return Name + QLatin1Char('@') + SafeTemplateName(Host.toLower());
        return Name;
    }
    const QList<QTreeWidgetItem *> Selected = LV->selectedItems();
    // In load mode the file name is rebuilt from the selected row, site part included.
    return Selected.isEmpty() ? QString() : SafeTemplateName(RowFileName(Selected.first()));
}

void TfrmDeleteTemplates::SelectionChanged()
{
    const QList<QTreeWidgetItem *> Selected = LV->selectedItems();
    btnDelete->setEnabled(!Selected.isEmpty());
    if (SaveMode) {
        // Picking an existing row in save mode copies its plain name into the box. textChanged
        // then enables OK, and the per-site box decides the suffix.
        if (!Selected.isEmpty())
            edtTemplateName->setText(Selected.first()->text(0));
    } else {
        btnOk->setEnabled(!Selected.isEmpty());
    }
}

void TfrmDeleteTemplates::OkClick()
{
    if (SaveMode) {
        const QString Name = GetTemplateName();
        if (Name.isEmpty())
            return;
        // The box is normalised before the check so that it matches the name that will be
        // returned.
        edtTemplateName->setText(SafeTemplateName(edtTemplateName->text()));
        // Overwriting an existing file needs a confirmation; declining leaves the dialog open.
        if (QFileInfo::exists(TemplatesDir + Name) &&
            !AskConfirmation(QStringLiteral("Are you sure you want to overwrite existing template?")))
            return;
    }
    accept();
}

void TfrmDeleteTemplates::DeleteClick()
{
    const QList<QTreeWidgetItem *> Selected = LV->selectedItems();
    if (Selected.isEmpty() ||
        !AskConfirmation(QStringLiteral("Are you sure you want to delete selected template?")))
        return;
    QTreeWidgetItem *Row = Selected.first();
    const QString Name = RowFileName(Row);
    // Only a file directly in the templates folder is ever deleted.
    if (Name != SafeTemplateName(Name))
        return;
    // The row is removed only when the file was removed, so the list keeps showing a template that
    // is still on disk.
    if (QFile::remove(TemplatesDir + Name))
        delete Row;
}

QString SelectTemplate(bool SaveMode, const QStringList *StartUrls, QWidget *Owner)
{
    // The form lives on the stack, so GetTemplateName is read after exec while its widgets still
    // exist.
    TfrmDeleteTemplates Form(SaveMode, StartUrls, Owner);
    if (Form.exec() != QDialog::Accepted)
        return QString();
    return Form.GetTemplateName();
}
