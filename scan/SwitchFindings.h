// What one switch scan learned from the managed switches: the devices in
// their forwarding tables (with the port each sits behind), the subnets of
// their routes and interfaces, and their CDP neighbours. The switch thread
// collects it and posts it to the analysis, which owns the device table.
#pragma once

#include <vector>

#include "devices/EvidenceData.h"
#include "net/CIDRBlock.h"
#include "net/IPAddress.h"
#include "net/MacAddress.h"

// A forwarding-table entry: the device's MAC (all zero when the switch did
// not say), its address (unset when the switch knows none), and where it is
// connected.
struct TSwitchForwardingEntry {
  TMacAddress Mac;
  TIPAddress Address;
  TSwitchData Switch;  // switch name, switch address text, port name, VLAN
};

// A CDP neighbour of a switch: the neighbour's address (unset when the cache
// held none that parses) and what it announced.
struct TSwitchNeighbour {
  TIPAddress Address;
  TDiscoveryProtoData Announcement;
};

struct TSwitchFindings {
  std::vector<TSwitchForwardingEntry> Forwarding;
  std::vector<TCIDRBlock> Subnets;  // routes and interface networks
  std::vector<TSwitchNeighbour> Neighbours;

  bool IsEmpty() const { return Forwarding.empty() && Subnets.empty() && Neighbours.empty(); }
};
