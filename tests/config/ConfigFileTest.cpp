// Reading "scanner.conf": every key with a good and a bad value, the list
// grammars, the subnet schedules and the exact texts each produces.
#include <gtest/gtest.h>
#include <sched.h>

#include <climits>

#include "tests/common/ConfigTestSupport.h"
#include "config/AgentConfig.h"

using configtest::RunConfigCase;
using configtest::TConfigCase;
using configtest::TOutputCapture;
using configtest::TTempFile;

namespace {

// None of these cases needs the network. Where the process may, it drops
// into an empty network namespace first, so a text that reaches the resolver
// by mistake fails at once instead of querying the machine's DNS server.
class TIsolatedNetwork : public ::testing::Environment {
 public:
  // The result of unshare is discarded, so when the process lacks the privilege to create a
  // network namespace the tests still run, only in the machine's own namespace.
  void SetUp() override { (void)unshare(CLONE_NEWNET); }
};
// Registering at namespace scope makes the call happen during static initialisation, before any
// test starts; gtest takes ownership of the environment and calls its SetUp once before the first
// test.
const auto *const Isolation = ::testing::AddGlobalTestEnvironment(new TIsolatedNetwork);

// Shorthand so the expectations below can compare against addresses written as text.
TIPAddress Ip(const char *text) { return TIPAddress(text); }

// The state of a freshly constructed configuration. Cases whose lines must change nothing end with
// this check, and a failed Load must leave the object exactly like this.
void ExpectDefaults(const TAgentConfig &config) {
  EXPECT_EQ(config.GetAdapter(), nullptr);
  EXPECT_EQ(config.GetLogFile(), "scanner.log");
  EXPECT_EQ(config.GetFingerprintPath(), "fingerprints");
  EXPECT_EQ(config.GetScanThreads(), 10);
  EXPECT_EQ(config.GetDebugLevel(), 0u);
  EXPECT_TRUE(config.IsCLIEnabled());
  EXPECT_TRUE(config.IsPromiscuous());
  // The default uses the same scale as bw_limit values, which are multiplied by 1024: bw_limit=200
  // yields 200 * 1024.
  EXPECT_EQ(config.GetBandwidthLimit(), 100 * 1024);
  EXPECT_TRUE(config.GetHomeNets().empty());
  // The list starts with one built-in folder; each switch_dir line appends after it rather than
  // replacing it.
  EXPECT_EQ(config.GetSwitchDirs(), std::vector<std::string>{"device_configs"});
  EXPECT_TRUE(config.GetIgnoredBlocks().empty());
  EXPECT_TRUE(config.GetIgnoredMacs().empty());
  EXPECT_EQ(config.GetProxyHost(), "");
  // A port of -1 marks that no proxy_port was given; accepted values run from 0 to 65535.
  EXPECT_EQ(config.GetProxyPort(), -1);
  EXPECT_EQ(config.GetProxyUserId(), "");
  EXPECT_EQ(config.GetProxyPassword(), "");
  EXPECT_TRUE(config.GetSubnetPolicies().empty());
  EXPECT_EQ(config.GetInterfaceName(), "");
  EXPECT_FALSE(config.GetInterfaceAddress().IsSet());
  EXPECT_FALSE(config.GetInterfaceNetmask().IsSet());
  EXPECT_FALSE(config.IsNoDiscovery());
  EXPECT_FALSE(config.IsTestMode());
  EXPECT_FALSE(config.IsRunning());
}

// Turns blocks into their texts so that a failed comparison prints readable lists.
std::vector<std::string> BlockTexts(const std::vector<TCIDRBlock> &blocks) {
  std::vector<std::string> texts;
  for (const TCIDRBlock &block : blocks)
    texts.push_back(block.ToString());
  return texts;
}

// Each case holds a name, the file text, the message of the error that must stop loading (empty
// when loading must succeed), two output texts that must match exactly, and an optional check run
// on the loaded configuration.
class ConfigFile : public ::testing::TestWithParam<TConfigCase> {};

// All table-driven cases share this one body; RunConfigCase does the loading, the capturing and
// the comparing.
TEST_P(ConfigFile, LoadsWithExactOutput) { RunConfigCase(GetParam()); }

// Lines that must change nothing: comments, section headers, blank lines.
const TConfigCase LayoutCases[] = {
    {"EmptyFile", "", "", "", "", ExpectDefaults},
    {"CommentsSectionsBlankLines", "# a comment\n[General]\n\n#iface=eth0\n[scan_threads=3]\n\n", "", "", "",
     ExpectDefaults},
    {"OnlyCarriageReturns", "\r\n\r\n# x\r\n", "", "", "", ExpectDefaults},
    {"CrLfLineEnds", "logfile=a.log\r\nscan_threads=5\r\n", "",
     "Setting log file to a.log.\nSetting number of scan threads to 5.\n", "",
     [](const TAgentConfig &c) {
       // The carriage return before each line feed is not part of the value: the file name is
       // a.log, not a.log followed by \r.
       EXPECT_EQ(c.GetLogFile(), "a.log");
       EXPECT_EQ(c.GetScanThreads(), 5);
     }},
    {"LastLineWithoutLineFeed", "scan_threads=6", "", "Setting number of scan threads to 6.\n", "",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetScanThreads(), 6); }},
    {"BlanksAroundEqualsMakeAnUnknownKey", "iface = kv0\n", "", "", "ERROR: Unknown configuratoin directive: iface .\n",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetInterfaceName(), ""); }},
    {"BlankBeforeValueIsKept", "logfile= spaced.log\n", "", "Setting log file to  spaced.log.\n", "",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetLogFile(), " spaced.log"); }},
    {"ValueCutAtEquals", "logfile=a=b\n", "", "Setting log file to a.\n", "",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetLogFile(), "a"); }},
    {"RepeatedEqualsCollapse", "=proxy_host==relay\n", "", "", "",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetProxyHost(), "relay"); }},
    {"KnownKeyWithoutValueIsIgnored", "logfile=\nscan_threads=\n", "", "", "", ExpectDefaults},
    {"UnknownKeyReportedAndSkipped", "colour=red\nscan_threads=4\n", "", "Setting number of scan threads to 4.\n",
     "ERROR: Unknown configuratoin directive: colour.\n",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetScanThreads(), 4); }},
    {"KeysAreCaseSensitive", "LOGFILE=x\n", "", "", "ERROR: Unknown configuratoin directive: LOGFILE.\n",
     ExpectDefaults},
    {"BlankKeySkippedSilently", "   =value\n\t=x\n", "", "", "", ExpectDefaults},
    {"OnlyEqualsHasNoKey", "scan_threads=2\n===\nscan_threads=3\n", "Improperly formed configuration directive: ===",
     "Setting number of scan threads to 2.\n", "", [](const TAgentConfig &c) { EXPECT_EQ(c.GetScanThreads(), 2); }},
    {"ErrorStopsLoadingEarlierSettingsStay", "scan_threads=4\nbw_limit=fast\nscan_threads=6\n",
     "Value for bw_limit should be a number.", "Setting number of scan threads to 4.\n", "",
     [](const TAgentConfig &c) {
       // Loading stops at the bad bw_limit line, so scan_threads=6 after it is never read; the
       // earlier 4 stays and the bandwidth keeps its default.
       EXPECT_EQ(c.GetScanThreads(), 4);
       EXPECT_EQ(c.GetBandwidthLimit(), 100 * 1024);
     }},
};
// CaseName builds each test's name from the case name, so every case name in a table must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layout, ConfigFile, ::testing::ValuesIn(LayoutCases), configtest::CaseName);

// Keys with one value each, good then bad.
const TConfigCase KeyCases[] = {
    {"IfaceAddressAndNetmask", "iface_address=198.18.0.5\niface_netmask=255.255.255.0\n", "", "", "",
     [](const TAgentConfig &c) {
       // Address and netmask are stored as parsed even without an iface line; they are checked
       // only for being IPv4.
       EXPECT_EQ(c.GetInterfaceAddress(), Ip("198.18.0.5"));
       EXPECT_EQ(c.GetInterfaceNetmask(), Ip("255.255.255.0"));
       EXPECT_EQ(c.GetAdapter(), nullptr);  // no iface line: nothing to select
     }},
    {"IfaceAddressNotIPv4", "iface_address=::1\n", "address is not IPv4", "", "",
     [](const TAgentConfig &c) { EXPECT_FALSE(c.GetInterfaceAddress().IsSet()); }},
    {"IfaceNetmaskNotIPv4", "iface_netmask=::1\n", "address is not IPv4", "", ""},
    {"IfaceOfMissingDevice", "iface=kv-absent0\n", "Unable to find the specified interface: kv-absent0", "", "",
     [](const TAgentConfig &c) {
       // The name is kept even though no device has it; the adapter stays null and the load ends
       // with the "Unable to find" error.
       EXPECT_EQ(c.GetInterfaceName(), "kv-absent0");
       EXPECT_EQ(c.GetAdapter(), nullptr);
     }},
    {"IfaceWithAddressOfMissingDeviceSelectsNothingSilently",
     "iface=kv-absent0\niface_address=198.18.0.5\niface_netmask=255.255.255.0\n", "", "", "",
     [](const TAgentConfig &c) {
       // Giving an address and netmask alongside the missing device name turns the failure into a
       // quiet one: loading succeeds, no adapter is chosen and no home net is added.
       EXPECT_EQ(c.GetAdapter(), nullptr);
       EXPECT_TRUE(c.GetHomeNets().empty());
     }},
    {"Logfile", "logfile=/var/log/tollard.log\n", "", "Setting log file to /var/log/tollard.log.\n", "",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetLogFile(), "/var/log/tollard.log"); }},
    {"SwitchDirAppends", "switch_dir=sw1\nswitch_dir=sw2\n", "", "", "",
     [](const TAgentConfig &c) {
       // Entries keep file order after the built-in default, so two lines make three folders.
       EXPECT_EQ(c.GetSwitchDirs(), (std::vector<std::string>{"device_configs", "sw1", "sw2"}));
     }},
    {"FingerprintPath", "fingerprint_path=/opt/fp\n", "", "", "",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetFingerprintPath(), "/opt/fp"); }},
    {"ScanThreads", "scan_threads=25\n", "", "Setting number of scan threads to 25.\n", "",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetScanThreads(), 25); }},
    {"ScanThreadsLeadingBlanksAndSign", "scan_threads= +7\n", "", "Setting number of scan threads to  +7.\n", "",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetScanThreads(), 7); }},
    {"ScanThreadsTrailingText", "scan_threads=5x\n", "Value for scan threads should be a number.", "", "",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetScanThreads(), 10); }},
    {"ScanThreadsBlankOnly", "scan_threads= \n", "Value for scan threads should be a number.", "", ""},
    {"ScanThreadsNegative", "scan_threads=-1\n", "Value for scan threads should be a number.", "", ""},
    {"ScanThreadsTooLarge", "scan_threads=99999999999\n", "Value for scan threads should be a number.", "", ""},
    {"DebugHex", "debug=0x80\n", "", "Setting debug level to 0x00000080.\n", "",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetDebugLevel(), 0x80u); }},
    {"DebugHexFullMask", "debug=0xFFFFFFFF\n", "", "Setting debug level to 0xFFFFFFFF.\n", "",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetDebugLevel(), 0xFFFFFFFFu); }},
    {"DebugDecimal", "debug=128\n", "", "Setting debug level to 0x00000080.\n", "",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetDebugLevel(), 0x80u); }},
    {"DebugUpperCaseX", "debug=0X80\n", "Value for debug should be a number.", "", "",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetDebugLevel(), 0u); }},
    {"DebugHexLeadingZeros", "debug=0x0000000080\n", "", "Setting debug level to 0x00000080.\n", "",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetDebugLevel(), 0x80u); }},
    {"DebugHexWithoutDigits", "debug=0x\n", "Value for debug should be a number.", "", ""},
    {"DebugHexTooWide", "debug=0x100000000\n", "Value for debug should be a number.", "", ""},
    {"DebugWord", "debug=all\n", "Value for debug should be a number.", "", ""},
    {"EnableCliTrue", "enable_cli=false\nenable_cli=true\n", "", "Enabling interactive CLI.\n", "",
     [](const TAgentConfig &c) { EXPECT_TRUE(c.IsCLIEnabled()); }},
    {"EnableCliUpperAndOne", "enable_cli=TRUE\nenable_cli=1\n", "",
     "Enabling interactive CLI.\nEnabling interactive CLI.\n", "",
     [](const TAgentConfig &c) { EXPECT_TRUE(c.IsCLIEnabled()); }},
    {"EnableCliYesTurnsItOff", "enable_cli=yes\n", "", "", "",
     [](const TAgentConfig &c) { EXPECT_FALSE(c.IsCLIEnabled()); }},
    {"PromiscOffStaysOff", "promisc=false\npromisc=true\n", "", "Disabling promiscuous mode.\n", "",
     [](const TAgentConfig &c) { EXPECT_FALSE(c.IsPromiscuous()); }},
    {"PromiscUpperAndZero", "promisc=FALSE\npromisc=0\n", "",
     "Disabling promiscuous mode.\nDisabling promiscuous mode.\n", "",
     [](const TAgentConfig &c) { EXPECT_FALSE(c.IsPromiscuous()); }},
    {"PromiscNoLeavesItOn", "promisc=no\n", "", "", "", [](const TAgentConfig &c) { EXPECT_TRUE(c.IsPromiscuous()); }},
    {"BandwidthLimit", "bw_limit=200\n", "", "Setting bandwidth limit to 200 Kbps.\n", "",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetBandwidthLimit(), 200 * 1024); }},
    {"BandwidthLimitLargeDoesNotOverflow", "bw_limit=2097152\n", "", "Setting bandwidth limit to 2097152 Kbps.\n", "",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetBandwidthLimit(), int64_t{2097152} * 1024); }},
    {"BandwidthLimitWord", "bw_limit=fast\n", "Value for bw_limit should be a number.", "", ""},
    {"ProxySettings", "proxy_host=proxy.example\nproxy_port=8080\nproxy_userid=alice\nproxy_passwd=s3cr=et\n", "", "",
     "",
     [](const TAgentConfig &c) {
       // Each proxy value is taken as the second '='-separated piece of its line, so a value
       // containing '=' loses everything after it.
       EXPECT_EQ(c.GetProxyHost(), "proxy.example");
       EXPECT_EQ(c.GetProxyPort(), 8080);
       EXPECT_EQ(c.GetProxyUserId(), "alice");
       EXPECT_EQ(c.GetProxyPassword(), "s3cr");  // cut at '=' like every value
     }},
    {"ServiceCredentials", "classification_engine=site-a\nclassification_token=0123abcd\n", "", "", "",
     [](const TAgentConfig &c) {
       // The token is stored as written; only the debug echo of the line hides it, as the
       // ConfigSecrets tests show.
       EXPECT_EQ(c.GetClassificationEngine(), "site-a");
       EXPECT_EQ(c.GetClassificationToken(), "0123abcd");
     }},
    {"ProxyPortZero", "proxy_port=0\n", "", "", "", [](const TAgentConfig &c) { EXPECT_EQ(c.GetProxyPort(), 0); }},
    {"ProxyPortHighest", "proxy_port=65535\n", "", "", "",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetProxyPort(), 65535); }},
    {"ProxyPortTooHigh", "proxy_port=65536\n", "Value for proxy_port should be between 0 and 65536.", "", "",
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetProxyPort(), -1); }},
    {"ProxyPortNegative", "proxy_port=-1\n", "Value for proxy_port should be between 0 and 65536.", "", ""},
    {"ProxyPortWord", "proxy_port=http\n", "Value for proxy_port should be between 0 and 65536.", "", ""},
};
// These cases run under the Keys prefix; their names must not clash within this instantiation.
INSTANTIATE_TEST_SUITE_P(Keys, ConfigFile, ::testing::ValuesIn(KeyCases), configtest::CaseName);

// home_net and ignore_hosts lists.
const TConfigCase ListCases[] = {
    {"HomeNetTwoBlocks", "home_net=198.18.0.0/24,198.19.0.0/16\n", "",
     "Added 198.18.0.0/24 to \"home_nets.\"\nAdded 198.19.0.0/16 to \"home_nets.\"\n", "",
     [](const TAgentConfig &c) {
       EXPECT_EQ(BlockTexts(c.GetHomeNets()), (std::vector<std::string>{"198.18.0.0/24", "198.19.0.0/16"}));
       EXPECT_TRUE(c.IsHomeAddress(Ip("198.18.0.200")));
       EXPECT_TRUE(c.IsHomeAddress(Ip("198.19.255.1")));
       EXPECT_FALSE(c.IsHomeAddress(Ip("198.18.1.1")));
     }},
    {"HomeNetSecondLineWins", "home_net=198.18.0.0/24\nhome_net=198.19.4.0/24\n", "",
     "Added 198.18.0.0/24 to \"home_nets.\"\nAdded 198.19.4.0/24 to \"home_nets.\"\n", "",
     [](const TAgentConfig &c) {
       EXPECT_EQ(BlockTexts(c.GetHomeNets()), std::vector<std::string>{"198.19.4.0/24"});
       EXPECT_FALSE(c.IsHomeAddress(Ip("198.18.0.1")));
     }},
    {"HomeNetPrefixZeroHoldsEverything", "home_net=198.18.0.0/\n", "", "Added 198.18.0.0/ to \"home_nets.\"\n", "",
     [](const TAgentConfig &c) { EXPECT_TRUE(c.IsHomeAddress(Ip("203.0.113.9"))); }},
    {"HomeNetBadPrefix", "home_net=198.18.0.0/24,198.19.0.0/33\n", "Error parsing CIDR block: 198.19.0.0/33",
     "Added 198.18.0.0/24 to \"home_nets.\"\n", ""},
    {"HomeNetWithoutSlash", "home_net=198.18.0.0\n", "Error parsing CIDR block: 198.18.0.0", "", ""},
    {"HomeNetTrailingComma", "home_net=198.18.0.0/24,\n",
     "Error parsing CIDR block: ", "Added 198.18.0.0/24 to \"home_nets.\"\n", ""},
    {"IgnoreHostsAllThreeKinds", "ignore_hosts=00-1a-2B-3c-4D-5e,198.18.0.7,198.18.1.0/24\n", "",
     "Adding 00:1A:2B:3C:4D:5E to ignore list.\nAdding 198.18.0.7 to ignore list.\nAdding 198.18.1.0/24 to ignore "
     "list.\n",
     "",
     [](const TAgentConfig &c) {
       // The dash-separated, mixed-case text is stored as a MAC and compared by value, so the
       // colon-separated upper-case form matches and a different last byte does not.
       EXPECT_TRUE(c.IsIgnoredMac(TMacAddress("00:1A:2B:3C:4D:5E")));
       EXPECT_FALSE(c.IsIgnoredMac(TMacAddress("00:1A:2B:3C:4D:5F")));
       EXPECT_TRUE(c.IsIgnoredAddress(Ip("198.18.0.7")));
       EXPECT_FALSE(c.IsIgnoredAddress(Ip("198.18.0.8")));  // a single address is a /32
       EXPECT_TRUE(c.IsIgnoredAddress(Ip("198.18.1.99")));
       EXPECT_FALSE(c.IsIgnoredAddress(Ip("198.18.2.1")));
     }},
    {"IgnoreHostsLinesAccumulate", "ignore_hosts=198.18.0.7\nignore_hosts=198.18.0.9\n", "",
     "Adding 198.18.0.7 to ignore list.\nAdding 198.18.0.9 to ignore list.\n", "",
     [](const TAgentConfig &c) {
       // Unlike home_net, each ignore_hosts line adds to the list instead of replacing it.
       EXPECT_TRUE(c.IsIgnoredAddress(Ip("198.18.0.7")));
       EXPECT_TRUE(c.IsIgnoredAddress(Ip("198.18.0.9")));
       // Each single address becomes its own /32 block, so two lines give exactly two blocks.
       EXPECT_EQ(c.GetIgnoredBlocks().size(), 2u);
     }},
    {"IgnoreHostsBadBlock", "ignore_hosts=198.18.0.7,198.18.0.0/40\n",
     "Error parsing \"ignore_hosts\" entry: 198.18.0.0/40", "Adding 198.18.0.7 to ignore list.\n", ""},
    {"IgnoreHostsIPv6", "ignore_hosts=::1\n", "Error parsing \"ignore_hosts\" entry: ::1", "", ""},
    {"IgnoreHostsEmptyPiece", "ignore_hosts=198.18.0.7,\n",
     "Error parsing \"ignore_hosts\" entry: ", "Adding 198.18.0.7 to ignore list.\n", ""},
};
INSTANTIATE_TEST_SUITE_P(Lists, ConfigFile, ::testing::ValuesIn(ListCases), configtest::CaseName);

// Builds the console line expected for one accepted subnet entry. The days are shown as written,
// empty items included, while start and duration are shown as resolved values, for example INT_MAX
// when the duration is missing or zero.
std::string SubnetLine(const char *block, int limit, const char *days, int start, int duration) {
  char line[256];
  snprintf(line, sizeof line, "Adding subnet entry for %s (bw limit: %d; days: %s; start: %d; duration: %d).\n", block,
           limit, days, start, duration);
  return line;
}

// Compares all five fields of one schedule so that a case checks the whole parsed entry.
void ExpectSchedule(const TScanSchedule &schedule, int action, int limit, int days, int start, int duration) {
  EXPECT_EQ(schedule.Action, action);
  EXPECT_EQ(schedule.BandwidthLimit, limit);
  EXPECT_EQ(schedule.Days, days);
  EXPECT_EQ(schedule.Start, start);
  EXPECT_EQ(schedule.Duration, duration);
}

// Day bits run from Sunday at bit 0 to Saturday at bit 6, as the ScanScheduleDays cases show with
// Sun giving 0x01 and Sat giving 0x40; Mon, Tue and Wed are bits 1 to 3.
constexpr int MON_TUE_WED = 0b0001110;
constexpr int SUNDAY = 0b0000001;

// A subnet value is block:action:bandwidth:days, optionally followed by :start and :duration. The
// pieces are split on ':' with empty pieces dropped, so any missing field shifts the later ones
// left.
const TConfigCase SubnetCases[] = {
    {"FullEntry", "subnet=10.0.0.0/8:3:50:Mon,Tue,Wed:28800:3600\n", "", "",
     SubnetLine("10.0.0.0/8", 50, "Mon,Tue,Wed", 28800, 3600),
     [](const TAgentConfig &c) {
       // One line gives one policy for its block with one schedule holding the five fields as
       // given.
       ASSERT_EQ(c.GetSubnetPolicies().size(), 1u);
       const TSubnetPolicy &policy = c.GetSubnetPolicies()[0];
       EXPECT_EQ(policy.Block.ToString(), "10.0.0.0/8");
       ASSERT_EQ(policy.Schedules.size(), 1u);
       ExpectSchedule(policy.Schedules[0], 3, 50, MON_TUE_WED, 28800, 3600);
     }},
    {"WithoutStartAndDuration", "subnet=10.0.0.0/8:1:0:Sun\n", "", "", SubnetLine("10.0.0.0/8", 0, "Sun", 0, INT_MAX),
     [](const TAgentConfig &c) {
       ASSERT_EQ(c.GetSubnetPolicies().size(), 1u);
       // With no start and no duration, the start becomes 0 and the duration INT_MAX, an
       // open-ended window.
       ExpectSchedule(c.GetSubnetPolicies()[0].Schedules.at(0), 1, 0, SUNDAY, 0, INT_MAX);
     }},
    {"EmptyFieldsCollapse", "subnet=10.0.0.0/8::1:0:Sun\n", "", "", SubnetLine("10.0.0.0/8", 0, "Sun", 0, INT_MAX),
     [](const TAgentConfig &c) {
       // The empty piece between "::" is dropped, not read as a field, so 1 is still the action
       // and 0 the bandwidth.
       ExpectSchedule(c.GetSubnetPolicies().at(0).Schedules.at(0), 1, 0, SUNDAY, 0, INT_MAX);
     }},
    {"ZeroDurationMeansOpen", "subnet=10.0.0.0/8:2:0:Mon,Sat:72000:0\n", "", "",
     SubnetLine("10.0.0.0/8", 0, "Mon,Sat", 72000, INT_MAX),
     [](const TAgentConfig &c) {
       // A duration of 0 is stored as INT_MAX. The days Mon (0b10) plus Sat (0b1000000) give
       // 0b1000010.
       ExpectSchedule(c.GetSubnetPolicies().at(0).Schedules.at(0), 2, 0, 0b1000010, 72000, INT_MAX);
     }},
    {"EmptyDayItemsVanish", "subnet=10.0.0.0/8:4:0:Thu,,Fri,\n", "", "",
     SubnetLine("10.0.0.0/8", 0, "Thu,,Fri,", 0, INT_MAX),
     [](const TAgentConfig &c) { EXPECT_EQ(c.GetSubnetPolicies().at(0).Schedules.at(0).Days, 0b0110000); }},
    {"NarrowerAfterWiderJoinsWider", "subnet=10.0.0.0/8:1:0:Sun\nsubnet=10.1.0.0/16:2:0:Mon\n", "", "",
     SubnetLine("10.0.0.0/8", 0, "Sun", 0, INT_MAX) + SubnetLine("10.1.0.0/16", 0, "Mon", 0, INT_MAX),
     [](const TAgentConfig &c) {
       ASSERT_EQ(c.GetSubnetPolicies().size(), 1u);
       ASSERT_EQ(c.GetSubnetPolicies()[0].Schedules.size(), 2u);
       EXPECT_EQ(c.GetSubnetPolicies()[0].Schedules[1].Action, 2);
       EXPECT_EQ(c.FindSubnetPolicy(Ip("10.1.2.3")), &c.GetSubnetPolicies()[0]);
     }},
    {"WiderAfterNarrowerGetsOwnPolicy", "subnet=10.1.0.0/16:2:0:Mon\nsubnet=10.0.0.0/8:1:0:Sun\n", "", "",
     SubnetLine("10.1.0.0/16", 0, "Mon", 0, INT_MAX) + SubnetLine("10.0.0.0/8", 0, "Sun", 0, INT_MAX),
     [](const TAgentConfig &c) {
       ASSERT_EQ(c.GetSubnetPolicies().size(), 2u);
       EXPECT_EQ(c.FindSubnetPolicy(Ip("10.1.2.3")), &c.GetSubnetPolicies()[0]);
       EXPECT_EQ(c.FindSubnetPolicy(Ip("10.2.0.1")), &c.GetSubnetPolicies()[1]);
       EXPECT_EQ(c.FindSubnetPolicy(Ip("11.0.0.1")), nullptr);
     }},
    {"FullDayName", "subnet=10.0.0.0/8:1:0:Sunday\n", "Sunday is not a valid day abbreviation.", "", "",
     [](const TAgentConfig &c) { EXPECT_TRUE(c.GetSubnetPolicies().empty()); }},
    {"LowerCaseDay", "subnet=10.0.0.0/8:1:0:Mon,tue\n", "tue is not a valid day abbreviation.", "", ""},
    {"DaysOnlyCommas", "subnet=10.0.0.0/8:1:0:,,,\n", ",,, is not a valid day abbreviation.", "", ""},
    {"NoDaysField", "subnet=10.0.0.0/8:1:0\n", "Improperly formed \"subnet\" entry.", "", ""},
    {"BlockOnly", "subnet=10.0.0.0/8\n", "Improperly formed \"subnet\" entry.", "", ""},
    {"OnlyColons", "subnet=:::\n", "Improperly formed \"subnet\" entry.", "", ""},
    {"ActionWord", "subnet=10.0.0.0/8:x:0:Sun\n", "Schedule action must be a number.", "", ""},
    {"BandwidthWord", "subnet=10.0.0.0/8:1:y:Sun\n", "Bandwidth limit must be a number.", "", ""},
    {"StartWord", "subnet=10.0.0.0/8:1:0:Sun:8am\n", "Start time must be a number.", "", ""},
    {"DurationWord", "subnet=10.0.0.0/8:1:0:Sun:0:1h\n", "Duration must be a number.", "", ""},
    {"BlockWithoutPrefix", "subnet=10.0.0.0:1:0:Sun\n", "Improperly formed CIDR block in \"subnet\" entry.", "", ""},
    {"BlockBadPrefix", "subnet=10.0.0.0/64:1:0:Sun\n", "Improperly formed CIDR block in \"subnet\" entry.", "", ""},
    {"DaysCheckedBeforeBlock", "subnet=10.0.0.0:1:0:Sunday\n", "Sunday is not a valid day abbreviation.", "", ""},
};
// Subnet cases run under their own prefix so their names may repeat those of other tables.
INSTANTIATE_TEST_SUITE_P(Subnets, ConfigFile, ::testing::ValuesIn(SubnetCases), configtest::CaseName);

// A missing file is announced on the console, raises runtime_error naming the path, and still
// leaves that path recorded in the configuration.
TEST(ConfigLoad, MissingFileIsReportedAndRaised) {
  TAgentConfig config;
  TOutputCapture output;
  try {
    config.Load("/nonexistent/kv-scanner.conf");
    FAIL() << "no exception";
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(), "Couldn't open /nonexistent/kv-scanner.conf");
  }
  EXPECT_EQ(output.Console(), "Configuration file could not be found.\n");
  EXPECT_EQ(output.Stderr(), "");
  EXPECT_EQ(config.GetConfigPath(), "/nonexistent/kv-scanner.conf");
}

// A directory opens as a path but cannot be read as a file; it fails with the same message and
// leaves every setting at its default.
TEST(ConfigLoad, DirectoryCannotBeRead) {
  TAgentConfig config;
  TOutputCapture output;
  try {
    config.Load("/tmp");
    FAIL() << "no exception";
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(), "Couldn't open /tmp");
  }
  ExpectDefaults(config);
}

// A second Load clears only home_net. The ignore list, the switch folders (default plus "a", hence
// 2) and the subnet policies from the first file all remain.
TEST(ConfigLoad, SecondLoadStartsHomeNetsAfreshButKeepsLists) {
  TAgentConfig config;
  TTempFile first("home_net=198.18.0.0/24\nignore_hosts=198.18.0.7\nswitch_dir=a\nsubnet=10.0.0.0/8:1:0:Sun\n");
  TTempFile second("scan_threads=3\n");
  TOutputCapture output;
  config.Load(first.GetPath());
  config.Load(second.GetPath());
  EXPECT_TRUE(config.GetHomeNets().empty());
  EXPECT_TRUE(config.IsIgnoredAddress(TIPAddress("198.18.0.7")));
  EXPECT_EQ(config.GetSwitchDirs().size(), 2u);
  EXPECT_EQ(config.GetSubnetPolicies().size(), 1u);
}

// The proxy password must never reach any output, not even the debug lines
// that echo every configuration line.
TEST(ConfigSecrets, PasswordMaskedInDebugLines) {
  // One line to parse, the exact debug text it must produce, and any further console text it must
  // add.
  struct TPasswordLine {
    std::string Line;
    std::string Shown;    // how the debug line shows it
    std::string Console;  // console lines besides the debug line
  };
  // Masking covers the value after the first key even when it holds '=', when equals signs are
  // doubled, when blanks around the key or a different spelling make the key unknown, and for
  // classification_token; the mask is always eight asterisks.
  const TPasswordLine Lines[] = {
      {"proxy_passwd=Hunter2secret", "Parsing line: proxy_passwd=********\n", ""},
      {"proxy_passwd=Hunter2secret=tail", "Parsing line: proxy_passwd=********\n", ""},
      {"=proxy_passwd==Hunter2secret", "Parsing line: =proxy_passwd=********\n", ""},
      {" proxy_passwd =Hunter2secret", "Parsing line:  proxy_passwd =********\n",
       "ERROR: Unknown configuratoin directive:  proxy_passwd .\n"},
      {"PROXY_PASSWORD=Hunter2secret", "Parsing line: PROXY_PASSWORD=********\n",
       "ERROR: Unknown configuratoin directive: PROXY_PASSWORD.\n"},
      {"classification_token=Hunter2secret", "Parsing line: classification_token=********\n", ""},
  };
  for (const TPasswordLine &entry : Lines) {
    SCOPED_TRACE(entry.Line);
    TAgentConfig config;
    // The debug mask is global, so it is reset right after parsing, before anything is read, so
    // that later iterations and tests do not echo lines.
    SetDebugMask(DEBUG_CONFIG);
    TOutputCapture output;
    config.ParseLine(entry.Line);
    SetDebugMask(0);
    std::string console = output.Console();
    std::string errors = output.Stderr();
    // Searching for a fragment of the secret, in both streams, also catches partial leaks.
    EXPECT_EQ(console.find("Hunter2"), std::string::npos) << console;
    EXPECT_EQ(errors.find("Hunter2"), std::string::npos) << errors;
    // The debug line carries "<file>:<line> -- " before the message.
    size_t message = console.find("Parsing line: ");
    ASSERT_NE(message, std::string::npos) << console;
    // First the debug message itself must match, then everything after it must be exactly the
    // extra console lines, so no other output slips in.
    EXPECT_EQ(console.substr(message, entry.Shown.size()), entry.Shown);
    EXPECT_EQ(console.substr(message + entry.Shown.size()), entry.Console);
  }
}

// Lines without a secret are echoed unchanged; switch_dir and home_net also print their own debug
// messages.
TEST(ConfigSecrets, OtherLinesShownAsWritten) {
  TAgentConfig config;
  SetDebugMask(DEBUG_CONFIG);
  TOutputCapture output;
  config.ParseLine("proxy_userid=alice");
  config.ParseLine("switch_dir=sw");
  config.ParseLine("home_net=198.18.0.0/24");
  SetDebugMask(0);
  std::string console = output.Console();
  EXPECT_NE(console.find("Parsing line: proxy_userid=alice\n"), std::string::npos) << console;
  EXPECT_NE(console.find("Adding switch directory: sw.\n"), std::string::npos) << console;
  EXPECT_NE(console.find("Parsing \"home_net\" statement: 198.18.0.0/24.\n"), std::string::npos) << console;
}

// The two kinds are local numbers passed straight to IsScanAllowed. Before SetRunning(true), no
// scan is allowed; afterwards kind 3 passes on an uncovered address, while kind 1 is refused
// whether or not a subnet policy covers the address.
TEST(ConfigQueries, ScanAllowedBeforeTheScheduleCheck) {
  const int SCAN_PROMISC = 1;
  const int SCAN_TCP_PORTS = 3;
  TAgentConfig config;
  {
    // The capture lives only for this block, so the subnet line's message stays out of the test
    // output.
    TOutputCapture output;
    config.ParseLine("subnet=198.18.0.0/24:2:0:Mon");
  }
  TIPAddress covered("198.18.0.9");
  TIPAddress uncovered("198.19.0.9");
  EXPECT_FALSE(config.IsScanAllowed(SCAN_TCP_PORTS, uncovered)) << "nothing may run before the engine runs";
  config.SetRunning(true);
  EXPECT_TRUE(config.IsScanAllowed(SCAN_TCP_PORTS, uncovered));
  EXPECT_FALSE(config.IsScanAllowed(SCAN_PROMISC, uncovered));
  EXPECT_FALSE(config.IsScanAllowed(SCAN_PROMISC, covered));
  EXPECT_EQ(config.FindSubnetPolicy(covered), &config.GetSubnetPolicies().at(0));
  EXPECT_EQ(config.FindSubnetPolicy(uncovered), nullptr);
}

// With no adapter selected, each adapter query raises instead of returning an unset address.
TEST(ConfigQueries, AdapterAddressesWithoutAdapterRaise) {
  TAgentConfig config;
  EXPECT_THROW(config.GetAdapterAddress(), std::runtime_error);
  EXPECT_THROW(config.GetAdapterNetmask(), std::runtime_error);
  EXPECT_THROW(config.GetAdapterNetwork(), std::runtime_error);
  EXPECT_THROW(config.GetAdapterBroadcast(), std::runtime_error);
}

// These flags are plain setters with matching getters, and running can be switched back off.
TEST(ConfigQueries, FlagsSetAndRead) {
  TAgentConfig config;
  config.SetNoDiscovery(true);
  config.SetTestMode(true);
  config.SetRunning(true);
  EXPECT_TRUE(config.IsNoDiscovery());
  EXPECT_TRUE(config.IsTestMode());
  EXPECT_TRUE(config.IsRunning());
  config.SetRunning(false);
  EXPECT_FALSE(config.IsRunning());
}

// A line of only '=' splits into no pieces and so has no key; ParseLine raises instead of skipping
// it, unlike a blank key such as "   =value". The second call repeats the parse to check the
// message text.
TEST(ConfigQueries, ParseLineWithoutKeyRaises) {
  TAgentConfig config;
  EXPECT_THROW(config.ParseLine("="), std::runtime_error);
  try {
    config.ParseLine("=");
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(), "Improperly formed configuration directive: =");
  }
}

// ParseDays sets one bit per day, so a repeated day counts once and empty items are skipped.
// Rejections come from constructing a schedule: the error names the item as written, leading blank
// included, or the whole text when it holds only commas.
TEST(ScanScheduleDays, Texts) {
  struct TDaysCase {
    const char *Text;
    int Days;  // -1: raises Error
    const char *Error;
  };
  const TDaysCase Cases[] = {
      {"Sun", 0x01, ""},
      {"Sat", 0x40, ""},
      {"Sun,Mon,Tue,Wed,Thu,Fri,Sat", 0x7F, ""},
      {"Mon,Mon", 0x02, ""},
      {",Tue,", 0x04, ""},
      {"", -1, "No days specified for scanning schedule."},
      {",", -1, ", is not a valid day abbreviation."},
      {"Mon, Tue", -1, " Tue is not a valid day abbreviation."},
      {"MON", -1, "MON is not a valid day abbreviation."},
  };
  for (const TDaysCase &entry : Cases) {
    SCOPED_TRACE(entry.Text);
    if (entry.Days >= 0) {
      EXPECT_EQ(TScanSchedule::ParseDays(entry.Text), entry.Days);
      continue;
    }
    try {
      // Constructing a schedule parses its days text, so a bad text raises here; the other
      // arguments do not affect which error is raised.
      TScanSchedule(2, 0, entry.Text, 0, 0);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &error) {
      EXPECT_STREQ(error.what(), entry.Error);
    }
  }
}

}  // namespace

// The inventory's keys: the store beside the reports unless named or off,
// the bounds of the two times, the switches and the command's words.
TEST(ConfigInventory, StoreEventsAndTheirBounds) {
  // Without any line, the store and the event log sit in the output folder, devices are kept 90
  // days and marked gone after 60 minutes, events go to the console only, and there is no command.
  TAgentConfig defaults;
  EXPECT_EQ(defaults.GetDeviceStorePath(), "output/devices.db");
  EXPECT_EQ(defaults.GetEventLogPath(), "output/events.jsonl");
  EXPECT_EQ(defaults.GetDeviceRetentionDays(), 90);
  EXPECT_EQ(defaults.GetGoneAfterMinutes(), 60);
  EXPECT_TRUE(defaults.IsEventConsole());
  EXPECT_FALSE(defaults.IsEventSyslog());
  EXPECT_TRUE(defaults.GetEventCommand().empty());

  TAgentConfig config;
  // While device_store is unset, the store path follows report_dir with devices.db appended.
  config.ParseLine("report_dir=/var/lib/tollard/out");
  EXPECT_EQ(config.GetDeviceStorePath(), "/var/lib/tollard/out/devices.db");
  config.ParseLine("device_store=/srv/inventory.db");
  EXPECT_EQ(config.GetDeviceStorePath(), "/srv/inventory.db");
  // The word off turns the store off, leaving an empty path.
  config.ParseLine("device_store=off");
  EXPECT_EQ(config.GetDeviceStorePath(), "");
  config.ParseLine("device_retention_days=30");
  config.ParseLine("gone_after_minutes=5");
  config.ParseLine("event_console=off");
  // The switch words are accepted regardless of case, as On shows.
  config.ParseLine("event_syslog=On");
  // The command is split on blanks into separate words, and the double blank produces no empty
  // word.
  config.ParseLine("event_command=/usr/local/bin/notify  --to admin");
  EXPECT_EQ(config.GetDeviceRetentionDays(), 30);
  EXPECT_EQ(config.GetGoneAfterMinutes(), 5);
  EXPECT_FALSE(config.IsEventConsole());
  EXPECT_TRUE(config.IsEventSyslog());
  EXPECT_EQ(config.GetEventCommand(), (std::vector<std::string>{"/usr/local/bin/notify", "--to", "admin"}));

  // Each of these values lies just outside its accepted range, or is not a number, and raises. The
  // top bound for gone_after_minutes is 525600, the number of minutes in 365 days.
  for (const char *line : {"device_retention_days=0", "device_retention_days=36501", "device_retention_days=x",
                           "gone_after_minutes=0", "gone_after_minutes=525601"}) {
    SCOPED_TRACE(line);
    EXPECT_THROW(config.ParseLine(line), std::runtime_error);
  }
  // A rejected line changes nothing, so the values from the earlier good lines remain.
  EXPECT_EQ(config.GetDeviceRetentionDays(), 30);
  EXPECT_EQ(config.GetGoneAfterMinutes(), 5);
}
