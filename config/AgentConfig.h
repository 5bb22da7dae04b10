// The engine's settings, read from one key=value file ("scanner.conf"), and
// the questions other threads ask of them. Each engine has one, passed to
// every part that reads it: filled at start-up, then only read (the three
// flags below excepted, hence atomics).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/UserMessages.h"
#include "net/CIDRBlock.h"
#include "net/IPAddress.h"
#include "net/MacAddress.h"
#include "net/NetworkAdapter.h"
#include "config/SubnetPolicy.h"

class TAgentConfig {
 public:
  TAgentConfig() = default;
  TAgentConfig(const TAgentConfig &) = delete;
  TAgentConfig &operator=(const TAgentConfig &) = delete;

  // Reads the file and selects the capture interface it names. Raises
  // "Couldn't open <path>" and every error of ParseLine; lines read before a
  // bad one stay in effect.
  void Load(const std::string &path);
  // Applies one key=value line.
  void ParseLine(const std::string &line);
  // Warns the user of every home network that is not on the selected
  // adapter's subnet (typed for another network, most likely).
  void ReportHomeNetsOffAdapter() const;

  // What the engine tells the user; every part that holds the configuration
  // may post (thread-safe), the front end takes them.
  TUserMessages &GetUserMessages() const { return *UserMessages; }
  // For parts that may outlive this configuration object (a binding made
  // from a configuration of the moment): they keep the messages alive.
  std::shared_ptr<TUserMessages> ShareUserMessages() const { return UserMessages; }

  TNetworkAdapter *GetAdapter() const { return Adapter.get(); }
  // Keeps a copy of adapter; without home networks, its own subnet becomes one.
  void SetAdapter(const TNetworkAdapter &adapter);
  // The selected adapter's addresses; raise when no adapter is selected or
  // the value is unset.
  TIPAddress GetAdapterAddress() const;
  TIPAddress GetAdapterNetmask() const;
  TIPAddress GetAdapterNetwork() const;
  TIPAddress GetAdapterBroadcast() const;

  const std::string &GetConfigPath() const { return ConfigPath; }
  const std::string &GetLogFile() const { return LogFile; }
  const std::string &GetFingerprintPath() const { return FingerprintPath; }
  int GetScanThreads() const { return ScanThreads; }
  // The most devices the engine keeps (max_devices).
  size_t GetMaxDevices() const { return static_cast<size_t>(MaxDevices); }
  // Classification requests of the paced queue: sent per second
  // (classify_rate), devices waiting at most (classify_queue).
  int GetClassifyRate() const { return ClassifyRate; }
  size_t GetClassifyQueue() const { return static_cast<size_t>(ClassifyQueue); }
  uint32_t GetDebugLevel() const { return DebugLevel; }
  bool IsCLIEnabled() const { return CLIEnabled; }
  bool IsPromiscuous() const { return Promiscuous; }
  // bw_limit is given in kilobits per second; this is bits per second.
  int64_t GetBandwidthLimit() const { return int64_t{BandwidthLimit} * 1024; }
  const std::vector<TCIDRBlock> &GetHomeNets() const { return HomeNets; }
  const std::vector<std::string> &GetSwitchDirs() const { return SwitchDirs; }
  // The switch directories to walk: the configured ones, and the default
  // "device_configs" only when it exists (nobody asked for it). Empty: no
  // switch scans.
  std::vector<std::string> GetSwitchDirsToWalk() const;
  // Where SwitchQueryAPI.rb and its helpers are: switch_scripts when given;
  // else "SwitchQuery" of the working directory when it is there, else the
  // installed scripts beside the program (<prefix>/share/kelvane/SwitchQuery),
  // else those of the source tree the program was built from.
  std::string GetSwitchScripts() const;
  const std::vector<TCIDRBlock> &GetIgnoredBlocks() const { return IgnoredBlocks; }
  const std::vector<TMacAddress> &GetIgnoredMacs() const { return IgnoredMacs; }
  const std::string &GetProxyHost() const { return ProxyHost; }
  int GetProxyPort() const { return ProxyPort; }  // -1: no proxy
  const std::string &GetProxyUserId() const { return ProxyUserId; }
  // For the proxy authorization only; never print it.
  const std::string &GetProxyPassword() const { return ProxyPassword; }
  // "host:port" of the classification service (HTTPS, path /api/classification).
  const std::string &GetClassificationServer() const { return ClassificationServer; }
  // The engine's name and token at the classification service (both or
  // neither; empty: the engine does not sign in).
  const std::string &GetClassificationEngine() const { return ClassificationEngine; }
  const std::string &GetClassificationToken() const { return ClassificationToken; }
  // Also classify a device once its TCP port scan has reported, before the
  // rest of its plan (the later answer replaces the earlier one).
  bool IsEarlyClassification() const { return EarlyClassification; }
  // Whether the names devices look up (their DNS and mDNS questions, the
  // server name of their TLS ClientHellos, the Host of their HTTP requests)
  // are kept as their evidence.
  bool KeepsLookedUpNames() const { return KeepLookedUpNames; }
  // Seconds between two writings of the device reports.
  int GetReportInterval() const { return ReportInterval; }
  // Where the reports are written ("output", below the working directory).
  const std::string &GetReportDirectory() const { return ReportDirectory; }
  // The device store's file: device_store, else "devices.db" in the report
  // directory; "" when device_store=off (the engine then remembers nothing).
  std::string GetDeviceStorePath() const;
  // Days after its last sighting at which a device leaves the store.
  int GetDeviceRetentionDays() const { return DeviceRetentionDays; }
  // Minutes without a sighting after which a device is reported gone.
  int GetGoneAfterMinutes() const { return GoneAfterMinutes; }
  // Where the inventory's events go: "events.jsonl" in the report
  // directory, the console (unless event_console=off), syslog
  // (event_syslog=on) and a program of the user's (event_command, its words
  // as the argument vector; empty when not set).
  std::string GetEventLogPath() const { return ReportDirectory + "/events.jsonl"; }
  bool IsEventConsole() const { return EventConsole; }
  bool IsEventSyslog() const { return EventSyslog; }
  const std::vector<std::string> &GetEventCommand() const { return EventCommand; }
  const std::vector<TSubnetPolicy> &GetSubnetPolicies() const { return SubnetPolicies; }
  const std::string &GetInterfaceName() const { return InterfaceName; }
  const TIPAddress &GetInterfaceAddress() const { return InterfaceAddress; }
  const TIPAddress &GetInterfaceNetmask() const { return InterfaceNetmask; }

  bool IsHomeAddress(const TIPAddress &address) const;
  bool IsIgnoredAddress(const TIPAddress &address) const;
  bool IsIgnoredMac(const TMacAddress &mac) const;
  // The first policy, in creation order, whose block holds the address.
  const TSubnetPolicy *FindSubnetPolicy(const TIPAddress &address) const;
  // Never the promiscuous-mode test, nothing before the engine runs or while
  // scanning is held, anything outside every policy, else what the covering
  // policy's schedules permit.
  bool IsScanAllowed(int scanType, const TIPAddress &address) const;

  void SetNoDiscovery(bool value) { NoDiscovery = value; }
  bool IsNoDiscovery() const { return NoDiscovery; }
  void SetTestMode(bool value) { TestMode = value; }
  bool IsTestMode() const { return TestMode; }
  // Active scanning waits for the user's yes: nothing is sent while held,
  // scans are deferred and go out once it is released.
  void SetScanningHeld(bool value) { ScanningHeld = value; }
  bool IsScanningHeld() const { return ScanningHeld; }
  // scan_without_asking=true: networks not seen before are scanned without
  // the question (unattended runs).
  bool IsScanWithoutAsking() const { return ScanWithoutAsking; }
  // A line on screen per new device and per first classification.
  bool IsAnnouncingDevices() const { return AnnounceDevices; }
  // Seconds between two progress lines on screen; 0: none.
  int GetProgressInterval() const { return ProgressInterval; }
  void SetRunning(bool value) { Running = value; }
  bool IsRunning() const { return Running; }

 private:
  using THandler = void (*)(TAgentConfig &, const std::string &);
  static const std::vector<std::pair<const char *, THandler>> &KeyHandlers();
  void SelectConfiguredAdapter();
  void AddAdapterSubnetWhenNoHomeNets();
  const TNetworkAdapter &RequireAdapter() const;
  void ParseHomeNets(const std::string &value);
  void ParseIgnoreHosts(const std::string &value);
  void ParseSubnet(const std::string &value);
  void ParseDebugLevel(const std::string &value);

  std::atomic<bool> NoDiscovery{false};   // -p: no sweeps or switch scans
  std::atomic<bool> TestMode{false};      // -t: local unsecured service endpoint
  std::atomic<bool> Running{false};       // set once the engine's threads start
  std::atomic<bool> ScanningHeld{false};  // until the user agrees to scan
  std::unique_ptr<TNetworkAdapter> Adapter;
  std::string ConfigPath;
  std::string LogFile = "scanner.log";
  std::string FingerprintPath = "fingerprints";
  int ScanThreads = 10;
  int MaxDevices = 50000;
  int ClassifyRate = 20;
  int ClassifyQueue = 10000;
  uint32_t DebugLevel = 0;
  bool CLIEnabled = true;
  bool Promiscuous = true;
  int BandwidthLimit = 100;          // kilobits per second
  std::vector<TCIDRBlock> HomeNets;  // file order; the adapter's subnet when none given
  std::vector<std::string> SwitchDirs{"device_configs"};
  std::string SwitchScripts;  // empty: found as GetSwitchScripts says
  std::vector<TCIDRBlock> IgnoredBlocks;
  std::vector<TMacAddress> IgnoredMacs;
  std::string ProxyHost;
  int ProxyPort = -1;
  std::string ProxyUserId;
  std::string ProxyPassword;
  std::string ClassificationServer = "localhost:8443";  // the bundled kelvane-classifyd
  std::string ClassificationEngine;
  std::string ClassificationToken;
  bool EarlyClassification = false;
  bool KeepLookedUpNames = true;
  bool ScanWithoutAsking = false;
  bool AnnounceDevices = true;
  int ProgressInterval = 30;
  int ReportInterval = 60;
  std::string ReportDirectory = "output";
  std::string DeviceStorePath;  // "" : beside the reports; "off": none
  int DeviceRetentionDays = 90;
  int GoneAfterMinutes = 60;
  bool EventConsole = true;
  bool EventSyslog = false;
  std::vector<std::string> EventCommand;
  std::vector<TSubnetPolicy> SubnetPolicies;  // creation order
  std::string InterfaceName;
  TIPAddress InterfaceAddress;
  TIPAddress InterfaceNetmask;
  std::shared_ptr<TUserMessages> UserMessages = std::make_shared<TUserMessages>();
};
