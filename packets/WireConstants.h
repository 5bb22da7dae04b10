// Numbers of the wire formats the engine reads and writes, defined once for
// the decoders, the probe builders and the analysis.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Wire {

// Ethernet II (IEEE 802.3 framing when the type field is a length).
inline constexpr size_t EthernetHeaderLength = 14;
inline constexpr int EtherTypeIPv4 = 0x0800;
inline constexpr int EtherTypeARP = 0x0806;
inline constexpr uint16_t EtherTypeLLDP = 0x88CC;  // IEEE 802.1AB
inline constexpr int MaxIEEE8023Length = 1500;     // an EtherType at or below this is an 802.3 length
// A veth does not pad short frames: frames the engine builds are padded to
// the Ethernet minimum (without FCS) themselves.
inline constexpr size_t MinimumFrameLength = 60;

// IPv4 (RFC 791) and the transports above it.
inline constexpr size_t IPv4HeaderLength = 20;  // without options
inline constexpr uint8_t ProtocolICMP = 1;
inline constexpr uint8_t ProtocolTCP = 6;
inline constexpr uint8_t ProtocolUDP = 17;
inline constexpr size_t TCPHeaderLength = 20;  // without options
inline constexpr size_t UDPHeaderLength = 8;
inline constexpr size_t ICMPHeaderLength = 8;

// ICMP (RFC 792).
inline constexpr uint8_t ICMPDestinationUnreachable = 3;
inline constexpr uint8_t ICMPProtocolUnreachable = 2;  // code of type 3
inline constexpr uint8_t ICMPPortUnreachable = 3;      // code of type 3

// TCP flags (RFC 793).
inline constexpr uint8_t TCPFlagSyn = 0x02;
inline constexpr uint8_t TCPFlagAck = 0x10;
inline constexpr uint8_t TCPFlagsSynAck = TCPFlagSyn | TCPFlagAck;

// DHCP (RFC 2131): requests go to the server's port.
inline constexpr int DHCPServerPort = 67;
// Ports of the protocols devices announce themselves over.
inline constexpr uint16_t DNSPort = 53;
inline constexpr uint16_t MDNSPort = 5353;  // RFC 6762
inline constexpr uint16_t SSDPPort = 1900;  // UPnP Device Architecture

}  // namespace Wire
