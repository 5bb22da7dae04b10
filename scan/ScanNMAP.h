// OS fingerprint taken by the external scanner nmap: its XML report's
// osfingerprint element is stored, escaped, as the device's os_fingerprint
// evidence. nmap runs without a shell, from nmap/nmap under the working
// directory when present, else from the PATH; the target is always passed
// as dotted-quad text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scan/ScanRequest.h"

class TScanNMAP : public TScanRequest {
 public:
  explicit TScanNMAP(const TIPAddress &target, TScanResultQueue *replyQueue = nullptr)
      : TScanRequest(target, replyQueue) {}

  const char *GetName() const override { return "SCAN_NMAP"; }
  std::string GetDescription() const override { return DescribeTarget("NMAP scan for "); }
  int32_t GetType() const override { return SCAN_NMAP; }
  std::unique_ptr<TScanResult> Run(TScanThread *thread) override;

  static constexpr const char *LocalProgram = "nmap/nmap";
  static constexpr const char *PathProgram = "nmap";
  // How often the wait for nmap's output looks at the stop flag.
  static constexpr int ReadSliceMs = 1000;
  // A hung nmap must not hold a scanning thread for ever.
  static constexpr int TimeLimitSeconds = 1800;

  // The program and its arguments for target.
  static std::vector<std::string> BuildCommand(const TIPAddress &target);
};
