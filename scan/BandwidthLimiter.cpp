#include "scan/BandwidthLimiter.h"

#include <limits>

#include "agent/Locker.h"
#include "agent/Log.h"
#include "config/AgentConfig.h"

TBandwidthLimiter::TBandwidthLimiter(TClock clock, TLimitSource limit) : Now(std::move(clock)), Limit(std::move(limit)) {}

bool TBandwidthLimiter::IsAboveLimit(uint32_t bits, int64_t elapsedSeconds, int64_t limitBitsPerSecond) {
  // A limit of 0 could never be met: the senders would wait for ever.
  if (limitBitsPerSecond <= 0)
    return false;
  if (elapsedSeconds <= 0)
    return true;
  return static_cast<double>(bits) / static_cast<double>(elapsedSeconds) > static_cast<double>(limitBitsPerSecond);
}

double TBandwidthLimiter::RateOver(int64_t elapsedSeconds) const {
  if (elapsedSeconds <= 0)
    return std::numeric_limits<double>::infinity();
  return static_cast<double>(OutputBits) / static_cast<double>(elapsedSeconds);
}

void TBandwidthLimiter::LogState(int64_t elapsedSeconds) const {
  KV_LOG(DEBUG_SCAN, "_OutputBits is %d.\n", static_cast<int>(OutputBits));
  KV_LOG(DEBUG_SCAN, "Time difference is %d.\n", static_cast<int>(elapsedSeconds));
}

void TBandwidthLimiter::AddOutputBytes(uint32_t byteCount) {
  const uint32_t bits = byteCount * 8;
  bool withinLimit;
  {
    TLocker guard(RateCondition);
    const int64_t now = Now();
    const int64_t elapsed = now - WindowStart;
    if (elapsed < WindowSeconds) {
      OutputBits += bits;
      KV_LOG(DEBUG_SCAN, "Adding %d to _OutputBits. Rate is %f bps.\n", static_cast<int>(bits), RateOver(elapsed));
    } else {
      OutputBits = bits;
      WindowStart = now - 1;
    }
    withinLimit = !IsAboveLimit(OutputBits, elapsed, Limit());
  }
  if (withinLimit)
    RateCondition.Broadcast();
}

void TBandwidthLimiter::WaitForBandwidth() {
  TLocker guard(RateCondition);
  int64_t elapsed = Now() - WindowStart;
  LogState(elapsed);
  while (IsAboveLimit(OutputBits, elapsed, Limit())) {
    KV_LOG(DEBUG_SCAN, "Rate is greater than the configured maximum (%f > %f).... waiting.\n", RateOver(elapsed),
           static_cast<double>(Limit()));
    RateCondition.TimedWait(RecheckSeconds);
    elapsed = Now() - WindowStart;
    LogState(elapsed);
  }
  KV_LOG(DEBUG_SCAN, "Rate is less than or equal to the configured maximum (%f <= %f).... continuing.\n",
         RateOver(elapsed), static_cast<double>(Limit()));
}

bool TBandwidthLimiter::CheckBandwidth() {
  {
    TLocker guard(RateCondition);
    const int64_t now = Now();
    if (now == WindowStart || IsAboveLimit(OutputBits, now - WindowStart, Limit()))
      return false;
  }
  RateCondition.Broadcast();
  return true;
}

uint32_t TBandwidthLimiter::GetOutputBits() {
  TLocker guard(RateCondition);
  return OutputBits;
}

int64_t TBandwidthLimiter::GetWindowStart() {
  TLocker guard(RateCondition);
  return WindowStart;
}

TBandwidthLimiter &OutputLimiter() {
  static TBandwidthLimiter limiter([] { return static_cast<int64_t>(time(nullptr)); },
                                   [] { return GlobalConfig.GetBandwidthLimit(); });
  return limiter;
}

void AddOutputBytes(uint32_t byteCount) { OutputLimiter().AddOutputBytes(byteCount); }
void WaitForBandwidth() { OutputLimiter().WaitForBandwidth(); }
bool CheckBandwidth() { return OutputLimiter().CheckBandwidth(); }
