#include "scan/BandwidthLimiter.h"

#include <ctime>
#include <limits>

#include "base/Locker.h"
#include "base/Log.h"
#include "scan/CancellationWindow.h"

int64_t TBandwidthLimiter::MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

TBandwidthLimiter::TBandwidthLimiter(TClock clock, TLimitSource limit)
    : Now(std::move(clock)), Limit(std::move(limit)) {
  pthread_mutex_init(&RateMutex, nullptr);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&RateCondition, &attributes);
  pthread_condattr_destroy(&attributes);
}

TBandwidthLimiter::~TBandwidthLimiter() {
  pthread_cond_destroy(&RateCondition);
  pthread_mutex_destroy(&RateMutex);
}

bool TBandwidthLimiter::IsAboveLimit(uint32_t bits, int64_t elapsedMs, int64_t limitBitsPerSecond) {
  if (limitBitsPerSecond <= 0)
    return false;
  if (elapsedMs <= 0)
    return true;
  return static_cast<double>(bits) * 1000.0 / static_cast<double>(elapsedMs) > static_cast<double>(limitBitsPerSecond);
}

int64_t TBandwidthLimiter::MsUntilWithinLimit(uint32_t bits, int64_t elapsedMs, int64_t limitBitsPerSecond) {
  if (!IsAboveLimit(bits, elapsedMs, limitBitsPerSecond))
    return 0;
  // Smallest whole millisecond count at which bits / elapsed <= limit.
  const int64_t neededMs = (static_cast<int64_t>(bits) * 1000 + limitBitsPerSecond - 1) / limitBitsPerSecond;
  return neededMs > elapsedMs ? neededMs - elapsedMs : 1;
}

double TBandwidthLimiter::RateOver(int64_t elapsedMs) const {
  if (elapsedMs <= 0)
    return std::numeric_limits<double>::infinity();
  return static_cast<double>(OutputBits) * 1000.0 / static_cast<double>(elapsedMs);
}

void TBandwidthLimiter::LogState(int64_t elapsedMs) const {
  KV_LOG(DEBUG_SCAN, "_OutputBits is %d.\n", static_cast<int>(OutputBits));
  KV_LOG(DEBUG_SCAN, "Time difference is %d.\n", static_cast<int>(elapsedMs / 1000));
}

void TBandwidthLimiter::AddOutputBytes(uint32_t byteCount) {
  const uint32_t bits = byteCount * 8;
  bool withinLimit;
  {
    TLocker guard(&RateMutex);
    const int64_t now = Now();
    const int64_t elapsed = now - WindowStart;
    if (Started && elapsed < WindowMs) {
      OutputBits += bits;
      KV_LOG(DEBUG_SCAN, "Adding %d to _OutputBits. Rate is %f bps.\n", static_cast<int>(bits), RateOver(elapsed));
    } else {
      OutputBits = bits;
      WindowStart = now;
      Started = true;
    }
    withinLimit = !IsAboveLimit(OutputBits, now - WindowStart, Limit());
  }
  if (withinLimit)
    pthread_cond_broadcast(&RateCondition);
}

bool TBandwidthLimiter::IsCurrentRateAboveLimit(int64_t elapsedMs) const {
  if (!Started || elapsedMs >= StaleWindowMs)
    return false;
  return IsAboveLimit(OutputBits, elapsedMs, Limit());
}

void TBandwidthLimiter::WaitUpTo(int64_t milliseconds) {
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  const int64_t nanoseconds = deadline.tv_nsec + (milliseconds % 1000) * 1000000;
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000 + nanoseconds / 1000000000);
  deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  TCancellationWindow window;
  pthread_cond_timedwait(&RateCondition, &RateMutex, &deadline);
}

void TBandwidthLimiter::WaitForBandwidth() {
  TLocker guard(&RateMutex);
  int64_t elapsed = Now() - WindowStart;
  LogState(elapsed);
  while (IsCurrentRateAboveLimit(elapsed)) {
    KV_LOG(DEBUG_SCAN, "Rate is greater than the configured maximum (%f > %f).... waiting.\n", RateOver(elapsed),
           static_cast<double>(Limit()));
    int64_t wait = MsUntilWithinLimit(OutputBits, elapsed, Limit());
    if (wait > StaleWindowMs - elapsed)
      wait = StaleWindowMs - elapsed;
    WaitUpTo(wait < LongestWaitMs ? wait : LongestWaitMs);
    elapsed = Now() - WindowStart;
    LogState(elapsed);
  }
  KV_LOG(DEBUG_SCAN, "Rate is less than or equal to the configured maximum (%f <= %f).... continuing.\n",
         RateOver(elapsed), static_cast<double>(Limit()));
}

bool TBandwidthLimiter::CheckBandwidth() {
  {
    TLocker guard(&RateMutex);
    const int64_t now = Now();
    if (now == WindowStart || IsCurrentRateAboveLimit(now - WindowStart))
      return false;
  }
  pthread_cond_broadcast(&RateCondition);
  return true;
}

bool TBandwidthLimiter::IsRateAboveLimit() {
  TLocker guard(&RateMutex);
  return IsCurrentRateAboveLimit(Now() - WindowStart);
}

uint32_t TBandwidthLimiter::GetOutputBits() {
  TLocker guard(&RateMutex);
  return OutputBits;
}

int64_t TBandwidthLimiter::GetWindowStart() {
  TLocker guard(&RateMutex);
  return WindowStart;
}
