#pragma once

#include "PLForm.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class TStrList;

// Picks one folder of the shown file list.
class TfrmJumpToFolder : public TPLForm
{
    Q_OBJECT
public:
    explicit TfrmJumpToFolder(QWidget *Parent = nullptr);

    QLabel *lblPath;
    QTreeWidget *TreeView1;
    QPushButton *btnOK;
    QPushButton *btnCancel;
    // The index in the file list of the selected folder's first file.
    int FIndex = -1;

private:
    void NodeSelected();
    void TryAccept();
};

// The next "/"-separated segment of S from Pos (1-based; below 1 counts as 1);
// separators at Pos are skipped (never the last character) and Pos moves past
// the segment. Empty at the end of S.
QString NextPathSegment(const QString &S, int &Pos);

// Fills Tree with the folders of Files (full paths), relative to Root when
// they lie under it (whole path segments), each node carrying the index of
// the first file of its folder; files right in Root add nothing. Folders
// differing only in letter case are different folders. Selects Path's node.
void BuildFolderTree(const TStrList &Files, QTreeWidget *Tree, const QString &Root, const QString &Path);

// Shows the folder tree of Files; on OK Path receives the chosen folder
// (relative to Root) and Index its first file. False without showing anything
// when no file lies in a folder below Root.
bool ShowJumpToFolder(const TStrList &Files, QString &Path, int &Index, const QString &Root,
                      QWidget *Parent = nullptr);
