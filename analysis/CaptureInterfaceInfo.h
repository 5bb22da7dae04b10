// What the analysis manager needs to know about the capture interface to
// judge a frame: the interface's own hardware and IPv4 addresses and its
// subnet. The engine answers from the selected adapter; tests give a fixed
// one. Each getter may raise std::runtime_error while a value is unknown.
#pragma once

#include <string>

#include "devices/AdapterSubnet.h"
#include "net/IPAddress.h"
#include "net/MacAddress.h"

class TCaptureInterfaceInfo {
 public:
  virtual ~TCaptureInterfaceInfo() = default;
  virtual TMacAddress GetMacAddress() const = 0;
  virtual TIPAddress GetAddress() const = 0;
  virtual TIPAddress GetNetmask() const = 0;
  virtual TIPAddress GetNetwork() const = 0;

  // Whether an address is on the captured segment itself (a "local" device,
  // known by its hardware address): the interface's own subnet.
  virtual bool IsOnSegment(const TIPAddress &address) const {
    return IsOnSubnet(address, GetAddress(), GetNetmask(), GetNetwork());
  }
  // The block a local device's "subnet" evidence names.
  virtual std::string SegmentOf(const TIPAddress &) const {
    return GetNetwork().ToString() + "/" + std::to_string(GetNetmask().CountBits());
  }
};
