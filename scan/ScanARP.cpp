#include "scan/ScanARP.h"

#include "base/Log.h"
#include "config/AgentConfig.h"
#include "scan/CancellationWindow.h"
#include "scan/Injection.h"
#include "packets/ProbePackets.h"
#include "scan/ScanContext.h"
#include "scan/ScanResult.h"
#include "scan/ScanThread.h"

std::atomic<bool> SubnetARPPending{false};

TScanARP::TScanARP(TEventQueue *replyQueue)
    : TScanRequest(GlobalConfig.GetAdapterNetwork(), replyQueue),
      Subnet(GlobalConfig.GetAdapterNetwork(), GlobalConfig.GetAdapterNetmask()) {
  SubnetARPPending.store(true);
}

TScanARP::~TScanARP() { SubnetARPPending.store(false); }

uint32_t TScanARP::FirstAddress(const TCIDRBlock &subnet) {
  return (subnet.Address.GetHostLong() & subnet.Netmask.GetHostLong()) + 1;
}

uint32_t TScanARP::BroadcastAddress(const TCIDRBlock &subnet) {
  return subnet.Address.GetHostLong() | ~subnet.Netmask.GetHostLong();
}

TScanResult *TScanARP::Run(TScanThread *thread) {
  const TScanContext &context = thread->GetContext();
  const TMacAddress ownMac = context.GetAdapterMac();
  const TIPAddress ownAddress = GlobalConfig.GetAdapterAddress();
  const uint32_t broadcast = BroadcastAddress(Subnet);
  for (uint32_t address = FirstAddress(Subnet); address < broadcast; ++address) {
    if (thread->IsTerminated())
      return nullptr;
    AddressesProbed.fetch_add(1);
    const std::vector<uint8_t> frame = ProbePackets::BuildARPRequest(ownMac, ownAddress, TIPAddress(address));
    SendFrame(context, frame.data(), static_cast<int>(frame.size()));
    CancellableSleepMs(PacingMs);
  }
  return new TScanResult(RESULT_SUBNET_ARP, false, TIPAddress());
}
