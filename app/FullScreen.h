#pragma once

#include "PLForm.h"

class QTimer;
class TfrmPelmora;

// The black, borderless host of the full-screen view. It shows nothing of its
// own: the main window moves its image area and the player's transport bar
// into it. It gives keyboard and wheel navigation, shows the transport bar
// when the mouse touches the top edge and hides the mouse cursor while it
// rests.
class TfrmFullScreen : public TPLForm
{
    Q_OBJECT
public:
    explicit TfrmFullScreen(TfrmPelmora *Main);
    ~TfrmFullScreen() override;

    QTimer *BGTimer = nullptr;

    // One tick of the background timer.
    void BGTimerTimer();
    // The mouse at X, Y (form co-ordinates).
    void FormMouseMove(int X, int Y);
    // Handles one key press; true when it was one of the form's keys.
    bool FormKey(int Key, const QString &Text);
    unsigned HideCounter() const { return FHideCounter; }
    bool CursorHidden() const { return FCursorHidden; }

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;
    void showEvent(QShowEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;
    void hideEvent(QHideEvent *Event) override;
    void changeEvent(QEvent *Event) override;
    void mouseMoveEvent(QMouseEvent *Event) override;
    void wheelEvent(QWheelEvent *Event) override;

private:
    void ShowCursor();
    void StopTimer();

    TfrmPelmora *FMain;
    unsigned FHideCounter = 0;
    int FMouseX = -1;
    int FMouseY = -1;
    bool FCursorHidden = false;
};
