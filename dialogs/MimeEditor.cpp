/*
 * Edits the MIME categories and their extension-to-type entries as a working copy, and writes the
 * table back only when the dialog is accepted. Load copies the categories from MimeTable into
 * lvCats, except index 0 and names starting with "*". Each category's entries are stored as a
 * sorted list of ".ext=type" strings in the row's EntriesRole data. lvMimes only displays the
 * entries of the selected category: every change goes to the stored list through SetEntries, and
 * ShowEntries rebuilds the display. Save clears MimeTable, adds the categories back in list order
 * with their entries and writes "mime.ini"; EditMimeTypes runs Load, the modal dialog and Save in
 * that order.
 */
#include "MimeEditor.h"

#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "IGUtilsControls.h"
#include "MimeTypeEdit.h"
#include "MimeTypes.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace
{

// Each category row keeps its entries in this data role; lvMimes rows hold no data of their own.
constexpr int EntriesRole = Qt::UserRole;

// One order on every system: letter case ignored first, then used to break ties.
bool EntryLess(const QString &A, const QString &B)
{
    // Example: "b", "B", "a" sort as "a", "B", "b", because "B" and "b" tie when case is ignored
    // and the case-sensitive compare puts the upper-case letter first. Since ties are broken,
    // equal strings end up adjacent, which std::unique in SetEntries relies on.
    const int C = QString::compare(A, B, Qt::CaseInsensitive);
    return C != 0 ? C < 0 : QString::compare(A, B, Qt::CaseSensitive) < 0;
}

QTreeWidget *ListView(QWidget *Parent, const char *Name, const QStringList &Columns)
{
    // Shared setup for both lists: whole-row selection and no in-place editing, so every change
    // goes through the buttons.
    auto *V = new QTreeWidget(Parent);
    V->setObjectName(QString::fromLatin1(Name));
    V->setRootIsDecorated(false);
    V->setSelectionBehavior(QAbstractItemView::SelectRows);
    V->setEditTriggers(QAbstractItemView::NoEditTriggers);
    V->setHeaderLabels(Columns);
    return V;
}

bool AskName(QWidget *Parent, const QString &Caption, QString &Name)
{
    QInputDialog Box(Parent);
    Box.setObjectName(QStringLiteral("InputBox"));
    Box.setWindowTitle(Caption);
    Box.setLabelText(QStringLiteral("Name"));
    Box.setTextValue(Name);
    // On cancel Name is left as it was and false is returned; any accepted text is taken, even an
    // empty one.
    if (Box.exec() != QDialog::Accepted)
        return false;
    Name = Box.textValue();
    return true;
}

} // namespace

TfrmMimeEditor::TfrmMimeEditor(QWidget *Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("frmMimeEditor"));
    setWindowTitle(QStringLiteral("Mime Types"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);

    lvCats = ListView(this, "lvCats", {QStringLiteral("Category")});
    lvMimes = ListView(this, "lvMimes", {QStringLiteral("Extension"), QStringLiteral("Mime Type")});
    lvMimes->header()->setStretchLastSection(false);
    lvMimes->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvMimes->header()->resizeSection(1, 160);

    // Buttons are created without auto-default so Enter reaches btnOk. Only the buttons that do
    // not need a selected category start enabled; CategorySelected sets the rest.
    const auto Button = [this](const char *Name, const QString &Caption, bool Enabled) {
        auto *B = new QPushButton(Caption, this);
        B->setObjectName(QString::fromLatin1(Name));
        B->setAutoDefault(false);
        B->setEnabled(Enabled);
        return B;
    };
    btnAddCat = Button("btnAddCat", QStringLiteral("A&dd"), true);
    btnEditCat = Button("btnEditCat", QStringLiteral("Ed&it"), false);
    btnRemoveCat = Button("btnRemoveCat", QStringLiteral("Re&move"), false);
    btnCatUp = Button("btnCatUp", QStringLiteral("Up"), false);
    btnCatDown = Button("btnCatDown", QStringLiteral("Down"), false);
    btnAddMime = Button("btnAddMime", QStringLiteral("&Add"), false);
    btnEditMime = Button("btnEditMime", QStringLiteral("&Edit"), false);
    btnRemoveMime = Button("btnRemoveMime", QStringLiteral("&Remove"), false);
    btnOk = Button("btnOk", QStringLiteral("OK"), true);
    btnOk->setDefault(true);
    btnCancel = Button("btnCancel", QStringLiteral("Cancel"), true);

    auto *CatButtons = new QHBoxLayout;
    for (QPushButton *B : {btnAddCat, btnEditCat, btnRemoveCat, btnCatUp, btnCatDown})
        CatButtons->addWidget(B);
    auto *Left = new QVBoxLayout;
    Left->addWidget(lvCats, 1);
    Left->addLayout(CatButtons);
    auto *MimeButtons = new QHBoxLayout;
    for (QPushButton *B : {btnAddMime, btnEditMime, btnRemoveMime})
        MimeButtons->addWidget(B);
    MimeButtons->addStretch();
    auto *Right = new QVBoxLayout;
    Right->addWidget(lvMimes, 1);
    Right->addLayout(MimeButtons);
    auto *Lists = new QHBoxLayout;
    Lists->addLayout(Left, 2);
    Lists->addLayout(Right, 3);
    auto *Bottom = new QHBoxLayout;
    Bottom->addStretch();
    Bottom->addWidget(btnOk);
    Bottom->addWidget(btnCancel);
    auto *Layout = new QVBoxLayout(this);
    Layout->addLayout(Lists, 1);
    Layout->addLayout(Bottom);
    resize(640, 420);

    connect(lvCats, &QTreeWidget::itemSelectionChanged, this, &TfrmMimeEditor::CategorySelected);
    connect(lvCats, &QTreeWidget::itemDoubleClicked, this, &TfrmMimeEditor::EditCatClick);
    // Edit and Remove for types follow whether any type row is selected.
    connect(lvMimes, &QTreeWidget::itemSelectionChanged, this, [this] {
        const bool Any = !lvMimes->selectedItems().isEmpty();
        btnEditMime->setEnabled(Any);
        btnRemoveMime->setEnabled(Any);
    });
    connect(lvMimes, &QTreeWidget::itemDoubleClicked, this, &TfrmMimeEditor::EditMimeClick);
    connect(btnAddCat, &QPushButton::clicked, this, &TfrmMimeEditor::AddCatClick);
    connect(btnEditCat, &QPushButton::clicked, this, &TfrmMimeEditor::EditCatClick);
    connect(btnRemoveCat, &QPushButton::clicked, this, &TfrmMimeEditor::RemoveCatClick);
    connect(btnCatUp, &QPushButton::clicked, this, [this] { MoveCategory(-1); });
    connect(btnCatDown, &QPushButton::clicked, this, [this] { MoveCategory(1); });
    connect(btnAddMime, &QPushButton::clicked, this, &TfrmMimeEditor::AddMimeClick);
    connect(btnEditMime, &QPushButton::clicked, this, &TfrmMimeEditor::EditMimeClick);
    connect(btnRemoveMime, &QPushButton::clicked, this, &TfrmMimeEditor::RemoveMimeClick);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QStringList TfrmMimeEditor::Entries(const QTreeWidgetItem *Category)
{
    return Category ? Category->data(0, EntriesRole).toStringList() : QStringList();
}

void TfrmMimeEditor::SetEntries(QTreeWidgetItem *Category, QStringList List)
{
    // Entries are kept sorted by EntryLess and free of exact duplicates; ".PNG=x" and ".png=x"
    // differ, so both are kept.
    std::sort(List.begin(), List.end(), EntryLess);
    List.erase(std::unique(List.begin(), List.end()), List.end());
    Category->setData(0, EntriesRole, List);
}

QTreeWidgetItem *TfrmMimeEditor::SelectedCategory() const
{
    const QList<QTreeWidgetItem *> Selected = lvCats->selectedItems();
    return Selected.isEmpty() ? nullptr : Selected.first();
}

void TfrmMimeEditor::Load()
{
    lvCats->clear();
    // Category 0 is skipped, and so is any name starting with "*".
    for (int Cat = 1; Cat < MimeTable.CatCount(); ++Cat) {
        const QString Name = MimeTable.GetCat(Cat);
        if (Name.startsWith(QLatin1Char('*')))
            continue;
        QTreeWidgetItem *Row = AddCategory(Name);
        QStringList List;
        for (int i = 0; i < MimeTable.GetMimeByCatCount(Cat); ++i) {
            const QString Mime = MimeTable.GetMimeByCat(Cat, i);
            // A type's extensions come as a comma list and each becomes its own entry: extensions
            // "jpg,jpeg" of "image/jpeg" yield ".jpg=image/jpeg" and ".jpeg=image/jpeg".
            for (const QString &Ext : MimeTable.GetMimeExts(Mime).split(QLatin1Char(','), Qt::SkipEmptyParts))
                List << QStringLiteral(".%1=%2").arg(Ext, Mime);
        }
        SetEntries(Row, List);
    }
}

void TfrmMimeEditor::Save()
{
    // The table is rebuilt from scratch in the dialog's order, so the category numbers follow the
    // rows' current positions.
    MimeTable.Clear(true);
    for (int i = 0; i < lvCats->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *Row = lvCats->topLevelItem(i);
        const int Cat = MimeTable.AddCat(Row->text(0));
        for (const QString &Entry : Entries(Row)) {
            // Each entry is split at its first "=": ".png=image/png" gives ".png" and "image/png".
            // IsExtension keeps "=" out of extensions.
            const int Eq = int(Entry.indexOf(QLatin1Char('=')));
            MimeTable.Add(Entry.left(Eq), Entry.mid(Eq + 1), Cat);
        }
    }
    MimeTable.SaveToFile(AppDataDir + QStringLiteral("mime.ini"));
}

QTreeWidgetItem *TfrmMimeEditor::AddCategory(const QString &Name)
{
    auto *Row = new QTreeWidgetItem(lvCats, {Name});
    Row->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
    Row->setData(0, EntriesRole, QStringList());
    return Row;
}

QTreeWidgetItem *TfrmMimeEditor::AddMime(const QString &Ext, const QString &Mime)
{
    auto *Row = new QTreeWidgetItem(lvMimes, {Ext, Mime});
    Row->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
    return Row;
}

bool TfrmMimeEditor::ExtExists(const QString &Ext) const
{
    // Searches every category, not only the selected one, and ignores case, so ".PNG" matches
    // ".png=image/png". The "=" in the key keeps ".pn" from matching ".png".
    const QString Key = Ext + QLatin1Char('=');
    for (int i = 0; i < lvCats->topLevelItemCount(); ++i)
        for (const QString &Entry : Entries(lvCats->topLevelItem(i)))
            if (Entry.startsWith(Key, Qt::CaseInsensitive))
                return true;
    return false;
}

void TfrmMimeEditor::CategorySelected()
{
    QTreeWidgetItem *Cat = SelectedCategory();
    for (QPushButton *B : {btnEditCat, btnRemoveCat, btnCatUp, btnCatDown, btnAddMime})
        B->setEnabled(Cat != nullptr);
    // With no category selected the type list is emptied, because Entries gives an empty list for
    // null.
    ShowEntries(Cat, QString());
    ForceRelayout(lvMimes);
}

QTreeWidgetItem *TfrmMimeEditor::ShowEntries(const QTreeWidgetItem *Cat, const QString &Ext)
{
    lvMimes->clear();
    QTreeWidgetItem *Found = nullptr;
    for (const QString &Entry : Entries(Cat)) {
        const int Eq = int(Entry.indexOf(QLatin1Char('=')));
        QTreeWidgetItem *Row = AddMime(Entry.left(Eq), Entry.mid(Eq + 1));
        // Returns the first row whose extension equals Ext exactly, or null when Ext is empty or
        // absent.
        if (!Found && !Ext.isEmpty() && Row->text(0) == Ext)
            Found = Row;
    }
    return Found;
}

void TfrmMimeEditor::AddCatClick()
{
    QString Name;
    if (!AskName(this, QStringLiteral("Add Category"), Name))
        return;
    QTreeWidgetItem *Row = AddCategory(Name);
    lvCats->setCurrentItem(Row);
    lvCats->setFocus();
    lvCats->scrollToItem(Row);
}

void TfrmMimeEditor::EditCatClick()
{
    QTreeWidgetItem *Cat = SelectedCategory();
    if (!Cat)
        return;
    QString Name = Cat->text(0);
    if (AskName(this, QStringLiteral("Edit Category"), Name))
        Cat->setText(0, Name);
}

void TfrmMimeEditor::RemoveCatClick()
{
    QTreeWidgetItem *Cat = SelectedCategory();
    if (!Cat || !AskConfirmation(
                    QStringLiteral("Are you sure you want to remove the %1 category and all its contents?")
                        .arg(Cat->text(0))))
        return;
    delete Cat;
    // Called directly so that the buttons and the type list match the selection left after the
    // deletion.
    CategorySelected();
}

void TfrmMimeEditor::MoveCategory(int Direction)
{
    QTreeWidgetItem *Cat = SelectedCategory();
    if (!Cat)
        return;
    // Example: with row 2 selected, Up takes row 1, so the selected row shifts to 1, and inserts
    // the taken row at 2. Down takes row 3 and inserts it at 2, pushing the selected row to 3. At
    // the first or last row nothing moves.
    const int Index = lvCats->indexOfTopLevelItem(Cat);
    const int Other = Index + Direction;
    if (Other < 0 || Other >= lvCats->topLevelItemCount())
        return;
    // The neighbour moves to the other side, so the selection stays put.
    // Up: the row above goes just below; Down: the row below goes just above.
    lvCats->insertTopLevelItem(Index, lvCats->takeTopLevelItem(Other));
}

void TfrmMimeEditor::AddMimeClick()
{
    QTreeWidgetItem *Cat = SelectedCategory();
    if (!Cat)
        return;
    // CatIndex starts at the selected category and the dialog may change it, so the new entry can
    // go to another category.
    int CatIndex = lvCats->indexOfTopLevelItem(Cat);
    QString Ext, Mime;
    if (!EditMimeType(lvCats, CatIndex, Ext, Mime, this))
        return;
    // Extensions must be unique across all categories.
    if (ExtExists(Ext)) {
        ShowErrorBox(QStringLiteral("Extension \"%1\" already exists.").arg(Ext));
        return;
    }
    QTreeWidgetItem *Target = lvCats->topLevelItem(CatIndex);
    // topLevelItem gives null for an index out of range, such as -1 when the combo box had no
    // current item.
    if (!Target)
        return;
    SetEntries(Target, Entries(Target) << Ext + QLatin1Char('=') + Mime);
    // The type list is rebuilt only when the entry went into the shown category; the new row is
    // then selected.
    if (Target == Cat) {
        QTreeWidgetItem *Row = ShowEntries(Cat, Ext);
        lvMimes->setCurrentItem(Row);
        lvMimes->setFocus();
        lvMimes->scrollToItem(Row);
    }
}

void TfrmMimeEditor::EditMimeClick()
{
    QTreeWidgetItem *Cat = SelectedCategory();
    const QList<QTreeWidgetItem *> Selected = lvMimes->selectedItems();
    if (!Cat || Selected.isEmpty())
        return;
    QTreeWidgetItem *Row = Selected.first();
    const QString OldExt = Row->text(0), OldMime = Row->text(1);
    int CatIndex = lvCats->indexOfTopLevelItem(Cat);
    QString Ext = OldExt, Mime = OldMime;
    if (!EditMimeType(lvCats, CatIndex, Ext, Mime, this))
        return;
    // The duplicate check is skipped when the extension is unchanged, since the entry being edited
    // would match itself.
    if (Ext != OldExt && ExtExists(Ext)) {
        ShowErrorBox(QStringLiteral("Extension \"%1\" already exists.").arg(Ext));
        return;
    }
    QStringList List = Entries(Cat);
    // The old entry is taken out of the shown category first; if its text is not found, nothing
    // changes.
    if (!List.removeOne(OldExt + QLatin1Char('=') + OldMime))
        return;
    SetEntries(Cat, List);
    QTreeWidgetItem *Target = lvCats->topLevelItem(CatIndex);
    if (Target)
        SetEntries(Target, Entries(Target) << Ext + QLatin1Char('=') + Mime);
    // In the same category, the list is rebuilt so the edited entry is sorted into place;
    // otherwise only the old row is removed from the display.
    if (Target == Cat) {
        Row = ShowEntries(Cat, Ext);
        lvMimes->setCurrentItem(Row);
        lvMimes->scrollToItem(Row);
    } else {
        delete Row;
    }
}

void TfrmMimeEditor::RemoveMimeClick()
{
    QTreeWidgetItem *Cat = SelectedCategory();
    const QList<QTreeWidgetItem *> Selected = lvMimes->selectedItems();
    if (!Cat || Selected.isEmpty())
        return;
    QTreeWidgetItem *Row = Selected.first();
    QStringList List = Entries(Cat);
    // The entry is found by its text, rebuilt from the row's two columns as ".ext=type".
    List.removeOne(Row->text(0) + QLatin1Char('=') + Row->text(1));
    SetEntries(Cat, List);
    delete Row;
}

bool EditMimeTypes(QWidget *Owner)
{
    TfrmMimeEditor Form(Owner);
    Form.Load();
    if (Form.exec() != QDialog::Accepted)
        return false;
    // A failure while saving is shown to the user, but true is still returned because the dialog
    // was confirmed.
    try {
        Form.Save();
    } catch (const std::exception &E) {
        ShowErrorBox(QString::fromUtf8(E.what()));
    }
    return true;
}
