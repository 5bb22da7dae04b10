// The CDP reader on arbitrary messages behind a fixed 802.3 LLC/SNAP header.
#include <memory>
#include <vector>

#include "packets/Packet.h"
#include "packets/ScanCDP.h"
#include "tests/packets/fuzz/FuzzFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The 802.3 length field counts the eight LLC/SNAP bytes plus the message, so 100 input bytes
  // give 108.
  std::vector<uint8_t> frame = CdpFrameHeaders(static_cast<uint16_t>(8 + size));
  frame.insert(frame.end(), data, data + size);
  // An exact-size heap copy, so that ASan sees where the capture ends.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[frame.size()]);
  std::copy(frame.begin(), frame.end(), bytes.get());
  struct pcap_pkthdr header = FuzzCaptureHeader(frame.size());
  TPacket packet(&header, bytes.get());
  ScanCDP(packet);
  return 0;
}
