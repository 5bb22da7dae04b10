// A follow-up probe that talks to one service: sends a request (possibly
// nothing) over TCP, over SSL or in a UDP datagram, and returns what the
// service answered, in the escaped text form, as a RESULT_PROBE.
#pragma once

#include <memory>
#include <cstdint>
#include <ctime>
#include <string>

#include "scan/ProbeDeadline.h"
#include "scan/ScanRequest.h"

class TScanService : public TScanRequest {
 public:
  // requestText is in the escaped form; it is unescaped when sent.
  TScanService(const TIPAddress &target, uint16_t port, uint8_t protocol, bool useSSL, std::string requestText,
               TScanResultQueue *replyQueue = nullptr)
      : TScanRequest(target, replyQueue),
        Port(port),
        Protocol(protocol),
        UseSSL(useSSL),
        RequestText(std::move(requestText)) {}

  const char *GetName() const override { return "SCAN_SERVICE"; }
  std::string GetDescription() const override { return DescribeTarget("Sending data probe to "); }
  int32_t GetType() const override { return SCAN_SERVICE; }
  std::string GetIdentity() const override {
    return TScanRequest::GetIdentity() +
           (Protocol == 17 ? " udp/"
            : UseSSL       ? " ssl/"
                           : " tcp/") +
           std::to_string(Port) + " " + RequestText;
  }
  std::unique_ptr<TScanResult> Run(TScanThread *thread) override;

  uint16_t GetPort() const { return Port; }
  bool IsSSL() const { return UseSSL; }
  const std::string &GetRequestText() const { return RequestText; }

  // The probe's overall deadline, connection and handshake included (tests
  // shorten it): a peer dripping its answer is left there.
  void SetTimeLimitMs(int milliseconds) { TimeLimitMs = milliseconds; }

  static constexpr int WaitMs = 5000;             // for each piece of the answer
  static constexpr time_t TimeLimitSeconds = 30;  // for the whole probe
  static constexpr size_t ReadSize = 1024;
  // The most of an answer kept (before escaping): a banner or the start of
  // a page is what tells a device; a device that streams for the whole time
  // limit must not fill the engine's memory.
  static constexpr size_t MaxResponseBytes = 32 * 1024;

 private:
  std::string RunTCP(const TProbeDeadline &deadline);
  std::string RunSSL(const TProbeDeadline &deadline);
  std::string RunUDP(const TProbeDeadline &deadline);

  uint16_t Port;
  uint8_t Protocol;  // 6 TCP, 17 UDP
  bool UseSSL;
  std::string RequestText;
  int TimeLimitMs = static_cast<int>(TimeLimitSeconds) * 1000;
};
