// Turns successive views of the devices (one per inventory pass) into
// events: compares each device with what it was at the previous pass, by
// store key. No threads, no clock of its own: the caller says what time it
// is, so a table of cases tests every kind.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "store/InventoryEvent.h"
#include "store/StoredDevice.h"

class TEventDetector {
 public:
  explicit TEventDetector(time_t goneAfterSeconds) : GoneAfter(goneAfterSeconds) {}

  // A device known before this run (from the store): no event now; it is
  // counted gone already when it was last seen longer ago than the set time.
  void Know(const TStoredDevice &device, time_t now);
  // The events of device as it is now against its previous view: new,
  // address, name, class, back.
  std::vector<TInventoryEvent> Observe(const TStoredDevice &device, time_t now);
  // Gone events of the devices not seen for the set time, once per absence.
  std::vector<TInventoryEvent> CheckGone(time_t now);
  // A device's key changed (it got its hardware address): its view moves.
  void Rename(const std::string &oldKey, const std::string &newKey);
  void Forget(const std::string &key) { Views.erase(key); }

 private:
  struct TView {
    std::string Mac, IP, Name, Class;
    time_t LastSeen = 0;
    bool Gone = false;
  };
  static TView ViewOf(const TStoredDevice &device);
  static TInventoryEvent EventOf(TInventoryEvent::TKind kind, const TView &view, time_t now);

  time_t GoneAfter;
  std::map<std::string, TView> Views;
};
