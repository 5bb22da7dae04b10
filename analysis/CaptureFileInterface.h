// The "interface" of a capture file: the engine did not capture it and has
// no address of its own on it. The file was taken on one segment, so every
// home address is on that segment (a local device, known by its MAC), in
// the home block that holds it.
#pragma once

#include <string>

#include "analysis/CaptureInterfaceInfo.h"
#include "config/AgentConfig.h"

class TCaptureFileInterface : public TCaptureInterfaceInfo {
 public:
  explicit TCaptureFileInterface(const TAgentConfig &config) : Config(config) {}

  TMacAddress GetMacAddress() const override { return TMacAddress(); }
  TIPAddress GetAddress() const override { return TIPAddress(); }
  TIPAddress GetNetmask() const override { return TIPAddress(); }
  TIPAddress GetNetwork() const override { return TIPAddress(); }
  bool IsOnSegment(const TIPAddress &address) const override { return Config.IsHomeAddress(address); }
  std::string SegmentOf(const TIPAddress &address) const override {
    for (const TCIDRBlock &block : Config.GetHomeNets())
      if (block.Contains(address))
        return block.ToString();
    return "";
  }

 private:
  const TAgentConfig &Config;
};
