#pragma once
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QString>
#include <QThread>
#include <algorithm>
#include <malloc.h>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString &AText, std::ostream *AOut)
{
    *AOut << '"' << AText.toStdString() << '"';
}

// Small helpers shared by the tests.
namespace testutil
{
// Reads a whole file; an empty array when it cannot be read.
QByteArray ReadFileBytes(const QString &path);
// Writes a whole file, creating its folder; false on failure.
bool WriteFileBytes(const QString &path, const QByteArray &data);
// Peak memory: the resident size of this process in KB ("VmRSS"), its peak
// since the start or the last ResetPeakMemory ("VmHWM"); -1 when unknown.
qint64 ProcessStatusKb(const QByteArray &AField);
// Lowers the peak to the current resident size; false when the system does not allow it.
bool ResetPeakMemory();
// A write-only device that keeps every byte it is given and the size of
// the largest single write.
class TWriteRecorder : public QIODevice
{
public:
    TWriteRecorder() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    QByteArray Bytes;
    qint64 LargestWrite = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *AData, qint64 ASize) override
    {
        Bytes.append(AData, ASize);
        LargestWrite = std::max(LargestWrite, ASize);
        return ASize;
    }
};
// How much the peak resident size grows while AFn runs, in KB: the least of
// ARuns runs, so that a passing allocation of another thread does not count;
// the free memory of the heap goes back to the system before each run, so
// that every run needs fresh pages for what it holds. -1 when the peak
// cannot be reset.
template <typename F> qint64 LeastPeakGrowthKb(F &&AFn, int ARuns = 3)
{
    qint64 least = -1;
    for (int i = 0; i < ARuns; ++i) {
        malloc_trim(0);
        if (!ResetPeakMemory())
            return -1;
        const qint64 rss = ProcessStatusKb("VmRSS");
        AFn();
        const qint64 grown = ProcessStatusKb("VmHWM") - rss;
        least = least < 0 ? grown : std::min(least, grown);
    }
    return least;
}
// Serves events until APredicate holds; false after AMs milliseconds.
template <typename P> bool WaitFor(P APredicate, int AMs = 8000)
{
    QElapsedTimer timer;
    timer.start();
    while (!APredicate()) {
        if (timer.elapsed() > AMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}
} // namespace testutil
