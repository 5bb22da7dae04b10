/*
 * Sums a buffer's 16-bit words into a running 32-bit total with ChecksumAdd, possibly over several
 * buffers, then ChecksumFold turns that total into the one's-complement checksum.
 */
#include "net/Checksum.h"

#include <cstring>

uint32_t ChecksumAdd(const void *data, size_t length, uint32_t sum) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  size_t i = 0;
  for (; i + 1 < length; i += 2) {
    uint16_t word;
    memcpy(&word, bytes + i, sizeof word);
    sum += word;
  }
  if (i < length) {
    uint8_t last[2] = {bytes[i], 0};
    uint16_t word;
    memcpy(&word, last, sizeof word);
    sum += word;
  }
  return sum;
}

uint16_t ChecksumFold(uint32_t sum) {
  sum = (sum >> 16) + (sum & 0xFFFF);
  sum += sum >> 16;
  return static_cast<uint16_t>(~sum & 0xFFFF);
}
