#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// Points HOME and the XDG folders of this process, and so of every program it
// starts, at a fresh temporary folder for the life of the object; the previous
// values come back afterwards and the folder is removed.
class TPrivateProfile
{
public:
    TPrivateProfile();
    ~TPrivateProfile();
    TPrivateProfile(const TPrivateProfile &) = delete;
    TPrivateProfile &operator=(const TPrivateProfile &) = delete;

    bool IsValid() const { return FRoot.isValid(); }
    // The folder itself, or a path inside it.
    QString Path(const QString &ARelative = QString()) const;

private:
    QTemporaryDir FRoot;
    QList<QPair<QByteArray, QByteArray>> FSaved; // name, value ("" when unset)
    QList<QByteArray> FUnset;
};

// The real program (build/app/pelmora) started with the environment of this
// process. Output goes to the test's own output. Killed when still running
// at the end.
class TPelmoraProcess
{
public:
    TPelmoraProcess() = default;
    ~TPelmoraProcess();
    TPelmoraProcess(const TPelmoraProcess &) = delete;
    TPelmoraProcess &operator=(const TPelmoraProcess &) = delete;

    static QString ProgramPath();

    bool Start(const QStringList &AArguments);
    // Serves this process's events while waiting; false after AMs milliseconds.
    bool WaitFinished(int AMs);
    bool IsRunning() const;
    // SIGKILL, then waits until it is gone.
    void Kill();
    qint64 ProcessId() const { return FProcess.processId(); }
    QProcess &Process() { return FProcess; }

private:
    QProcess FProcess;
};
