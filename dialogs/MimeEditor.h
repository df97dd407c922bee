#pragma once

#include <QDialog>
#include <QStringList>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// Edits the categories of MimeTable, their order, and the extensions with
// their MIME types. MimeTable changes only on OK, and then as a whole.
class TfrmMimeEditor : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmMimeEditor(QWidget *Parent = nullptr);

    void Load();
    // Rebuilds MimeTable from the dialog and writes "mime.ini" to AppDataDir.
    void Save();
    QTreeWidgetItem *AddCategory(const QString &Name);
    QTreeWidgetItem *AddMime(const QString &Ext, const QString &Mime);
    bool ExtExists(const QString &Ext) const;

    // The entries (".ext=type") of a category row, in their fixed order.
    static QStringList Entries(const QTreeWidgetItem *Category);
    static void SetEntries(QTreeWidgetItem *Category, QStringList List);

    QTreeWidget *lvCats = nullptr;
    QTreeWidget *lvMimes = nullptr;
    QPushButton *btnAddCat = nullptr, *btnEditCat = nullptr, *btnRemoveCat = nullptr, *btnCatUp = nullptr,
                *btnCatDown = nullptr, *btnAddMime = nullptr, *btnEditMime = nullptr,
                *btnRemoveMime = nullptr, *btnOk = nullptr, *btnCancel = nullptr;

private:
    void CategorySelected();
    void AddCatClick();
    void EditCatClick();
    void RemoveCatClick();
    void MoveCategory(int Direction);
    void AddMimeClick();
    void EditMimeClick();
    void RemoveMimeClick();
    QTreeWidgetItem *SelectedCategory() const;
    // Fills the type list from the category's entries; returns the row of Ext.
    QTreeWidgetItem *ShowEntries(const QTreeWidgetItem *Cat, const QString &Ext);
};

// Shows the editor; true when the user confirmed (the table is then saved).
bool EditMimeTypes(QWidget *Owner = nullptr);
