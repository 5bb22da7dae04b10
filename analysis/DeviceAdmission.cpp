/*
 * Admit decides by how full the table is and, between nine tenths of the bound and the bound, by
 * whether the key was refused once before; each refusal is counted, and Report writes that count
 * and resets it at most once per interval.
 */
#include "analysis/DeviceAdmission.h"

#include "base/Log.h"

bool TDeviceAdmission::Admit(uint64_t key, size_t count, size_t bound, time_t now) {
  // For bound 1000 this is 900: counts up to 899 pass, 900 to 999 need a second sighting, and 1000
  // or more never pass.
  const size_t nearlyFull = bound - bound / 10;
  bool admitted = count < nearlyFull;
  if (!admitted && count < bound) {
    // Seen before: it comes back, so it is a device and no passing forgery.
    admitted = SeenOnce.erase(key) != 0;
    if (!admitted) {
      if (SeenOnce.size() >= MaxRemembered)
        SeenOnce.clear();
      SeenOnce.insert(key);
    }
  }
  if (admitted)
    return true;
  ++LeftOut;
  ++LeftOutTotal;
  if (now - LastReport >= ReportIntervalSeconds)
    Report(count, bound, now);
  return false;
}

void TDeviceAdmission::Report(size_t count, size_t bound, time_t now) {
  if (count >= bound)
    ConsoleMessage(
        "Device table is full (%zu devices, max_devices=%zu): %llu new devices left out since the last report.\n",
        count, bound, static_cast<unsigned long long>(LeftOut));
  else
    ConsoleMessage(
        "Device table is nearly full (%zu devices, max_devices=%zu): %llu new devices seen only once left "
        "out since the last report.\n",
        count, bound, static_cast<unsigned long long>(LeftOut));
  LeftOut = 0;
  LastReport = now;
}
