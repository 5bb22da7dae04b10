/*
 * Sends one broadcast ARP request for each host address of the subnet, through the shared scan
 * context, pausing PacingMs after each frame. The Pending flag is raised in the constructor and
 * dropped in the destructor, so it covers the request's whole life, not only Run. A termination
 * check before each frame makes a stopped sweep return null instead of a completion result.
 */
#include "scan/ScanARP.h"

#include <memory>

#include "base/Log.h"
#include "scan/CancellationWindow.h"
#include "scan/Injection.h"
#include "packets/ProbePackets.h"
#include "scan/ScanContext.h"
#include "scan/ScanResult.h"
#include "scan/ScanThread.h"

TScanARP::TScanARP(const TCIDRBlock &subnet, TScanResultQueue *replyQueue, std::atomic<bool> *pending)
    : TScanRequest(subnet.Address, replyQueue), Subnet(subnet), Pending(pending) {
  if (Pending != nullptr)
    Pending->store(true);
}

TScanARP::~TScanARP() {
  if (Pending != nullptr)
    Pending->store(false);
}

uint32_t TScanARP::FirstAddress(const TCIDRBlock &subnet) {
  return (subnet.Address.GetHostLong() & subnet.Netmask.GetHostLong()) + 1;
}

uint32_t TScanARP::BroadcastAddress(const TCIDRBlock &subnet) {
  return subnet.Address.GetHostLong() | ~subnet.Netmask.GetHostLong();
}

std::unique_ptr<TScanResult> TScanARP::Run(TScanThread *thread) {
  const TScanContext &context = thread->GetContext();
  const TMacAddress ownMac = context.GetAdapterMac();
  const TIPAddress ownAddress = context.GetAdapterAddress();
  const uint32_t broadcast = BroadcastAddress(Subnet);
  // A /32 subnet makes the first address pass the broadcast, so nothing is sent and completion is
  // still reported.
  for (uint32_t address = FirstAddress(Subnet); address < broadcast; ++address) {
    if (thread->IsTerminated())
      return nullptr;
    context.CountAddressProbed();
    const std::vector<uint8_t> frame = ProbePackets::BuildARPRequest(ownMac, ownAddress, TIPAddress(address));
    SendFrame(context, frame.data(), static_cast<int>(frame.size()));
    CancellableSleepMs(PacingMs);
  }
  return std::make_unique<TScanResult>(RESULT_SUBNET_ARP, false, TIPAddress());
}
