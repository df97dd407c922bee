// The main window's project settings dialog, site password list and MIME table.

#include "PLMain.h"

#include "MimeEditor.h"
#include "PasswordList.h"
#include "ProjectSettings.h"
#include "StrList.h"
#include "ZTreeView.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

void TfrmPelmora::CreateSettingsActions()
{
    // Make stores each new action in the member passed by reference, so actPasswords and
    // miMimeTypes are already set when the Tools menu adds them below; the chosen slot is then
    // called on this window through the member pointer.
    auto Make = [this](QAction *&A, const char *Name, const QString &Caption, void (TfrmPelmora::*Slot)()) {
        A = NewAction(Name, Caption, [this, Slot] { (this->*Slot)(); });
    };
    Make(actPasswords, "actPasswords", QStringLiteral("Password List..."), &TfrmPelmora::actPasswordsExecute);
    Make(miMimeTypes, "miMimeTypes", QStringLiteral("&Mime Types..."), &TfrmPelmora::miMimeTypesClick);
    // A Tools menu named "miTools" that already sits in the menu bar is reused; only when none is
    // found is one created and given that name, so the two commands never get a second Tools menu.
    QMenu *Tools = menuBar()->findChild<QMenu *>(QStringLiteral("miTools"));
    if (!Tools) {
        Tools = menuBar()->addMenu(QStringLiteral("&Tools"));
        Tools->setObjectName(QStringLiteral("miTools"));
    }
    Tools->addAction(actPasswords);
    Tools->addAction(miMimeTypes);

    // The "&Settings..." command (actPropertiesExecute) shows this dialog.
    EditProjectSettingsHook = [this](TIGProject *Project) { return EditProjectSettings(Project, this); };
    // A double-click acts only on a project node, only while the window is not closing, and only
    // while the Settings command is enabled, so it does just what that command would do at that
    // moment.
    connect(tvProjects, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *Node) {
        if (!FClosing && IsProjectNode(Node) && actProperties && actProperties->isEnabled())
            actProperties->trigger();
    });
}

void TfrmPelmora::actPasswordsExecute()
{
    // With no site password list loaded the command does nothing.
    if (SitePasswords)
        EditPasswords(*SitePasswords, nullptr, this);
}

void TfrmPelmora::miMimeTypesClick()
{
    EditMimeTypes(this);
}

TMultiStringList *TfrmPelmora::SitePasswordList() const
{
    // The list stays owned by SitePasswords; callers get a plain pointer, which is null when no
    // list is loaded.
    return SitePasswords.get();
}
