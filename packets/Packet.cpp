/*
 * Builds a TPacket from one captured frame. The constructor copies the captured bytes into owned
 * storage and reads the Ethernet header. It then descends by EtherType into IPv4 and its UDP, TCP
 * or ICMP header, into ARP, or into an LLC/SNAP header. Each step records offsets and fields only
 * when their bytes were captured and leaves the rest as they were, so GetTransportPayload and
 * PointerAt check those offsets rather than trusting the buffer.
 */
#include "packets/Packet.h"

#include <cstring>
#include <stdexcept>

#include "packets/ByteReader.h"

namespace {

constexpr size_t MinimalIPv4HeaderLength = Wire::IPv4HeaderLength;
using Wire::ICMPHeaderLength;
using Wire::ProtocolICMP;
using Wire::ProtocolTCP;
using Wire::ProtocolUDP;
using Wire::TCPHeaderLength;
using Wire::UDPHeaderLength;

// LLC/SNAP as Cisco uses it for CDP (IEEE 802.2 + SNAP, RFC 1042 layout).
constexpr size_t LLCOffset = TPacket::EthernetHeaderLength;
constexpr size_t SNAPEnd = LLCOffset + 8;  // DSAP, SSAP, control, OUI (3), protocol (2)
constexpr uint32_t CiscoOUI = 0x00000C;
constexpr uint16_t SNAPProtocolCDP = 0x2000;

bool IsSNAPAccessPoint(uint8_t sap) { return sap == 0xAA || sap == 0xAB; }

// Callers pass offsets inside the IPv4 header, which the constructor ensures was captured whole.
TIPAddress ReadIPAt(const TByteReader &frame, size_t offset) {
  uint32_t address = 0;
  frame.ReadBE32At(offset, address);
  return TIPAddress(address);
}

}  // namespace

TPacket::TPacket(const struct pcap_pkthdr *header, const uint8_t *frame)
    : TimestampSec(static_cast<int>(header->ts.tv_sec)),
      TimestampUsec(static_cast<int>(header->ts.tv_usec)),
      CapLen(static_cast<int>(header->caplen)),
      Len(static_cast<int>(header->len)) {
  // Checked before allocating, so a too-short or null frame throws before any copy and no packet
  // is made.
  if (header->caplen < EthernetHeaderLength || frame == nullptr)
    throw std::runtime_error("packet is too short to contain an ethernet frame");
  // The bytes are copied, so the packet stays valid after the caller's frame buffer is gone.
  Data.reset(new uint8_t[header->caplen]);
  memcpy(Data.get(), frame, header->caplen);

  DestMac = TMacAddress(Data.get());
  SourceMac = TMacAddress(Data.get() + 6);
  EtherType = (Data[12] << 8) | Data[13];

  // The strict comparison needs at least one byte beyond a minimal IPv4 header: an IPv4 frame cut
  // right after that header is left undecoded, with ProtocolNotDecoded.
  if (EtherType == EtherTypeIPv4 && header->caplen > EthernetHeaderLength + MinimalIPv4HeaderLength) {
    DecodeIPv4();
  } else {
    IPProtocol = ProtocolNotDecoded;
    if (EtherType == EtherTypeARP)
      ARP = TARPMessage::Read(Data.get(), header->caplen);
    else if (EtherType <= MaxIEEE8023Length)
      DecodeLLCSNAP();
  }
}

void TPacket::DecodeIPv4() {
  TByteReader frame(Data.get(), static_cast<size_t>(CapLen));
  const size_t ipOffset = EthernetHeaderLength;
  SourceIP = ReadIPAt(frame, ipOffset + 12);
  DestIP = ReadIPAt(frame, ipOffset + 16);

  uint8_t versionAndLength = 0;
  frame.ReadU8At(ipOffset, versionAndLength);
  // The header length counts 32-bit words: 0x45 puts the transport 20 bytes after the IPv4 start,
  // and 0x46 puts it 24 bytes after, with 4 bytes of options.
  const size_t l4Offset = ipOffset + 4 * (versionAndLength & 0x0F);
  if (l4Offset > frame.GetSize())
    return;  // the options run past the capture: protocol stays "truncated"
  // L4HeaderOffset is set only when the IPv4 header ends inside the capture.
  L4HeaderOffset = l4Offset;

  uint8_t protocol = 0;
  uint16_t totalLength = 0;
  frame.ReadU8At(ipOffset + 9, protocol);
  frame.ReadBE16At(ipOffset + 2, totalLength);
  IPProtocol = protocol;
  // GetTransportPayload uses this total to cut Ethernet padding from the payload.
  IPTotalLength = totalLength;
  DecodeTransport(l4Offset);
}

void TPacket::DecodeTransport(size_t l4Offset) {
  TByteReader frame(Data.get(), static_cast<size_t>(CapLen));
  uint16_t sourcePort = 0;
  uint16_t destPort = 0;
  switch (IPProtocol) {
    case ProtocolTCP: {
      uint8_t dataOffset = 0;
      // Ports and flags are read only when a minimal TCP header was captured; otherwise they stay
      // unset and there is no payload.
      if (!frame.CanReadAt(l4Offset, TCPHeaderLength))
        return;
      frame.ReadBE16At(l4Offset, sourcePort);
      frame.ReadBE16At(l4Offset + 2, destPort);
      frame.ReadU8At(l4Offset + 12, dataOffset);
      frame.ReadU8At(l4Offset + 13, TCPFlags);
      SourcePort = sourcePort;
      DestPort = destPort;
      // The data offset is the high nibble in 32-bit words: 0x50 gives 20 bytes and 0x80 gives 32.
      // It may point past the capture, and GetTransportPayload then returns nothing.
      PayloadOffset = l4Offset + 4 * (dataOffset >> 4);
      return;
    }
    case ProtocolUDP:
      if (!frame.CanReadAt(l4Offset, UDPHeaderLength))
        return;
      frame.ReadBE16At(l4Offset, sourcePort);
      frame.ReadBE16At(l4Offset + 2, destPort);
      SourcePort = sourcePort;
      DestPort = destPort;
      PayloadOffset = l4Offset + UDPHeaderLength;
      return;
    case ProtocolICMP:
      if (!frame.CanReadAt(l4Offset, ICMPHeaderLength))
        return;
      frame.ReadU8At(l4Offset, ICMPType);
      frame.ReadU8At(l4Offset + 1, ICMPCode);
      PayloadOffset = l4Offset + ICMPHeaderLength;
      // Only destination-unreachable messages have their quote decoded.
      if (ICMPType == Wire::ICMPDestinationUnreachable)
        DecodeICMPQuote(PayloadOffset);
      return;
    default: return;
  }
}

void TPacket::DecodeLLCSNAP() {
  TByteReader frame(Data.get(), static_cast<size_t>(CapLen));
  // Needs every byte through the SNAP protocol field before reading any of them.
  if (!frame.CanReadAt(0, SNAPEnd))
    return;
  uint8_t dsap = 0;
  uint8_t ssap = 0;
  uint32_t ouiAndProtocolHigh = 0;
  uint16_t protocol = 0;
  frame.ReadU8At(LLCOffset, dsap);
  frame.ReadU8At(LLCOffset + 1, ssap);
  if (!IsSNAPAccessPoint(dsap) || !IsSNAPAccessPoint(ssap))
    return;
  frame.ReadBE32At(LLCOffset + 3, ouiAndProtocolHigh);  // OUI and the protocol's first byte
  frame.ReadBE16At(LLCOffset + 6, protocol);
  // The 32-bit read covers the OUI plus the protocol's first byte; shifting right by 8 drops that
  // byte, and the 16-bit read supplies the whole protocol.
  SnapProtocol = (uint64_t{ouiAndProtocolHigh >> 8} << 16) | protocol;
  if ((ouiAndProtocolHigh >> 8) == CiscoOUI && protocol == SNAPProtocolCDP)
    CDPBodyOffset = SNAPEnd;
}

// An unreachable quotes the IPv4 header (and first 8 bytes) of the datagram
// that caused it: they tell which protocol or UDP port is closed. Read only
// when captured whole (the header, then the UDP header after its options).
void TPacket::DecodeICMPQuote(size_t quoted) {
  TByteReader frame(Data.get(), static_cast<size_t>(CapLen));
  uint8_t versionAndLength = 0;
  uint8_t protocol = 0;
  uint16_t port = 0;
  // Nothing of the quote is kept unless a minimal IPv4 header was captured whole.
  if (!frame.CanReadAt(quoted, MinimalIPv4HeaderLength) || !frame.ReadU8At(quoted, versionAndLength) ||
      !frame.ReadU8At(quoted + 9, protocol))
    return;
  QuotedProtocol = protocol;
  const size_t quotedTransport = quoted + 4 * (versionAndLength & 0x0F);
  // 28 is the minimal 20-byte header plus the 8-byte UDP header; with options, the second check at
  // quotedTransport also needs the UDP header captured. The port read at +2 is the quoted
  // datagram's destination.
  if (protocol == ProtocolUDP && frame.CanReadAt(quoted, 28) && frame.CanReadAt(quotedTransport, UDPHeaderLength) &&
      frame.ReadBE16At(quotedTransport + 2, port))
    QuotedUDPPort = port;
}

TPacket::TBytes TPacket::GetTransportPayload() const {
  // ICMP sets PayloadOffset too, but only UDP and TCP yield a payload here.
  if ((IPProtocol != ProtocolUDP && IPProtocol != ProtocolTCP) || PayloadOffset == NotLocated)
    return {};
  size_t end = static_cast<size_t>(CapLen);
  const size_t datagramEnd = EthernetHeaderLength + static_cast<size_t>(IPTotalLength);
  // Example: a 60-byte frame whose datagram has total length 28 (IPv4 20 plus UDP 8) ends at 14 +
  // 28 = 42, so the payload starting at 42 is empty. A total length of 0 leaves the capture end in
  // force.
  if (IPTotalLength > 0 && datagramEnd < end)
    end = datagramEnd;  // Ethernet padding is no payload
  // Covers a TCP data offset past the capture and a datagram shorter than its own headers.
  if (PayloadOffset >= end)
    return {};
  return {Data.get() + PayloadOffset, end - PayloadOffset};
}

const uint8_t *TPacket::PointerAt(size_t offset) const {
  // An offset equal to CapLen is accepted and points one past the last byte, so callers bound
  // their reads by CapLen themselves.
  if (offset == NotLocated || offset > static_cast<size_t>(CapLen))
    return nullptr;
  return Data.get() + offset;
}
