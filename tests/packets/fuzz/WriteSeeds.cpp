// Writes the decoder tests' fixture frames as seed corpora for the fuzzers:
//   fuzz_write_seeds DIR   ->  DIR/packet, DIR/dhcp, DIR/cdp, DIR/lldp, DIR/mdns,
//                              DIR/ssdp, DIR/dns, DIR/http, DIR/tls
// Each seed is in the form its fuzzer reads (see *_fuzzer.cpp): the decoders
// of announced evidence read payloads, which the payload fixtures are.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/packets/fixtures/Frames.h"
#include "tests/packets/fixtures/Payloads.h"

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

using TNamedPayloads = std::vector<std::pair<const char *, const std::vector<uint8_t> *>>;

// Each decoder's own fixtures, and the fixtures of the protocols that share
// its syntax (DNS and mDNS messages; SSDP and HTTP heads).
void WritePayloadSeeds(const std::filesystem::path &top) {
  const TNamedPayloads lldp = {{"switch", &payloads::LldpSwitch},
                               {"phone", &payloads::LldpIpPhone},
                               {"ap", &payloads::LldpAccessPointNoManagement},
                               {"zero", &payloads::LldpZeroLengthTLVs}};
  const TNamedPayloads dnsMessages = {
      {"chromecast", &payloads::MdnsChromecastAnswer}, {"homekit", &payloads::MdnsHomeKitAnswer},
      {"printer", &payloads::MdnsPrinterAnswer},       {"mquery", &payloads::MdnsQuery},
      {"hostonly", &payloads::MdnsHostOnly},           {"loop", &payloads::MdnsCompressionLoop},
      {"query2", &payloads::DnsQueryTwoQuestions},     {"owntrees", &payloads::DnsQueryOwnTrees}};
  const TNamedPayloads heads = {{"hue", &payloads::SsdpHueNotify},
                                {"belkin", &payloads::SsdpBelkinResponse},
                                {"msearch", &payloads::SsdpMSearch},
                                {"get", &payloads::HttpGetWithHostAndAgent},
                                {"post", &payloads::HttpPostToAddress}};
  const TNamedPayloads hellos = {{"tls13", &payloads::TlsClientHello13},
                                 {"tls12", &payloads::TlsClientHello12NoServerName},
                                 {"tls10", &payloads::TlsClientHello10NoExtensions}};
  const std::pair<const char *, TNamedPayloads> targets[] = {
      {"lldp", lldp}, {"mdns", dnsMessages}, {"dns", dnsMessages}, {"ssdp", heads}, {"http", heads}, {"tls", hellos}};
  for (const auto &[target, seeds] : targets)
    for (const auto &[name, payload] : seeds)
      WriteSeed(top / target, name, *payload);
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
  WritePayloadSeeds(top);
  return 0;
}
