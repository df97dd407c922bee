/*
 * Runs the black, frameless full-screen window that the main window fills with its own image area
 * and transport bar. Showing it starts a timer and installs an application-wide event filter;
 * hiding or closing stops both and brings the cursor back. Each timer tick after the first polls
 * the mouse through FormMouseMove, which slides the bar in at the top edge and restarts the idle
 * count that hides the cursor. Keys and wheel turns aimed at any widget inside are routed to
 * FormKey and wheelEvent, which drive the main window's actions and image navigation.
 */
#include "FullScreen.h"

#include "PLMain.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

TfrmFullScreen::TfrmFullScreen(TfrmPelmora *Main)
    : TPLForm(nullptr, Qt::Window | Qt::FramelessWindowHint), FMain(Main)
{
    setObjectName(QStringLiteral("frmFullScreen"));
    QPalette Pal = palette();
    Pal.setColor(QPalette::Window, Qt::black);
    setPalette(Pal);
    setAutoFillBackground(true);
    setMouseTracking(true);
    BGTimer = new QTimer(this);
    BGTimer->setObjectName(QStringLiteral("BGTimer"));
    // Starts at 100 ms so the first tick comes soon after showing; BGTimerTimer takes this
    // interval as the sign of a first tick.
    BGTimer->setInterval(100);
    connect(BGTimer, &QTimer::timeout, this, &TfrmFullScreen::BGTimerTimer);
}

TfrmFullScreen::~TfrmFullScreen()
{
    // The filter is installed on the whole application while the form shows, so it is taken off
    // here as well as in StopTimer.
    qApp->removeEventFilter(this);
}

void TfrmFullScreen::showEvent(QShowEvent *Event)
{
    TPLForm::showEvent(Event);
    // Each showing starts over with a zero idle count and the 100 ms interval, so the first tick
    // sizes the transport bar again.
    FHideCounter = 0;
    BGTimer->setInterval(100);
    BGTimer->start();
    // The form sees the keys and the wheel before the controls moved into it.
    qApp->installEventFilter(this);
}

void TfrmFullScreen::StopTimer()
{
    BGTimer->stop();
    qApp->removeEventFilter(this);
}

void TfrmFullScreen::closeEvent(QCloseEvent *Event)
{
    // The cursor comes back before the form goes, so the blank cursor set while idle does not stay
    // on.
    ShowCursor();
    StopTimer();
    TPLForm::closeEvent(Event);
}

void TfrmFullScreen::hideEvent(QHideEvent *Event)
{
    ShowCursor();
    StopTimer();
    TPLForm::hideEvent(Event);
}

void TfrmFullScreen::changeEvent(QEvent *Event)
{
    TPLForm::changeEvent(Event);
    // Only window-state changes of a visible form count, and none while the main window is
    // closing.
    if (Event->type() != QEvent::WindowStateChange || !isVisible() || FMain->Closing())
        return;
    // Restored to a normal window by the desktop: full screen ends.
    const auto *Change = static_cast<QWindowStateChangeEvent *>(Event);
    const Qt::WindowStates Big = Qt::WindowFullScreen | Qt::WindowMaximized;
    // Dropping from full-screen or maximized to a plain state while the full-screen action is
    // still checked means the desktop ended full screen, e.g. old state FullScreen, new NoState.
    if ((Change->oldState() & Big) && !(windowState() & Big) && FMain->actFullscreen->isChecked()) {
        // The switch back runs on a later pass of the event loop, with the main window as context;
        // the conditions are checked again because they may change before it runs.
        QTimer::singleShot(0, FMain, [Main = FMain] {
            if (Main->Closing() || !Main->actFullscreen->isChecked())
                return;
            Main->actFullscreen->trigger();
            Main->RestoreWindow();
        });
    }
}

void TfrmFullScreen::ShowCursor()
{
    if (FCursorHidden) {
        unsetCursor();
        FCursorHidden = false;
    }
}

void TfrmFullScreen::BGTimerTimer()
{
    // The first tick widens the transport bar to the image area, then slows the timer to 200 ms
    // for idle polling.
    if (BGTimer->interval() == 100) {
        if (FMain->panPlayerNav && FMain->sbxImage)
            FMain->panPlayerNav->resize(FMain->sbxImage->width(), FMain->panPlayerNav->height());
        BGTimer->setInterval(200);
        if (BGTimer->isActive())
            BGTimer->start();
        return;
    }
    ++FHideCounter;
    // The cursor is polled as well as followed through mouseMoveEvent, so the bar and idle count
    // react even when no move event reaches the form.
    const QPoint Pos = mapFromGlobal(QCursor::pos());
    FormMouseMove(Pos.x(), Pos.y());
    // Hides the cursor after about three seconds without movement: at 200 ms, 1000 / 200 * 3 = 15
    // ticks. The flag makes setCursor run once per idle spell.
    if (FHideCounter >= unsigned(1000 / BGTimer->interval()) * 3 && !FCursorHidden) {
        setCursor(Qt::BlankCursor);
        FCursorHidden = true;
    }
}

void TfrmFullScreen::FormMouseMove(int X, int Y)
{
    if (isVisible() && FMain->panPlayerNav) {
        QWidget *Bar = FMain->panPlayerNav;
        // Within 5 pixels of the top the bar slides to y 0 above the image; once shown it slides
        // back up by its own height when the mouse drops below it, e.g. a 40-pixel bar goes to y
        // -40 once Y exceeds 40.
        if (Y < 5) {
            Bar->move(Bar->x(), 0);
            Bar->raise();
        } else if (Bar->y() == 0 && Y > Bar->height()) {
            Bar->move(Bar->x(), -Bar->height());
        }
    }
    if (X == FMouseX || Y == FMouseY)
        return;
    // A new position restarts the idle count and shows the cursor again.
    FHideCounter = 0;
    FMouseX = X;
    FMouseY = Y;
    ShowCursor();
}

void TfrmFullScreen::mouseMoveEvent(QMouseEvent *Event)
{
    FormMouseMove(Event->position().toPoint().x(), Event->position().toPoint().y());
    TPLForm::mouseMoveEvent(Event);
}

void TfrmFullScreen::wheelEvent(QWheelEvent *Event)
{
    const int Delta = Event->angleDelta().y();
    // Only the vertical angle counts: toward the user (negative) goes to the next image, away to
    // the previous; a zero delta moves nothing but is still accepted.
    if (Delta != 0)
        FMain->NextImage(Delta < 0 ? moNext : moPrevious, false);
    Event->accept();
}

bool TfrmFullScreen::FormKey(int Key, const QString &Text)
{
    // No key is claimed while the main window closes, so events pass on as usual.
    if (FMain->Closing())
        return false;
    // Character keys.
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter || Key == Qt::Key_Escape) {
        FMain->actFullscreen->trigger();
        return true;
    }
    if (Key == Qt::Key_Space) {
        FMain->btnPlayerStartOrPause->click();
        return true;
    }
    // Matched on typed text; '*' only turns fit on and '/' only turns it off, so repeated presses
    // do not toggle.
    if (Text == QLatin1String("*")) {
        if (!FMain->actFit->isChecked())
            FMain->actFit->trigger();
        return true;
    }
    if (Text == QLatin1String("/")) {
        if (FMain->actFit->isChecked())
            FMain->actFit->trigger();
        return true;
    }
    if (Text == QLatin1String("\\")) {
        // The favourite action is looked up by object name among the main window's children; the
        // key is consumed even when it is absent or disabled.
        if (QAction *Fav = FMain->findChild<QAction *>(QStringLiteral("actMarkAsFavorite")))
            if (Fav->isEnabled())
                Fav->trigger();
        return true;
    }
    // Navigation keys: the arrows scroll while their scroll bar shows.
    auto Scroll = [](QScrollBar *Bar, int Sign) {
        // A missing or hidden bar reports false so the arrow falls back to changing the image.
        // Example: value 50, single step 20, Left gives 30; setValue keeps the result within the
        // bar's range.
        if (!Bar || !Bar->isVisible())
            return false;
        Bar->setValue(Bar->value() + Sign * Bar->singleStep());
        return true;
    };
    QScrollBar *HBar = FMain->sbxImage->horizontalScrollBar();
    QScrollBar *VBar = FMain->sbxImage->verticalScrollBar();
    switch (Key) {
    case Qt::Key_Home:
        FMain->NextImage(moFirst, false);
        return true;
    case Qt::Key_End:
        FMain->NextImage(moLast, false);
        return true;
    case Qt::Key_PageUp:
        FMain->NextImage(moPrevious, false);
        return true;
    case Qt::Key_PageDown:
        FMain->NextImage(moNext, false);
        return true;
    case Qt::Key_Left:
        if (!Scroll(HBar, -1))
            FMain->NextImage(moPrevious, false);
        return true;
    case Qt::Key_Right:
        if (!Scroll(HBar, 1))
            FMain->NextImage(moNext, false);
        return true;
    case Qt::Key_Up:
        if (!Scroll(VBar, -1))
            FMain->NextImage(moPrevious, false);
        return true;
    case Qt::Key_Down:
        if (!Scroll(VBar, 1))
            FMain->NextImage(moNext, false);
        return true;
    // Other keys return false, so the event filter lets them reach the focused control.
    default:
        return false;
    }
}

bool TfrmFullScreen::eventFilter(QObject *Watched, QEvent *Event)
{
    const QEvent::Type Type = Event->type();
    if (Type != QEvent::KeyPress && Type != QEvent::Wheel && Type != QEvent::ShortcutOverride)
        return TPLForm::eventFilter(Watched, Event);
    auto *W = qobject_cast<QWidget *>(Watched);
    // The filter sees events for the whole application, so it acts only on this form and widgets
    // inside it, and only while visible.
    if (!W || !isVisible() || (W != this && !isAncestorOf(W)))
        return TPLForm::eventFilter(Watched, Event);
    if (Type == QEvent::Wheel) {
        // Wheel turns anywhere inside, such as over the scroll area, change the image instead of
        // scrolling, and are consumed.
        wheelEvent(static_cast<QWheelEvent *>(Event));
        return true;
    }
    auto *Key = static_cast<QKeyEvent *>(Event);
    // Accepting a shortcut override makes Qt deliver the key as an ordinary key press instead of
    // firing a shortcut; returning false lets that key press follow.
    if (Type == QEvent::ShortcutOverride) {
        // Our keys are never shortcuts of the controls inside.
        Key->accept();
        return false;
    }
    // True when FormKey handled the key, which keeps it from the control.
    return FormKey(Key->key(), Key->text());
}
