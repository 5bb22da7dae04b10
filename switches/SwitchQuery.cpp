/*
 * Runs the switch scan on the switch thread. Run walks each configured directory in order, Walk
 * recurses into subdirectories whose names do not start with a dot, and each ".yaml" file goes to
 * QuerySwitch. QuerySwitch asks the TSwitchAPI about that file and appends the answers to the
 * single TSwitchFindings handed down the recursion. A throw anywhere under one top-level directory
 * is caught and logged in Run, which ends the walk of that directory but keeps what was already
 * found and goes on to the next. IsTerminated is checked before each directory and each entry, so
 * a stop returns partial findings.
 */
#include "switches/SwitchQuery.h"

#include <memory>
#include <stdexcept>

#include "base/Log.h"
#include "scan/ProbeRequests.h"
#include "switches/POSIXDirectoryList.h"
#include "switches/SwitchAPI.h"

namespace {

const char *const LocalMacMessage = "MAC address learned from switch corresponds to local MAC address. Ignoring.\n";

bool EndsWith(const std::string &text, const std::string &suffix) {
  // The length test comes first so that text.size() - suffix.size() cannot wrap around when text
  // is shorter than suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::unique_ptr<TScanResult> TSwitchQuery::Run(TScanThread *) {
  KV_LOG(DEBUG_SCAN, "A switch scan reached a scanning thread; switch scans run on the switch thread only.\n");
  return nullptr;
}

// ".yaml" alone has 5 characters and is refused by the length test; "a.yaml", with 6, is the
// shortest name accepted.
bool TSwitchQuery::IsSwitchFile(const std::string &name) { return name.size() >= 6 && EndsWith(name, ".yaml"); }

// Refusing names that start with '.' also keeps "." and ".." out of the recursion; an empty name
// is never walked.
bool TSwitchQuery::IsWalkedDirectory(const std::string &name) { return !name.empty() && name[0] != '.'; }

TSwitchFindings TSwitchQuery::Run(TSwitchAPI &api, const TEnvironment &environment) {
  TSwitchFindings findings;
  for (const std::string &directory : environment.Directories) {
    if (environment.IsTerminated())
      break;
    try {
      TPOSIXDirectoryList list(directory);
      Walk(list, api, environment, findings);
    } catch (const std::exception &error) {
      ConsoleError("Error scanning switches - %s: %s\n", error.what(), directory.c_str());
    }
  }
  return findings;
}

void TSwitchQuery::Walk(TDirectoryList &list, TSwitchAPI &api, const TEnvironment &environment,
                        TSwitchFindings &findings) {
  while (list.Next()) {
    if (environment.IsTerminated())
      return;
    const std::string name = list.GetName();
    if (list.IsDirectory()) {
      if (IsWalkedDirectory(name)) {
        TPOSIXDirectoryList inner(list.GetPath());
        Walk(inner, api, environment, findings);
      }
    } else if (IsSwitchFile(name)) {
      QuerySwitch(list.GetPath(), api, environment, findings);
    }
  }
}

void TSwitchQuery::QuerySwitch(const std::string &path, TSwitchAPI &api, const TEnvironment &environment,
                               TSwitchFindings &findings) {
  const std::string community = api.Community(path);
  // The community is registered before the address is checked, so it is added even for a switch
  // whose address fails or whose scan the schedule forbids.
  if (!community.empty())
    ProbeRequests::AddSNMPCommunity(community);

  const std::optional<std::string> addressText = api.IPAddress(path);
  TIPAddress address;
  // A missing address, or one that is not a dotted quad, throws; the throw abandons the remaining
  // entries of the current top-level directory.
  if (!addressText || !TIPAddress::ParseDottedQuad(*addressText, address))
    throw std::runtime_error("Could not get IP address from YAML file.");
  // The per-device probes' schedule governs the switch scans too.
  if (!environment.IsScanAllowed || !environment.IsScanAllowed(SCAN_IP_PROTOS, address))
    return;

  ReadForwardingTable(path, api, environment, findings);
  for (const TCIDRBlock &route : api.Routes(path))
    findings.Subnets.push_back(route);
  for (const TCIDRBlock &interface : api.Interfaces(path))
    findings.Subnets.emplace_back(TIPAddress(interface.Address.GetHostLong() & interface.Netmask.GetHostLong()),
                                  interface.Netmask);
  for (TSwitchNeighbour &neighbour : api.CDPCache(path))
    findings.Neighbours.push_back(std::move(neighbour));
}

void TSwitchQuery::ReadForwardingTable(const std::string &path, TSwitchAPI &api, const TEnvironment &environment,
                                       TSwitchFindings &findings) {
  std::vector<TSwitchForwardingEntry> entries = api.ForwardingTable(path);
  // Per the environment's contract, LocalMac raises when the adapter has no MAC. That exception
  // ends this switch's query and reaches Run's handler like any other failure.
  const TMacAddress local = environment.LocalMac();
  for (TSwitchForwardingEntry &entry : entries) {
    const std::string mac = entry.Mac.ToString();
    // An entry with an address is dropped only when its MAC is set and equals the local one. An
    // entry without an address is also dropped when its MAC is unset. Both drops print the same
    // local-MAC message.
    if (entry.Address.IsSet()) {
      KV_LOG(DEBUG_SCAN, "Found device in switch: %s (%s).\n", entry.Address.ToString().c_str(), mac.c_str());
      if (entry.Mac.IsSet() && entry.Mac == local) {
        ConsoleMessage("%s", LocalMacMessage);
        continue;
      }
    } else {
      KV_LOG(DEBUG_SCAN, "Found device in switch: %s (no IP available).\n", mac.c_str());
      if (!entry.Mac.IsSet() || entry.Mac == local) {
        ConsoleMessage("%s", LocalMacMessage);
        continue;
      }
    }
    findings.Forwarding.push_back(std::move(entry));
  }
}
