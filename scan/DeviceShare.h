// How many scanning threads one device may hold at once. Every device may
// hold one; a second (up to a quarter of the threads) only while at least
// half of them are idle. Devices that answer slowly, or slowly on purpose,
// then hold one thread each at most while others wait, and a device that
// comes along meanwhile is probed beside them in its normal time.
// Requests for no device (the network sweeps) always start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

class TDeviceShare {
 public:
  explicit TDeviceShare(size_t threadCount);
  TDeviceShare(const TDeviceShare &) = delete;
  TDeviceShare &operator=(const TDeviceShare &) = delete;

  // Whether a request of the device (id 0: of none) may start now; when it
  // may, it is counted as running until Finish.
  bool TryStart(uint64_t deviceId);
  void Finish(uint64_t deviceId);

  size_t GetRunning(uint64_t deviceId) const;
  size_t GetBusy() const;

 private:
  const size_t Threads;
  const size_t PerDevice;
  mutable std::mutex Lock;
  size_t Busy = 0;
  std::unordered_map<uint64_t, size_t> Running;  // by device id, only devices running something
};
