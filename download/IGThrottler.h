#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// Slows one connection down to BytesPerSec by sleeping on the worker after
// each block it receives. 0 or less means no throttling.
class TIGThrottler
{
public:
    int64_t BytesPerSec() const { return FBytesPerSec.load(std::memory_order_relaxed); }
    void SetBytesPerSec(int64_t AValue) { FBytesPerSec.store(AValue, std::memory_order_relaxed); }

    // Called with the size of every received block. Never sleeps on the main
    // thread. The sleep ends early when Aborted returns true.
    void Receive(int64_t ALength);

    // Milliseconds to sleep for a block of ALength bytes at ABytesPerSec.
    static int64_t SleepMs(int64_t ALength, int64_t ABytesPerSec);

    std::function<bool()> Aborted;

private:
    std::atomic<int64_t> FBytesPerSec{0};
};
