// The frame decoder on arbitrary bytes: it may refuse a frame as too short,
// but never read past the captured bytes, and every located field must lie
// within them (the payload may point one past the end).
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "packets/Packet.h"
#include "tests/packets/fuzz/FuzzFrames.h"

namespace {

// Reads every byte from field to the end of the capture, so ASan checks that
// a located field really lies inside the packet's buffer.
unsigned SumToEnd(const TPacket &packet, const uint8_t *field) {
  if (field == nullptr)
    return 0;
  const uint8_t *end = packet.GetData() + packet.GetCapLen();
  if (field < packet.GetData() || field > end)
    abort();
  unsigned sum = 0;
  for (const uint8_t *byte = field; byte < end; ++byte)
    sum += *byte;
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  struct pcap_pkthdr header = FuzzCaptureHeader(size);
  std::unique_ptr<TPacket> packet;
  try {
    packet = std::make_unique<TPacket>(&header, data);
  } catch (const std::runtime_error &) {
    if (size >= TPacket::EthernetHeaderLength)
      abort();  // only a frame without a whole Ethernet header may be refused
    return 0;
  }
  volatile unsigned sink = SumToEnd(*packet, packet->GetL4Header()) + SumToEnd(*packet, packet->GetPayload()) +
                           SumToEnd(*packet, packet->GetCDPBody());
  (void)sink;
  return 0;
}
