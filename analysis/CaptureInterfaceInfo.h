// What the analysis manager needs to know about the capture interface to
// judge a frame: the interface's own hardware and IPv4 addresses and its
// subnet. The engine answers from the selected adapter; tests give a fixed
// one. Each getter may raise std::runtime_error while a value is unknown.
#pragma once

#include "net/IPAddress.h"
#include "net/MacAddress.h"

class TCaptureInterfaceInfo {
 public:
  virtual ~TCaptureInterfaceInfo() = default;
  virtual TMacAddress GetMacAddress() const = 0;
  virtual TIPAddress GetAddress() const = 0;
  virtual TIPAddress GetNetmask() const = 0;
  virtual TIPAddress GetNetwork() const = 0;
};
