// How the real program starts where it cannot show a window.

#include "PelmoraProcess.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace
{

TEST(Startup, WithoutADisplayTheProgramSaysSoAndEndsWithAFailure)
{
    TPrivateProfile Profile;
    ASSERT_TRUE(Profile.IsValid());
    const struct {
        const char *Platform; // nullptr: unset
        const char *Display;
        const char *Wayland;
    } Cases[] = {
        {nullptr, nullptr, nullptr},
        {"xcb", nullptr, nullptr},
        {"wayland", nullptr, nullptr},
        {"wayland;xcb", "", ""},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Platform ? C.Platform : "(unset)");
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        for (const char *Name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            Environment.remove(QString::fromLatin1(Name));
        if (C.Platform)
            Environment.insert("QT_QPA_PLATFORM", C.Platform);
        if (C.Display)
            Environment.insert("DISPLAY", C.Display);
        if (C.Wayland)
            Environment.insert("WAYLAND_DISPLAY", C.Wayland);
        QProcess Program;
        Program.setProcessEnvironment(Environment);
        Program.start(TPelmoraProcess::ProgramPath(), {});
        ASSERT_TRUE(Program.waitForStarted(30000));
        if (!Program.waitForFinished(60000)) {
            Program.kill();
            Program.waitForFinished(30000);
            FAIL() << "the program kept running";
        }
        const QString Errors = QString::fromLocal8Bit(Program.readAllStandardError());
        EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit) << Errors.toStdString();
        EXPECT_EQ(Program.exitCode(), 1) << Errors.toStdString();
        EXPECT_TRUE(Errors.contains("needs a graphical session")) << Errors.toStdString();
        EXPECT_FALSE(Errors.contains("could not connect to display")) << Errors.toStdString();
    }
}

} // namespace
