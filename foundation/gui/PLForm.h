#pragma once

#include <QDialog>

// Keeps a top-level window fully inside the available area of its screen:
// a right or bottom edge past the screen moves the window back, and a negative
// left or top becomes 0. The bounds are touched only when they change.
void KeepFormOnScreen(QWidget *Form);

// Base of the program's dialogs. Qt already applies the system font, so all
// that is left is the on-screen rule, applied when the form is first shown.
class TPLForm : public QDialog
{
    Q_OBJECT
public:
    explicit TPLForm(QWidget *Parent = nullptr, Qt::WindowFlags Flags = {});

protected:
    // Called once, just before the form is first shown.
    virtual void Loaded();
    void showEvent(QShowEvent *Event) override;

private:
    bool FLoaded = false;
};
