// The switch scan: walks the configured switch directories, asks every
// managed switch described there (one YAML file per switch, found
// recursively) for its forwarding table, routes, interfaces and CDP
// neighbours, and collects what they say. It runs on the switch thread, the
// only thread that talks to the script interpreter; the findings go to the
// analysis as one result.
#pragma once

#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "net/MacAddress.h"
#include "scan/ScanRequest.h"
#include "scan/SwitchFindings.h"

class TDirectoryList;
class TSwitchAPI;

class TSwitchQuery : public TScanRequest {
 public:
  // What a switch scan needs from the thread that runs it.
  struct TEnvironment {
    std::vector<std::string> Directories;  // walked in order
    std::function<bool()> IsTerminated;
    // The capture adapter's MAC (entries of the agent itself are ignored);
    // raises when the adapter has none.
    std::function<TMacAddress()> LocalMac;
    // Whether a scan of that type may reach the address now (the subnet
    // schedules); a switch nothing permits is not asked.
    std::function<bool(int scanType, const TIPAddress &address)> IsScanAllowed;
  };

  explicit TSwitchQuery(TScanResultQueue *replyQueue = nullptr) : TScanRequest(TIPAddress(), replyQueue) {}

  const char *GetName() const override { return "SCAN_SWITCH"; }
  std::string GetDescription() const override { return "Scanning switches"; }
  int32_t GetType() const override { return SCAN_SWITCH; }
  // Switch scans run on the switch thread only: a scanning thread that is
  // handed one runs nothing.
  std::unique_ptr<TScanResult> Run(TScanThread *thread) override;

  // Walks every directory of environment and queries each switch file
  // through api; what the switches told.
  TSwitchFindings Run(TSwitchAPI &api, const TEnvironment &environment);

  // A file is a switch file when its name is at least 6 characters long and
  // ends in ".yaml"; hidden directories are not walked.
  static bool IsSwitchFile(const std::string &name);
  static bool IsWalkedDirectory(const std::string &name);

 private:
  void Walk(TDirectoryList &list, TSwitchAPI &api, const TEnvironment &environment, TSwitchFindings &findings);
  void QuerySwitch(const std::string &path, TSwitchAPI &api, const TEnvironment &environment,
                   TSwitchFindings &findings);
  void ReadForwardingTable(const std::string &path, TSwitchAPI &api, const TEnvironment &environment,
                           TSwitchFindings &findings);
};
