// One device as the device store keeps it: what the engine needs to show a
// known device at once after a restart (addresses, name, classifications,
// history, times) and a readable summary of its evidence. The evidence
// itself is learnt anew from the device's traffic and scans.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "devices/Classification.h"
#include "devices/DeviceHistory.h"
#include "net/IPAddress.h"
#include "net/MacAddress.h"

class TNetworkDevice;

struct TStoredDevice {
  // The store's key: the hardware address ("00:11:22:33:44:55"), or
  // "ip:198.18.1.20" for a device known without one.
  std::string Key;
  TMacAddress Mac;
  TIPAddress IPAddress;
  std::string Name;   // the name it goes by (DeviceName)
  std::string Class;  // of its best classification
  bool Local = false;
  time_t FirstSeen = 0;
  time_t LastSeen = 0;
  time_t LastScan = 0;
  std::string Evidence;                          // the evidence listing of `device detail`
  std::vector<TClassification> Classifications;  // best first
  TDeviceHistory History;

  static std::string KeyOf(const TMacAddress &mac, const TIPAddress &address);
  // Reads the device under its own locks (the history as the device has it).
  static TStoredDevice FromDevice(const TNetworkDevice &device);
  // A device record holding this one's addresses, times, classifications
  // and history, marked restored; the caller owns it.
  TNetworkDevice *MakeDevice() const;

  bool operator==(const TStoredDevice &other) const;
};
