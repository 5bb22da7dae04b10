// The paced queue of devices to classify. A burst of new devices (a flood of
// forged DHCP requests, a large segment at start-up) must not become a burst
// of requests to the service: devices wait here, one entry per device, and
// leave at most `rate` a second (a token bucket that holds a second's worth).
// A device asked for again while it waits keeps its one place; its request
// is built when it leaves, so it carries the newest evidence. The queue is
// bounded: a device that finds it full is left out (the periodic pass over
// unclassified devices takes it later), said in the log once per interval.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <vector>

class TNetworkDevice;

class TClassificationPacer {
 public:
  using TClockMs = std::function<int64_t()>;  // milliseconds, steady
  static constexpr int64_t ReportIntervalMs = 60000;

  // clock: the steady clock when empty.
  TClassificationPacer(int perSecond, size_t capacity, TClockMs clock = {});
  TClassificationPacer(const TClassificationPacer &) = delete;
  TClassificationPacer &operator=(const TClassificationPacer &) = delete;

  // Queues the device unless it waits already; false when the queue is full.
  bool Post(TNetworkDevice *device);
  // The devices whose turn has come, oldest first.
  std::vector<TNetworkDevice *> TakeDue();
  size_t GetWaiting() const;
  uint64_t GetLeftOut() const;

 private:
  void Refill(int64_t now);

  const double PerMs;
  const double Burst;
  const size_t Capacity;
  TClockMs Clock;
  mutable std::mutex Lock;
  std::deque<TNetworkDevice *> Waiting;
  std::unordered_set<TNetworkDevice *> Queued;
  double Tokens;
  int64_t LastRefill;
  uint64_t LeftOut = 0;  // since the last report
  uint64_t LeftOutTotal = 0;
  int64_t LastReport;
};
