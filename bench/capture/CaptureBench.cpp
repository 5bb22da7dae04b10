// The engine's capture path under load: the sniffer and the analysis manager
// wired as the engine wires them, on a live interface, with the home network
// given on the command line. Runs until two seconds after a burst of traffic
// has ended and been analysed (or the time limit), then prints key=value lines:
// frames the sniffer took, drops in the kernel and at the queue bound, frames
// analysed and how long the burst took to analyse, devices found, peak
// memory.
//   capture_bench IFACE HOME_NET SECONDS
// Prints "ready" on standard output once capturing.
//
// Offline, the engine's own limit apart from any wire: every frame of a
// capture file is decoded and analysed on one thread as fast as it goes,
// against an interface with the given address (the replay's agent).
//   capture_bench --offline FILE.pcap HOME_NET AGENT_ADDRESS/PREFIX
//
// Latency, as a probe waiting for answers sees it: how long after the
// kernel took a frame (its capture time stamp) the frame is in a private
// receiver queue, over the first COUNT frames of a quiet interface.
//   capture_bench --latency IFACE COUNT SECONDS     (prints "ready" too)
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analysis/CaptureInterfaceInfo.h"
#include "base/Locker.h"
#include "capture/SniffThread.h"
#include "config/AgentConfig.h"
#include "net/NetworkAdapter.h"
#include "packets/FrameDecoders.h"
#include "analysis/AnalysisManager.h"

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::duration duration) { return std::chrono::duration<double>(duration).count(); }

size_t DrainOutput(TNoticeQueue &queue) {
  size_t count = 0;
  while (queue.Get())
    ++count;
  return count;
}

long PeakResidentKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The replay's agent: the address the frames are sent to, on its subnet.
class TReplayAgent : public TCaptureInterfaceInfo {
 public:
  TReplayAgent(const TIPAddress &address, int prefix) : Address(address), Netmask(MaskOf(prefix)) {}
  TMacAddress GetMacAddress() const override { return TMacAddress("02:6B:76:00:00:0A"); }
  TIPAddress GetAddress() const override { return Address; }
  TIPAddress GetNetmask() const override { return Netmask; }
  TIPAddress GetNetwork() const override { return TIPAddress(Address.GetHostLong() & Netmask.GetHostLong()); }

 private:
  static TIPAddress MaskOf(int prefix) {
    return TIPAddress(prefix <= 0 ? 0u : static_cast<uint32_t>(0xFFFFFFFFull << (32 - std::min(prefix, 32))));
  }
  TIPAddress Address;
  TIPAddress Netmask;
};

int RunOffline(const std::string &file, const std::string &homeNet, const std::string &agent) {
  TAgentConfig config;
  config.ParseLine("home_net=" + homeNet);
  config.SetRunning(true);
  const size_t slash = agent.find('/');
  if (slash == std::string::npos)
    throw std::runtime_error("agent address needs a prefix length: " + agent);
  char error[PCAP_ERRBUF_SIZE] = {};
  pcap_t *capture = pcap_open_offline(file.c_str(), error);
  if (capture == nullptr)
    throw std::runtime_error(error);
  TNoticeQueue output;
  TAnalysisManager::TSettings settings;
  settings.Config = &config;
  settings.Interface =
      std::make_unique<TReplayAgent>(TIPAddress(agent.substr(0, slash)), atoi(agent.c_str() + slash + 1));
  TAnalysisManager manager(std::move(settings));
  manager.SetNoticeQueue(&output);
  uint64_t frames = 0;
  size_t outputEvents = 0;
  struct pcap_pkthdr *header = nullptr;
  const u_char *bytes = nullptr;
  const TClock::time_point started = TClock::now();
  while (pcap_next_ex(capture, &header, &bytes) == 1) {
    try {
      const TPacket packet = TFrameDecoders::DecodeFrame(header, bytes);
      manager.HandlePacket(&packet);
    } catch (const std::exception &) {
      // too short for an Ethernet header: counted like any other frame
    }
    if (++frames % 65536 == 0)
      outputEvents += DrainOutput(output);
  }
  const double seconds = Seconds(TClock::now() - started);
  pcap_close(capture);
  outputEvents += DrainOutput(output);
  printf("frames_analysed=%llu\n", static_cast<unsigned long long>(frames));
  printf("analysis_seconds=%.3f\n", seconds);
  printf("devices=%zu\n", manager.GetDeviceManager()->GetDeviceCount());
  printf("output_events=%zu\n", outputEvents);
  printf("peak_rss_kib=%ld\n", PeakResidentKiB());
  return 0;
}

int RunLatency(const std::string &interfaceName, size_t count, int seconds) {
  TSniffThread sniffer(interfaceName, true);
  TPacketQueue queue;
  sniffer.AddPacketQueue(&queue);
  sniffer.Start();
  printf("ready\n");
  fflush(stdout);
  std::vector<double> delays;  // milliseconds
  const auto deadline = TClock::now() + std::chrono::seconds(seconds);
  while (delays.size() < count && TClock::now() < deadline) {
    {
      TLocker guard(*queue.GetCondition());
      if (queue.IsEmpty())
        queue.GetCondition()->TimedWait(1);
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    while (std::optional<TSharedPacket> packet = queue.Get()) {
      const double taken = (*packet)->GetTimestampSec() * 1e3 + (*packet)->GetTimestampUsec() / 1e3;
      delays.push_back(static_cast<double>(now.tv_sec) * 1e3 + now.tv_nsec / 1e6 - taken);
    }
  }
  sniffer.RemovePacketQueue(&queue);
  sniffer.Terminate();
  sniffer.Join();
  std::sort(delays.begin(), delays.end());
  printf("latency_frames=%zu\n", delays.size());
  printf("latency_median_ms=%.2f\n", delays.empty() ? 0.0 : delays[delays.size() / 2]);
  printf("latency_max_ms=%.2f\n", delays.empty() ? 0.0 : delays.back());
  return delays.size() == count ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && std::string(argv[1]) == "--latency") {
    try {
      return RunLatency(argv[2], static_cast<size_t>(atoi(argv[3])), atoi(argv[4]));
    } catch (const std::exception &error) {
      fprintf(stderr, "Error: %s\n", error.what());
      return 1;
    }
  }
  if (argc == 5 && std::string(argv[1]) == "--offline") {
    try {
      return RunOffline(argv[2], argv[3], argv[4]);
    } catch (const std::exception &error) {
      fprintf(stderr, "Error: %s\n", error.what());
      return 1;
    }
  }
  if (argc != 4) {
    fprintf(stderr,
            "usage: %s IFACE HOME_NET SECONDS\n       %s --offline FILE HOME_NET ADDRESS/PREFIX\n"
            "       %s --latency IFACE COUNT SECONDS\n",
            argv[0], argv[0], argv[0]);
    return 2;
  }
  const std::string interfaceName = argv[1];
  const auto limit = std::chrono::seconds(atoi(argv[3]));
  try {
    TAgentConfig config;
    config.ParseLine(std::string("home_net=") + argv[2]);
    config.SetAdapter(TNetworkAdapter(interfaceName));
    config.SetRunning(true);

    TNoticeQueue output;
    TAnalysisManager::TSettings settings;
    settings.Config = &config;
    auto manager = std::make_unique<TAnalysisManager>(std::move(settings));
    manager->SetNoticeQueue(&output);
    auto sniffer = std::make_unique<TSniffThread>(interfaceName, true);
    sniffer->AddPacketQueue(manager->GetPacketQueue());
    sniffer->Start();
    manager->Start();
    printf("ready\n");
    fflush(stdout);

    // The replay is told apart from the lab's background traffic (CDP every
    // few seconds, ARP) by its rate: a burst is a sample period with at least
    // BurstFrames new frames. The analysis is done when the queue is empty
    // after the last burst sample.
    const auto samplePeriod = std::chrono::milliseconds(20);
    const uint64_t BurstFrames = 20;
    const TClock::time_point started = TClock::now();
    TClock::time_point burstStart{}, burstLast{}, drained{};
    uint64_t seen = 0;
    size_t outputEvents = 0;
    size_t peakQueue = 0;
    while (TClock::now() - started < limit) {
      std::this_thread::sleep_for(samplePeriod);
      const TClock::time_point sampled = TClock::now();
      outputEvents += DrainOutput(output);
      const uint64_t now = sniffer->GetFramesHandled();
      const size_t queued = manager->GetPacketQueue()->Size();
      peakQueue = std::max(peakQueue, queued);
      if (now - seen >= BurstFrames) {
        if (burstStart == TClock::time_point{})
          burstStart = sampled - samplePeriod;
        burstLast = sampled;
        drained = TClock::time_point{};
      } else if (burstStart != TClock::time_point{} && queued == 0 && drained == TClock::time_point{}) {
        drained = sampled;
      }
      seen = now;
      if (drained != TClock::time_point{} && sampled - burstLast > std::chrono::seconds(2))
        break;
    }
    const unsigned long kernelReceived = sniffer->GetPacketsReceived();
    const unsigned long kernelDropped = sniffer->GetPacketsDropped();
    sniffer->Terminate();
    sniffer->Join();
    manager->Terminate();
    manager->GetPacketQueue()->GetCondition()->Broadcast();
    manager->Join();
    outputEvents += DrainOutput(output);

    const uint64_t queueDropped = sniffer->GetPacketsWithheld();
    const uint64_t analysed = seen - queueDropped - manager->GetPacketQueue()->Size();
    printf("frames_captured=%llu\n", static_cast<unsigned long long>(seen));
    printf("kernel_received=%lu\nkernel_dropped=%lu\n", kernelReceived, kernelDropped);
    printf("queue_dropped=%llu\n", static_cast<unsigned long long>(queueDropped));
    printf("queue_bound=%zu\n", TSniffThread::MaxQueuedPackets);
    printf("queue_peak=%zu\n", peakQueue);
    printf("frames_analysed=%llu\n", static_cast<unsigned long long>(analysed));
    const bool burstSeen = burstStart != TClock::time_point{} && drained != TClock::time_point{};
    printf("capture_seconds=%.3f\n", burstSeen ? Seconds(burstLast - burstStart) : 0.0);
    printf("analysis_seconds=%.3f\n", burstSeen ? Seconds(drained - burstStart) : 0.0);
    printf("devices=%zu\n", manager->GetDeviceManager()->GetDeviceCount());
    printf("output_events=%zu\n", outputEvents);
    printf("peak_rss_kib=%ld\n", PeakResidentKiB());
    return 0;
  } catch (const std::exception &error) {
    fprintf(stderr, "Error: %s\n", error.what());
    return 1;
  }
}
