// Tells whether a host of the local subnet has its interface in promiscuous
// mode. A normal interface drops a frame sent to FF:FF:FF:FF:FF:FE; one in
// promiscuous mode hands it to its ARP layer, which answers. The request
// claims a sender address no known device uses, so only a reply to that
// address can come from this test.
#pragma once

#include "scan/ScanRequest.h"

#include <memory>

class TScanPromisc : public TScanRequest {
 public:
  explicit TScanPromisc(const TIPAddress &target, TScanResultQueue *replyQueue = nullptr)
      : TScanRequest(target, replyQueue) {}

  const char *GetName() const override { return "SCAN_PROMISC"; }
  std::string GetDescription() const override { return DescribeTarget("Testing promiscuous mode for "); }
  int32_t GetType() const override { return SCAN_PROMISC; }
  std::unique_ptr<TScanResult> Run(TScanThread *thread) override;

  static constexpr unsigned ListenMs = 100;
  // Draws of a fake sender address (the adapter's own address not counted)
  // before the test gives up.
  static constexpr int MaxCandidateAttempts = 255;

  // A host number of the adapter's subnet, never its network or broadcast
  // address: network + (random mod (hosts - 1)) + 1. Zero when the subnet
  // has no room for a fake sender.
  static uint32_t DrawCandidate(uint32_t adapterAddress, uint32_t netmask, uint32_t random);
};
