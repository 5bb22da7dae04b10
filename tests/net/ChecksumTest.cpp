// Internet checksum over real headers.
#include <gtest/gtest.h>

#include <cstring>

#include "net/Checksum.h"

namespace {
// IPv4 header of a captured UDP datagram 192.168.0.1 -> 192.168.0.199
// (TTL 64, don't fragment), with its checksum field 0xb861 filled in.
const uint8_t CapturedIPv4Header[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                        0xb8, 0x61, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
}  // namespace

// A header that already holds its checksum sums, field included, to all ones, and the fold
// complements that to zero.
TEST(Checksum, CorrectHeaderSumsToZero) {
  EXPECT_EQ(ChecksumFold(ChecksumAdd(CapturedIPv4Header, sizeof CapturedIPv4Header, 0)), 0);
}

TEST(Checksum, ComputedValueFillsTheFieldAsItLiesInMemory) {
  uint8_t header[20];
  memcpy(header, CapturedIPv4Header, sizeof header);
  // The checksum field is zeroed first, so the old value does not enter the sum.
  header[10] = header[11] = 0;
  uint16_t checksum = ChecksumFold(ChecksumAdd(header, sizeof header, 0));
  // The result is copied raw, in host order, and must give the captured bytes 0xb8 0x61, so no
  // byte swap is needed before storing it.
  memcpy(header + 10, &checksum, sizeof checksum);
  EXPECT_EQ(header[10], 0xb8);
  EXPECT_EQ(header[11], 0x61);
}

TEST(Checksum, SplitSumsEqualOneSumAndOddByteIsPadded) {
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  uint32_t whole = ChecksumAdd(data, 5, 0);
  // The split falls at an even offset, 2, and the sum of the first part is passed in as the
  // starting sum of the second.
  uint32_t split = ChecksumAdd(data + 2, 3, ChecksumAdd(data, 2, 0));
  EXPECT_EQ(ChecksumFold(whole), ChecksumFold(split));
  // The odd last byte must count as if a zero byte followed it.
  const uint8_t padded[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x00};
  EXPECT_EQ(ChecksumFold(whole), ChecksumFold(ChecksumAdd(padded, 6, 0)));
}

TEST(Checksum, FoldCarriesTwice) {
  // Worked: 0xFFFF + 0x0001 carries into 0x10000, whose carry folds again to 0x0001, and the
  // complement gives 0xFFFE.
  EXPECT_EQ(ChecksumFold(0x0001FFFFu), static_cast<uint16_t>(~0x0001u & 0xFFFF));
  EXPECT_EQ(ChecksumFold(0), 0xFFFF);
}
