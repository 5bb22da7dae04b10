// Builds TPackets from byte-array frames the way the sniffer does, and small
// edits of those frames for the edge cases.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "packets/FrameDecoders.h"
#include "packets/Packet.h"

inline struct pcap_pkthdr CaptureHeader(size_t capturedLength, size_t wireLength) {
  struct pcap_pkthdr header {};
  header.ts.tv_sec = 1700000000;
  header.ts.tv_usec = 250000;
  header.caplen = static_cast<bpf_u_int32>(capturedLength);
  header.len = static_cast<bpf_u_int32>(wireLength);
  return header;
}

// The packet of frame as captured in full.
inline std::unique_ptr<TPacket> MakePacket(const std::vector<uint8_t> &frame) {
  struct pcap_pkthdr header = CaptureHeader(frame.size(), frame.size());
  return std::make_unique<TPacket>(TFrameDecoders::DecodeFrame(&header, frame.data()));
}

// The first count bytes of frame (a capture with a short snapshot length).
inline std::vector<uint8_t> Prefix(const std::vector<uint8_t> &frame, size_t count) {
  return std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<long>(std::min(count, frame.size())));
}

inline std::vector<uint8_t> Patched(std::vector<uint8_t> frame, size_t offset, uint8_t value) {
  frame.at(offset) = value;
  return frame;
}
