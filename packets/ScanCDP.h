// Reader of Cisco Discovery Protocol announcements (version 2): what a switch
// or router says about itself. The analysis manager gives it every 802.3
// frame in which the decoder located a CDP body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "packets/FrameFinding.h"
#include "packets/Packet.h"
#include "net/IPAddress.h"

struct TCDPAnnouncement {
  TIPAddress ManagementAddress;  // last IPv4 entry of the address list; 0.0.0.0 when none
  std::string DeviceId;          // TLV 1, as sent
  std::string RemotePort;        // TLV 3, the sender's port, as sent
  std::string Capabilities;      // TLV 4 as names ("CDP_CAP_SWITCH,CDP_CAP_IGMP") or "0x%.8X"
  std::string Version;           // TLV 5, escaped (EscapeString)
  std::string Platform;          // TLV 6, as sent
  int32_t NativeVlan = 0;        // TLV 10
};

// The announcement in packet's CDP body; nothing for a packet without one or
// for another CDP version. Never reads past the captured bytes, never raises.
std::optional<TCDPAnnouncement> ScanCDP(const TPacket &packet);

// The text of a capabilities word as the announcement stores it.
std::string CDPCapabilitiesText(uint32_t capabilities);

// The decoder of the registry: an announcement with a management address as
// a "discovery_proto" evidence record of the device at that address.
void DecodeCDPFinding(const TPacket &packet, TFrameFindings &out);
