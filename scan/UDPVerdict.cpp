#include "scan/UDPVerdict.h"

#include "scan/UDPPortTable.h"

namespace {

// A surviving UDP candidate only means no "port unreachable" came back. Hosts
// that filter or rate-limit ICMP leave long runs of candidates standing, and
// those say nothing about open ports: three neighbouring table entries in a
// row (two adjacent pairs), or this many ports in all, discard the lot.
constexpr int MaxAdjacentOpenPairs = 2;
constexpr int MaxOpenUDPPorts = 50;

}  // namespace

void ReportOpenUDPPorts(TNetworkDevice &device, const std::bitset<65536> &candidates) {
  int openPorts = 0;
  int adjacentPairs = 0;
  for (size_t index = 0; UDPPortTable[index] > 0; ++index) {
    uint16_t port = static_cast<uint16_t>(UDPPortTable[index] & 0xFFFF);
    if (candidates.test(port)) {
      device.AddIntegerEvidence("udp_port", port);
      ++openPorts;
      if (index > 0) {
        uint16_t previousPort = static_cast<uint16_t>(UDPPortTable[index - 1] & 0xFFFF);
        adjacentPairs = candidates.test(previousPort) ? adjacentPairs + 1 : 0;
      }
    }
    if (adjacentPairs >= MaxAdjacentOpenPairs || openPorts >= MaxOpenUDPPorts) {
      device.ForgetOpenUDPPorts();
      break;
    }
  }
}
