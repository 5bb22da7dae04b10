// The classification service down for longer than a command's retries and
// then back: the engine's periodic tasks ("RequeueCmds" and
// "ClassifyDevices") on a real scheduler are what classify the device in
// the end. The tasks' periods are made short for the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "analysis/AnalysisManager.h"
#include "classify/ClassifyDeviceCmd.h"
#include "classify/CommunicationThread.h"
#include "classify/TKelvaneBinding.h"
#include "config/AgentConfig.h"
#include "engine/SchedulerThread.h"
#include "scan/ScanThread.h"
#include "tests/analysis/AnalysisTestSupport.h"
#include "tests/classify/LoopbackPort.h"
#include "tests/classify/TestSoapServer.h"
#include "tests/common/LogCapture.h"

namespace {

using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()> &reached, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reached()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The engine's communication thread with plain-HTTP bindings to an endpoint
// the test moves: first a port nobody listens on, then the service.
class TMovableEndpointThread : public TCommunicationThread {
 public:
  explicit TMovableEndpointThread(std::string endpoint)
      : TCommunicationThread(nullptr), Endpoint(std::move(endpoint)) {}
  ~TMovableEndpointThread() override {
    Terminate();
    Join();
  }
  void MoveTo(const std::string &endpoint) {
    std::lock_guard<std::mutex> guard(Lock);
    Endpoint = endpoint;
  }

 protected:
  TKelvaneBinding *MakeBinding() override {
    TAgentConfig config;
    config.SetTestMode(true);
    auto *binding = new TKelvaneBinding(config);
    std::lock_guard<std::mutex> guard(Lock);
    binding->Endpoint = Endpoint;
    return binding;
  }

 private:
  std::mutex Lock;
  std::string Endpoint;
};

// The reports the scheduler writes land in a scratch working directory.
class TScratchWorkingDirectory {
 public:
  TScratchWorkingDirectory() : Previous(std::filesystem::current_path()) {
    char pattern[] = "/tmp/kelvane-recovery-XXXXXX";
    Directory = mkdtemp(pattern);
    std::filesystem::current_path(Directory);
  }
  ~TScratchWorkingDirectory() {
    std::filesystem::current_path(Previous);
    std::filesystem::remove_all(Directory);
  }

 private:
  std::filesystem::path Previous;
  std::string Directory;
};

TEST(ClassificationRecovery, ServiceDownThenUpEndsWithTheDeviceClassified) {
  TScratchWorkingDirectory scratch;
  TLogCapture log;
  TAgentConfig config;
  ConfigureHomeNetworks(config);
  config.SetNoDiscovery(true);  // no sweeps or switch scans on this scheduler
  std::unique_ptr<TAnalysisManager> owner = MakeManager(config, std::make_unique<TFixedInterface>());
  TAnalysisManager &manager = *owner;
  TNetworkDevice *device = manager.AddDeviceByIP(TIPAddress("198.18.1.30"));
  ASSERT_NE(device, nullptr);
  Drain(*manager.GetIssueQueue());  // its scans are not run here: none pending

  TTestSoapServer service(TTestSoapServer::Answering({{64, {{"vendor", "Acme"}, {"class", "camera"}}}}));
  TMovableEndpointThread communication("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/");
  manager.SetClassifyPoster([&communication](TNetworkDevice *classified) {
    communication.PostCommand(std::make_unique<TClassifyDeviceCmd>(classified));
  });
  ASSERT_EQ(communication.Start(), 0);

  TScanRequestQueue requests;
  TScanThreadSlots scanThreads;
  std::mutex scanThreadsLock;
  TSchedulerLinks links;
  links.Config = &config;
  links.RequestQueue = &requests;
  links.ScanThreads = &scanThreads;
  links.ScanThreadsLock = &scanThreadsLock;
  links.Devices = manager.GetDeviceManager();
  links.Plan = &manager.GetScanPlan();
  links.RequeueCommands = [&communication] { communication.RequeueCommands(); };
  TSchedulerThread scheduler(std::move(links));
  // As the engine registers it; like every task it runs once at the start.
  scheduler.AddTask("ClassifyDevices", 900, [&manager](int) { manager.ClassifyWaitingDevices(); });
  scheduler.SetTaskPeriod("RequeueCmds", 0);  // each pass, about once a second
  ASSERT_EQ(scheduler.Start(), 0);

  // Down: the one command is executed five times and dropped.
  const std::string attempt = "Classifying 198.18.1.30.\n";
  EXPECT_TRUE(WaitUntil([&] { return log.Count(attempt) >= TCommunicationThread::MaxExecutions; })) << log.Text();
  EXPECT_TRUE(
      WaitUntil([&] { return communication.GetFailedCount() == 0 && communication.GetCommandQueue().IsEmpty(); }));
  std::this_thread::sleep_for(3s);  // a few more requeue passes: nothing is left to retry
  EXPECT_EQ(log.Count(attempt), static_cast<size_t>(TCommunicationThread::MaxExecutions)) << log.Text();
  EXPECT_EQ(device->GetClassificationCount(), 0u);

  // Up again: only the periodic classification sends the device anew.
  communication.MoveTo(service.HttpUrl());
  scheduler.SetTaskPeriod("ClassifyDevices", 0);
  EXPECT_TRUE(WaitUntil([&] { return device->GetClassificationCount() > 0; })) << log.Text();
  EXPECT_EQ(device->GetClass(), "camera");
  // Classified devices are not sent again by the later runs.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(service.RequestCount(), 1);

  scheduler.Terminate();
  EXPECT_EQ(scheduler.Join(), 0);
  communication.Terminate();
  EXPECT_EQ(communication.Join(), 0);
}

}  // namespace
