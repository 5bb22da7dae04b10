// A private network lab for the adapter tests: the test process moves into a
// new network namespace (and a mount namespace with its own /sys, so libpcap
// sees only the lab's interfaces) and creates its interfaces there. Nothing
// outside exists for these tests, and everything vanishes with the process.
#pragma once

#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace adapterlab {

// Interfaces of the lab, all in 198.18.0.0/15:
//   kvc4   one IPv4 address          kvc4p  its peer, no address
//   kvc6   IPv6 only                 kvc6p  its peer, no address
//   kvc2   two IPv4 addresses        kvc2p  its peer, no address
//   kvtun  IPv4, no hardware address (a tun device)
//   kvz    IPv4 with netmask 0.0.0.0, so its network address is 0.0.0.0
inline const char *const LabCommands[] = {
    "ip link add kvc4 type veth peer name kvc4p",
    "ip addr add 198.18.10.1/24 dev kvc4",
    "ip link add kvc6 type veth peer name kvc6p",
    "ip -6 addr add 2001:db8::1/64 dev kvc6 nodad",
    "ip link add kvc2 type veth peer name kvc2p",
    "ip addr add 198.18.20.1/24 dev kvc2",
    "ip addr add 198.19.30.5/16 dev kvc2",
    "ip tuntap add dev kvtun mode tun",
    "ip addr add 198.18.50.1/24 dev kvtun",
    "ip link add kvz type veth peer name kvzp",
    "ip addr add 198.18.60.1/0 dev kvz noprefixroute",
    "ip link set kvc4 up",
    "ip link set kvc4p up",
    "ip link set kvc2 up",
    "ip link set kvc2p up",
};
// The lab's interfaces with a usable IPv4 address.
inline const std::vector<std::string> IPv4Interfaces = {"kvc4", "kvc2", "kvtun", "kvz"};

inline void RunCommand(const std::string &command) {
  int status = system((command + " 2>&1").c_str());
  ASSERT_EQ(status, 0) << command;
}

class TLabEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "the adapter lab needs root";
    ASSERT_EQ(unshare(CLONE_NEWNET | CLONE_NEWNS), 0) << strerror(errno);
    // Keep the new /sys out of the machine's mount table, then mount one
    // that shows this namespace's interfaces.
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount("sysfs", "/sys", "sysfs", 0, nullptr), 0) << strerror(errno);
    for (const char *command : LabCommands)
      RunCommand(command);
  }
};

// Device names in libpcap's order, which is the order the numbered list uses.
inline std::vector<std::string> LibraryDeviceNames() {
  std::vector<std::string> names;
  pcap_if_t *devices = nullptr;
  char error[PCAP_ERRBUF_SIZE];
  if (pcap_findalldevs(&devices, error) != 0)
    return names;
  for (pcap_if_t *device = devices; device != nullptr; device = device->next)
    names.push_back(device->name);
  pcap_freealldevs(devices);
  return names;
}

// The number ListAdapters gives the device, 0 when libpcap does not list it.
inline int DeviceNumber(const std::string &name) {
  std::vector<std::string> names = LibraryDeviceNames();
  auto found = std::find(names.begin(), names.end(), name);
  return found == names.end() ? 0 : static_cast<int>(found - names.begin()) + 1;
}

}  // namespace adapterlab
