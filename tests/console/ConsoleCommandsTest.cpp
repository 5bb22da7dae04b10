// The console's command actions on a real device table and configuration:
// exact texts, the override dialogue, and what each command changes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pcap/pcap.h>

#include "capture/SniffThread.h"
#include "config/AgentConfig.h"
#include "console/ConsoleCommands.h"
#include "console/ConsoleInput.h"
#include "analysis/AnalysisManager.h"
#include "devices/NetworkDevice.h"
#include "scan/ScanRequest.h"
#include "tests/common/HostileText.h"
#include "tests/common/TestFiles.h"

namespace {

// One console: commands over an engine with a device table, fed answers for
// dialogues through a pipe.
class ConsoleCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    Config.ParseLine("home_net=198.18.1.0/24");
    Out = tmpfile();
    ASSERT_NE(Out, nullptr);
    Manager.SetClassifyPoster([this](TNetworkDevice *device) { Classified.push_back(device); });
    Engine.Config = &Config;
    Engine.AnalysisManager = &Manager;
    Engine.ScanRequests = &Requests;
    // Index 1 reports a scan and every other index reports Idle. ThreadStatus prints it as Thread[
    // 2], so the command passes zero-based indexes and numbers the threads from 1.
    Engine.ScanThreadStatus = [](size_t index) { return index == 1 ? std::string("Scan: SCAN_TCP_PORTS") : "Idle"; };
    Engine.ShuttingDown = &ShuttingDownFlag;
  }
  // A file from tmpfile is removed when it is closed, so no output file outlives the test.
  void TearDown() override { fclose(Out); }

  // Runs one action with the given dialogue answers as its console input
  // and returns what it printed.
  template <class Action>
  std::string Run(Action action, const std::string &answers = "") {
    // The answers are written and the write end is closed before the action runs. Reading past the
    // last answer therefore hits end of input rather than blocking. The abort and optional-class
    // cases rely on that end of input.
    int fds[2];
    if (pipe(fds) != 0)
      return "pipe failed";
    // With no answers nothing is written, so the first question already meets end of input.
    if (!answers.empty() && write(fds[1], answers.data(), answers.size()) != static_cast<ssize_t>(answers.size()))
      return "write failed";
    close(fds[1]);
    TConsoleInput input(fds[0]);
    TConsoleCommands commands(Engine, input, Out);
    // Out is shared by every Run in a test. Rewinding and truncating it makes each call return
    // only the text of its own action.
    rewind(Out);
    if (ftruncate(fileno(Out), 0) != 0)
      return "truncate failed";
    action(commands);
    close(fds[0]);
    return ReadAll(Out);
  }

  // Adding through the manager puts the device in the same table the commands search.
  TNetworkDevice *AddDevice(const char *address) { return Manager.AddDeviceByIP(TIPAddress(address)); }

  // This is static because it is called from a member initializer, before the fixture's
  // constructor body runs; it only takes Config's address.
  static TAnalysisManager::TSettings ManagerSettings(const TAgentConfig &config) {
    TAnalysisManager::TSettings settings;
    settings.Config = &config;
    return settings;
  }

  FILE *Out = nullptr;
  TAgentConfig Config;
  // Built from Config, which is declared above, so Config is constructed first; moving Config
  // below this line would hand the manager an unconstructed configuration.
  TAnalysisManager Manager{ManagerSettings(Config)};
  TScanRequestQueue Requests;
  std::atomic<bool> ShuttingDownFlag{false};
  std::vector<TNetworkDevice *> Classified;
  // Declared last and filled in SetUp, once every member it points to exists.
  TConsoleEngine Engine;
};

}  // namespace

TEST_F(ConsoleCommands, DeviceListAndSize) {
  AddDevice("198.18.1.10");
  AddDevice("198.18.1.11");
  std::string list = Run([](TConsoleCommands &c) { c.DeviceList(); });
  // The list opens with the count line, and devices follow in the order they were added.
  EXPECT_EQ(list.rfind("Found 2 devices.\n", 0), 0u) << list;
  EXPECT_NE(list.find("198.18.1.10"), std::string::npos);
  EXPECT_LT(list.find("198.18.1.10"), list.find("198.18.1.11"));
}

// Each line leads with the name the device goes by, "-" without one.
TEST_F(ConsoleCommands, DeviceListLeadsWithTheName) {
  // The dns_name evidence becomes the name that leads the line. A device without one shows "-".
  // Both names are padded to the same width, so the addresses line up, and the space after the
  // address shows the summary continues.
  AddDevice("198.18.1.10")->AddStringEvidence("dns_name", "printer-2");
  AddDevice("198.18.1.11");
  const std::string list = Run([](TConsoleCommands &c) { c.DeviceList(); });
  EXPECT_NE(list.find("\nprinter-2                 198.18.1.10 "), std::string::npos) << list;
  EXPECT_NE(list.find("\n-                         198.18.1.11 "), std::string::npos) << list;
}

TEST_F(ConsoleCommands, DeviceDetailTexts) {
  TNetworkDevice *device = AddDevice("198.18.1.10");
  // Detail output is exactly the device's own details text, with nothing added before or after.
  EXPECT_EQ(Run([](TConsoleCommands &c) { c.DeviceDetailByIP("198.18.1.10"); }), device->GetDetails());
}

// A device naming itself with terminal escapes and printf conversions, and a
// classification echoing it: `device detail` and `device list` show both
// escaped, on the lines they belong to.
TEST_F(ConsoleCommands, HostileNamesAreShownEscaped) {
  TNetworkDevice *device = AddDevice("198.18.1.10");
  // The hostile text reaches the output twice: as evidence and as the classification's vendor. The
  // model "M%s" checks that a printf conversion comes out literally rather than being expanded.
  device->AddStringEvidence("netbios_name", hostile::Name);
  device->AddClassification(TClassification(80, {{"vendor", hostile::Name}, {"model", "M%s"}, {"class", "nas"}}));
  struct TCase {
    const char *Name;
    std::function<void(TConsoleCommands &)> Action;
    std::string Expected;  // a piece of the output
    long Lines;
  };
  // Lines is the exact line-feed count to expect, with 0 meaning it is not checked. The list
  // should have 2: the count line and the single device line. So the escaped name must not break
  // the device's line.
  const TCase cases[] = {
      {"DetailByIP", [](TConsoleCommands &c) { c.DeviceDetailByIP("198.18.1.10"); },
       "netbios_name = " + hostile::Shown + "\n", 0},
      {"DetailByIPClassification", [](TConsoleCommands &c) { c.DeviceDetailByIP("198.18.1.10"); },
       "vendor = " + hostile::Shown + "\n", 0},
      {"List", [](TConsoleCommands &c) { c.DeviceList(); },
       device->GetLabel() + " " + hostile::Shown + " M%s  class: nas\n", 2},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string shown = Run(c.Action);
    // Every command's output must pass IsInert, not just contain the expected piece.
    EXPECT_TRUE(hostile::IsInert(shown)) << shown;
    EXPECT_NE(shown.find(c.Expected), std::string::npos) << shown;
    if (c.Lines > 0) {
      EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), c.Lines) << shown;
    }
  }
}

TEST_F(ConsoleCommands, MessagesTable) {
  struct TCase {
    std::function<void(TConsoleCommands &)> action;
    std::string expected;
  };
  const TCase cases[] = {
      {[](TConsoleCommands &c) { c.DeviceListSize(); }, "Found 0 devices.\n"},
      {[](TConsoleCommands &c) { c.DeviceDetailMissing(); },
       "A device must be specified by IP address or MAC address\n"},
      {[](TConsoleCommands &c) { c.DeviceDetailByIP("10.0.0.9"); }, "Unable to find device for 10.0.0.9\n"},
      {[](TConsoleCommands &c) { c.DeviceDetailByMAC("02-00-00-00-00-09"); },
       "Unable to find devicee for 02:00:00:00:00:09\n"},
      {[](TConsoleCommands &c) { c.ClassifyByIP("198.18.1.99"); }, "No device could be found for 198.18.1.99\n"},
      {[](TConsoleCommands &c) { c.ScanDevice("10.9.9.9"); }, "IP address lies outside of ranges assigned to us.\n"},
      {[](TConsoleCommands &c) { c.ScanDevice("198.18.1.77"); }, "Device created and scan initiated...\n"},
      {[](TConsoleCommands &c) { c.ScanQueueSize(); }, "0 entries\n"},
      {[](TConsoleCommands &c) { c.ScanQueueList(); }, "Queue is empty\n"},
      {[](TConsoleCommands &c) { c.DeferredSize(); }, "0 entries\n"},
      {[](TConsoleCommands &c) { c.DeferredList(); }, "List is empty\n"},
      {[](TConsoleCommands &c) { c.PacketQueueSize(); }, "0 packets\n"},
      {[](TConsoleCommands &c) { c.UnknownCommand("devices"); }, "Unknown command: devices\n"},
  };
  // Each case gets a fresh console and empty output, but the same device table and queues.
  for (const TCase &c : cases)
    EXPECT_EQ(Run(c.action), c.expected);
}

// What scan device does, beyond its text: the device it makes and the
// announcement that queues its plan, or the plan itself for a known device.
TEST_F(ConsoleCommands, ScanDeviceMakesTheDeviceAndQueuesItsScans) {
  // The manager's issue queue, where a newly made device is announced so its scans can be planned.
  TMessageQueue<TNetworkDevice *> *announcements = Manager.GetIssueQueue();
  // An address outside home_net creates no device and announces nothing.
  EXPECT_EQ(Run([](TConsoleCommands &c) { c.ScanDevice("10.9.9.9"); }),
            "IP address lies outside of ranges assigned to us.\n");
  EXPECT_EQ(Manager.GetDeviceManager()->GetDeviceCount(), 0u);
  EXPECT_TRUE(announcements->IsEmpty());

  // An unknown in-range address creates exactly one device and puts exactly that pointer on the
  // announcement queue; Requests stays untouched.
  EXPECT_EQ(Run([](TConsoleCommands &c) { c.ScanDevice("198.18.1.77"); }), "Device created and scan initiated...\n");
  TNetworkDevice *created = Manager.GetDeviceManager()->FindByIP(TIPAddress("198.18.1.77"));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(Manager.GetDeviceManager()->GetDeviceCount(), 1u);
  ASSERT_EQ(announcements->Size(), 1u);
  EXPECT_EQ(announcements->Get().value_or(nullptr), created);

  // Known and idle: its plan goes straight to the scan request queue.
  Config.SetRunning(true);
  // Only after marking the configuration running and giving the manager Requests does ScanDevice
  // on the now-known device answer "Scan initiated..." and fill the queue.
  Manager.SetScanRequestQueue(&Requests);
  EXPECT_EQ(Run([](TConsoleCommands &c) { c.ScanDevice("198.18.1.77"); }), "Scan initiated...\n");
  // The requests drained from Requests must match the device's pending count one for one, and each
  // must target the device.
  EXPECT_GT(created->GetPendingScanCount(), 0u);
  std::vector<std::unique_ptr<TScanRequest>> plan;
  // Get returns an empty optional once the queue is drained, which ends the loop.
  while (std::optional<std::unique_ptr<TScanRequest>> request = Requests.Get()) {
    plan.push_back(std::move(*request));
    EXPECT_EQ(plan.back()->GetTarget(), TIPAddress("198.18.1.77"));
  }
  EXPECT_EQ(plan.size(), created->GetPendingScanCount());
  EXPECT_TRUE(announcements->IsEmpty()) << "issued at once, not announced again";
}

TEST_F(ConsoleCommands, AddressesThatDoNotConvertAreReported) {
  for (const char *bad : {"999.1.1.1"}) {
    std::string text = Run([bad](TConsoleCommands &c) { c.DeviceDetailByIP(bad); });
    EXPECT_EQ(text.rfind(std::string("Invalid address ") + bad + ": ", 0), 0u) << text;
  }
}

TEST_F(ConsoleCommands, MacFormsTheAddressTypeRejectsAreReported) {
  // Mixed separators and a 0x-prefixed form are both rejected, and the whole message is pinned,
  // reason included.
  for (const char *bad : {"00:11-22:33:44:55", "0x001122334455"}) {
    std::string text = Run([bad](TConsoleCommands &c) { c.DeviceDetailByMAC(bad); });
    EXPECT_EQ(text, std::string("Invalid address ") + bad + ": Invalid MAC address\n");
  }
}

TEST_F(ConsoleCommands, ScanOfDeviceWithPendingScansQueuesNothing) {
  TNetworkDevice *device = AddDevice("198.18.1.10");
  // With the scan summary set to one scan at the current time, ScanDevice reports a scan in
  // progress and queues nothing.
  device->SetScanSummary(1, time(nullptr));  // as the plan tells it
  EXPECT_EQ(Run([](TConsoleCommands &c) { c.ScanDevice("198.18.1.10"); }),
            "A scan is already in progress for 198.18.1.10.\n");
  EXPECT_TRUE(Requests.IsEmpty());
}

TEST_F(ConsoleCommands, OverrideDialogueAsksAgainOnEmptyLineAndReclassifies) {
  TNetworkDevice *device = AddDevice("198.18.1.10");
  // The answers are an empty line, then Cisco, then 3560-24PS. The empty line makes the vendor
  // question repeat. The class question then meets end of input, which leaves the class out but
  // still completes the reclassification.
  std::string text = Run([](TConsoleCommands &c) { c.ClassifyByIP("198.18.1.10"); }, "\nCisco\n3560-24PS\n");
  const std::string vendorQuestion =
      "\nEnter the name of the manufacturer the device, e.g. Cisco (or 'q' to abort)\nvendor> ";
  // The question appears twice in a row, so an empty answer re-asks with no other text in between.
  EXPECT_NE(text.find(vendorQuestion + vendorQuestion), std::string::npos) << text;  // asked twice
  EXPECT_NE(text.find("The device is currently classified as: "), std::string::npos);
  EXPECT_NE(text.find("\nReclassified " + device->GetLabel() + " as Cisco 3560-24PS\n"), std::string::npos) << text;
  std::string evidence = device->GetEvidenceText();
  EXPECT_NE(evidence.find("Cisco"), std::string::npos) << evidence;
  EXPECT_NE(evidence.find("3560-24PS"), std::string::npos) << evidence;
  // Each answer is stored once, under its own name, without its line feed.
  std::multimap<std::string, std::string> actual;
  // A multimap keeps duplicates, so an answer stored twice, or stored with its line feed, would
  // make the comparison below fail.
  for (const auto &[name, value] : device->GetEvidence())
    if (name == "actual_vendor" || name == "actual_model")
      actual.emplace(name, value.ToString());
  EXPECT_EQ(actual,
            (std::multimap<std::string, std::string>{{"actual_model", "3560-24PS"}, {"actual_vendor", "Cisco"}}));
  // The corrected device is posted for classification exactly once.
  ASSERT_EQ(Classified.size(), 1u);
  EXPECT_EQ(Classified[0], device);
}

TEST_F(ConsoleCommands, OverrideDialogueAbortsOnQOrEndOfInput) {
  struct TCase {
    std::string answers;
    bool abortedMessage;
  };
  // Both Q and q abort at the vendor question. A q at the model question aborts after a vendor was
  // given. End of input at the model or vendor question gives no abort message, yet stores nothing
  // and posts nothing. One device serves every case, so any answer stored by one case would also
  // fail the later cases.
  const TCase cases[] = {{"Q\n", true}, {"q\n", true}, {"Cisco\nq\n", true}, {"Cisco\n", false}, {"", false}};
  TNetworkDevice *device = AddDevice("198.18.1.10");
  for (const TCase &c : cases) {
    std::string text = Run([](TConsoleCommands &cmd) { cmd.ClassifyByIP("198.18.1.10"); }, c.answers);
    EXPECT_EQ(text.find("Aborting classification\n") != std::string::npos, c.abortedMessage) << c.answers;
    EXPECT_EQ(text.find("Reclassified"), std::string::npos);
    EXPECT_EQ(device->GetEvidenceText().find("actual_vendor"), std::string::npos);
    EXPECT_TRUE(Classified.empty());
  }
}

TEST_F(ConsoleCommands, ThreadStatusNumbersRightAligned) {
  // Three threads give three lines, with the number right-aligned in two columns: "[ 1]".
  Config.ParseLine("scan_threads=3");
  EXPECT_EQ(Run([](TConsoleCommands &c) { c.ThreadStatus(); }),
            "Thread[ 1]: Idle\nThread[ 2]: Scan: SCAN_TCP_PORTS\nThread[ 3]: Idle\n");
  Config.ParseLine("scan_threads=10");
}

TEST_F(ConsoleCommands, ConfigShowsProxyOnlyWithPortAndNeverThePassword) {
  // A proxy host without a port is left out of the listing.
  Config.ParseLine("proxy_host=proxy.lab");
  Config.ParseLine("proxy_passwd=s3cret!");
  std::string withoutPort = Run([](TConsoleCommands &c) { c.Config(); });
  EXPECT_EQ(withoutPort.find("HTTP Proxy"), std::string::npos);
  // The listing opens with the General section. The Networks section lists home_net as set in
  // SetUp.
  EXPECT_EQ(withoutPort.rfind("General\n-------\nNumber of Scan Threads: ", 0), 0u);
  EXPECT_NE(withoutPort.find("\nNetworks\n--------\nNetwork: 198.18.1.0/24\n"), std::string::npos) << withoutPort;
  Config.ParseLine("proxy_port=3128");
  std::string withPort = Run([](TConsoleCommands &c) { c.Config(); });
  EXPECT_NE(withPort.find("HTTP Proxy: proxy.lab\nHTTP Proxy Port: 3128\n"), std::string::npos) << withPort;
  // The seven-character password is shown as eight asterisks, and its text appears nowhere in the
  // output.
  EXPECT_NE(withPort.find("HTTP Proxy Password: ********\n"), std::string::npos);
  EXPECT_EQ(withPort.find("s3cret"), std::string::npos);
}

TEST_F(ConsoleCommands, HelpAndQuit) {
  std::string help = Run([](TConsoleCommands &c) { c.Help(); });
  // The listing opens with the header line and then classify.
  EXPECT_EQ(help.rfind("Commands:\nclassify ADDR\t\t- override a device classification\n", 0), 0u);
  // The classic twelve lines, then ours.
  EXPECT_NE(help.find("thread status\t\t- display status of scanning threads\n"
                      "feedback ADDR\t\t- the same as classify: the device's real vendor, model and class\n"
                      "report write\t\t- write the device reports now\n"
                      "scan confirm\t\t- agree to scan the networks whose scanning is held\n"),
            std::string::npos)
      << help;
  // The exact line-feed count pins the whole listing, so any added or dropped command line fails
  // here.
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 15);
  EXPECT_FALSE(ShuttingDownFlag.load());
  // Quit is checked only through the shutting-down flag the engine points at; its output is
  // ignored.
  Run([](TConsoleCommands &c) { c.Quit(); });
  EXPECT_TRUE(ShuttingDownFlag.load());
}

// A capture whose statistics cannot be read (a file has none): the command
// reports that and the console goes on.
TEST_F(ConsoleCommands, SnifferStatusFailureIsReported) {
  // mkstemp makes a unique file. It is then rewritten by the pcap dumper as a capture holding only
  // a header, and reopened for reading.
  char path[] = "/tmp/kelvane-console-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  pcap_t *dead = pcap_open_dead(DLT_EN10MB, 65535);
  pcap_dumper_t *dumper = pcap_dump_open(dead, path);
  ASSERT_NE(dumper, nullptr);
  pcap_dump_close(dumper);
  pcap_close(dead);
  char error[PCAP_ERRBUF_SIZE];
  // libpcap gives no receive statistics for a capture read from a file, so SnifferStatus takes its
  // failure path.
  pcap_t *file = pcap_open_offline(path, error);
  ASSERT_NE(file, nullptr) << error;
  TSniffThread sniffer(file, "empty.pcap");
  // The engine points at a local sniffer that lives only for this test.
  Engine.Sniffer = &sniffer;
  EXPECT_EQ(Run([](TConsoleCommands &c) { c.SnifferStatus(); }),
            "Error getting number of packets that have been received.\n");
  // A later command still works after the failure, so the failure does not end the console.
  EXPECT_EQ(Run([](TConsoleCommands &c) { c.Help(); }).rfind("Commands:\n", 0), 0u);
  unlink(path);
}

// The correction dialogue also takes the class (optional), and an engine
// that does not sign in is told its answer will not be learned.
TEST_F(ConsoleCommands, CorrectionTakesTheClassAndSaysWhetherItIsLearned) {
  // Three cases differ only in how the class is left: an answer, an empty line, or end of input.
  // The fourth case signs in an engine and must not be told the answer goes unlearned.
  struct TCase {
    const char *Name;
    std::string Answers;
    std::string EngineSettings;  // classification_engine/_token lines
    std::string Class;           // the actual_class stored, "" for none
    bool ToldNotLearned;
  };
  const TCase cases[] = {
      {"ClassGivenAnonymous", "HP\nM404\nprinter\n", "", "printer", true},
      {"ClassLeftOutByEmptyLine", "HP\nM404\n\n", "", "", true},
      {"ClassLeftOutByEndOfInput", "HP\nM404\n", "", "", true},
      {"SignedInEngine", "HP\nM404\nprinter\n", "classification_engine=site-a\nclassification_token=ab12", "printer",
       false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case builds its own configuration from EngineSettings, one ParseLine per line. The last
    // line has no line feed and is taken whole through npos. An empty string parses nothing.
    TAgentConfig config;
    size_t start = 0;
    while (start < c.EngineSettings.size()) {
      const size_t end = c.EngineSettings.find('\n', start);
      config.ParseLine(c.EngineSettings.substr(start, end == std::string::npos ? std::string::npos : end - start));
      start = end == std::string::npos ? c.EngineSettings.size() : end + 1;
    }
    // Only the console's engine sees this configuration; the manager keeps the fixture's Config.
    // The original is restored at the end of each case.
    Engine.Config = &config;
    TNetworkDevice *device = AddDevice(("198.18.1." + std::to_string(40 + (&c - cases))).c_str());
    const std::string address = device->GetIPAddress().ToString();
    const std::string text = Run([&](TConsoleCommands &cmd) { cmd.ClassifyByIP(address); }, c.Answers);
    EXPECT_NE(text.find("\nEnter the class of the device, e.g. printer (empty: leave it to the service)\nclass> "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nReclassified " + device->GetLabel() + " as HP M404\n"), std::string::npos) << text;
    // The note that the service does not learn from the correction appears only when no engine is
    // signed in.
    EXPECT_EQ(text.find("does not learn from it") != std::string::npos, c.ToldNotLearned) << text;
    std::string stored;
    for (const auto &[name, value] : device->GetEvidence())
      if (name == "actual_class")
        stored = value.ToString();
    EXPECT_EQ(stored, c.Class);
    // Classified grows across cases, so only its last entry belongs to this case.
    ASSERT_FALSE(Classified.empty());
    EXPECT_EQ(Classified.back(), device);
    Engine.Config = &Config;
  }
}

TEST_F(ConsoleCommands, CorrectionAbortsOnQAtTheClass) {
  TNetworkDevice *device = AddDevice("198.18.1.50");
  // A q at the class question aborts even after vendor and model were answered. No actual_
  // evidence is stored, so those earlier answers are discarded too.
  const std::string text = Run([](TConsoleCommands &c) { c.ClassifyByIP("198.18.1.50"); }, "HP\nM404\nq\n");
  EXPECT_NE(text.find("Aborting classification\n"), std::string::npos) << text;
  EXPECT_EQ(device->GetEvidenceText().find("actual_"), std::string::npos);
  EXPECT_TRUE(Classified.empty());
}

TEST_F(ConsoleCommands, DeviceListShowsNameAndClassWhenKnown) {
  TNetworkDevice *named = AddDevice("198.18.1.10");
  named->AddStringEvidence("dns_name", "printer-1");
  named->AddClassification(TClassification(80, {{"vendor", "HP"}, {"model", "M404"}, {"class", "printer"}}));
  TNetworkDevice *unknown = AddDevice("198.18.1.11");
  const std::string list = Run([](TConsoleCommands &c) { c.DeviceList(); });
  // When a class is known, the summary is followed by two spaces and "class: printer". A device
  // with nothing known ends at its summary.
  EXPECT_NE(list.find("\nprinter-1                 " + named->GetSummary() + "  class: printer\n"), std::string::npos)
      << list;
  EXPECT_NE(list.find("\n-                         " + unknown->GetSummary() + "\n"), std::string::npos)
      << "nothing added when nothing is known: " << list;
}

TEST_F(ConsoleCommands, ReportWriteAndScanConfirmReachTheEngine) {
  int confirmed = 0;
  // ReportWrite prints the callback's text plus a line feed. ScanConfirm prints nothing and calls
  // its callback once.
  Engine.ConfirmScanning = [&confirmed] { ++confirmed; };
  Engine.WriteReports = [] { return std::string("Reports written to output/ (all_devices_list.csv, devices.jsonl)."); };
  EXPECT_EQ(Run([](TConsoleCommands &c) { c.ReportWrite(); }),
            "Reports written to output/ (all_devices_list.csv, devices.jsonl).\n");
  EXPECT_EQ(Run([](TConsoleCommands &c) { c.ScanConfirm(); }), "");
  EXPECT_EQ(confirmed, 1);
}
