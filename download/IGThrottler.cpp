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

int64_t TIGThrottler::PaceUs(int64_t &ANextDueUs, int64_t ANowUs, int64_t ALength, int64_t ABytesPerSec)
{
    if (ABytesPerSec <= 0 || ALength <= 0)
        return 0;
    // In 128 bits: a block of gigabytes at a few bytes per second must not overflow.
    const auto blockUs = int64_t(__int128(ALength) * 1000000 / ABytesPerSec);
    ANextDueUs = std::max(ANextDueUs, ANowUs - PaceSlackUs) + blockUs;
    return std::max<int64_t>(0, ANextDueUs - ANowUs);
}

void TIGThrottler::Receive(int64_t ALength)
{
    const int64_t rate = BytesPerSec();
    if (rate <= 0)
        return;
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        return;
    using Clock = std::chrono::steady_clock;
    const auto nowUs = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    };
    int64_t us = PaceUs(FNextDueUs, nowUs(), ALength, rate);
    // Sleep in short steps so that a stop or the watchdog ends the wait.
    while (us > 0) {
        if (Aborted && Aborted())
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(us, 50000)));
        us = FNextDueUs - nowUs();
    }
}
