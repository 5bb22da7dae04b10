// NetBIOS node-status query sent straight to the target's port 137; the
// first name of the answer's name table is the host's NetBIOS name.
#pragma once

#include <memory>
#include <cstddef>

#include "scan/ScanRequest.h"

class TScanNBNSQuery : public TScanRequest {
 public:
  explicit TScanNBNSQuery(const TIPAddress &target, TScanResultQueue *replyQueue = nullptr)
      : TScanRequest(target, replyQueue) {}

  const char *GetName() const override { return "SCAN_NBNS_QUERY"; }
  std::string GetDescription() const override { return DescribeTarget("Resolving NETBIOS name for "); }
  int32_t GetType() const override { return SCAN_NBNS_QUERY; }
  std::unique_ptr<TScanResult> Run(TScanThread *thread) override;

  // The probe's overall deadline (tests shorten it): a responder sending
  // empty datagrams now and then is left there.
  void SetTimeLimitMs(int milliseconds) { TimeLimitMs = milliseconds; }
  // Sent to another port than 137 (tests run their responder elsewhere).
  void SetPort(uint16_t port) { Port = port; }

  static constexpr uint16_t NBNSPort = 137;
  static constexpr int AnswerWaitMs = 5000;
  static constexpr int DefaultTimeLimitMs = 10000;
  static constexpr size_t AnswerBufferSize = 256;
  // The engine-wide transaction id: starts at 0, taken and incremented.
  static uint16_t NextTransactionId();

 private:
  int TimeLimitMs = DefaultTimeLimitMs;
  uint16_t Port = NBNSPort;
};
