// The switch scan's walk and its handling of what switches answer, through a
// scripted switch API (no interpreter): which files are queried, what ends
// the walk of a directory, and which forwarding-table entries are kept.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "config/AgentConfig.h"
#include "scan/ProbeRequests.h"
#include "switches/SwitchAPI.h"
#include "switches/SwitchQuery.h"
#include "tests/common/LogCapture.h"

namespace {

namespace fs = std::filesystem;

// The agent's own MAC, returned by LocalMac; the tests expect forwarding entries that carry it to
// be dropped.
const TMacAddress AgentMac("02:6b:76:01:01:0a");

// Answers by file name; records which files were asked.
class TScriptedSwitches : public TSwitchAPI {
 public:
  // One switch's scripted answers. Fields default to empty, and Address defaults to a dotted quad,
  // so a file with no script still passes the address step.
  struct TSwitch {
    std::string Community;
    std::optional<std::string> Address = std::string("198.18.1.2");
    std::vector<TSwitchForwardingEntry> Forwarding;
    std::vector<TCIDRBlock> Routes, Interfaces;
    std::vector<TSwitchNeighbour> Neighbours;
  };

  // Keyed by bare file name, so files of the same name in different directories get the same
  // answers.
  std::map<std::string, TSwitch> Switches;  // by file name
  // Back-to-back calls for the same file are recorded once, so this lists the files queried, not
  // every call.
  std::vector<std::string> Asked;           // file names, in order

  std::string Community(const std::string &path) override { return Find(path).Community; }
  std::optional<std::string> IPAddress(const std::string &path) override { return Find(path).Address; }
  std::vector<TSwitchForwardingEntry> ForwardingTable(const std::string &path) override {
    return Find(path).Forwarding;
  }
  std::vector<TCIDRBlock> Routes(const std::string &path) override { return Find(path).Routes; }
  std::vector<TCIDRBlock> Interfaces(const std::string &path) override { return Find(path).Interfaces; }
  std::vector<TSwitchNeighbour> CDPCache(const std::string &path) override { return Find(path).Neighbours; }

 private:
  // Takes the file name from path and records it unless it is already the last name recorded. It
  // then returns the scripted switch, or a shared default-constructed one that carries the default
  // Address. For example, Community then IPAddress on a/sw.yaml leaves Asked as {"sw.yaml"}.
  const TSwitch &Find(const std::string &path) {
    const std::string name = fs::path(path).filename();
    if (Asked.empty() || Asked.back() != name)
      Asked.push_back(name);
    static const TSwitch none;
    auto entry = Switches.find(name);
    return entry == Switches.end() ? none : entry->second;
  }
};

// Builds an entry as sw1 would report it, on VLAN 10 and port Fa0/4 unless told otherwise; a null
// address leaves Address unset, for MAC-only entries.
TSwitchForwardingEntry Entry(const char *mac, const char *address, const char *port = "Fa0/4") {
  TSwitchForwardingEntry entry;
  entry.Mac = TMacAddress(mac);
  if (address != nullptr)
    entry.Address = TIPAddress(address);
  entry.Switch.Name = "sw1.kvlab.test";
  entry.Switch.IPAddress = "198.18.1.2";
  entry.Switch.Port = port;
  entry.Switch.Vlan = 10;
  return entry;
}

class SwitchQueryTest : public ::testing::Test {
 protected:
  // Root is made unique per process with the pid and cleared first, so files left by an earlier
  // run cannot join the walk. Only Root/a is walked unless a test replaces Directories.
  SwitchQueryTest() : Root(fs::temp_directory_path() / ("kv-switches-" + std::to_string(getpid()))) {
    fs::remove_all(Root);
    fs::create_directories(Root);
    Environment.Directories = {(Root / "a").string()};
    // These lambdas capture this, so changes a test makes to Terminated or Config after
    // construction are seen when Run executes.
    Environment.IsTerminated = [this] { return Terminated; };
    Environment.LocalMac = [] { return AgentMac; };
    Config.SetRunning(true);  // no switch is scanned while the engine is disabled
    Environment.IsScanAllowed = [this](int type, const TIPAddress &address) {
      return Config.IsScanAllowed(type, address);
    };
  }
  ~SwitchQueryTest() override { fs::remove_all(Root); }

  // Every file gets the same body; what the query learns comes from the scripted API, keyed by
  // file name, not from the file.
  void File(const std::string &relative) {
    fs::create_directories((Root / relative).parent_path());
    std::ofstream(Root / relative) << "address: 198.18.1.2\n";
  }

  // A fresh query per call, so no state carries over between runs within a test.
  TSwitchFindings Run() {
    TSwitchQuery query;
    return query.Run(Api, Environment);
  }

  fs::path Root;
  TAgentConfig Config;
  TScriptedSwitches Api;
  TSwitchQuery::TEnvironment Environment;
  bool Terminated = false;
};

// Seven files are created. Those under the hidden directory, the .yml file, the bare ".yaml" and
// the text file are skipped, and depth does not matter. Asked is sorted because walk order is not
// asserted.
TEST_F(SwitchQueryTest, OnlyYamlFilesOutsideHiddenDirectoriesAreQueried) {
  for (const char *file :
       {"a/a.yaml", "a/.hidden/b.yaml", "a/sub/c.yaml", "a/x.yml", "a/.yaml", "a/sub/deeper/d.yaml", "a/notes.txt"})
    File(file);
  Run();
  std::vector<std::string> asked = Api.Asked;
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"a.yaml", "c.yaml", "d.yaml"}));
}

// For each name, checks whether it counts as a switch file and whether a directory of that name is
// walked. Dot-leading names are neither, and the extension must be exactly lower-case ".yaml" at
// the end.
TEST(SwitchFileNames, SixCharactersEndingInYaml) {
  struct TCase {
    const char *Name;
    bool File;
    bool Walked;
  };
  for (const TCase &c : {TCase{"a.yaml", true, true}, TCase{".yaml", false, false}, TCase{"x.yml", false, true},
                         TCase{"sw.YAML", false, true}, TCase{"a.yaml.bak", false, true}, TCase{".git", false, false},
                         TCase{"..", false, false}, TCase{".", false, false}}) {
    EXPECT_EQ(TSwitchQuery::IsSwitchFile(c.Name), c.File) << c.Name;
    EXPECT_EQ(TSwitchQuery::IsWalkedDirectory(c.Name), c.Walked) << c.Name;
  }
}

// A missing directory is logged once with its path and skipped. For b, the logged path is the
// directory, not the file, and the error is logged once although both files lack an address. c's
// route still reaches the findings.
TEST_F(SwitchQueryTest, MissingDirectoryOrAddressEndsThatDirectoryOnly) {
  File("a/sw.yaml");
  File("b/first.yaml");
  File("b/second.yaml");
  File("c/sw3.yaml");
  Api.Switches["first.yaml"].Address = std::nullopt;
  Api.Switches["second.yaml"].Address = std::nullopt;
  Api.Switches["sw3.yaml"].Routes = {TCIDRBlock("198.18.3.0/24")};
  // Replaces the default list, so a/sw.yaml created above is never walked.
  Environment.Directories = {(Root / "missing").string(), (Root / "b").string(), (Root / "c").string()};
  TLogCapture log;
  const TSwitchFindings findings = Run();
  const std::string text = log.Text();
  EXPECT_EQ(log.Count("Error scanning switches - Unable to open directory: " + (Root / "missing").string() + "\n"), 1u)
      << text;
  EXPECT_EQ(
      log.Count("Error scanning switches - Could not get IP address from YAML file.: " + (Root / "b").string() + "\n"),
      1u)
      << text;
  // The first file without an address ends the walk of b; c is still walked.
  EXPECT_EQ(std::count(Api.Asked.begin(), Api.Asked.end(), "sw3.yaml"), 1);
  // Which of b's two files is asked first is left unasserted; only the count is checked.
  EXPECT_EQ(Api.Asked.size(), 2u) << "one of b's files, then c's";
  EXPECT_EQ(findings.Subnets, std::vector<TCIDRBlock>{TCIDRBlock("198.18.3.0/24")});
}

// A host name in place of a dotted quad gives no findings and the same message as a missing
// address.
TEST_F(SwitchQueryTest, AddressThatIsNotADottedQuadIsRefusedWithoutALookup) {
  File("a/sw.yaml");
  Api.Switches["sw.yaml"].Address = std::string("switch.example.com");
  TLogCapture log;
  EXPECT_TRUE(Run().IsEmpty());
  EXPECT_EQ(log.Count("Could not get IP address from YAML file."), 1u) << log.Text();
}

// Three of the six entries are dropped, and each logs the local-MAC message: the agent's MAC with
// an address, without one, and the all-zero MAC with no address. An entry with only a MAC or only
// an address is kept.
TEST_F(SwitchQueryTest, ForwardingEntriesOfTheAgentOrWithoutAnythingAreIgnored) {
  File("a/sw.yaml");
  Api.Switches["sw.yaml"].Forwarding = {
      Entry("00:11:32:01:01:14", "198.18.1.20"),           // kept
      Entry("02:6b:76:01:01:0a", "198.18.1.10"),           // the agent itself
      Entry("02:6b:76:01:01:0a", nullptr),                 // the agent, no address
      Entry("00:00:00:00:00:00", nullptr),                 // nothing to go by
      Entry("00:00:00:00:00:00", "198.18.1.25", "Fa0/9"),  // address only: kept
      Entry("3c:d9:2b:01:01:15", nullptr, "Fa0/5"),        // MAC only: kept
  };
  TLogCapture log;
  const TSwitchFindings findings = Run();
  EXPECT_EQ(log.Count("MAC address learned from switch corresponds to local MAC address. Ignoring.\n"), 3u)
      << log.Text();
  // Kept entries stay in table order: the first entry, then the address-only one, then the
  // MAC-only one.
  ASSERT_EQ(findings.Forwarding.size(), 3u);
  EXPECT_EQ(findings.Forwarding[0].Address.ToString(), "198.18.1.20");
  EXPECT_EQ(findings.Forwarding[0].Switch.Port, "Fa0/4");
  EXPECT_EQ(findings.Forwarding[0].Switch.Vlan, 10);
  EXPECT_FALSE(findings.Forwarding[1].Mac.IsSet());
  EXPECT_EQ(findings.Forwarding[1].Address.ToString(), "198.18.1.25");
  // The MAC comes back upper-case though it was given in lower case.
  EXPECT_EQ(findings.Forwarding[2].Mac.ToString(), "3C:D9:2B:01:01:15");
  EXPECT_FALSE(findings.Forwarding[2].Address.IsSet());
}

// Subnets list the two routes first and the interface after them, so the interface network sits at
// index 2. Neighbours pass through with their announcement.
TEST_F(SwitchQueryTest, RoutesInterfacesAndNeighboursAreCollected) {
  File("a/sw.yaml");
  TScriptedSwitches::TSwitch &sw = Api.Switches["sw.yaml"];
  sw.Routes = {TCIDRBlock("198.18.1.0/24"), TCIDRBlock("198.18.2.0/24")};
  sw.Interfaces = {TCIDRBlock(TIPAddress("198.18.1.2"), TIPAddress("255.255.255.0"))};
  TSwitchNeighbour gw;
  gw.Address = TIPAddress("198.18.1.1");
  gw.Announcement.Platform = "Cisco CISCO1941/K9";
  sw.Neighbours = {gw};
  const TSwitchFindings findings = Run();
  ASSERT_EQ(findings.Subnets.size(), 3u);
  // An interface counts by its network: address AND netmask.
  EXPECT_EQ(findings.Subnets[2].Address.ToString(), "198.18.1.0");
  EXPECT_EQ(findings.Subnets[2].Netmask.ToString(), "255.255.255.0");
  ASSERT_EQ(findings.Neighbours.size(), 1u);
  EXPECT_EQ(findings.Neighbours[0].Announcement.Platform, "Cisco CISCO1941/K9");
}

// SNMPCommunities is process-wide. The switch file's community is added once, and "public" stays
// at the front.
TEST_F(SwitchQueryTest, CommunityOfASwitchFileJoinsTheProbeCommunities) {
  File("a/sw.yaml");
  Api.Switches["sw.yaml"].Community = "query-test-community";
  Run();
  const std::vector<std::string> communities = ProbeRequests::SNMPCommunities();
  EXPECT_EQ(communities.front(), "public");
  EXPECT_EQ(std::count(communities.begin(), communities.end(), "query-test-community"), 1);
}

// A throwing LocalMac is logged with its message and ends the directory's walk, so the entry that
// would have been kept is not reported.
TEST_F(SwitchQueryTest, AdapterWithoutMacEndsTheWalkOfTheDirectory) {
  File("a/sw.yaml");
  Api.Switches["sw.yaml"].Forwarding = {Entry("00:11:32:01:01:14", "198.18.1.20")};
  Environment.LocalMac = []() -> TMacAddress { throw std::runtime_error("unable to get local MAC address"); };
  TLogCapture log;
  EXPECT_TRUE(Run().Forwarding.empty());
  EXPECT_EQ(log.Count("Error scanning switches - unable to get local MAC address: "), 1u) << log.Text();
}

// Config is changed after construction; the IsScanAllowed lambda reads it during Run, so the
// switch's address is refused and no forwarding entries are collected.
TEST_F(SwitchQueryTest, ScheduleWithoutPerDeviceProbesSkipsTheSwitch) {
  File("a/sw.yaml");
  Api.Switches["sw.yaml"].Address = std::string("198.18.9.2");
  Api.Switches["sw.yaml"].Forwarding = {Entry("00:11:32:01:01:14", "198.18.9.20")};
  // Sweeps every day, all day; the per-device probes' action never.
  Config.ParseLine("subnet=198.18.9.0/24:1:0:Sun,Mon,Tue,Wed,Thu,Fri,Sat");
  EXPECT_TRUE(Run().Forwarding.empty());
  EXPECT_EQ(Api.Asked, std::vector<std::string>{"sw.yaml"}) << "the file was read for its address";
}

// With termination already set, the walk ends before any file is queried.
TEST_F(SwitchQueryTest, TerminatedThreadStopsTheWalk) {
  File("a/one.yaml");
  File("a/two.yaml");
  Terminated = true;
  Run();
  EXPECT_TRUE(Api.Asked.empty());
}

}  // namespace
