#include "scan/DeviceShare.h"

#include <algorithm>

#include "base/Locker.h"

TDeviceShare::TDeviceShare(size_t threadCount)
    : Threads(threadCount), PerDevice(std::max<size_t>(threadCount / 4, 1)) {}

bool TDeviceShare::TryStart(uint64_t deviceId) {
  TLocker guard(Lock);
  if (deviceId != 0) {
    const auto found = Running.find(deviceId);
    const size_t held = found == Running.end() ? 0 : found->second;
    if (held != 0 && (held >= PerDevice || 2 * Busy >= Threads))
      return false;
    ++Running[deviceId];
  }
  ++Busy;
  return true;
}

void TDeviceShare::Finish(uint64_t deviceId) {
  TLocker guard(Lock);
  if (Busy > 0)
    --Busy;
  if (deviceId == 0)
    return;
  const auto found = Running.find(deviceId);
  if (found != Running.end() && --found->second == 0)
    Running.erase(found);
}

size_t TDeviceShare::GetRunning(uint64_t deviceId) const {
  TLocker guard(Lock);
  const auto found = Running.find(deviceId);
  return found == Running.end() ? 0 : found->second;
}

size_t TDeviceShare::GetBusy() const {
  TLocker guard(Lock);
  return Busy;
}
