#include "scan/ScanPromisc.h"

#include <cstdlib>

#include "agent/Log.h"
#include "capture/PacketQueue.h"
#include "config/AgentConfig.h"
#include "config/CIDRBlock.h"
#include "devices/DeviceManager.h"
#include "scan/CancellationWindow.h"
#include "scan/Injection.h"
#include "scan/PacketQueueRegistration.h"
#include "scan/ProbePackets.h"
#include "scan/ScanEnvironment.h"
#include "scan/ScanResult.h"

namespace {

bool IsUsedByKnownDevice(const TIPAddress &address) {
  TDeviceManager *devices = TScanEnvironment::GetDeviceManager();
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

TScanResult *TScanPromisc::Run(TScanThread *) {
  const TIPAddress ownAddress = GlobalConfig.GetAdapterAddress();
  const TIPAddress netmask = GlobalConfig.GetAdapterNetmask();
  const TCIDRBlock subnet(GlobalConfig.GetAdapterNetwork(), netmask);
  if (!subnet.Contains(Target))
    return new TScanResult(RESULT_PROMISC, false, Target);
  KV_LOG(DEBUG_SCAN, "Sending ARP request to %s to determine if it's in promiscuous mode.\n",
         Target.ToString().c_str());

  TIPAddress candidate;
  int attempts = 0;
  for (;;) {
    const uint32_t drawn =
        DrawCandidate(ownAddress.GetHostLong(), netmask.GetHostLong(), static_cast<uint32_t>(rand()));
    if (drawn == 0)
      return new TScanResult(RESULT_PROMISC, false, Target);
    candidate = TIPAddress(drawn);
    if (candidate == ownAddress)
      continue;
    if (++attempts > MaxCandidateAttempts)
      return new TScanResult(RESULT_PROMISC, false, Target);
    if (!IsUsedByKnownDevice(candidate))
      break;
  }

  const std::vector<uint8_t> frame =
      ProbePackets::BuildPromiscuousARPRequest(TScanEnvironment::GetAdapterMac(), candidate, Target);
  TPacketQueue queue;
  TPacketQueueRegistration registration(TScanEnvironment::GetSniffer(), queue);
  SendFrame(frame.data(), static_cast<int>(frame.size()));
  CancellableSleepMs(ListenMs);
  registration.Remove();

  bool promiscuous = false;
  while (TPacket *packet = queue.Get()) {
    ProbePackets::TARPReply reply;
    if (ProbePackets::ReadARPReply(*packet, reply)) {
      KV_LOG(DEBUG_SCAN, "PromiscScan: found an ARP reply!\n");
      if (reply.TargetIP == candidate) {
        KV_LOG(DEBUG_SCAN, "PromiscScan: %s is in promiscuous mode!\n", Target.ToString().c_str());
        promiscuous = true;
      }
    }
    delete packet;
  }
  return new TScanResult(RESULT_PROMISC, promiscuous, Target);
}
