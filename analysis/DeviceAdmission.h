// The bound on the device table (max_devices). Devices are never removed
// (readers walk the table by index), so the bound decides who gets in: any
// new device until nine tenths of the bound are taken, then only
// a device seen a second time (a flood of addresses each sent once, as
// forged DHCP requests are, cannot fill the rest), and none once it is full.
// What is left out is said in the log once per interval, not per frame.
//
// Not locked: the analysis manager calls it under its discovery lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <unordered_set>

class TDeviceAdmission {
 public:
  static constexpr time_t ReportIntervalSeconds = 60;
  // The most first sightings remembered while the table is nearly full;
  // forgotten all at once when reached.
  static constexpr size_t MaxRemembered = 65536;

  // Whether a new device (key: its hardware address, else its IP address)
  // may join a table of count devices bounded by bound, at now.
  bool Admit(uint64_t key, size_t count, size_t bound, time_t now);

  uint64_t GetLeftOut() const { return LeftOutTotal; }

 private:
  void Report(size_t count, size_t bound, time_t now);

  std::unordered_set<uint64_t> SeenOnce;
  uint64_t LeftOut = 0;  // since the last report
  uint64_t LeftOutTotal = 0;
  time_t LastReport = 0;
};
