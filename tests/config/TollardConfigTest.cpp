// The tollard program with configuration files and the interface choice,
// run inside this test's private network namespace, whose lab interfaces are
// the only ones the engine can see.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/common/AdapterLab.h"
#include "tests/common/ProcessRunner.h"

using adapterlab::DeviceNumber;

namespace {

// Registered at static initialisation, so gtest sets up the lab network namespace before any test
// here runs. gtest owns the environment object and deletes it.
const auto *const Lab = ::testing::AddGlobalTestEnvironment(new adapterlab::TLabEnvironment);

// The program under test, taken from the TOLLARD_PATH macro.
const std::string Tollard = TOLLARD_PATH;

// A scratch directory that is also the working directory of the test (and
// so of the program, whose default log "scanner.log" lands there).
class TScratchDir {
 public:
  // mkdtemp fills in the XXXXXX of the pattern and creates the directory. The previous working
  // directory is kept, falling back to "/" when getcwd fails, so the destructor can go back there.
  TScratchDir() {
    char pattern[] = "/tmp/kv-config-run-XXXXXX";
    Path = mkdtemp(pattern);
    char previous[4096];
    Previous = getcwd(previous, sizeof previous) != nullptr ? previous : "/";
    // chdir changes the working directory of the whole test process, so each child started while
    // this object lives writes its relative files, such as the default log, inside this directory.
    EXPECT_EQ(chdir(Path.c_str()), 0);
  }
  // Leaves the directory before deleting it, so the process is not left in a removed working
  // directory.
  ~TScratchDir() {
    (void)chdir(Previous.c_str());
    (void)system(("rm -rf '" + Path + "'").c_str());
  }
  std::string Write(const std::string &name, const std::string &text) const {
    // The temporary ofstream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(Path + "/" + name) << text;
    return Path + "/" + name;
  }
  // Gives an empty string while the file does not exist yet; WaitForLine relies on that when
  // polling a log the program has not created.
  std::string Read(const std::string &name) const {
    std::ifstream in(Path + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const std::string &name) const { return access((Path + "/" + name).c_str(), F_OK) == 0; }

  std::string Path;

 private:
  std::string Previous;
};

bool EndsWith(const std::string &text, const std::string &tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Waits (at most 30 s) until the file in the directory holds the text.
bool WaitForLine(const TScratchDir &dir, const std::string &file, const std::string &text) {
  // Polls every 50 ms. The deadline is checked only after a failed read, so a text found on the
  // last poll still counts.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Contains(dir.Read(file), text)) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Stops a running engine the way a user's Ctrl-C does.
TProcessResult Stop(TRunningProcess &process) {
  kill(process.Pid, SIGTERM);
  // The 60 passed to FinishProcess is the same limit the RunProcess calls here use.
  return FinishProcess(process, 60);
}

TEST(TollardConfig, BadLineEndsTheRunBeforeAnyThread) {
  struct TCase {
    const char *BadLine;
    const char *Message;
  };
  const TCase Cases[] = {
      {"bw_limit=fast", "Value for bw_limit should be a number."},
      {"===", "Improperly formed configuration directive: ==="},
      {"subnet=198.18.0.0/15:2:0", "Improperly formed \"subnet\" entry."},
      {"debug=0X80", "Value for debug should be a number."},
      {"proxy_port=65536", "Value for proxy_port should be between 0 and 65536."},
  };
  // Each case gets its own scratch directory, so each run's scanner.log and engine.log start
  // empty.
  for (const TCase &entry : Cases) {
    SCOPED_TRACE(entry.BadLine);
    TScratchDir dir;
    std::string config = dir.Write(
        "scanner.conf", std::string("scan_threads=4\n") + entry.BadLine + "\niface=kvc4\nlogfile=engine.log\n");
    TProcessResult result = RunProcess({Tollard, "-p", "-c", config}, "", 60);
    EXPECT_NE(result.ExitStatus, 0);
    // The line at fault for the user, then the error that ends the run.
    std::string message = entry.Message;
    if (message.back() == '.')
      message.pop_back();
    EXPECT_EQ(result.Stderr, "Parsing configuration from " + config + ".\nSetting number of scan threads to 4.\n" +
                                 "Error: " + config + " line 2: " + message +
                                 ". Correct the line and start again.\nError: " + entry.Message + "\n");
    EXPECT_EQ(result.Stdout.find("Error"), std::string::npos) << result.Stdout;
    // The run stops before the logfile line is read, so the startup line is only in the default
    // scanner.log.
    std::string log = dir.Read("scanner.log");
    EXPECT_TRUE(Contains(log, " -- Starting Tollard 2.5.0.12602.\n")) << log;
    EXPECT_FALSE(Contains(log + result.Stdout, "started")) << log << result.Stdout;
    EXPECT_FALSE(dir.Exists("engine.log")) << "the configured log is opened only after loading";
  }
}

TEST(TollardConfig, MissingInterfaceEndsTheRun) {
  TScratchDir dir;
  // kvc6 is not an interface the engine can see in the lab namespace; the list test below checks
  // that it is not listed.
  std::string config = dir.Write("scanner.conf", "iface=kvc6\n");
  TProcessResult result = RunProcess({Tollard, "-p", "-c", config}, "", 60);
  EXPECT_NE(result.ExitStatus, 0);
  EXPECT_TRUE(EndsWith(result.Stderr, "Error: Unable to find the specified interface: kvc6\n")) << result.Stderr;
  EXPECT_FALSE(Contains(dir.Read("scanner.log"), "started"));
}

TEST(TollardConfig, UnknownKeyIsReportedAndTheEngineStarts) {
  TScratchDir dir;
  std::string config = dir.Write("scanner.conf", "colour=red\niface=kvc4\nlogfile=engine.log\nscan_threads=1\n");
  TRunningProcess process = StartProcess({Tollard, "-p", "-c", config});
  // The process is started without waiting for it to end; it runs until Stop sends it SIGTERM.
  ASSERT_GT(process.Pid, 0);
  // Stopped only once every thread runs and the stop signals are handled.
  bool started = WaitForLine(dir, "engine.log", "Scan scheduler thread has started.\n");
  // Stop comes before the ASSERT, so the child is stopped even when the start line never appeared
  // within the wait.
  TProcessResult result = Stop(process);
  ASSERT_TRUE(started) << dir.Read("scanner.log") << dir.Read("engine.log") << result.Stdout;
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitStatus, 0) << result.Stdout;
  // The logged text is matched exactly as the program writes it.
  EXPECT_TRUE(Contains(dir.Read("scanner.log"), " -- ERROR: Unknown configuratoin directive: colour.\n"))
      << dir.Read("scanner.log");
  std::string engineLog = dir.Read("engine.log");
  EXPECT_TRUE(Contains(engineLog, " -- Tollard 2.5.0.12602 is starting.\n")) << engineLog;
  // The unknown key for the user; kvc4's network (198.18.10.0/24) is not the
  // lab's own, so its scanning waits for a yes nobody can give here.
  EXPECT_EQ(result.Stderr, "Parsing configuration from " + config +
                               ".\nSetting log file to engine.log.\nSetting number of scan threads to 1.\n"
                               "Setting scanning interface to kvc4.\n"
                               "Warning: " +
                               config +
                               " line 1: unknown key \"colour\", the line is ignored\n"
                               "Warning: active scanning of 198.18.10.0/24 is held: the engine only watches the "
                               "traffic. Type \"scan confirm\" on the console to scan, or start with -y (or "
                               "scan_without_asking=true in the configuration) for unattended runs.\n");
  EXPECT_NE(result.Stdout.find("Active scanning on kvc4, networks 198.18.10.0/24:\n"), std::string::npos)
      << result.Stdout;
}

TEST(TollardConfig, ListOptionPrintsTheNumberedInterfaces) {
  TScratchDir dir;
  // Runs in a scratch directory even though no configuration is written, so any default log file
  // lands there.
  TProcessResult result = RunProcess({Tollard, "-l"}, "", 60);
  EXPECT_EQ(result.ExitStatus, 0);
  // DeviceNumber gives the number each lab interface must be listed under, in the form "N. name
  // (No description available)".
  for (const char *name : {"kvc4", "kvc2", "kvtun", "kvz"})
    EXPECT_TRUE(Contains(result.Stdout,
                         "\n" + std::to_string(DeviceNumber(name)) + ". " + name + " (No description available)\n"))
        << name << "\n"
        << result.Stdout;
  EXPECT_FALSE(Contains(result.Stdout, "kvc6")) << result.Stdout;
  // Listing the interfaces starts none of the engine's threads.
  EXPECT_FALSE(Contains(result.Stdout, "started")) << result.Stdout;
}

TEST(TollardConfig, WithoutInterfaceTheUserChoosesOne) {
  TScratchDir dir;
  std::string config = dir.Write("scanner.conf", "logfile=engine.log\nscan_threads=1\n");
  TRunningProcess process = StartProcess({Tollard, "-p", "-c", config});
  ASSERT_GT(process.Pid, 0);
  // "0" is rejected, and so is "kvc4", because the prompt takes a number and not a name. Only the
  // third answer, kvc4's number, is accepted, so the prompt appears three times with two "Invalid
  // selection." lines between.
  std::string answers = "0\nkvc4\n" + std::to_string(DeviceNumber("kvc4")) + "\n";
  ASSERT_EQ(write(process.Stdin, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  // Stopped only once every thread runs and the stop signals are handled.
  bool started = WaitForLine(dir, "engine.log", "Scan scheduler thread has started.\n");
  TProcessResult result = Stop(process);
  ASSERT_TRUE(started) << result.Stdout;
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_TRUE(Contains(result.Stdout, "No interface specified.  The interfaces on this computer are:\n"))
      << result.Stdout;
  const std::string Prompt = "\nEnter the number of the interface to use: ";
  EXPECT_TRUE(Contains(result.Stdout, Prompt + "Invalid selection.\n" + Prompt + "Invalid selection.\n" + Prompt))
      << result.Stdout;
  // Starting without an interface is also logged as an error, even though the run goes on after
  // the choice.
  EXPECT_TRUE(Contains(dir.Read("scanner.log"), " -- ERROR: No interface specified\n"));
  EXPECT_TRUE(Contains(dir.Read("engine.log"), "Tollard 2.5.0.12602 is starting.\n"));
}

TEST(TollardConfig, EndOfInputInTheChoiceCannotContinue) {
  TScratchDir dir;
  std::string config = dir.Write("scanner.conf", "logfile=engine.log\n");
  // After the one invalid "0" the input ends, so the prompt is left unanswered and the run ends
  // with "Unable to continue". The configured engine.log is never created.
  TProcessResult result = RunProcess({Tollard, "-p", "-c", config}, "0\n", 60);
  EXPECT_NE(result.ExitStatus, 0);
  EXPECT_TRUE(EndsWith(result.Stdout, "Invalid selection.\n\nEnter the number of the interface to use: "))
      << result.Stdout;
  EXPECT_TRUE(EndsWith(result.Stderr, "Error: Unable to continue\n")) << result.Stderr;
  EXPECT_FALSE(dir.Exists("engine.log"));
}

}  // namespace
