// The device table: additions, lookups by address (also after addresses
// change), class names and subnets.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "devices/DeviceManager.h"
#include "tests/common/LogCapture.h"

namespace {

TIPAddress Ip(uint32_t lastOctets) { return TIPAddress(0xC6120000u | lastOctets); }  // 198.18.x.y
// Addresses made here differ only in their last byte.
TMacAddress Mac(uint8_t last) {
  const uint8_t bytes[6] = {0x02, 0, 0, 0, 0, last};
  return TMacAddress(bytes);
}

// A macByte of 0 sets no MAC at all.
TNetworkDevice *NewDevice(uint32_t lastOctets, uint8_t macByte = 0) {
  auto *device = new TNetworkDevice(Ip(lastOctets), false);
  if (macByte != 0)
    device->SetMacAddress(Mac(macByte));
  return device;
}

TEST(DeviceManager, AddsInOrderAndReportsTheAddition) {
  // Each log line gives the count before the addition, 0 then 1, and carries its source location.
  // The null device is ignored. An index past the end returns null.
  TLogCapture log(DEBUG_DEVICE_MANAGER);
  TDeviceManager table;
  table.AddDevice(nullptr);
  EXPECT_EQ(table.GetDeviceCount(), 0u);
  TNetworkDevice *first = NewDevice(1);
  TNetworkDevice *second = NewDevice(2);
  table.AddDevice(first);
  table.AddDevice(second);
  EXPECT_EQ(table.GetDeviceCount(), 2u);
  EXPECT_EQ(table.GetDevice(0), first);
  EXPECT_EQ(table.GetDevice(1), second);
  EXPECT_EQ(table.GetDevice(2), nullptr);
  EXPECT_EQ(log.Count("Adding device 198.18.0.1. Device count: 0\n"), 1u);
  EXPECT_EQ(log.Count("Adding device 198.18.0.2. Device count: 1\n"), 1u);
  EXPECT_NE(log.Text().find("DeviceManager.cpp:"), std::string::npos);
}

// Adding the same pointer again logs one error and leaves the count at 1. The device stays indexed
// once: after it moves, its old address finds nothing.
TEST(DeviceManager, DuplicateAddIsReportedAndIgnored) {
  TLogCapture log;
  TDeviceManager table;
  TNetworkDevice *device = NewDevice(1, 1);
  table.AddDevice(device);
  table.AddDevice(device);
  EXPECT_EQ(table.GetDeviceCount(), 1u);
  EXPECT_EQ(log.Count("ERROR: Attempt to add duplicate device.\n"), 1u);
  // The device is still indexed once and follows its address.
  device->SetIPAddress(Ip(9));
  EXPECT_EQ(table.FindByIP(Ip(9)), device);
  EXPECT_EQ(table.FindByIP(Ip(1)), nullptr);
}

// Default-constructed addresses are never found, even though two devices carry them.
TEST(DeviceManager, UnsetAddressesFindNothing) {
  TDeviceManager table;
  EXPECT_EQ(table.FindByIP(Ip(1)), nullptr);  // empty table
  EXPECT_EQ(table.FindByMAC(Mac(1)), nullptr);
  table.AddDevice(new TNetworkDevice(Mac(1)));  // IP 0.0.0.0
  table.AddDevice(new TNetworkDevice(TIPAddress(), false));
  EXPECT_EQ(table.FindByIP(TIPAddress()), nullptr);
  EXPECT_EQ(table.FindByMAC(TMacAddress()), nullptr);
  EXPECT_NE(table.FindByMAC(Mac(1)), nullptr);
}

TEST(DeviceManager, IPv6LookupRaises) {
  TDeviceManager table;
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr.s6_addr[15] = 1;
  // IPv4-only lookups throw on an IPv6 address instead of returning null.
  EXPECT_THROW(table.FindByIP(TIPAddress(reinterpret_cast<const sockaddr *>(&v6))), std::runtime_error);
}

// Two devices with the same IP and MAC resolve to the one added first, regardless of other devices
// before them.
TEST(DeviceManager, SharedAddressFindsTheFirstAdded) {
  TDeviceManager table;
  TNetworkDevice *first = NewDevice(5, 7);
  TNetworkDevice *second = NewDevice(5, 7);
  table.AddDevice(NewDevice(4, 6));
  table.AddDevice(first);
  table.AddDevice(second);
  EXPECT_EQ(table.FindByIP(Ip(5)), first);
  EXPECT_EQ(table.FindByMAC(Mac(7)), first);
  EXPECT_EQ(table.FindByIP(Ip(6)), nullptr);
  EXPECT_EQ(table.FindByMAC(Mac(8)), nullptr);
}

TEST(DeviceManager, LookupsFollowIPAddressChanges) {
  TDeviceManager table;
  TNetworkDevice *first = NewDevice(5);
  TNetworkDevice *second = NewDevice(5);
  table.AddDevice(first);
  table.AddDevice(second);

  first->SetIPAddress(Ip(6));  // the first one moves away
  // While the first device is away, the second holds the address.
  EXPECT_EQ(table.FindByIP(Ip(5)), second);
  EXPECT_EQ(table.FindByIP(Ip(6)), first);

  first->SetIPAddress(Ip(5));  // and back: order of addition decides, not order of change
  // Returning makes the first device the holder again even though it changed last, because order
  // of addition decides.
  EXPECT_EQ(table.FindByIP(Ip(5)), first);
  EXPECT_EQ(table.FindByIP(Ip(6)), nullptr);

  first->SetIPAddress(TIPAddress());  // ignored by the device
  EXPECT_EQ(table.FindByIP(Ip(5)), first);
}

TEST(DeviceManager, LookupsFollowMacChangesAndLocks) {
  TDeviceManager table;
  TNetworkDevice *device = NewDevice(1);
  table.AddDevice(device);
  // A device added without a MAC is not found by MAC until one is set.
  EXPECT_EQ(table.FindByMAC(Mac(1)), nullptr);
  device->SetMacAddress(Mac(1));
  EXPECT_EQ(table.FindByMAC(Mac(1)), device);
  // A locked MAC replaces the old one in the index, and later SetMacAddress calls are ignored.
  device->SetMacAddressLocked(Mac(2));
  EXPECT_EQ(table.FindByMAC(Mac(1)), nullptr);
  EXPECT_EQ(table.FindByMAC(Mac(2)), device);
  device->SetMacAddress(Mac(3));  // ignored: the MAC is locked
  EXPECT_EQ(table.FindByMAC(Mac(3)), nullptr);
  EXPECT_EQ(table.FindByMAC(Mac(2)), device);
}

TEST(DeviceManager, MacOnlyDeviceBecomesFindableByIP) {
  TDeviceManager table;
  auto *device = new TNetworkDevice(Mac(4));
  table.AddDevice(device);
  // An address set after addition is indexed at once.
  device->SetIPAddress(Ip(44));
  EXPECT_EQ(table.FindByIP(Ip(44)), device);
  EXPECT_EQ(table.FindByMAC(Mac(4)), device);
}

TEST(DeviceManager, AddressesSetBeforeAdditionAreIndexed) {
  TDeviceManager table;
  auto *device = new TNetworkDevice(Mac(4));
  device->SetIPAddress(Ip(3));
  device->SetMacAddress(Mac(5));
  // Addresses set before AddDevice are indexed from their current values; the replaced MAC 4 finds
  // nothing.
  table.AddDevice(device);
  EXPECT_EQ(table.FindByIP(Ip(3)), device);
  EXPECT_EQ(table.FindByMAC(Mac(5)), device);
  EXPECT_EQ(table.FindByMAC(Mac(4)), nullptr);
}

// The indexed lookups against the plain definition (first device in order of
// addition whose current address matches) over a random run of additions and
// address changes drawn from a small address pool, so that addresses collide.
TEST(DeviceManager, LookupsAgreeWithALinearSearch) {
  TDeviceManager table;
  // The fixed seed makes every run repeat the same steps. The pools of 20 addresses force
  // collisions.
  std::mt19937 random(12345);
  auto draw = [&random](uint32_t limit) { return static_cast<uint32_t>(random() % limit); };
  auto linearByIP = [&table](const TIPAddress &address) -> TNetworkDevice * {
    for (size_t index = 0; index < table.GetDeviceCount(); ++index)
      if (table.GetDevice(index)->GetIPAddress() == address)
        return table.GetDevice(index);
    return nullptr;
  };
  auto linearByMac = [&table](const TMacAddress &mac) -> TNetworkDevice * {
    for (size_t index = 0; index < table.GetDeviceCount(); ++index)
      if (table.GetDevice(index)->GetMacAddress() == mac)
        return table.GetDevice(index);
    return nullptr;
  };
  for (int step = 0; step < 3000; ++step) {
    switch (draw(5)) {
      // The byte drawn from 0 to 20 sometimes gives 0, which adds a device with no MAC.
      case 0: table.AddDevice(NewDevice(1 + draw(20), static_cast<uint8_t>(draw(21)))); break;
      case 1: table.AddDevice(new TNetworkDevice(Mac(static_cast<uint8_t>(1 + draw(20))))); break;
      default: {
        if (table.GetDeviceCount() == 0)
          break;
        TNetworkDevice *device = table.GetDevice(draw(static_cast<uint32_t>(table.GetDeviceCount())));
        // A choice of 3 changes nothing, so some steps only recheck the lookups.
        uint32_t choice = draw(4);
        if (choice == 0)
          device->SetIPAddress(Ip(1 + draw(20)));
        else if (choice == 1)
          device->SetMacAddress(Mac(static_cast<uint8_t>(1 + draw(20))));
        else if (choice == 2)
          device->SetMacAddressLocked(Mac(static_cast<uint8_t>(1 + draw(20))));
        break;
      }
    }
    // After every step, all 20 IPs and MACs are checked against the linear search.
    for (uint32_t value = 1; value <= 20; ++value) {
      ASSERT_EQ(table.FindByIP(Ip(value)), linearByIP(Ip(value))) << "step " << step << " ip " << value;
      ASSERT_EQ(table.FindByMAC(Mac(static_cast<uint8_t>(value))), linearByMac(Mac(static_cast<uint8_t>(value))))
          << "step " << step << " mac " << value;
    }
  }
}

TEST(DeviceManager, ClassNamesSortedOnceWithoutEmpties) {
  TDeviceManager table;
  for (uint32_t n = 1; n <= 6; ++n)
    table.AddDevice(NewDevice(n));
  EXPECT_TRUE(table.GetClassNames().empty());
  // The empty class is dropped, "switch" appears once, and names stay case-sensitive: "Printer"
  // sorts before "printer".
  const char *classes[] = {"switch", "", "Printer", "printer", "switch"};
  for (size_t n = 0; n < 5; ++n)
    table.GetDevice(n)->AddClassification(TClassification(50, {{"class", classes[n]}}));
  // The best classification counts, not the others.
  table.GetDevice(5)->AddClassification(TClassification(10, {{"class", "camera"}}));
  // Only device 5's best classification, router at 90, is listed; camera at 10 is not.
  table.GetDevice(5)->AddClassification(TClassification(90, {{"class", "router"}}));
  EXPECT_EQ(table.GetClassNames(), (std::vector<std::string>{"Printer", "printer", "router", "switch"}));
}

TEST(DeviceManager, SubnetsAreComparedByBlock) {
  TDeviceManager table;
  // A /24 block at 198.18.1.0.
  TCIDRBlock block(Ip(0x0100), TIPAddress(0xFFFFFF00u));
  table.AddSubnet(new TSubnet(block, 1));
  table.AddSubnet(nullptr);
  EXPECT_EQ(table.GetSubnetCount(), 1u);
  TSubnet same(block, 2);
  TSubnet otherMask(TCIDRBlock(Ip(0x0100), TIPAddress(0xFFFF0000u)), 1);
  TSubnet otherAddress(TCIDRBlock(Ip(0x0200), TIPAddress(0xFFFFFF00u)), 1);
  // Only the block is compared: the same block with a different second argument matches, while a
  // different mask or address does not. A null subnet matches nothing, and adding null is ignored.
  EXPECT_TRUE(table.HasSubnet(&same));
  EXPECT_FALSE(table.HasSubnet(&otherMask));
  EXPECT_FALSE(table.HasSubnet(&otherAddress));
  EXPECT_FALSE(table.HasSubnet(nullptr));
  // HasSubnet leaves the Flag of the subnet it is given unset.
  EXPECT_FALSE(same.Flag);
}

}  // namespace
