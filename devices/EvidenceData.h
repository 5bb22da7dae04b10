// Payload records of the structured evidence kinds (see TMultiTypeMapValue).
// Each has the text form that the evidence listings and the classification
// request show for it.
#pragma once

#include <cstdint>
#include <string>

#include "net/IPAddress.h"

// One service probe sent to a device and the answer it gave.
struct TProbeData {
  std::string Technique;  // "tcp", "udp", "ssl", "telnet", "snmp", ...
  std::string Label;      // the probe's request label, e.g. "http_get"
  std::string Request;    // request text as sent (escaped form)
  std::string Response;   // answer (escaped form); empty until it arrives
  int32_t Port = 0;
  int32_t ScanId = 0;  // request id of the scan that carries the probe

  // technique(label:L, scan_id:N, port:P, request:"R", response:"A")
  std::string ToString() const;
};

// A switch port the device was found behind (from a switch's forwarding table).
struct TSwitchData {
  std::string Name;
  std::string IPAddress;  // the switch's address as text
  std::string Port;
  int32_t Vlan = 0;

  std::string ToString() const;
};

// A named flag, e.g. a scan name and whether that scan completed.
struct TAttributeData {
  std::string Name;
  bool Value = false;

  std::string ToString() const;  // "name: true" / "name: false"
};

// What a device said about itself in a DHCP request.
struct TDHCPData {
  std::string VendorName;        // option 60
  std::string HostName;          // option 12
  std::string ParamRequestList;  // option 55

  std::string ToString() const;
};

// A neighbour announcement (CDP or FDP) heard from the switch the device hangs on.
struct TDiscoveryProtoData {
  enum : int32_t { PROTO_CDP = 0, PROTO_FDP = 1 };

  int32_t Proto = PROTO_CDP;
  TIPAddress SwitchIP;
  std::string DeviceId;
  std::string Version;
  std::string Platform;
  std::string LocalPort;
  std::string RemotePort;
  int32_t RemoteVlan = 0;
  std::string Capabilities;

  std::string ProtoName() const;  // "CDP", "FDP" or "unknown"
  std::string ToString() const;
};
