// Reverse name look-up of the target through the system resolver. Without a
// name the resolver leaves the numeric text or nothing; the analysis manager
// ignores both.
#pragma once

#include <memory>
#include <cstddef>

#include "scan/ScanRequest.h"

class TScanDNSQuery : public TScanRequest {
 public:
  explicit TScanDNSQuery(const TIPAddress &target, TScanResultQueue *replyQueue = nullptr)
      : TScanRequest(target, replyQueue) {}

  const char *GetName() const override { return "SCAN_DNS_QUERY"; }
  std::string GetDescription() const override { return DescribeTarget("Resolving DNS hostname for "); }
  int32_t GetType() const override { return SCAN_DNS_QUERY; }
  std::unique_ptr<TScanResult> Run(TScanThread *thread) override;

  static constexpr size_t HostBufferSize = 1025;
};
