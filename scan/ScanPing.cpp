/*
 * Sends an ICMP echo to each address of a CIDR block through the scan context, skipping the
 * adapter's own subnet (network + 1 up to broadcast) and pausing PacingMs after each.
 * ForEachAddress holds the range rules and calls a callback per address; Run's callback checks
 * termination, counts the address, then builds and injects the packet. The request has no reply
 * queue, and a stopped sweep returns null.
 */
#include "scan/ScanPing.h"

#include <memory>
#include <cstdlib>

#include "scan/CancellationWindow.h"
#include "scan/Injection.h"
#include "packets/ProbePackets.h"
#include "scan/ScanResult.h"
#include "scan/ScanContext.h"
#include "scan/ScanThread.h"

TScanPing::TScanPing(const TCIDRBlock &block) : TScanRequest(block.Address, nullptr), Block(block) {}

uint32_t TScanPing::FirstAddress(const TCIDRBlock &block) {
  uint32_t first = block.Address.GetHostLong();
  if ((first & 0xFF) == 0)
    first |= 1;
  return first;
}

uint32_t TScanPing::LastAddress(const TCIDRBlock &block) {
  return block.Address.GetHostLong() | ~block.Netmask.GetHostLong();
}

bool TScanPing::IsPingedEnd(uint32_t last) { return (last & 0xFF) != 255; }

bool TScanPing::IsInAdapterRange(uint32_t address, uint32_t adapterNetwork, uint32_t adapterBroadcast) {
  // The adapter's network address itself counts as outside the range and is pinged.
  return address >= adapterNetwork + 1 && address <= adapterBroadcast;
}

bool TScanPing::ForEachAddress(const TCIDRBlock &block, uint32_t adapterNetwork, uint32_t adapterBroadcast,
                               const std::function<bool(uint32_t)> &ping) {
  const uint32_t last = LastAddress(block);
  for (uint32_t address = FirstAddress(block); address <= last; ++address) {
    if (address == last && !IsPingedEnd(last))
      break;
    // The callback returns false when the thread was terminated, which ends the walk with false.
    if (!IsInAdapterRange(address, adapterNetwork, adapterBroadcast) && !ping(address))
      return false;
    if (address == last)
      break;  // the block ends at the top of the address space
  }
  return true;
}

std::unique_ptr<TScanResult> TScanPing::Run(TScanThread *thread) {
  const TScanContext &context = thread->GetContext();
  const TIPAddress ownAddress = context.GetAdapterAddress();
  const bool completed = ForEachAddress(Block, context.GetAdapterNetwork().GetHostLong(),
                                        context.GetAdapterBroadcast().GetHostLong(), [&](uint32_t address) {
                                          if (thread->IsTerminated())
                                            return false;
                                          context.CountAddressProbed();
                                          const std::vector<uint8_t> packet = ProbePackets::BuildPingPacket(
                                              ownAddress, TIPAddress(address), static_cast<uint16_t>(rand()),
                                              static_cast<uint16_t>(rand()));
                                          SendIPPacket(context, packet.data(), static_cast<int>(packet.size()));
                                          CancellableSleepMs(PacingMs);
                                          return true;
                                        });
  // Null tells the scanning thread the sweep did not finish.
  return completed ? std::make_unique<TScanResult>(Target) : nullptr;
}
