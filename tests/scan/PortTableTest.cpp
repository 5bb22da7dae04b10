// The fixed port tables: order, counts, repeats and terminators.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scan/UDPPortTable.h"
#include "scan/TCPPortTable.h"

namespace {

// The TCP table as its documentation writes it: ranges in probing order.
const char *const TCPRanges =
    "1-3, 5, 7, 9, 11, 13, 17-23, 25, 27, 29, 31, 33, 37-39, 41-58, 61-74, 76-219, 221-223, 242-248, 256-264, "
    "280-282, 308-317, 321, 344-584, 586-600, 606-611, 614, 631, 634, 636, 654, 666, 674, 704, 709, 729-731, "
    "741-742, 744, 747-754, 758-765, 767, 769-776, 780, 786, 800-801, 871, 873, 888, 901, 953, 989-990, 992-1000, "
    "1025, 1030-1032, 1058-1059, 1067-1068, 1080, 1083-1085, 1109-1110, 1127, 1155, 1178, 1212, 1222, 1248, 1281, "
    "1346-1381, 1383-1552, 1600, 1650-1652, 1661-1672, 1701, 1723, 1986-2028, 2030, 2032-2035, 2038, 2040-2046, "
    "2048-2049, 2065, 2067, 2105-2106, 2108, 2201, 2232, 2241, 2307, 2401, 2430-2433, 2500-2501, 2564, 2600-2606, "
    "2628, 2766, 2784, 3031, 3049, 3086, 3141, 3264, 3333, 3389, 3421, 3455-3457, 3493, 3653, 3690, 3900, "
    "3984-3986, 4008, 4045, 4132-4133, 4321, 4343, 4444, 4500, 4557, 4559, 4672, 5000-5002, 5010-5011, 5050, 5145, "
    "5190-5193, 5222, 5236, 5269, 5300-5305, 5308, 5353, 5432, 5680, 5713-5717, 5999-6000, 6010, 6110-6111, "
    "6141-6148, 6558, 6667, 6969, 7000-7011, 7100, 7200-7201, 8021, 9100, 9535, 9876, 10082-10083, 17007, 18000, "
    "22273, 22289, 22305, 22321, 26208, 47557, 9099";
const std::set<int> TwiceProbed = {351, 352, 666, 751, 754, 760, 761, 999, 1525, 1529, 1701, 1989, 1992, 4444, 7010};

std::vector<int> ExpandRanges(const std::string &text) {
  std::vector<int> ports;
  std::istringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    int first = 0, last = 0;
    if (sscanf(item.c_str(), "%d-%d", &first, &last) != 2)
      last = first;
    for (int port = first; port <= last; ++port)
      ports.push_back(port);
  }
  return ports;
}

std::vector<int> TableEntries(const int32_t *table) {
  std::vector<int> entries;
  for (size_t index = 0; table[index] > 0; ++index)
    entries.push_back(table[index] & 0xFFFF);
  return entries;
}

TEST(PortTables, TCPTableIsTheDocumentedRangesWithFifteenPortsProbedTwice) {
  std::vector<int> expected;
  for (int port : ExpandRanges(TCPRanges)) {
    expected.push_back(port);
    if (TwiceProbed.count(port))
      expected.push_back(port);
  }
  EXPECT_EQ(TableEntries(TCPPortTable), expected);
  EXPECT_EQ(TCPPortCount, 1003u);
  EXPECT_EQ(std::set<int>(expected.begin(), expected.end()).size(), 988u);
  EXPECT_EQ(TCPPortTable[TCPPortCount], -1);
  EXPECT_EQ(TCPPortTable[TCPPortCount - 1], 9099);
}

TEST(PortTables, TCPRepeatsStandRightAfterTheirFirstOccurrence) {
  std::set<int> repeated;
  for (size_t index = 1; index < TCPPortCount; ++index) {
    if (TCPPortTable[index] == TCPPortTable[index - 1])
      repeated.insert(TCPPortTable[index]);
  }
  EXPECT_EQ(repeated, TwiceProbed);
}

TEST(PortTables, UDPTableAscendsWithoutRepeats) {
  const std::vector<int> entries = TableEntries(UDPPortTable);
  EXPECT_EQ(entries.size(), 226u);
  EXPECT_EQ(UDPPortCount, 226u);
  for (size_t index = 1; index < entries.size(); ++index)
    EXPECT_LT(entries[index - 1], entries[index]) << "at " << index;
  EXPECT_EQ(entries.front(), 1);
  EXPECT_EQ(entries.back(), 60179);
  EXPECT_EQ(UDPPortTable[UDPPortCount], -1);
}

}  // namespace
