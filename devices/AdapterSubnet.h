// Whether an address lies on the capture interface's own subnet (a "local"
// device, reachable by ARP).
#pragma once

#include "net/IPAddress.h"

// (address AND netmask) == network, provided the interface has an address.
bool IsOnSubnet(const TIPAddress &address, const TIPAddress &adapterAddress, const TIPAddress &adapterNetmask,
                const TIPAddress &adapterNetwork);
