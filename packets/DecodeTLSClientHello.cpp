#include "packets/DecodeTLSClientHello.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "packets/ByteReader.h"
#include "packets/FindingTexts.h"

namespace {

constexpr uint8_t ContentTypeHandshake = 22;
constexpr uint8_t RecordMajorVersion = 3;
constexpr uint8_t HandshakeClientHello = 1;
constexpr size_t RecordHeaderLength = 5;  // type, version, length
constexpr size_t RandomLength = 32;

constexpr uint16_t ExtensionServerName = 0;
constexpr uint16_t ExtensionSupportedGroups = 10;  // "elliptic_curves" before RFC 8422
constexpr uint16_t ExtensionPointFormats = 11;
constexpr uint8_t ServerNameHostName = 0;

// What a ClientHello says that identifies its client.
struct TClientHello {
  uint16_t Version = 0;  // legacy_version: 0x0303 also for TLS 1.3
  std::vector<uint16_t> Ciphers;
  std::vector<uint16_t> Extensions;
  std::vector<uint16_t> Groups;
  std::vector<uint8_t> PointFormats;
  std::string ServerName;
  bool Whole = false;  // read to its end, every length consistent
};

// RFC 8701: 0x0A0A, 0x1A1A, ... 0xFAFA, sent to keep servers tolerant of
// unknown values; they vary between connections, so they are left out.
bool IsGrease(uint16_t value) { return (value & 0x0F0F) == 0x0A0A && (value >> 8) == (value & 0xFF); }

// A vector with a length prefix of lengthBytes (1 or 2) bytes.
bool ReadVector(TByteReader &reader, size_t lengthBytes, TByteReader &vector) {
  uint8_t shortLength = 0;
  uint16_t longLength = 0;
  const bool lengthRead = lengthBytes == 1 ? reader.ReadU8(shortLength) : reader.ReadBE16(longLength);
  const size_t length = lengthBytes == 1 ? shortLength : longLength;
  if (!lengthRead || !reader.CanRead(length))
    return false;
  vector = reader.Take(length);
  return true;
}

// A list of 16-bit values that fills vector exactly; GREASE values dropped.
bool ReadValues16(TByteReader vector, std::vector<uint16_t> &values) {
  uint16_t value = 0;
  while (vector.ReadBE16(value))
    if (!IsGrease(value))
      values.push_back(value);
  return vector.AtEnd();
}

// server_name (RFC 6066 3): a list of (type, name); the first host name.
bool ReadServerName(TByteReader data, TClientHello &hello) {
  TByteReader list(nullptr, 0);
  if (!ReadVector(data, 2, list) || !data.AtEnd())
    return false;
  while (!list.AtEnd()) {
    uint8_t type = 0;
    TByteReader name(nullptr, 0);
    if (!list.ReadU8(type) || !ReadVector(list, 2, name))
      return false;
    if (type == ServerNameHostName && hello.ServerName.empty())
      name.ReadText(name.GetSize(), hello.ServerName);
  }
  return true;
}

bool ReadGroups(TByteReader data, TClientHello &hello) {
  TByteReader list(nullptr, 0);
  return ReadVector(data, 2, list) && data.AtEnd() && ReadValues16(list, hello.Groups);
}

bool ReadPointFormats(TByteReader data, TClientHello &hello) {
  TByteReader list(nullptr, 0);
  if (!ReadVector(data, 1, list) || !data.AtEnd())
    return false;
  uint8_t format = 0;
  while (list.ReadU8(format))
    hello.PointFormats.push_back(format);
  return true;
}

// Walks the extensions as far as they were captured; true when the block
// was read to its end and every extension read was well formed.
bool ReadExtensions(TByteReader &body, TClientHello &hello) {
  uint16_t blockLength = 0;
  if (!body.ReadBE16(blockLength))
    return false;
  // Read up to what was captured of the block: a server name early in a cut
  // ClientHello is still a looked-up name.
  const bool blockWhole = body.CanRead(blockLength);
  TByteReader block = body.Take(blockWhole ? blockLength : body.Remaining());
  bool wellFormed = true;
  while (!block.AtEnd()) {
    uint16_t type = 0;
    TByteReader data(nullptr, 0);
    if (!block.ReadBE16(type) || !ReadVector(block, 2, data))
      return false;
    if (!IsGrease(type))
      hello.Extensions.push_back(type);
    if (type == ExtensionServerName)
      wellFormed = ReadServerName(data, hello) && wellFormed;
    else if (type == ExtensionSupportedGroups)
      wellFormed = ReadGroups(data, hello) && wellFormed;
    else if (type == ExtensionPointFormats)
      wellFormed = ReadPointFormats(data, hello) && wellFormed;
  }
  return blockWhole && wellFormed;
}

// The ClientHello body (after the handshake header), as much as body holds.
void ReadClientHello(TByteReader body, bool bodyWhole, TClientHello &hello) {
  TByteReader sessionId(nullptr, 0);
  TByteReader ciphers(nullptr, 0);
  TByteReader compression(nullptr, 0);
  if (!body.ReadBE16(hello.Version) || !body.Skip(RandomLength) || !ReadVector(body, 1, sessionId) ||
      !ReadVector(body, 2, ciphers) || !ReadVector(body, 1, compression))
    return;
  if (!ReadValues16(ciphers, hello.Ciphers))
    return;
  // Before TLS 1.2 a ClientHello may end without extensions.
  const bool extensionsRead = body.AtEnd() || ReadExtensions(body, hello);
  hello.Whole = bodyWhole && extensionsRead && body.AtEnd();
}

template <class Value>
std::string JoinedNumbers(const std::vector<Value> &values) {
  std::string text;
  for (const Value value : values) {
    if (!text.empty())
      text += '-';
    text += std::to_string(value);
  }
  return text;
}

std::string FingerprintText(const TClientHello &hello) {
  return std::to_string(hello.Version) + "," + JoinedNumbers(hello.Ciphers) + "," + JoinedNumbers(hello.Extensions) +
         "," + JoinedNumbers(hello.Groups) + "," + JoinedNumbers(hello.PointFormats);
}

}  // namespace

bool LooksLikeTLSClientHello(const uint8_t *bytes, size_t length) {
  return bytes != nullptr && length > RecordHeaderLength && bytes[0] == ContentTypeHandshake &&
         bytes[1] == RecordMajorVersion && bytes[RecordHeaderLength] == HandshakeClientHello;
}

std::string MD5Hex(const std::string &text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &digestLength, EVP_md5(), nullptr) != 1)
    return "";
  std::string hex;
  char pair[3];
  for (unsigned int index = 0; index < digestLength; ++index) {
    snprintf(pair, sizeof pair, "%02x", digest[index]);
    hex += pair;
  }
  return hex;
}

void DecodeTLSClientHello(const uint8_t *bytes, size_t length, TFrameFindings &out) {
  if (!LooksLikeTLSClientHello(bytes, length))
    return;
  TByteReader segment(bytes, length);
  uint16_t recordLength = 0;
  uint32_t handshakeHeader = 0;
  if (!segment.Skip(3) || !segment.ReadBE16(recordLength))
    return;
  // The record's bytes in this segment; a ClientHello longer than its
  // record continues in the next one and is not whole here.
  TByteReader record = segment.Take(std::min<size_t>(recordLength, segment.Remaining()));
  if (!record.ReadBE32(handshakeHeader))  // the handshake type, then a 24-bit length
    return;
  const size_t helloLength = handshakeHeader & 0x00FFFFFF;
  const bool helloWhole = record.CanRead(helloLength);
  TClientHello hello;
  ReadClientHello(record.Take(helloWhole ? helloLength : record.Remaining()), helloWhole, hello);

  AddLookedUpName(hello.ServerName, "tls", out);
  if (!hello.Whole)
    return;
  const std::string text = FingerprintText(hello);
  TEvidenceRecord client("tls_client");
  client.Set("fingerprint", SaidText(MD5Hex(text)));
  client.Set("text", SaidText(text));
  out.emplace_back(std::move(client));
}
