/*
 * Keeps a token bucket and a waiting list under one lock. Post appends a device at most once, with
 * Queued mirroring Waiting so that repeats are found without a scan. TakeDue refills tokens from
 * the clock and then releases one device per whole token, oldest first.
 */
#include "classify/ClassificationPacer.h"

#include <algorithm>
#include <chrono>

#include "base/Locker.h"
#include "base/Log.h"

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Rates below one become one. With perSecond 10, PerMs is 0.01 and Burst is 10, so the bucket
// starts full and lets ten devices through at once. LastReport starts one interval back so that
// the first overflow is logged straight away.
TClassificationPacer::TClassificationPacer(int perSecond, size_t capacity, TClockMs clock)
    : PerMs(std::max(perSecond, 1) / 1000.0),
      Burst(std::max(perSecond, 1)),
      Capacity(std::max<size_t>(capacity, 1)),
      Clock(clock ? std::move(clock) : TClockMs(SteadyMs)),
      Tokens(Burst),
      LastRefill(Clock()),
      LastReport(LastRefill - ReportIntervalMs) {}

bool TClassificationPacer::Post(TNetworkDevice *device) {
  if (device == nullptr)
    return false;
  TLocker guard(Lock);
  if (Queued.count(device) != 0)
    return true;  // its place is kept; the evidence is read when it leaves
  if (Waiting.size() < Capacity) {
    Waiting.push_back(device);
    Queued.insert(device);
    return true;
  }
  ++LeftOut;
  ++LeftOutTotal;
  const int64_t now = Clock();
  if (now - LastReport >= ReportIntervalMs) {
    ConsoleMessage(
        "Classification queue is full (%zu devices waiting): %llu devices left out since the last report; "
        "they are classified later.\n",
        Waiting.size(), static_cast<unsigned long long>(LeftOut));
    LeftOut = 0;
    LastReport = now;
  }
  return false;
}

void TClassificationPacer::Refill(int64_t now) {
  if (now > LastRefill)
    Tokens = std::min(Burst, Tokens + static_cast<double>(now - LastRefill) * PerMs);
  LastRefill = now;
}

std::vector<TNetworkDevice *> TClassificationPacer::TakeDue() {
  std::vector<TNetworkDevice *> due;
  TLocker guard(Lock);
  Refill(Clock());
  // Fractional tokens carry over, so 2.5 tokens release two devices and leave 0.5 for the next
  // call.
  while (!Waiting.empty() && Tokens >= 1.0) {
    due.push_back(Waiting.front());
    Queued.erase(Waiting.front());
    Waiting.pop_front();
    Tokens -= 1.0;
  }
  return due;
}

size_t TClassificationPacer::GetWaiting() const {
  TLocker guard(Lock);
  return Waiting.size();
}

uint64_t TClassificationPacer::GetLeftOut() const {
  TLocker guard(Lock);
  return LeftOutTotal;
}
