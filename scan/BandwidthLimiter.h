// Outgoing-bandwidth limiter shared by every probe that sends traffic. The
// traffic is measured, not predicted: the analysis manager reports every
// captured frame the agent itself sent (AddOutputBytes), and senders wait in
// WaitForBandwidth while the rate of the current window is above the limit.
// A window lasts up to 5 seconds; the first report after that starts a new
// window dated one second back, so a rate is never computed over zero time.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

#include "agent/Condition.h"

class TBandwidthLimiter {
 public:
  // Whole seconds since some fixed moment.
  using TClock = std::function<int64_t()>;
  // The limit in bits per second; 0 or less means no limit.
  using TLimitSource = std::function<int64_t()>;

  static constexpr int64_t WindowSeconds = 5;
  // How long one wait for a falling rate lasts before the rate is computed
  // again: the window ages even when nobody reports traffic.
  static constexpr unsigned RecheckSeconds = 1;

  TBandwidthLimiter(TClock clock, TLimitSource limit);
  TBandwidthLimiter(const TBandwidthLimiter &) = delete;
  TBandwidthLimiter &operator=(const TBandwidthLimiter &) = delete;

  void AddOutputBytes(uint32_t byteCount);
  // Returns once the rate is at or below the limit. The waits are timed: the
  // rate of a window falls as it ages, so a sender is never stuck here even
  // when nobody reports traffic or wakes it.
  void WaitForBandwidth();
  // Wakes waiting senders when a new second has begun and the rate is within
  // the limit; true when it did.
  bool CheckBandwidth();

  // The rate test: elapsed 0 counts as above any limit.
  static bool IsAboveLimit(uint32_t bits, int64_t elapsedSeconds, int64_t limitBitsPerSecond);

  uint32_t GetOutputBits();
  int64_t GetWindowStart();

 private:
  double RateOver(int64_t elapsedSeconds) const;
  void LogState(int64_t elapsedSeconds) const;

  TClock Now;
  TLimitSource Limit;
  TCondition RateCondition;  // its mutex guards the two fields below
  uint32_t OutputBits = 0;
  int64_t WindowStart = 0;
};

// The engine's limiter, with its limit from the configuration (bw_limit).
TBandwidthLimiter &OutputLimiter();

// The engine-wide calls: the analysis manager calls AddOutputBytes for every
// captured frame whose source MAC is the adapter's, and CheckBandwidth at
// every turn of its loop; SendFrame and the UDP scan call WaitForBandwidth.
void AddOutputBytes(uint32_t byteCount);
void WaitForBandwidth();
bool CheckBandwidth();
