// The bridge to the switch scripts: scripts that raise, answer nil or answer
// the wrong shapes yield the error reports and no entries, and the process
// goes on; well-formed answers are read field by field, also with the
// collector running at every allocation (GC.stress), which finds any value
// the bridge holds where the collector cannot see it. The interpreter leaves
// the engine's standard input and signal handlers alone.
//
// One interpreter per process, started on the main thread: this program has
// its own main, which marks the stack base before the tests run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "switches/RubyInterpreter.h"
#include "switches/RubySwitchAPI.h"
#include "tests/common/LogCapture.h"

namespace {

namespace fs = std::filesystem;

// Answers chosen by the switch file's name.
const char *const Script = R"RUBY(
module SwitchQueryAPI
  module_function

  INFO = { ipaddr: '198.18.1.2', name: 'sw1.kvlab.test' }.freeze

  def answer(path, entries)
    case File.basename(path)
    when 'good.yaml', 'stress.yaml' then [entries, INFO]
    when 'raise.yaml' then raise 'broken switch'
    when 'exit.yaml' then exit 3
    when 'throw.yaml' then throw :nowhere
    when 'nil.yaml' then nil
    when 'three.yaml' then [entries, INFO, 3]
    when 'hash.yaml' then { entries: entries }
    when 'flat.yaml' then ['entries', INFO]
    when 'noinfo.yaml' then [entries, 'sw1']
    when 'log.yaml'
      scanner_log("hello from #{File.basename(path)}")
      scanner_log(nil)
      scanner_log(42)
      [[], INFO]
    end
  end

  def community(path)
    case File.basename(path)
    when 'good.yaml' then 'kvswitch'
    when 'number.yaml' then 42
    when 'stress.yaml'
      GC.stress = true
      'kvswitch'
    when 'unstress.yaml'
      GC.stress = false
      nil
    end
  end

  def get_ip_address(path)
    case File.basename(path)
    when 'good.yaml' then '198.18.1.2'
    when 'raise.yaml' then raise ArgumentError, 'no address here'
    end
  end

  def macip_list_get(path)
    if File.basename(path) == 'badfields.yaml'
      return [[{ macaddr: 'zz:1:2:3:4:5', ipaddr: '300.1.1.1', vlan: 'ten', swport: 12 },
               { macaddr: '1:2:3:4:5:6:7', ipaddr: '198.18.1.20 ', vlan: '99999999999' },
               'not a hash',
               { macaddr: '100:2:3:4:5:6', ipaddr: 'nas.kvlab.test', vlan: 10 }],
              { ipaddr: 7, name: nil }]
    end
    answer(path, [{ macaddr: '0:11:32:1:1:14', ipaddr: '198.18.1.20', vlan: '10', swport: 'Fa0/4' },
                  { macaddr: 'a:b:c:d:e:f', ipaddr: nil, vlan: nil, swport: 'x' * 300 }])
  end

  def routes_get(path)
    answer(path, [[['198.18.1.0', '255.255.255.0'], '0.0.0.0'],
                  [['198.18.2.0', '255.255.255.0'], '198.18.1.1'],
                  [['not', 'a route'], nil], 'junk', [nil, nil]])
  end

  def interfaces_get(path)
    answer(path, [['198.18.1.2', '255.255.255.0'], ['198.18.1.3'], nil])
  end

  def cdp_cache_get(path)
    if File.basename(path) == 'badfields.yaml'
      return [[{ device_id: 5, address_type: 'one', address: '1.2.3', remote_vlan: '10' }],
              { ipaddr: 'switch', name: 'sw1' }]
    end
    answer(path, [{ device_id: 'gw.kvlab.test', address_type: 1, address: '198.18.1.1',
                    version: "Cisco IOS\nVersion 15.4", platform: 'Cisco CISCO1941/K9', local_port: 'Fa0/2',
                    remote_port: 'GigabitEthernet0/0', remote_vlan: 10, capabilities: '0x00000001' }])
  end
end
)RUBY";

// Each process gets its own directory, named by its pid, so that parallel runs of this binary
// never share a script. The yaml files passed to the script are never created: the script branches
// only on the base name of the path.
fs::path ScriptDirectory() { return fs::temp_directory_path() / ("kv-ruby-bridge-" + std::to_string(getpid())); }

// Does nothing. Installing it gives SIGINT and SIGTERM a handler other than the default, so any
// replacement of that handler by the interpreter shows up in the comparison.
void OnSignal(int) {}

// What the process looked like before the interpreter started.
struct TBefore {
  struct sigaction Interrupt, Terminate, Child, Pipe;
};
// Filled once by the environment's SetUp before Start, and compared against by the first test.
TBefore Before;

// A function-local static, so it is built on first use and exists once per process. Every test
// shares this one started interpreter.
TRubyInterpreter &Ruby() {
  static TRubyInterpreter ruby;
  return ruby;
}

// Registered in main. Its SetUp runs once before any test and its TearDown once after all of them.
class TInterpreterEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    fs::create_directories(ScriptDirectory());
    // The script must be on disk before Start, because Start is given only the directory.
    std::ofstream(ScriptDirectory() / "SwitchQueryAPI.rb") << Script;
    // The engine's own handlers, and a console line waiting on standard
    // input that the interpreter must not read.
    signal(SIGINT, OnSignal);
    // The handlers are installed before they are recorded, and recorded before Start, so Before
    // holds what the engine had rather than what the interpreter set.
    signal(SIGTERM, OnSignal);
    sigaction(SIGINT, nullptr, &Before.Interrupt);
    sigaction(SIGTERM, nullptr, &Before.Terminate);
    sigaction(SIGCHLD, nullptr, &Before.Child);
    sigaction(SIGPIPE, nullptr, &Before.Pipe);
    // Standard input becomes a pipe already holding the 12 bytes of "device list\n" (11 characters
    // plus the newline). The write end is closed, so once that line is read nothing more can
    // arrive.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(write(input[1], "device list\n", 12), 12);
    dup2(input[0], STDIN_FILENO);
    close(input[0]);
    close(input[1]);
    // Start runs here, on the main thread that main marked the stack base of.
    ASSERT_TRUE(Ruby().Start(ScriptDirectory().string()));
  }
  void TearDown() override {
    // The interpreter is stopped before its script directory is removed.
    Ruby().Stop();
    fs::remove_all(ScriptDirectory());
  }
};

// Builds a path inside the script directory. The file itself does not exist.
std::string Path(const char *name) { return (ScriptDirectory() / name).string(); }

TEST(RubyBridge, InterpreterLeavesStandardInputAndSignalsToTheEngine) {
  // Non-blocking, so if the interpreter had drained the pipe this read fails at once instead of
  // hanging.
  fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK);
  char line[32] = {};
  // Reads at most 31 bytes, leaving the zero-filled last byte as the terminator that EXPECT_STREQ
  // needs.
  EXPECT_EQ(read(STDIN_FILENO, line, sizeof line - 1), 12);
  EXPECT_STREQ(line, "device list\n");
  struct sigaction now;
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, Before.Interrupt.sa_handler);
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, Before.Terminate.sa_handler);
  sigaction(SIGCHLD, nullptr, &now);
  EXPECT_EQ(now.sa_handler, Before.Child.sa_handler) << "the engine reaps its own children";
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, Before.Pipe.sa_handler);
  sigset_t mask;
  // Passing a null set only reads the calling thread's mask without changing it.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_TRUE(sigismember(&mask, SIGINT)) << "the interpreter's thread leaves SIGINT to the main thread";
  EXPECT_TRUE(sigismember(&mask, SIGTERM));
}

TEST(RubyBridge, SecondInterpreterIsRefused) {
  // This second object is never started. Only its Start call is checked, while the static
  // interpreter is already running.
  TRubyInterpreter second;
  TLogCapture log;
  EXPECT_FALSE(second.Start(ScriptDirectory().string()));
  EXPECT_EQ(log.Count("SWITCH ERROR: the script interpreter can be started only once per run\n"), 1u) << log.Text();
}

TEST(RubyBridge, WellFormedAnswersAreReadFieldByField) {
  TRubySwitchAPI api(Ruby());
  EXPECT_EQ(api.Community(Path("good.yaml")), "kvswitch");
  EXPECT_EQ(api.IPAddress(Path("good.yaml")), std::optional<std::string>("198.18.1.2"));

  const std::vector<TSwitchForwardingEntry> forwarding = api.ForwardingTable(Path("good.yaml"));
  ASSERT_EQ(forwarding.size(), 2u);
  // The script's one-digit groups such as "0" and "1" come back padded to two hex digits.
  EXPECT_EQ(forwarding[0].Mac.ToString(), "00:11:32:01:01:14");
  EXPECT_EQ(forwarding[0].Address.ToString(), "198.18.1.20");
  EXPECT_EQ(forwarding[0].Switch.Name, "sw1.kvlab.test");
  EXPECT_EQ(forwarding[0].Switch.IPAddress, "198.18.1.2");
  EXPECT_EQ(forwarding[0].Switch.Port, "Fa0/4");
  EXPECT_EQ(forwarding[0].Switch.Vlan, 10);
  // "a:b:c:d:e:f" is padded the same way and shown in upper case.
  EXPECT_EQ(forwarding[1].Mac.ToString(), "0A:0B:0C:0D:0E:0F");
  EXPECT_FALSE(forwarding[1].Address.IsSet());
  // A nil vlan reads as 0, and a nil ipaddr leaves the address unset.
  EXPECT_EQ(forwarding[1].Switch.Vlan, 0);
  EXPECT_EQ(forwarding[1].Switch.Port, std::string(TRubySwitchAPI::MaxPortName, 'x')) << "capped";

  const std::vector<TCIDRBlock> routes = api.Routes(Path("good.yaml"));
  // Five route entries go in. The pair with a non-address network, the bare text and the nil pair
  // are dropped, leaving two.
  EXPECT_EQ(routes, (std::vector<TCIDRBlock>{TCIDRBlock("198.18.1.0/24"), TCIDRBlock("198.18.2.0/24")}))
      << "entries that name no network are left out";
  const std::vector<TCIDRBlock> interfaces = api.Interfaces(Path("good.yaml"));
  // Of the three interface entries, only the one giving both address and mask is kept.
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_EQ(interfaces[0].Address.ToString(), "198.18.1.2");

  const std::vector<TSwitchNeighbour> neighbours = api.CDPCache(Path("good.yaml"));
  ASSERT_EQ(neighbours.size(), 1u);
  EXPECT_EQ(neighbours[0].Address.ToString(), "198.18.1.1");
  const TDiscoveryProtoData &gw = neighbours[0].Announcement;
  EXPECT_EQ(gw.ProtoName(), "CDP");
  EXPECT_EQ(gw.SwitchIP.ToString(), "198.18.1.2");
  EXPECT_EQ(gw.DeviceId, "gw.kvlab.test");
  EXPECT_EQ(gw.Version, "Cisco IOS\\nVersion 15.4") << "kept escaped, as the passive CDP decoder keeps it";
  EXPECT_EQ(gw.Platform, "Cisco CISCO1941/K9");
  EXPECT_EQ(gw.LocalPort, "Fa0/2");
  EXPECT_EQ(gw.RemotePort, "GigabitEthernet0/0");
  EXPECT_EQ(gw.RemoteVlan, 10);
  EXPECT_EQ(gw.Capabilities, "CDP_CAP_ROUTER") << "shown as the passive CDP decoder shows it";
}

// Every call that raises, exits or throws is reported with its backtrace and
// yields nothing; the next call works.
TEST(RubyBridge, ScriptThatRaisesIsReportedAndYieldsNothing) {
  TRubySwitchAPI api(Ruby());
  struct TCase {
    const char *File;
    const char *Message;
  };
  // Each case ends the call a different way: raise, exit 3, and throw with no catch.
  for (const TCase &c : {TCase{"raise.yaml", "SWITCH ERROR: broken switch\n    from "},
                         TCase{"exit.yaml", "SWITCH ERROR: exit\n    from "},
                         TCase{"throw.yaml", "SWITCH ERROR: uncaught throw :nowhere\n    from "}}) {
    SCOPED_TRACE(c.File);
    TLogCapture log;
    EXPECT_TRUE(api.ForwardingTable(Path(c.File)).empty());
    EXPECT_TRUE(api.Routes(Path(c.File)).empty());
    EXPECT_TRUE(api.Interfaces(Path(c.File)).empty());
    EXPECT_TRUE(api.CDPCache(Path(c.File)).empty());
    // Four queries per case, each giving exactly one report.
    EXPECT_EQ(log.Count(c.Message), 4u) << log.Text();
    EXPECT_EQ(log.Count("SwitchQueryAPI.rb:"), log.Count("\n    from ")) << "backtrace lines name the script";
  }
  TLogCapture log;
  // A raise from get_ip_address is reported the same way and gives no address.
  EXPECT_EQ(api.IPAddress(Path("raise.yaml")), std::nullopt);
  EXPECT_EQ(log.Count("SWITCH ERROR: no address here\n    from "), 1u) << log.Text();
  EXPECT_EQ(api.ForwardingTable(Path("good.yaml")).size(), 2u) << "the interpreter goes on";
}

TEST(RubyBridge, NilAndMalformedShapesYieldNoEntries) {
  TRubySwitchAPI api(Ruby());
  TLogCapture log;
  // For unknown.yaml no case branch matches, so answer returns nil, just like nil.yaml.
  for (const char *file : {"nil.yaml", "three.yaml", "hash.yaml", "flat.yaml", "unknown.yaml"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(api.ForwardingTable(Path(file)).empty());
    EXPECT_TRUE(api.Routes(Path(file)).empty());
    EXPECT_TRUE(api.Interfaces(Path(file)).empty());
    EXPECT_TRUE(api.CDPCache(Path(file)).empty());
  }
  EXPECT_EQ(log.Count("SWITCH ERROR"), 0u) << "a wrong shape is not an exception";
  // The script answers the integer 42. Only a text is taken, so the result is empty.
  EXPECT_EQ(api.Community(Path("number.yaml")), "") << "a community that is not a text";
  EXPECT_EQ(api.IPAddress(Path("nil.yaml")), std::nullopt);
  // Entries without a usable info hash keep empty switch fields.
  const std::vector<TSwitchForwardingEntry> noInfo = api.ForwardingTable(Path("noinfo.yaml"));
  ASSERT_EQ(noInfo.size(), 2u);
  EXPECT_EQ(noInfo[0].Switch.Name, "");
  EXPECT_EQ(noInfo[0].Switch.IPAddress, "0.0.0.0");
}

TEST(RubyBridge, FieldsThatDoNotParseAreLeftEmpty) {
  TRubySwitchAPI api(Ruby());
  TLogCapture log;
  const std::vector<TSwitchForwardingEntry> forwarding = api.ForwardingTable(Path("badfields.yaml"));
  // macip_list_get returns four elements, three of them hashes. The info hash has ipaddr 7 and
  // name nil, so neither field is used.
  ASSERT_EQ(forwarding.size(), 3u) << "every hash is an entry; the text is not";
  for (const TSwitchForwardingEntry &entry : forwarding) {
    EXPECT_FALSE(entry.Mac.IsSet()) << entry.Mac.ToString();
    EXPECT_FALSE(entry.Address.IsSet()) << entry.Address.ToString();
    EXPECT_EQ(entry.Switch.Port, "");
    EXPECT_EQ(entry.Switch.Name, "");
  }
  // Vlan 'ten' does not parse and becomes 0.
  EXPECT_EQ(forwarding[0].Switch.Vlan, 0);
  EXPECT_EQ(forwarding[1].Switch.Vlan, 0) << "out of range";
  EXPECT_EQ(forwarding[2].Switch.Vlan, 10) << "an integer is taken as it is";

  // The CDP entry has device_id 5, which is not a text, and address '1.2.3', which is no address.
  // Each is left empty, while the text '10' still parses as vlan 10.
  const std::vector<TSwitchNeighbour> neighbours = api.CDPCache(Path("badfields.yaml"));
  ASSERT_EQ(neighbours.size(), 1u) << "kept, with an empty address";
  EXPECT_FALSE(neighbours[0].Address.IsSet());
  EXPECT_EQ(neighbours[0].Announcement.DeviceId, "");
  EXPECT_EQ(neighbours[0].Announcement.RemoteVlan, 10);
  // This report comes from the CDP answer's info hash, whose ipaddr is 'switch'.
  EXPECT_EQ(log.Count("Error parsing switch IP address: switch\n"), 1u) << log.Text();
  EXPECT_EQ(log.Count("Received invalid IP address from CDP cache query: 1.2.3.\n"), 1u) << log.Text();
}

TEST(RubyBridge, ScannerLogPrintsTheScriptsMessages) {
  TRubySwitchAPI api(Ruby());
  TLogCapture log;
  // log.yaml answers an empty entry list, so nothing is returned. Only the three scanner_log calls
  // are being checked.
  EXPECT_TRUE(api.ForwardingTable(Path("log.yaml")).empty());
  EXPECT_EQ(log.Count("SWITCH: hello from log.yaml\n"), 1u) << log.Text();
  EXPECT_EQ(log.Count("SWITCH: 42\n"), 1u) << log.Text();
  // Three scanner_log calls give two lines: the text, the integer 42 shown as 42, and nothing for
  // nil.
  EXPECT_EQ(log.Count("SWITCH: "), 2u) << "nil prints nothing";
}

// With GC.stress the collector runs at every allocation while the bridge
// makes the path strings and reads the answers: a value the bridge held
// where the collector cannot see it would be freed and read afterwards
// (wrong fields, or a crash under the sanitizers).
TEST(RubyBridge, AnswersReadUnderGCStressAreIntact) {
  TRubySwitchAPI api(Ruby());
  // The script sets GC.stress inside the interpreter, so every call that follows in this test runs
  // under it.
  ASSERT_EQ(api.Community(Path("stress.yaml")), "kvswitch");  // turns GC.stress on
  std::vector<TSwitchForwardingEntry> forwarding;
  std::vector<TSwitchNeighbour> neighbours;
  std::vector<TCIDRBlock> routes;
  // Three rounds with a full collection between them, so values freed in one round would be reused
  // by the next.
  for (int round = 0; round < 3; ++round) {
    forwarding = api.ForwardingTable(Path("stress.yaml"));
    routes = api.Routes(Path("stress.yaml"));
    neighbours = api.CDPCache(Path("stress.yaml"));
    Ruby().CollectGarbage();
  }
  // Stress is turned off before any assertion can end the test early, so later tests do not run
  // under it. The vectors checked below are plain C++ values read during the stressed calls.
  api.Community(Path("unstress.yaml"));
  ASSERT_EQ(forwarding.size(), 2u);
  EXPECT_EQ(forwarding[0].Mac.ToString(), "00:11:32:01:01:14");
  EXPECT_EQ(forwarding[0].Switch.Name, "sw1.kvlab.test");
  EXPECT_EQ(routes.size(), 2u);
  ASSERT_EQ(neighbours.size(), 1u);
  EXPECT_EQ(neighbours[0].Announcement.Platform, "Cisco CISCO1941/K9");
}

}  // namespace

// The interpreter scans the stack from this address. It is marked in main's frame before any test
// runs, so the frames of every test body lie inside the scanned range.
int main(int argc, char **argv) {
  int stackBase = 0;
  TRubyInterpreter::MarkStackBase(&stackBase);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TInterpreterEnvironment);
  // Google Test owns the environment object registered above and runs its SetUp before the first
  // test.
  return RUN_ALL_TESTS();
}
