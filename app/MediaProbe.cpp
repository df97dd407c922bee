#include "MediaProbe.h"

#include "VideoThumbnail.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QTimer>

namespace
{

QMutex StateLock; // guards Limits and Verdicts
TMediaProbeLimits Limits;
QHash<QString, TMediaVerdict> Verdicts;

// A changed file (new size or time) is tried again.
QString VerdictKey(const QFileInfo &Info)
{
    return Info.absoluteFilePath() + QLatin1Char('\n') + QString::number(Info.size()) + QLatin1Char('\n') +
           QString::number(Info.lastModified().toMSecsSinceEpoch());
}

} // namespace

TMediaProbeLimits MediaProbeLimits()
{
    QMutexLocker Locker(&StateLock);
    return Limits;
}

void SetMediaProbeLimits(const TMediaProbeLimits &Value)
{
    QMutexLocker Locker(&StateLock);
    Limits = Value;
}

bool IsBadMediaVerdict(TMediaVerdict Verdict)
{
    return Verdict == TMediaVerdict::Crashed || Verdict == TMediaVerdict::TimedOut ||
           Verdict == TMediaVerdict::NotRun;
}

TMediaVerdict KnownMediaVerdict(const QString &FileName)
{
    const QFileInfo Info(FileName);
    if (!Info.isFile())
        return TMediaVerdict::Unknown;
    {
        QMutexLocker Locker(&StateLock);
        const auto It = Verdicts.constFind(VerdictKey(Info));
        if (It != Verdicts.constEnd())
            return It.value();
    }
    const QByteArray Failure = DesktopThumbnailFailure(FileName);
    if (Failure == "crash")
        return TMediaVerdict::Crashed;
    if (Failure == "timeout")
        return TMediaVerdict::TimedOut;
    if (Failure == "unplayable")
        return TMediaVerdict::Unplayable;
    return TMediaVerdict::Unknown;
}

void RememberMediaVerdict(const QString &FileName, TMediaVerdict Verdict)
{
    const QFileInfo Info(FileName);
    if (!Info.isFile() || Verdict == TMediaVerdict::Unknown || Verdict == TMediaVerdict::NotRun)
        return;
    {
        QMutexLocker Locker(&StateLock);
        Verdicts.insert(VerdictKey(Info), Verdict);
    }
    const char *Reason = Verdict == TMediaVerdict::Crashed    ? "crash"
                         : Verdict == TMediaVerdict::TimedOut ? "timeout"
                         : Verdict == TMediaVerdict::Unplayable ? "unplayable"
                                                                : nullptr;
    if (Reason)
        SaveDesktopThumbnailFailure(FileName, Reason);
}

void ForgetMediaVerdicts()
{
    QMutexLocker Locker(&StateLock);
    Verdicts.clear();
}

TMediaProbe::TMediaProbe(const QString &FileName, QObject *Parent)
    : QObject(Parent), FFileName(FileName), FLimits(MediaProbeLimits())
{
}

TMediaProbe::~TMediaProbe()
{
    FDone = true;
    if (FChild) {
        FChild->disconnect(this);
        // A killed child ends at once; the QProcess reaps it.
        if (FChild->state() != QProcess::NotRunning)
            FChild->kill();
    }
}

bool TMediaProbe::Running() const
{
    return FChild && FChild->state() != QProcess::NotRunning;
}

void TMediaProbe::Start()
{
    if (FChild)
        return;
    const QFileInfo Info(FFileName);
    FChild = new QProcess(this);
    FLimit = new QTimer(this);
    FLimit->setSingleShot(true);
    FChild->setProgram(VideoThumbHelper());
    FChild->setArguments({QStringLiteral("--probe"), Info.absoluteFilePath()});
    // The wall-clock limits count; the processor-time limit only ends a child
    // left running, and allows for decoder threads.
    RestrictHelperProcess(*FChild, FLimits.MemoryBytes, 2 * ((FLimits.StartMs + FLimits.TimeMs) / 1000 + 1));
    connect(FChild, &QProcess::readyReadStandardOutput, this, [this] {
        const QByteArray Out = FChild->readAllStandardOutput();
        if (!FReady && Out.contains('R')) {
            FReady = true;
            FLimit->start(FLimits.TimeMs);
        }
    });
    connect(FChild, &QProcess::finished, this, [this] { ChildFinished(); });
    connect(FChild, &QProcess::errorOccurred, this, [this](QProcess::ProcessError Error) {
        if (Error == QProcess::FailedToStart)
            Conclude(TMediaVerdict::NotRun);
    });
    connect(FLimit, &QTimer::timeout, this, [this] {
        FTimedOut = FReady;
        if (FChild->state() != QProcess::NotRunning)
            FChild->kill();
    });
    FLimit->start(FLimits.StartMs);
    FChild->start(QIODevice::ReadOnly);
}

void TMediaProbe::Abandon()
{
    disconnect(this, &TMediaProbe::Finished, nullptr, nullptr);
    FDone = true;
    if (FLimit)
        FLimit->stop();
    if (Running())
        FChild->kill();
}

void TMediaProbe::ChildFinished()
{
    if (FDone) {
        Q_EMIT Stopped();
        return;
    }
    FLimit->stop();
    // A last "R" may come with the end of the child.
    if (!FReady && FChild->readAllStandardOutput().contains('R'))
        FReady = true;
    TMediaVerdict Verdict;
    if (FTimedOut)
        Verdict = TMediaVerdict::TimedOut;
    else if (!FReady)
        Verdict = TMediaVerdict::NotRun; // before the file was opened
    else if (FChild->exitStatus() == QProcess::CrashExit)
        Verdict = TMediaVerdict::Crashed;
    else
        Verdict = FChild->exitCode() == 0 ? TMediaVerdict::Playable : TMediaVerdict::Unplayable;
    Conclude(Verdict);
}

void TMediaProbe::Conclude(TMediaVerdict Verdict)
{
    if (FDone)
        return;
    FDone = true;
    if (FLimit)
        FLimit->stop();
    RememberMediaVerdict(FFileName, Verdict);
    Q_EMIT Finished(Verdict);
}
