#include "packets/ScanDHCP.h"

#include <cstdint>

#include "base/Log.h"
#include "base/TollardUtils.h"
#include "packets/ByteReader.h"

namespace {

// Fixed part of a BOOTP/DHCP message (RFC 2131, figure 1).
constexpr size_t FixedPartLength = 240;  // up to and including the magic cookie
constexpr size_t OpOffset = 0;
constexpr size_t HardwareTypeOffset = 1;
constexpr size_t ClientIPOffset = 12;   // ciaddr
constexpr size_t ClientMacOffset = 28;  // chaddr
constexpr size_t MagicCookieOffset = 236;
constexpr uint8_t BootRequest = 1;
constexpr uint8_t HardwareTypeEthernet = 1;
constexpr uint32_t MagicCookie = 0x63825363;

constexpr uint8_t OptionPad = 0;
constexpr uint8_t OptionEnd = 255;

void ReadHostName(TByteReader value, TDHCPRequest &request) { value.ReadText(value.GetSize(), request.HostName); }

void ReadVendorClass(TByteReader value, TDHCPRequest &request) { value.ReadText(value.GetSize(), request.VendorClass); }

void ReadParameterRequestList(TByteReader value, TDHCPRequest &request) {
  uint8_t code = 0;
  while (value.ReadU8(code)) {
    if (!request.ParamRequestList.empty())
      request.ParamRequestList += ",";
    request.ParamRequestList += std::to_string(code);
  }
}

struct TOptionHandler {
  uint8_t Code;
  void (*Read)(TByteReader value, TDHCPRequest &request);
};

// The options that tell what a client is; every other option is skipped.
const TOptionHandler OptionHandlers[] = {
    {12, ReadHostName},
    {55, ReadParameterRequestList},
    {60, ReadVendorClass},
};

const TOptionHandler *FindOptionHandler(uint8_t code) {
  for (const TOptionHandler &handler : OptionHandlers)
    if (handler.Code == code)
      return &handler;
  return nullptr;
}

// Walks code/length/value options (RFC 2132, section 2) until the end
// option or the first option that does not fit in the message.
void ReadOptions(TByteReader options, TDHCPRequest &request) {
  uint8_t code = 0;
  while (options.ReadU8(code)) {
    if (code == OptionPad)
      continue;
    if (code == OptionEnd)
      return;
    uint8_t length = 0;
    if (!options.ReadU8(length) || !options.CanRead(length))
      return;
    TByteReader value = options.Take(length);
    if (const TOptionHandler *handler = FindOptionHandler(code))
      handler->Read(value, request);
  }
}

// The bytes of the DHCP message that are safe to read: from the UDP payload
// to the end of the IPv4 datagram, cut at the captured length. Empty when
// the packet is too short to hold a whole message.
TByteReader MessageReader(const TPacket &packet) {
  const size_t capLen = static_cast<size_t>(packet.GetCapLen());
  const size_t start = packet.GetPayloadOffset();
  const size_t datagramEnd = TPacket::EthernetHeaderLength + static_cast<size_t>(packet.GetIPTotalLength());
  if (packet.GetPayload() == nullptr || capLen < datagramEnd || capLen - start < FixedPartLength)
    return TByteReader(nullptr, 0);
  const size_t end = datagramEnd < start + FixedPartLength ? start + FixedPartLength : datagramEnd;
  return TByteReader(packet.GetData() + start, end - start);
}

}  // namespace

TDHCPVerdict ReadDHCPRequest(const TPacket &packet, TDHCPRequest &request) {
  TByteReader message = MessageReader(packet);
  if (!message.CanRead(FixedPartLength))
    return TDHCPVerdict::TooShort;
  uint8_t op = 0;
  uint8_t hardwareType = 0;
  uint32_t cookie = 0;
  uint32_t clientIP = 0;
  uint8_t clientMac[6] = {};
  message.ReadU8At(OpOffset, op);
  message.ReadU8At(HardwareTypeOffset, hardwareType);
  message.ReadBE32At(MagicCookieOffset, cookie);
  if (op != BootRequest)
    return TDHCPVerdict::NotRequest;
  if (hardwareType != HardwareTypeEthernet)
    return TDHCPVerdict::NotEthernet;
  if (cookie != MagicCookie)
    return TDHCPVerdict::NotDHCP;

  message.ReadBE32At(ClientIPOffset, clientIP);
  message.ReadBytesAt(ClientMacOffset, sizeof clientMac, clientMac);
  request = TDHCPRequest();
  request.ClientIP = TIPAddress(clientIP);
  request.ClientMac = TMacAddress(clientMac);
  ReadOptions(message.SubReader(FixedPartLength, message.GetSize() - FixedPartLength), request);
  return TDHCPVerdict::Request;
}

std::optional<TDHCPRequest> ScanDHCP(const TPacket &packet) {
  KV_LOG(DEBUG_DHCP, "DHCP: received packet");
  TDHCPRequest request;
  switch (ReadDHCPRequest(packet, request)) {
    case TDHCPVerdict::Request: return request;
    case TDHCPVerdict::TooShort: KV_LOG(DEBUG_DHCP, "DHCP: ignoring packet: too short"); break;
    case TDHCPVerdict::NotRequest: KV_LOG(DEBUG_DHCP, "DHCP: ignoring packet: unhandled operation type"); break;
    case TDHCPVerdict::NotEthernet: KV_LOG(DEBUG_DHCP, "DHCP: ignoring packet: not an ethernet device"); break;
    case TDHCPVerdict::NotDHCP: KV_LOG(DEBUG_DHCP, "DHCP: ignoring packet: not a DHCP packet (is BOOTP)"); break;
  }
  return std::nullopt;
}

void LogDHCPEvidence(const TDHCPRequest &request) {
  KV_LOG(DEBUG_DHCP, "DHCP: Adding evidence to %s: VendorClass=%s HostName=%s ParamRequestList=%s",
         request.ClientMac.ToString().c_str(), request.VendorClass.c_str(), request.HostName.c_str(),
         request.ParamRequestList.c_str());
}

void DecodeDHCPFinding(const TPacket &packet, TFrameFindings &out) {
  std::optional<TDHCPRequest> request = ScanDHCP(packet);
  if (!request || !request->ClientMac.IsSet())
    return;
  LogDHCPEvidence(*request);
  TEvidenceRecord evidence("dhcp");
  evidence.Set("vendor_class", EscapeString(request->VendorClass))
      .Set("host_name", EscapeString(request->HostName))
      .Set("param_request_list", request->ParamRequestList);
  out.emplace_back(TFrameFinding::TSubject::ByMac, request->ClientMac, request->ClientIP, std::move(evidence));
}
