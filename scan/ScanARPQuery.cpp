/*
 * Resolves one target's MAC address. For a target in the adapter's subnet, a broadcast ARP request
 * is injected while a private packet queue is registered with the sniffer. The thread then sleeps
 * ListenMs, and the queued packets are searched for an ARP reply sent by the target. The result
 * carries the MAC when one was found, otherwise only the target.
 */
#include "scan/ScanARPQuery.h"

#include <memory>

#include "base/Log.h"
#include "capture/PacketQueue.h"
#include "net/CIDRBlock.h"
#include "scan/CancellationWindow.h"
#include "scan/Injection.h"
#include "capture/PacketQueueRegistration.h"
#include "packets/ARPMessage.h"
#include "packets/ProbePackets.h"
#include "scan/ScanContext.h"
#include "scan/ScanResult.h"
#include "scan/ScanThread.h"

std::unique_ptr<TScanResult> TScanARPQuery::Run(TScanThread *thread) {
  const TScanContext &context = thread->GetContext();
  const TCIDRBlock subnet(context.GetAdapterNetwork(), context.GetAdapterNetmask());
  // A target outside the subnet gets a target-only result with no frame sent, since ARP does not
  // cross a router.
  if (!subnet.Contains(Target))
    return std::make_unique<TScanResult>(Target);
  KV_LOG(DEBUG_SCAN, "Sending ARP request to %s to determine MAC address.\n", Target.ToString().c_str());

  const std::vector<uint8_t> frame =
      ProbePackets::BuildARPRequest(context.GetAdapterMac(), context.GetAdapterAddress(), Target);
  TPacketQueue queue;
  // Registering before the send keeps a quick reply from arriving before the queue listens.
  TPacketQueueRegistration registration(context.GetSniffer(), queue);
  SendFrame(context, frame.data(), static_cast<int>(frame.size()));
  CancellableSleepMs(ListenMs);
  // Once unregistered the queue receives nothing new, so the loop below ends when it is drained.
  registration.Remove();

  TMacAddress found;
  while (std::optional<TSharedPacket> packet = queue.Get()) {
    const std::optional<TARPMessage> reply = TARPMessage::ReadReply(**packet);
    if (reply) {
      KV_LOG(DEBUG_SCAN, "ArpQuery: found an ARP reply!\n");
      // Replies from other hosts are passed over; if the target answers more than once, the last
      // reply's MAC is kept.
      if (reply->SenderIP == Target) {
        found = reply->SenderMac;
        KV_LOG(DEBUG_SCAN, "ArpQuery: %s is at %s\n", Target.ToString().c_str(), found.ToString().c_str());
      }
    }
  }
  if (found.IsSet())
    return std::make_unique<TScanResult>(found, Target);
  return std::make_unique<TScanResult>(Target);
}
