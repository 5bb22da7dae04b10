#include "net/NetworkAdapter.h"

#include <pcap/pcap.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "base/Locker.h"
#include "net/LocalMacAddress.h"

namespace {

// Serialises Refresh across every adapter object: reading the device list
// walks all interfaces, and two walks at once gain nothing.
std::mutex AdapterLock;

constexpr time_t REFRESH_INTERVAL = 30;  // seconds between two device-list reads

// The libpcap device list, freed however the scope is left.
class TDeviceList {
 public:
  // Empty Error() means the list was read.
  TDeviceList() {
    char error[PCAP_ERRBUF_SIZE] = "";
    if (pcap_findalldevs(&Devices, error) != 0) {
      Devices = nullptr;
      Error = error[0] != '\0' ? error : "unknown error";
    }
  }
  ~TDeviceList() {
    if (Devices != nullptr)
      pcap_freealldevs(Devices);
  }
  TDeviceList(const TDeviceList &) = delete;
  TDeviceList &operator=(const TDeviceList &) = delete;

  const pcap_if_t *First() const { return Devices; }
  const std::string &GetError() const { return Error; }
  void RaiseOnError() const {
    if (!Error.empty())
      throw std::runtime_error("Unable to get list of network adapters: " + Error);
  }

 private:
  pcap_if_t *Devices = nullptr;
  std::string Error;
};

// The console helpers run only in the interactive start-up dialogue, where
// an unreadable device list leaves nothing to choose from.
void ExitOnError(const TDeviceList &devices) {
  if (devices.GetError().empty())
    return;
  fprintf(stderr, "Error in pcap_findalldevs: %s\n", devices.GetError().c_str());
  exit(1);
}

// IPv4 address of a socket address known to be AF_INET. Copied out rather
// than cast, as libpcap gives no alignment promise; the netmask is read the
// same way because some systems leave its family field zero.
TIPAddress IPv4Of(const struct sockaddr *address) {
  struct sockaddr_in ipv4;
  memcpy(&ipv4, address, sizeof ipv4);
  return TIPAddress(ntohl(ipv4.sin_addr.s_addr));
}

bool IsUsableIPv4(const struct sockaddr *address) {
  return address != nullptr && address->sa_family == AF_INET && IPv4Of(address).IsSet();
}

bool HasUsableIPv4(const pcap_if_t *device) {
  for (const pcap_addr_t *entry = device->addresses; entry != nullptr; entry = entry->next)
    if (IsUsableIPv4(entry->addr))
      return true;
  return false;
}

// The first IPv4 entry with a netmask; when both demanded values are set,
// the first that carries exactly them. Null when none qualifies.
const pcap_addr_t *ChooseAddressEntry(const pcap_if_t *device, const TIPAddress &demandedAddress,
                                      const TIPAddress &demandedNetmask) {
  bool demanded = demandedAddress.IsSet() && demandedNetmask.IsSet();
  for (const pcap_addr_t *entry = device->addresses; entry != nullptr; entry = entry->next) {
    if (!IsUsableIPv4(entry->addr) || entry->netmask == nullptr)
      continue;
    if (demanded && (IPv4Of(entry->addr) != demandedAddress || IPv4Of(entry->netmask) != demandedNetmask))
      continue;
    return entry;
  }
  return nullptr;
}

}  // namespace

TNetworkAdapter::TNetworkAdapter(const std::string &name) {
  bool found = false;
  {
    TDeviceList devices;
    devices.RaiseOnError();
    for (const pcap_if_t *device = devices.First(); device != nullptr && !found; device = device->next)
      found = name == device->name && ChooseAddressEntry(device, ConfiguredAddress, ConfiguredNetmask) != nullptr;
  }
  if (!found)
    throw std::runtime_error("Unable to find the specified interface: " + name);
  Name = name;
  FillMacAddress();
  LastRefresh = 0;
  Refresh();
}

TNetworkAdapter::TNetworkAdapter(const std::string &name, const TIPAddress &address, const TIPAddress &netmask) {
  bool found = false;
  {
    TDeviceList devices;
    devices.RaiseOnError();
    for (const pcap_if_t *device = devices.First(); device != nullptr; device = device->next) {
      if (name != device->name)
        continue;
      ConfiguredAddress = address;
      ConfiguredNetmask = netmask;
      if (ChooseAddressEntry(device, ConfiguredAddress, ConfiguredNetmask) == nullptr)
        throw std::runtime_error(name + " is not configured with the specified IP/Netmask (" + address.ToString() +
                                 "/" + netmask.ToString() + ").");
      SetAddressAndNetmask(address, netmask);
      Name = name;
      found = true;
    }
  }
  if (!found)
    throw std::runtime_error("Unable to find the specified interface: " + name);
  FillMacAddress();
  LastRefresh = 0;
  Refresh();
}

void TNetworkAdapter::Refresh() {
  TLocker lock(AdapterLock);
  time_t now = time(nullptr);
  if (LastRefresh + REFRESH_INTERVAL >= now)
    return;
  TDeviceList devices;
  devices.RaiseOnError();
  for (const pcap_if_t *device = devices.First(); device != nullptr; device = device->next) {
    if (Name != device->name)
      continue;
    const pcap_addr_t *entry = ChooseAddressEntry(device, ConfiguredAddress, ConfiguredNetmask);
    if (entry == nullptr)
      throw std::runtime_error("Unable to find appropriate address info for interface: " + Name);
    SetAddressAndNetmask(IPv4Of(entry->addr), IPv4Of(entry->netmask));
  }
  // A device that has vanished keeps its last known addresses.
  LastRefresh = now;
}

void TNetworkAdapter::FillMacAddress() {
  uint8_t bytes[6] = {};
  try {
    GetLocalMacAddress(Name, bytes);
  } catch (const std::runtime_error &) {
    // An adapter without a known hardware address is still usable for
    // capture; GetMacAddress reports the gap when someone needs it.
  }
  MacAddress = TMacAddress(bytes);
}

void TNetworkAdapter::SetAddressAndNetmask(const TIPAddress &address, const TIPAddress &netmask) {
  uint32_t hostAddress = address.GetHostLong();
  uint32_t hostNetmask = netmask.GetHostLong();
  Address = address;
  Netmask = netmask;
  Network = TIPAddress(hostAddress & hostNetmask);
  Broadcast = TIPAddress(hostAddress | ~hostNetmask);
}

TIPAddress TNetworkAdapter::GetAddress() const {
  if (!Address.IsSet())
    throw std::runtime_error("No IP address found for interface: " + Name);
  return Address;
}

TIPAddress TNetworkAdapter::GetNetmask() const {
  if (!Netmask.IsSet())
    throw std::runtime_error("No netmask found for interface: " + Name);
  return Netmask;
}

TIPAddress TNetworkAdapter::GetNetwork() const {
  if (!Network.IsSet())
    throw std::runtime_error("No network address found for interface: " + Name);
  return Network;
}

TIPAddress TNetworkAdapter::GetBroadcast() const {
  if (!Broadcast.IsSet())
    throw std::runtime_error("No broadcast address found for interface: " + Name);
  return Broadcast;
}

TMacAddress TNetworkAdapter::GetMacAddress() const {
  if (!MacAddress.IsSet())
    throw std::runtime_error("No MAC address found for interface: " + Name);
  return MacAddress;
}

int ListAdapters(FILE *out) {
  TDeviceList devices;
  ExitOnError(devices);
  int number = 0;
  int printed = 0;
  for (const pcap_if_t *device = devices.First(); device != nullptr; device = device->next) {
    ++number;  // unusable devices use up their number too
    if (!HasUsableIPv4(device))
      continue;
    fprintf(out, "%d. %s", number, device->name);
    fprintf(out, " (%s)\n", device->description != nullptr ? device->description : "No description available");
    ++printed;
  }
  if (number == 0) {
    fprintf(out, "\nNo interfaces found! Make sure libpcap is installed.\n");
    return 0;
  }
  return printed;
}

std::string UsableAdapterName(int number) {
  TDeviceList devices;
  ExitOnError(devices);
  int current = 0;
  for (const pcap_if_t *device = devices.First(); device != nullptr; device = device->next) {
    if (++current != number)
      continue;
    if (HasUsableIPv4(device))
      return device->name;
    break;
  }
  return {};
}

std::vector<TCaptureAdapterInfo> ListCaptureAdapters() {
  TDeviceList devices;
  devices.RaiseOnError();
  std::vector<TCaptureAdapterInfo> adapters;
  for (const pcap_if_t *device = devices.First(); device != nullptr; device = device->next) {
    for (const pcap_addr_t *entry = device->addresses; entry != nullptr; entry = entry->next) {
      if (!IsUsableIPv4(entry->addr))
        continue;
      TCaptureAdapterInfo info;
      info.Name = device->name;
      info.Description =
          device->description != nullptr && device->description[0] != '\0' ? device->description : device->name;
      info.IPAddress = IPv4Of(entry->addr).ToString();
      if (entry->netmask != nullptr)
        info.Netmask = IPv4Of(entry->netmask).ToString();
      adapters.push_back(info);
      break;
    }
  }
  return adapters;
}
