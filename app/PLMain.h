#pragma once

#include <QMainWindow>

// The main window of the program.
class TfrmPelmora : public QMainWindow
{
    Q_OBJECT
public:
    explicit TfrmPelmora(QWidget *Parent = nullptr);
    ~TfrmPelmora() override;

    // Shows the window (from the tray or minimised), brings it to the front
    // and focuses it: what a second start of the program asks for.
    void RestoreWindow();
};

// The one main window while it exists; null otherwise.
extern TfrmPelmora *frmPelmora;
