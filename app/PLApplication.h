#pragma once

#include <QApplication>
#include <QPointer>

// The program's application object. No exception leaves an event handler: it
// is shown in the error box and the program goes on. The event loop ends when
// the main window has closed, however it was closed.
class TPLApplication : public QApplication
{
    Q_OBJECT
public:
    TPLApplication(int &argc, char **argv);

    bool notify(QObject *AReceiver, QEvent *AEvent) override;

    // The window whose closing ends the event loop.
    void SetMainWindow(QWidget *AWindow);
    // True once the main window has accepted its close event.
    bool MainWindowClosed() const { return FMainWindowClosed; }

private:
    QPointer<QWidget> FMainWindow;
    bool FMainWindowClosed = false;
};

// Applies the Qt style named by the "StyleName" setting. The built-in default
// name, which no Qt style carries, and an empty name mean Fusion; any other
// name Qt does not know is reported once, and Fusion is used.
void ApplyStyleName(const QString &AStyleName);
