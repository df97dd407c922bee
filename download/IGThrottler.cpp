#include "IGThrottler.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <thread>

int64_t TIGThrottler::SleepMs(int64_t ALength, int64_t ABytesPerSec)
{
    if (ABytesPerSec <= 0 || ALength <= 0)
        return 0;
    return ALength * 1000 / ABytesPerSec;
}

void TIGThrottler::Receive(int64_t ALength)
{
    const int64_t rate = BytesPerSec();
    if (rate <= 0)
        return;
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        return;
    int64_t ms = SleepMs(ALength, rate);
    // Sleep in short steps so that a stop or the watchdog ends the wait.
    while (ms > 0) {
        if (Aborted && Aborted())
            return;
        const int64_t step = std::min<int64_t>(ms, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
        ms -= step;
    }
}
