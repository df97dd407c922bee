#pragma once

#include <QIcon>
#include <QStringList>

class QTreeWidget;

// The MIME-type pickers of the settings dialogs: a QTreeWidget whose top-level
// rows are the categories of MimeTable and whose child rows are the category's
// MIME types (column 0 the type's extensions joined by ", ", column 1 the MIME
// type). Every row is checkable; only the MIME rows carry a type.

// Clears the view and fills it from MimeTable, categories from index 1 on. A
// hidden category ("*" in front) is left out with skipHidden, otherwise shown
// without its "*". All categories are expanded.
void FillMimeListView(QTreeWidget *view, bool skipHidden, const QIcon &categoryImage = QIcon(),
                      const QIcon &typeImage = QIcon());
// Lets each category's box follow its MIME rows (checked, partly checked or
// empty), and checking or clearing it do the same to all of them.
void LinkMimeCategoryChecks(QTreeWidget *view);
// Checks the MIME rows whose type is in the comma text, unchecks every other row.
void SetCheckedMimeTypesText(QTreeWidget *view, const QString &commaText);
// Checks the MIME rows whose type is in the list (any letter case), unchecks every other row.
void CheckMimeListViewTypes(QTreeWidget *view, QStringList list);
// Clears the list and adds the type of every checked MIME row, in row order.
void GetMimeListViewChecked(QTreeWidget *view, QStringList &list);
// Scrolls so that the category of the first checked MIME row stands at the top;
// nothing when no row is checked or that category is the first row.
void ScrollMimeListViewToChecked(QTreeWidget *view);
