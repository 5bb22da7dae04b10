// The DHCP reader on arbitrary messages. The first two input bytes become the
// IPv4 total length, so inconsistent length fields are explored too; the
// rest is the DHCP message after a fixed Ethernet, IPv4 and UDP header.
#include <memory>
#include <vector>

#include "packets/Packet.h"
#include "packets/ScanDHCP.h"
#include "tests/packets/fuzz/FuzzFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2)
    return 0;
  const uint16_t ipTotalLength = static_cast<uint16_t>((data[0] << 8) | data[1]);
  std::vector<uint8_t> frame = DhcpFrameHeaders(ipTotalLength);
  frame.insert(frame.end(), data + 2, data + size);
  // An exact-size copy, so that ASan sees where the capture ends.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[frame.size()]);
  std::copy(frame.begin(), frame.end(), bytes.get());
  struct pcap_pkthdr header = FuzzCaptureHeader(frame.size());
  TPacket packet(&header, bytes.get());
  ScanDHCP(packet);
  return 0;
}
