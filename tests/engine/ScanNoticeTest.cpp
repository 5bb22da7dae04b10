// The notice before scanning a network other than the lab.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ScanNotice.h"

namespace {

TCIDRBlock Block(const char *address, const char *netmask) {
  return TCIDRBlock(TIPAddress(address), TIPAddress(netmask));
}

TEST(ScanNotice, LabBlocksAreTheLabsOwnNetworksOnly) {
  EXPECT_TRUE(IsLabNetwork(Block("198.18.1.0", "255.255.255.0")));
  EXPECT_TRUE(IsLabNetwork(Block("198.18.2.0", "255.255.255.0")));
  EXPECT_TRUE(IsLabNetwork(Block("198.18.1.128", "255.255.255.128")));
  EXPECT_FALSE(IsLabNetwork(Block("198.18.1.0", "255.255.254.0"))) << "wider than a lab network";
  EXPECT_FALSE(IsLabNetwork(Block("198.19.255.0", "255.255.255.0"))) << "198.18.0.0/15 beyond the lab";
  EXPECT_FALSE(IsLabNetwork(Block("198.18.0.0", "255.254.0.0")));
  EXPECT_FALSE(IsLabNetwork(Block("198.16.0.0", "255.252.0.0"))) << "wider than the lab block";
  EXPECT_FALSE(IsLabNetwork(Block("198.20.0.0", "255.255.255.0")));
  EXPECT_FALSE(IsLabNetwork(Block("192.168.1.0", "255.255.255.0")));
}

TEST(ScanNotice, NothingIsSaidOnTheLab) {
  const TCIDRBlock own = Block("198.18.1.0", "255.255.255.0");
  EXPECT_EQ(ActiveScanningNotice("kv0", {own, Block("198.18.2.0", "255.255.255.0")}, own, false, 100, 0), "");
  EXPECT_EQ(ActiveScanningNotice("kv0", {}, own, false, 100, 0), "") << "no home_net: the own subnet counts";
}

TEST(ScanNotice, ARealNetworkIsNamedWithWhatWillBeSent) {
  const TCIDRBlock own = Block("192.168.1.0", "255.255.255.0");
  const std::string notice = ActiveScanningNotice("eth0", {own, Block("10.20.0.0", "255.255.0.0")}, own, false, 100, 2);
  EXPECT_EQ(notice,
            "Active scanning on eth0, networks 192.168.1.0/24, 10.20.0.0/16:\n"
            "  an ARP sweep of 192.168.1.0/24 and ping sweeps of the other networks, once a day;\n"
            "  every device found: ARP, reverse DNS and NetBIOS queries, a TCP SYN scan, a UDP scan,\n"
            "  a promiscuous-mode test and nmap OS fingerprinting; again a day later;\n"
            "  outgoing scan traffic at most 100 kbit/s (bw_limit), 2 subnet schedule(s) (subnet).\n"
            "Stop now (exit or Ctrl-C) unless you may scan these networks; README.md says how to watch only.\n");
}

TEST(ScanNotice, OneBlockOutsideTheLabIsEnoughAndNoSweepsAreSaidWithMinusP) {
  const TCIDRBlock own = Block("198.18.1.0", "255.255.255.0");
  const std::string notice = ActiveScanningNotice("kv0", {own, Block("172.16.0.0", "255.240.0.0")}, own, true, 50, 0);
  EXPECT_EQ(notice.rfind("Active scanning on kv0, networks 198.18.1.0/24, 172.16.0.0/12:\n", 0), 0u) << notice;
  EXPECT_NE(notice.find("  no sweeps (-p): devices are learnt from the traffic seen;\n"), std::string::npos);
  EXPECT_EQ(notice.find("ARP sweep"), std::string::npos);
  EXPECT_NE(notice.find("at most 50 kbit/s"), std::string::npos);
}

}  // namespace
