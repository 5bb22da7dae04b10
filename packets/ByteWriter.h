// Writing multi-byte fields into a frame being built, in network byte order;
// the counterpart of TByteReader for the frames the engine sends. The frame
// is sized before the fields are put.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline void PutBE16(std::vector<uint8_t> &bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<uint8_t>(value);
}

inline void PutBE32(std::vector<uint8_t> &bytes, size_t offset, uint32_t value) {
  PutBE16(bytes, offset, static_cast<uint16_t>(value >> 16));
  PutBE16(bytes, offset + 2, static_cast<uint16_t>(value));
}
