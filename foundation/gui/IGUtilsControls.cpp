/*
 * Helpers for Qt widgets: enabling a control tree, forcing a relayout, grid lines and plain
 * tooltips. SetControlTreeEnabled walks from a control to a label's buddy and into container
 * contents. Field controls and composite widgets are leaves of that walk.
 */
#include "IGUtilsControls.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolBox>

namespace
{

bool IsFieldControl(QWidget *w)
{
    // These controls are coloured and not entered further, so their inner viewports and editors
    // are never visited.
    return qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) || qobject_cast<QTextEdit *>(w) ||
           qobject_cast<QPlainTextEdit *>(w) || qobject_cast<QAbstractItemView *>(w);
}

// Pages and contents of the containers; composite controls (spin boxes,
// buttons, ...) keep their inner widgets to themselves.
QList<QWidget *> ContainedControls(QWidget *w)
{
    // The match on the exact QWidget or QFrame meta-object keeps subclasses of them, such as
    // buttons, from being opened up. Their children stay private to them.
    QList<QWidget *> result;
    if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
        for (int i = 0; i < tabs->count(); ++i)
            result << tabs->widget(i);
    } else if (auto *stack = qobject_cast<QStackedWidget *>(w)) {
        for (int i = 0; i < stack->count(); ++i)
            result << stack->widget(i);
    } else if (auto *box = qobject_cast<QToolBox *>(w)) {
        for (int i = 0; i < box->count(); ++i)
            result << box->widget(i);
    } else if (auto *scroll = qobject_cast<QScrollArea *>(w)) {
        if (scroll->widget())
            result << scroll->widget();
    } else if (qobject_cast<QGroupBox *>(w) || qobject_cast<QSplitter *>(w) || qobject_cast<QDialog *>(w) ||
               w->metaObject() == &QWidget::staticMetaObject ||
               w->metaObject() == &QFrame::staticMetaObject) {
        // Only direct children are taken here; SetTree reaches deeper levels by recursing into
        // each one.
        result = w->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    }
    return result;
}

void SetTree(QWidget *control, bool enabled, int depth)
{
    // A label whose buddy chain loops back must not recurse forever.
    if (!control || depth > 256)
        return;
    control->setEnabled(enabled);
    // A label holds no controls of its own, so the walk moves on to its buddy and stops there.
    if (auto *label = qobject_cast<QLabel *>(control)) {
        SetTree(label->buddy(), enabled, depth + 1);
        return;
    }
    if (IsFieldControl(control)) {
        // The colour is read from the application palette's Active group and written to all three
        // groups, so a disabled field shows the button face even in its Disabled group.
        const QPalette app = QApplication::palette();
        const QColor colour = enabled ? app.color(QPalette::Active, QPalette::Base)
                                      : app.color(QPalette::Active, QPalette::Button);
        QPalette palette = control->palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::Base, colour);
        control->setPalette(palette);
        return;
    }
    for (QWidget *child : ContainedControls(control))
        SetTree(child, enabled, depth + 1);
}

} // namespace

void SetControlTreeEnabled(QWidget *control, bool enabled)
{
    SetTree(control, enabled, 0);
}

void ForceRelayout(QWidget *window)
{
    if (!window)
        return;
    // invalidate drops the cached sizes, and activate then recomputes the geometry at once,
    // instead of waiting for the event loop.
    if (QLayout *layout = window->layout()) {
        layout->invalidate();
        layout->activate();
    }
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(window, &request);
    // Widgets that place their children themselves do it on a resize.
    QResizeEvent resize(window->size(), window->size());
    QCoreApplication::sendEvent(window, &resize);
}

void ShowGridLines(QAbstractItemView *view)
{
    // An item rule replaces the style's own drawing of the cell, the
    // selection's background included: a rule of its own brings it back.
    view->setStyleSheet(QStringLiteral("QAbstractItemView::item { border: 1px solid palette(midlight); }"
                                       "QAbstractItemView::item:selected { background: palette(highlight);"
                                       " color: palette(highlighted-text); }"));
}

QString PlainToolTip(const QString &Text)
{
    // Text that Qt's heuristic takes for markup is escaped and wrapped as one paragraph, with
    // ordinary white-space rules. Any other text is returned as it came.
    return Qt::mightBeRichText(Text) ? Qt::convertFromPlainText(Text, Qt::WhiteSpaceNormal) : Text;
}
