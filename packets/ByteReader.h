// Bounds-checked reading of captured bytes. Every decoder in the engine reads
// packet bytes through this one class instead of casting structures over the
// buffer: a read that would pass the end of what was captured fails and
// leaves the output alone, so a truncated frame is an ordinary result.
//
// A reader covers [begin, begin + size) and keeps a cursor. Sequential reads
// (Read*, Skip) advance the cursor only on success; positioned reads (*At)
// address bytes relative to the start of the covered range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TByteReader {
 public:
  TByteReader(const uint8_t *begin, size_t size) : Begin(begin), Size(begin != nullptr ? size : 0) {}

  size_t GetSize() const { return Size; }
  size_t GetPosition() const { return Position; }
  size_t Remaining() const { return Size - Position; }
  bool CanRead(size_t count) const { return count <= Remaining(); }
  bool AtEnd() const { return Position >= Size; }

  bool ReadU8(uint8_t &value) { return ReadU8At(Position, value) && Advance(1); }
  bool ReadBE16(uint16_t &value) { return ReadBE16At(Position, value) && Advance(2); }
  bool ReadBE32(uint32_t &value) { return ReadBE32At(Position, value) && Advance(4); }
  // The next count bytes as text (bytes copied as they are, NULs included).
  bool ReadText(size_t count, std::string &text) { return ReadTextAt(Position, count, text) && Advance(count); }
  bool Skip(size_t count) { return CanRead(count) && Advance(count); }
  // A reader over the next count bytes; the cursor moves past them. On
  // failure the result is empty and the cursor stays.
  TByteReader Take(size_t count);

  bool CanReadAt(size_t offset, size_t count) const { return offset <= Size && count <= Size - offset; }
  bool ReadU8At(size_t offset, uint8_t &value) const;
  bool ReadBE16At(size_t offset, uint16_t &value) const;
  bool ReadBE32At(size_t offset, uint32_t &value) const;
  bool ReadBytesAt(size_t offset, size_t count, uint8_t *out) const;
  bool ReadTextAt(size_t offset, size_t count, std::string &text) const;
  // A reader over [offset, offset + count), or an empty one when that range
  // is not inside this reader.
  TByteReader SubReader(size_t offset, size_t count) const;

 private:
  bool Advance(size_t count) {
    Position += count;
    return true;
  }

  const uint8_t *Begin;
  size_t Size;
  size_t Position = 0;
};
