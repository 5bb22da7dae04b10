// Scan request kinds, ids and the factory; results; the address ranges of
// the sweeps and the promiscuous test's fake sender.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "net/CIDRBlock.h"
#include "scan/ScanARP.h"
#include "scan/ScanPing.h"
#include "scan/ScanPromisc.h"
#include "scan/ScanRequest.h"
#include "scan/ScanSNMP.h"
#include "scan/ScanTelnet.h"
#include "scan/ScanService.h"
#include "scan/ScanRequestFactory.h"
#include "scan/ScanResult.h"
#include "scan/ScanTCP.h"

namespace {

const TIPAddress Target("198.18.1.20");

TEST(ScanRequest, FactoryMakesEveryKindThatNeedsOnlyATarget) {
  struct TCase {
    int32_t Type;
    const char *Name;
    const char *Description;
  };
  const TCase cases[] = {
      {0, "SCAN_ARP_QUERY", "Resolving MAC address for 198.18.1.20"},
      {1, "SCAN_PROMISC", "Testing promiscuous mode for 198.18.1.20"},
      {2, "SCAN_TCP_PORTS", "Scanning TCP ports for 198.18.1.20"},
      {3, "SCAN_UDP_PORTS", "Scanning UDP ports for 198.18.1.20"},
      {4, "SCAN_IP_PROTOS", "Scanning IP protocols for 198.18.1.20"},
      {11, "SCAN_DNS_QUERY", "Resolving DNS hostname for 198.18.1.20"},
      {12, "SCAN_NBNS_QUERY", "Resolving NETBIOS name for 198.18.1.20"},
      {16, "SCAN_NMAP", "NMAP scan for 198.18.1.20"},
  };
  TScanResultQueue replies;
  for (const TCase &c : cases) {
    std::unique_ptr<TScanRequest> request(CreateScanRequest(c.Type, Target, &replies));
    ASSERT_NE(request, nullptr) << c.Type;
    EXPECT_EQ(request->GetType(), c.Type);
    EXPECT_STREQ(request->GetName(), c.Name);
    EXPECT_STREQ(ScanTypeName(c.Type), c.Name);
    EXPECT_EQ(request->GetDescription(), c.Description);
    EXPECT_EQ(request->GetTarget(), Target);
    EXPECT_EQ(request->GetReplyQueue(), &replies);
  }
}

TEST(ScanRequest, FactoryRefusesEveryOtherCode) {
  for (int32_t type : {-1, 5, 6, 7, 8, 9, 10, 13, 14, 15, 17, 1000}) {
    EXPECT_EQ(CreateScanRequest(type, Target, nullptr), nullptr) << type;
  }
  EXPECT_STREQ(ScanTypeName(13), "UNKNOWN");
  EXPECT_STREQ(ScanTypeName(7), "SCAN_SUBNET_ARP");
}

TEST(ScanRequest, PingSweepDescribesItsBlock) {
  TScanPing ping(TCIDRBlock("198.18.2.0/24"));
  EXPECT_EQ(ping.GetDescription(), "Ping scanning 198.18.2.0/24");
  EXPECT_EQ(ping.GetType(), SCAN_PING);
  EXPECT_EQ(ping.GetTarget(), TIPAddress("198.18.2.0"));
  EXPECT_EQ(ping.GetReplyQueue(), nullptr);
}

TEST(ScanRequest, IdsFollowEachOther) {
  std::unique_ptr<TScanRequest> first(CreateScanRequest(SCAN_TCP_PORTS, Target, nullptr));
  std::unique_ptr<TScanRequest> second(CreateScanRequest(SCAN_UDP_PORTS, Target, nullptr));
  EXPECT_EQ(second->GetRequestId(), first->GetRequestId() + 1);
  EXPECT_EQ(TScanRequest::PeekNextRequestId(), second->GetRequestId() + 1);
}

TEST(ScanRequest, IdsStayUniqueWhenSeveralThreadsCreateRequests) {
  constexpr int ThreadCount = 4;
  constexpr int PerThread = 500;
  std::vector<std::vector<int32_t>> ids(ThreadCount);
  std::vector<std::thread> creators;
  for (int index = 0; index < ThreadCount; ++index) {
    creators.emplace_back([&ids, index] {
      for (int count = 0; count < PerThread; ++count) {
        std::unique_ptr<TScanRequest> request(CreateScanRequest(SCAN_DNS_QUERY, Target, nullptr));
        ids[index].push_back(request->GetRequestId());
      }
    });
  }
  for (std::thread &creator : creators)
    creator.join();
  std::set<int32_t> distinct;
  for (const auto &list : ids)
    distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(ThreadCount * PerThread));
}

// Two requests of one identity ask the same thing of the same host; probes
// differ by what they ask (port, transport, request text, OID).
TEST(ScanRequest, IdentitySaysWhatIsAskedOfWhom) {
  std::unique_ptr<TScanRequest> nbns(CreateScanRequest(SCAN_NBNS_QUERY, Target, nullptr));
  EXPECT_EQ(nbns->GetIdentity(), "SCAN_NBNS_QUERY 198.18.1.20");
  const std::string http80 = TScanService(Target, 80, 6, false, "GET /").GetIdentity();
  EXPECT_EQ(http80, "SCAN_SERVICE 198.18.1.20 tcp/80 GET /");
  EXPECT_NE(http80, TScanService(Target, 8080, 6, false, "GET /").GetIdentity());
  EXPECT_NE(http80, TScanService(Target, 80, 6, true, "GET /").GetIdentity());
  EXPECT_NE(http80, TScanService(Target, 80, 17, false, "GET /").GetIdentity());
  EXPECT_NE(http80, TScanService(Target, 80, 6, false, "").GetIdentity());
  EXPECT_NE(TScanTelnet(Target, 23, "").GetIdentity(), TScanTelnet(Target, 513, "").GetIdentity());
  EXPECT_NE(TScanSNMP(Target, "1.3.6.1.2.1.1.1.0", {"public"}).GetIdentity(),
            TScanSNMP(Target, "1.3.6.1.2.1.1.5.0", {"public"}).GetIdentity());
}

TEST(ScanResult, ConstructorsFillTheirFields) {
  const TMacAddress mac("00:11:32:01:01:14");
  TScanResult none;
  EXPECT_EQ(none.GetType(), RESULT_NONE);
  EXPECT_FALSE(none.GetAddress().IsSet());
  EXPECT_EQ(none.GetPorts(), nullptr);

  TScanResult withMac(mac, Target);
  EXPECT_EQ(withMac.GetType(), RESULT_MAC_ADDRESS);
  EXPECT_EQ(withMac.GetMacAddress(), mac);

  TScanResult promiscuous(RESULT_PROMISC, true, Target);
  EXPECT_TRUE(promiscuous.GetFlag());
  EXPECT_FALSE(promiscuous.GetMacAddress().IsSet());

  TScanResult text("nas", Target);
  EXPECT_EQ(text.GetType(), RESULT_PROBE);
  text.SetType(RESULT_HOSTNAME);
  EXPECT_EQ(text.GetType(), RESULT_HOSTNAME);
  EXPECT_EQ(text.GetText(), "nas");
  text.SetPorts(new std::list<uint16_t>{22, 80});
  ASSERT_NE(text.GetPorts(), nullptr);
  EXPECT_EQ(text.GetPorts()->size(), 2u);
}

}  // namespace

namespace {

uint32_t Address(const char *text) { return TIPAddress(text).GetHostLong(); }

std::vector<uint32_t> PingedAddresses(const char *block, const char *adapterNetwork, const char *adapterBroadcast) {
  std::vector<uint32_t> pinged;
  TScanPing::ForEachAddress(TCIDRBlock(block), Address(adapterNetwork), Address(adapterBroadcast),
                            [&pinged](uint32_t address) {
                              pinged.push_back(address);
                              return true;
                            });
  return pinged;
}

TEST(ScanPingSweep, BlockBoundsAndTheLastAddress) {
  struct TCase {
    const char *Block;
    size_t Count;
    const char *First;
    const char *Last;
  };
  const TCase cases[] = {
      {"10.1.0.0/16", 65534, "10.1.0.1", "10.1.255.254"},
      {"10.2.0.0/25", 127, "10.2.0.1", "10.2.0.127"},  // a last address not ending in .255 is pinged
      {"198.18.2.0/24", 254, "198.18.2.1", "198.18.2.254"},
      {"198.18.2.7/30", 1, "198.18.2.7", "198.18.2.7"},  // host bits kept: starts at .7
      {"198.18.2.9/32", 1, "198.18.2.9", "198.18.2.9"},
  };
  for (const TCase &c : cases) {
    const std::vector<uint32_t> pinged = PingedAddresses(c.Block, "198.18.1.0", "198.18.1.255");
    ASSERT_EQ(pinged.size(), c.Count) << c.Block;
    EXPECT_EQ(pinged.front(), Address(c.First)) << c.Block;
    EXPECT_EQ(pinged.back(), Address(c.Last)) << c.Block;
  }
}

TEST(ScanPingSweep, AdapterSubnetInsideTheBlockIsLeftToTheARPSweep) {
  const std::vector<uint32_t> pinged = PingedAddresses("198.18.0.0/22", "198.18.1.0", "198.18.1.255");
  // 198.18.0.1 .. 198.18.3.254 is 1022 addresses; 198.18.1.1 .. 198.18.1.255 (255) are skipped.
  EXPECT_EQ(pinged.size(), 1022u - 255u);
  for (uint32_t address : pinged)
    EXPECT_FALSE(address >= Address("198.18.1.1") && address <= Address("198.18.1.255"));
  EXPECT_NE(std::find(pinged.begin(), pinged.end(), Address("198.18.1.0")), pinged.end()) << "network address";
  EXPECT_NE(std::find(pinged.begin(), pinged.end(), Address("198.18.2.0")), pinged.end());
}

TEST(ScanPingSweep, StopsWhenAskedTo) {
  int calls = 0;
  EXPECT_FALSE(TScanPing::ForEachAddress(TCIDRBlock("10.1.0.0/16"), 0, 0, [&calls](uint32_t) { return ++calls < 3; }));
  EXPECT_EQ(calls, 3);
}

TEST(ScanPingSweep, TopOfTheAddressSpaceEnds) {
  const std::vector<uint32_t> pinged = PingedAddresses("255.255.255.0/24", "198.18.1.0", "198.18.1.255");
  EXPECT_EQ(pinged.size(), 254u);
}

TEST(ScanARPSweep, SweepsEveryHostAddressOfTheSubnet) {
  const TCIDRBlock subnet(TIPAddress("192.168.1.0"), TIPAddress("255.255.255.0"));
  EXPECT_EQ(TScanARP::FirstAddress(subnet), Address("192.168.1.1"));
  EXPECT_EQ(TScanARP::BroadcastAddress(subnet), Address("192.168.1.255"));
  EXPECT_EQ(TScanARP::BroadcastAddress(subnet) - TScanARP::FirstAddress(subnet), 254u) << "frames sent";
}

TEST(ScanTCPSourcePort, DrawnFrom1024To33791) {
  std::set<uint16_t> drawn;
  for (int draw = 0; draw < 20000; ++draw) {
    const uint16_t port = TScanTCP::DrawSourcePort();
    ASSERT_GE(port, 1024);
    ASSERT_LE(port, 33791);
    drawn.insert(port);
  }
  EXPECT_GT(drawn.size(), 1000u) << "two scans use independently drawn ports";
}

TEST(ScanPromiscCandidate, NeverTheNetworkOrBroadcastAddress) {
  const uint32_t own = Address("198.18.1.10");
  const uint32_t mask = Address("255.255.255.0");
  EXPECT_EQ(TScanPromisc::DrawCandidate(own, mask, 0), Address("198.18.1.1"));
  EXPECT_EQ(TScanPromisc::DrawCandidate(own, mask, 253), Address("198.18.1.254"));
  EXPECT_EQ(TScanPromisc::DrawCandidate(own, mask, 254), Address("198.18.1.1")) << "wraps";
  for (uint32_t random = 0; random <= 32767; ++random) {
    const uint32_t candidate = TScanPromisc::DrawCandidate(own, mask, random);
    ASSERT_GE(candidate, Address("198.18.1.1"));
    ASSERT_LE(candidate, Address("198.18.1.254"));
  }
  // /31 and /32 leave no address to claim.
  EXPECT_EQ(TScanPromisc::DrawCandidate(own, Address("255.255.255.254"), 5), 0u);
  EXPECT_EQ(TScanPromisc::DrawCandidate(own, Address("255.255.255.255"), 5), 0u);
}

}  // namespace
