// The device table a user reads at the end of a run: one line per device
// with its addresses, the name it goes by, and its best classification.
#pragma once

#include <string>

class TDeviceManager;
class TNetworkDevice;

// The name a device goes by: its DHCP host name, else its DNS or NetBIOS
// name, else the name it announces (mDNS, LLDP, UPnP); "" when none. Shown
// with control characters escaped.
std::string DeviceName(const TNetworkDevice &device);

// Columns IP, MAC, name, vendor, model, class and score, aligned; the
// devices in table order.
std::string DeviceTableText(const TDeviceManager &devices);
