#include "devices/AdapterSubnet.h"

#include <stdexcept>

#include "config/AgentConfig.h"

bool IsOnSubnet(const TIPAddress &address, const TIPAddress &adapterAddress, const TIPAddress &adapterNetmask,
                const TIPAddress &adapterNetwork) {
  if (!address.IsIPv4() || !adapterAddress.IsSet())
    return false;
  return (address.GetHostLong() & adapterNetmask.GetHostLong()) == adapterNetwork.GetHostLong();
}

bool IsOnAdapterSubnet(const TIPAddress &address) {
  if (GlobalConfig.GetAdapter() == nullptr)
    return false;
  try {
    return IsOnSubnet(address, GlobalConfig.GetAdapterAddress(), GlobalConfig.GetAdapterNetmask(),
                      GlobalConfig.GetAdapterNetwork());
  } catch (const std::runtime_error &) {
    // An interface without an address (yet) has no subnet to be local to.
    return false;
  }
}
