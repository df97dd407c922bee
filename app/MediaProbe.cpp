#include "MediaProbe.h"

#include "GeneralHelpers.h"
#include "VideoThumbnail.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QTimer>

namespace
{

QMutex StateLock; // guards Limits and Verdicts
TMediaProbeLimits Limits;
struct TKnown {
    TMediaVerdict Verdict;
    QString Reason;
};
QHash<QString, TKnown> Verdicts;

// One helper started ahead of need, with its plugins loaded, waiting for the
// path of the next file (the window's thread only). The application owns it.
QPointer<QProcess> Spare;
const char *const ReadyProperty = "pelmoraReady";

// Reads what the child wrote: its first "R" says it is ready, and what
// follows goes to Rest.
bool SawReady(QProcess *Child, QByteArray *Rest = nullptr)
{
    const QByteArray Out = Child->readAllStandardOutput();
    qsizetype From = 0;
    if (!Child->property(ReadyProperty).toBool()) {
        const qsizetype At = Out.indexOf('R');
        if (At >= 0) {
            Child->setProperty(ReadyProperty, true);
            From = At + 1;
        } else {
            From = Out.size();
        }
    }
    if (Rest)
        *Rest += Out.mid(From);
    return Child->property(ReadyProperty).toBool();
}

QProcess *StartHelper(QObject *Parent, const TMediaProbeLimits &L)
{
    auto *Child = new QProcess(Parent);
    Child->setProgram(VideoThumbHelper());
    Child->setArguments({QStringLiteral("--probe"), QStringLiteral("-")});
    // The wall-clock limits count; the processor-time limit only ends a child
    // left running, and allows for decoder threads.
    RestrictHelperProcess(*Child, L.MemoryBytes, 2 * ((L.StartMs + L.TimeMs) / 1000 + 1), true);
    Child->setProperty("pelmoraHelper", Child->program());
    Child->setProperty("pelmoraMemory", L.MemoryBytes);
    Child->start(QIODevice::ReadWrite);
    return Child;
}

void StartSpare(const TMediaProbeLimits &L)
{
    if (Spare || !QCoreApplication::instance())
        return;
    Spare = StartHelper(QCoreApplication::instance(), L);
    QObject::connect(Spare, &QProcess::readyReadStandardOutput, Spare,
                     [Child = Spare.data()] { SawReady(Child); });
    // One that ended or could not start is dropped; the next trial starts its own.
    QObject::connect(Spare, &QProcess::finished, Spare, &QObject::deleteLater);
    QObject::connect(Spare, &QProcess::errorOccurred, Spare,
                     [Child = Spare.data()](QProcess::ProcessError E) {
                         if (E == QProcess::FailedToStart)
                             Child->deleteLater();
                     });
}

// The spare helper when it is still there and made for these limits.
QProcess *TakeSpare(const TMediaProbeLimits &L)
{
    QProcess *Child = Spare;
    Spare.clear();
    if (!Child)
        return nullptr;
    Child->disconnect();
    if (Child->state() == QProcess::NotRunning ||
        Child->property("pelmoraHelper").toString() != VideoThumbHelper() ||
        Child->property("pelmoraMemory").toLongLong() != L.MemoryBytes) {
        if (Child->state() == QProcess::NotRunning) {
            Child->deleteLater();
        } else {
            QObject::connect(Child, &QProcess::finished, Child, &QObject::deleteLater);
            Child->kill();
        }
        return nullptr;
    }
    return Child;
}

// A file changed or rewritten since (a new stamp) is tried again.
QString VerdictKey(const QFileInfo &Info, const QByteArray &Stamp)
{
    return Info.absoluteFilePath() + QLatin1Char('\n') + QString::fromLatin1(Stamp);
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

TMediaVerdict KnownMediaVerdict(const QString &FileName, QString *Reason)
{
    const QByteArray Stamp = FileStamp(FileName);
    if (Stamp.isEmpty())
        return TMediaVerdict::Unknown;
    {
        QMutexLocker Locker(&StateLock);
        const auto It = Verdicts.constFind(VerdictKey(QFileInfo(FileName), Stamp));
        if (It != Verdicts.constEnd()) {
            if (Reason)
                *Reason = It->Reason;
            return It->Verdict;
        }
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

void RememberMediaVerdict(const QString &FileName, TMediaVerdict Verdict, const QString &Reason, bool Lasting,
                          const QByteArray &Stamp)
{
    const QByteArray Now = FileStamp(FileName);
    if (Now.isEmpty() || (!Stamp.isEmpty() && Stamp != Now) || Verdict == TMediaVerdict::Unknown ||
        Verdict == TMediaVerdict::NotRun)
        return;
    {
        QMutexLocker Locker(&StateLock);
        Verdicts.insert(VerdictKey(QFileInfo(FileName), Now), {Verdict, Reason});
    }
    const char *Noted = Verdict == TMediaVerdict::Crashed      ? "crash"
                        : Verdict == TMediaVerdict::TimedOut   ? "timeout"
                        : Verdict == TMediaVerdict::Unplayable ? "unplayable"
                                                               : nullptr;
    if (Noted && Lasting)
        SaveDesktopThumbnailFailure(FileName, Noted, Now);
}

void ForgetMediaVerdicts()
{
    QMutexLocker Locker(&StateLock);
    Verdicts.clear();
}

void StopSpareMediaProbe()
{
    if (QProcess *Child = Spare) {
        Spare.clear();
        Child->disconnect();
        // A killed child ends at once.
        Child->kill();
        Child->waitForFinished(1000);
        delete Child;
    }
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
        // A killed child ends at once.
        if (FChild->state() != QProcess::NotRunning) {
            FChild->kill();
            FChild->waitForFinished(1000);
        }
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
    FLimit = new QTimer(this);
    FLimit->setSingleShot(true);
    // Taken before the child opens the file: a rewrite while it runs makes
    // the verdict one about bytes that are gone.
    FStamp = FileStamp(FFileName);
    FChild = TakeSpare(FLimits);
    if (FChild)
        FChild->setParent(this);
    else
        FChild = StartHelper(this, FLimits);
    connect(FChild, &QProcess::readyReadStandardOutput, this, [this] {
        if (SawReady(FChild, &FOut) && !FReady) {
            FReady = true;
            FLimit->start(FLimits.TimeMs);
        }
        // A helper that keeps writing is not one of ours.
        if (FOut.size() > 4096 && FChild->state() != QProcess::NotRunning)
            FChild->kill();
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
    FChild->write(QFile::encodeName(QFileInfo(FFileName).absoluteFilePath()) + '\0');
    FReady = SawReady(FChild, &FOut);
    FLimit->start(FReady ? FLimits.TimeMs : FLimits.StartMs);
    // The next trial finds a helper ready.
    StartSpare(FLimits);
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
    FReady = SawReady(FChild, &FOut) || FReady;
    TMediaVerdict Verdict;
    if (FTimedOut)
        Verdict = TMediaVerdict::TimedOut;
    else if (!FReady)
        Verdict = TMediaVerdict::NotRun; // before the file was opened
    else if (FChild->exitStatus() == QProcess::CrashExit)
        Verdict = TMediaVerdict::Crashed;
    else
        Verdict = FChild->exitCode() == 0 ? TMediaVerdict::Playable : TMediaVerdict::Unplayable;
    if (Verdict == TMediaVerdict::Unplayable) {
        const qsizetype At = FOut.indexOf('E');
        if (At >= 0) {
            // One line of text; anything else is left out.
            FReason =
                StripControlChars(QString::fromUtf8(FOut.mid(At + 1, 400)).section(QLatin1Char('\n'), 0, 0))
                    .trimmed();
        }
    }
    Conclude(Verdict);
}

void TMediaProbe::Conclude(TMediaVerdict Verdict)
{
    if (FDone)
        return;
    FDone = true;
    if (FLimit)
        FLimit->stop();
    // A file that was not there when the trial began gives no verdict on
    // whatever is there now.
    if (!FStamp.isEmpty())
        RememberMediaVerdict(FFileName, Verdict, FReason, true, FStamp);
    Q_EMIT Finished(Verdict);
}
