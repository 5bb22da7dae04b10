#include "engine/ScanNotice.h"

namespace {

// The namespace lab's own networks (local_net and remote_net of
// lab/topology.conf). The rest of 198.18.0.0/15 may be anybody's test bench
// on the same wire, so it gets the notice like any other network.
const char *const LabBlocks[] = {"198.18.1.0/24", "198.18.2.0/24"};

}  // namespace

bool IsLabNetwork(const TCIDRBlock &block) {
  for (const char *text : LabBlocks) {
    const TCIDRBlock lab(text);
    if (lab.Contains(block.Address) && block.Netmask.GetHostLong() >= lab.Netmask.GetHostLong())
      return true;
  }
  return false;
}

std::string ActiveScanningNotice(const std::string &interfaceName, const std::vector<TCIDRBlock> &homeNets,
                                 const TCIDRBlock &ownSubnet, bool noDiscovery, int bandwidthKbits, size_t schedules) {
  std::vector<TCIDRBlock> networks = homeNets;
  if (networks.empty())
    networks.push_back(ownSubnet);  // the home network when none is configured
  bool labOnly = true;
  std::string list;
  for (const TCIDRBlock &block : networks) {
    labOnly = labOnly && IsLabNetwork(block);
    list += (list.empty() ? "" : ", ") + block.ToString();
  }
  if (labOnly)
    return {};
  std::string notice = "Active scanning on " + interfaceName + ", networks " + list + ":\n";
  if (noDiscovery)
    notice += "  no sweeps (-p): devices are learnt from the traffic seen;\n";
  else
    notice += "  an ARP sweep of " + ownSubnet.ToString() + " and ping sweeps of the other networks, once a day;\n";
  notice +=
      "  every device found: ARP, reverse DNS and NetBIOS queries, a TCP SYN scan, a UDP scan,\n"
      "  a promiscuous-mode test and nmap OS fingerprinting; again a day later;\n";
  notice += "  outgoing scan traffic at most " + std::to_string(bandwidthKbits) + " kbit/s (bw_limit), " +
            std::to_string(schedules) + " subnet schedule(s) (subnet).\n";
  notice += "Stop now (exit or Ctrl-C) unless you may scan these networks; README.md says how to watch only.\n";
  return notice;
}
