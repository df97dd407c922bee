#pragma once

#include <QObject>
#include <QString>

class QProcess;
class QTimer;

// The media library's demuxers run inside the program once a file reaches the
// player, and our own check of a file cannot follow every path of theirs. So a
// file the player has not been shown before is first opened in a child
// process ("pelmora-videothumb --probe", the thumbnail helper) with a short
// time limit, a memory limit and no network; a file that crashes it or does
// not open in time is not played. Verdicts are kept for the session, and the
// bad ones in the desktop's thumbnail cache (fail/), which the thumbnails go
// by as well. A verdict holds for the bytes that were tried: it is kept with
// the file's stamp (FileStamp), so a file rewritten since is tried again.

enum class TMediaVerdict {
    Unknown,
    // The trial came back in time: the file opened, or was refused cleanly.
    Playable,
    Unplayable,
    // The trial crashed (or hit its memory limit), or did not open it in time.
    Crashed,
    TimedOut,
    // The helper could not be run; nothing is known of the file.
    NotRun,
};

struct TMediaProbeLimits {
    // For the file itself, from when the helper has loaded its plugins.
    int TimeMs = 5000;
    // For the helper to start and load its plugins (a first run builds the
    // library's plugin list).
    int StartMs = 20000;
    qint64 MemoryBytes = qint64(1024) * 1024 * 1024;
};

TMediaProbeLimits MediaProbeLimits();
void SetMediaProbeLimits(const TMediaProbeLimits &Limits);

// What is known of the file as it is now (its path and stamp): from this
// session, or a crash or time-out noted in the desktop's cache. Safe on any
// thread.
// Reason: the media library's reason for a refusal, when this session has it.
TMediaVerdict KnownMediaVerdict(const QString &FileName, QString *Reason = nullptr);
// Keeps a verdict for the session; a crash, time-out or refusal is noted in
// the desktop's cache too, unless Lasting is false (a refusal that may not
// happen again, such as the player's own on a busy machine).
// Stamp: the file as it was when judged; a verdict on what the file no longer
// holds is dropped. Empty: as it is now.
void RememberMediaVerdict(const QString &FileName, TMediaVerdict Verdict, const QString &Reason = QString(),
                          bool Lasting = true, const QByteArray &Stamp = QByteArray());
// Forgets this session's verdicts (tests); the desktop's cache stays.
void ForgetMediaVerdicts();
bool IsBadMediaVerdict(TMediaVerdict Verdict);
// Ends the helper kept ready for the next trial (the window's thread, when the
// program closes).
void StopSpareMediaProbe();

// One trial run. The child is started by Start and never waited for: Finished
// comes from the event loop. Deleting the probe kills a child still running.
class TMediaProbe : public QObject
{
    Q_OBJECT
public:
    explicit TMediaProbe(const QString &FileName, QObject *Parent = nullptr);
    ~TMediaProbe() override;
    void Start();
    // Stops the child without a verdict; Finished is not raised.
    void Abandon();
    bool Running() const;
    QString FileName() const { return FFileName; }
    // The file's stamp when the trial began: what the verdict is about.
    QByteArray Stamp() const { return FStamp; }
    // The media library's reason when it refused the file.
    QString Reason() const { return FReason; }

Q_SIGNALS:
    void Finished(TMediaVerdict Verdict);
    // The child of an abandoned probe has ended.
    void Stopped();

private:
    void ChildFinished();
    void Conclude(TMediaVerdict Verdict);

    QString FFileName;
    QByteArray FStamp;
    QString FReason;
    QByteArray FOut;
    QProcess *FChild = nullptr;
    QTimer *FLimit = nullptr;
    TMediaProbeLimits FLimits;
    bool FReady = false;
    bool FTimedOut = false;
    bool FDone = false;
};
