#include "packets/ScanCDP.h"

#include <cstdio>

#include "base/TollardUtils.h"
#include "packets/ByteReader.h"

namespace {

constexpr uint8_t SupportedVersion = 2;
constexpr size_t TLVsOffset = 4;       // after version, time-to-live and checksum
constexpr size_t TLVHeaderLength = 4;  // type and length, the length counting these bytes
constexpr uint8_t ProtocolTypeNLPID = 1;
constexpr uint8_t NLPIDInternetProtocol = 0xCC;
constexpr uint32_t LargestNamedCapability = 0x7F;

void ReadDeviceId(TByteReader value, TCDPAnnouncement &announcement) {
  value.ReadText(value.GetSize(), announcement.DeviceId);
}

void ReadPortId(TByteReader value, TCDPAnnouncement &announcement) {
  value.ReadText(value.GetSize(), announcement.RemotePort);
}

void ReadPlatform(TByteReader value, TCDPAnnouncement &announcement) {
  value.ReadText(value.GetSize(), announcement.Platform);
}

void ReadSoftwareVersion(TByteReader value, TCDPAnnouncement &announcement) {
  std::string version;
  value.ReadText(value.GetSize(), version);
  announcement.Version = EscapeString(version);
}

void ReadCapabilities(TByteReader value, TCDPAnnouncement &announcement) {
  uint32_t capabilities = 0;
  if (value.ReadBE32(capabilities))
    announcement.Capabilities = CDPCapabilitiesText(capabilities);
}

void ReadNativeVlan(TByteReader value, TCDPAnnouncement &announcement) {
  uint16_t vlan = 0;
  if (value.ReadBE16(vlan))
    announcement.NativeVlan = vlan;
}

// Address list: a 32-bit count, then entries of protocol type, protocol
// length, protocol, 16-bit address length and address. The last IPv4 entry
// (NLPID 0xCC, four address bytes) is the management address.
void ReadAddresses(TByteReader value, TCDPAnnouncement &announcement) {
  uint32_t count = 0;
  if (!value.ReadBE32(count))
    return;
  for (uint32_t entry = 0; entry < count && !value.AtEnd(); ++entry) {
    uint8_t protocolType = 0;
    uint8_t protocolLength = 0;
    uint16_t addressLength = 0;
    if (!value.ReadU8(protocolType) || !value.ReadU8(protocolLength))
      return;
    TByteReader protocol = value.Take(protocolLength);
    if (protocol.GetSize() != protocolLength || !value.ReadBE16(addressLength))
      return;
    TByteReader address = value.Take(addressLength);
    if (address.GetSize() != addressLength)
      return;
    uint8_t protocolId = 0;
    uint32_t ipv4 = 0;
    if (protocolType == ProtocolTypeNLPID && protocolLength == 1 && protocol.ReadU8(protocolId) &&
        protocolId == NLPIDInternetProtocol && addressLength == 4 && address.ReadBE32(ipv4))
      announcement.ManagementAddress = TIPAddress(ipv4);
  }
}

struct TTLVHandler {
  uint16_t Type;
  void (*Read)(TByteReader value, TCDPAnnouncement &announcement);
};

// The TLVs that describe the sender; every other type is stepped over.
const TTLVHandler TLVHandlers[] = {
    {1, ReadDeviceId},        {2, ReadAddresses}, {3, ReadPortId},      {4, ReadCapabilities},
    {5, ReadSoftwareVersion}, {6, ReadPlatform},  {10, ReadNativeVlan},
};

const TTLVHandler *FindTLVHandler(uint16_t type) {
  for (const TTLVHandler &handler : TLVHandlers)
    if (handler.Type == type)
      return &handler;
  return nullptr;
}

void ReadTLVs(TByteReader tlvs, TCDPAnnouncement &announcement) {
  while (!tlvs.AtEnd()) {
    uint16_t type = 0;
    uint16_t length = 0;
    if (!tlvs.ReadBE16(type) || !tlvs.ReadBE16(length))
      return;
    if (length < TLVHeaderLength || !tlvs.CanRead(length - TLVHeaderLength))
      return;  // a zero length would never move on; a long one runs past the capture
    TByteReader value = tlvs.Take(length - TLVHeaderLength);
    if (const TTLVHandler *handler = FindTLVHandler(type))
      handler->Read(value, announcement);
  }
}

}  // namespace

std::string CDPCapabilitiesText(uint32_t capabilities) {
  static const char *const Names[] = {"CDP_CAP_ROUTER",        "CDP_CAP_TRANSPARENT_BRIDGE",
                                      "CDP_CAP_SOURCE_BRIDGE", "CDP_CAP_SWITCH",
                                      "CDP_CAP_HOST",          "CDP_CAP_IGMP",
                                      "CDP_CAP_REPEATER"};
  if (capabilities > LargestNamedCapability) {
    char text[16];
    snprintf(text, sizeof text, "0x%.8X", capabilities);
    return text;
  }
  std::string text;
  for (unsigned bit = 0; bit < sizeof Names / sizeof Names[0]; ++bit) {
    if (capabilities & (1u << bit)) {
      text += Names[bit];
      text += ",";
    }
  }
  if (!text.empty())
    text.pop_back();
  return text;
}

std::optional<TCDPAnnouncement> ScanCDP(const TPacket &packet) {
  const size_t bodyOffset = packet.GetCDPBodyOffset();
  if (packet.GetCDPBody() == nullptr)
    return std::nullopt;
  TByteReader body(packet.GetCDPBody(), static_cast<size_t>(packet.GetCapLen()) - bodyOffset);
  uint8_t version = 0;
  if (!body.ReadU8(version) || version != SupportedVersion)
    return std::nullopt;
  TCDPAnnouncement announcement;
  if (body.GetSize() > TLVsOffset)
    ReadTLVs(body.SubReader(TLVsOffset, body.GetSize() - TLVsOffset), announcement);
  return announcement;
}

void DecodeCDPFinding(const TPacket &packet, TFrameFindings &out) {
  std::optional<TCDPAnnouncement> announcement = ScanCDP(packet);
  if (!announcement || !announcement->ManagementAddress.IsSet())
    return;
  TEvidenceRecord evidence("discovery_proto");
  evidence.Set("device_id", announcement->DeviceId)
      .Set("version", announcement->Version)
      .Set("platform", announcement->Platform)
      .Set("remote_port", announcement->RemotePort)
      .Set("remote_vlan", std::to_string(announcement->NativeVlan))
      .Set("capabilities", announcement->Capabilities);
  out.emplace_back(TFrameFinding::TSubject::ByAddress, TMacAddress(), announcement->ManagementAddress,
                   std::move(evidence));
}
