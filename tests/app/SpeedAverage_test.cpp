#include "SpeedAverage.h"

#include <gtest/gtest.h>

namespace
{

TEST(SpeedAverage, SteadySpeedReadsTheSameFromTheFirstSample)
{
    int64_t Now = 5000;
    TSpeedAverage Speed([&] { return Now; });
    int64_t Total = 1000000;
    Speed.Reset(Total);
    for (int Second = 1; Second <= 25; ++Second) {
        Now += 1000;
        Total += 100 * 1024;
        ASSERT_TRUE(Speed.Sample(Total));
        EXPECT_DOUBLE_EQ(Speed.Average() / 1024, 100) << "sample " << Second;
        EXPECT_EQ(Speed.SampleCount(), std::min(Second, 10));
    }
}

TEST(SpeedAverage, TenSampleWindowJitterAndReset)
{
    int64_t Now = 0;
    TSpeedAverage Speed([&] { return Now; });
    int64_t Total = 0;
    Speed.Reset(Total);
    // Timer jitter: no sample before a whole second.
    Now = 999;
    EXPECT_FALSE(Speed.Sample(Total + 5000));
    EXPECT_EQ(Speed.SampleCount(), 0);
    EXPECT_EQ(Speed.Average(), 0);
    // Ten seconds at 200 B/s, then ten at 1000 B/s: the first ten leave the window.
    Now = 0;
    for (int i = 0; i < 10; ++i) {
        Now += 1000;
        Total += 200;
        Speed.Sample(Total);
    }
    EXPECT_DOUBLE_EQ(Speed.Average(), 200);
    for (int i = 0; i < 5; ++i) {
        Now += 1000;
        Total += 1000;
        Speed.Sample(Total);
    }
    EXPECT_DOUBLE_EQ(Speed.Average(), 600);
    // A longer gap divides by the time that passed.
    Now += 2000;
    Total += 1000;
    Speed.Sample(Total);
    EXPECT_DOUBLE_EQ(Speed.Average(), (4 * 200 + 5 * 1000 + 500) / 10.0);
    // A new project starts over.
    Speed.Reset(Total);
    EXPECT_EQ(Speed.SampleCount(), 0);
    EXPECT_EQ(Speed.Average(), 0);
}

} // namespace
