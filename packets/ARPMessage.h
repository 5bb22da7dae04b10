// ARP for IPv4 over Ethernet (RFC 826), in both directions: the frames the
// sweeps, queries and promiscuous-mode test send, and the reading of every
// captured ARP frame, by the analysis and by the probes that wait for replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "net/IPAddress.h"
#include "net/MacAddress.h"

class TPacket;

struct TARPMessage {
  static constexpr uint16_t Request = 1;
  static constexpr uint16_t Reply = 2;
  static constexpr size_t FrameLength = 42;  // Ethernet header and ARP body, before padding

  uint16_t Operation = Request;
  TMacAddress SenderMac;
  TIPAddress SenderIP;
  TMacAddress TargetMac;  // all zero in a request
  TIPAddress TargetIP;
  // The target's fields were captured. A frame cut after the sender's
  // fields still names its sender, which is all the analysis needs.
  bool HasTarget = false;

  // The ARP message of an Ethernet frame; nullopt when the frame is not ARP
  // or is too short to hold the sender's fields.
  static std::optional<TARPMessage> Read(const uint8_t *frame, size_t length);
  // A reply with every field captured (what a probe waits for); nullopt
  // for anything else.
  static std::optional<TARPMessage> ReadReply(const uint8_t *frame, size_t length);
  static std::optional<TARPMessage> ReadReply(const TPacket &packet);

  // A complete frame to destinationMac from SenderMac, padded to the
  // Ethernet minimum.
  std::vector<uint8_t> BuildFrame(const TMacAddress &destinationMac) const;
};
