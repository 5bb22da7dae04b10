// Told by a TNetworkDevice whenever its IP or hardware address changes, so a
// table can keep address indexes current without re-reading every device.
#pragma once

#include "net/IPAddress.h"
#include "net/MacAddress.h"

class TNetworkDevice;

class TDeviceAddressListener {
 public:
  virtual ~TDeviceAddressListener() = default;

  // Both calls arrive with the device's IP lock (respectively MAC lock) held,
  // so changes of one device arrive in the order they were made. A listener
  // must therefore never take a device's IP or MAC lock while holding a lock
  // of its own that these calls also take.
  virtual void IPAddressChanged(TNetworkDevice *device, const TIPAddress &oldAddress, const TIPAddress &newAddress) = 0;
  virtual void MacAddressChanged(TNetworkDevice *device, const TMacAddress &oldMac, const TMacAddress &newMac) = 0;
};
