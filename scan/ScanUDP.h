// UDP port scan: an empty datagram to each port of the fixed table, 500 ms
// apart, through an ordinary UDP socket. The analysis manager removes the
// ports whose ICMP port-unreachable answers it captures.
#pragma once

#include "scan/ScanRequest.h"

#include <memory>

class TScanUDP : public TScanRequest {
 public:
  explicit TScanUDP(const TIPAddress &target, TScanResultQueue *replyQueue = nullptr)
      : TScanRequest(target, replyQueue) {}

  const char *GetName() const override { return "SCAN_UDP_PORTS"; }
  std::string GetDescription() const override { return DescribeTarget("Scanning UDP ports for "); }
  int32_t GetType() const override { return SCAN_UDP_PORTS; }
  std::unique_ptr<TScanResult> Run(TScanThread *thread) override;

  static constexpr unsigned PacingMs = 500;
};
