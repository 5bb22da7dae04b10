/*
 * Decodes and encodes ARP messages in Ethernet frames at fixed offsets: Read checks the EtherType
 * and reads the sender's fields, taking the target's only when the capture reaches them, ReadReply
 * narrows that to complete replies, and BuildFrame lays out header and body big-endian in a
 * zero-filled frame.
 */
#include "packets/ARPMessage.h"

#include "packets/ByteReader.h"
#include "packets/ByteWriter.h"
#include "packets/Packet.h"
#include "packets/WireConstants.h"

namespace {

// Offsets from the start of the Ethernet frame.
constexpr size_t EtherTypeOffset = 12;
// The ARP body starts after the 14-byte Ethernet header; the target IP ends at byte 42, which is
// FrameLength.
constexpr size_t HardwareTypeOffset = 14;
constexpr size_t ProtocolTypeOffset = 16;
constexpr size_t HardwareLengthOffset = 18;
constexpr size_t ProtocolLengthOffset = 19;
constexpr size_t OperationOffset = 20;
constexpr size_t SenderMacOffset = 22;
constexpr size_t SenderIPOffset = 28;
constexpr size_t TargetMacOffset = 32;
constexpr size_t TargetIPOffset = 38;
constexpr uint16_t HardwareTypeEthernet = 1;

}  // namespace

std::optional<TARPMessage> TARPMessage::Read(const uint8_t *frame, size_t length) {
  TByteReader reader(frame, length);
  uint16_t etherType = 0;
  if (!reader.ReadBE16At(EtherTypeOffset, etherType) || etherType != Wire::EtherTypeARP)
    return std::nullopt;
  TARPMessage message;
  uint8_t mac[6];
  uint32_t address = 0;
  // A frame must reach byte 32, the end of the sender IP, to be accepted at all; shorter ones give
  // nullopt.
  if (!reader.ReadBE16At(OperationOffset, message.Operation) || !reader.ReadBytesAt(SenderMacOffset, sizeof mac, mac) ||
      !reader.ReadBE32At(SenderIPOffset, address))
    return std::nullopt;
  message.SenderMac = TMacAddress(mac);
  message.SenderIP = TIPAddress(address);
  // Frames of 32 to 41 captured bytes still yield a message, with HasTarget false and the target
  // fields left unset.
  if (reader.ReadBytesAt(TargetMacOffset, sizeof mac, mac) && reader.ReadBE32At(TargetIPOffset, address)) {
    message.TargetMac = TMacAddress(mac);
    message.TargetIP = TIPAddress(address);
    message.HasTarget = true;
  }
  return message;
}

std::optional<TARPMessage> TARPMessage::ReadReply(const uint8_t *frame, size_t length) {
  std::optional<TARPMessage> message = Read(frame, length);
  if (!message || message->Operation != Reply || !message->HasTarget)
    return std::nullopt;
  return message;
}

std::optional<TARPMessage> TARPMessage::ReadReply(const TPacket &packet) {
  return ReadReply(packet.GetData(), static_cast<size_t>(packet.GetCapLen()));
}

std::vector<uint8_t> TARPMessage::BuildFrame(const TMacAddress &destinationMac) const {
  // Zero fill makes every byte after offset 42 the padding.
  std::vector<uint8_t> frame(Wire::MinimumFrameLength, 0);
  destinationMac.CopyTo(frame.data());
  SenderMac.CopyTo(frame.data() + 6);
  PutBE16(frame, EtherTypeOffset, Wire::EtherTypeARP);
  PutBE16(frame, HardwareTypeOffset, HardwareTypeEthernet);
  PutBE16(frame, ProtocolTypeOffset, Wire::EtherTypeIPv4);
  frame[HardwareLengthOffset] = 6;
  frame[ProtocolLengthOffset] = 4;
  PutBE16(frame, OperationOffset, Operation);
  SenderMac.CopyTo(frame.data() + SenderMacOffset);
  PutBE32(frame, SenderIPOffset, SenderIP.GetHostLong());
  TargetMac.CopyTo(frame.data() + TargetMacOffset);
  PutBE32(frame, TargetIPOffset, TargetIP.GetHostLong());
  return frame;
}
