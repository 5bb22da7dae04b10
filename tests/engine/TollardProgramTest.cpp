// The console program: options, usage, exit codes, and an orderly start and
// stop inside a network namespace of its own (only its loopback interface).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sqlite3.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "store/DeviceStore.h"
#include "tests/common/ProcessRunner.h"
#include "tests/common/SharedData.h"

namespace {

const std::string UsageText =
    "Tollard -- the autonomous network device identification tool\n\n"
    "Usage: tollard [options]\n\n"
    "\t-c <filename>\tRead the configuration from a file\n"
    "\t-a <IP address>\tActively scan the specified IP address\n"
    "\t-r <file> [file...]\tRead the devices of capture files (pcap, pcapng) instead of an interface\n"
    "\t-p\tDon't perform automatic device discovery\n"
    "\t-y\t\tScan networks not agreed to before without asking (unattended runs)\n"
    "\t-t\t\tTest mode: the classification service's plain local endpoint (http://127.0.0.1:85/)\n"
    "\t-l\t\tList available network adapters\n"
    "\t-h, --help\tPrint this help message\n"
    "\t--version\tPrint the version\n";

bool EndsWith(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A scratch directory that is the program's working directory.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/kelvane-tollard-XXXXXX";
    Path = mkdtemp(pattern);
  }
  ~ScratchDir() { std::system(("rm -rf '" + Path + "'").c_str()); }
  std::string Write(const std::string &name, const std::string &text) const {
    std::ofstream(Path + "/" + name) << text;
    return Path + "/" + name;
  }
  std::string Read(const std::string &name) const {
    std::ifstream in(Path + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string Path;
};

// Waits (bounded) until the named file of the directory contains text.
bool WaitForText(const ScratchDir &dir, const std::string &name, const std::string &text, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (dir.Read(name).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The engine in a network namespace of its own whose only interface is its
// loopback; arguments follow "-c config".
TRunningProcess StartEngineInNamespace(const ScratchDir &dir, const std::string &config,
                                       const std::vector<std::string> &arguments = {}) {
  const std::string script = "ip link set lo up && exec \"$0\" \"$@\"";
  std::vector<std::string> argv = {"unshare", "--net", "sh", "-c", script, TOLLARD_PATH, "-c", config};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return StartProcess(argv, dir.Path);
}

// A stand-in for nmap in the working directory's nmap/nmap (the engine
// prefers it to the one on the PATH).
void WriteStandInNmap(const ScratchDir &dir, const std::string &script) {
  std::filesystem::create_directory(dir.Path + "/nmap");
  const std::string path = dir.Write("nmap/nmap", "#!/bin/sh\n" + script + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Processes whose working directory is the given one: the engine's children
// inherit it from the engine.
std::vector<pid_t> ProcessesWorkingIn(const std::string &directory) {
  std::vector<pid_t> found;
  const std::string wanted = std::filesystem::canonical(directory).string();
  DIR *proc = opendir("/proc");
  if (proc == nullptr)
    return found;
  while (struct dirent *entry = readdir(proc)) {
    char *end = nullptr;
    const long pid = strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0')
      continue;
    char target[PATH_MAX];
    const std::string link = std::string("/proc/") + entry->d_name + "/cwd";
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<size_t>(length)) == wanted)
      found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

}  // namespace

TEST(TollardProgram, HelpPrintsBannerThenUsageAndSucceeds) {
  for (const char *option : {"-h", "-?"}) {
    ScratchDir dir;
    TProcessResult result = RunProcess({TOLLARD_PATH, option}, "", 60, dir.Path);
    EXPECT_EQ(result.ExitStatus, 0) << option;
    EXPECT_EQ(result.Stdout.rfind("Welcome to Tollard 2.5.0.12602\n", 0), 0u) << result.Stdout;
    EXPECT_TRUE(EndsWith(result.Stdout, "\n\n" + UsageText)) << result.Stdout;
    EXPECT_EQ(result.Stderr, "");
  }
}

TEST(TollardProgram, UnhandledOptionsAreNamedAndFail) {
  struct TCase {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::string Hint = "Try \"tollard --help\".\n";
  const TCase cases[] = {
      {{"-x"}, "Unhandled option: -x\n" + Hint},
      {{"-c"}, "Unhandled option: -c\nOption -c needs an argument.\n" + Hint},  // its file name is missing
      {{"-p", "-a"}, "Unhandled option: -a\nOption -a needs an argument.\n" + Hint},
      {{"--foo"}, "Unknown option: --foo\n" + Hint},
      {{"-p", "--verbose=2"}, "Unknown option: --verbose=2\n" + Hint},
  };
  for (const TCase &c : cases) {
    std::vector<std::string> argv = {TOLLARD_PATH};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ScratchDir dir;
    TProcessResult result = RunProcess(argv, "", 60, dir.Path);
    EXPECT_NE(result.ExitStatus, 0) << c.message;
    // An error and what to do about it on standard error, nothing else.
    EXPECT_EQ(result.Stderr, c.message);
    EXPECT_EQ(result.Stdout.find("Usage:"), std::string::npos) << result.Stdout;
  }
}

// The long options answer at once, wherever they stand, with no banner.
TEST(TollardProgram, LongHelpAndVersion) {
  struct TCase {
    std::vector<std::string> arguments;
    std::string output;
  };
  const TCase cases[] = {
      {{"--help"}, UsageText},
      {{"-p", "--help"}, UsageText},
      {{"--version"}, "tollard 2.5.0.12602\n"},
  };
  for (const TCase &c : cases) {
    std::vector<std::string> argv = {TOLLARD_PATH};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ScratchDir dir;
    TProcessResult result = RunProcess(argv, "", 60, dir.Path);
    EXPECT_EQ(result.ExitStatus, 0);
    EXPECT_EQ(result.Stdout, c.output);
    EXPECT_EQ(result.Stderr, "");
  }
}

// -r reads capture files; one that is not there is named and the run fails.
TEST(TollardProgram, ReplayOfAMissingFileNamesItAndFails) {
  ScratchDir dir;
  TProcessResult result = RunProcess({TOLLARD_PATH, "-r", "x"}, "", 60, dir.Path);
  EXPECT_EQ(result.ExitStatus, 1);
  EXPECT_TRUE(EndsWith(result.Stderr, "Error: x: No such file or directory\n")) << result.Stderr;
  EXPECT_NE(result.Stdout.find("0 devices in 0 frames"), std::string::npos) << result.Stdout;
}

TEST(TollardProgram, EngineFailurePrintsErrorAndFails) {
  ScratchDir dir;
  TProcessResult result = RunProcess({TOLLARD_PATH, "-c", dir.Path + "/missing.conf"}, "", 60, dir.Path);
  EXPECT_NE(result.ExitStatus, 0);
  EXPECT_TRUE(EndsWith(result.Stderr, "Error: Couldn't open " + dir.Path + "/missing.conf\n")) << result.Stderr;
  EXPECT_EQ(result.Stdout.find("Error"), std::string::npos) << result.Stdout;
}

// Needs root: the engine runs in a network namespace of its own, where its
// capture interface is that namespace's loopback.
TEST(TollardProgram, StartsAndShutsDownInOrderOnSigterm) {
  KV_REQUIRE_INPUT(geteuid() == 0, "root, for a network namespace");
  ScratchDir dir;
  // The configured log is the default one of the working directory, so the
  // lines written before the configuration is read land there too.
  std::string log = dir.Path + "/scanner.log";
  std::string config = dir.Write("scanner.conf", "iface=lo\nlogfile=" + log + "\nscan_threads=2\n");
  TRunningProcess process = StartProcess(
      {"unshare", "--net", "sh", "-c", "ip link set lo up && exec \"$0\" -c \"$1\"", TOLLARD_PATH, config}, dir.Path);
  ASSERT_GT(process.Pid, 0);
  // The engine is running once its last thread has started.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (dir.Read("scanner.log").find("Scan scheduler thread has started.") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(dir.Read("scanner.log").find("Scan scheduler thread has started."), std::string::npos);
  kill(process.Pid, SIGTERM);
  TProcessResult result = FinishProcess(process, 60);
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout << result.Stderr;

  const char *waits[] = {"Shutting down. Please wait...",
                         "Waiting for CLI thread to terminate.",
                         "Waiting for scheduler thread to terminate.",
                         "Waiting for scan threads to terminate.",
                         "Waiting for sniffer thread to terminate.",
                         "Waiting for analysis manager thread to terminate.",
                         "Waiting for communication thread to terminate."};
  size_t stdoutAt = 0, logAt = 0;
  std::string logText = dir.Read("scanner.log");
  for (const char *line : waits) {
    // Each line once on the screen and once in the log, in this order.
    stdoutAt = result.Stdout.find(std::string(line) + "\n", stdoutAt);
    EXPECT_NE(stdoutAt, std::string::npos) << line;
    logAt = logText.find(std::string(" -- ") + line + "\n", logAt);
    EXPECT_NE(logAt, std::string::npos) << line;
  }
  EXPECT_NE(logText.find(" -- Starting Tollard 2.5.0.12602.\n"), std::string::npos) << logText;
}

// The devices of the store are in the table before any thread starts: the
// first `device list` shows them with their names and classifications, and
// `device detail` their history. A store the engine cannot own stops the
// start with a message and is left as it was.
TEST(TollardProgram, KnownDevicesAreBackAtStartAndAStrangeStoreIsRefused) {
  KV_REQUIRE_INPUT(geteuid() == 0, "root, for a network namespace");
  ScratchDir dir;
  const time_t now = time(nullptr);
  {
    TStoredDevice nas;
    nas.Mac = TMacAddress("02:00:00:00:01:14");
    nas.IPAddress = TIPAddress("198.18.1.20");
    nas.Key = TStoredDevice::KeyOf(nas.Mac, nas.IPAddress);
    nas.Name = "nas";
    nas.Class = "NAS";
    nas.FirstSeen = now - 7200;
    nas.LastSeen = now - 60;
    nas.LastScan = now - 120;
    nas.Classifications = {TClassification(88, {{"vendor", "Synology"}, {"model", "DS920+"}, {"class", "NAS"}})};
    nas.History.Note(TDeviceHistory::TKind::Address, "198.18.1.21", now - 7200);
    nas.History.Note(TDeviceHistory::TKind::Address, "198.18.1.20", now - 60);
    nas.History.Note(TDeviceHistory::TKind::Name, "nas", now - 60);
    TDeviceStore store(dir.Path + "/output/devices.db");
    store.Write({nas});
  }
  // announce_devices=false: an announcement could fall between the prompt
  // and the answer the test reads.
  const std::string settings = "iface=lo\nlogfile=" + dir.Path + "/scanner.log\nscan_threads=1\nenable_cli=true\n" +
                               "announce_devices=false\nhome_net=198.18.1.0/24\n" +
                               "subnet=198.18.1.0/24:0:0:Sun,Mon,Tue,Wed,Thu,Fri,Sat\n";
  std::string config = dir.Write("scanner.conf", settings);
  TRunningProcess process = StartProcess(
      {"unshare", "--net", "sh", "-c", "ip link set lo up && exec \"$0\" -c \"$1\"", TOLLARD_PATH, config}, dir.Path);
  ASSERT_GT(process.Pid, 0);
  const std::string input = "device list\ndevice detail 198.18.1.20\nquit\n";
  ASSERT_EQ(write(process.Stdin, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  TProcessResult result = FinishProcess(process, 60);
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout << result.Stderr;
  EXPECT_NE(result.Stdout.find("> Found 1 devices.\nnas                       198.18.1.20 (02:00:00:00:01:14)  "
                               "Synology DS920+  class: NAS\n"),
            std::string::npos)
      << result.Stdout;
  EXPECT_NE(result.Stdout.find("History:\nAddresses:\n  198.18.1.21  first "), std::string::npos) << result.Stdout;
  EXPECT_NE(result.Stdout.find("    class = NAS\n"), std::string::npos) << result.Stdout;
  const std::string logText = dir.Read("scanner.log");
  const size_t restored = logText.find("Restored 1 known devices from output/devices.db.");
  ASSERT_NE(restored, std::string::npos) << logText;
  EXPECT_LT(restored, logText.find("Packet capture thread has started.")) << logText;
  // Known, so no "new" event; the store still holds it after the shutdown.
  EXPECT_EQ(dir.Read("output/events.jsonl").find("\"kind\":\"new\""), std::string::npos);
  EXPECT_EQ(TDeviceStore(dir.Path + "/output/devices.db").Load().size(), 1u);

  // A store of a newer schema: refused, untouched.
  ScratchDir newer;
  std::filesystem::create_directories(newer.Path + "/output");
  { TDeviceStore store(newer.Path + "/output/devices.db"); }
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open((newer.Path + "/output/devices.db").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version = 9", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const std::string before = newer.Read("output/devices.db");
  std::string newerConfig = newer.Write("scanner.conf", settings);
  TRunningProcess refused = StartProcess(
      {"unshare", "--net", "sh", "-c", "ip link set lo up && exec \"$0\" -c \"$1\"", TOLLARD_PATH, newerConfig},
      newer.Path);
  ASSERT_GT(refused.Pid, 0);
  TProcessResult refusal = FinishProcess(refused, 60);
  EXPECT_FALSE(refusal.TimedOut);
  EXPECT_NE(refusal.ExitStatus, 0);
  EXPECT_NE((refusal.Stdout + refusal.Stderr).find("made by a newer Tollard"), std::string::npos)
      << refusal.Stdout << refusal.Stderr;
  EXPECT_EQ(newer.Read("output/devices.db"), before);
}

// The console reads commands from standard input while the engine runs; quit
// shuts the engine down as SIGTERM would.
TEST(TollardProgram, ConsoleRunsCommandsAndQuitStopsTheEngine) {
  KV_REQUIRE_INPUT(geteuid() == 0, "root, for a network namespace");
  struct TCase {
    std::string settings;
    std::string input;
    std::string expectedOutput;
  };
  const TCase cases[] = {
      {"enable_cli=true\n", "device list size\nbogus\nquit\n", "> Found 0 devices.\n> Unknown command: bogus\n> "},
      {"enable_cli=false\n", "", "CLI DISABLED. Enable it in the configuration file using \"enable_cli=true\".\n"},
  };
  for (const TCase &c : cases) {
    ScratchDir dir;
    std::string config =
        dir.Write("scanner.conf", "iface=lo\nlogfile=" + dir.Path + "/scanner.log\nscan_threads=1\n" + c.settings);
    TRunningProcess process = StartProcess(
        {"unshare", "--net", "sh", "-c", "ip link set lo up && exec \"$0\" -c \"$1\"", TOLLARD_PATH, config}, dir.Path);
    ASSERT_GT(process.Pid, 0);
    if (!c.input.empty()) {
      // Commands arrive once the engine runs; the console reads them then.
      ASSERT_EQ(write(process.Stdin, c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    } else {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (dir.Read("scanner.log").find("Scan scheduler thread has started.") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      kill(process.Pid, SIGTERM);
    }
    TProcessResult result = FinishProcess(process, 60);
    EXPECT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitStatus, 0) << result.Stdout << result.Stderr;
    EXPECT_NE(result.Stdout.find(c.expectedOutput), std::string::npos) << result.Stdout;
    EXPECT_NE(result.Stdout.find("Waiting for communication thread to terminate."), std::string::npos);
  }
}

// -a names a device to scan at start; an address outside every home network
// is not the engine's to scan: it starts as usual and adds no device.
TEST(TollardProgram, TargetOutsideTheHomeNetworksAddsNoDevice) {
  KV_REQUIRE_INPUT(geteuid() == 0, "root, for a network namespace");
  struct TCase {
    std::string target;
    bool added;
  };
  const TCase cases[] = {
      {"127.0.0.7", true},    // inside the home network: the contrast
      {"127.0.1.7", false},   // on the adapter's subnet, outside the home network
      {"198.18.9.9", false},  // outside everything
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.target);
    ScratchDir dir;
    WriteStandInNmap(dir, "exit 0");
    // Scheduler debug lines: the last task is registered after the -a address was handled.
    std::string config = dir.Write("scanner.conf", "iface=lo\nlogfile=" + dir.Path +
                                                       "/scanner.log\nscan_threads=2\nenable_cli=true\n"
                                                       "home_net=127.0.0.0/24\ndebug=0x200000\n"
                                                       // its line could fall between a prompt and an answer
                                                       "announce_devices=false\n");
    TRunningProcess process = StartEngineInNamespace(dir, config, {"-a", c.target});
    ASSERT_GT(process.Pid, 0);
    EXPECT_TRUE(WaitForText(dir, "scanner.log", "Adding scheduled task (Name: ClassifyDevices", 20))
        << dir.Read("scanner.log");
    const std::string input = "device list\nquit\n";
    ASSERT_EQ(write(process.Stdin, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    TProcessResult result = FinishProcess(process, 60);
    EXPECT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitStatus, 0) << result.Stdout << result.Stderr;
    const std::string logText = dir.Read("scanner.log");
    EXPECT_NE(logText.find(" -- Scan scheduler thread has started.\n"), std::string::npos) << logText;
    EXPECT_NE(result.Stdout.find(c.added ? "> Found 1 devices.\n" : "> Found 0 devices.\n"), std::string::npos)
        << result.Stdout;
    EXPECT_EQ(logText.find(" -- New device: " + c.target + " ") != std::string::npos, c.added) << logText;
  }
}

// Stopping the engine while its scans run, nmap among them, ends every child
// of the engine (nmap and what nmap started), exits 0 and leaves the log
// complete up to the last shutdown line.
TEST(TollardProgram, StopDuringScansLeavesNoChildAndClosesTheLog) {
  KV_REQUIRE_INPUT(geteuid() == 0, "root, for a network namespace");
  ScratchDir dir;
  // Runs until killed, with a child of its own as nmap's helpers would be.
  WriteStandInNmap(dir, "echo $$ > nmap.pid\nsleep 600 &\necho $! > helper.pid\nwait");
  // 16 threads: a device may hold a quarter of them, so nmap runs beside the
  // slow name queries instead of after them.
  std::string config = dir.Write(
      "scanner.conf", "iface=lo\nlogfile=" + dir.Path + "/scanner.log\nscan_threads=16\nhome_net=127.0.0.0/24\n");
  // -y: loopback is no lab network, and nobody is there to agree to its scanning.
  TRunningProcess process = StartEngineInNamespace(dir, config, {"-a", "127.0.0.7", "-y"});
  ASSERT_GT(process.Pid, 0);
  const bool nmapRuns = WaitForText(dir, "helper.pid", "\n", 60);
  EXPECT_TRUE(nmapRuns) << dir.Read("scanner.log");
  const pid_t nmap = atoi(dir.Read("nmap.pid").c_str());
  const pid_t helper = atoi(dir.Read("helper.pid").c_str());
  kill(process.Pid, SIGTERM);
  TProcessResult result = FinishProcess(process, 60);
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout << result.Stderr;

  // A killed child that nobody reaped is left to init, which reaps it; give it
  // a moment before counting what still lives.
  std::vector<pid_t> left = ProcessesWorkingIn(dir.Path);
  for (int turn = 0; turn < 20 && !left.empty(); ++turn) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = ProcessesWorkingIn(dir.Path);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " processes left, the first " << left.front();
  for (pid_t pid : left)
    kill(pid, SIGKILL);
  if (nmapRuns) {
    EXPECT_TRUE(kill(nmap, 0) != 0 && errno == ESRCH) << "nmap " << nmap;
    EXPECT_TRUE(kill(helper, 0) != 0 && errno == ESRCH) << "nmap's child " << helper;
  }
  const std::string logText = dir.Read("scanner.log");
  EXPECT_TRUE(EndsWith(logText, " -- Waiting for communication thread to terminate.\n"))
      << logText.substr(logText.size() > 400 ? logText.size() - 400 : 0);
}

// A first run as a new user makes it: a mistyped key, no RootCert.pem, a
// network outside the lab nobody agreed to. The screen says each once, in
// words, with what to do; "report write" writes the reports on demand, and
// the reports, the device table and a summary come at exit even when the
// periodic writing is a day away.
TEST(TollardProgram, FirstRunTellsTheUserAndWritesReportsAtExit) {
  KV_REQUIRE_INPUT(geteuid() == 0, "root, for a network namespace");
  struct TCase {
    const char *Name;
    std::string Input;  // console input after the start; empty: SIGTERM
    bool WrittenOnDemand;
  };
  const TCase cases[] = {{"Signal", "", false}, {"ReportWriteThenQuit", "report write\nquit\n", true}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    ScratchDir dir;
    WriteStandInNmap(dir, "exit 0");
    std::string config = dir.Write("scanner.conf", "iface=lo\nlogfile=" + dir.Path +
                                                       "/scanner.log\nscan_threads=2\nhomenet=127.0.0.0/24\n"
                                                       "report_interval=86400\nclassification_server=127.0.0.1:1\n");
    TRunningProcess process = StartEngineInNamespace(dir, config, {"-a", "127.0.0.7"});
    ASSERT_GT(process.Pid, 0);
    // The device is classified with what is known while its scans wait.
    EXPECT_TRUE(WaitForText(dir, "scanner.log", "Classifying 127.0.0.7.", 30)) << dir.Read("scanner.log");
    if (c.Input.empty())
      kill(process.Pid, SIGTERM);
    else
      ASSERT_EQ(write(process.Stdin, c.Input.data(), c.Input.size()), static_cast<ssize_t>(c.Input.size()));
    TProcessResult result = FinishProcess(process, 60);
    EXPECT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitStatus, 0) << result.Stdout << result.Stderr;
    const std::string Lines[] = {
        "Warning: " + config + " line 4: unknown key \"homenet\", the line is ignored; did you mean \"home_net\"?\n",
        "Warning: active scanning of 127.0.0.0/8 is held: the engine only watches the traffic. Type \"scan "
        "confirm\" on the console to scan, or start with -y (or scan_without_asking=true in the configuration) for "
        "unattended runs.\n",
        "Error: RootCert.pem cannot be read (No such file or directory); it is expected at " +
            std::filesystem::canonical(dir.Path).string() +
            "/RootCert.pem. Devices are not classified until the certificate of the CA that signed the "
            "classification service's certificate is there.\n"};
    size_t at = 0;
    for (const std::string &line : Lines) {
      at = result.Stderr.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n---\n" << result.Stderr;
      if (at == std::string::npos)
        at = 0;
      EXPECT_EQ(result.Stderr.find(line, at + 1), std::string::npos) << "shown once: " << line;
    }
    EXPECT_NE(result.Stdout.find("Active scanning on lo, networks 127.0.0.0/8:\n"), std::string::npos) << result.Stdout;
    EXPECT_NE(result.Stdout.find("New device 127.0.0.7.\n"), std::string::npos) << result.Stdout;
    EXPECT_EQ(result.Stdout.find("Reports written to output/") != std::string::npos, c.WrittenOnDemand)
        << result.Stdout;
    const size_t summary = result.Stdout.find("\nRan ");
    ASSERT_NE(summary, std::string::npos) << result.Stdout;
    EXPECT_NE(result.Stdout.find("1 devices found, 0 classified", summary), std::string::npos) << result.Stdout;
    EXPECT_NE(result.Stdout.rfind("\n127.0.0.7 ", summary), std::string::npos) << "the table before the summary";
    EXPECT_NE(dir.Read("output/all_devices_list.csv").find("\n127.0.0.7,"), std::string::npos)
        << dir.Read("output/all_devices_list.csv");
    EXPECT_NE(dir.Read("output/devices.jsonl").find("\"ip\":\"127.0.0.7\""), std::string::npos)
        << dir.Read("output/devices.jsonl");
  }
}
