#include "devices/DeviceManager.h"

#include <algorithm>
#include <set>

#include "base/Locker.h"
#include "base/Log.h"

TDeviceManager::~TDeviceManager() {
  {
    TLocker lock(DeviceLock);
    Devices.clear();
  }
  TLocker lock(SubnetLock);
  Subnets.clear();
}

void TDeviceManager::AddDevice(TNetworkDevice *device) {
  if (device == nullptr)
    return;
  // The device's address locks are held while it is entered into the
  // indexes, so a concurrent address change is either seen here or reported
  // to the table afterwards.
  device->AttachAddressListener(this, [this, device](const TIPAddress &address, const TMacAddress &mac) {
    return RegisterDevice(device, address, mac);
  });
}

bool TDeviceManager::RegisterDevice(TNetworkDevice *device, const TIPAddress &address, const TMacAddress &mac) {
  TLocker lock(DeviceLock);
  if (Positions.count(device) != 0) {
    ConsoleError("Attempt to add duplicate device.\n");
    return false;
  }
  KV_LOG(DEBUG_DEVICE_MANAGER, "Adding device %s. Device count: %d\n", address.ToString().c_str(),
         static_cast<int>(Devices.size()));
  uint32_t position = static_cast<uint32_t>(Devices.size());
  Devices.emplace_back(device);
  Positions.emplace(device, position);
  ById.emplace(device->GetId(), device);
  IPIndex.Add(KeyOf(address), position, device);
  MacIndex.Add(KeyOf(mac), position, device);
  return true;
}

// Unset addresses map to 0, which the indexes never store.
uint64_t TDeviceManager::KeyOf(const TIPAddress &address) { return address.IsSet() ? address.GetHostLong() : 0; }

uint64_t TDeviceManager::KeyOf(const TMacAddress &mac) {
  uint64_t key = 0;
  for (int index = 0; index < 6; ++index)
    key = (key << 8) | mac.Data()[index];
  return key;
}

void TDeviceManager::IPAddressChanged(TNetworkDevice *device, const TIPAddress &oldAddress,
                                      const TIPAddress &newAddress) {
  TLocker lock(DeviceLock);
  auto found = Positions.find(device);
  if (found == Positions.end())
    return;
  IPIndex.Remove(KeyOf(oldAddress), found->second);
  IPIndex.Add(KeyOf(newAddress), found->second, device);
}

void TDeviceManager::MacAddressChanged(TNetworkDevice *device, const TMacAddress &oldMac, const TMacAddress &newMac) {
  TLocker lock(DeviceLock);
  auto found = Positions.find(device);
  if (found == Positions.end())
    return;
  MacIndex.Remove(KeyOf(oldMac), found->second);
  MacIndex.Add(KeyOf(newMac), found->second, device);
}

TNetworkDevice *TDeviceManager::FindByIP(const TIPAddress &address) const {
  if (!address.IsSet())  // raises for IPv6
    return nullptr;
  TLocker lock(DeviceLock);
  return IPIndex.Find(address.GetHostLong());
}

TNetworkDevice *TDeviceManager::FindByMAC(const TMacAddress &mac) const {
  uint64_t key = KeyOf(mac);
  if (key == 0)
    return nullptr;
  TLocker lock(DeviceLock);
  return MacIndex.Find(key);
}

TNetworkDevice *TDeviceManager::FindById(uint64_t id) const {
  TLocker lock(DeviceLock);
  const auto found = ById.find(id);
  return found == ById.end() ? nullptr : found->second;
}

TNetworkDevice *TDeviceManager::GetDevice(size_t index) const {
  TLocker lock(DeviceLock);
  return index < Devices.size() ? Devices[index].get() : nullptr;
}

size_t TDeviceManager::GetDeviceCount() const {
  TLocker lock(DeviceLock);
  return Devices.size();
}

std::vector<std::string> TDeviceManager::GetClassNames() const {
  // Classes are read outside the device lock: a device's classification lock
  // must never nest inside it (see the lock order above). The pointers stay
  // valid because devices are never removed.
  std::vector<const TNetworkDevice *> devices;
  {
    TLocker lock(DeviceLock);
    devices.reserve(Devices.size());
    for (const auto &device : Devices)
      devices.push_back(device.get());
  }
  std::set<std::string> classes;
  for (const TNetworkDevice *device : devices) {
    std::string name = device->GetClass();
    if (!name.empty())
      classes.insert(std::move(name));
  }
  return std::vector<std::string>(classes.begin(), classes.end());
}

void TDeviceManager::AddSubnet(TSubnet *subnet) {
  if (subnet == nullptr)
    return;
  TLocker lock(SubnetLock);
  Subnets.emplace_back(subnet);
}

bool TDeviceManager::HasSubnet(const TSubnet *subnet) const {
  if (subnet == nullptr)
    return false;
  TLocker lock(SubnetLock);
  return std::any_of(Subnets.begin(), Subnets.end(),
                     [subnet](const auto &stored) { return stored->Block == subnet->Block; });
}

size_t TDeviceManager::GetSubnetCount() const {
  TLocker lock(SubnetLock);
  return Subnets.size();
}
