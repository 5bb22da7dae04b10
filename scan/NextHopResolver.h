// Finds the Ethernet address an IPv4 packet must be sent to, the Linux way:
// the kernel's own route look-up (netlink RTM_GETROUTE, as `ip route get`
// does) gives the gateway or says the destination is on the link; the
// kernel's neighbour table gives that hop's MAC; when the kernel does not
// know it, our own ARP request on the capture interface asks for it. Answers
// to our own requests are kept for a while, so a port scan of one host costs
// one ARP exchange, not one per probe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "net/IPAddress.h"
#include "net/MacAddress.h"

class TScanContext;

class TNextHopResolver {
 public:
  static constexpr int64_t KnownLifetimeSeconds = 60;
  // A hop that did not answer is not asked again this soon: a scan of a host
  // that is down would otherwise wait for an answer before every probe.
  static constexpr int64_t UnknownLifetimeSeconds = 5;
  static constexpr unsigned ARPListenMs = 500;

  // What the kernel's route look-up says about one destination.
  struct TRoute {
    TIPAddress Gateway;  // 0.0.0.0 when the destination is on the link
    int InterfaceIndex = 0;
  };

  // The next hop's MAC for destination; all zero when it cannot be found.
  // Prints "Error getting route to %s." when the kernel has no route.
  TMacAddress Resolve(const TScanContext &context, const TIPAddress &destination);

  // One netlink RTM_GETROUTE exchange; false when the kernel has no route
  // (or the exchange failed).
  static bool LookupRoute(const TIPAddress &destination, TRoute &route);
  // The complete entry of /proc/net/arp for address on interfaceName (any
  // interface when empty); all zero when there is none.
  static TMacAddress LookupKernelNeighbour(const TIPAddress &address, const std::string &interfaceName);
  // Reads the neighbour table's text (the /proc/net/arp format).
  static TMacAddress FindNeighbourInTable(const std::string &table, const TIPAddress &address,
                                          const std::string &interfaceName);
  // Our own ARP request on the capture interface, answered within
  // ARPListenMs; all zero when nobody answered.
  static TMacAddress AskByARP(const TScanContext &context, const TIPAddress &address);

  void Forget();

 private:
  struct TCachedHop {
    TMacAddress Mac;
    int64_t ExpiresAt = 0;
  };

  TMacAddress ResolveHop(const TScanContext &context, const TIPAddress &hop);
  bool FindCached(const TIPAddress &hop, TMacAddress &mac);
  void Remember(const TIPAddress &hop, const TMacAddress &mac);

  std::mutex CacheLock;
  std::map<uint32_t, TCachedHop> Cache;
};

// The engine's resolver, shared by every scanning thread.
TNextHopResolver &NextHopResolver();
