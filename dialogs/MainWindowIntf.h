#pragma once

// What the dialogs may ask of the main window, and the meaning of the
// project tree's nodes. The window implements the interface; dialogs never
// include the window itself.

#include "TreeViewFiler.h"

#include <QString>
#include <QTreeWidgetItem>

class QTreeWidget;
class TMultiStringList;
class TDownloadManager;
class TIGProject;

// Node data of the project tree: these tags, or the address of a project.
enum : quintptr {
    ntProjectRoot = 0,
    ntFolder = 1,
    ntImageRoot = 2,
    ntArchive = 3,
    ntBrowser = 4,
};

inline bool IsProjectRootNode(const QTreeWidgetItem *Node)
{
    return Node && !Node->parent() && TreeNodeData(Node) == ntProjectRoot;
}
inline bool IsImageRootNode(const QTreeWidgetItem *Node)
{
    return Node && !Node->parent() && TreeNodeData(Node) == ntImageRoot;
}
inline bool IsBrowserNode(const QTreeWidgetItem *Node)
{
    return Node && !Node->parent() && TreeNodeData(Node) == ntBrowser;
}
inline bool IsFolderNode(const QTreeWidgetItem *Node)
{
    return Node && Node->parent() && TreeNodeData(Node) == ntFolder;
}
inline bool IsArchiveNode(const QTreeWidgetItem *Node)
{
    return Node && TreeNodeData(Node) == ntArchive;
}
inline bool IsProjectNode(const QTreeWidgetItem *Node)
{
    if (!Node || !Node->parent())
        return false;
    const quintptr Data = TreeNodeData(Node);
    return Data != ntProjectRoot && Data != ntFolder && Data != ntArchive && Data != TreeNodeDropped;
}
inline TIGProject *GetProjectFromNode(const QTreeWidgetItem *Node)
{
    return IsProjectNode(Node) ? reinterpret_cast<TIGProject *>(TreeNodeData(Node)) : nullptr;
}

class TMainWindowIntf
{
public:
    virtual ~TMainWindowIntf() = default;

    // The site password list (plain passwords in and out).
    virtual void SetSitePassword(const QString &Url, const QString &UserName, const QString &Password) = 0;
    virtual void GetSitePassword(const QString &Url, QString &UserName, QString &Password) const = 0;
    // The whole list (host, user name, scrambled password) for its editor.
    virtual TMultiStringList *SitePasswordList() const = 0;
    // Downloads a project file or project list and imports it.
    virtual void DownloadProject(const QString &Url, const QString &Referer) = 0;
    virtual void HidePlayer() = 0;
    virtual TDownloadManager *DownloadManager() const = 0;
    // The project tree, to read only.
    virtual const QTreeWidget *ProjectTree() const = 0;
};

// The main window while it exists; null otherwise.
inline TMainWindowIntf *MainWindow = nullptr;
