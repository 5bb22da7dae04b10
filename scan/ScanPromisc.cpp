#include "scan/ScanPromisc.h"

#include <memory>
#include <cstdlib>

#include "base/Log.h"
#include "capture/PacketQueue.h"
#include "net/CIDRBlock.h"
#include "devices/DeviceManager.h"
#include "scan/CancellationWindow.h"
#include "scan/Injection.h"
#include "capture/PacketQueueRegistration.h"
#include "packets/ARPMessage.h"
#include "packets/ProbePackets.h"
#include "scan/ScanContext.h"
#include "scan/ScanResult.h"
#include "scan/ScanThread.h"

namespace {

bool IsUsedByKnownDevice(const TScanContext &context, const TIPAddress &address) {
  TDeviceManager *devices = context.GetDeviceManager();
  return devices != nullptr && devices->FindByIP(address) != nullptr;
}

}  // namespace

uint32_t TScanPromisc::DrawCandidate(uint32_t adapterAddress, uint32_t netmask, uint32_t random) {
  const uint32_t hostBits = ~netmask;
  // A /31 or /32 has no host number besides our own to claim.
  if (hostBits < 2)
    return 0;
  return (adapterAddress & netmask) + (random % (hostBits - 1)) + 1;
}

std::unique_ptr<TScanResult> TScanPromisc::Run(TScanThread *thread) {
  const TScanContext &context = thread->GetContext();
  const TIPAddress ownAddress = context.GetAdapterAddress();
  const TIPAddress netmask = context.GetAdapterNetmask();
  const TCIDRBlock subnet(context.GetAdapterNetwork(), netmask);
  if (!subnet.Contains(Target))
    return std::make_unique<TScanResult>(RESULT_PROMISC, false, Target);
  KV_LOG(DEBUG_SCAN, "Sending ARP request to %s to determine if it's in promiscuous mode.\n",
         Target.ToString().c_str());

  TIPAddress candidate;
  int attempts = 0;
  for (;;) {
    const uint32_t drawn =
        DrawCandidate(ownAddress.GetHostLong(), netmask.GetHostLong(), static_cast<uint32_t>(rand()));
    if (drawn == 0)
      return std::make_unique<TScanResult>(RESULT_PROMISC, false, Target);
    candidate = TIPAddress(drawn);
    if (candidate == ownAddress)
      continue;
    if (++attempts > MaxCandidateAttempts)
      return std::make_unique<TScanResult>(RESULT_PROMISC, false, Target);
    if (!IsUsedByKnownDevice(context, candidate))
      break;
  }

  const std::vector<uint8_t> frame =
      ProbePackets::BuildPromiscuousARPRequest(context.GetAdapterMac(), candidate, Target);
  TPacketQueue queue;
  TPacketQueueRegistration registration(context.GetSniffer(), queue);
  SendFrame(context, frame.data(), static_cast<int>(frame.size()));
  CancellableSleepMs(ListenMs);
  registration.Remove();

  bool promiscuous = false;
  while (std::optional<TSharedPacket> packet = queue.Get()) {
    const std::optional<TARPMessage> reply = TARPMessage::ReadReply(**packet);
    if (reply) {
      KV_LOG(DEBUG_SCAN, "PromiscScan: found an ARP reply!\n");
      if (reply->TargetIP == candidate) {
        KV_LOG(DEBUG_SCAN, "PromiscScan: %s is in promiscuous mode!\n", Target.ToString().c_str());
        promiscuous = true;
      }
    }
  }
  return std::make_unique<TScanResult>(RESULT_PROMISC, promiscuous, Target);
}
