// Asks one host of the local subnet for its MAC address with a broadcast ARP
// request and listens 500 ms for the answer on a private packet queue.
#pragma once

#include "scan/ScanRequest.h"

#include <memory>

class TScanARPQuery : public TScanRequest {
 public:
  explicit TScanARPQuery(const TIPAddress &target, TScanResultQueue *replyQueue = nullptr)
      : TScanRequest(target, replyQueue) {}

  const char *GetName() const override { return "SCAN_ARP_QUERY"; }
  std::string GetDescription() const override { return DescribeTarget("Resolving MAC address for "); }
  int32_t GetType() const override { return SCAN_ARP_QUERY; }
  std::unique_ptr<TScanResult> Run(TScanThread *thread) override;

  static constexpr unsigned ListenMs = 500;
};
