// The engine's table of known devices, in order of addition, and the list of
// subnets the switch query reported. The table owns both; devices are never
// removed while the engine runs, so a device pointer stays valid until the
// table is destroyed, and an index never points at a different device.
//
// Lookups by IP or hardware address go through indexes from address to the
// first device currently holding it (TAddressIndex), so their cost does not
// grow with the table. Devices report their address changes to the
// table (TDeviceAddressListener) under their own IP or MAC lock, which makes
// the table's device lock the inner one: nothing here takes a device's lock
// while holding the device lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/IPAddress.h"
#include "net/MacAddress.h"
#include "devices/AddressIndex.h"
#include "devices/DeviceAddressListener.h"
#include "devices/NetworkDevice.h"
#include "devices/Subnet.h"

class TDeviceManager : private TDeviceAddressListener {
 public:
  TDeviceManager() = default;
  ~TDeviceManager() override;
  TDeviceManager(const TDeviceManager &) = delete;
  TDeviceManager &operator=(const TDeviceManager &) = delete;

  // Takes ownership. Null is ignored; a device already in the table is
  // reported on the console and left alone.
  void AddDevice(TNetworkDevice *device);
  // The first device, in order of addition, whose current address matches;
  // null for an unset address or when none matches. An IPv6 address raises.
  TNetworkDevice *FindByIP(const TIPAddress &address) const;
  TNetworkDevice *FindByMAC(const TMacAddress &mac) const;
  // The device of that identity (TNetworkDevice::GetId), or null.
  TNetworkDevice *FindById(uint64_t id) const;
  // Null when index is not below the count.
  TNetworkDevice *GetDevice(size_t index) const;
  size_t GetDeviceCount() const;
  // Classes of the devices' best classifications: no empty texts, sorted by
  // byte value, each once.
  std::vector<std::string> GetClassNames() const;

  void AddSubnet(TSubnet *subnet);              // takes ownership; null ignored
  bool HasSubnet(const TSubnet *subnet) const;  // an equal block is stored
  size_t GetSubnetCount() const;

 private:
  bool RegisterDevice(TNetworkDevice *device, const TIPAddress &address, const TMacAddress &mac);
  void IPAddressChanged(TNetworkDevice *device, const TIPAddress &oldAddress, const TIPAddress &newAddress) override;
  void MacAddressChanged(TNetworkDevice *device, const TMacAddress &oldMac, const TMacAddress &newMac) override;
  static uint64_t KeyOf(const TIPAddress &address);
  static uint64_t KeyOf(const TMacAddress &mac);

  mutable std::mutex DeviceLock;  // guards the six members below
  std::vector<std::unique_ptr<TNetworkDevice>> Devices;
  std::unordered_map<const TNetworkDevice *, uint32_t> Positions;
  std::unordered_map<uint64_t, TNetworkDevice *> ById;
  TAddressIndex IPIndex;
  TAddressIndex MacIndex;

  mutable std::mutex SubnetLock;
  std::vector<std::unique_ptr<TSubnet>> Subnets;
};
