// A stable signature of a device's evidence: what devices of the same make
// and model have in common, and nothing that is one device's own. Included:
// the 24-bit vendor prefix of the hardware address, the open TCP/UDP ports,
// the banners, HTTP server/realm/title, SNMP sysDescr, DHCP vendor class and
// option list, CDP platform, version and capabilities, TTL/window hints.
// Left out: addresses, host/DNS/NetBIOS names, SNMP sysName, page bodies,
// scan states, switch ports, feedback. Features are sorted, so the order in
// which evidence arrived does not matter.
#pragma once

#include <string>
#include <vector>

#include "server/Evidence.h"

class TEvidenceSignature {
 public:
  // The sorted feature lines the signature is made of.
  static std::vector<std::string> Features(const TEvidence &evidence);
  // SHA-256 of the features as 64 hex digits; "" when the evidence says too
  // little (fewer than two features) to stand for a kind of device.
  static std::string Compute(const TEvidence &evidence);
  // Who sent the evidence: the hardware address, else the IP address, else "".
  static std::string DeviceKey(const TEvidence &evidence);
};
