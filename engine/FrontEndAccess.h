// What a front end (the window) reads of the running engine: the device
// table, one device's display values and the scan counters. Every call takes
// the locks of what it reads and holds none on return, so the front end can
// call them from its own thread at any time while the engine runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

class TNetworkDevice;

// The display values of one device, read fresh for each use.
struct TDeviceDetail {
  std::string IPText;
  std::string MacText;
  std::string VendorText;  // of the best classification; empty when unclassified
  std::string ModelText;
  std::string ClassText;
  int32_t Score = 0;       // 0 when unclassified
  std::string NameText{};  // the name it goes by (DeviceName); "" when none
  // First seen by this run rather than restored from the device store: a
  // device new on the network. FirstSeen says since when it is known.
  bool IsNew = false;
  time_t FirstSeen = 0;

  bool operator==(const TDeviceDetail &) const = default;
};

// The four counters of the window's status group.
struct TScanStatusCounts {
  uint32_t AddressesScanned = 0;  // addresses the ARP and ping sweeps sent to
  size_t DevicesFound = 0;
  size_t ThreadsActive = 0;  // scanning threads running a request
  size_t PendingProbes = 0;  // queued scan requests plus the running ones

  bool operator==(const TScanStatusCounts &) const = default;
};

// Reads a device under its own locks. The best classification is the first
// one; a list cleared meanwhile by a new answer counts as unclassified.
TDeviceDetail GetDeviceDetail(const TNetworkDevice &device);

// The engine's device table; 0 and null while the engine is not running.
size_t GetDeviceCount();
TNetworkDevice *GetDevice(size_t index);  // null past the end
TScanStatusCounts GetScanStatus();
