#include "packets/ProbePackets.h"

#include <cstring>

#include "packets/ARPMessage.h"
#include "packets/ByteReader.h"
#include "packets/ByteWriter.h"
#include "packets/Packet.h"
#include "net/Checksum.h"

namespace ProbePackets {

namespace {

const TMacAddress BroadcastMac("FF:FF:FF:FF:FF:FF");
const TMacAddress NotBroadcastMac("FF:FF:FF:FF:FF:FE");
constexpr uint8_t TimeToLive = 255;

// The wildcard name "*" in first-level encoding, its type NBSTAT and class IN.
constexpr uint8_t NBNSWildcardQuestion[38] = {0x20, 'C', 'K', 'A', 'A', 'A', 'A', 'A',  'A',  'A',  'A',  'A', 'A',
                                              'A',  'A', 'A', 'A', 'A', 'A', 'A', 'A',  'A',  'A',  'A',  'A', 'A',
                                              'A',  'A', 'A', 'A', 'A', 'A', 'A', 0x00, 0x00, 0x21, 0x00, 0x01};

void PutAddress(std::vector<uint8_t> &bytes, size_t offset, const TIPAddress &address) {
  PutBE32(bytes, offset, address.GetHostLong());
}

void PutBytes(std::vector<uint8_t> &bytes, size_t offset, const uint8_t *data, size_t count) {
  memcpy(bytes.data() + offset, data, count);
}

// ChecksumFold's value goes into the buffer as it lies in memory.
void PutChecksum(std::vector<uint8_t> &bytes, size_t offset, uint16_t checksum) {
  memcpy(bytes.data() + offset, &checksum, sizeof checksum);
}

}  // namespace

std::vector<uint8_t> BuildARPRequest(const TMacAddress &ownMac, const TIPAddress &senderIP,
                                     const TIPAddress &targetIP) {
  TARPMessage request;
  request.SenderMac = ownMac;
  request.SenderIP = senderIP;
  request.TargetIP = targetIP;
  return request.BuildFrame(BroadcastMac);
}

std::vector<uint8_t> BuildPromiscuousARPRequest(const TMacAddress &ownMac, const TIPAddress &fakeSenderIP,
                                                const TIPAddress &targetIP) {
  TARPMessage request;
  request.SenderMac = ownMac;
  request.SenderIP = fakeSenderIP;
  request.TargetMac = NotBroadcastMac;
  request.TargetIP = targetIP;
  return request.BuildFrame(NotBroadcastMac);
}

std::vector<uint8_t> BuildIPv4Header(const TIPAddress &source, const TIPAddress &destination, uint8_t protocol,
                                     uint16_t totalLength, uint16_t identification) {
  std::vector<uint8_t> header(IPv4HeaderLength, 0);
  header[0] = 0x45;
  PutBE16(header, 2, totalLength);
  PutBE16(header, 4, identification);
  header[8] = TimeToLive;
  header[9] = protocol;
  PutAddress(header, 12, source);
  PutAddress(header, 16, destination);
  PutChecksum(header, 10, ChecksumFold(ChecksumAdd(header.data(), header.size(), 0)));
  return header;
}

std::vector<uint8_t> BuildPingPacket(const TIPAddress &source, const TIPAddress &destination, uint16_t identification,
                                     uint16_t echoIdentifier) {
  std::vector<uint8_t> packet = BuildIPv4Header(source, destination, ProtocolICMP, PingPacketLength, identification);
  packet.resize(PingPacketLength, 0);
  packet[20] = 8;  // echo request
  PutBE16(packet, 24, echoIdentifier);
  PutChecksum(packet, 22, ChecksumFold(ChecksumAdd(packet.data() + 20, 8, 0)));
  return packet;
}

std::vector<uint8_t> BuildSynSegment(const TIPAddress &source, const TIPAddress &destination, uint16_t sourcePort,
                                     uint16_t destinationPort) {
  std::vector<uint8_t> segment(TCPHeaderLength, 0);
  PutBE16(segment, 0, sourcePort);
  PutBE16(segment, 2, destinationPort);
  segment[12] = 0x50;
  segment[13] = 0x02;  // SYN
  PutBE16(segment, 14, 0xFFFF);
  std::vector<uint8_t> pseudoHeader(12, 0);
  PutAddress(pseudoHeader, 0, source);
  PutAddress(pseudoHeader, 4, destination);
  pseudoHeader[9] = ProtocolTCP;
  PutBE16(pseudoHeader, 10, TCPHeaderLength);
  uint32_t sum = ChecksumAdd(pseudoHeader.data(), pseudoHeader.size(), 0);
  PutChecksum(segment, 16, ChecksumFold(ChecksumAdd(segment.data(), segment.size(), sum)));
  return segment;
}

std::vector<uint8_t> BuildTCPPacket(const TIPAddress &source, const TIPAddress &destination, const uint8_t *segment,
                                    size_t length, uint16_t identification) {
  std::vector<uint8_t> packet = BuildIPv4Header(source, destination, ProtocolTCP,
                                                static_cast<uint16_t>(length + IPv4HeaderLength), identification);
  packet.insert(packet.end(), segment, segment + length);
  return packet;
}

std::vector<uint8_t> BuildIPv4Frame(const TMacAddress &destination, const TMacAddress &source, const uint8_t *packet,
                                    size_t length) {
  std::vector<uint8_t> frame(EthernetHeaderLength, 0);
  destination.CopyTo(frame.data());
  source.CopyTo(frame.data() + 6);
  PutBE16(frame, 12, Wire::EtherTypeIPv4);
  frame.insert(frame.end(), packet, packet + length);
  return frame;
}

std::vector<uint8_t> BuildNBNSStatusQuery(uint16_t transactionId) {
  std::vector<uint8_t> query(NBNSQueryLength, 0);
  query[0] = static_cast<uint8_t>(transactionId);
  query[1] = static_cast<uint8_t>(transactionId >> 8);
  PutBE16(query, 4, 1);  // one question
  PutBytes(query, 12, NBNSWildcardQuestion, sizeof NBNSWildcardQuestion);
  return query;
}

std::string ReadNBNSName(const uint8_t *answer, size_t bufferSize, size_t received) {
  std::string name;
  const size_t end = received < bufferSize ? received : bufferSize;
  for (size_t offset = NBNSFirstNameOffset; offset < end; ++offset) {
    const uint8_t byte = answer[offset];
    if (byte == ' ' || byte == 0)
      break;
    name.push_back(static_cast<char>(byte));
  }
  return name;
}

bool ReadIPv4Destination(const uint8_t *packet, size_t length, TIPAddress &destination) {
  uint32_t address = 0;
  if (!TByteReader(packet, length).ReadBE32At(16, address))
    return false;
  destination = TIPAddress(address);
  return true;
}

}  // namespace ProbePackets
