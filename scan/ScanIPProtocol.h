// IP protocol scan: a bare IPv4 header for every protocol number 0 to 255,
// one a second; the analysis manager removes the protocols answered with
// ICMP protocol-unreachable.
#pragma once

#include "scan/ScanRequest.h"

#include <memory>

class TScanIPProtocol : public TScanRequest {
 public:
  explicit TScanIPProtocol(const TIPAddress &target, TScanResultQueue *replyQueue = nullptr)
      : TScanRequest(target, replyQueue) {}

  const char *GetName() const override { return "SCAN_IP_PROTOS"; }
  std::string GetDescription() const override { return DescribeTarget("Scanning IP protocols for "); }
  int32_t GetType() const override { return SCAN_IP_PROTOS; }
  std::unique_ptr<TScanResult> Run(TScanThread *thread) override;

  static constexpr unsigned PacingMs = 1000;
};
