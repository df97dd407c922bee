#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

// Slows one connection down to BytesPerSec by sleeping on the worker after
// each block it receives. 0 or less means no throttling.
//
// The connection keeps a pace clock: each block moves the time at which the
// next block may come by the block's share of a second, and the worker
// sleeps until that time. Time the worker spent on the block itself or lost
// to a late wake-up is made up (within PaceSlackUs), so the connection gets
// its rate, not its rate minus its own costs.
class TIGThrottler
{
public:
    // The credit a connection may take for lateness: after a pause it never
    // starts with a burst larger than this much time's worth of data.
    static constexpr int64_t PaceSlackUs = 100000;

    int64_t BytesPerSec() const { return FBytesPerSec.load(std::memory_order_relaxed); }
    void SetBytesPerSec(int64_t AValue) { FBytesPerSec.store(AValue, std::memory_order_relaxed); }

    // Called with the size of every received block. Never sleeps on the main
    // thread. The sleep ends early when Aborted returns true.
    void Receive(int64_t ALength);

    // Milliseconds that a block of ALength bytes takes at ABytesPerSec.
    static int64_t SleepMs(int64_t ALength, int64_t ABytesPerSec);
    // The pace step: moves ANextDueUs (the time the next block is due, in
    // microseconds; 0 before the first block) past a block of ALength bytes
    // received at ANowUs and returns how long to sleep now.
    static int64_t PaceUs(int64_t &ANextDueUs, int64_t ANowUs, int64_t ALength, int64_t ABytesPerSec);

    std::function<bool()> Aborted;

private:
    std::atomic<int64_t> FBytesPerSec{0};
    int64_t FNextDueUs = 0; // worker only
};
