// What the real program tells through the desktop's notification service
// where there is no tray: a private session bus of the test's own, with a
// stand-in for the service that records each Notify call.

#include "DesktopRequests.h"
#include "FixtureHttpServer.h"
#include "GeneralHelpers.h"
#include "IGClasses.h"
#include "IGGlobal.h"
#include "PelmoraProcess.h"
#include "PrivateBus.h"
#include "SilentBus.h"
#include "SingleInstance.h"
#include "SmallDisk.h"
#include "TestUtil.h"
#include "TrayIcon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <signal.h>

namespace
{

using testutil::WaitFor;

struct TRestoreBusAddress {
    std::function<QString()> Saved = DesktopBusAddress;
    ~TRestoreBusAddress() { DesktopBusAddress = Saved; }
};

// Starts the program with Address as its session bus; this process keeps its own.
bool StartOnBus(TPelmoraProcess &Program, const QString &Address)
{
    const QByteArray SavedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", Address.toUtf8());
    const bool Started = Program.Start({});
    if (SavedBus.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", SavedBus);
    return Started;
}

// The call itself: no service, one that takes the text (names from the web
// kept out of its markup), one that turns it down. None of it waits for the
// bus: what was not shown is told later.
TEST(Notifications, ABalloonTextGoesToTheServiceOrFallsBackWhenThereIsNone)
{
    TPrivateBus Bus;
    ASSERT_FALSE(Bus.Address().isEmpty()) << "dbus-daemon (package dbus) did not start";
    QDBusConnection Connection = Bus.Connect();
    ASSERT_TRUE(Connection.isConnected());
    TRestoreBusAddress Restore;
    DesktopBusAddress = [&Bus] { return Bus.Address(); };

    int NotShown = 0;
    const auto Send = [&] {
        return SendDesktopNotification("<b>Pics</b>", "a & b", true, [&] { ++NotShown; });
    };
    EXPECT_TRUE(Send());
    EXPECT_TRUE(WaitFor([&] { return NotShown == 1; }, 10000)) << "no service on the bus";

    TRecordingNotifications Service;
    ASSERT_TRUE(Connection.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &Service));
    ASSERT_TRUE(Connection.registerService(QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(Send());
    ASSERT_TRUE(WaitFor([&] { return Service.Calls.size() == 1; }, 10000));
    EXPECT_EQ(Service.Calls[0], "<b>Pics</b>: a &amp; b");
    ASSERT_EQ(Service.LastArguments.size(), 8);
    EXPECT_EQ(Service.LastArguments[0].toString(), "Pelmora");
    EXPECT_EQ(Service.LastArguments[1].toUInt(), 0u);
    EXPECT_EQ(Service.LastArguments[2].toString(), "dialog-warning");
    EXPECT_EQ(Service.LastArguments[5].toStringList(), QStringList());
    const QVariantMap Hints = qdbus_cast<QVariantMap>(Service.LastArguments[6]);
    EXPECT_EQ(Hints.value("urgency").toUInt(), 1u);
    EXPECT_EQ(Service.LastArguments[7].toInt(), 5000);
    EXPECT_FALSE(WaitFor([&] { return NotShown > 1; }, 300));

    Service.Refuse = true;
    ASSERT_TRUE(Send());
    EXPECT_TRUE(WaitFor([&] { return NotShown == 2; }, 10000));

    // The bus stops answering once connected: the text comes back within the
    // time limit of a question, and the next one at once.
    Bus.Stop();
    const TWatchdog Dog(60, "a notification waited for a bus daemon stopped after it was connected");
    QElapsedTimer Clock;
    Clock.start();
    ASSERT_TRUE(Send());
    EXPECT_LT(Clock.elapsed(), 200);
    EXPECT_TRUE(WaitFor([&] { return NotShown == 3; }, 8000));
    EXPECT_FALSE(Send());
    Bus.Resume();
}

// The bus is reached at each form of address a desktop hands out: a socket
// path (with a character the address escapes) and an abstract socket.
TEST(Notifications, ABalloonTextReachesTheServiceAtEveryFormOfAddress)
{
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    ASSERT_TRUE(QDir().mkpath(Dir.filePath("a b")));
    const QByteArray Folder = QFile::encodeName(Dir.filePath("a b")).toPercentEncoding("/");
    const QString Listen[] = {
        "unix:path=" + QString::fromLatin1(Folder) + "/bus",
        "unix:abstract=" + QString::fromLatin1(QFile::encodeName(Dir.path()).toPercentEncoding("/")) + "/bus",
    };
    TRestoreBusAddress Restore;
    for (const QString &Address : Listen) {
        SCOPED_TRACE(Address.toStdString());
        TPrivateBus Bus(Address);
        ASSERT_FALSE(Bus.Address().isEmpty()) << "dbus-daemon (package dbus) did not start";
        EXPECT_TRUE(BusAnswers(Bus.Address(), 2000));
        QDBusConnection Connection = Bus.Connect();
        ASSERT_TRUE(Connection.isConnected());
        TRecordingNotifications Service;
        ASSERT_TRUE(
            Connection.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &Service));
        ASSERT_TRUE(Connection.registerService(QStringLiteral("org.freedesktop.Notifications")));
        DesktopBusAddress = [&Bus] { return Bus.Address(); };
        int NotShown = 0;
        ASSERT_TRUE(SendDesktopNotification("Pics", "done", false, [&] { ++NotShown; }));
        EXPECT_TRUE(WaitFor([&] { return Service.Calls == QStringList{"Pics: done"}; }, 10000));
        EXPECT_EQ(NotShown, 0);
        Connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
}

// Buses that take the connection and never answer, and no bus at all: the
// text is handed back in a few seconds, the caller's thread never held, and
// once a bus is known to be silent the next text is refused at once.
TEST(Notifications, ABusThatDoesNotAnswerHandsTheTextBackWithoutHoldingTheCaller)
{
    TRestoreBusAddress Restore;
    DesktopBusAddress = [] { return QString(); };
    EXPECT_FALSE(SendDesktopNotification("Pics", "done", false, [] {})) << "no bus";

    for (const TSilentBus::TKind Kind : {TSilentBus::sbSilentSocket, TSilentBus::sbStoppedDaemon}) {
        SCOPED_TRACE(TSilentBus::KindName(Kind));
        TSilentBus Bus(Kind);
        ASSERT_FALSE(Bus.Address().isEmpty()) << "dbus-daemon (package dbus) did not start";
        const QString Address = Bus.Address();
        DesktopBusAddress = [Address] { return Address; };
        const TWatchdog Dog(60, std::string("a notification waited for ") + TSilentBus::KindName(Kind));
        QElapsedTimer Clock;
        Clock.start();
        int NotShown = 0;
        EXPECT_TRUE(SendDesktopNotification("Pics", "done", false, [&] { ++NotShown; }));
        EXPECT_LT(Clock.elapsed(), 200);
        EXPECT_TRUE(WaitFor([&] { return NotShown == 1; }, 8000));
        EXPECT_GE(Bus.Connections(), Kind == TSilentBus::sbSilentSocket ? 1 : 0);
        EXPECT_FALSE(SendDesktopNotification("Pics", "done", false, [&] { ++NotShown; }));
        EXPECT_FALSE(WaitFor([&] { return NotShown > 1; }, 300));
    }
}

// The real program on a desktop whose session bus takes the connection and
// never answers: a project completes at the start, its text has nowhere to go
// but the status bar, and the window keeps answering a second start.
TEST(Notifications, TheProgramGoesOnWhenTheSessionBusNeverAnswers)
{
    for (const TSilentBus::TKind Kind :
         {TSilentBus::sbSilentSocket, TSilentBus::sbStoppedDaemon, TSilentBus::sbSilentAfterGreeting}) {
        SCOPED_TRACE(TSilentBus::KindName(Kind));
        TPrivateProfile Profile;
        ASSERT_TRUE(Profile.IsValid());
        TSilentBus Bus(Kind);
        ASSERT_FALSE(Bus.Address().isEmpty()) << "dbus-daemon (package dbus) did not start";
        TFixtureHttpServer Server;
        Server.Route("/done.html",
                     [](const TFixtureRequest &) { return TFixtureResponse::Text("<p>nothing here</p>"); });
        const QString Projects =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Pelmora/Projects_v4/";
        ASSERT_TRUE(QDir().mkpath(Projects));
        {
            TIGProject P;
            P.SetTitle("Quick");
            P.StartUrls()->Add(Server.Url("/done.html"));
            P.SetDestinationDir(Profile.Path("Quick/"));
            P.Settings()->SetPageParser(ppSimple);
            P.Settings()->SetScanDepth(1);
            P.SetStatus(psQueued);
            P.SaveToFile(Projects + TIGProject::IndexToFileName(P.Index()));
        }

        TPelmoraProcess Program;
        TFixtureHttpServer Maker;
        Program.SetMakerSites({Maker.Url("/").replace("127.0.0.1", "localhost")});
        ASSERT_TRUE(StartOnBus(Program, Bus.Address()));

        ASSERT_TRUE(WaitFor([&] { return Server.RequestCount("/done.html") > 0; }, 60000));
        // The completed project's text is on its way to the bus now: the
        // window answers all along, never held more than a moment.
        QElapsedTimer Clock;
        Clock.start();
        int Answered = 0;
        while (Clock.elapsed() < 5000 && Program.IsRunning()) {
            if (SendRestoreApp(1500))
                ++Answered;
            else
                ADD_FAILURE() << "the window did not answer after " << Clock.elapsed() << " ms";
            WaitFor([] { return false; }, 100);
        }
        EXPECT_GE(Answered, 10);
        EXPECT_TRUE(Program.IsRunning());
        Program.Kill();
    }
}

// A project whose file does not fit on its small disk, on a desktop with a
// notification service and no tray: the service is told which file did not
// fit on which disk.
TEST(Notifications, ADiskFullStopIsToldThroughTheNotificationServiceWithoutATray)
{
    constexpr qint64 MiB = 1024 * 1024;
    TPrivateProfile Profile;
    ASSERT_TRUE(Profile.IsValid());
    // The program measures the disk itself: it must be a real small one.
    TSmallDisk Disk(64 * MiB);
    ASSERT_TRUE(Disk.IsValid());
    ASSERT_TRUE(Disk.Mounted()) << "a tmpfs could not be mounted for the small disk";

    TPrivateBus Bus;
    ASSERT_FALSE(Bus.Address().isEmpty()) << "dbus-daemon (package dbus) did not start";
    QDBusConnection Connection = Bus.Connect();
    ASSERT_TRUE(Connection.isConnected()) << Connection.lastError().message().toStdString();
    TRecordingNotifications Service;
    ASSERT_TRUE(Connection.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &Service));
    ASSERT_TRUE(Connection.registerService(QStringLiteral("org.freedesktop.Notifications")));

    TFixtureHttpServer Server;
    Server.Route("/big.html",
                 [](const TFixtureRequest &) { return TFixtureResponse::Text("<a href=/big.jpg>big</a>"); });
    const QByteArray Bomb = TFixtureHttpServer::Bomb(TFixtureResponse::encGzip, 1024 * MiB);
    Server.Route("/big.jpg", [Bomb](const TFixtureRequest &) {
        return TFixtureResponse::Text(Bomb, 200, "image/jpeg").Header("Content-Encoding", "gzip");
    });

    // A project that was running when the program last ended: it runs again
    // at the start.
    const QString Projects =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Pelmora/Projects_v4/";
    ASSERT_TRUE(QDir().mkpath(Projects));
    {
        TIGProject P;
        P.SetTitle("Big zip");
        P.StartUrls()->Add(Server.Url("/big.html"));
        P.SetDestinationDir(Disk.Path() + "/Big zip/");
        P.Settings()->SetPageParser(ppSimple);
        P.Settings()->SetMinSize(0);
        P.Settings()->SetScanDepth(1);
        P.SetStatus(psQueued);
        P.SaveToFile(Projects + TIGProject::IndexToFileName(P.Index()));
    }

    TPelmoraProcess Program;
    // The maker's pages on another host name than the crawled site.
    TFixtureHttpServer Maker;
    Program.SetMakerSites({Maker.Url("/").replace("127.0.0.1", "localhost")});
    ASSERT_TRUE(StartOnBus(Program, Bus.Address()));

    const QString Told = "Big zip: The file \"big.jpg\" did not fit on disk " + AddPathSlash(Disk.Path()) +
                         " (30 MB must stay free).";
    EXPECT_TRUE(WaitFor([&] { return Service.Calls.contains(Told); }, 60000))
        << Service.Calls.join('\n').toStdString();
    EXPECT_EQ(Server.RequestCount("/big.jpg"), 1);
    Program.Kill();
}

} // namespace
