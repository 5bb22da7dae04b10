#include "scan/Injection.h"

#include <cstdlib>
#include <vector>

#include "capture/SniffThread.h"
#include "scan/NextHopResolver.h"
#include "packets/ProbePackets.h"
#include "scan/ScanContext.h"

int SendFrame(const TScanContext &context, const uint8_t *frame, int length) {
  if (frame == nullptr || length <= 0)
    return 0;
  context.WaitForBandwidth();
  TSniffThread *sniffer = context.GetSniffer();
  if (sniffer == nullptr || !sniffer->SendFrame(frame, static_cast<size_t>(length)))
    return 0;
  // Linux never hands a packet socket the frames it sent itself, so the
  // sniffer cannot measure what is injected through its handle: count it
  // here. Frames the kernel sends for us (UDP scan, nmap) are captured and
  // counted by the analysis manager as usual.
  context.CountOutputBytes(static_cast<uint32_t>(length));
  return length;
}

int SendIPPacket(const TScanContext &context, const uint8_t *packet, int length) {
  TIPAddress destination;
  if (packet == nullptr || length <= 0 ||
      !ProbePackets::ReadIPv4Destination(packet, static_cast<size_t>(length), destination))
    return 0;
  const TMacAddress nextHop = NextHopResolver().Resolve(context, destination);
  if (!nextHop.IsSet())
    return 0;
  const std::vector<uint8_t> frame =
      ProbePackets::BuildIPv4Frame(nextHop, context.GetAdapterMac(), packet, static_cast<size_t>(length));
  return SendFrame(context, frame.data(), static_cast<int>(frame.size()));
}

int SendTCPSegment(const TScanContext &context, const TIPAddress &target, const uint8_t *segment, int length) {
  if (segment == nullptr || length <= 0)
    return 0;
  const std::vector<uint8_t> packet = ProbePackets::BuildTCPPacket(
      context.GetAdapterAddress(), target, segment, static_cast<size_t>(length), static_cast<uint16_t>(rand()));
  return SendIPPacket(context, packet.data(), static_cast<int>(packet.size()));
}
