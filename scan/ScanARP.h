// Subnet ARP sweep: a broadcast ARP request to every host address of the
// adapter's subnet, 100 ms apart. It collects nothing itself: the answers
// reach the analysis manager through the sniffer, which makes devices of
// them. Its result only says that the sweep has completed.
#pragma once

#include <memory>
#include <atomic>

#include "net/CIDRBlock.h"
#include "scan/ScanRequest.h"

class TScanARP : public TScanRequest {
 public:
  static constexpr unsigned PacingMs = 100;

  // Sweeps subnet (the adapter's); its target is the subnet's network
  // address. pending (may be null) is set from construction to destruction:
  // while the sweep waits in the queue, runs or sits on the deferral list
  // (the scheduler makes no new sweep while it is set).
  TScanARP(const TCIDRBlock &subnet, TScanResultQueue *replyQueue, std::atomic<bool> *pending = nullptr);
  ~TScanARP() override;

  const char *GetName() const override { return "SCAN_SUBNET_ARP"; }
  std::string GetDescription() const override { return "ARP scanning subnet"; }
  int32_t GetType() const override { return SCAN_SUBNET_ARP; }
  std::unique_ptr<TScanResult> Run(TScanThread *thread) override;

  const TCIDRBlock &GetSubnet() const { return Subnet; }
  // The swept range: network + 1 up to, not including, the broadcast address.
  static uint32_t FirstAddress(const TCIDRBlock &subnet);
  static uint32_t BroadcastAddress(const TCIDRBlock &subnet);

 private:
  TCIDRBlock Subnet;
  std::atomic<bool> *Pending;
};
