/*
 * Keeps the engine-wide hooks as static members and forwards the adapter queries to the global
 * configuration, raising std::runtime_error when no adapter is selected.
 */
#include "scan/ScanEnvironment.h"

#include <stdexcept>

#include "config/AgentConfig.h"
#include "config/NetworkAdapter.h"

namespace {

const TNetworkAdapter &SelectedAdapter() {
  const TNetworkAdapter *adapter = GlobalConfig.GetAdapter();
  if (adapter == nullptr)
    throw std::runtime_error("No network adapter has been selected.");
  return *adapter;
}

}  // namespace

std::atomic<TSniffThread *> TScanEnvironment::Sniffer{nullptr};
std::atomic<TDeviceManager *> TScanEnvironment::Devices{nullptr};
TScanEnvironment::TAddDeviceByIP TScanEnvironment::AddDevice;

void TScanEnvironment::SetAddDeviceByIP(TAddDeviceByIP addDevice) { AddDevice = std::move(addDevice); }

TNetworkDevice *TScanEnvironment::AddDeviceByIP(const TIPAddress &address) {
  // Without a registered callback no device is found or created, and null comes back.
  return AddDevice ? AddDevice(address) : nullptr;
}

TMacAddress TScanEnvironment::GetAdapterMac() { return SelectedAdapter().GetMacAddress(); }

std::string TScanEnvironment::GetAdapterName() { return SelectedAdapter().GetName(); }
