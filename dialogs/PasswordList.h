#pragma once

#include "PLForm.h"

#include <QStringList>

class QCheckBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TMultiStringList;

// The site password list: site, user name and password per row. The
// passwords are plain text here; the table holds them scrambled.
class TfrmPasswordList : public TPLForm
{
    Q_OBJECT
public:
    // Shown in the password column of a stored password that cannot be read.
    static const QString UnreadableText;

    explicit TfrmPasswordList(QWidget *Parent = nullptr);

    // Rows from the table (host, user name, scrambled password).
    void LoadFrom(const TMultiStringList &Table);
    // The hosts of the addresses as rows at the top, unless already listed.
    void AddStartUrlHosts(const QStringList &StartUrls);
    // Refills the table from the complete rows.
    void SaveTo(TMultiStringList &Table) const;
    // The first row whose site equals Site ignoring letter case; -1 when none.
    int FindWebsite(const QString &Site) const;
    QTreeWidgetItem *AddRow(const QString &Site, const QString &UserName, const QString &Password,
                            int At = -1);

    QTreeWidget *lvPasswords = nullptr;
    QPushButton *btnAdd = nullptr, *btnEdit = nullptr, *btnRemove = nullptr, *Button2 = nullptr,
                *btnOK = nullptr, *Button1 = nullptr;
    QCheckBox *cbShowPasswords = nullptr;

private:
    void AddClick();
    void EditClick();
    void RemoveClick();
    void ClearClick();
    void ShowPasswordsClick();
    void UpdateRowLook(QTreeWidgetItem *Row);
};

// Shows the list for the table and writes it back on OK. With StartUrls the
// host of each address is offered as a row to fill in.
void EditPasswords(TMultiStringList &Table, const QStringList *StartUrls = nullptr, QWidget *Owner = nullptr);
