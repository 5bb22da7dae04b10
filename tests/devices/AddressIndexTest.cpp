// The address index against a plain model: for every key, the holder with the
// lowest table position.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "devices/AddressIndex.h"

namespace {

// Stand-in device pointers: never dereferenced by the index.
TNetworkDevice *DeviceAt(uint32_t position) {
  return reinterpret_cast<TNetworkDevice *>(static_cast<uintptr_t>(0x1000 + 16 * position));
}

TEST(AddressIndex, EmptyAndZeroKeys) {
  TAddressIndex index;
  EXPECT_EQ(index.Find(5), nullptr);
  index.Add(0, 1, DeviceAt(1));  // unset addresses are not indexed
  EXPECT_EQ(index.Find(0), nullptr);
  EXPECT_EQ(index.Size(), 0u);
  index.Remove(5, 1);  // absent: no effect
  EXPECT_EQ(index.Size(), 0u);
}

TEST(AddressIndex, SharedKeyAnswersTheLowestPosition) {
  TAddressIndex index;
  index.Add(7, 4, DeviceAt(4));
  index.Add(7, 2, DeviceAt(2));
  index.Add(7, 9, DeviceAt(9));
  EXPECT_EQ(index.Find(7), DeviceAt(2));
  index.Remove(7, 9);
  EXPECT_EQ(index.Find(7), DeviceAt(2));
  index.Remove(7, 2);
  EXPECT_EQ(index.Find(7), DeviceAt(4));
  index.Add(7, 4, DeviceAt(4));  // repeated: still one holder
  index.Remove(7, 4);
  EXPECT_EQ(index.Find(7), nullptr);
  EXPECT_EQ(index.Size(), 0u);
}

TEST(AddressIndex, RemovingAnotherPositionKeepsTheHolder) {
  TAddressIndex index;
  index.Add(7, 4, DeviceAt(4));
  index.Remove(7, 5);
  EXPECT_EQ(index.Find(7), DeviceAt(4));
}

// Many keys, growth past several sizes, and removals inside long probe runs.
TEST(AddressIndex, AgreesWithAModelUnderRandomChanges) {
  TAddressIndex index;
  std::map<uint64_t, std::set<uint32_t>> model;
  std::mt19937_64 random(99);
  const uint64_t keyPool = 3000;
  auto check = [&](uint64_t key) {
    auto entry = model.find(key);
    TNetworkDevice *expected = entry == model.end() ? nullptr : DeviceAt(*entry->second.begin());
    return index.Find(key) == expected;
  };
  for (int step = 0; step < 40000; ++step) {
    uint64_t key = 1 + random() % keyPool;
    uint32_t position = static_cast<uint32_t>(random() % 8);
    if (random() % 3 != 0) {
      index.Add(key, position, DeviceAt(position));
      model[key].insert(position);
    } else {
      index.Remove(key, position);
      auto entry = model.find(key);
      if (entry != model.end() && entry->second.erase(position) != 0 && entry->second.empty())
        model.erase(entry);
    }
    ASSERT_TRUE(check(key)) << "step " << step << " key " << key;
    if (step % 2000 == 0) {
      for (uint64_t other = 1; other <= keyPool; ++other)
        ASSERT_TRUE(check(other)) << "step " << step << " key " << other;
      ASSERT_EQ(index.Size(), model.size());
    }
  }
  for (uint64_t other = 1; other <= keyPool; ++other)
    ASSERT_TRUE(check(other)) << "key " << other;
}

}  // namespace
