// The engine's capture path under load: the sniffer and the analysis manager
// wired as the engine wires them, on a live interface, with the home network
// given on the command line. Runs until two seconds after a burst of traffic
// has ended and been analysed (or the time limit), then prints key=value lines:
// frames the sniffer took, drops in the kernel and at the queue bound, frames
// analysed and how long the burst took to analyse, devices found, peak
// memory.
//   capture_bench IFACE HOME_NET SECONDS
// Prints "ready" on standard output once capturing.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/EventQueue.h"
#include "capture/SniffThread.h"
#include "config/AgentConfig.h"
#include "net/NetworkAdapter.h"
#include "analysis/AnalysisManager.h"

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::duration duration) { return std::chrono::duration<double>(duration).count(); }

size_t DrainOutput(TEventQueue &queue) {
  size_t count = 0;
  while (TEvent *event = queue.Get()) {
    delete event;
    ++count;
  }
  return count;
}

long PeakResidentKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s IFACE HOME_NET SECONDS\n", argv[0]);
    return 2;
  }
  const std::string interfaceName = argv[1];
  const auto limit = std::chrono::seconds(atoi(argv[3]));
  try {
    GlobalConfig.ParseLine(std::string("home_net=") + argv[2]);
    GlobalConfig.SetAdapter(TNetworkAdapter(interfaceName));
    GlobalConfig.SetRunning(true);

    TEventQueue output;
    auto manager = std::make_unique<TAnalysisManager>();
    manager->SetOutputQueue(&output);
    auto sniffer = std::make_unique<TSniffThread>(interfaceName);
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

    const uint64_t queueDropped = DroppedPacketCount.load();
    const uint64_t analysed = seen - queueDropped - manager->GetPacketQueue()->Size();
    printf("frames_captured=%llu\n", static_cast<unsigned long long>(seen));
    printf("kernel_received=%lu\nkernel_dropped=%lu\n", kernelReceived, kernelDropped);
    printf("queue_dropped=%llu\n", static_cast<unsigned long long>(queueDropped));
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
