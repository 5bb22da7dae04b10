#include "devices/NetworkDevice.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "base/Locker.h"
#include "base/Log.h"
#include "base/TollardUtils.h"
#include "evidence/EvidenceVocabulary.h"

namespace {

// Quotes a CSV field only when it needs it, so ordinary rows stay as they are
// while a vendor name such as "Foo, Inc." keeps its columns in place. The
// texts come from the service and, through it, from devices: one that
// begins like a formula ("=", "+", "-", "@", tab, carriage return) would be
// run by a spreadsheet opening the report, so it gets a leading "'" (shown
// as text, not evaluated) and quotes.
std::string CSVField(const std::string &raw) {
  // Control characters escaped first (a viewer of the report may be a
  // terminal); line ends and tabs are the quoting's to keep.
  const std::string text = ShownText(raw, true);
  const bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
  if (!formula && text.find_first_of(",\"\r\n") == std::string::npos)
    return text;
  std::string quoted = formula ? "\"'" : "\"";
  for (char c : text) {
    if (c == '"')
      quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

namespace {

// Ids over every device of the process (several engines may share it).
std::atomic<uint64_t> NextDeviceId{1};

}  // namespace

TNetworkDevice::TNetworkDevice(const TIPAddress &address, bool local)
    : IPAddress(address), Id(NextDeviceId.fetch_add(1)), Local(local) {
  if (address.IsIPv6())  // the engine's devices are IPv4 hosts
    throw std::runtime_error("IPv6 addresses are not supported");
  IPProtocols.set();
  AddEvidence("ip_address", TMultiTypeMapValue(address));
}

TNetworkDevice::TNetworkDevice(const TMacAddress &mac) : MacAddress(mac), Id(NextDeviceId.fetch_add(1)) {
  IPProtocols.set();
  if (mac.IsSet())
    AddEvidence("mac_address", TMultiTypeMapValue(mac));
}

// ---- Addresses ----

TIPAddress TNetworkDevice::GetIPAddress() const {
  TLocker lock(IPLock);
  return IPAddress;
}

TMacAddress TNetworkDevice::GetMacAddress() const {
  TLocker lock(MacLock);
  return MacAddress;
}

bool TNetworkDevice::IsMacLocked() const {
  TLocker lock(MacLock);
  return MacLocked;
}

void TNetworkDevice::SetIPAddress(const TIPAddress &address) {
  if (!address.IsSet())
    return;
  TLocker lock(IPLock);
  TIPAddress oldAddress = IPAddress;
  IPAddress = address;
  AddEvidence("ip_address", TMultiTypeMapValue(address));
  if (oldAddress != address)
    for (TDeviceAddressListener *listener : Listeners)
      listener->IPAddressChanged(this, oldAddress, address);
}

void TNetworkDevice::GiveUpIPAddress() {
  TLocker lock(IPLock);
  const TIPAddress oldAddress = IPAddress;
  if (!oldAddress.IsSet())
    return;
  IPAddress = TIPAddress();
  for (TDeviceAddressListener *listener : Listeners)
    listener->IPAddressChanged(this, oldAddress, IPAddress);
}

void TNetworkDevice::SetMacAddress(const TMacAddress &mac) {
  if (!mac.IsSet())
    return;
  TLocker lock(MacLock);
  if (MacLocked)
    return;
  StoreMacAddress(mac);
}

void TNetworkDevice::SetMacAddressLocked(const TMacAddress &mac) {
  if (!mac.IsSet())
    return;
  TLocker lock(MacLock);
  MacLocked = true;
  StoreMacAddress(mac);
}

// Caller holds the MAC lock.
void TNetworkDevice::StoreMacAddress(const TMacAddress &mac) {
  TMacAddress oldMac = MacAddress;
  MacAddress = mac;
  AddEvidence("mac_address", TMultiTypeMapValue(mac));
  if (oldMac != mac)
    for (TDeviceAddressListener *listener : Listeners)
      listener->MacAddressChanged(this, oldMac, mac);
}

bool TNetworkDevice::AttachAddressListener(
    TDeviceAddressListener *listener,
    const std::function<bool(const TIPAddress &, const TMacAddress &)> &registerAddresses) {
  TLocker ipLock(IPLock);
  TLocker macLock(MacLock);
  if (!registerAddresses(IPAddress, MacAddress))
    return false;
  Listeners.push_back(listener);
  return true;
}

// ---- Evidence ----

void TNetworkDevice::AddEvidence(const std::string &name, const TMultiTypeMapValue &value) {
  TLocker lock(EvidenceLock);
  AddEvidenceLocked(name, value);
}

void TNetworkDevice::AddEvidenceLocked(const std::string &name, const TMultiTypeMapValue &value) {
  // The vocabulary says whether the name holds several values and how many;
  // a name it does not declare keeps its latest value only.
  const TEvidenceForm *form = TEvidenceVocabulary::Find(name);
  auto [first, last] = Evidence.equal_range(name);
  if (form != nullptr && form->Repeats) {
    // One value per identity; a value seen again moves to the end, and
    // beyond the form's bound the oldest goes.
    auto same = std::find_if(first, last, [&](const auto &entry) { return entry.second == value; });
    if (same != last)
      Evidence.erase(same);
    else if (static_cast<size_t>(std::distance(first, last)) >= form->MaxPerDevice)
      Evidence.erase(first);
  } else {
    Evidence.erase(first, last);
  }
  // A multimap inserts after every element of an equal key.
  Evidence.emplace(name, value);
}

void TNetworkDevice::AddStringEvidence(const std::string &name, const std::string &text) {
  AddEvidence(name, TMultiTypeMapValue(text));
}

void TNetworkDevice::AddIntegerEvidence(const std::string &name, int32_t number) {
  AddEvidence(name, TMultiTypeMapValue(number));
}

void TNetworkDevice::SetPromiscuous(bool promiscuous) { AddIntegerEvidence("promiscuous", promiscuous ? 1 : 0); }

void TNetworkDevice::AddProbe(const TProbeData &probe) { AddEvidence("probe", TMultiTypeMapValue(probe)); }

void TNetworkDevice::UpdateProbeResponse(int32_t scanId, const std::string &response) {
  TLocker lock(EvidenceLock);
  auto [first, last] = Evidence.equal_range("probe");
  for (auto entry = first; entry != last; ++entry) {
    TProbeData &probe = entry->second.GetProbe();
    if (probe.ScanId == scanId)
      probe.Response = response;
  }
}

void TNetworkDevice::AddConnectedSwitch(const TSwitchData &data) {
  AddEvidence("connected_switch", TMultiTypeMapValue(data));
}

void TNetworkDevice::SetDHCPData(const TDHCPData &data) { AddEvidence("dhcp", TMultiTypeMapValue(data)); }

void TNetworkDevice::SetDiscoveryProtoData(const TDiscoveryProtoData &data) {
  AddEvidence("discovery_proto", TMultiTypeMapValue(data));
}

TNetworkDevice::TEvidenceList TNetworkDevice::GetEvidence() const {
  TLocker lock(EvidenceLock);
  return TEvidenceList(Evidence.begin(), Evidence.end());
}

void TNetworkDevice::RemoveEvidence(const std::string &name) {
  TLocker lock(EvidenceLock);
  Evidence.erase(name);
}

// ---- Ports and protocols ----

void TNetworkDevice::AddOpenTCPPort(int32_t port) {
  std::string address = GetIPAddress().ToString();  // read first: the IP lock is not nested here
  TLocker lock(OpenTCPPortLock);
  // Tested under the lock so that two threads seeing the same SYN-ACK report it once.
  if (HasOpenPort(6, port))
    return;
  AddIntegerEvidence("tcp_port", port);
  KV_LOG(DEBUG_NETWORK_DEVICE, "Added TCP port %d to %s's list of open ports.\n", port, address.c_str());
}

bool TNetworkDevice::HasIntegerEvidence(const std::string &name, int32_t number) const {
  TLocker lock(EvidenceLock);
  auto [first, last] = Evidence.equal_range(name);
  TMultiTypeMapValue wanted(number);
  return std::any_of(first, last, [&](const auto &entry) { return entry.second == wanted; });
}

bool TNetworkDevice::HasOpenPort(int ipProtocol, int32_t port) const {
  switch (ipProtocol) {
    case 6: return HasIntegerEvidence("tcp_port", port);
    case 17: return HasIntegerEvidence("udp_port", port);
    default: KV_LOG(DEBUG_NETWORK_DEVICE, "Unsupported protocol specified: %d\n", ipProtocol); return false;
  }
}

void TNetworkDevice::RemoveIPProtocol(uint32_t protocol) {
  TLocker lock(ProtocolLock);
  if (protocol >= IPProtocols.size())
    throw std::out_of_range("bitset");
  IPProtocols.reset(protocol);
}

bool TNetworkDevice::HasIPProtocol(uint32_t protocol) const {
  TLocker lock(ProtocolLock);
  return protocol < IPProtocols.size() && IPProtocols.test(protocol);
}

// ---- Scans ----

void TNetworkDevice::SetScanSummary(size_t pendingScans, time_t lastScanTime) {
  PendingScans.store(pendingScans);
  LastScanTime.store(lastScanTime);
}

// ---- History ----

TDeviceHistory TNetworkDevice::GetHistory() const {
  TLocker lock(HistoryLock);
  return History;
}

void TNetworkDevice::SetHistory(const TDeviceHistory &history) {
  TLocker lock(HistoryLock);
  History = history;
}

// ---- Classifications ----

void TNetworkDevice::AddClassification(const TClassification &classification) {
  TLocker lock(ClassificationLock);
  Classifications.push_back(classification);
  std::stable_sort(Classifications.begin(), Classifications.end(),
                   [](const TClassification &a, const TClassification &b) { return a.Score > b.Score; });
}

void TNetworkDevice::ClearClassifications() {
  TLocker lock(ClassificationLock);
  Classifications.clear();
}

size_t TNetworkDevice::GetClassificationCount() const {
  TLocker lock(ClassificationLock);
  return Classifications.size();
}

TClassification TNetworkDevice::GetClassification(size_t index) const {
  TLocker lock(ClassificationLock);
  if (index >= Classifications.size())
    throw std::out_of_range("classification index " + std::to_string(index) + " out of range");
  return Classifications[index];
}

std::string TNetworkDevice::GetClass() const {
  TLocker lock(ClassificationLock);
  return Classifications.empty() ? std::string() : Classifications.front().GetAttribute("class");
}

// ---- Texts ----
// Addresses are read before the evidence or classification lock is taken, so
// those stay leaf locks.

std::string TNetworkDevice::GetLabel() const {
  std::string label;
  TIPAddress address = GetIPAddress();
  if (address.IsSet())
    label += address.ToString() + " ";
  TMacAddress mac = GetMacAddress();
  if (mac.IsSet())
    label += "(" + mac.ToString() + ") ";
  return label;
}

std::string TNetworkDevice::GetSummary() const {
  std::string summary = GetLabel();
  TLocker lock(ClassificationLock);
  if (!Classifications.empty()) {
    TClassification &best = Classifications.front();
    summary += " " + ShownText(best.GetAttribute("vendor")) + " " + ShownText(best.GetAttribute("model"));
  }
  return summary;
}

std::string TNetworkDevice::GetEvidenceText() const {
  TLocker lock(EvidenceLock);
  return GetEvidenceTextLocked();
}

// One line per name, "  name = value, value, ..."; no final line feed.
std::string TNetworkDevice::GetEvidenceTextLocked() const {
  std::string text;
  const std::string *previousName = nullptr;
  for (const auto &[name, value] : Evidence) {
    if (previousName != nullptr && *previousName == name) {
      text += ", ";
    } else {
      if (previousName != nullptr)
        text += "\n";
      text += "  " + name + " = ";
    }
    // Each value on its own: a line feed in a name must not start a line.
    text += ShownText(value.ToString());
    previousName = &name;
  }
  return text;
}

std::string TNetworkDevice::GetClassificationText() const {
  TLocker lock(ClassificationLock);
  std::string text;
  for (size_t index = 0; index < Classifications.size(); ++index) {
    const TClassification &entry = Classifications[index];
    text += "  [" + std::to_string(index + 1) + "] Score = " + std::to_string(entry.Score) + "\n";
    for (const auto &[key, value] : entry.Attributes)
      text += "    " + ShownText(key) + " = " + ShownText(value) + "\n";
  }
  return text;
}

std::string TNetworkDevice::GetDetails() const {
  std::string details = "IP Address: " + GetIPAddress().ToString() + "\n";
  details += "MAC Address: " + GetMacAddress().ToString() + "\n";
  details += std::string("Local: ") + (IsLocal() ? "yes" : "no") + "\n";
  details += "Evidence: \n" + GetEvidenceText() + "\n";
  details += "Classification: \n" + GetClassificationText();
  const std::string history = GetHistory().ToText();
  if (!history.empty())
    details += "History:\n" + history;
  return details;
}

std::string TNetworkDevice::GetCSVRow() const {
  std::string row = GetIPAddress().ToString() + "," + GetMacAddress().ToString() + ",";
  TLocker lock(ClassificationLock);
  if (Classifications.empty())
    return row + ",,,";
  TClassification &best = Classifications.front();
  return row + CSVField(best.GetAttribute("vendor")) + "," + CSVField(best.GetAttribute("model")) + "," +
         std::to_string(best.Score) + "," + CSVField(best.GetAttribute("class"));
}
