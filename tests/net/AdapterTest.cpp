// Capture adapters, the numbered interface list and the start-up dialogue,
// against interfaces that only exist in this test's own network namespace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "tests/common/AdapterLab.h"
#include "tests/common/ConfigTestSupport.h"
#include "config/AdapterDialogue.h"
#include "config/AgentConfig.h"
#include "net/NetworkAdapter.h"

using adapterlab::DeviceNumber;
using adapterlab::RunCommand;
using configtest::TOutputCapture;

namespace {

// AddGlobalTestEnvironment registers the environment during static initialization, so gtest runs
// its SetUp before the first test. The returned pointer is kept only so that the registration
// happens.
const auto *const Lab = ::testing::AddGlobalTestEnvironment(new adapterlab::TLabEnvironment);

// Returns "(no exception)" when nothing is thrown, so a missing throw shows up as a readable
// mismatch in EXPECT_EQ. Exceptions of other types pass straight through.
std::string ErrorOf(const std::function<void()> &action) {
  try {
    action();
  } catch (const std::runtime_error &error) {
    return error.what();
  }
  return "(no exception)";
}

struct TExpectedAdapter {
  const char *Name;
  const char *Address;
  const char *Netmask;
  const char *Network;
  const char *Broadcast;
};

void ExpectAddresses(const TNetworkAdapter &adapter, const TExpectedAdapter &expected) {
  EXPECT_EQ(adapter.GetName(), expected.Name);
  EXPECT_EQ(adapter.GetAddress().ToString(), expected.Address);
  EXPECT_EQ(adapter.GetNetmask().ToString(), expected.Netmask);
  EXPECT_EQ(adapter.GetNetwork().ToString(), expected.Network);
  EXPECT_EQ(adapter.GetBroadcast().ToString(), expected.Broadcast);
}

TEST(AdapterByName, TakesFirstIPv4Entry) {
  const TExpectedAdapter Cases[] = {
      {"kvc4", "198.18.10.1", "255.255.255.0", "198.18.10.0", "198.18.10.255"},
      {"kvc2", "198.18.20.1", "255.255.255.0", "198.18.20.0", "198.18.20.255"},  // first of two
      {"kvtun", "198.18.50.1", "255.255.255.0", "198.18.50.0", "198.18.50.255"},
  };
  for (const TExpectedAdapter &expected : Cases) {
    // Tags any failure inside ExpectAddresses with the case's name; without it, every case would
    // report the same source line.
    SCOPED_TRACE(expected.Name);
    ExpectAddresses(TNetworkAdapter(expected.Name), expected);
  }
}

TEST(AdapterByName, DeviceWithoutIPv4IsNotFound) {
  // kvc6 and kvc4p have no IPv4 address, kv-absent does not exist, and KVC4 shows that names are
  // matched case-sensitively. All four give the same not-found message.
  for (const char *name : {"kvc6", "kvc4p", "kv-absent", "KVC4"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ErrorOf([&] { TNetworkAdapter adapter(name); }),
              std::string("Unable to find the specified interface: ") + name);
  }
}

TEST(AdapterWithAddress, TakesTheEntryThatMatchesBoth) {
  // Address and netmask together pick one of the device's entries. The first case picks kvc2's
  // second address with its /16 mask.
  const TExpectedAdapter Cases[] = {
      {"kvc2", "198.19.30.5", "255.255.0.0", "198.19.0.0", "198.19.255.255"},
      {"kvc2", "198.18.20.1", "255.255.255.0", "198.18.20.0", "198.18.20.255"},
      {"kvc4", "198.18.10.1", "255.255.255.0", "198.18.10.0", "198.18.10.255"},
  };
  for (const TExpectedAdapter &expected : Cases) {
    SCOPED_TRACE(std::string(expected.Name) + " " + expected.Address);
    ExpectAddresses(TNetworkAdapter(expected.Name, TIPAddress(expected.Address), TIPAddress(expected.Netmask)),
                    expected);
  }
}

TEST(AdapterWithAddress, MismatchNamesTheDemandedValues) {
  struct TCase {
    const char *Name, *Address, *Netmask, *Error;
  };
  // Each message quotes the address and netmask that were asked for. A device with no IPv4 at all
  // (kvc6) still gets the mismatch message; only an absent device gets the not-found one.
  const TCase Cases[] = {
      {"kvc2", "198.18.20.9", "255.255.255.0",
       "kvc2 is not configured with the specified IP/Netmask (198.18.20.9/255.255.255.0)."},
      {"kvc2", "198.18.20.1", "255.255.0.0",
       "kvc2 is not configured with the specified IP/Netmask (198.18.20.1/255.255.0.0)."},
      {"kvc6", "198.18.10.1", "255.255.255.0",
       "kvc6 is not configured with the specified IP/Netmask (198.18.10.1/255.255.255.0)."},
      {"kv-absent", "198.18.10.1", "255.255.255.0", "Unable to find the specified interface: kv-absent"},
  };
  for (const TCase &entry : Cases) {
    SCOPED_TRACE(entry.Error);
    EXPECT_EQ(ErrorOf([&] { TNetworkAdapter(entry.Name, TIPAddress(entry.Address), TIPAddress(entry.Netmask)); }),
              entry.Error);
  }
}

// Reads the kernel's text form of the MAC from sysfs and uppercases it to match
// TMacAddress::ToString. If the file cannot be read, the result is an empty string.
std::string SystemMacAddress(const std::string &name) {
  std::ifstream file("/sys/class/net/" + name + "/address");
  std::string text;
  std::getline(file, text);
  for (char &c : text)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(AdapterMacAddress, ReadFromTheInterface) {
  TNetworkAdapter adapter("kvc4");
  std::string expected = SystemMacAddress("kvc4");
  // 17 characters is six two-digit hex bytes plus five colons. Asserting the length first stops
  // the test from comparing against an empty string when sysfs could not be read.
  ASSERT_EQ(expected.size(), 17u);
  EXPECT_EQ(adapter.GetMacAddress().ToString(), expected);
}

TEST(AdapterMacAddress, UnknownOnlyFailsTheGetter) {
  TNetworkAdapter adapter("kvtun");  // a tun device has no hardware address
  EXPECT_EQ(ErrorOf([&] { adapter.GetMacAddress(); }), "No MAC address found for interface: kvtun");
  EXPECT_EQ(adapter.GetAddress().ToString(), "198.18.50.1");
}

TEST(AdapterGetters, ZeroValuesRaiseWithTheirName) {
  // kvz's address comes with zero netmask and network values, so those two getters throw with the
  // device name. Its all-ones broadcast is still returned.
  TNetworkAdapter adapter("kvz");
  EXPECT_EQ(adapter.GetAddress().ToString(), "198.18.60.1");
  EXPECT_EQ(adapter.GetBroadcast().ToString(), "255.255.255.255");
  EXPECT_EQ(ErrorOf([&] { adapter.GetNetmask(); }), "No netmask found for interface: kvz");
  EXPECT_EQ(ErrorOf([&] { adapter.GetNetwork(); }), "No network address found for interface: kvz");
}

TEST(AdapterCopy, CopiesEveryField) {
  // Copies an adapter built with an explicit address, so the check confirms that the chosen second
  // entry, not the device's first, survives the copy.
  TNetworkAdapter original("kvc2", TIPAddress("198.19.30.5"), TIPAddress("255.255.0.0"));
  TNetworkAdapter copy(original);
  ExpectAddresses(copy, {"kvc2", "198.19.30.5", "255.255.0.0", "198.19.0.0", "198.19.255.255"});
  EXPECT_EQ(copy.GetMacAddress(), original.GetMacAddress());
}

// Interfaces made for one test and removed again, also when it fails.
class TTemporaryVeth {
 public:
  TTemporaryVeth(const std::string &name, const std::string &addressWithPrefix) : Name(name) {
    RunCommand("ip link add " + name + " type veth peer name " + name + "p");
    RunCommand("ip addr add " + addressWithPrefix + " dev " + name);
  }
  // The result of system is discarded and stderr silenced, so cleanup cannot fail from a
  // destructor even when the link is already gone.
  ~TTemporaryVeth() { (void)system(("ip link del " + Name + " 2>/dev/null").c_str()); }

 private:
  std::string Name;
};

// Waits out the 30-second rule once: both halves of the rule are checked in
// one run so the suite pays the wait only here.
TEST(AdapterRefresh, ThirtySecondRule) {
  // Two fresh devices are used so that changing their addresses cannot disturb the lab interfaces
  // that other tests share.
  TTemporaryVeth moving("kvr1", "198.18.70.1/24");
  TTemporaryVeth emptied("kvr2", "198.18.71.1/24");
  TNetworkAdapter movingAdapter("kvr1");
  TNetworkAdapter emptiedAdapter("kvr2");

  // Right after the adapters are built, kvr1 moves to a new /16 address and kvr2 loses its only
  // address.
  RunCommand("ip addr del 198.18.70.1/24 dev kvr1");
  RunCommand("ip addr add 198.18.72.9/16 dev kvr1");
  RunCommand("ip addr del 198.18.71.1/24 dev kvr2");
  // Within 30 seconds of the last lookup, Refresh keeps the cached values, so both adapters still
  // report their old addresses.
  movingAdapter.Refresh();
  emptiedAdapter.Refresh();
  ExpectAddresses(movingAdapter, {"kvr1", "198.18.70.1", "255.255.255.0", "198.18.70.0", "198.18.70.255"});
  EXPECT_EQ(emptiedAdapter.GetAddress().ToString(), "198.18.71.1");

  // Waiting 31 seconds puts the next Refresh past the 30-second window with a one-second margin.
  std::this_thread::sleep_for(std::chrono::seconds(31));
  movingAdapter.Refresh();
  ExpectAddresses(movingAdapter, {"kvr1", "198.18.72.9", "255.255.0.0", "198.18.0.0", "198.18.255.255"});
  // Once the window has passed, a re-read that finds no IPv4 entry throws instead of keeping the
  // stale address.
  EXPECT_EQ(ErrorOf([&] { emptiedAdapter.Refresh(); }), "Unable to find appropriate address info for interface: kvr2");
}

// Captures ListAdapters' output through a temporary file and stores the function's return value in
// *printed.
std::string ListText(int *printed) {
  FILE *out = tmpfile();
  *printed = ListAdapters(out);
  std::string text = configtest::ReadAll(out);
  fclose(out);
  return text;
}

TEST(AdapterList, NumbersEveryDevicePrintsOnlyIPv4Ones) {
  std::vector<std::string> names = adapterlab::LibraryDeviceNames();
  ASSERT_FALSE(names.empty());
  std::string expected;
  int expectedCount = 0;
  for (size_t index = 0; index < names.size(); ++index) {
    const auto &usable = adapterlab::IPv4Interfaces;
    if (std::find(usable.begin(), usable.end(), names[index]) == usable.end())
      continue;
    // Numbers are 1-based positions in the library's full device list, so devices that are skipped
    // leave gaps. With devices a, b (no IPv4) and c, the expected lines are "1. a" and "3. c".
    expected += std::to_string(index + 1) + ". " + names[index] + " (No description available)\n";
    ++expectedCount;
  }
  ASSERT_EQ(expectedCount, 4) << "every lab interface with IPv4 is listed by libpcap";
  int printed = 0;
  EXPECT_EQ(ListText(&printed), expected);
  EXPECT_EQ(printed, 4);
  // Devices without IPv4 use up numbers: the printed ones are not 1..4.
  EXPECT_GT(std::max({DeviceNumber("kvc4"), DeviceNumber("kvc2"), DeviceNumber("kvtun"), DeviceNumber("kvz")}), 4);
  // kvc6 is present in the library's list even though it is never printed.
  EXPECT_GT(DeviceNumber("kvc6"), 0);
}

TEST(AdapterSelect, UsableNumberSetsTheConfiguredAdapter) {
  TAgentConfig config;
  ASSERT_TRUE(SelectAdapter(config, DeviceNumber("kvc2")));
  ASSERT_NE(config.GetAdapter(), nullptr);
  EXPECT_EQ(config.GetAdapter()->GetName(), "kvc2");
  EXPECT_EQ(config.GetAdapterAddress().ToString(), "198.18.20.1");
}

TEST(AdapterSelect, UnusableNumbersAreRefused) {
  int count = static_cast<int>(adapterlab::LibraryDeviceNames().size());
  // 0 and -1 fall below the 1-based range, and count + 1 and 9999 fall above it. kvc6 and kvc4p
  // are valid positions but have no IPv4.
  for (int number : {0, -1, DeviceNumber("kvc6"), DeviceNumber("kvc4p"), count + 1, 9999}) {
    SCOPED_TRACE(number);
    TAgentConfig config;
    EXPECT_FALSE(SelectAdapter(config, number));
  }
}

TEST(AdapterSelect, SetAdapterAddsOwnSubnetOnlyWithoutHomeNets) {
  TAgentConfig bare;
  // With no home nets configured, setting an adapter adds its own subnet, built from its network
  // address and the prefix length of its mask.
  bare.SetAdapter(TNetworkAdapter("kvc2", TIPAddress("198.19.30.5"), TIPAddress("255.255.0.0")));
  ASSERT_EQ(bare.GetHomeNets().size(), 1u);
  EXPECT_EQ(bare.GetHomeNets()[0].ToString(), "198.19.0.0/16");
  EXPECT_EQ(bare.GetAdapterNetwork().ToString(), "198.19.0.0");
  EXPECT_EQ(bare.GetAdapterBroadcast().ToString(), "198.19.255.255");

  TAgentConfig withHomeNet;
  {
    // The capture keeps the "Added ... to home_nets" message printed by ParseLine out of the test
    // output.
    TOutputCapture quiet;
    withHomeNet.ParseLine("home_net=198.18.0.0/15");
  }
  withHomeNet.SetAdapter(TNetworkAdapter("kvc4"));
  ASSERT_EQ(withHomeNet.GetHomeNets().size(), 1u);
  EXPECT_EQ(withHomeNet.GetHomeNets()[0].ToString(), "198.18.0.0/15");
  EXPECT_EQ(withHomeNet.GetAdapter()->GetName(), "kvc4");
}

// Runs the dialogue on a pipe holding input; returns the printed text and
// leaves what the dialogue did not read in *unread.
struct TDialogueRun {
  std::shared_ptr<TAgentConfig> Config = std::make_shared<TAgentConfig>();  // what was chosen
  std::string Printed;
  // Console holds what TOutputCapture caught while the dialogue ran. Printed holds the separate
  // text written to the dialogue's out stream.
  std::string Console;
  std::string Error;  // raised text, empty when an adapter was chosen
  std::string Unread;
};

TDialogueRun RunDialogue(const std::string &input) {
  TDialogueRun run;
  int pipeEnds[2];
  EXPECT_EQ(pipe(pipeEnds), 0);
  // All input is written and the write end closed before the dialogue starts, so the dialogue sees
  // end of file after the input instead of blocking.
  EXPECT_EQ(write(pipeEnds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(pipeEnds[1]);
  FILE *in = fdopen(pipeEnds[0], "r");
  FILE *out = tmpfile();
  {
    TOutputCapture output;
    try {
      RunInterfaceDialogue(*run.Config, in, out);
    } catch (const std::runtime_error &error) {
      run.Error = error.what();
    }
    run.Console = output.Console();
  }
  char buffer[256];
  ssize_t count;
  // Reading the raw descriptor afterwards shows what the dialogue left in the pipe. Anything the
  // FILE had buffered but not used would be missing here, which is what LeavesLaterLinesUnread
  // checks.
  while ((count = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
    run.Unread.append(buffer, static_cast<size_t>(count));
  // fclose also closes the pipe's read end, so no separate close is needed.
  fclose(in);
  run.Printed = configtest::ReadAll(out);
  fclose(out);
  return run;
}

std::string Answer(const char *name) { return std::to_string(DeviceNumber(name)) + "\n"; }

const char *const Prompt = "\nEnter the number of the interface to use: ";
const char *const Invalid = "Invalid selection.\n";

// The dialogue prints this header and then the same list that ListText produces, so the expected
// text reuses ListText.
std::string DialogueHead() {
  int printed = 0;
  return std::string("No interface specified.  The interfaces on this computer are:\n") + ListText(&printed);
}

TEST(InterfaceDialogue, AsksUntilAUsableNumberIsGiven) {
  struct TCase {
    const char *Name;
    std::string Input;
    int Refusals;
    const char *Chosen;
  };
  int count = static_cast<int>(adapterlab::LibraryDeviceNames().size());
  // Refusals counts the "Invalid selection" lines before the accepted answer. In LongLineCut,
  // "0000" is refused and the rest of that line is discarded, including the kvc2 number that
  // follows the zeros, so kvc4 is chosen. In AllAtOnce, 0, abc, kvc6 and 9999 make four refusals.
  const TCase Cases[] = {
      {"FirstAnswer", Answer("kvc4"), 0, "kvc4"},
      {"Zero", "0\n" + Answer("kvc2"), 1, "kvc2"},
      {"NotANumber", "abc\n" + Answer("kvc4"), 1, "kvc4"},
      {"OutOfRange", std::to_string(count + 1) + "\n" + Answer("kvc2"), 1, "kvc2"},
      {"WithoutIPv4", Answer("kvc6") + Answer("kvc4p") + Answer("kvtun"), 2, "kvtun"},
      {"Negative", "-1\n" + Answer("kvc4"), 1, "kvc4"},
      {"EmptyLine", "\n" + Answer("kvc2"), 1, "kvc2"},
      // Only four characters are read; the rest of that line is thrown away.
      {"LongLineCut", "00000000" + Answer("kvc2") + Answer("kvc4"), 1, "kvc4"},
      {"AllAtOnce", "0\nabc\n" + Answer("kvc6") + "9999\n" + Answer("kvz"), 4, "kvz"},
  };
  for (const TCase &entry : Cases) {
    SCOPED_TRACE(entry.Name);
    TDialogueRun run = RunDialogue(entry.Input);
    EXPECT_EQ(run.Error, "");
    std::string expected = DialogueHead();
    for (int refusal = 0; refusal < entry.Refusals; ++refusal)
      expected += std::string(Prompt) + Invalid;
    // The final prompt has no Invalid after it because that answer was accepted.
    expected += Prompt;
    EXPECT_EQ(run.Printed, expected);
    // The missing interface is reported on the console once, however many refusals follow.
    EXPECT_EQ(run.Console, "ERROR: No interface specified\n");
    ASSERT_NE(run.Config->GetAdapter(), nullptr);
    EXPECT_EQ(run.Config->GetAdapter()->GetName(), entry.Chosen);
  }
}

TEST(InterfaceDialogue, EndOfInputCannotContinue) {
  // "" ends before any answer, and "0\n" ends after one refusal. "abc\n0" refuses both "abc" and
  // the final "0" that has no newline, giving two.
  for (const std::string input : {"", "0\n", "abc\n0"}) {
    SCOPED_TRACE(input);
    TDialogueRun run = RunDialogue(input);
    EXPECT_EQ(run.Error, "Unable to continue");
    size_t refusals = 0;
    for (size_t at = run.Printed.find(Invalid); at != std::string::npos; at = run.Printed.find(Invalid, at + 1))
      ++refusals;
    EXPECT_EQ(refusals, input.empty() ? 0u : input == "0\n" ? 1u : 2u) << run.Printed;
  }
}

// The console thread reads the same input after the dialogue: the dialogue
// must not swallow lines beyond its answer.
TEST(InterfaceDialogue, LeavesLaterLinesUnread) {
  // The refused 0 before the answer also checks that a retry after a refusal reads only its own
  // line.
  TDialogueRun run = RunDialogue("0\n" + Answer("kvc4") + "device list\nquit\n");
  EXPECT_EQ(run.Error, "");
  EXPECT_EQ(run.Unread, "device list\nquit\n");
}

// Loading a file that names an interface.
class ConfigWithInterface : public ::testing::TestWithParam<configtest::TConfigCase> {};

TEST_P(ConfigWithInterface, SelectsAdapter) { configtest::RunConfigCase(GetParam()); }

std::function<void(const TAgentConfig &)> ExpectAdapter(const char *name, const char *address,
                                                        std::vector<std::string> homeNets) {
  // Captures by copy so the check can run after this call returns. Home nets are compared as text
  // and in order.
  return [=](const TAgentConfig &config) {
    ASSERT_NE(config.GetAdapter(), nullptr);
    EXPECT_EQ(config.GetAdapter()->GetName(), name);
    EXPECT_EQ(config.GetAdapterAddress().ToString(), address);
    std::vector<std::string> texts;
    for (const TCIDRBlock &block : config.GetHomeNets())
      texts.push_back(block.ToString());
    EXPECT_EQ(texts, homeNets);
  };
}

void ExpectNoAdapter(const TAgentConfig &config) {
  EXPECT_EQ(config.GetAdapter(), nullptr);
  EXPECT_TRUE(config.GetHomeNets().empty());
}

// Fields in order are case name, file text, expected raised error, expected printed lines,
// expected console lines, and a check on the loaded config. An address without a netmask is
// ignored. A pair that matches no entry is reported on the console and the name-only lookup is
// used instead, which for kvc6 fails too. An absent device given with an address raises nothing
// and leaves no adapter.
const configtest::TConfigCase InterfaceCases[] = {
    {"NameOnlyGivesOwnSubnet", "iface=kvc2\n", "", "Setting scanning interface to kvc2.\n", "",
     ExpectAdapter("kvc2", "198.18.20.1", {"198.18.20.0/24"})},
    {"AddressAndNetmaskChooseTheEntry", "iface=kvc2\niface_address=198.19.30.5\niface_netmask=255.255.0.0\n", "",
     "Setting scanning interface to kvc2.\nSetting scanning interface address to 198.19.30.5.\n"
     "Setting scanning interface netmask to 255.255.0.0.\n",
     "", ExpectAdapter("kvc2", "198.19.30.5", {"198.19.0.0/16"})},
    {"AddressWithoutNetmaskIsIgnored", "iface=kvc2\niface_address=198.19.30.5\n", "",
     "Setting scanning interface to kvc2.\n", "", ExpectAdapter("kvc2", "198.18.20.1", {"198.18.20.0/24"})},
    {"NotConfiguredFallsBackToName", "iface=kvc2\niface_address=198.18.20.99\niface_netmask=255.255.255.0\n", "",
     "Setting scanning interface to kvc2.\n",
     "ERROR: kvc2 is not configured with the specified IP/Netmask (198.18.20.99/255.255.255.0).\n",
     ExpectAdapter("kvc2", "198.18.20.1", {"198.18.20.0/24"})},
    {"HomeNetKeptOverOwnSubnet", "home_net=198.18.0.0/15\niface=kvc4\n", "",
     "Added 198.18.0.0/15 to \"home_nets.\"\nSetting scanning interface to kvc4.\n", "",
     ExpectAdapter("kvc4", "198.18.10.1", {"198.18.0.0/15"})},
    {"IPv6OnlyByName", "iface=kvc6\n", "Unable to find the specified interface: kvc6", "", "", ExpectNoAdapter},
    {"IPv6OnlyFallbackFailsToo", "iface=kvc6\niface_address=198.18.10.1\niface_netmask=255.255.255.0\n",
     "Unable to find the specified interface: kvc6", "",
     "ERROR: kvc6 is not configured with the specified IP/Netmask (198.18.10.1/255.255.255.0).\n", ExpectNoAdapter},
    {"MissingDeviceWithAddressLeavesTheChoiceToTheUser",
     "iface=kv-absent\niface_address=198.18.10.1\niface_netmask=255.255.255.0\n", "", "", "", ExpectNoAdapter},
};
INSTANTIATE_TEST_SUITE_P(Interfaces, ConfigWithInterface, ::testing::ValuesIn(InterfaceCases), configtest::CaseName);

}  // namespace
