// One captured frame: an owned copy of its bytes, decoded once when the
// packet is built and shared, unchanged, by every receiver. Decoding covers
// Ethernet II and IEEE 802.3 framing, ARP, IPv4 with TCP, UDP and ICMP headers
// (the datagram an ICMP unreachable quotes), the LLC/SNAP encapsulation, and
// what the registered decoders (TFrameDecoders) find in it about devices,
// which the registry adds when it makes the packet.
//
// Truncated or inconsistent headers never fail: a field that cannot be read
// keeps its initial value. The one failure is a frame shorter than an
// Ethernet header.
#pragma once

#include <pcap/pcap.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "net/IPAddress.h"
#include "net/MacAddress.h"
#include "packets/ARPMessage.h"
#include "packets/FrameFinding.h"
#include "packets/WireConstants.h"

class TPacket {
 public:
  static constexpr size_t EthernetHeaderLength = Wire::EthernetHeaderLength;
  static constexpr int EtherTypeIPv4 = Wire::EtherTypeIPv4;
  static constexpr int EtherTypeARP = Wire::EtherTypeARP;
  static constexpr int MaxIEEE8023Length = Wire::MaxIEEE8023Length;
  static constexpr int ProtocolNotDecoded = -1;  // the frame was not decoded as IPv4
  static constexpr int ProtocolTruncated = 255;  // the IPv4 header runs past the captured bytes

  // Copies header->caplen bytes of frame and decodes its headers; raises
  // std::runtime_error "packet is too short to contain an ethernet frame"
  // below 14 bytes. What the frame says about devices is added by the
  // decoder registry (TFrameDecoders::DecodeFrame makes both at once).
  TPacket(const struct pcap_pkthdr *header, const uint8_t *frame);
  TPacket(const TPacket &) = delete;
  TPacket &operator=(const TPacket &) = delete;
  TPacket(TPacket &&) = default;
  TPacket &operator=(TPacket &&) = default;

  // Null when not located. GetPayload is also null when a corrupt TCP data
  // offset puts it past the captured bytes; it equals GetData() + GetCapLen()
  // when the transport header ends exactly there (no data).
  const uint8_t *GetL4Header() const { return PointerAt(L4HeaderOffset); }
  const uint8_t *GetPayload() const { return PointerAt(PayloadOffset); }
  const uint8_t *GetCDPBody() const { return PointerAt(CDPBodyOffset); }
  // Offsets from the start of the frame; NotLocated when absent. The payload
  // offset may exceed the captured length (see GetPayload).
  static constexpr size_t NotLocated = static_cast<size_t>(-1);
  size_t GetL4HeaderOffset() const { return L4HeaderOffset; }
  size_t GetPayloadOffset() const { return PayloadOffset; }
  size_t GetCDPBodyOffset() const { return CDPBodyOffset; }

  int GetIPTotalLength() const { return IPTotalLength; }
  int GetTimestampSec() const { return TimestampSec; }
  int GetTimestampUsec() const { return TimestampUsec; }
  int GetCapLen() const { return CapLen; }
  int GetLen() const { return Len; }
  const uint8_t *GetData() const { return Data.get(); }
  const TMacAddress &GetSourceMac() const { return SourceMac; }
  const TMacAddress &GetDestMac() const { return DestMac; }
  int GetEtherType() const { return EtherType; }
  const TIPAddress &GetSourceIP() const { return SourceIP; }
  const TIPAddress &GetDestIP() const { return DestIP; }
  int GetIPProtocol() const { return IPProtocol; }
  uint8_t GetICMPType() const { return ICMPType; }
  uint8_t GetICMPCode() const { return ICMPCode; }
  uint8_t GetTCPFlags() const { return TCPFlags; }
  int GetSourcePort() const { return SourcePort; }
  int GetDestPort() const { return DestPort; }

  // The ARP message of an ARP frame that holds at least its sender's fields.
  const std::optional<TARPMessage> &GetARP() const { return ARP; }
  // What an ICMP destination unreachable quotes of the datagram that caused
  // it (RFC 792): its protocol, and for a UDP datagram its destination port;
  // -1 when not captured.
  int GetQuotedProtocol() const { return QuotedProtocol; }
  int GetQuotedUDPPort() const { return QuotedUDPPort; }
  // OUI << 16 | protocol of an LLC/SNAP frame, or NoSnapProtocol.
  static constexpr uint64_t NoSnapProtocol = static_cast<uint64_t>(-1);
  uint64_t GetSnapProtocol() const { return SnapProtocol; }
  // The bytes a UDP datagram or TCP segment carries, cut at the captured
  // length and at the IPv4 datagram's end; empty when there are none.
  struct TBytes {
    const uint8_t *Data = nullptr;
    size_t Length = 0;
  };
  TBytes GetTransportPayload() const;
  // What the registered decoders found in the frame about devices.
  const TFrameFindings &GetFindings() const { return Findings; }
  void SetFindings(TFrameFindings findings) { Findings = std::move(findings); }

 private:
  void DecodeIPv4();
  void DecodeTransport(size_t l4Offset);
  void DecodeLLCSNAP();
  void DecodeICMPQuote(size_t quoteOffset);
  const uint8_t *PointerAt(size_t offset) const;

  size_t L4HeaderOffset = NotLocated;  // first byte after the IPv4 header
  size_t PayloadOffset = NotLocated;   // first byte after the TCP, UDP or ICMP header
  size_t CDPBodyOffset = NotLocated;   // first byte of a CDP message in LLC/SNAP
  int IPTotalLength = 0;               // IPv4 total length field; 0 when not decoded
  int TimestampSec = 0;
  int TimestampUsec = 0;
  int CapLen = 0;                   // bytes captured (length of Data)
  int Len = 0;                      // length of the frame on the wire
  std::unique_ptr<uint8_t[]> Data;  // the captured frame, from the destination MAC on
  TMacAddress SourceMac;
  TMacAddress DestMac;
  int EtherType = 0;  // Ethernet II type, or an 802.3 length when <= 1500
  TIPAddress SourceIP;
  TIPAddress DestIP;
  int IPProtocol = ProtocolTruncated;
  uint8_t ICMPType = 0;
  uint8_t ICMPCode = 0;
  uint8_t TCPFlags = 0;  // FIN 0x01, SYN 0x02, RST 0x04, PSH 0x08, ACK 0x10, URG 0x20
  int SourcePort = 0;
  int DestPort = 0;
  std::optional<TARPMessage> ARP;
  int QuotedProtocol = -1;
  int QuotedUDPPort = -1;
  uint64_t SnapProtocol = NoSnapProtocol;
  TFrameFindings Findings;
};
