// How the real program starts where it cannot show a window.

#include "PelmoraProcess.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace
{

// Runs the program in Environment and expects it to end by itself with
// status 1; Errors gets what it wrote on its error output.
void RunToAFailure(const QProcessEnvironment &Environment, QString &Errors)
{
    QProcess Program;
    Program.setProcessEnvironment(Environment);
    Program.start(TPelmoraProcess::ProgramPath(), {});
    ASSERT_TRUE(Program.waitForStarted(30000));
    if (!Program.waitForFinished(60000)) {
        Program.kill();
        Program.waitForFinished(30000);
        FAIL() << "the program kept running";
    }
    Errors = QString::fromLocal8Bit(Program.readAllStandardError());
    EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit) << Errors.toStdString();
    EXPECT_EQ(Program.exitCode(), 1) << Errors.toStdString();
}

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
        QString Errors;
        ASSERT_NO_FATAL_FAILURE(RunToAFailure(Environment, Errors));
        EXPECT_TRUE(Errors.contains("needs a graphical session")) << Errors.toStdString();
        EXPECT_FALSE(Errors.contains("could not connect to display")) << Errors.toStdString();
    }
}

// A display number no X server on this machine answers on.
QString UnusedDisplay()
{
    for (int Number = 99; Number < 1000; ++Number)
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(Number)) &&
            !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(Number)))
            return QStringLiteral(":%1").arg(Number);
    return {};
}

TEST(Startup, ADisplayThatDoesNotAnswerIsNamedAndTheProgramEndsWithAFailure)
{
    TPrivateProfile Profile;
    ASSERT_TRUE(Profile.IsValid());
    const QString Display = UnusedDisplay();
    ASSERT_FALSE(Display.isEmpty());
    // Every way the program comes to X11: asked for by name, chosen by the
    // program itself, and after a Wayland plugin that has no display.
    const char *Platforms[] = {nullptr, "xcb", "wayland;xcb"};
    for (const char *Platform : Platforms) {
        SCOPED_TRACE(Platform ? Platform : "(unset)");
        QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
        for (const char *Name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            Environment.remove(QString::fromLatin1(Name));
        if (Platform)
            Environment.insert("QT_QPA_PLATFORM", Platform);
        Environment.insert("DISPLAY", Display);
        QString Errors;
        ASSERT_NO_FATAL_FAILURE(RunToAFailure(Environment, Errors));
        EXPECT_TRUE(Errors.contains(
            QStringLiteral("could not reach the display named in DISPLAY (\"%1\")").arg(Display)))
            << Errors.toStdString();
        EXPECT_FALSE(Errors.contains("Reinstalling")) << Errors.toStdString();
        // Nothing of the start-up ran: no settings were written.
        EXPECT_FALSE(QFileInfo::exists(Profile.Path("config/Corvane/Pelmora.ini")));
    }
}

} // namespace
