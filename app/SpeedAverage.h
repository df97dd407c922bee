#pragma once

#include <cstdint>
#include <functional>

// The average download speed of the running project over its last ten
// one-second samples.
class TSpeedAverage
{
public:
    // Milliseconds of a monotonic clock; tests give their own.
    using TClock = std::function<int64_t()>;
    explicit TSpeedAverage(TClock Clock = {});

    // A project starts: the window starts over from its byte count.
    void Reset(int64_t Total);
    // Takes a sample of the bytes so far. False (and nothing changes) when
    // less than a second passed since the last one.
    bool Sample(int64_t Total);
    // Bytes per second: the mean of the samples in the window (0 without one).
    double Average() const;
    int SampleCount() const { return FCount; }

private:
    TClock FClock;
    double FSamples[10] = {};
    int FCount = 0;
    int64_t FLastTick = 0;
    int64_t FLastTotal = 0;
};
