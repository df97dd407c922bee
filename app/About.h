#pragma once

#include <QDialog>

class QLabel;

// The about box: a picture with the version over it, the year and a link to
// the web site. Enter, Esc or a click on the picture closes it.
class TfrmAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget *Parent = nullptr);

    QLabel *Image1;
    QLabel *Label1;
    QLabel *lblAppVersion;
    QLabel *lblYear;
    QLabel *lblWebsiteLink;

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
};

// Shows the about box modally over Parent.
void ShowAbout(QWidget *Parent = nullptr);
