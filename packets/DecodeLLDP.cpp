#include "packets/DecodeLLDP.h"

#include <arpa/inet.h>

#include <cstdio>

#include "packets/ByteReader.h"
#include "packets/FindingTexts.h"

namespace {

// What an LLDPDU says, before it becomes evidence. Texts are raw bytes;
// the ids are already written as text (MAC or address subtypes).
struct TLLDPAnnouncement {
  std::string ChassisId;
  std::string PortId;
  std::string SystemName;
  std::string SystemDescription;
  std::string Capabilities;
  TIPAddress ManagementAddress;  // unset when no IPv4 management address was read
};

// A TLV header is 16 bits: 7 bits of type, 9 bits of value length.
constexpr uint16_t TypeShift = 9;
constexpr uint16_t LengthMask = 0x01FF;
constexpr uint16_t TypeEnd = 0;
// Far more than an LLDPDU of 1500 bytes holds in practice; bounds the walk
// even when the lengths are all zero.
constexpr size_t MaxTLVs = 256;

// Id subtypes (802.1AB 8.5.2.2 and 8.5.3.2) that are not plain text.
constexpr uint8_t ChassisIdMacAddress = 4;
constexpr uint8_t ChassisIdNetworkAddress = 5;
constexpr uint8_t PortIdMacAddress = 3;
constexpr uint8_t PortIdNetworkAddress = 4;
// IANA address family numbers, as network address ids and management
// addresses carry them.
constexpr uint8_t AddressFamilyIPv4 = 1;
constexpr uint8_t AddressFamilyIPv6 = 2;

std::string HexWithColons(TByteReader bytes) {
  std::string text;
  uint8_t byte = 0;
  char hex[4];
  while (bytes.ReadU8(byte)) {
    snprintf(hex, sizeof hex, text.empty() ? "%02x" : ":%02x", byte);
    text += hex;
  }
  return text;
}

// A network address id: an address family, then the address.
std::string NetworkAddressText(TByteReader value) {
  uint8_t family = 0;
  if (!value.ReadU8(family))
    return "";
  uint8_t address[16];
  char text[INET6_ADDRSTRLEN];
  if (family == AddressFamilyIPv4 && value.Remaining() == 4 && value.ReadBytesAt(1, 4, address))
    return inet_ntop(AF_INET, address, text, sizeof text);
  if (family == AddressFamilyIPv6 && value.Remaining() == 16 && value.ReadBytesAt(1, 16, address))
    return inet_ntop(AF_INET6, address, text, sizeof text);
  std::string raw;
  value.ReadText(value.Remaining(), raw);
  return raw;
}

// Chassis and port ids: a subtype, then the id in the subtype's form.
std::string IdText(TByteReader value, uint8_t macSubtype, uint8_t networkSubtype) {
  uint8_t subtype = 0;
  if (!value.ReadU8(subtype))
    return "";
  TByteReader id = value.Take(value.Remaining());
  if (subtype == macSubtype)
    return HexWithColons(id);
  if (subtype == networkSubtype)
    return NetworkAddressText(id);
  std::string raw;
  id.ReadText(id.GetSize(), raw);
  return raw;
}

void ReadChassisId(TByteReader value, TLLDPAnnouncement &announcement) {
  announcement.ChassisId = IdText(value, ChassisIdMacAddress, ChassisIdNetworkAddress);
}

void ReadPortId(TByteReader value, TLLDPAnnouncement &announcement) {
  announcement.PortId = IdText(value, PortIdMacAddress, PortIdNetworkAddress);
}

void ReadSystemName(TByteReader value, TLLDPAnnouncement &announcement) {
  value.ReadText(value.GetSize(), announcement.SystemName);
}

void ReadSystemDescription(TByteReader value, TLLDPAnnouncement &announcement) {
  value.ReadText(value.GetSize(), announcement.SystemDescription);
}

// The capabilities the system has, then those enabled: the enabled ones
// say what the device is doing.
void ReadCapabilities(TByteReader value, TLLDPAnnouncement &announcement) {
  uint16_t supported = 0;
  uint16_t enabled = 0;
  if (value.ReadBE16(supported) && value.ReadBE16(enabled))
    announcement.Capabilities = LLDPCapabilitiesText(enabled);
}

// Management address (8.5.9): length of subtype and address, the address
// family, the address, then interface numbering and an OID, not needed.
void ReadManagementAddress(TByteReader value, TLLDPAnnouncement &announcement) {
  uint8_t length = 0;
  uint8_t family = 0;
  uint32_t address = 0;
  if (announcement.ManagementAddress.IsSet())
    return;  // the first IPv4 one is the device's
  if (!value.ReadU8(length) || length != 5 || !value.ReadU8(family) || family != AddressFamilyIPv4 ||
      !value.ReadBE32(address) || address == 0)
    return;
  announcement.ManagementAddress = TIPAddress(address);
}

struct TTLVHandler {
  uint8_t Type;
  void (*Read)(TByteReader value, TLLDPAnnouncement &announcement);
};

// The TLVs that describe the sender; every other type (time to live, port
// description, organisation specific ones) is stepped over.
const TTLVHandler TLVHandlers[] = {
    {1, ReadChassisId},         {2, ReadPortId},       {5, ReadSystemName},
    {6, ReadSystemDescription}, {7, ReadCapabilities}, {8, ReadManagementAddress},
};

const TTLVHandler *FindTLVHandler(uint8_t type) {
  for (const TTLVHandler &handler : TLVHandlers)
    if (handler.Type == type)
      return &handler;
  return nullptr;
}

// True when at least one describing TLV was read whole.
bool ReadTLVs(TByteReader tlvs, TLLDPAnnouncement &announcement) {
  bool read = false;
  for (size_t count = 0; count < MaxTLVs; ++count) {
    uint16_t header = 0;
    if (!tlvs.ReadBE16(header))
      break;
    const uint8_t type = static_cast<uint8_t>(header >> TypeShift);
    const size_t length = header & LengthMask;
    if (type == TypeEnd || !tlvs.CanRead(length))
      break;  // a TLV cut by the capture is not read at all
    TByteReader value = tlvs.Take(length);
    if (const TTLVHandler *handler = FindTLVHandler(type)) {
      handler->Read(value, announcement);
      read = true;
    }
  }
  return read;
}

}  // namespace

std::string LLDPCapabilitiesText(uint16_t capabilities) {
  // IEEE 802.1AB table 8-4, bit 0 first.
  static const char *const Names[] = {"Other",
                                      "Repeater",
                                      "Bridge",
                                      "WLAN Access Point",
                                      "Router",
                                      "Telephone",
                                      "DOCSIS Cable Device",
                                      "Station Only",
                                      "C-VLAN Component",
                                      "S-VLAN Component",
                                      "Two-port MAC Relay"};
  std::string text;
  for (unsigned bit = 0; bit < 16; ++bit) {
    if (!(capabilities & (1u << bit)))
      continue;
    if (!text.empty())
      text += ", ";
    text += bit < sizeof Names / sizeof Names[0] ? Names[bit] : "bit " + std::to_string(bit);
  }
  return text;
}

void DecodeLLDP(const uint8_t *bytes, size_t length, const TMacAddress &source, TFrameFindings &out) {
  TLLDPAnnouncement announcement;
  if (!ReadTLVs(TByteReader(bytes, length), announcement))
    return;
  TEvidenceRecord record("lldp");
  record.Set("chassis_id", SaidText(announcement.ChassisId));
  record.Set("port_id", SaidText(announcement.PortId));
  record.Set("system_name", SaidText(announcement.SystemName));
  record.Set("system_description", SaidText(announcement.SystemDescription));
  record.Set("capabilities", SaidText(announcement.Capabilities));
  if (announcement.ManagementAddress.IsSet())
    record.Set("management_address", announcement.ManagementAddress.ToString());
  if (record.IsEmpty())
    return;
  if (announcement.ManagementAddress.IsSet())
    out.emplace_back(TFrameFinding::TSubject::ByAddress, source, announcement.ManagementAddress, std::move(record));
  else
    out.emplace_back(TFrameFinding::TSubject::ByMac, source, TIPAddress(), std::move(record));
}
