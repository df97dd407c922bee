#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class TFixtureHttpServer;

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
//
// The program's maker addresses (its first tab's start page among them) point
// at a local server: by default one of the object's own that answers every
// page with a small HTML page, or the addresses given to SetMakerSites. So no
// started program reaches a host other than this machine. The crawl never
// follows links to the maker's host: a program that crawls sites on
// 127.0.0.1 is given maker addresses on "localhost".
class TPelmoraProcess
{
public:
    TPelmoraProcess();
    ~TPelmoraProcess();
    TPelmoraProcess(const TPelmoraProcess &) = delete;
    TPelmoraProcess &operator=(const TPelmoraProcess &) = delete;

    static QString ProgramPath();

    // Local http addresses for the next Start, in place of the own server.
    void SetMakerSites(const QStringList &ASites);
    QStringList MakerSites() const { return FMakerSites; }
    // The own server of the maker's pages (nullptr after SetMakerSites).
    TFixtureHttpServer *MakerServer() const { return FMakerServer.get(); }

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
    std::unique_ptr<TFixtureHttpServer> FMakerServer;
    QStringList FMakerSites;
};
