#pragma once

#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// A stand-in for the desktop's opener, first on PATH for its lifetime: every
// call writes its argument as a line to a log and ends with ExitCode, after
// printing Message on its error output when one is given.
class TFakeOpener
{
public:
    explicit TFakeOpener(int ExitCode = 0, const QString &Message = QString())
    {
        FLog = FDir.filePath("calls.log");
        QFile Script(FDir.filePath("xdg-open"));
        Script.open(QIODevice::WriteOnly);
        QByteArray Text = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(FLog) + "'\n";
        if (!Message.isEmpty())
            Text += "echo 'xdg-open: " + Message.toUtf8().replace("'", "'\\''") + "' >&2\n";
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

private:
    QTemporaryDir FDir;
    QString FLog;
    QByteArray FSavedPath;
};
