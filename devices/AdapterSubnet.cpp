#include "devices/AdapterSubnet.h"

bool IsOnSubnet(const TIPAddress &address, const TIPAddress &adapterAddress, const TIPAddress &adapterNetmask,
                const TIPAddress &adapterNetwork) {
  if (!address.IsIPv4() || !adapterAddress.IsSet())
    return false;
  return (address.GetHostLong() & adapterNetmask.GetHostLong()) == adapterNetwork.GetHostLong();
}
