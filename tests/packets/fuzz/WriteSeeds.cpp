// Writes the decoder tests' fixture frames as seed corpora for the fuzzers:
//   fuzz_write_seeds DIR   ->  DIR/packet, DIR/dhcp, DIR/cdp
// Each seed is in the form its fuzzer reads (see *_fuzzer.cpp).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/packets/fixtures/Frames.h"

namespace {

void WriteSeed(const std::filesystem::path &directory, const std::string &name, const std::vector<uint8_t> &bytes) {
  std::filesystem::create_directories(directory);
  std::ofstream(directory / name, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The DHCP fuzzer's form: IPv4 total length, then the message after 42 bytes of headers.
std::vector<uint8_t> DhcpSeed(const std::vector<uint8_t> &frame) {
  std::vector<uint8_t> seed(frame.begin() + 16, frame.begin() + 18);
  seed.insert(seed.end(), frame.begin() + 42, frame.end());
  return seed;
}

std::vector<uint8_t> CdpSeed(const std::vector<uint8_t> &frame) {
  return std::vector<uint8_t>(frame.begin() + 22, frame.end());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path top = argv[1];
  const std::pair<const char *, const std::vector<uint8_t> *> all[] = {
      {"arp", &frames::ArpRequest},
      {"synack", &frames::TcpSynAck},
      {"tcpdata", &frames::TcpDataWithOptions},
      {"udp", &frames::UdpDns},
      {"icmp3", &frames::IcmpPortUnreachable},
      {"icmp3opt", &frames::IcmpPortUnreachableQuotedOptions},
      {"dhcp", &frames::DhcpDiscoverLaptop},
      {"cdp", &frames::CdpSwitch},
  };
  for (const auto &[name, frame] : all)
    WriteSeed(top / "packet", name, *frame);
  for (const auto *frame : {&frames::DhcpDiscoverLaptop, &frames::DhcpRequestWithClientIP, &frames::BootpRequest,
                            &frames::DhcpOptionOverrun})
    WriteSeed(top / "dhcp", std::to_string(frame->size()) + "-" + std::to_string(frame->at(42 + 236)),
              DhcpSeed(*frame));
  int index = 0;
  for (const auto *frame : {&frames::CdpSwitch, &frames::CdpCapabilitiesHigh, &frames::CdpNonIPThenIPv4})
    WriteSeed(top / "cdp", "cdp" + std::to_string(index++), CdpSeed(*frame));
  return 0;
}
