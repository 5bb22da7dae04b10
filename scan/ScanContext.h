// What the probes need from the rest of the engine: the sniffer (its capture
// handle carries every injected frame and its packet-queue registration lets
// a probe listen for answers), the device table (the promiscuous-mode test
// avoids addresses that devices use) and the capture adapter. The engine
// makes one at start-up and hands it to every scanning thread; a probe
// reaches it through the thread that runs it. What a probe finds goes back
// in its result, never into the device table.
#pragma once

#include <atomic>
#include <string>

#include "net/MacAddress.h"

class TDeviceManager;
class TSniffThread;

class TScanContext {
 public:
  // Nothing to send through and no device table: probes send and hear nothing.
  TScanContext() = default;
  TScanContext(TSniffThread *sniffer, TDeviceManager *devices) : Sniffer(sniffer), Devices(devices) {}

  // Null while no capture is open, and after Detach.
  TSniffThread *GetSniffer() const { return Sniffer.load(); }
  TDeviceManager *GetDeviceManager() const { return Devices.load(); }
  // At shutdown, before the sniffer and the device table go: a killed probe
  // that has not ended yet then sends and looks up nothing.
  void Detach() {
    Sniffer.store(nullptr);
    Devices.store(nullptr);
  }

  // The capture adapter's MAC and name; raise when no adapter is selected
  // (the MAC itself raises as the adapter's accessors do).
  TMacAddress GetAdapterMac() const;
  std::string GetAdapterName() const;

  // The context of threads made without one.
  static const TScanContext &None();

 private:
  std::atomic<TSniffThread *> Sniffer{nullptr};
  std::atomic<TDeviceManager *> Devices{nullptr};
};
