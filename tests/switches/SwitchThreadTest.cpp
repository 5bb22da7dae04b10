// The switch thread with the project's own switch scripts against the lab's
// simulated switch (snmpsimd with the data lab/bin/mksnmprec.py makes for
// sw1), run on loopback: the findings it posts, the community it adds, and
// a switch that does not answer, which is reported while the rest of the
// scan goes on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "config/AgentConfig.h"
#include "scan/ChildProcess.h"
#include "scan/ProbeRequests.h"
#include "scan/ScanResult.h"
#include "scan/ScanSNMP.h"
#include "switches/ScanSwitch.h"
#include "switches/SwitchQuery.h"
#include "tests/common/LogCapture.h"
#include "tests/common/LoopbackSocket.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// KELVANE_SOURCE_DIR is a build-time macro naming the source tree; the lab script and the switch
// scripts are found under it.
const std::string SourceDir = KELVANE_SOURCE_DIR;
// Reported as LocalMac, so the agent's own entry in the simulated table is logged and dropped.
const TMacAddress AgentMac("02:6b:76:01:01:0a");  // lab/topology.conf: host.agent.mac

// A port nothing listens on right now.
int FreeUDPPort() {
  // Binds a loopback UDP socket with port 0, keeps the port it reports, and closes the socket.
  uint16_t port = 0;
  close(BindLoopback(SOCK_DGRAM, port));
  return port;
}

// Output is discarded; success means system returned exit status zero.
bool RunQuietly(const std::string &command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

class SwitchThreadTest : public ::testing::Test {
 protected:
  // Runs once for the suite. It builds sw1's data, starts snmpsimd on a free loopback port, then
  // polls every 200 ms, for up to 60 seconds, until the device answers with sw1's name.
  static void SetUpTestSuite() {
    Root = fs::temp_directory_path() / ("kv-switch-thread-" + std::to_string(getpid()));
    fs::remove_all(Root);
    fs::create_directories(Root / "data");
    fs::create_directories(Root / "cache");
    // Open permissions, since snmpsimd may run as nobody when the test runs as root.
    fs::permissions(Root / "cache", fs::perms::all);
    ASSERT_TRUE(RunQuietly("python3 " + SourceDir + "/lab/bin/mksnmprec.py sw1 " + (Root / "data").string()))
        << "the lab's switch data";
    Port = FreeUDPPort();
    std::vector<std::string> command = {"snmpsimd", "--data-dir=" + (Root / "data").string(),
                                        "--cache-dir=" + (Root / "cache").string(),
                                        "--agent-udpv4-endpoint=127.0.0.1:" + std::to_string(Port)};
    // As root, snmpsimd is told to drop to nobody/nogroup.
    if (geteuid() == 0) {
      command.push_back("--process-user=nobody");
      command.push_back("--process-group=nogroup");
    }
    // Kept for the whole suite and released in TearDownTestSuite before Root is removed.
    Agent = std::make_unique<TChildProcess>();
    ASSERT_TRUE(Agent->Start(command)) << "snmpsimd (Debian package snmpsim) is needed";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (TScanSNMP::Get(TIPAddress("127.0.0.1"), Port, "1.3.6.1.2.1.1.5.0", "kvswitch") != "sw1.kvlab.test") {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the simulated switch did not come up";
      std::this_thread::sleep_for(200ms);
    }
  }
  static void TearDownTestSuite() {
    Agent.reset();
    fs::remove_all(Root);
  }

  // A one-second timeout with no retries keeps the unanswering switch's failures quick.
  static void SwitchFile(const fs::path &path, const std::string &address, int port) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "address: " << address << "\ncommunity: kvswitch\nport: " << port
                        << "\ntimeout: 1\nretries: 0\n";
  }

  // Waits (bounded) for the thread's findings on replies.
  static std::unique_ptr<TScanResult> AwaitResult(TScanResultQueue &replies, std::chrono::seconds limit) {
    // Polls every 50 ms until the limit; a null return means nothing arrived, which the test
    // asserts against.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::optional<std::unique_ptr<TScanResult>> result = replies.Get())
        return std::move(*result);
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }

  static inline fs::path Root;
  static inline int Port = 0;
  static inline std::unique_ptr<TChildProcess> Agent;
};

TEST_F(SwitchThreadTest, LabSwitchTablesBecomeFindingsAndADeadSwitchIsReported) {
  SwitchFile(Root / "switches" / "sw1.yaml", "127.0.0.1", Port);
  // A second directory whose switch does not answer: reported, the scan goes on.
  SwitchFile(Root / "more" / "dead.yaml", "127.0.0.2", FreeUDPPort());
  TAgentConfig config;  // its switch directories: the default one and the two added
  // Adds both test directories to the configured switch directories.
  config.ParseLine("switch_dir=" + (Root / "switches").string());
  config.ParseLine("switch_dir=" + (Root / "more").string());
  TScanSwitch::TSettings settings;
  // The thread runs the project's own switch scripts from the source tree.
  settings.ScriptDirectory = SourceDir + "/switches/SwitchQuery";
  settings.SwitchDirectories = config.GetSwitchDirs();
  settings.LocalMac = [] { return AgentMac; };
  // Every scan is allowed, so no schedule filters the findings.
  settings.IsScanAllowed = [](int, const TIPAddress &) { return true; };

  TLogCapture log;
  TScanResultQueue replies;
  // Start must return 0. The query is queued with replies as its destination, and the thread is
  // terminated once a result arrives or the wait ends. Join must then return 0 with the
  // interpreter stopped.
  TScanSwitch thread(std::move(settings));
  ASSERT_EQ(thread.Start(), 0);
  thread.GetQueue().Put(std::make_unique<TSwitchQuery>(&replies));
  std::unique_ptr<TScanResult> result = AwaitResult(replies, 60s);
  thread.Terminate();
  EXPECT_EQ(thread.Join(), 0);
  EXPECT_FALSE(thread.IsInterpreterRunning());
  const std::string text = log.Text();
  ASSERT_NE(result, nullptr) << text;
  ASSERT_EQ(result->GetType(), RESULT_SWITCH_FINDINGS);
  const TSwitchFindings &findings = *result->GetSwitchFindings();

  // lab/topology.conf: switch.fdb_hosts, less the agent itself.
  EXPECT_EQ(log.Count("MAC address learned from switch corresponds to local MAC address. Ignoring.\n"), 1u) << text;
  ASSERT_EQ(findings.Forwarding.size(), 7u) << text;
  auto nas = std::find_if(findings.Forwarding.begin(), findings.Forwarding.end(),
                          [](const TSwitchForwardingEntry &e) { return e.Address.ToString() == "198.18.1.20"; });
  ASSERT_NE(nas, findings.Forwarding.end());
  EXPECT_EQ(nas->Mac.ToString(), "00:11:32:01:01:14");
  EXPECT_EQ(nas->Switch.Port, "Fa0/4");
  EXPECT_EQ(nas->Switch.Vlan, 10);
  EXPECT_EQ(nas->Switch.Name, "sw1.kvlab.test");
  EXPECT_EQ(nas->Switch.IPAddress, "127.0.0.1");

  // switch.routes, and the switch's own interface network.
  std::vector<std::string> subnets;
  for (const TCIDRBlock &block : findings.Subnets)
    subnets.push_back(block.ToString());
  std::sort(subnets.begin(), subnets.end());
  EXPECT_EQ(subnets, (std::vector<std::string>{"198.18.1.0/24", "198.18.1.0/24", "198.18.2.0/24"}));

  // switch.cdp_neighbours: the router, as its CDP announcement describes it.
  ASSERT_EQ(findings.Neighbours.size(), 1u);
  EXPECT_EQ(findings.Neighbours[0].Address.ToString(), "198.18.1.1");
  const TDiscoveryProtoData &gw = findings.Neighbours[0].Announcement;
  EXPECT_EQ(gw.DeviceId, "gw.kvlab.test");
  EXPECT_EQ(gw.Platform, "Cisco CISCO1941/K9");
  EXPECT_EQ(gw.RemotePort, "GigabitEthernet0/0");
  EXPECT_EQ(gw.LocalPort, "Fa0/2");
  EXPECT_EQ(gw.RemoteVlan, 10);
  EXPECT_EQ(gw.Capabilities, "CDP_CAP_ROUTER");
  EXPECT_EQ(gw.SwitchIP.ToString(), "127.0.0.1");

  const std::vector<std::string> communities = ProbeRequests::SNMPCommunities();
  // kvswitch appears once, even though both switch files name it.
  EXPECT_EQ(std::count(communities.begin(), communities.end(), "kvswitch"), 1);

  // The dead switch: one report per question, each ending that question.
  EXPECT_EQ(log.Count("SWITCH ERROR: 127.0.0.2 does not answer SNMP"), 1u) << text;
  EXPECT_EQ(log.Count("SWITCH ERROR: 127.0.0.2 did not answer SNMP"), 3u) << text;
  // The configured default directory, device_configs, cannot be opened here; it is logged once
  // while the other two directories are still walked.
  EXPECT_EQ(log.Count("Error scanning switches - Unable to open directory: device_configs\n"), 1u) << text;
}

}  // namespace
