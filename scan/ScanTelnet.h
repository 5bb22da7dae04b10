// A follow-up probe of a telnet-like service (telnet, rlogin): refuses every
// option the server asks for, sends the request and returns the banner the
// server shows, in the escaped text form, as a RESULT_PROBE.
#pragma once

#include <memory>
#include <cstdint>
#include <string>

#include "scan/ProbeDeadline.h"
#include "scan/ScanRequest.h"

class TScanTelnet : public TScanRequest {
 public:
  // requestText is in the escaped form; it is unescaped when sent.
  TScanTelnet(const TIPAddress &target, uint16_t port, std::string requestText, TScanResultQueue *replyQueue = nullptr)
      : TScanRequest(target, replyQueue), Port(port), RequestText(std::move(requestText)) {}

  const char *GetName() const override { return "SCAN_TELNET"; }
  std::string GetDescription() const override { return DescribeTarget("Sending telnet probe to "); }
  int32_t GetType() const override { return SCAN_TELNET; }
  std::string GetIdentity() const override {
    return TScanRequest::GetIdentity() + " " + std::to_string(Port) + " " + RequestText;
  }
  std::unique_ptr<TScanResult> Run(TScanThread *thread) override;

  uint16_t GetPort() const { return Port; }
  const std::string &GetRequestText() const { return RequestText; }

  // The probe's overall deadline (tests shorten it): a server dripping its
  // negotiation or banner a byte at a time is left there.
  void SetTimeLimitMs(int milliseconds) { TimeLimitMs = milliseconds; }
  int GetTimeLimitMs() const { return TimeLimitMs; }

  static constexpr int DefaultTimeLimitMs = 30000;
  static constexpr int WaitMs = 5000;               // for each piece of the answer
  static constexpr int MaxNegotiationEvents = 100;  // a server that negotiates for ever
  static constexpr size_t MaxResponseLength = 2000;
  static constexpr size_t ReadSize = 1024;

  // Telnet commands (RFC 854).
  static constexpr uint8_t IAC = 255;
  static constexpr uint8_t DONT = 254;
  static constexpr uint8_t DO = 253;
  static constexpr uint8_t WONT = 252;
  static constexpr uint8_t WILL = 251;

 private:
  std::string Negotiate(int socket, TScanThread *thread, const TProbeDeadline &deadline);

  uint16_t Port;
  std::string RequestText;
  int TimeLimitMs = DefaultTimeLimitMs;
};
