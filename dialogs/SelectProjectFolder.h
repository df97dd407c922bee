#pragma once

#include "PLForm.h"

#include <QString>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// Picks a folder of the project tree: a copy of the tree with only the root,
// its folders and archive nodes. Folders made here exist only in the path
// that comes back.
class TfrmSelectProjectFolder : public TPLForm
{
    Q_OBJECT
public:
    explicit TfrmSelectProjectFolder(QWidget *Parent = nullptr);

    // Copies the tree and selects Path ("a/b", "/" or empty for the root),
    // making the folders that are missing.
    void Fill(const QTreeWidget *Source, const QString &Path);
    // The selected folder's path: names below the root joined by "/"; "/"
    // for the root.
    QString SelectedPath() const;
    // Adds a folder under the selected node and selects it.
    void AddFolder(const QString &Name);

    QTreeWidget *tv = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;
    QPushButton *Button1 = nullptr;

private:
    void NewFolderClick();
    QTreeWidgetItem *NewFolderNode(const QString &Caption);
};

// Shows the picker with Path preselected; on OK replaces Path and returns true.
bool SelectProjectFolderPath(QString &Path, QWidget *Parent = nullptr);
