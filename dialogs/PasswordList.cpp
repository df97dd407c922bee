/*
 * A dialog that edits a table of website, user name and scrambled password rows. LoadFrom
 * unscrambles each stored password into the row's PasswordRole data; a password that cannot be
 * unscrambled is kept unchanged under StoredRole and shown as UnreadableText. The buttons add,
 * edit, remove or clear rows, and UpdateRowLook recolours and refreshes the password column after
 * each change. SaveTo writes back rows that have both a user name and a password, scrambling plain
 * passwords and writing kept ones back as they were; EditPasswords does this only on OK.
 */
#include "PasswordList.h"

#include "EditPassword.h"
#include "GeneralHelpers.h"
#include "IGUtilsControls.h"
#include "StrList.h"
#include "UrlHelpers.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

// Shown in the password column in place of a stored password that could not be unscrambled.
const QString TfrmPasswordList::UnreadableText = QStringLiteral("(cannot be read)");

namespace
{
constexpr int PasswordRole = Qt::UserRole;   // the plain password
constexpr int StoredRole = Qt::UserRole + 1; // an unreadable stored password, kept as it is
} // namespace

TfrmPasswordList::TfrmPasswordList(QWidget *Parent) : TPLForm(Parent)
{
    setObjectName(QStringLiteral("frmPasswordList"));
    setWindowTitle(QStringLiteral("Passwords"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);

    lvPasswords = new QTreeWidget(this);
    lvPasswords->setObjectName(QStringLiteral("lvPasswords"));
    lvPasswords->setRootIsDecorated(false);
    lvPasswords->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvPasswords->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvPasswords->setColumnCount(3);
    lvPasswords->setHeaderLabels(
        {QStringLiteral("Website"), QStringLiteral("User Name"), QStringLiteral("Password")});
    lvPasswords->header()->setStretchLastSection(false);
    lvPasswords->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvPasswords->header()->resizeSection(1, 100);
    lvPasswords->header()->resizeSection(2, 100);
    lvPasswords->header()->setSectionResizeMode(2, QHeaderView::Fixed);
    // Passwords stay hidden until cbShowPasswords is checked.
    lvPasswords->setColumnHidden(2, true);
    ShowGridLines(lvPasswords);

    const auto Button = [this](const char *Name, const QString &Caption) {
        auto *B = new QPushButton(Caption, this);
        B->setObjectName(QString::fromLatin1(Name));
        B->setAutoDefault(false);
        return B;
    };
    btnAdd = Button("btnAdd", QStringLiteral("&Add"));
    btnEdit = Button("btnEdit", QStringLiteral("&Edit"));
    btnEdit->setEnabled(false);
    btnRemove = Button("btnRemove", QStringLiteral("&Remove"));
    btnRemove->setEnabled(false);
    Button2 = Button("Button2", QStringLiteral("&Clear"));
    btnOK = Button("btnOK", QStringLiteral("&OK"));
    btnOK->setDefault(true);
    Button1 = Button("Button1", QStringLiteral("Cancel"));
    cbShowPasswords = new QCheckBox(QStringLiteral("&Show Passwords"), this);
    cbShowPasswords->setObjectName(QStringLiteral("cbShowPasswords"));

    auto *Side = new QVBoxLayout;
    for (QPushButton *B : {btnAdd, btnEdit, btnRemove, Button2})
        Side->addWidget(B);
    Side->addStretch();
    auto *Top = new QHBoxLayout;
    Top->addWidget(lvPasswords, 1);
    Top->addLayout(Side);
    auto *Bottom = new QHBoxLayout;
    Bottom->addWidget(cbShowPasswords);
    Bottom->addStretch();
    Bottom->addWidget(btnOK);
    Bottom->addWidget(Button1);
    auto *Layout = new QVBoxLayout(this);
    Layout->addLayout(Top, 1);
    Layout->addLayout(Bottom);
    resize(480, 340);

    connect(lvPasswords, &QTreeWidget::itemSelectionChanged, this, [this] {
        const bool Any = !lvPasswords->selectedItems().isEmpty();
        btnEdit->setEnabled(Any);
        btnRemove->setEnabled(Any);
    });
    connect(lvPasswords, &QTreeWidget::itemDoubleClicked, this, &TfrmPasswordList::EditClick);
    connect(btnAdd, &QPushButton::clicked, this, &TfrmPasswordList::AddClick);
    connect(btnEdit, &QPushButton::clicked, this, &TfrmPasswordList::EditClick);
    connect(btnRemove, &QPushButton::clicked, this, &TfrmPasswordList::RemoveClick);
    connect(Button2, &QPushButton::clicked, this, &TfrmPasswordList::ClearClick);
    connect(cbShowPasswords, &QCheckBox::toggled, this, &TfrmPasswordList::ShowPasswordsClick);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    lvPasswords->setFocus();
}

void TfrmPasswordList::UpdateRowLook(QTreeWidgetItem *Row)
{
    // A row is drawn red when it has no user name or has neither a plain nor a kept stored
    // password; those are the rows SaveTo leaves out.
    const bool Incomplete = Row->text(1).isEmpty() || (Row->data(0, PasswordRole).toString().isEmpty() &&
                                                       Row->data(0, StoredRole).toString().isEmpty());
    const QBrush Text = Incomplete ? QBrush(Qt::red) : lvPasswords->palette().text();
    for (int Column = 0; Column < 3; ++Column)
        Row->setForeground(Column, Text);
    // A kept stored password takes precedence: the column shows UnreadableText rather than the
    // empty plain password.
    Row->setText(2, Row->data(0, StoredRole).toString().isEmpty() ? Row->data(0, PasswordRole).toString()
                                                                  : UnreadableText);
}

QTreeWidgetItem *TfrmPasswordList::AddRow(const QString &Site, const QString &UserName,
                                          const QString &Password, int At)
{
    auto *Row = new QTreeWidgetItem({Site, UserName});
    Row->setData(0, PasswordRole, Password);
    // A negative At appends the row; otherwise it is inserted at that position.
    if (At < 0)
        lvPasswords->addTopLevelItem(Row);
    else
        lvPasswords->insertTopLevelItem(At, Row);
    UpdateRowLook(Row);
    return Row;
}

void TfrmPasswordList::LoadFrom(const TMultiStringList &Table)
{
    lvPasswords->clear();
    for (int i = 0; i < Table.Count(); ++i) {
        const QString Stored = Table.GetItems(2, i);
        QString Plain;
        bool Unreadable = false;
        // A stored value that cannot be unscrambled, signalled by a std::exception, leaves Plain
        // empty.
        try {
            Plain = UnscrambleText(Stored, PasswordScrambleKey);
        } catch (const std::exception &) {
            Unreadable = true;
        }
        QTreeWidgetItem *Row = AddRow(Table.GetItems(0, i), Table.GetItems(1, i), Plain);
        // Kept as stored until the user types a new password for the row.
        if (Unreadable && !Stored.isEmpty()) {
            Row->setData(0, StoredRole, Stored);
            UpdateRowLook(Row);
        }
    }
}

void TfrmPasswordList::AddStartUrlHosts(const QStringList &StartUrls)
{
    // Walks the addresses backwards while inserting at row 0, so the new rows end up in the
    // addresses' own order at the top: for hosts a then b, b is inserted first and a above it.
    // Hosts that already have a row are skipped.
    for (int i = int(StartUrls.size()) - 1; i >= 0; --i) {
        const QString Host = UrlHostOf(StartUrls.at(i));
        if (!Host.isEmpty() && FindWebsite(Host) < 0)
            AddRow(Host, QString(), QString(), 0);
    }
}

void TfrmPasswordList::SaveTo(TMultiStringList &Table) const
{
    Table.Clear();
    for (int i = 0; i < lvPasswords->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *Row = lvPasswords->topLevelItem(i);
        const QString User = Row->text(1);
        const QString Plain = Row->data(0, PasswordRole).toString();
        const QString Stored = Row->data(0, StoredRole).toString();
        // Incomplete rows, those shown in red, are dropped from the table.
        if (User.isEmpty() || (Plain.isEmpty() && Stored.isEmpty()))
            continue;
        const int N = Table.Add(Row->text(0));
        Table.SetItems(0, N, Row->text(0));
        Table.SetItems(1, N, User);
        // A password the user never retyped goes back in its original stored form; every other
        // password is scrambled again.
        Table.SetItems(2, N, Stored.isEmpty() ? ScrambleText(Plain, PasswordScrambleKey) : Stored);
    }
}

int TfrmPasswordList::FindWebsite(const QString &Site) const
{
    // Matches the website case-insensitively and returns the first matching row, or -1.
    for (int i = 0; i < lvPasswords->topLevelItemCount(); ++i)
        if (QString::compare(lvPasswords->topLevelItem(i)->text(0), Site, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void TfrmPasswordList::AddClick()
{
    QString Site, User, Password;
    if (!EditPasswordEntry(Site, User, Password, this, true, cbShowPasswords->isChecked()))
        return;
    const int Found = FindWebsite(Site);
    // A website already in the list is not added again; the error names it and the existing row is
    // selected instead.
    if (Found < 0) {
        lvPasswords->setCurrentItem(AddRow(Site, User, Password));
        return;
    }
    ShowErrorBox(QStringLiteral("Duplicate entry: %1").arg(Site));
    lvPasswords->setCurrentItem(lvPasswords->topLevelItem(Found));
}

void TfrmPasswordList::EditClick()
{
    const QList<QTreeWidgetItem *> Selected = lvPasswords->selectedItems();
    if (Selected.isEmpty())
        return;
    QTreeWidgetItem *Row = Selected.first();
    QString Site = Row->text(0), User = Row->text(1), Password = Row->data(0, PasswordRole).toString();
    if (!EditPasswordEntry(Site, User, Password, this, false, cbShowPasswords->isChecked()))
        return;
    Row->setText(0, Site);
    Row->setText(1, User);
    // Accepting the edit drops the kept stored password, so the row saves the password as it is
    // after the edit.
    Row->setData(0, PasswordRole, Password);
    Row->setData(0, StoredRole, QString());
    UpdateRowLook(Row);
}

void TfrmPasswordList::RemoveClick()
{
    const QList<QTreeWidgetItem *> Selected = lvPasswords->selectedItems();
    // Only the first selected row is removed, and only after confirmation.
    if (Selected.isEmpty() || !AskConfirmation(QStringLiteral("Are you sure?")))
        return;
    delete Selected.first();
}

void TfrmPasswordList::ClearClick()
{
    // Asks for confirmation only when there are rows to clear.
    if (lvPasswords->topLevelItemCount() > 0 && AskConfirmation(QStringLiteral("Are you sure?")))
        lvPasswords->clear();
}

void TfrmPasswordList::ShowPasswordsClick()
{
    lvPasswords->setColumnHidden(2, !cbShowPasswords->isChecked());
    ForceRelayout(lvPasswords);
}

void EditPasswords(TMultiStringList &Table, const QStringList *StartUrls, QWidget *Owner)
{
    TfrmPasswordList Form(Owner);
    // The start addresses' hosts are added after loading, so the FindWebsite check sees the stored
    // rows.
    Form.LoadFrom(Table);
    if (StartUrls)
        Form.AddStartUrlHosts(*StartUrls);
    // The table is changed only on OK; Cancel leaves it exactly as passed in.
    if (Form.exec() == QDialog::Accepted)
        Form.SaveTo(Table);
}
