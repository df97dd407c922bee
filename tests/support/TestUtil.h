#pragma once
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>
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
