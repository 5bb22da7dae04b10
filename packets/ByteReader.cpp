/*
 * Implements the bounds-checked reads: each checks CanReadAt first, so a failing read returns
 * false and leaves its output untouched, and multi-byte values are assembled big-endian byte by
 * byte.
 */
#include "packets/ByteReader.h"

#include <cstring>

// The result comes from SubReader at the cursor, so taking zero bytes succeeds with an empty
// reader and leaves the cursor where it was.
TByteReader TByteReader::Take(size_t count) {
  if (!CanRead(count))
    return TByteReader(nullptr, 0);
  TByteReader part = SubReader(Position, count);
  Position += count;
  return part;
}

bool TByteReader::ReadU8At(size_t offset, uint8_t &value) const {
  if (!CanReadAt(offset, 1))
    return false;
  value = Begin[offset];
  return true;
}

bool TByteReader::ReadBE16At(size_t offset, uint16_t &value) const {
  if (!CanReadAt(offset, 2))
    return false;
  // Bytes 08 06 at offset give 0x0806.
  value = static_cast<uint16_t>((Begin[offset] << 8) | Begin[offset + 1]);
  return true;
}

bool TByteReader::ReadBE32At(size_t offset, uint32_t &value) const {
  if (!CanReadAt(offset, 4))
    return false;
  value = (uint32_t{Begin[offset]} << 24) | (uint32_t{Begin[offset + 1]} << 16) | (uint32_t{Begin[offset + 2]} << 8) |
          uint32_t{Begin[offset + 3]};
  return true;
}

bool TByteReader::ReadBytesAt(size_t offset, size_t count, uint8_t *out) const {
  if (!CanReadAt(offset, count))
    return false;
  // The count guard keeps memcpy away from an empty reader's null Begin.
  if (count > 0)
    memcpy(out, Begin + offset, count);
  return true;
}

bool TByteReader::ReadTextAt(size_t offset, size_t count, std::string &text) const {
  if (!CanReadAt(offset, count))
    return false;
  if (count == 0)
    text.clear();
  else
    text.assign(reinterpret_cast<const char *>(Begin) + offset, count);
  return true;
}

TByteReader TByteReader::SubReader(size_t offset, size_t count) const {
  if (!CanReadAt(offset, count) || count == 0)
    return TByteReader(nullptr, 0);
  return TByteReader(Begin + offset, count);
}
