// A device's history of addresses and names: values once each with their
// first and last sighting, the latest value, and a bound.
#include <gtest/gtest.h>

#include "devices/DeviceHistory.h"

namespace {
using TKind = TDeviceHistory::TKind;
}

TEST(DeviceHistory, EachValueOnceWithFirstAndLastSeen) {
  TDeviceHistory history;
  EXPECT_TRUE(history.Note(TKind::Address, "198.18.1.21", 100));
  EXPECT_FALSE(history.Note(TKind::Address, "198.18.1.21", 200));
  EXPECT_TRUE(history.Note(TKind::Address, "198.18.1.20", 300));
  EXPECT_FALSE(history.Note(TKind::Address, "198.18.1.21", 250));  // seen back in time: last stays 250
  EXPECT_FALSE(history.Note(TKind::Name, "", 300));                // no name is no entry
  const auto &addresses = history.Get(TKind::Address);
  ASSERT_EQ(addresses.size(), 2u);
  EXPECT_EQ(addresses[0], (TDeviceHistory::TEntry{"198.18.1.21", 100, 250}));
  EXPECT_EQ(addresses[1], (TDeviceHistory::TEntry{"198.18.1.20", 300, 300}));
  EXPECT_EQ(history.Latest(TKind::Address), "198.18.1.20");
  EXPECT_EQ(history.Latest(TKind::Name), "");
  EXPECT_TRUE(history.Get(TKind::Name).empty());

  // A restored entry merges with the same value: the earliest first and the
  // latest last sighting.
  history.Restore(TKind::Address, {"198.18.1.20", 50, 400});
  EXPECT_EQ(history.Get(TKind::Address).size(), 2u);
  EXPECT_EQ(history.Get(TKind::Address)[1], (TDeviceHistory::TEntry{"198.18.1.20", 50, 400}));
}

TEST(DeviceHistory, KeepsTheMostRecentValuesOnly) {
  TDeviceHistory history;
  for (int index = 0; index < 40; ++index)
    history.Note(TKind::Name, "name-" + std::to_string(index), 1000 + index);
  const auto &names = history.Get(TKind::Name);
  ASSERT_EQ(names.size(), TDeviceHistory::MaxEntries);
  EXPECT_EQ(names.front().Value, "name-24");
  EXPECT_EQ(history.Latest(TKind::Name), "name-39");
}

TEST(DeviceHistory, TextListsAddressesThenNames) {
  TDeviceHistory history;
  EXPECT_EQ(history.ToText(), "");
  history.Note(TKind::Address, "198.18.1.20", 100);
  history.Note(TKind::Name, "nas", 100);
  const std::string text = history.ToText();
  EXPECT_EQ(text.rfind("Addresses:\n  198.18.1.20  first ", 0), 0u) << text;
  EXPECT_NE(text.find("\nNames:\n  nas  first "), std::string::npos) << text;
  EXPECT_NE(text.find("  last "), std::string::npos) << text;
}
