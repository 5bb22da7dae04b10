// The console program: options, usage, exit codes, and an orderly start and
// stop inside a network namespace of its own (only its loopback interface).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/common/ProcessRunner.h"
#include "tests/common/SharedData.h"

namespace {

const std::string UsageText =
    "Tollard -- the autonomous network device identification tool\n\n"
    "Usage: Tollard [options]\n\n"
    "\t-c <filename>\tRead the configuration from a file\n"
    "\t-a <IP address>\tActively scan the specified IP address\n"
    "\t-p\tDon't perform automatic device discovery\n"
    "\t-l\t\tList available network adapters\n"
    "\t-h\t\tPrint this help message\n";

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
  const TCase cases[] = {
      {{"-r", "x"}, "Unhandled option: -r\n"},  // accepted by the option string, still unhandled
      {{"-x"}, "Unhandled option: -x\n"},
      {{"-c"}, "Unhandled option: -c\n"},  // its file name is missing
  };
  for (const TCase &c : cases) {
    std::vector<std::string> argv = {TOLLARD_PATH};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ScratchDir dir;
    TProcessResult result = RunProcess(argv, "", 60, dir.Path);
    EXPECT_NE(result.ExitStatus, 0) << c.message;
    EXPECT_EQ(result.Stderr, c.message);
    EXPECT_TRUE(EndsWith(result.Stdout, UsageText)) << result.Stdout;
  }
}

TEST(TollardProgram, EngineFailurePrintsErrorAndFails) {
  ScratchDir dir;
  TProcessResult result = RunProcess({TOLLARD_PATH, "-c", dir.Path + "/missing.conf"}, "", 60, dir.Path);
  EXPECT_NE(result.ExitStatus, 0);
  EXPECT_TRUE(EndsWith(result.Stdout, "Error: Couldn't open " + dir.Path + "/missing.conf\n")) << result.Stdout;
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
      {"unshare", "--net", "sh", "-c", "ip link set lo up && exec \"$0\" -c \"$1\"", TOLLARD_PATH, config},
      dir.Path);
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
      {"enable_cli=false\n", "",
       "CLI DISABLED. Enable it in the configuration file using \"enable_cli=true\".\n"},
  };
  for (const TCase &c : cases) {
    ScratchDir dir;
    std::string config = dir.Write("scanner.conf", "iface=lo\nlogfile=" + dir.Path + "/scanner.log\nscan_threads=1\n" +
                                                       c.settings);
    TRunningProcess process = StartProcess(
        {"unshare", "--net", "sh", "-c", "ip link set lo up && exec \"$0\" -c \"$1\"", TOLLARD_PATH, config},
        dir.Path);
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
