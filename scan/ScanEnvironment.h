// What the probes need from the rest of the engine: the sniffer (its capture
// handle carries every injected frame and its packet-queue registration lets
// a probe listen for answers), the device table (the promiscuous-mode test
// avoids addresses that devices use) and the analysis manager's find-or-create
// operation (the nmap scan stores its fingerprint on the device itself).
// The engine sets them at start-up, before any scanning thread runs, and
// clears them at shutdown after the scanning threads have ended.
#pragma once

#include <atomic>
#include <functional>

#include <string>

#include "config/IPAddress.h"
#include "config/MacAddress.h"

class TDeviceManager;
class TNetworkDevice;
class TSniffThread;

class TScanEnvironment {
 public:
  using TAddDeviceByIP = std::function<TNetworkDevice *(const TIPAddress &)>;

  static void SetSniffer(TSniffThread *sniffer) { Sniffer.store(sniffer); }
  // Null while no capture is open: probes then send and hear nothing.
  static TSniffThread *GetSniffer() { return Sniffer.load(); }

  static void SetDeviceManager(TDeviceManager *devices) { Devices.store(devices); }
  static TDeviceManager *GetDeviceManager() { return Devices.load(); }

  // Set before the scanning threads start; not changed while they run.
  static void SetAddDeviceByIP(TAddDeviceByIP addDevice);
  // The device of a home address (found or created), or null.
  static TNetworkDevice *AddDeviceByIP(const TIPAddress &address);

  // The capture adapter's MAC and name; raise when no adapter is selected
  // (the MAC itself raises as the adapter's accessors do).
  static TMacAddress GetAdapterMac();
  static std::string GetAdapterName();

 private:
  static std::atomic<TSniffThread *> Sniffer;
  static std::atomic<TDeviceManager *> Devices;
  static TAddDeviceByIP AddDevice;
};
