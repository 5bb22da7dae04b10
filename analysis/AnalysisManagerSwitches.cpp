// What the switch scans bring: the analysis owns the device table, so the
// switch thread only reports and the devices are made and updated here.
#include "analysis/AnalysisManager.h"
#include "devices/NetworkDevice.h"
#include "scan/SwitchFindings.h"

void TAnalysisManager::ApplySwitchFindings(const TSwitchFindings &findings) {
  for (const TSwitchForwardingEntry &entry : findings.Forwarding) {
    TNetworkDevice *device = nullptr;
    if (!entry.Address.IsSet())
      device = AddDeviceByMAC(entry.Mac);
    else if (entry.Mac.IsSet())
      device = UpdateDeviceFromPacket(entry.Mac, entry.Address);
    else
      device = AddDeviceByIP(entry.Address);
    if (device == nullptr)
      continue;
    // A switch's word on a MAC is final: later frames do not change it.
    if (entry.Mac.IsSet())
      device->SetMacAddressLocked(entry.Mac);
    device->AddConnectedSwitch(entry.Switch);
  }
  for (const TCIDRBlock &block : findings.Subnets)
    AddSubnet(block, 1);
  for (const TSwitchNeighbour &neighbour : findings.Neighbours) {
    TNetworkDevice *device = AddDeviceByIP(neighbour.Address);
    if (device != nullptr)
      device->SetDiscoveryProtoData(neighbour.Announcement);
  }
}
