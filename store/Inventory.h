// The engine's memory of its devices between runs and its news about them.
// At start Restore puts the stored devices into the device table (with
// their classifications and history, marked restored; their scans follow
// the usual schedule: a device is rescanned when it is seen again and its
// last scan is a day old). Then a pass every second (InventoryThread):
//   - notes each device's address and name in its history;
//   - compares each device with the previous pass and publishes events;
//   - writes the devices that changed to the store in one transaction, so a
//     kill loses at most the changes of the last second;
//   - once an hour removes from the store the devices not seen for the
//     retention time.
// Devices are kept by hardware address: two records of one MAC (the engine
// makes a second when a device shows up at another address) are one stored
// device, described by the record seen last, so its change of address is
// an address event and a line of its history.
//
// Not thread-safe: one thread calls Restore, then Pass.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/DeviceStore.h"
#include "store/EventDetector.h"
#include "store/EventOutput.h"

class TDeviceManager;
class TNetworkDevice;

class TInventory {
 public:
  struct TSettings {
    TDeviceManager *Devices = nullptr;
    std::unique_ptr<TDeviceStore> Store;   // null: nothing is remembered
    std::unique_ptr<TEventOutput> Events;  // null: events are not published
    time_t RetentionSeconds = 90 * 86400;
    time_t GoneAfterSeconds = 3600;
  };
  static constexpr time_t PrunePeriod = 3600;

  explicit TInventory(TSettings settings);

  // Prunes the store, then adds its devices to the device table, leaving
  // out those keep refuses (a device outside today's home networks).
  // Returns how many were added.
  size_t Restore(time_t now, const std::function<bool(const TStoredDevice &)> &keep = {});
  // One pass (see above). A failed write is reported and retried next pass.
  void Pass(time_t now);

  const TDeviceStore *GetStore() const { return Settings.Store.get(); }
  size_t GetWriteFailures() const { return WriteFailures; }

 private:
  using TGroups = std::map<std::string, std::vector<TNetworkDevice *>>;
  TGroups GroupByKey(std::vector<std::string> &removedKeys);
  TStoredDevice Describe(const std::string &key, const std::vector<TNetworkDevice *> &records);
  void Publish(const std::vector<TInventoryEvent> &events);
  void Store(const std::vector<TStoredDevice> &changed, std::vector<std::string> &removedKeys);
  void Prune(time_t now);

  TSettings Settings;
  TEventDetector Detector;
  std::map<uint64_t, std::string> KeyById;          // each record's key at the last pass
  std::map<std::string, TDeviceHistory> Histories;  // by key
  std::map<std::string, TStoredDevice> Written;     // as last stored, by key
  std::vector<std::string> PendingRemovals;         // keys whose removal failed
  time_t LastPrune = 0;
  size_t WriteFailures = 0;
};
