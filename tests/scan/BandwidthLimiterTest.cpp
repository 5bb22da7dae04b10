// The outgoing-bandwidth limiter's window and pacing arithmetic on a clock
// the test turns by hand.
#include <gtest/gtest.h>

#include <cstdint>

#include "scan/BandwidthLimiter.h"

namespace {

struct TFakeTime {
  int64_t NowMs = 1000000;
  int64_t Limit = 10240;  // bw_limit 10
};

class BandwidthLimiter : public ::testing::Test {
 protected:
  TFakeTime Time;
  TBandwidthLimiter Limiter{[this] { return Time.NowMs; }, [this] { return Time.Limit; }};
};

TEST(BandwidthLimiterRate, AboveLimitTable) {
  struct TCase {
    uint32_t Bits;
    int64_t ElapsedMs;
    int64_t Limit;
    bool Above;
  };
  const TCase cases[] = {
      {0, 0, 1024, true},                                   // no time elapsed counts as above
      {480, 0, 1024000, true},  {1024, 1000, 1024, false},  // exactly at the limit is within it
      {1025, 1000, 1024, true}, {5120, 5000, 1024, false},
      {5121, 5000, 1024, true}, {1000000, 1, 0, false},  // no limit configured
      {1000000, 0, -5, false},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(TBandwidthLimiter::IsAboveLimit(c.Bits, c.ElapsedMs, c.Limit), c.Above)
        << c.Bits << " bits over " << c.ElapsedMs << " ms, limit " << c.Limit;
}

TEST(BandwidthLimiterRate, WaitUntilTheRateFallsToTheLimit) {
  EXPECT_EQ(TBandwidthLimiter::MsUntilWithinLimit(2048, 1000, 1024), 1000);
  EXPECT_EQ(TBandwidthLimiter::MsUntilWithinLimit(2048, 2000, 1024), 0);
  EXPECT_EQ(TBandwidthLimiter::MsUntilWithinLimit(480, 0, 1024), 469);  // ceil(480000 / 1024)
  EXPECT_EQ(TBandwidthLimiter::MsUntilWithinLimit(480, 100, 0), 0);
  for (int64_t elapsed : {0, 1, 250, 999}) {
    const int64_t wait = TBandwidthLimiter::MsUntilWithinLimit(3000, elapsed, 1500);
    EXPECT_FALSE(TBandwidthLimiter::IsAboveLimit(3000, elapsed + wait, 1500)) << elapsed;
    EXPECT_TRUE(TBandwidthLimiter::IsAboveLimit(3000, elapsed + wait - 1, 1500)) << elapsed;
  }
}

TEST_F(BandwidthLimiter, FirstFrameOpensAWindowHoldingJustThatFrame) {
  Limiter.AddOutputBytes(60);
  EXPECT_EQ(Limiter.GetOutputBits(), 480u);
  EXPECT_EQ(Limiter.GetWindowStart(), Time.NowMs);
  // No time has passed: the rate counts as above the limit.
  EXPECT_TRUE(Limiter.IsRateAboveLimit());
  Time.NowMs += 47;  // 480 bits over 47 ms = 10213 bps
  EXPECT_FALSE(Limiter.IsRateAboveLimit());
}

TEST_F(BandwidthLimiter, FramesWithinFiveSecondsAddUpThenANewWindowStarts) {
  const int64_t start = Time.NowMs;
  Limiter.AddOutputBytes(100);
  Time.NowMs += 4999;
  Limiter.AddOutputBytes(100);
  EXPECT_EQ(Limiter.GetOutputBits(), 1600u);
  EXPECT_EQ(Limiter.GetWindowStart(), start);
  Time.NowMs += 1;  // five seconds after the window began
  Limiter.AddOutputBytes(25);
  EXPECT_EQ(Limiter.GetOutputBits(), 200u);
  EXPECT_EQ(Limiter.GetWindowStart(), Time.NowMs);
}

TEST_F(BandwidthLimiter, CheckBandwidthWakesOnlyWhenTimeHasPassedAndTheRateIsWithin) {
  Limiter.AddOutputBytes(60);
  EXPECT_FALSE(Limiter.CheckBandwidth()) << "no time since the window began";
  Time.NowMs += 10;  // 48000 bps
  EXPECT_FALSE(Limiter.CheckBandwidth());
  Time.NowMs += 100;
  EXPECT_TRUE(Limiter.CheckBandwidth());
}

TEST_F(BandwidthLimiter, WaitReturnsAtOnceWithinTheLimit) {
  Limiter.WaitForBandwidth();  // no traffic yet
  Limiter.AddOutputBytes(60);
  Time.NowMs += 1000;
  Limiter.WaitForBandwidth();
  EXPECT_FALSE(Limiter.IsRateAboveLimit());
}

// A sender that sends whenever the limiter lets it, with every frame counted
// the moment it leaves, never exceeds the limit by more than one frame over
// any stretch from a window's start, and over a minute keeps to the limit.
TEST_F(BandwidthLimiter, GreedySenderIsPacedToTheLimit) {
  struct TCase {
    int64_t Limit;
    uint32_t FrameBytes;
  };
  for (const TCase &c : {TCase{1024, 60}, TCase{10240, 60}, TCase{102400, 1514}, TCase{2048, 1514}}) {
    Time.Limit = c.Limit;
    const int64_t begin = Time.NowMs;
    const int64_t end = begin + 60000;
    uint64_t sentBits = 0;
    int64_t firstSent = -1, lastSent = -1;
    for (; Time.NowMs < end; ++Time.NowMs) {
      if (Limiter.IsRateAboveLimit())
        continue;
      Limiter.AddOutputBytes(c.FrameBytes);
      sentBits += uint64_t{c.FrameBytes} * 8;
      if (firstSent < 0)
        firstSent = Time.NowMs;
      lastSent = Time.NowMs;
      const int64_t windowAge = Time.NowMs - Limiter.GetWindowStart();
      EXPECT_LE(Limiter.GetOutputBits(), c.Limit * windowAge / 1000 + c.FrameBytes * 8)
          << "limit " << c.Limit << " at " << Time.NowMs - begin << " ms";
    }
    // Between the first and the last frame, every frame but the last left.
    const double rate =
        static_cast<double>(sentBits - c.FrameBytes * 8) * 1000.0 / static_cast<double>(lastSent - firstSent);
    // Whole milliseconds: a frame may leave up to a millisecond early at a
    // window's start.
    EXPECT_LE(rate, static_cast<double>(c.Limit) * 1.005) << "limit " << c.Limit;
    EXPECT_GE(rate, static_cast<double>(c.Limit) * 0.9) << "limit " << c.Limit;
    Time.NowMs += 10000;  // quiet gap before the next case
  }
}

TEST_F(BandwidthLimiter, StaleWindowNoLongerHoldsSendersBack) {
  Limiter.AddOutputBytes(100000);  // a burst far above any limit
  Time.NowMs += TBandwidthLimiter::StaleWindowMs - 1;
  EXPECT_TRUE(Limiter.IsRateAboveLimit());
  Time.NowMs += 1;
  EXPECT_FALSE(Limiter.IsRateAboveLimit());
  EXPECT_TRUE(Limiter.CheckBandwidth());
}

TEST_F(BandwidthLimiter, WindowAtItsEndStillCountsUntilTheRateFalls) {
  // Frames paced right at the limit up to the window's end: the next one
  // must not leave early just because the window is five seconds old.
  Time.Limit = 1024;
  for (int frame = 0; frame <= 10; ++frame) {
    while (Limiter.IsRateAboveLimit())
      ++Time.NowMs;
    Limiter.AddOutputBytes(60);
  }
  const int64_t windowStart = Limiter.GetWindowStart();
  Time.NowMs = windowStart + TBandwidthLimiter::WindowMs;
  EXPECT_TRUE(Limiter.IsRateAboveLimit()) << "5280 bits over 5 s is above 1024 bit/s";
  Time.NowMs = windowStart + 5157;
  EXPECT_FALSE(Limiter.IsRateAboveLimit());
}

}  // namespace
