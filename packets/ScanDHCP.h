// Reader of DHCP client messages (RFC 2131/2132): what a client tells about
// itself when it asks for an address. The analysis manager gives it every
// IPv4 UDP packet sent to port 67 and turns what it reads into evidence.
#pragma once

#include <optional>
#include <string>

#include "packets/FrameFinding.h"
#include "packets/Packet.h"
#include "net/IPAddress.h"
#include "net/MacAddress.h"

// What one client request says, as the client sent it (texts not escaped).
struct TDHCPRequest {
  TMacAddress ClientMac;         // chaddr
  TIPAddress ClientIP;           // ciaddr; 0.0.0.0 for a client without an address
  std::string HostName;          // option 12
  std::string VendorClass;       // option 60
  std::string ParamRequestList;  // option 55 as decimal numbers joined by ","
};

enum class TDHCPVerdict {
  Request,      // a client request was read
  TooShort,     // fewer bytes than a DHCP message, or the datagram not captured whole
  NotRequest,   // op is not BOOTREQUEST (e.g. a relayed server reply)
  NotEthernet,  // hardware type is not Ethernet
  NotDHCP,      // no magic cookie: plain BOOTP
};

// Reads the DHCP message in packet's UDP payload; request is filled only for
// TDHCPVerdict::Request. Never reads past the captured bytes and never raises.
TDHCPVerdict ReadDHCPRequest(const TPacket &packet, TDHCPRequest &request);

// ReadDHCPRequest with the debug lines of the DHCP module (bit 0x800000);
// the request when the packet is a usable client request.
std::optional<TDHCPRequest> ScanDHCP(const TPacket &packet);

// The debug line written when request becomes evidence of a device.
void LogDHCPEvidence(const TDHCPRequest &request);

// The decoder of the registry: a client request as a "dhcp" evidence record
// of the client's hardware address (texts escaped), with the address the
// client says it has.
void DecodeDHCPFinding(const TPacket &packet, TFrameFindings &out);
