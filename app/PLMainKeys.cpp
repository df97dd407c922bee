// The window's own keys and the "Show Queued Links..." command.
//
// The keys are read by one filter on the application, but they apply only
// while the focus is in the project tree, the file list or the preview: text
// inputs (the tree's rename editor, edit boxes, combo boxes) and the browser
// tabs get every key untouched, so "*" typed into a web form never toggles
// shrinking and Enter in an address box never opens a file.

#include "IGGlobalSettings.h"
#include "PLMain.h"
#include "QueueList.h"
#include "ZTreeView.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolButton>

namespace
{

class TKeyPreview : public QObject
{
public:
    TKeyPreview(TfrmPelmora *Window, std::function<bool(QWidget *, QKeyEvent *)> Fn)
        : QObject(Window), FFn(std::move(Fn))
    {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        const QEvent::Type Type = Event->type();
        if (Type != QEvent::KeyPress && Type != QEvent::ShortcutOverride)
            return false;
        // A key that a child left unused travels on to its parents; only the
        // copy that reaches the focused control counts.
        auto *W = qobject_cast<QWidget *>(Watched);
        if (!W || W != QApplication::focusWidget())
            return false;
        return FFn(W, static_cast<QKeyEvent *>(Event));
    }

private:
    std::function<bool(QWidget *, QKeyEvent *)> FFn;
};

bool IsTextInput(const QWidget *W)
{
    for (const QWidget *P = W; P; P = P->parentWidget())
        if (qobject_cast<const QComboBox *>(P))
            return true;
    return qobject_cast<const QLineEdit *>(W) || qobject_cast<const QTextEdit *>(W) ||
           qobject_cast<const QPlainTextEdit *>(W) || qobject_cast<const QAbstractSpinBox *>(W);
}

bool Within(const QWidget *Area, const QWidget *W)
{
    return Area && (Area == W || Area->isAncestorOf(W));
}

constexpr Qt::KeyboardModifiers CommandModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

enum TKeyArea { kaNone, kaTree, kaList, kaPreview };

} // namespace

void TfrmPelmora::CreateKeyPreview()
{
    FEventFilters << new TKeyPreview(this, [this](QWidget *Focus, QKeyEvent *Event) {
        if (FClosing || Focus->window() != this)
            return false;
        if (Event->type() == QEvent::ShortcutOverride) {
            // A key the window takes itself is no shortcut of any action.
            if (!WantsKey(Focus, Event))
                return false;
            Event->accept();
            return true;
        }
        return FormKeyDown(Focus, Event) || FormKeyPress(Focus, Event);
    });

    miShowQueuedLinks = new QAction(QStringLiteral("Show Queued Links..."), this);
    miShowQueuedLinks->setObjectName(QStringLiteral("miShowQueuedLinks"));
    connect(miShowQueuedLinks, &QAction::triggered, this, [this] {
        if (!FClosing && !FActionsSuspended)
            miShowQueuedLinksClick();
    });
    pmProjects->addAction(miShowQueuedLinks);
    if (QMenu *ProjectMenu = menuBar()->findChild<QMenu *>(QStringLiteral("miProjects")))
        ProjectMenu->addAction(miShowQueuedLinks);
}

bool TfrmPelmora::WindowKeysApply(const QWidget *Focus) const
{
    return KeyAreaOf(Focus) != kaNone;
}

int TfrmPelmora::KeyAreaOf(const QWidget *Focus) const
{
    if (!Focus || IsTextInput(Focus))
        return kaNone;
    if (Within(tvProjects, Focus))
        return kaTree;
    if (Within(lvImages, Focus))
        return kaList;
    if (Within(panPreview, Focus))
        return kaPreview;
    return kaNone;
}

// The keys that FormKeyDown or FormKeyPress would take for themselves.
bool TfrmPelmora::WantsKey(const QWidget *Focus, const QKeyEvent *Event) const
{
    const int Area = KeyAreaOf(Focus);
    if (Area == kaNone)
        return false;
    const Qt::KeyboardModifiers Mods = Event->modifiers() & ~Qt::KeypadModifier;
    switch (Event->key()) {
    case Qt::Key_Delete:
        return Mods == Qt::NoModifier && (Area == kaTree || (Area == kaList && FileDeleteAction()));
    case Qt::Key_F5:
        return Mods == Qt::NoModifier;
    case Qt::Key_Left:
    case Qt::Key_Right:
        return Mods == Qt::NoModifier && Area == kaList;
    case Qt::Key_Space:
        return PlayerKeysApply();
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        return !(Mods & CommandModifiers);
    default:
        break;
    }
    const QString Text = Event->text();
    return !(Mods & CommandModifiers) && (Text == QLatin1String("*") || Text == QLatin1String("\\"));
}

QAction *TfrmPelmora::FileDeleteAction() const
{
    return actDelete;
}

bool TfrmPelmora::FormKeyDown(const QWidget *Focus, const QKeyEvent *Event)
{
    const int Area = KeyAreaOf(Focus);
    if (Area == kaNone)
        return false;
    const Qt::KeyboardModifiers Mods = Event->modifiers() & ~Qt::KeypadModifier;
    switch (Event->key()) {
    case Qt::Key_Delete:
        if (Mods != Qt::NoModifier)
            return false;
        if (Area == kaList) {
            QAction *Delete = FileDeleteAction();
            if (!Delete)
                return false;
            UpdateActions();
            if (Delete->isEnabled())
                Delete->trigger();
            return true;
        }
        if (Area == kaTree) {
            UpdateActions();
            if (actDeleteProject->isEnabled())
                actDeleteProject->trigger();
            return true;
        }
        return false;
    case Qt::Key_F5:
        if (Mods != Qt::NoModifier)
            return false;
        if (IsProjectNode(tvProjects->currentItem()))
            tvProjectsChange(tvProjects->currentItem());
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // Through the files without going round at either end.
        if (Mods != Qt::NoModifier || Area != kaList)
            return false;
        NextImage(Event->key() == Qt::Key_Left ? moPrevious : moNext, false);
        return true;
    default:
        return false;
    }
}

bool TfrmPelmora::FormKeyPress(const QWidget *Focus, const QKeyEvent *Event)
{
    if (KeyAreaOf(Focus) == kaNone || (Event->modifiers() & CommandModifiers))
        return false;
    switch (Event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!FActionsSuspended)
            lvImagesDblClick();
        return true;
    case Qt::Key_Escape:
        if (MinimizeByEscape)
            MinimizeByEscapeKey();
        return true;
    case Qt::Key_Space:
        // Only while the player shows; otherwise the list selects with it.
        if (!PlayerKeysApply())
            return false;
        btnPlayerStartOrPause->click();
        return true;
    default:
        break;
    }
    const QString Text = Event->text();
    if (Text == QLatin1String("*")) {
        if (actFit->isEnabled() && !FActionsSuspended)
            actFit->trigger();
        return true;
    }
    if (Text == QLatin1String("\\")) {
        UpdateActions();
        if (actMarkAsFavorite->isEnabled() && !FActionsSuspended)
            actMarkAsFavorite->trigger();
        return true;
    }
    return false;
}

bool TfrmPelmora::PlayerKeysApply() const
{
    return panPlayer && panPlayer->isVisible() && !FActionsSuspended;
}

void TfrmPelmora::MinimizeByEscapeKey()
{
    // Without a notification area there is no tray to go to: the window
    // only minimises.
    if (MinimizeToTray && TrayIcon)
        OnTrayIconClick();
    else
        showMinimized();
}

void TfrmPelmora::miShowQueuedLinksClick()
{
    if (TIGProject *P = GetNearestProject())
        ShowQueueList(P);
}
