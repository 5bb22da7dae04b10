// Internet checksum (RFC 1071) in two steps, so a pseudo-header and a segment
// can be summed separately and folded once.
#pragma once

#include <cstddef>
#include <cstdint>

// Adds the 16-bit words of data as they lie in memory to sum; an odd last byte
// counts as a word whose second byte is zero.
uint32_t ChecksumAdd(const void *data, size_t length, uint32_t sum);
// Folds the carries and complements; store the result into the header as it
// lies in memory, without a byte swap.
uint16_t ChecksumFold(uint32_t sum);
