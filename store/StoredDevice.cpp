/*
 * Converts between a live network device and the record the store keeps. FromDevice snapshots the
 * device's addresses, name, times, evidence text, classifications and history. MakeDevice builds a
 * new heap device from a record. operator== compares every field, but compares classifications
 * only by score and attributes.
 */
#include "store/StoredDevice.h"

#include <stdexcept>

#include "devices/DeviceName.h"
#include "devices/NetworkDevice.h"

// A set MAC wins even when an address is known too, so a device keeps the same key while its IP
// address changes.
std::string TStoredDevice::KeyOf(const TMacAddress &mac, const TIPAddress &address) {
  return mac.IsSet() ? mac.ToString() : "ip:" + address.ToString();
}

TStoredDevice TStoredDevice::FromDevice(const TNetworkDevice &device) {
  TStoredDevice stored;
  stored.Mac = device.GetMacAddress();
  stored.IPAddress = device.GetIPAddress();
  stored.Key = KeyOf(stored.Mac, stored.IPAddress);
  stored.Name = DeviceName(device);
  stored.Local = device.IsLocal();
  stored.FirstSeen = device.GetFirstSeen();
  stored.LastSeen = device.GetLastSeen();
  stored.LastScan = device.GetLastScanTime();
  stored.Evidence = device.GetEvidenceText();
  // The count is read once. If the device's classifications shrink before every index is read,
  // GetClassification throws out_of_range, and the record keeps the ones read so far.
  const size_t count = device.GetClassificationCount();
  for (size_t index = 0; index < count; ++index) {
    try {
      stored.Classifications.push_back(device.GetClassification(index));
    } catch (const std::out_of_range &) {
      break;  // cleared meanwhile by a new answer: the next pass has it
    }
  }
  // Class comes from the first classification's "class" attribute and stays empty when there is
  // none.
  if (!stored.Classifications.empty())
    stored.Class = stored.Classifications.front().GetAttribute("class");
  stored.History = device.GetHistory();
  return stored;
}

TNetworkDevice *TStoredDevice::MakeDevice() const {
  // A record with an IP address builds an address device and then attaches its MAC; one without is
  // built from the MAC alone, and Local is not used.
  auto *device = IPAddress.IsSet() ? new TNetworkDevice(IPAddress, Local) : new TNetworkDevice(Mac);
  if (IPAddress.IsSet())
    device->SetMacAddress(Mac);
  device->MarkFirstSeen(FirstSeen);
  device->MarkSeen(LastSeen);
  device->SetScanSummary(0, LastScan);
  // Name, Class and Evidence are not handed to the device.
  for (const TClassification &classification : Classifications)
    device->AddClassification(classification);
  device->SetHistory(History);
  device->SetRestored();
  return device;
}

bool TStoredDevice::operator==(const TStoredDevice &other) const {
  // Only Score and Attributes are compared, so classifications differing in anything else count as
  // equal.
  if (Classifications.size() != other.Classifications.size())
    return false;
  for (size_t index = 0; index < Classifications.size(); ++index)
    if (Classifications[index].Score != other.Classifications[index].Score ||
        Classifications[index].Attributes != other.Classifications[index].Attributes)
      return false;
  return Key == other.Key && Mac == other.Mac && IPAddress == other.IPAddress && Name == other.Name &&
         Class == other.Class && Local == other.Local && FirstSeen == other.FirstSeen && LastSeen == other.LastSeen &&
         LastScan == other.LastScan && Evidence == other.Evidence && History == other.History;
}
