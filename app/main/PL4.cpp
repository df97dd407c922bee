#include "DesktopRequests.h"
#include "GeneralHelpers.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "IGUtils.h"
#include "MessageBoxes.h"
#include "PLApplication.h"
#include "PLBrowserEngine.h"
#include "PLCefExtension.h"
#include "PLLinkExtractor.h"
#include "PLMain.h"
#include "SingleInstance.h"

#include <QFile>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <xcb/xcb.h>

namespace
{

// Set when the start-up routine returns: an exit() from anywhere else (a
// library giving up) is said on the terminal, which otherwise shows nothing.
bool MainReturned = false;

void ReportUnexpectedExit()
{
    if (!MainReturned)
        std::fputs("Pelmora: the process was ended before its main window closed.\n", stderr);
}

QStringList RawArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Whether the platform plugin Qt will pick talks to a display server. An
// explicitly chosen plugin that draws elsewhere (offscreen, vnc) needs none.
bool NeedsDisplayServer()
{
    const QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platforms.trimmed().isEmpty())
        return true;
    for (const QString &name : platforms.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString plugin = name.section(QLatin1Char(':'), 0, 0).trimmed();
        if (plugin != QLatin1String("xcb") && !plugin.startsWith(QLatin1String("wayland")))
            return false;
    }
    return true;
}

// Whether Qt will end up on the X11 plugin: it is named first, or only
// Wayland plugins without a Wayland display come before it.
bool UsesXcb()
{
    const bool HasWayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    for (const QString &name :
         qEnvironmentVariable("QT_QPA_PLATFORM").split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString plugin = name.section(QLatin1Char(':'), 0, 0).trimmed();
        if (plugin == QLatin1String("xcb"))
            return true;
        if (!plugin.startsWith(QLatin1String("wayland")) || HasWayland)
            return false;
    }
    return false;
}

// Qt aborts when its X11 plugin cannot connect; a plain connection tells first.
bool DisplayReachable()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

// Runs the main window until it closes; returns the event loop's exit code.
int RunMainWindow(TPLApplication &App)
{
    auto window = std::make_unique<TfrmPelmora>();
    App.SetMainWindow(window.get());
    // Only now, with the start-up done, can a second start reach the window.
    auto *server = new TInstanceServer(window.get(), [w = window.get()] { w->RestoreWindow(); });
    server->Listen();
    window->show();
    const int code = App.MainWindowClosed() ? 0 : App.exec();
    window.reset();
    return code;
}

int Run(int argc, char **argv)
{
    InitProcessMemory();
    // A restart waits for the instance that asked for it to end; when it stays,
    // this start ends before anything is initialised.
    if (HasWaitMutexSwitch(RawArguments(argc, argv)) && !WaitForPreviousInstance())
        return 0;

    // Without a display server Qt would abort with a hint at reinstalling.
    if (NeedsDisplayServer() && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fputs("Pelmora needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                   "Start it from a desktop session (X11 or Wayland), or through ssh -X.\n",
                   stderr);
        return 1;
    }
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Under Wayland stored window positions and stay-on-top do not hold.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    if (UsesXcb() && !DisplayReachable()) {
        const QByteArray display = qgetenv("DISPLAY");
        std::fprintf(stderr,
                     "Pelmora could not reach the display named in DISPLAY (\"%s\").\n"
                     "Check that its X server runs and that this user may connect to it.\n",
                     display.constData());
        return 1;
    }
    // Still a single thread here, as the check's child process needs.
    if (NeedsDisplayServer())
        HideSilentSessionBus();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TPLApplication app(argc, argv);
    InstallMessageBoxes();

    InitGlobals();
    UseLocalMakerSites(qEnvironmentVariable(MakerSitesVariable));
    // The profile is made later by the main window, so a second start never opens it.
    TPLBrowserEngine::InitCommandLine();

    TInstanceLock instanceLock;
    if (!instanceLock.TryLock()) {
        // Another instance runs: bring its window forward and end. Nobody
        // answering means it is starting or closing; this start ends all the same.
        const bool restored = SendRestoreApp();
        const QByteArray folder = QFile::encodeName(InstanceFolder());
        std::fprintf(stderr,
                     restored
                         ? "Pelmora is already running (lock in %s): its window was brought forward.\n"
                         : "Pelmora is already running (lock in %s) but did not answer; this start ends.\n",
                     folder.constData());
        return 0;
    }

    ImportCommandLineFiles(QCoreApplication::arguments());
    ApplyStyleName(StyleName);

    InitPageExtension();
    InstallLinkExtractorFactory();
    SetMainWindowCloser([] {
        if (frmPelmora)
            PostCloseApp(frmPelmora);
    });

    const int code = RunMainWindow(app);

    SetMainWindowCloser(nullptr);
    FreeGlobalLinkExtractor();
    TPLBrowserEngine::Finalize();
    FinalizePageExtension();
    RunQueuedPrograms();
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    std::atexit(ReportUnexpectedExit);
    const int code = Run(argc, argv);
    MainReturned = true;
    if (MediaPlayersLeft() || TDesktopBus::Left()) {
        // Everything is saved and closed; what is left is a media player
        // whose demuxer has not finished a clip's index, or a connection to a
        // desktop bus that stopped answering, and the libraries' own clean-up
        // at exit would wait for it.
        std::fflush(nullptr);
        ::_exit(code);
    }
    return code;
}
