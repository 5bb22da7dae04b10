// The communication thread: order of execution, retries through
// RequeueCommands, the limit of five executions, what happens to commands at
// shutdown, and the feedback operations.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestSoapServer.h"
#include "LoopbackPort.h"
#include "analysis/AnalysisManager.h"
#include "classify/ClassifyDeviceCmd.h"
#include "classify/CommunicationThread.h"
#include "classify/Feedback.h"
#include "classify/TKelvaneBinding.h"
#include "config/AgentConfig.h"
#include "devices/NetworkDevice.h"
#include "tests/common/LogCapture.h"

namespace {

using namespace std::chrono_literals;
constexpr auto Patience = 20s;  // every wait of these tests is bounded

// Waits for a state that another thread reaches without telling us.
bool WaitUntil(const std::function<bool()> &reached, std::chrono::milliseconds limit = Patience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The predicate is checked before the deadline, so a state that is already reached returns true
  // at once, even with a zero limit. Callers wrap the result in ASSERT_TRUE so that a timeout
  // stops the test there.
  while (!reached()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    // Polling every 5 ms keeps the loop cheap and adds at most that much delay after the state is
    // reached.
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// What the test commands did, shared with the test body.
class TCommandLog {
 public:
  // Appends under the lock and wakes every waiter. One condition variable serves
  // WaitForExecutions, WaitForDeletion and Hold, so each of them re-checks its own predicate on
  // every change.
  void Executed(const std::string &name) {
    std::lock_guard<std::mutex> guard(Lock);
    Executions.push_back(name);
    Changed.notify_all();
  }
  // Called from command destructors, so a name lands in Gone when the command is freed, not when
  // it finishes executing.
  void Deleted(const std::string &name) {
    std::lock_guard<std::mutex> guard(Lock);
    Gone.insert(name);
    Changed.notify_all();
  }
  // Counts are cumulative over the whole test: a command run twice adds two entries, which is how
  // retries are observed. Returns false after Patience instead of blocking forever.
  bool WaitForExecutions(size_t count) {
    std::unique_lock<std::mutex> guard(Lock);
    return Changed.wait_for(guard, Patience, [&] { return Executions.size() >= count; });
  }
  bool WaitForDeletion(const std::string &name) {
    std::unique_lock<std::mutex> guard(Lock);
    return Changed.wait_for(guard, Patience, [&] { return Gone.count(name) > 0; });
  }
  // Returns a copy, so the caller compares it without the lock while a worker may still append.
  std::vector<std::string> GetExecutions() {
    std::lock_guard<std::mutex> guard(Lock);
    return Executions;
  }
  bool IsDeleted(const std::string &name) {
    std::lock_guard<std::mutex> guard(Lock);
    return Gone.count(name) > 0;
  }
  // Holds an executing command until Release.
  void Hold() {
    // Blocks the executing worker until Release. The wait still ends after Patience, so a test
    // that fails before calling Release does not leave Join in the destructor stuck.
    std::unique_lock<std::mutex> guard(Lock);
    Changed.wait_for(guard, Patience, [&] { return Released; });
  }
  // Released is never reset, so any Hold after this returns at once; one log supports one held
  // execution.
  void Release() {
    std::lock_guard<std::mutex> guard(Lock);
    Released = true;
    Changed.notify_all();
  }

 private:
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Executions;
  std::set<std::string> Gone;
  bool Released = false;
};

// A server command whose outcome is fixed by Result. The tests pass 0 for a command that succeeds
// and -1 or 7 for one that fails, and the destructor reports when the thread frees it.
class TRecordingCmd : public TServerCmd {
 public:
  TRecordingCmd(std::string name, TCommandLog &log, int result, bool hold = false)
      : Name(std::move(name)), Log(log), Result(result), HoldFirst(hold) {}
  ~TRecordingCmd() override { Log.Deleted(Name); }

  int Execute(TKelvaneBinding &binding) override {
    // The base Execute runs first, as for a real command, before the run is recorded.
    TServerCmd::Execute(binding);
    Log.Executed(Name);
    // Only the first execution holds. This keeps A running while B and C are posted, which fixes
    // the order the first test checks.
    if (HoldFirst && Attempts == 1)
      Log.Hold();
    return Result;
  }

 private:
  std::string Name;
  TCommandLog &Log;
  int Result;
  bool HoldFirst;
};

// A classify command that reports its executions and its end.
class TWatchedClassifyCmd : public TClassifyDeviceCmd {
 public:
  TWatchedClassifyCmd(TNetworkDevice *device, TCommandLog &log) : TClassifyDeviceCmd(device), Log(log) {}
  ~TWatchedClassifyCmd() override { Log.Deleted("classify"); }
  // The real classification runs first, so the log entry is written only after the service call
  // has returned, whatever its result.
  int Execute(TKelvaneBinding &binding) override {
    int result = TClassifyDeviceCmd::Execute(binding);
    Log.Executed("classify");
    return result;
  }

 private:
  TCommandLog &Log;
};

// Bindings in test mode, pointed at an endpoint of the test.
class TTestCommunicationThread : public TCommunicationThread {
 public:
  explicit TTestCommunicationThread(std::string endpoint = "http://127.0.0.1:9/")
      : TCommunicationThread(nullptr), Endpoint(std::move(endpoint)) {}
  // Stops and joins while the derived part still exists, since the worker calls the overridden
  // MakeBinding and must not do so during destruction.
  ~TTestCommunicationThread() override {
    Terminate();
    Join();
  }

 protected:
  // Each call builds a fresh binding from a default configuration in test mode. Endpoint is
  // assigned afterwards and replaces the endpoint that test mode chose.
  TKelvaneBinding *MakeBinding() override {
    TAgentConfig config;
    config.SetTestMode(true);
    auto *binding = new TKelvaneBinding(config);
    binding->Endpoint = Endpoint;
    return binding;
  }

 private:
  std::string Endpoint;
};

// In the first half A fails while held, and B and C succeed. In the second half the thread is
// stopped, D is posted and A requeued behind it, and a successor thread runs D, then A.
TEST(CommunicationThreadTest, CommandsRunInPostingOrderAndRequeuedOnesJoinBehind) {
  TLogCapture log;
  TCommandLog commands;
  TTestCommunicationThread thread;
  ASSERT_EQ(thread.Start(), 0);
  thread.PostCommand(std::make_unique<TRecordingCmd>("A", commands, -1, true));  // fails, held while B and C arrive
  // Waiting for A's first execution ensures the worker has taken A before B and C are posted.
  ASSERT_TRUE(commands.WaitForExecutions(1));
  thread.PostCommand(std::make_unique<TRecordingCmd>("B", commands, 0));
  thread.PostCommand(std::make_unique<TRecordingCmd>("C", commands, 0));
  commands.Release();
  // C finishes last, so its deletion means B has been run as well.
  ASSERT_TRUE(commands.WaitForDeletion("C"));
  EXPECT_EQ(commands.GetExecutions(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(commands.IsDeleted("B")) << "a command that succeeded is deleted";
  // The failed count changes after Execute returns, so it is polled rather than read once.
  ASSERT_TRUE(WaitUntil([&] { return thread.GetFailedCount() == 1; }));
  EXPECT_FALSE(commands.IsDeleted("A")) << "a failed command is kept";

  // Stop the thread so that the queue can be filled before anything runs.
  thread.Terminate();
  // From here no worker takes commands, so the post below only queues D.
  ASSERT_EQ(thread.Join(), 0);
  thread.PostCommand(std::make_unique<TRecordingCmd>("D", commands, 0));
  // Moves the failed A behind D and empties the failed list; the queue size of 2 counts D and A.
  thread.RequeueCommands();
  EXPECT_EQ(thread.GetFailedCount(), 0u);
  EXPECT_EQ(thread.GetCommandQueue().Size(), 2u);
  TTestCommunicationThread successor;  // takes over the queued commands in order
  // Get yields an empty optional once the queue is drained, which ends the loop. Commands are
  // moved front to back, so their order is kept.
  while (std::optional<std::unique_ptr<TServerCmd>> cmd = thread.GetCommandQueue().Get())
    successor.GetCommandQueue().Put(std::move(*cmd));
  ASSERT_EQ(successor.Start(), 0);
  // Five in all: the three first-half runs, then D and A's second run.
  ASSERT_TRUE(commands.WaitForExecutions(5));
  EXPECT_EQ(commands.GetExecutions(), (std::vector<std::string>{"A", "B", "C", "D", "A"}));
}

// After each failure the command waits in the failed list until RequeueCommands. The requeue after
// the fifth failure deletes it instead of queueing it again.
TEST(CommunicationThreadTest, FailingCommandRunsFiveTimesThenIsDeletedUnexecuted) {
  TLogCapture log;
  TCommandLog commands;
  TTestCommunicationThread thread;
  ASSERT_EQ(thread.Start(), 0);
  thread.PostCommand(std::make_unique<TRecordingCmd>("X", commands, 7));
  // Each round waits for both the run and the recorded failure, so each requeue finds the command
  // in the failed list.
  for (size_t execution = 1; execution <= 5; ++execution) {
    ASSERT_TRUE(commands.WaitForExecutions(execution));
    ASSERT_TRUE(WaitUntil([&] { return thread.GetFailedCount() == 1; }));
    thread.RequeueCommands();  // as the scheduler's "RequeueCmds" does
  }
  ASSERT_TRUE(commands.WaitForDeletion("X"));
  EXPECT_EQ(commands.GetExecutions().size(), 5u) << "no sixth execution";
  EXPECT_EQ(thread.GetFailedCount(), 0u);
}

// Uses the base thread with a real configuration, so the binding comes from classification_server
// and every connect is refused.
TEST(CommunicationThreadTest, UnreachableServiceGivesFiveExecutionsThenTheCommandGoes) {
  TLogCapture log;
  TCommandLog commands;
  TNetworkDevice device(TIPAddress("198.18.2.1"), false);
  // The engine's own bindings, from the configuration, to a port nobody listens on.
  TAgentConfig config;
  config.ParseLine("classification_server=127.0.0.1:" + std::to_string(ClosedPort()));
  TCommunicationThread thread(&config);
  ASSERT_EQ(thread.Start(), 0);
  thread.PostCommand(std::make_unique<TWatchedClassifyCmd>(&device, commands));
  for (size_t execution = 1; execution <= 5; ++execution) {
    ASSERT_TRUE(commands.WaitForExecutions(execution));
    ASSERT_TRUE(WaitUntil([&] { return thread.GetFailedCount() == 1; }));
    thread.RequeueCommands();
  }
  ASSERT_TRUE(commands.WaitForDeletion("classify"));
  EXPECT_EQ(commands.GetExecutions().size(), 5u);
  // Each of the five executions logs one Classifying line and one error line, so both counts equal
  // the execution count.
  EXPECT_EQ(log.Count("Classifying 198.18.2.1.\n"), 5u) << log.Text();
  EXPECT_EQ(log.Count("ERROR: Error talking to classification server: SOAP 1.1 fault: SOAP-ENV:Server [no subcode] "
                      "\"Connection refused\" Detail: connect failed in tcp_connect()\n"),
            5u)
      << log.Text();
}

// The server faults first, giving one failure. The handler is then swapped to a real answer, and
// the requeued command succeeds on its second run and updates the device.
TEST(CommunicationThreadTest, FaultIsRetriedUntilTheServiceAnswers) {
  TLogCapture log;
  TCommandLog commands;
  // The fault is a client fault carrying the given string and detail, as the expected log text
  // below shows.
  TTestSoapServer server(TTestSoapServer::Faulting("busy", "try later"));
  TNetworkDevice device(TIPAddress("198.18.2.2"), false);
  TTestCommunicationThread thread(server.HttpUrl());
  ASSERT_EQ(thread.Start(), 0);
  thread.PostCommand(std::make_unique<TWatchedClassifyCmd>(&device, commands));
  ASSERT_TRUE(commands.WaitForExecutions(1));
  ASSERT_TRUE(WaitUntil([&] { return thread.GetFailedCount() == 1; }));
  EXPECT_EQ(log.Count("ERROR: Error talking to classification server: SOAP 1.1 fault: SOAP-ENV:Client [no subcode] "
                      "\"busy\" Detail: try later\n"),
            1u)
      << log.Text();
  // The handler changes before the requeue, so the second execution can only see the answering
  // handler.
  server.SetHandler(TTestSoapServer::Answering({{64, {{"vendor", "Acme"}, {"class", "camera"}}}}));
  thread.RequeueCommands();
  ASSERT_TRUE(commands.WaitForDeletion("classify"));
  EXPECT_EQ(commands.GetExecutions().size(), 2u);
  // Success both stores the returned class on the device and deletes the command, leaving nothing
  // failed.
  EXPECT_EQ(device.GetClass(), "camera");
  EXPECT_EQ(thread.GetFailedCount(), 0u);
}

// The thread stops before the two posts, so queued1 and queued2 are never run. Leaving the block
// destroys the thread, which must free the failed command and both queued ones.
TEST(CommunicationThreadTest, ShutdownDeletesQueuedAndFailedCommandsWithoutRunningThem) {
  TLogCapture log;
  TCommandLog commands;
  {
    TTestCommunicationThread thread;
    ASSERT_EQ(thread.Start(), 0);
    thread.PostCommand(std::make_unique<TRecordingCmd>("failed", commands, -1));
    ASSERT_TRUE(commands.WaitForExecutions(1));
    ASSERT_TRUE(WaitUntil([&] { return thread.GetFailedCount() == 1; }));
    thread.Terminate();
    ASSERT_EQ(thread.Join(), 0);
    thread.PostCommand(std::make_unique<TRecordingCmd>("queued1", commands, 0));
    thread.PostCommand(std::make_unique<TRecordingCmd>("queued2", commands, 0));
  }
  // Deletion is checked only after the scope, since the thread's destruction is what frees these
  // commands.
  for (const char *name : {"failed", "queued1", "queued2"})
    EXPECT_TRUE(commands.IsDeleted(name)) << name;
  EXPECT_EQ(commands.GetExecutions(), (std::vector<std::string>{"failed"}));
}

TEST(CommunicationThreadTest, IdleThreadStopsWithinItsWait) {
  TTestCommunicationThread thread;
  ASSERT_EQ(thread.Start(), 0);
  // The sleep lets the worker block in its idle wait, so the timing measures how quickly Terminate
  // ends that wait.
  std::this_thread::sleep_for(100ms);  // let it reach its wait
  const auto start = std::chrono::steady_clock::now();
  thread.Terminate();
  ASSERT_EQ(thread.Join(), 0);
  // Six seconds is the upper limit for Terminate plus Join from the idle state.
  EXPECT_LE(std::chrono::steady_clock::now() - start, 6s);
}

TEST(CommunicationThreadTest, NullCommandIsIgnored) {
  TLogCapture log;
  TCommandLog commands;
  TTestCommunicationThread thread;
  // Posting before Start shows the null is dropped at post time, not later by the worker.
  thread.PostCommand(nullptr);
  EXPECT_TRUE(thread.GetCommandQueue().IsEmpty());
  thread.PostCommand(std::make_unique<TRecordingCmd>("after", commands, 0));
  ASSERT_EQ(thread.Start(), 0);
  // A real command posted after the null still runs and is freed.
  ASSERT_TRUE(commands.WaitForDeletion("after"));
}

// A thread whose bindings can never be made (a configuration that names no
// usable service, a TLS set-up that fails before any connection).
class TBrokenBindingThread : public TCommunicationThread {
 public:
  TBrokenBindingThread() : TCommunicationThread(nullptr) {}
  ~TBrokenBindingThread() override {
    Terminate();
    Join();
  }

 protected:
  // Throws on every call, so no command ever gets a binding and its Execute is never reached.
  TKelvaneBinding *MakeBinding() override { throw std::runtime_error("Unable to prepare SSL"); }
};

// Bug guarded: a failure to make the binding put the command back with no
// attempt counted (attempts grow only inside Execute), so it was retried
// every minute for as long as the engine ran. Each such try now counts, and
// the command goes after the retry limit, as one that failed does.
TEST(CommunicationThreadTest, CommandWhoseBindingCannotBeMadeGoesAfterTheRetryLimit) {
  TLogCapture log;
  TCommandLog commands;
  TBrokenBindingThread thread;
  ASSERT_EQ(thread.Start(), 0);
  thread.PostCommand(std::make_unique<TRecordingCmd>("unsendable", commands, 0));
  // Each round waits for the binding failure to put the command in the failed list once, then
  // sends it back. There are MaxExecutions rounds in all.
  for (int attempt = 1; attempt <= TCommunicationThread::MaxExecutions; ++attempt) {
    ASSERT_TRUE(WaitUntil([&] { return thread.GetFailedCount() == 1; })) << "attempt " << attempt;
    thread.RequeueCommands();  // as the scheduler's "RequeueCmds" does
  }
  ASSERT_TRUE(commands.WaitForDeletion("unsendable")) << "dropped after the limit";
  EXPECT_EQ(thread.GetFailedCount(), 0u);
  EXPECT_TRUE(commands.GetExecutions().empty()) << "never executed: no binding";
  // One error line is logged per attempt, so the count equals MaxExecutions.
  EXPECT_EQ(log.Count("ERROR: Server command failed: Unable to prepare SSL\n"),
            static_cast<size_t>(TCommunicationThread::MaxExecutions))
      << log.Text();
}

// Collects every value stored under name. A single entry proves that a later feedback replaced the
// earlier value rather than adding to it.
std::vector<std::string> EvidenceTexts(const TNetworkDevice &device, const std::string &name) {
  std::vector<std::string> texts;
  for (const auto &[key, value] : device.GetEvidence())
    if (key == name)
      texts.push_back(value.GetString());
  return texts;
}

// The walk's index runs the other way from position, so position 0 maps to At(Size-1). Returns
// nullptr when position is out of range or when the entry is not a classify command, through
// dynamic_cast.
TClassifyDeviceCmd *QueuedClassifyCommand(TCommunicationThread &thread, size_t position) {
  TCommunicationThread::TCommandQueue::TWalk walk(thread.GetCommandQueue());
  if (position >= walk.Size())
    return nullptr;
  return dynamic_cast<TClassifyDeviceCmd *>(walk.At(walk.Size() - 1 - position).get());
}

TEST(FeedbackTest, FeedbackBecomesEvidenceAndQueuesAClassification) {
  TNetworkDevice device(TIPAddress("198.18.2.4"), false);
  // The engine thread is never started, so posted commands stay queued where the test can inspect
  // them.
  TCommunicationThread engineThread(nullptr);
  TAgentConfig config;
  TAnalysisManager::TSettings settings;
  settings.Config = &config;
  TAnalysisManager engine(std::move(settings));
  // Each classification the engine asks for becomes one queued command on engineThread.
  engine.SetClassifyPoster([&engineThread](TNetworkDevice *classified) {
    engineThread.PostCommand(std::make_unique<TClassifyDeviceCmd>(classified));
  });
  SendFeedback(engine, &device, "Acme", "Model 1");
  SendFeedback(engine, &device, "Brand", "Model 2");
  // Only the second call's vendor and model remain.
  EXPECT_EQ(EvidenceTexts(device, "actual_vendor"), (std::vector<std::string>{"Brand"}));
  EXPECT_EQ(EvidenceTexts(device, "actual_model"), (std::vector<std::string>{"Model 2"}));
  SendCorrectFeedback(engine, &device);
  EXPECT_EQ(EvidenceTexts(device, "classification_feedback"), (std::vector<std::string>{"correct"}));
  ASSERT_EQ(engineThread.GetCommandQueue().Size(), 3u) << "one classification per feedback";
  for (size_t position = 0; position < 3; ++position) {
    TClassifyDeviceCmd *command = QueuedClassifyCommand(engineThread, position);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->GetDevice(), &device);
    // Zero attempts shows that none of the queued commands was executed.
    EXPECT_EQ(command->GetAttempts(), 0);
  }
}

}  // namespace
