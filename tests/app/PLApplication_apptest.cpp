#include "PLApplication.h"

#include "PLException.h"
#include "RecordingUserSeam.h"

#include <QEventLoopLocker>
#include <QMainWindow>
#include <QTimer>
#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>

// This program makes the program's own application object, so it brings its
// own main.
namespace
{

TPLApplication *App = nullptr;

// An exception out of an event handler is shown and the program goes on.
TEST(PLApplicationLoop, ExceptionsFromHandlersAreShownAndTheLoopGoesOn)
{
    TRecordingUserSeam seam;
    bool after = false;
    QTimer::singleShot(0, [] { throw Exception(QStringLiteral("Project file is damaged")); });
    QTimer::singleShot(0, [] { throw std::runtime_error("out of range"); });
    QTimer::singleShot(0, [] { throw 42; });
    QTimer::singleShot(10, [&] {
        after = true;
        QCoreApplication::exit(7);
    });
    EXPECT_EQ(App->exec(), 7);
    EXPECT_TRUE(after);
    ASSERT_EQ(seam.Shown.size(), 3);
    EXPECT_EQ(seam.Shown[0].Kind, TMsgBoxKind::mbError);
    EXPECT_EQ(seam.Shown[0].Text, QStringLiteral("Project file is damaged"));
    EXPECT_EQ(seam.Shown[1].Text, QStringLiteral("out of range"));
    EXPECT_FALSE(seam.Shown[2].Text.isEmpty());
}

// The loop ends when the main window has closed, even a hidden one; other
// windows closing and the last visible window going do not end it.
TEST(PLApplicationLoop, OnlyTheMainWindowClosingEndsTheLoop)
{
    for (const bool hiddenFirst : {false, true}) {
        SCOPED_TRACE(hiddenFirst ? "hidden main window" : "shown main window");
        QMainWindow window;
        QMainWindow other;
        App->SetMainWindow(&window);
        window.show();
        other.show();
        bool closedOther = false;
        QTimer::singleShot(0, [&] {
            window.hide();
            other.close(); // the last visible window
            closedOther = true;
        });
        QTimer::singleShot(50, [&] {
            if (hiddenFirst)
                window.hide();
            else
                window.show();
            window.close();
        });
        // A safety net: the loop must have ended long before.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(20000);
        EXPECT_EQ(App->exec(), 0);
        EXPECT_TRUE(closedOther);
        EXPECT_TRUE(App->MainWindowClosed());
        App->SetMainWindow(nullptr);
    }
}

// Qt ends the loop by itself, closing every window, when the last
// event-loop locker (held by a library or a plug-in for work of its own) is
// released: the main window must stay open all the same.
TEST(PLApplicationLoop, ReleasedEventLoopLockerLeavesTheMainWindowOpen)
{
    QMainWindow window;
    App->SetMainWindow(&window);
    window.show();
    bool released = false;
    bool stillOpen = false;
    QTimer::singleShot(0, [&] {
        { QEventLoopLocker locker; }
        released = true;
    });
    QTimer::singleShot(100, [&] {
        stillOpen = window.isVisible() && !App->MainWindowClosed();
        window.close();
    });
    EXPECT_EQ(App->exec(), 0);
    EXPECT_TRUE(released);
    EXPECT_TRUE(stillOpen);
    App->SetMainWindow(nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TPLApplication app(argc, argv);
    App = &app;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
