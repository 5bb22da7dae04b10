// The per-device scan plan: which scans a device gets and in what order, the
// follow-up probes of what its port scans found, what each result adds to
// the device, and when the device has been scanned enough to be classified.
// The plan keeps its own bookkeeping (the scans pending per device, the port
// scans under way, the UDP ports still standing, the deferred requests) and
// tells each device its counts; a scan result reaches the plan and its
// device in one pass (TakeResult). The analysis manager owns one plan and
// feeds it; what comes after scanning (classification) is handed in.
#pragma once

#include <bitset>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "scan/DeferredScans.h"
#include "scan/ScanRequest.h"
#include "scan/ScanResult.h"
#include "scan/ScanStatus.h"

class TAgentConfig;
class TDeviceManager;
class TNetworkDevice;

class TScanPlan {
 public:
  using TClassifyDevice = std::function<void(TNetworkDevice *device)>;
  // Whether the sweep of the local subnet has reported: the promiscuous-mode
  // test waits for it, so that its fake sender address avoids every host.
  using TSubnetSweepDone = std::function<bool()>;
  // Seconds since the epoch: the scan times and the daily rescan run on it.
  using TClock = std::function<time_t()>;
  // UDP ports still standing in a running UDP scan, indexed by port.
  using TUDPCandidateSet = std::bitset<65536>;

  struct TSettings {
    const TAgentConfig *Config = nullptr;    // ignored hosts, schedules; null: nothing is ignored or permitted
    TScanResultQueue *ReplyQueue = nullptr;  // where the scanning threads post results
    TClassifyDevice Classify;
    TSubnetSweepDone SubnetSweepDone;
    TClock Clock;                       // the system's time when empty
    TDeviceManager *Devices = nullptr;  // the devices deferred requests were issued for
  };

  explicit TScanPlan(TSettings settings);
  TScanPlan(const TScanPlan &) = delete;
  TScanPlan &operator=(const TScanPlan &) = delete;

  // Where Issue puts scan requests (the engine's request queue); not owned.
  // Without one no scan is dispatched and devices are classified with what
  // is known.
  void SetScanRequestQueue(TScanRequestQueue *queue) { ScanRequests = queue; }

  // Issues the device's plan (urgent: at the front of the request queue).
  // Whatever asks, nothing is sent to an address outside the home networks
  // (the plan, its follow-up probes, deferred requests taken back): the
  // plan is the last gate before the scanning threads.
  void Issue(TNetworkDevice *device, bool urgent);
  // A result of one of the device's requests: what it found goes into the
  // device's evidence, the request completes, the follow-ups of a port scan
  // are issued, a UDP scan is judged, and the device is classified once
  // nothing is pending.
  void TakeResult(TNetworkDevice *device, const TScanResult &result);

  // Issues one follow-up probe of the device (technique "tcp", "udp",
  // "telnet" or "snmp", label a key of the probe request table) at the front
  // of the request queue, and records it as pending. TCP and telnet probes
  // need the port open; an "snmp" probe asks with each community of the
  // engine's list in turn.
  void IssueProbe(TNetworkDevice *device, const std::string &technique, const std::string &label, uint16_t port);

  // Records request as issued for the device and pending (the plan does it
  // for what it issues itself; for requests issued by other hands).
  void RecordIssued(TNetworkDevice *device, const TScanRequest &request);

  // A "port unreachable" from the device: the port is no candidate of its
  // UDP scan any more. Ports of 65536 or more raise std::out_of_range.
  void StrikeUDPPort(const TNetworkDevice &device, uint32_t port);
  // False when no UDP scan of the device is under way.
  bool IsUDPCandidate(const TNetworkDevice &device, uint32_t port) const;
  // Whether the device's TCP (UDP) port scan is the request of that id.
  bool IsTCPScan(const TNetworkDevice &device, int32_t requestId) const;
  bool IsUDPScan(const TNetworkDevice &device, int32_t requestId) const;
  // The scans of the device that are pending, oldest first.
  std::vector<TScanStatus> GetPendingScans(const TNetworkDevice &device) const;

  // The device's last scan is a day old (less a minute) by the plan's clock.
  bool IsDueForRescan(const TNetworkDevice &device) const;
  time_t Now() const;

  // A request taken back after it was issued (from the queue, or from a
  // killed thread): deferred for its device (by the request's device id) or,
  // for a sweep, on its own. scanRecorded: the device holds it as pending.
  void Defer(std::unique_ptr<TScanRequest> request, bool scanRecorded);
  // The "RequeueScans" pass: every deferred request that is permitted now
  // goes back on the request queue (its device records it as pending again).
  void RequeueDeferred();
  const TDeferredScans &GetDeferredScans() const { return Deferred; }
  void ClearDeferred() { Deferred.Clear(); }

 private:
  // What the plan keeps of one device's scans.
  struct TDeviceRecord {
    std::vector<TScanStatus> Pending;                 // issued and not yet completed
    int32_t TCPScanId = -1;                           // TCP port scan in progress, -1 when none
    int32_t UDPScanId = -1;                           // UDP port scan in progress, -1 when none
    std::unique_ptr<TUDPCandidateSet> UDPCandidates;  // ports not reported unreachable
    time_t LastScanTime = 0;                          // when a scan was last issued or deferred
  };

  bool IssueOne(TNetworkDevice *device, int32_t type, bool urgent);
  void ApplyFindings(TNetworkDevice *device, const TScanResult &result);
  void Complete(TNetworkDevice *device, int32_t requestId);
  void IssueFollowUpProbes(TNetworkDevice *device, bool afterTCPScan);
  void QueueProbe(TNetworkDevice *device, std::unique_ptr<TScanRequest> request, const std::string &technique,
                  const std::string &label, const std::string &requestText, uint16_t port);
  void DeferForDevice(std::unique_ptr<TScanRequest> request, TNetworkDevice *device, bool scanRecorded);
  // Bookkeeping, each under RecordsLock; every change tells the device its
  // counts.
  void NotePlanDeferred(TNetworkDevice *device);
  // Completes the request's scans; the UDP candidates when it was the UDP
  // scan; whether it was the TCP scan.
  std::unique_ptr<TUDPCandidateSet> CompleteRecord(TNetworkDevice *device, int32_t requestId, bool &wasTCPScan,
                                                   size_t &pending);
  void TellDevice(TNetworkDevice *device, const TDeviceRecord &record) const;
  bool IsIgnored(const TNetworkDevice &device) const;
  bool IsHomeTarget(const TIPAddress &address) const;
  bool IsScanAllowed(int32_t type, const TIPAddress &address) const;
  bool IsRunning() const;

  TSettings Settings;
  TScanRequestQueue *ScanRequests = nullptr;
  TDeferredScans Deferred;
  mutable std::mutex RecordsLock;
  std::unordered_map<uint64_t, TDeviceRecord> Records;  // by device id
};
