// The outgoing-bandwidth limiter measures the traffic on the wire, not what
// the engine means to send: datagrams the kernel sends for a child program
// (nmap) are captured by the sniffer, counted by the analysis manager, and
// hold the engine's own senders (the UDP scan) back until the window lets
// them go. Needs root: the test process moves into a network namespace of
// its own with one veth pair in 198.18.1.0/24, where a static neighbour
// takes the traffic and nothing answers.
#include <gtest/gtest.h>

#include <pcap/pcap.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "analysis/AnalysisManager.h"
#include "capture/SniffThread.h"
#include "config/AgentConfig.h"
#include "scan/BandwidthLimiter.h"
#include "scan/ScanNMAP.h"
#include "scan/ScanResult.h"
#include "scan/ScanContext.h"
#include "scan/ScanThread.h"
#include "scan/ScanUDP.h"
#include "tests/analysis/AnalysisTestSupport.h"
#include "tests/common/SharedData.h"

namespace {

using Clock = std::chrono::steady_clock;

const TIPAddress Target("198.18.1.20");
constexpr int BurstDatagrams = 150;
constexpr int BurstPayloadBytes = 1000;

// The engine's interface kvbw0 has the address and MAC of TFixedInterface;
// the wire is watched on its peer kvbw0p.
const char *const NamespaceCommands[] = {
    "sysctl -qw net.ipv6.conf.all.disable_ipv6=1",
    "sysctl -qw net.ipv6.conf.default.disable_ipv6=1",
    "ip link set lo up",
    "ip link add kvbw0 address 02:6b:76:01:01:0a type veth peer name kvbw0p",
    "ip addr add 198.18.1.10/24 dev kvbw0",
    "ip link set kvbw0 up",
    "ip link set kvbw0p up",
    "ip neigh replace 198.18.1.20 lladdr 02:6b:76:01:01:14 dev kvbw0 nud permanent",
};

// nmap/nmap in a scratch working directory: a stand-in that sends a burst of
// UDP datagrams through the kernel, as nmap's probes leave the machine.
class TBurstingNmap {
 public:
  TBurstingNmap() {
    char pattern[] = "/tmp/kvscan-bwXXXXXX";
    Directory = mkdtemp(pattern);
    Previous = std::filesystem::current_path();
    std::filesystem::current_path(Directory);
    std::filesystem::create_directory("nmap");
    std::ofstream("nmap/nmap") << "#!/bin/bash\n"
                               << "for i in $(seq " << BurstDatagrams << "); do printf '%" << BurstPayloadBytes
                               << "s' x > /dev/udp/198.18.1.20/9; done\n";
    std::filesystem::permissions("nmap/nmap", std::filesystem::perms::owner_all);
  }
  ~TBurstingNmap() {
    std::filesystem::current_path(Previous);
    std::filesystem::remove_all(Directory);
  }

 private:
  std::string Directory;
  std::filesystem::path Previous;
};

// Watches kvbw0p for the UDP scan's datagrams (no payload) to the target.
class TWireWatch {
 public:
  TWireWatch() {
    char error[PCAP_ERRBUF_SIZE];
    Handle = pcap_open_live("kvbw0p", 128, 1, 50, error);
    EXPECT_NE(Handle, nullptr) << error;
    struct bpf_program program;
    if (Handle != nullptr &&
        pcap_compile(Handle, &program, "udp and dst host 198.18.1.20 and udp[4:2] = 8", 1, PCAP_NETMASK_UNKNOWN) == 0) {
      EXPECT_EQ(pcap_setfilter(Handle, &program), 0);
      pcap_freecode(&program);
    }
    if (Handle != nullptr) {
      EXPECT_EQ(pcap_setnonblock(Handle, 1, error), 0);
    }
  }
  ~TWireWatch() {
    if (Handle != nullptr)
      pcap_close(Handle);
  }
  // When (by our clock) each of the next count scan datagrams was seen,
  // waiting at most seconds in all.
  std::vector<Clock::time_point> Next(size_t count, int seconds) {
    std::vector<Clock::time_point> seen;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Handle != nullptr && seen.size() < count && Clock::now() < deadline) {
      struct pcap_pkthdr *header;
      const u_char *data;
      if (pcap_next_ex(Handle, &header, &data) == 1)
        seen.push_back(Clock::now());
      else
        usleep(5000);
    }
    return seen;
  }
  // Forgets what was captured so far.
  void Drain() {
    struct pcap_pkthdr *header;
    const u_char *data;
    while (Handle != nullptr && pcap_next_ex(Handle, &header, &data) == 1) {
    }
  }

 private:
  pcap_t *Handle = nullptr;
};

// A UDP scan of the target on a scanning thread of its own.
class TRunningUDPScan {
 public:
  explicit TRunningUDPScan(const TScanContext *context) : Context(context) {
    Thread.Start();
    Requests.Put(std::make_unique<TScanUDP>(Target));
  }
  ~TRunningUDPScan() {
    Thread.Terminate();
    Requests.GetCondition()->Broadcast();
    Thread.Join();
  }

 private:
  const TScanContext *Context;
  TScanRequestQueue Requests;
  TScanThread Thread{&Requests, Context};
};

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

TEST(BandwidthOnTheWire, KernelTrafficOfNmapHoldsTheUDPScanBack) {
  KV_REQUIRE_INPUT(geteuid() == 0, "root, for a network namespace");
  ASSERT_EQ(unshare(CLONE_NEWNET), 0) << strerror(errno);
  for (const char *command : NamespaceCommands)
    ASSERT_EQ(system((std::string(command) + " 2>&1").c_str()), 0) << command;

  TAgentConfig config;
  ConfigureHomeNetworks(config);
  config.ParseLine("bw_limit=8");  // 8192 bits per second
  TBandwidthLimiter limiter(&TBandwidthLimiter::MonotonicMs, [&config] { return config.GetBandwidthLimit(); });
  TAnalysisManager::TSettings settings;
  settings.Config = &config;
  settings.Interface = std::make_unique<TFixedInterface>();
  settings.Limiter = &limiter;
  TAnalysisManager manager(std::move(settings));
  // What the scan threads reach: the limiter (the sniffer and the table are
  // not needed by a UDP scan or nmap).
  TScanContext context(&config, nullptr, nullptr, &limiter);
  TSniffThread sniffer("kvbw0", true);
  sniffer.AddPacketQueue(manager.GetPacketQueue());
  ASSERT_EQ(sniffer.Start(), 0);
  ASSERT_EQ(manager.Start(), 0);
  TWireWatch wire;

  {
    // Nothing else on the wire: the scan sends at its own pace at once.
    const auto started = Clock::now();
    TRunningUDPScan scan(&context);
    const std::vector<Clock::time_point> seen = wire.Next(3, 10);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_LT(Seconds(seen[0] - started), 1.5);
  }
  // Let the quiet window go stale, so the burst opens a window of its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(TBandwidthLimiter::StaleWindowMs + 500));
  wire.Drain();

  {
    TBurstingNmap nmap;
    TScanThread nmapThread(nullptr, &context);
    std::unique_ptr<TScanResult> result(TScanNMAP(Target).Run(&nmapThread));
  }
  // The limiter counted the datagrams the kernel sent for nmap.
  const uint32_t burstBits = BurstDatagrams * BurstPayloadBytes * 8;
  const auto counted = Clock::now() + std::chrono::seconds(5);
  while (limiter.GetOutputBits() < burstBits && Clock::now() < counted)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(limiter.GetOutputBits(), burstBits);
  EXPECT_TRUE(limiter.IsRateAboveLimit());

  const auto started = Clock::now();
  TRunningUDPScan scan(&context);
  const std::vector<Clock::time_point> seen = wire.Next(3, 20);
  ASSERT_EQ(seen.size(), 3u) << "the scan stalled";
  // Held back while the burst's window is above the limit, and let go once
  // that window is stale: neither sent at once nor stalled for good.
  EXPECT_GT(Seconds(seen[0] - started), 3.0);
  EXPECT_LT(Seconds(seen[0] - started), Seconds(std::chrono::milliseconds(TBandwidthLimiter::StaleWindowMs)) + 2.0);
  EXPECT_LT(Seconds(seen[2] - seen[0]), 3.0) << "paced, not held again";

  manager.Terminate();
  manager.GetPacketQueue()->GetCondition()->Broadcast();
  EXPECT_EQ(manager.Join(), 0);
  sniffer.Terminate();
  EXPECT_EQ(sniffer.Join(), 0);
}

}  // namespace
