#include "PLApplication.h"

#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "PLException.h"

#include <QCloseEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <cstdio>

TPLApplication::TPLApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // The splash, dialogs and a window hidden in the tray must not end the
    // program; only the main window's closing does. That includes the
    // automatic quit when the last event-loop locker somewhere in Qt or a
    // plug-in is released, which the setting above no longer turns off.
    setQuitOnLastWindowClosed(false);
    setQuitLockEnabled(false);
}

bool TPLApplication::notify(QObject *AReceiver, QEvent *AEvent)
{
    const bool mainWindowClose =
        AEvent->type() == QEvent::Close && FMainWindow && AReceiver == FMainWindow.data();
    // A quit request closes every window, the main one too; one that does not
    // come through the main window is said on the terminal.
    if (AEvent->type() == QEvent::Quit && AReceiver == this && FMainWindow && !FMainWindowClosed)
        std::fputs("Pelmora: the application was asked to quit; its main window closes.\n", stderr);
    bool result = false;
    try {
        result = QApplication::notify(AReceiver, AEvent);
    } catch (const Exception &e) {
        ShowErrorBox(e.Message());
    } catch (const std::exception &e) {
        ShowErrorBox(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowErrorBox(QStringLiteral("Unknown error."));
    }
    if (mainWindowClose && AEvent->isAccepted() && !FMainWindowClosed) {
        FMainWindowClosed = true;
        // The window's shutdown has run inside its close event. Every running
        // loop ends, the main loop with them.
        exit(0);
    }
    return result;
}

void TPLApplication::SetMainWindow(QWidget *AWindow)
{
    FMainWindow = AWindow;
    FMainWindowClosed = false;
}

void ApplyStyleName(const QString &AStyleName)
{
    const QString fusion = QStringLiteral("Fusion");
    QStyle *style = nullptr;
    if (!AStyleName.isEmpty() && AStyleName != DefaultStyleName) {
        style = QStyleFactory::create(AStyleName);
        if (!style)
            ShowWarningBox(QStringLiteral("Style '%1' not found.").arg(AStyleName));
    }
    if (!style)
        style = QStyleFactory::create(fusion);
    if (style)
        QApplication::setStyle(style);
}
