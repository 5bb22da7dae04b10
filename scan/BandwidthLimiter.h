// Outgoing-bandwidth limiter shared by every probe of one engine that sends
// traffic (the engine owns it; probes reach it through their scan context).
// The traffic is measured, not predicted: the analysis manager reports every
// captured frame the agent itself sent (AddOutputBytes), and senders wait in
// WaitForBandwidth while the rate of the current window is above the limit.
//
// A window lasts up to 5 seconds; the first report after that starts a new
// window at that moment, holding just the reported frame. Time is kept in
// milliseconds: with whole seconds, a window that had to be dated a second
// back (to avoid dividing by zero) let senders run up to a third above the
// limit, and a low limit measured on the wire was not kept.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>

class TBandwidthLimiter {
 public:
  // Milliseconds since some fixed moment.
  using TClock = std::function<int64_t()>;
  // The limit in bits per second; 0 or less means no limit (a limit of 0
  // could never be met and would stop every sender for good).
  using TLimitSource = std::function<int64_t()>;

  static constexpr int64_t WindowMs = 5000;
  // A window this old no longer holds senders back, whatever it holds (a
  // burst of several senders, or a limit lowered since): no sender waits
  // longer than this.
  static constexpr int64_t StaleWindowMs = 2 * WindowMs;
  // Longest single wait before the rate is computed again, so that a sender
  // is never stuck even if nobody reports traffic or wakes it.
  static constexpr int64_t LongestWaitMs = 1000;

  TBandwidthLimiter(TClock clock, TLimitSource limit);
  // The clock of real use: milliseconds of the monotonic clock.
  static int64_t MonotonicMs();
  ~TBandwidthLimiter();
  TBandwidthLimiter(const TBandwidthLimiter &) = delete;
  TBandwidthLimiter &operator=(const TBandwidthLimiter &) = delete;

  void AddOutputBytes(uint32_t byteCount);
  // Returns once the rate is at or below the limit. Waits are cancellation
  // points (a killed scan leaves here with the lock released).
  void WaitForBandwidth();
  // Wakes waiting senders when time has passed since the window began and
  // the rate is within the limit; true when it did.
  bool CheckBandwidth();

  // The rate test: no time elapsed counts as above any limit.
  static bool IsAboveLimit(uint32_t bits, int64_t elapsedMs, int64_t limitBitsPerSecond);
  // How long from now until bits over the window fall to the limit (0 when
  // they already have).
  static int64_t MsUntilWithinLimit(uint32_t bits, int64_t elapsedMs, int64_t limitBitsPerSecond);

  bool IsRateAboveLimit();
  uint32_t GetOutputBits();
  int64_t GetWindowStart();

 private:
  bool IsCurrentRateAboveLimit(int64_t elapsedMs) const;
  double RateOver(int64_t elapsedMs) const;
  void LogState(int64_t elapsedMs) const;
  void WaitUpTo(int64_t milliseconds);

  TClock Now;
  TLimitSource Limit;
  // RateCondition: the mutex guards the two fields below.
  pthread_mutex_t RateMutex;
  pthread_cond_t RateCondition;
  uint32_t OutputBits = 0;
  int64_t WindowStart = 0;
  bool Started = false;  // no window yet
};
