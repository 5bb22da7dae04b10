// The registry of decoders of what frames say about devices, keyed by what
// selects them (tcpdump's printer table, Wireshark's dissector tables): an
// EtherType, an LLC/SNAP protocol, a UDP or TCP port, or a cheap test of a
// TCP payload for protocols that run on any port. A frame is decoded once,
// when its packet is made; every decoder is pure (bytes in, findings out, no
// device state). Adding a decoder is: the decoder, one registration line in
// Standard() (FrameDecoders.cpp), and the evidence form it fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packets/FrameFinding.h"

class TPacket;
struct pcap_pkthdr;

class TFrameDecoders {
 public:
  // Reads a whole packet (its headers are decoded): for protocols that need
  // the frame's addresses or read below the transport.
  using TPacketDecoder = void (*)(const TPacket &packet, TFrameFindings &out);
  // Reads the bytes a transport carries (a UDP datagram's or TCP segment's
  // payload, cut at the captured length and the IPv4 datagram's end).
  using TPayloadDecoder = void (*)(const uint8_t *bytes, size_t length, TFrameFindings &out);
  // Whether a TCP payload looks like the protocol (a few bytes compared).
  using TPayloadTest = bool (*)(const uint8_t *bytes, size_t length);

  void OnEtherType(uint16_t etherType, TPacketDecoder decoder);
  void OnSnap(uint32_t oui, uint16_t protocol, TPacketDecoder decoder);
  // A UDP datagram from or to the port (a question and its answers).
  void OnUdpPort(uint16_t port, TPacketDecoder decoder);
  void OnUdpPort(uint16_t port, TPayloadDecoder decoder);
  // A TCP segment to the port (a client's request).
  void OnTcpPort(uint16_t port, TPayloadDecoder decoder);
  // A TCP segment on any port whose payload passes the test; tried only
  // when no port named a decoder for the segment.
  void OnTcpPayload(TPayloadTest test, TPayloadDecoder decoder);

  // Every finding of every decoder that the packet selects.
  void Decode(const TPacket &packet, TFrameFindings &out) const;

  // The engine's decoders, registered once.
  static const TFrameDecoders &Standard();

  // A captured frame decoded once: its headers and every finding of the
  // standard decoders. Raises as TPacket's constructor does.
  static TPacket DecodeFrame(const struct pcap_pkthdr *header, const uint8_t *frame);

 private:
  struct TKeyed {
    uint64_t Key;
    TPacketDecoder Packet;
    TPayloadDecoder Payload;
  };
  struct THeuristic {
    TPayloadTest Test;
    TPayloadDecoder Decoder;
  };
  static void Run(const TKeyed &entry, const TPacket &packet, TFrameFindings &out);
  void DecodeUdp(const TPacket &packet, TFrameFindings &out) const;
  void DecodeTcp(const TPacket &packet, TFrameFindings &out) const;

  std::vector<TKeyed> EtherTypes;
  std::vector<TKeyed> Snaps;  // key: OUI << 16 | protocol
  std::vector<TKeyed> UdpPorts;
  std::vector<TKeyed> TcpPorts;
  std::vector<THeuristic> TcpPayloads;
};
