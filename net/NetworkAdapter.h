// The capture interface: its libpcap device name and IPv4 configuration.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "net/IPAddress.h"
#include "net/MacAddress.h"

class TNetworkAdapter {
 public:
  // The device's first IPv4 address entry; raises "Unable to find the
  // specified interface: <name>" when the device is absent or has none.
  explicit TNetworkAdapter(const std::string &name);
  // The device must carry exactly this address and netmask; otherwise raises
  // "<name> is not configured with the specified IP/Netmask (<a>/<m>)."
  TNetworkAdapter(const std::string &name, const TIPAddress &address, const TIPAddress &netmask);
  TNetworkAdapter(const TNetworkAdapter &) = default;
  TNetworkAdapter &operator=(const TNetworkAdapter &) = default;

  // Re-reads the device's address entry, at most once per 30 seconds.
  void Refresh();

  const std::string &GetName() const { return Name; }
  // Each getter raises "No ... found for interface: <name>" while unset.
  TIPAddress GetAddress() const;
  TIPAddress GetNetmask() const;
  TIPAddress GetNetwork() const;
  TIPAddress GetBroadcast() const;
  TMacAddress GetMacAddress() const;

 private:
  void FillMacAddress();
  void SetAddressAndNetmask(const TIPAddress &address, const TIPAddress &netmask);

  std::string Name;
  TIPAddress ConfiguredAddress;  // demanded by the configuration; 0.0.0.0 = none
  TIPAddress ConfiguredNetmask;
  TIPAddress Address;
  TIPAddress Netmask;
  TIPAddress Broadcast;
  TIPAddress Network;
  TMacAddress MacAddress;  // all zero = unknown
  time_t LastRefresh = 0;  // 0 = never
};

// Prints "<n>. <name> (<description>)" for every device with an IPv4 address,
// numbering all devices in libpcap's order; returns how many were printed.
// Ends the process when the device list cannot be read.
int ListAdapters(FILE *out = stdout);

// The name of the usable device with the number ListAdapters printed; empty
// when no usable device has that number.
std::string UsableAdapterName(int number);

// One capture device that has an IPv4 address, as a front end offers it.
struct TCaptureAdapterInfo {
  std::string Name;
  std::string Description;  // the name when libpcap has no description
  std::string IPAddress;    // the device's first IPv4 address other than 0.0.0.0
  std::string Netmask;      // empty when libpcap reports none
};

// Every capture device with a usable IPv4 address, in libpcap's order.
// Raises "Unable to get list of network adapters: <error>" when the device
// list cannot be read.
std::vector<TCaptureAdapterInfo> ListCaptureAdapters();
