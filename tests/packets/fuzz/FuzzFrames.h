// Wraps fuzzer input into the frames the decoders expect, so that every run
// reaches the reader under test instead of stopping at the Ethernet header.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <vector>

// Ethernet II, IPv4 (no options) and UDP headers of a client's message to a
// DHCP server; the DHCP message follows at offset 42.
inline std::vector<uint8_t> DhcpFrameHeaders(uint16_t ipTotalLength) {
  return {0xff,
          0xff,
          0xff,
          0xff,
          0xff,
          0xff,
          0x02,
          0x6b,
          0x76,
          0x01,
          0x01,
          0x14,
          0x08,
          0x00,
          0x45,
          0x00,
          static_cast<uint8_t>(ipTotalLength >> 8),
          static_cast<uint8_t>(ipTotalLength),
          0x00,
          0x01,
          0x00,
          0x00,
          0x40,
          0x11,
          0x00,
          0x00,
          0,
          0,
          0,
          0,
          255,
          255,
          255,
          255,
          0x00,
          0x44,
          0x00,
          0x43,
          0x00,
          0x00,
          0x00,
          0x00};
}

// IEEE 802.3 header with LLC/SNAP for CDP; the CDP message follows at offset 22.
inline std::vector<uint8_t> CdpFrameHeaders(uint16_t length) {
  return {0x01,
          0x00,
          0x0c,
          0xcc,
          0xcc,
          0xcc,
          0x02,
          0x6b,
          0x76,
          0x01,
          0x01,
          0x02,
          static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(length),
          0xaa,
          0xaa,
          0x03,
          0x00,
          0x00,
          0x0c,
          0x20,
          0x00};
}

inline struct pcap_pkthdr FuzzCaptureHeader(size_t length) {
  struct pcap_pkthdr header {};
  header.caplen = static_cast<bpf_u_int32>(length);
  header.len = static_cast<bpf_u_int32>(length);
  return header;
}
