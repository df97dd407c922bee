#include "PLApplication.h"

#include "GeneralHelpers.h"
#include "IGGlobal.h"
#include "PLException.h"

#include <QCloseEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

TPLApplication::TPLApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // The splash, dialogs and a window hidden in the tray must not end the
    // program; only the main window's closing does.
    setQuitOnLastWindowClosed(false);
}

bool TPLApplication::notify(QObject *AReceiver, QEvent *AEvent)
{
    const bool mainWindowClose =
        AEvent->type() == QEvent::Close && FMainWindow && AReceiver == FMainWindow.data();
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
