/*
 * Implements the decoder registry: registration appends entries to vectors, one per kind of key,
 * and Decode picks entries by the frame's EtherType or SNAP protocol. For IPv4 it then routes UDP
 * by either port and TCP by destination port, falling back to payload tests. Standard builds the
 * engine's registry once, and DecodeFrame runs it on a freshly made packet and stores the findings
 * in it. Keyed entries run in registration order and every match runs, so two decoders on one key
 * both append findings.
 */
#include "packets/FrameDecoders.h"

#include <algorithm>
#include <utility>

#include "packets/DecodeDNSQuery.h"
#include "packets/DecodeHTTPRequest.h"
#include "packets/DecodeLLDP.h"
#include "packets/DecodeMDNS.h"
#include "packets/DecodeSSDP.h"
#include "packets/DecodeTLSClientHello.h"
#include "packets/Packet.h"
#include "packets/ScanCDP.h"
#include "packets/ScanDHCP.h"
#include "packets/WireConstants.h"

namespace {

constexpr size_t LLDPOffset = Wire::EthernetHeaderLength;

// LLDP's subject is told by the frame's sender, whose MAC the decoder needs.
void DecodeLLDPFrame(const TPacket &packet, TFrameFindings &out) {
  // A frame no longer than the Ethernet header leaves LLDP nothing to read and is skipped, so the
  // length passed on is at least one.
  if (static_cast<size_t>(packet.GetCapLen()) > LLDPOffset)
    DecodeLLDP(packet.GetData() + LLDPOffset, static_cast<size_t>(packet.GetCapLen()) - LLDPOffset,
               packet.GetSourceMac(), out);
}

// A DNS message to a server: its questions; answers from servers are not
// the device's own word.
void DecodeDNSToServer(const TPacket &packet, TFrameFindings &out) {
  // The UDP table also calls this for datagrams from port 53, so this check is what drops server
  // answers.
  if (packet.GetDestPort() != Wire::DNSPort)
    return;
  const TPacket::TBytes payload = packet.GetTransportPayload();
  if (payload.Length > 0)
    DecodeDNSQuery(payload.Data, payload.Length, out);
}

}  // namespace

void TFrameDecoders::OnEtherType(uint16_t etherType, TPacketDecoder decoder) {
  EtherTypes.push_back({etherType, decoder, nullptr});
}

void TFrameDecoders::OnSnap(uint32_t oui, uint16_t protocol, TPacketDecoder decoder) {
  // The key packs the 24-bit OUI above the 16-bit protocol, the layout TPacket builds for
  // GetSnapProtocol: OUI 0x00000C and protocol 0x2000 give key 0x0C2000.
  Snaps.push_back({(uint64_t{oui} << 16) | protocol, decoder, nullptr});
}

// Each entry holds one decoder and leaves the other null; Run tells the two kinds apart by which
// one is set.
void TFrameDecoders::OnUdpPort(uint16_t port, TPacketDecoder decoder) { UdpPorts.push_back({port, decoder, nullptr}); }

void TFrameDecoders::OnUdpPort(uint16_t port, TPayloadDecoder decoder) { UdpPorts.push_back({port, nullptr, decoder}); }

void TFrameDecoders::OnTcpPort(uint16_t port, TPayloadDecoder decoder) { TcpPorts.push_back({port, nullptr, decoder}); }

void TFrameDecoders::OnTcpPayload(TPayloadTest test, TPayloadDecoder decoder) {
  TcpPayloads.push_back({test, decoder});
}

void TFrameDecoders::Run(const TKeyed &entry, const TPacket &packet, TFrameFindings &out) {
  // A packet decoder gets the packet even with no payload; a payload decoder is called only when
  // the transport payload is nonempty.
  if (entry.Packet != nullptr) {
    entry.Packet(packet, out);
    return;
  }
  const TPacket::TBytes payload = packet.GetTransportPayload();
  if (payload.Length > 0)
    entry.Payload(payload.Data, payload.Length, out);
}

void TFrameDecoders::Decode(const TPacket &packet, TFrameFindings &out) const {
  const int etherType = packet.GetEtherType();
  // Values above the 802.3 length limit are EtherTypes; smaller ones are frame lengths, and then
  // only an LLC/SNAP header can name the protocol.
  if (etherType > Wire::MaxIEEE8023Length) {
    for (const TKeyed &entry : EtherTypes)
      if (entry.Key == static_cast<uint64_t>(etherType))
        Run(entry, packet, out);
  } else if (packet.GetSnapProtocol() != TPacket::NoSnapProtocol) {
    for (const TKeyed &entry : Snaps)
      if (entry.Key == packet.GetSnapProtocol())
        Run(entry, packet, out);
  }
  // The link-layer match does not end decoding: an IPv4 frame still reaches its port entries after
  // any EtherType entry has run.
  if (etherType != Wire::EtherTypeIPv4)
    return;
  if (packet.GetIPProtocol() == Wire::ProtocolUDP)
    DecodeUdp(packet, out);
  else if (packet.GetIPProtocol() == Wire::ProtocolTCP)
    DecodeTcp(packet, out);
}

void TFrameDecoders::DecodeUdp(const TPacket &packet, TFrameFindings &out) const {
  const uint64_t source = static_cast<uint64_t>(packet.GetSourcePort());
  const uint64_t destination = static_cast<uint64_t>(packet.GetDestPort());
  // Either port matching runs the entry once, so a datagram from 5353 to 5353 is decoded once, and
  // requests and replies both reach their decoder.
  for (const TKeyed &entry : UdpPorts)
    if (entry.Key == destination || entry.Key == source)
      Run(entry, packet, out);
}

void TFrameDecoders::DecodeTcp(const TPacket &packet, TFrameFindings &out) const {
  const uint64_t destination = static_cast<uint64_t>(packet.GetDestPort());
  bool decoded = false;
  // Several entries for one port all run; decoded records that any did.
  for (const TKeyed &entry : TcpPorts)
    if (entry.Key == destination) {
      Run(entry, packet, out);
      decoded = true;
    }
  // A port match suppresses the payload tests, so a request to port 80 is not decoded a second
  // time by the HTTP heuristic.
  if (decoded)
    return;
  const TPacket::TBytes payload = packet.GetTransportPayload();
  if (payload.Length == 0)
    return;
  // Tests are tried in registration order and only the first that passes decodes.
  for (const THeuristic &heuristic : TcpPayloads)
    if (heuristic.Test(payload.Data, payload.Length)) {
      heuristic.Decoder(payload.Data, payload.Length, out);
      return;
    }
}

const TFrameDecoders &TFrameDecoders::Standard() {
  // Built by a lambda on the first call; the static is initialized once even with concurrent
  // callers, and the registry is only read afterwards.
  static const TFrameDecoders decoders = [] {
    TFrameDecoders registry;
    // DHCP requests (RFC 2131), to the server's port.
    registry.OnUdpPort(Wire::DHCPServerPort, &DecodeDHCPFinding);
    // CDP announcements, in LLC/SNAP with Cisco's OUI.
    registry.OnSnap(0x00000C, 0x2000, &DecodeCDPFinding);
    // LLDP (IEEE 802.1AB).
    registry.OnEtherType(Wire::EtherTypeLLDP, &DecodeLLDPFrame);
    // mDNS / DNS-SD (RFC 6762/6763) and SSDP (UPnP discovery): announcements,
    // answers and questions alike.
    registry.OnUdpPort(Wire::MDNSPort, &DecodeMDNS);
    // Keyed on either port, so searches to 1900 and answers from 1900 are both read.
    registry.OnUdpPort(Wire::SSDPPort, &DecodeSSDP);
    // The names a device asks its DNS server for.
    registry.OnUdpPort(Wire::DNSPort, &DecodeDNSToServer);
    // Clear-text HTTP requests to the usual ports, and on any port a request
    // or a TLS ClientHello by the look of its first bytes.
    for (uint16_t port : {80, 8080, 8000, 8008})
      registry.OnTcpPort(port, &DecodeHTTPRequest);
    registry.OnTcpPayload(&LooksLikeTLSClientHello, &DecodeTLSClientHello);
    registry.OnTcpPayload(&LooksLikeHTTPRequest, &DecodeHTTPRequest);
    return registry;
  }();
  return decoders;
}

// The packet's constructor decodes its headers first, and the decoders read those; the findings
// are then moved into the packet.
TPacket TFrameDecoders::DecodeFrame(const struct pcap_pkthdr *header, const uint8_t *frame) {
  TPacket packet(header, frame);
  TFrameFindings findings;
  Standard().Decode(packet, findings);
  packet.SetFindings(std::move(findings));
  return packet;
}
