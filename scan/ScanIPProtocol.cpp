/*
 * For each of the 256 IP protocol numbers, injects an IPv4 header from the adapter's address to
 * the target, pausing PacingMs after each. It returns a target-only result, or null when the
 * thread is terminated.
 */
#include "scan/ScanIPProtocol.h"

#include <memory>
#include <cstdlib>

#include "base/Log.h"
#include "scan/CancellationWindow.h"
#include "scan/Injection.h"
#include "packets/ProbePackets.h"
#include "scan/ScanResult.h"
#include "scan/ScanContext.h"
#include "scan/ScanThread.h"

std::unique_ptr<TScanResult> TScanIPProtocol::Run(TScanThread *thread) {
  KV_LOG(DEBUG_SCAN, "Initiating an IP protocol scan against %s.\n", Target.ToString().c_str());
  const TIPAddress ownAddress = thread->GetContext().GetAdapterAddress();
  // An int counter, so the loop can pass 255 and end; a uint8_t would wrap to 0 for ever.
  for (int protocol = 0; protocol <= 255; ++protocol) {
    if (thread->IsTerminated())
      return nullptr;
    const std::vector<uint8_t> header =
        ProbePackets::BuildIPv4Header(ownAddress, Target, static_cast<uint8_t>(protocol),
                                      ProbePackets::IPv4HeaderLength, static_cast<uint16_t>(rand()));
    SendIPPacket(thread->GetContext(), header.data(), static_cast<int>(header.size()));
    CancellableSleepMs(PacingMs);
  }
  return std::make_unique<TScanResult>(Target);
}
