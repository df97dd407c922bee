#pragma once

#include <QElapsedTimer>
#include <QWidget>

class QLabel;

// The small window shown while the main window starts: a status line that
// SetSplashStatus writes while this form exists.
class TfrmSplashScreen : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmSplashScreen(QWidget *CenterOn = nullptr);
    ~TfrmSplashScreen() override;

    QLabel *lblStatus = nullptr;
    // How many times pending events were processed for a status (tests).
    int PumpCount() const { return FPumps; }

private:
    void SetStatus(const QString &Text);

    QElapsedTimer FTime; // since the last processing of pending events
    int FPumps = 0;
};

// The form while it exists.
extern TfrmSplashScreen *frmSplashScreen;
