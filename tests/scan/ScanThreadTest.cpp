// The scanning thread: running requests, posting results, surviving failing
// probes, and a kill that leaves nothing behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "capture/SniffThread.h"
#include "devices/NetworkDevice.h"
#include "scan/CancellationWindow.h"
#include "scan/ChildProcess.h"
#include "capture/PacketQueueRegistration.h"
#include "scan/ScanNMAP.h"
#include "scan/ScanResult.h"
#include "scan/ScanSNMP.h"
#include "scan/ScanService.h"
#include "scan/ScanTelnet.h"
#include "scan/ScanThread.h"
#include "scan/ScanUDP.h"
#include "scan/SocketGuard.h"
#include "tests/common/LoopbackSocket.h"

namespace {

const TIPAddress ProbedAddress("198.18.1.20");
const TIPAddress Loopback("127.0.0.1");

// Waits (bounded) until done() holds.
bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

size_t OpenDescriptorCount() {
  size_t count = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Stops thread without waiting out its idle wait on the queue.
void Stop(TScanThread &thread, TScanRequestQueue &queue) {
  thread.Terminate();
  queue.GetCondition()->Broadcast();
  thread.Join();
}

bool ProcessExists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// A request whose behaviour the test chooses.
class TFakeRequest : public TScanRequest {
 public:
  enum class TOutcome { Result, Null, Throw, Block, StepUntilStopped };
  // StepUntilStopped ends by itself after this long, with a result.
  static constexpr std::chrono::seconds LongestStepping{10};

  TFakeRequest(TOutcome outcome, TScanResultQueue *replyQueue, std::atomic<int> &deletions)
      : TScanRequest(ProbedAddress, replyQueue), Outcome(outcome), Deletions(deletions) {}
  ~TFakeRequest() override { ++Deletions; }

  const char *GetName() const override { return "SCAN_TCP_PORTS"; }
  std::string GetDescription() const override { return DescribeTarget("Pretending to scan "); }
  int32_t GetType() const override { return SCAN_TCP_PORTS; }
  std::unique_ptr<TScanResult> Run(TScanThread *thread) override {
    switch (Outcome) {
      case TOutcome::Result: return std::make_unique<TScanResult>(Target);
      case TOutcome::Null: return nullptr;
      case TOutcome::Throw: throw std::runtime_error("No IP address found for interface: kv0");
      case TOutcome::Block:
        Running.store(true);
        while (!Released.load() && !thread->IsTerminated())
          CancellableSleepMs(5);
        return std::make_unique<TScanResult>(Target);
      case TOutcome::StepUntilStopped: {
        Running.store(true);
        const auto end = std::chrono::steady_clock::now() + LongestStepping;
        while (std::chrono::steady_clock::now() < end) {
          if (thread->IsTerminated())
            return nullptr;
          CancellableSleepMs(5);
        }
        return std::make_unique<TScanResult>(Target);
      }
    }
    return nullptr;
  }

  std::atomic<bool> Running{false};
  std::atomic<bool> Released{false};

 private:
  TOutcome Outcome;
  std::atomic<int> &Deletions;
};

class ScanThread : public ::testing::Test {
 protected:
  void TearDown() override {
    Stop(Thread, Requests);
    while (Replies.Get()) {
    }
  }

  // The next result posted on Replies (bounded wait), or null.
  std::unique_ptr<TScanResult> NextResult() {
    std::unique_ptr<TScanResult> result;
    WaitUntil([this, &result] {
      std::optional<std::unique_ptr<TScanResult>> taken = Replies.Get();
      if (!taken)
        return false;
      result = std::move(*taken);
      return true;
    });
    return result;
  }

  void Submit(TScanRequest *request) { Requests.Put(std::unique_ptr<TScanRequest>(request)); }

  TScanRequestQueue Requests;
  TScanResultQueue Replies;
  TScanThread Thread{&Requests};
  std::atomic<int> Deletions{0};
};

TEST_F(ScanThread, ResultGoesToTheReplyQueueWithTheRequestsId) {
  Thread.Start();
  auto *request = new TFakeRequest(TFakeRequest::TOutcome::Result, &Replies, Deletions);
  const int32_t id = request->GetRequestId();
  Submit(request);
  std::unique_ptr<TScanResult> result = NextResult();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetRequestId(), id);
  EXPECT_EQ(result->GetAddress(), ProbedAddress);
  EXPECT_TRUE(WaitUntil([this] { return Deletions.load() == 1; }));
  EXPECT_EQ(Thread.GetStatus(), "Idle");
  EXPECT_EQ(Thread.GetCurrentRequest(), nullptr);
}

TEST_F(ScanThread, WithoutReplyQueueOrResultNothingIsPostedAndTheRequestIsDeleted) {
  Thread.Start();
  Submit(new TFakeRequest(TFakeRequest::TOutcome::Result, nullptr, Deletions));
  Submit(new TFakeRequest(TFakeRequest::TOutcome::Null, &Replies, Deletions));
  ASSERT_TRUE(WaitUntil([this] { return Deletions.load() == 2; }));
  EXPECT_TRUE(Replies.IsEmpty());
}

TEST_F(ScanThread, FailingProbeIsAnsweredEmptyAndTheThreadGoesOn) {
  Thread.Start();
  auto *failing = new TFakeRequest(TFakeRequest::TOutcome::Throw, &Replies, Deletions);
  const int32_t failingId = failing->GetRequestId();
  Submit(failing);
  std::unique_ptr<TScanResult> empty = NextResult();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetType(), RESULT_NONE);
  EXPECT_EQ(empty->GetRequestId(), failingId) << "the device's pending scan must still complete";
  Submit(new TFakeRequest(TFakeRequest::TOutcome::Result, &Replies, Deletions));
  EXPECT_NE(NextResult(), nullptr);
  EXPECT_TRUE(WaitUntil([this] { return Deletions.load() == 2; }));
}

TEST_F(ScanThread, StatusShowsTheRunningRequest) {
  EXPECT_EQ(Thread.GetStatus(), "Idle");
  Thread.Start();
  auto *request = new TFakeRequest(TFakeRequest::TOutcome::Block, &Replies, Deletions);
  Submit(request);
  ASSERT_TRUE(WaitUntil([request] { return request->Running.load(); }));
  EXPECT_EQ(Thread.GetStatus(), "Pretending to scan 198.18.1.20");
  EXPECT_EQ(Thread.GetCurrentRequest(), request);
  int32_t type = -1;
  TIPAddress target;
  ASSERT_TRUE(Thread.GetCurrentRequestInfo(type, target));
  EXPECT_EQ(type, SCAN_TCP_PORTS);
  EXPECT_EQ(target, ProbedAddress);
  request->Released.store(true);
  EXPECT_NE(NextResult(), nullptr);
  EXPECT_TRUE(WaitUntil([this] { return Thread.GetStatus() == "Idle"; }));
  EXPECT_FALSE(Thread.GetCurrentRequestInfo(type, target));
}

// The probe is really running when the thread is told to stop: a port-scan
// like probe that goes on step by step and, as those scans do, stops with no
// result once its thread is terminated. (The service probes are not stopped
// this way: they end their bounded wait for an answer and report it.)
TEST_F(ScanThread, TerminatedThreadStopsTheRunningProbeWithoutAResult) {
  Thread.Start();
  auto *request = new TFakeRequest(TFakeRequest::TOutcome::StepUntilStopped, &Replies, Deletions);
  Submit(request);
  ASSERT_TRUE(WaitUntil([request] { return request->Running.load(); }));
  EXPECT_NE(Thread.GetStatus(), "Idle");
  const auto asked = std::chrono::steady_clock::now();
  Stop(Thread, Requests);
  // Well before the probe would have ended by itself (with a result).
  EXPECT_LT(std::chrono::steady_clock::now() - asked, TFakeRequest::LongestStepping);
  EXPECT_FALSE(Thread.IsStarted());
  EXPECT_TRUE(Replies.IsEmpty());
  EXPECT_EQ(Deletions.load(), 1) << "the stopped request is deleted";
}

// What a kill must release: a probe holding a packet queue registered with
// the sniffer, a socket and a child process, cancelled while it sleeps.
class THoldingRequest : public TScanRequest {
 public:
  THoldingRequest(TSniffThread &sniffer, std::atomic<int> &deletions)
      : TScanRequest(ProbedAddress, nullptr), Sniffer(sniffer), Deletions(deletions) {}
  ~THoldingRequest() override { ++Deletions; }
  const char *GetName() const override { return "SCAN_ARP_QUERY"; }
  int32_t GetType() const override { return SCAN_ARP_QUERY; }
  std::unique_ptr<TScanResult> Run(TScanThread *) override {
    TPacketQueue queue;
    TPacketQueueRegistration registration(&Sniffer, queue);
    TSocketGuard socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    TChildProcess child;
    if (child.Start({"sleep", "30"}))
      ChildPid.store(child.GetPid());
    Holding.store(true);
    CancellableSleepMs(30000);
    return std::make_unique<TScanResult>(Target);
  }

  std::atomic<bool> Holding{false};
  std::atomic<pid_t> ChildPid{-1};

 private:
  TSniffThread &Sniffer;
  std::atomic<int> &Deletions;
};

std::unique_ptr<TSniffThread> DeadCapture() {
  return std::make_unique<TSniffThread>(pcap_open_dead(DLT_EN10MB, 65535), "dead");
}

// Cancels thread the way the scheduler kills a scan and waits for it to end.
std::unique_ptr<TScanRequest> Kill(TScanThread &thread) {
  thread.Cancel();
  EXPECT_TRUE(thread.WaitForExit(10));
  return thread.TakeInterruptedRequest();
}

TEST(ScanThreadKill, KilledProbeLeavesNoQueueSocketChildOrLock) {
  std::unique_ptr<TSniffThread> sniffer = DeadCapture();
  TScanRequestQueue requests;
  std::atomic<int> deletions{0};
  const size_t descriptorsBefore = OpenDescriptorCount();
  auto thread = std::make_unique<TScanThread>(&requests);
  thread->Start();
  auto *request = new THoldingRequest(*sniffer, deletions);
  requests.Put(std::unique_ptr<TScanRequest>(request));
  ASSERT_TRUE(WaitUntil([request] { return request->Holding.load(); }));
  EXPECT_EQ(sniffer->GetPacketQueueCount(), 1u);
  const pid_t child = request->ChildPid.load();
  ASSERT_GT(child, 0);

  std::unique_ptr<TScanRequest> interrupted = Kill(*thread);
  EXPECT_EQ(interrupted.get(), request) << "the interrupted request is handed back, not deleted";
  EXPECT_EQ(deletions.load(), 0);
  EXPECT_EQ(sniffer->GetPacketQueueCount(), 0u);
  EXPECT_FALSE(ProcessExists(child)) << "the child must be killed and reaped";
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
  interrupted.reset();
  thread.reset();

  // The queue's lock is free: a replacement thread serves the queue.
  TScanResultQueue replies;
  TScanThread replacement(&requests);
  replacement.Start();
  auto *next = new TFakeRequest(TFakeRequest::TOutcome::Result, &replies, deletions);
  requests.Put(std::unique_ptr<TScanRequest>(next));
  EXPECT_TRUE(WaitUntil([&replies] { return !replies.IsEmpty(); }));
  EXPECT_TRUE(replies.Get().has_value());
  Stop(replacement, requests);
}

// Runs in a fresh working directory, where nmap/nmap can be a stand-in.
class TStandInNmap {
 public:
  explicit TStandInNmap(const std::string &script) {
    char pattern[] = "/tmp/kvscan-nmapXXXXXX";
    Directory = mkdtemp(pattern);
    Previous = std::filesystem::current_path();
    std::filesystem::current_path(Directory);
    std::filesystem::create_directory("nmap");
    std::ofstream("nmap/nmap") << "#!/bin/sh\n" << script << "\n";
    std::filesystem::permissions("nmap/nmap", std::filesystem::perms::owner_all);
  }
  ~TStandInNmap() {
    std::filesystem::current_path(Previous);
    std::filesystem::remove_all(Directory);
  }

 private:
  std::string Directory;
  std::filesystem::path Previous;
};

TEST(ScanNMAPRun, FingerprintOfTheReportComesBackInTheResult) {
  const std::string fixture = std::string(KELVANE_SOURCE_DIR) + "/tests/scan/fixtures/nmap-7.93-oneline.xml";
  // The stand-in prints the report only for the expected argument vector.
  TStandInNmap nmap("test \"$6\" = 198.18.1.20 && test \"$1\" = --osscan-guess && test $# = 6 && exec cat '" + fixture +
                    "'");
  TScanRequestQueue requests;
  TScanThread thread(&requests);
  TScanNMAP scan(ProbedAddress);
  std::unique_ptr<TScanResult> result(scan.Run(&thread));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetType(), RESULT_OS_FINGERPRINT);
  EXPECT_EQ(result->GetAddress(), ProbedAddress);
  EXPECT_EQ(result->GetText().rfind("OS:SCAN(V=7.93%E=4", 0), 0u);
  EXPECT_NE(result->GetText().find("\\nOS:F05A%P=x86_64"), std::string::npos);
}

TEST(ScanNMAPRun, ReportWithoutFingerprintOrMissingProgramReportsNone) {
  TScanRequestQueue requests;
  TScanThread thread(&requests);
  {
    TStandInNmap nmap("echo '<nmaprun><os></os></nmaprun>'");
    std::unique_ptr<TScanResult> result(TScanNMAP(ProbedAddress).Run(&thread));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetType(), RESULT_NONE);
    EXPECT_EQ(result->GetText(), "");
  }
  {
    TStandInNmap nmap("exit 1");
    std::filesystem::remove("nmap/nmap");
    const char *path = getenv("PATH");
    const std::string savedPath = path != nullptr ? path : "";
    setenv("PATH", "/nonexistent", 1);
    std::unique_ptr<TScanResult> result(TScanNMAP(ProbedAddress).Run(&thread));
    setenv("PATH", savedPath.c_str(), 1);
    ASSERT_NE(result, nullptr) << "a missing nmap still answers";
    EXPECT_EQ(result->GetType(), RESULT_NONE);
    EXPECT_EQ(result->GetAddress(), ProbedAddress);
  }
}

TEST(ScanThreadKill, KilledNmapScanLeavesNoChildOrPipe) {
  TStandInNmap nmap("echo $$ > nmap.pid; exec sleep 30");
  TScanRequestQueue requests;
  const size_t descriptorsBefore = OpenDescriptorCount();
  auto thread = std::make_unique<TScanThread>(&requests);
  thread->Start();
  requests.Put(std::unique_ptr<TScanRequest>(new TScanNMAP(ProbedAddress)));
  pid_t child = -1;
  ASSERT_TRUE(WaitUntil([&child] {
    std::ifstream pidFile("nmap.pid");
    return static_cast<bool>(pidFile >> child);
  }));
  ASSERT_TRUE(ProcessExists(child));
  std::unique_ptr<TScanRequest> interrupted = Kill(*thread);
  ASSERT_NE(interrupted, nullptr);
  EXPECT_EQ(interrupted->GetType(), SCAN_NMAP);
  EXPECT_FALSE(ProcessExists(child));
  thread.reset();
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

TEST(ScanThreadKill, StoppedNmapScanEndsItsChild) {
  TStandInNmap nmap("echo $$ > nmap.pid; exec sleep 30");
  TScanRequestQueue requests;
  TScanThread thread(&requests);
  thread.Start();
  requests.Put(std::unique_ptr<TScanRequest>(new TScanNMAP(ProbedAddress)));
  pid_t child = -1;
  ASSERT_TRUE(WaitUntil([&child] {
    std::ifstream pidFile("nmap.pid");
    return static_cast<bool>(pidFile >> child);
  }));
  thread.Terminate();
  EXPECT_EQ(thread.Join(), 0);
  EXPECT_FALSE(ProcessExists(child));
}

TEST(ScanThreadKill, KilledUDPScanClosesItsSocket) {
  TScanRequestQueue requests;
  const size_t descriptorsBefore = OpenDescriptorCount();
  auto thread = std::make_unique<TScanThread>(&requests);
  thread->Start();
  requests.Put(std::unique_ptr<TScanRequest>(new TScanUDP(Loopback)));
  ASSERT_TRUE(WaitUntil([&] { return OpenDescriptorCount() > descriptorsBefore; }));
  std::unique_ptr<TScanRequest> interrupted = Kill(*thread);
  ASSERT_NE(interrupted, nullptr);
  EXPECT_EQ(interrupted->GetType(), SCAN_UDP_PORTS);
  thread.reset();
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

TEST(ScanThreadKill, TerminatedUDPScanClosesItsSocketAndReportsNothing) {
  TScanRequestQueue requests;
  TScanResultQueue replies;
  const size_t descriptorsBefore = OpenDescriptorCount();
  TScanThread thread(&requests);
  thread.Start();
  requests.Put(std::unique_ptr<TScanRequest>(new TScanUDP(Loopback, &replies)));
  ASSERT_TRUE(WaitUntil([&] { return OpenDescriptorCount() > descriptorsBefore; }));
  thread.Terminate();
  EXPECT_EQ(thread.Join(), 0);
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
  EXPECT_TRUE(replies.IsEmpty());
}

// A loopback endpoint that never answers: a listening socket whose
// connections are never accepted (the kernel completes the handshake), or a
// bound datagram socket that reads nothing. Probes against it wait.
class TSilentEndpoint {
 public:
  explicit TSilentEndpoint(int type) : Socket(BindLoopback(type, Port)) { EXPECT_TRUE(Socket.IsValid()); }
  uint16_t Port = 0;

 private:
  TSocketGuard Socket;
};

struct TWaitingProbeCase {
  const char *Name;
  int EndpointType;
  std::function<TScanRequest *(uint16_t port)> Make;
};

class ScanThreadKillWaitingProbe : public ::testing::TestWithParam<TWaitingProbeCase> {};

// The follow-up probes wait for silent services for seconds at a time; a
// kill during that wait must close the probe's socket (and free its SSL
// objects or SNMP session: the sanitizer builds report a leak otherwise).
TEST_P(ScanThreadKillWaitingProbe, KillDuringTheWaitClosesTheSocket) {
  TSilentEndpoint endpoint(GetParam().EndpointType);
  TScanRequestQueue requests;
  const size_t descriptorsBefore = OpenDescriptorCount();
  auto thread = std::make_unique<TScanThread>(&requests);
  thread->Start();
  TScanRequest *request = GetParam().Make(endpoint.Port);
  requests.Put(std::unique_ptr<TScanRequest>(request));
  ASSERT_TRUE(WaitUntil([&] { return OpenDescriptorCount() > descriptorsBefore; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into its wait
  std::unique_ptr<TScanRequest> interrupted = Kill(*thread);
  EXPECT_EQ(interrupted.get(), request);
  thread.reset();
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Probes, ScanThreadKillWaitingProbe,
    ::testing::Values(TWaitingProbeCase{"TCPBanner", SOCK_STREAM,
                                        [](uint16_t port) { return new TScanService(Loopback, port, 6, false, ""); }},
                      TWaitingProbeCase{
                          "SSLHandshake", SOCK_STREAM,
                          [](uint16_t port) { return new TScanService(Loopback, port, 6, true, "GET /"); }},
                      TWaitingProbeCase{"UDPAnswer", SOCK_DGRAM,
                                        [](uint16_t port) { return new TScanService(Loopback, port, 17, false, "x"); }},
                      TWaitingProbeCase{"TelnetBanner", SOCK_STREAM,
                                        [](uint16_t port) { return new TScanTelnet(Loopback, port, ""); }},
                      TWaitingProbeCase{"SNMPAnswer", SOCK_DGRAM,
                                        [](uint16_t port) {
                                          auto *probe = new TScanSNMP(Loopback, "1.3.6.1.2.1.1.1.0", {"public"});
                                          probe->SetAgentPort(port);
                                          return probe;
                                        }}),
    [](const ::testing::TestParamInfo<TWaitingProbeCase> &info) { return std::string(info.param.Name); });

}  // namespace
