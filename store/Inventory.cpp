#include "store/Inventory.h"

#include <algorithm>
#include <stdexcept>

#include "base/Log.h"
#include "devices/DeviceManager.h"
#include "devices/DeviceName.h"
#include "devices/NetworkDevice.h"

TInventory::TInventory(TSettings settings) : Settings(std::move(settings)), Detector(Settings.GoneAfterSeconds) {}

size_t TInventory::Restore(time_t now, const std::function<bool(const TStoredDevice &)> &keep) {
  LastPrune = now;
  if (!Settings.Store)
    return 0;
  const size_t pruned = Settings.Store->Prune(now - Settings.RetentionSeconds);
  if (pruned > 0)
    ConsoleMessage("Removed %zu devices not seen for %lld days from the device store.\n", pruned,
                   static_cast<long long>(Settings.RetentionSeconds / 86400));
  size_t added = 0;
  for (const TStoredDevice &stored : Settings.Store->Load()) {
    if (keep && !keep(stored))
      continue;
    TNetworkDevice *device = stored.MakeDevice();
    Settings.Devices->AddDevice(device);
    KeyById[device->GetId()] = stored.Key;
    Histories[stored.Key] = stored.History;
    Written[stored.Key] = stored;
    Detector.Know(stored, now);
    ++added;
  }
  return added;
}

// The records by key; a record whose key changed since the last pass (it
// got its hardware address) takes its history and view along, and its old
// key is removed from the store unless another record still holds it.
TInventory::TGroups TInventory::GroupByKey(std::vector<std::string> &removedKeys) {
  TGroups groups;
  std::vector<std::pair<std::string, std::string>> renamed;
  const size_t count = Settings.Devices->GetDeviceCount();
  for (size_t index = 0; index < count; ++index) {
    TNetworkDevice *device = Settings.Devices->GetDevice(index);
    if (device == nullptr)
      continue;
    const std::string key = TStoredDevice::KeyOf(device->GetMacAddress(), device->GetIPAddress());
    groups[key].push_back(device);
    std::string &previous = KeyById[device->GetId()];
    if (!previous.empty() && previous != key)
      renamed.emplace_back(previous, key);
    previous = key;
  }
  for (const auto &[oldKey, newKey] : renamed) {
    if (groups.count(oldKey) != 0)
      continue;
    Detector.Rename(oldKey, newKey);
    auto history = Histories.find(oldKey);
    if (history != Histories.end()) {
      TDeviceHistory &merged = Histories[newKey];
      for (const auto kind : {TDeviceHistory::TKind::Address, TDeviceHistory::TKind::Name})
        for (const auto &entry : history->second.Get(kind))
          merged.Restore(kind, entry);
      Histories.erase(oldKey);
    }
    auto written = Written.find(oldKey);
    if (written != Written.end() && Written.count(newKey) == 0) {
      // The new key starts from what the old one had, so an unchanged
      // evidence summary is not lost and first-seen stays the earliest.
      Written[newKey] = written->second;
      Written[newKey].Key = "";  // differs from anything described: written at this pass
    }
    Written.erase(oldKey);
    removedKeys.push_back(oldKey);
  }
  return groups;
}

// The stored form of a key's records: the record seen last describes it,
// the first sighting is the earliest of all, the history holds every
// record's addresses and names.
TStoredDevice TInventory::Describe(const std::string &key, const std::vector<TNetworkDevice *> &records) {
  TDeviceHistory &history = Histories[key];
  TNetworkDevice *latest = records.front();
  time_t firstSeen = records.front()->GetFirstSeen();
  for (TNetworkDevice *record : records) {
    const time_t seen = record->GetLastSeen();
    if (seen > latest->GetLastSeen())
      latest = record;
    firstSeen = std::min(firstSeen, record->GetFirstSeen());
    const TIPAddress address = record->GetIPAddress();
    if (address.IsSet())
      history.Note(TDeviceHistory::TKind::Address, address.ToString(), seen);
    history.Note(TDeviceHistory::TKind::Name, AnnouncedName(*record), seen);
  }
  for (TNetworkDevice *record : records)
    if (!(record->GetHistory() == history))
      record->SetHistory(history);
  TStoredDevice stored = TStoredDevice::FromDevice(*latest);
  stored.Key = key;
  stored.FirstSeen = firstSeen;
  auto written = Written.find(key);
  if (written != Written.end()) {
    stored.FirstSeen = std::min(stored.FirstSeen, written->second.FirstSeen);
    // A restored record holds only its addresses as evidence until it is
    // seen again: the stored summary stays until then.
    if (latest->IsRestored() && stored.LastSeen <= written->second.LastSeen)
      stored.Evidence = written->second.Evidence;
  }
  return stored;
}

void TInventory::Pass(time_t now) {
  std::vector<std::string> removedKeys = std::move(PendingRemovals);
  PendingRemovals.clear();
  const TGroups groups = GroupByKey(removedKeys);
  std::vector<TStoredDevice> changed;
  for (const auto &[key, records] : groups) {
    TStoredDevice stored = Describe(key, records);
    Publish(Detector.Observe(stored, now));
    auto written = Written.find(key);
    if (written == Written.end() || !(written->second == stored))
      changed.push_back(std::move(stored));
  }
  Publish(Detector.CheckGone(now));
  Store(changed, removedKeys);
  if (now - LastPrune >= PrunePeriod)
    Prune(now);
  if (Settings.Events)
    Settings.Events->Tick(now);
}

void TInventory::Publish(const std::vector<TInventoryEvent> &events) {
  if (!Settings.Events)
    return;
  for (const TInventoryEvent &event : events)
    Settings.Events->Publish(event);
}

void TInventory::Store(const std::vector<TStoredDevice> &changed, std::vector<std::string> &removedKeys) {
  if (!Settings.Store) {
    for (const TStoredDevice &device : changed)
      Written[device.Key] = device;
    return;
  }
  try {
    Settings.Store->Write(changed, removedKeys);
  } catch (const std::runtime_error &error) {
    // Nothing is marked written: the next pass tries the same again.
    if (WriteFailures++ == 0)
      ConsoleError("Cannot write the device store %s: %s; retrying every second.\n", Settings.Store->GetPath().c_str(),
                   error.what());
    PendingRemovals = std::move(removedKeys);
    return;
  }
  if (WriteFailures > 0)
    ConsoleMessage("The device store %s is written again.\n", Settings.Store->GetPath().c_str());
  WriteFailures = 0;
  for (const TStoredDevice &device : changed)
    Written[device.Key] = device;
}

void TInventory::Prune(time_t now) {
  LastPrune = now;
  if (!Settings.Store)
    return;
  try {
    Settings.Store->Prune(now - Settings.RetentionSeconds);
  } catch (const std::runtime_error &error) {
    ConsoleError("Cannot prune the device store %s: %s\n", Settings.Store->GetPath().c_str(), error.what());
  }
}
