#pragma once

#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// A stand-in for the desktop's opener, first on PATH for its lifetime: every
// call writes its argument as a line to a log and ends with ExitCode, after
// printing Message on its error output when one is given. With ViewerSeconds
// the opener first runs a "viewer" and waits for it, as xdg-open does on some
// desktops: the viewer talks on its error output and ends with status 1 that
// many seconds later.
class TFakeOpener
{
public:
    explicit TFakeOpener(int ExitCode = 0, const QString &Message = QString(), int ViewerSeconds = 0)
    {
        FLog = FDir.filePath("calls.log");
        FEnds = FDir.filePath("ends.log");
        QFile Script(FDir.filePath("xdg-open"));
        Script.open(QIODevice::WriteOnly);
        QByteArray Text = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(FLog) + "'\n";
        if (ViewerSeconds > 0)
            Text += "sh -c 'echo \"viewer: the picture was shown, then closed\" >&2; sleep " +
                    QByteArray::number(ViewerSeconds) + "; exit 1'\n";
        if (!Message.isEmpty())
            Text += "echo 'xdg-open: " + Message.toUtf8().replace("'", "'\\''") + "' >&2\n";
        Text += "echo ended >> '" + QFile::encodeName(FEnds) + "'\n";
        Text += "exit " + QByteArray::number(ExitCode) + "\n";
        Script.write(Text);
        Script.close();
        Script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        FSavedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(FDir.path()) + ":" + FSavedPath);
    }
    ~TFakeOpener() { qputenv("PATH", FSavedPath); }
    TFakeOpener(const TFakeOpener &) = delete;
    TFakeOpener &operator=(const TFakeOpener &) = delete;

    // The arguments of the calls so far, in the order they were written.
    QStringList Calls() const
    {
        QFile Log(FLog);
        if (!Log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(Log.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QList<QUrl> Urls() const
    {
        QList<QUrl> Out;
        for (const QString &Call : Calls())
            Out << QUrl(Call);
        return Out;
    }
    bool WaitForCalls(int Count) const
    {
        return testutil::WaitFor([&] { return Calls().size() >= Count; });
    }
    // Whether Count calls have come to their end within Ms.
    bool WaitForEnds(int Count, int Ms = 8000) const
    {
        return testutil::WaitFor(
            [&] {
                QFile Log(FEnds);
                return Log.open(QIODevice::ReadOnly) && Log.readAll().count('\n') >= Count;
            },
            Ms);
    }

private:
    QTemporaryDir FDir;
    QString FLog;
    QString FEnds;
    QByteArray FSavedPath;
};
