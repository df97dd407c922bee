#include "SpeedAverage.h"

#include <QElapsedTimer>

namespace
{

int64_t MonotonicMs()
{
    static QElapsedTimer Clock = [] {
        QElapsedTimer T;
        T.start();
        return T;
    }();
    return Clock.elapsed();
}

} // namespace

TSpeedAverage::TSpeedAverage(TClock Clock) : FClock(Clock ? std::move(Clock) : TClock(MonotonicMs)) {}

void TSpeedAverage::Reset(int64_t Total)
{
    FCount = 0;
    for (double &S : FSamples)
        S = 0;
    FLastTick = FClock();
    FLastTotal = Total;
}

bool TSpeedAverage::Sample(int64_t Total)
{
    const int64_t Now = FClock();
    const double Elapsed = double(Now - FLastTick) / 1000.0;
    if (Elapsed < 1.0)
        return false;
    FLastTick = Now;
    const double Rate = double(Total - FLastTotal) / Elapsed;
    FLastTotal = Total;
    // Only samples that were taken count: a slot never written would pull
    // the average of a steady speed down for nine seconds.
    if (FCount == 10) {
        for (int i = 1; i < 10; ++i)
            FSamples[i - 1] = FSamples[i];
        --FCount;
    }
    FSamples[FCount++] = Rate;
    return true;
}

double TSpeedAverage::Average() const
{
    if (FCount == 0)
        return 0;
    double Sum = 0;
    for (int i = 0; i < FCount; ++i)
        Sum += FSamples[i];
    return Sum / FCount;
}
