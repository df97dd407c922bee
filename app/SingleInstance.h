#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;

// The two messages of the main window. A second start of the program sends
// WM_RESTOREAPP over the window's local server as the line "WM_RESTOREAPP";
// WM_CLOSEAPP is only ever posted by the program to its own window.
constexpr int WM_RESTOREAPP = 0x7000;
constexpr int WM_CLOSEAPP = 0x7001;

// The name of the instance lock file and the main window's local server.
inline const QString InstanceLockName = QStringLiteral("PELMORAMTX.lock");
inline const QString MainWindowClassName = QStringLiteral("TfrmPelmora");

// The user's private folder of the instance lock and the window's server:
// $XDG_RUNTIME_DIR/Pelmora/, or "Pelmora/" in the private temporary folder when
// there is no runtime folder. Made on demand with mode 0700; ends with "/";
// empty when no private folder can be made.
QString InstanceFolder();

// True when any argument after the program name is "/waitmutex" in any letter case.
bool HasWaitMutexSwitch(const QStringList &Arguments);

// A restart waits for the previous instance to release its lock: up to ATries
// probes, ADelayMs apart. False when the lock is still held after the last one.
bool WaitForPreviousInstance(int ATries = 50, int ADelayMs = 200);

// The lock that makes the program a single instance. Held from TryLock for the
// life of the object; the lock of a killed instance is taken over.
class TInstanceLock
{
public:
    TInstanceLock();
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock &) = delete;
    TInstanceLock &operator=(const TInstanceLock &) = delete;

    // False only when another live instance holds the lock. When the lock
    // cannot be made at all (no private folder) the program runs unguarded.
    bool TryLock();
    bool IsLocked() const;

private:
    std::unique_ptr<QLockFile> FLock;
};

// A second start: asks the running instance to bring its main window forward
// and waits up to ATimeoutMs for its "OK". False when nobody listens (the first
// instance is still starting or already closing) or nobody answered in time.
bool SendRestoreApp(int ATimeoutMs = 5000);

// The main window's local server, named after the window class. It answers
// WM_RESTOREAPP with "OK" after ARestoreWindow has run. It stops listening as
// soon as the window gets its close event, so a start during the shutdown finds
// nobody. A child of the window: it goes with it.
class TInstanceServer : public QObject
{
    Q_OBJECT
public:
    TInstanceServer(QWidget *AWindow, std::function<void()> ARestoreWindow);
    ~TInstanceServer() override;

    // Starts listening (user access only); a socket left by a killed instance
    // is replaced, since only the holder of the instance lock calls this.
    bool Listen();
    void Close();
    bool IsListening() const;
    QString ServerName() const;

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    void NewConnection();

    QPointer<QWidget> FWindow;
    std::function<void()> FRestoreWindow;
    QLocalServer FServer;
};

// WM_CLOSEAPP: closes the window from the event loop, the same way as the
// Exit command, after the caller has returned.
void PostCloseApp(QWidget *AWindow);
