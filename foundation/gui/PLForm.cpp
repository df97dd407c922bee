/*
 * Keeps dialogs inside the available area of their screen when they are first shown. TPLForm calls
 * Loaded once, from its first non-spontaneous show event, and Loaded applies KeepFormOnScreen.
 */
#include "PLForm.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

void KeepFormOnScreen(QWidget *Form)
{
    if (!Form)
        return;
    QScreen *Screen = Form->screen();
    // A window not yet on a screen is checked against the primary screen.
    if (!Screen)
        Screen = QGuiApplication::primaryScreen();
    if (!Screen)
        return;
    const QRect Area = Screen->availableGeometry();
    const QRect Frame = Form->frameGeometry();
    int Left = Frame.left();
    int Top = Frame.top();
    // With an area from 0 to 1920, a frame at left 1800 and 400 wide moves to 1520.
    if (Left + Frame.width() > Area.left() + Area.width())
        Left = Area.left() + Area.width() - Frame.width();
    if (Top + Frame.height() > Area.top() + Area.height())
        Top = Area.top() + Area.height() - Frame.height();
    // These clamps run last, so a window larger than the area aligns with its left and top edges.
    Left = std::max(Left, Area.left());
    Top = std::max(Top, Area.top());
    if (Left != Frame.left() || Top != Frame.top())
        Form->move(Left, Top);
}

TPLForm::TPLForm(QWidget *Parent, Qt::WindowFlags Flags) : QDialog(Parent, Flags) {}

void TPLForm::Loaded()
{
    KeepFormOnScreen(this);
}

void TPLForm::showEvent(QShowEvent *Event)
{
    // Spontaneous show events, which the window system sends, for example on restore, are skipped.
    // FLoaded limits the call to the first show.
    if (!FLoaded && !Event->spontaneous()) {
        FLoaded = true;
        Loaded();
    }
    QDialog::showEvent(Event);
}
