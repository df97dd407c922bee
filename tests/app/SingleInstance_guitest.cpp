#include "SingleInstance.h"

#include "GeneralHelpers.h"
#include "PelmoraProcess.h"
#include "TestUtil.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QMainWindow>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

// Long enough for a start of the real program on a busy machine.
constexpr int StartTimeoutMs = 60000;
// The restart wait of 50 probes 200 ms apart lasts at least this long.
constexpr qint64 FullWaitMs = 50 * 200;

QString ImportedCopy(const QString &AFileName)
{
    return TempFolder() + QStringLiteral("Pelmora/import/") + AFileName;
}

QString WriteArgumentFile(const TPrivateProfile &AProfile)
{
    const QString path = AProfile.Path(QStringLiteral("list.txt"));
    testutil::WriteFileBytes(path, "http://127.0.0.1/\n");
    return path;
}

// The process id written into the instance lock, or 0.
qint64 LockHolder()
{
    QLockFile lock(InstanceFolder() + InstanceLockName);
    qint64 pid = 0;
    QString host, application;
    return lock.getLockInfo(&pid, &host, &application) ? pid : 0;
}

// Waits until a started program answers a second start: it holds the lock and
// its main window listens.
bool WaitUntilServing(int AMs = StartTimeoutMs)
{
    return testutil::WaitFor(
        [] {
            if (SendRestoreApp(1000))
                return true;
            QThread::msleep(50);
            return false;
        },
        AMs);
}

TEST(SingleInstance, WaitMutexSwitchInAnyPositionAndCase)
{
    const struct {
        QStringList arguments;
        bool expected;
    } cases[] = {
        {{"pelmora", "/waitmutex"}, true},
        {{"pelmora", "/WAITMUTEX"}, true},
        {{"pelmora", "list.txt", "/WaitMutex"}, true},
        {{"pelmora"}, false},
        {{"/waitmutex"}, false}, // the program's own name is no argument
        {{"pelmora", "waitmutex"}, false},
        {{"pelmora", "/waitmutex2"}, false},
        {{"pelmora", " /waitmutex"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char('|')).toStdString());
        EXPECT_EQ(HasWaitMutexSwitch(c.arguments), c.expected);
    }
}

TEST(SingleInstance, InstanceFolderIsPrivate)
{
    TPrivateProfile profile;
    ASSERT_TRUE(profile.IsValid());
    const QString runtime = profile.Path(QStringLiteral("runtime"));
    EXPECT_EQ(InstanceFolder(), runtime + QStringLiteral("/Pelmora/"));
    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(runtime + QStringLiteral("/Pelmora")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Without a runtime folder: the private temporary folder.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(InstanceFolder(), TempFolder() + QStringLiteral("Pelmora/"));
    qputenv("XDG_RUNTIME_DIR", saved);

    // A "Pelmora" that is a link to someone else's folder is never used.
    const QString elsewhere = profile.Path(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir(runtime + QStringLiteral("/Pelmora")).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere, runtime + QStringLiteral("/Pelmora")));
    EXPECT_EQ(InstanceFolder(), TempFolder() + QStringLiteral("Pelmora/"));
}

// A second start brings the first window forward and ends: no window of its
// own, and its file argument is neither copied nor handed over.
TEST(SingleInstance, SecondStartRestoresTheFirstWindowAndEnds)
{
    TPrivateProfile profile;
    ASSERT_TRUE(profile.IsValid());
    TInstanceLock lock;
    ASSERT_TRUE(lock.TryLock());

    QMainWindow window;
    window.resize(320, 200);
    int restored = 0;
    auto *server = new TInstanceServer(&window, [&] {
        ++restored;
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        window.show();
        window.raise();
        window.activateWindow();
    });
    ASSERT_TRUE(server->Listen());
    window.showMinimized();
    ASSERT_TRUE(testutil::WaitFor([&] { return window.isMinimized(); }));

    const QString argument = WriteArgumentFile(profile);
    TPelmoraProcess second;
    int restoredAtExit = -1;
    QObject::connect(&second.Process(), &QProcess::finished, [&] { restoredAtExit = restored; });
    ASSERT_TRUE(second.Start({argument}));
    ASSERT_TRUE(second.WaitFinished(StartTimeoutMs));
    EXPECT_EQ(second.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.Process().exitCode(), 0);
    // The answer comes after the window was restored, and the start waits for it.
    EXPECT_EQ(restoredAtExit, 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(testutil::WaitFor([&] { return QApplication::activeWindow() == &window; }));
    EXPECT_FALSE(QFile::exists(ImportedCopy(QStringLiteral("list.txt"))));
    EXPECT_EQ(LockHolder(), QCoreApplication::applicationPid());
}

// While the first instance starts or closes, its window does not listen: a
// second start finds nobody and ends silently.
TEST(SingleInstance, SecondStartWithoutAWindowEndsSilently)
{
    TPrivateProfile profile;
    ASSERT_TRUE(profile.IsValid());
    TInstanceLock lock;
    ASSERT_TRUE(lock.TryLock());

    QMainWindow window;
    int restored = 0;
    auto *server = new TInstanceServer(&window, [&] { ++restored; });
    ASSERT_TRUE(server->Listen());
    window.show();
    // The window's shutdown begins with its close event.
    window.close();
    EXPECT_FALSE(server->IsListening());

    const QString argument = WriteArgumentFile(profile);
    TPelmoraProcess second;
    ASSERT_TRUE(second.Start({argument}));
    ASSERT_TRUE(second.WaitFinished(StartTimeoutMs));
    EXPECT_EQ(second.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.Process().exitCode(), 0);
    EXPECT_EQ(restored, 0);
    EXPECT_FALSE(QFile::exists(ImportedCopy(QStringLiteral("list.txt"))));
}

TEST(SingleInstance, WaitMutexInCapitalsWithoutAnotherInstanceGoesStraightOn)
{
    TPrivateProfile profile;
    ASSERT_TRUE(profile.IsValid());
    const QString argument = WriteArgumentFile(profile);
    TPelmoraProcess program;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(program.Start({argument, QStringLiteral("/WAITMUTEX")}));
    ASSERT_TRUE(testutil::WaitFor([&] { return LockHolder() == program.ProcessId(); }, StartTimeoutMs));
    // A full wait would have lasted 10 s before the lock was even tried.
    EXPECT_LT(clock.elapsed(), FullWaitMs);
    EXPECT_TRUE(WaitUntilServing());
    EXPECT_TRUE(program.IsRunning());
    EXPECT_EQ(testutil::ReadFileBytes(ImportedCopy(QStringLiteral("list.txt"))), "http://127.0.0.1/\n");
}

// The previous instance stays: the restart gives up after its 50 probes,
// before anything is initialised and without copying its file argument.
TEST(SingleInstance, WaitMutexEndsSilentlyWhenTheLockStaysHeld)
{
    TPrivateProfile profile;
    ASSERT_TRUE(profile.IsValid());
    TInstanceLock lock;
    ASSERT_TRUE(lock.TryLock());

    const QString argument = WriteArgumentFile(profile);
    TPelmoraProcess program;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(program.Start({QStringLiteral("/waitmutex"), argument}));
    ASSERT_TRUE(program.WaitFinished(FullWaitMs + StartTimeoutMs));
    EXPECT_GE(clock.elapsed(), FullWaitMs - 500);
    EXPECT_EQ(program.Process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.Process().exitCode(), 0);
    EXPECT_FALSE(QFile::exists(ImportedCopy(QStringLiteral("list.txt"))));
    // Nothing was initialised: not even the data folder exists.
    EXPECT_FALSE(QFileInfo::exists(profile.Path(QStringLiteral("data/Pelmora"))));
    EXPECT_EQ(LockHolder(), QCoreApplication::applicationPid());
}

// A restart: the old instance ends while the new one waits, which then starts
// as the only instance.
TEST(SingleInstance, WaitMutexGoesOnWhenThePreviousInstanceEnds)
{
    TPrivateProfile profile;
    ASSERT_TRUE(profile.IsValid());
    auto lock = std::make_unique<TInstanceLock>();
    ASSERT_TRUE(lock->TryLock());

    TPelmoraProcess program;
    ASSERT_TRUE(program.Start({QStringLiteral("/waitmutex")}));
    // Let it probe a few times before the old instance goes.
    testutil::WaitFor([] { return false; }, 1500);
    ASSERT_TRUE(program.IsRunning());
    lock.reset();
    EXPECT_TRUE(WaitUntilServing());
    EXPECT_EQ(LockHolder(), program.ProcessId());
}

// A SIGKILLed instance leaves its lock file and its socket behind; neither
// blocks the next start, with or without "/waitmutex".
TEST(SingleInstance, KilledInstanceDoesNotBlockTheNextStart)
{
    TPrivateProfile profile;
    ASSERT_TRUE(profile.IsValid());
    const QString lockFile = InstanceFolder() + InstanceLockName;
    const QString socketFile = InstanceFolder() + MainWindowClassName;
    const QStringList arguments[] = {{}, {QStringLiteral("/waitmutex")}, {}};

    auto previous = std::make_unique<TPelmoraProcess>();
    ASSERT_TRUE(previous->Start({}));
    ASSERT_TRUE(WaitUntilServing());
    for (const QStringList &args : arguments) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        previous->Kill();
        ASSERT_TRUE(QFile::exists(lockFile));
        ASSERT_TRUE(QFileInfo::exists(socketFile));

        auto next = std::make_unique<TPelmoraProcess>();
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(next->Start(args));
        EXPECT_TRUE(WaitUntilServing());
        EXPECT_LT(clock.elapsed(), FullWaitMs);
        EXPECT_EQ(LockHolder(), next->ProcessId());
        previous = std::move(next);
    }
}

// The server answers only its own line; a client that sends anything else,
// or too much, is dropped, and the next second start is still served.
TEST(SingleInstance, ServerDropsForeignClients)
{
    TPrivateProfile profile;
    ASSERT_TRUE(profile.IsValid());
    TInstanceLock lock;
    ASSERT_TRUE(lock.TryLock());
    QMainWindow window;
    int restored = 0;
    auto *server = new TInstanceServer(&window, [&] { ++restored; });
    ASSERT_TRUE(server->Listen());

    const QByteArray requests[] = {QByteArray("WM_CLOSEAPP\n"), QByteArray(4096, 'x')};
    for (const QByteArray &request : requests) {
        QLocalSocket client;
        client.connectToServer(server->ServerName());
        ASSERT_TRUE(client.waitForConnected(5000));
        client.write(request);
        client.flush();
        EXPECT_TRUE(testutil::WaitFor([&] { return client.state() == QLocalSocket::UnconnectedState; }));
        EXPECT_FALSE(client.readAll().contains("OK"));
    }
    EXPECT_EQ(restored, 0);

    TPelmoraProcess second;
    ASSERT_TRUE(second.Start({}));
    ASSERT_TRUE(second.WaitFinished(StartTimeoutMs));
    EXPECT_EQ(second.Process().exitCode(), 0);
    EXPECT_EQ(restored, 1);
}

TEST(SingleInstance, CloseAppClosesTheWindowFromTheEventLoop)
{
    QMainWindow window;
    window.show();
    int closeEvents = 0;
    struct TCounter : QObject {
        int &Count;
        explicit TCounter(int &ACount) : Count(ACount) {}
        bool eventFilter(QObject *, QEvent *AEvent) override
        {
            if (AEvent->type() == QEvent::Close)
                ++Count;
            return false;
        }
    } counter(closeEvents);
    window.installEventFilter(&counter);

    PostCloseApp(&window);
    // Posted, not sent: the caller finishes first.
    EXPECT_EQ(closeEvents, 0);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(testutil::WaitFor([&] { return closeEvents == 1 && !window.isVisible(); }));
}

} // namespace
