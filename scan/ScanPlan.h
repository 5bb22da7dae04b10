// The per-device scan plan: which scans a device gets and in what order, the
// follow-up probes of what its port scans found, and when the device has
// been scanned enough to be classified. The analysis manager owns one and
// feeds it; what comes after scanning (classification) is handed in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TEventQueue;
class TNetworkDevice;
class TScanRequest;

class TScanPlan {
 public:
  using TClassifyDevice = std::function<void(TNetworkDevice *device)>;
  // Whether the sweep of the local subnet has reported: the promiscuous-mode
  // test waits for it, so that its fake sender address avoids every host.
  using TSubnetSweepDone = std::function<bool()>;

  // replyQueue: where the scanning threads post their results.
  TScanPlan(TEventQueue *replyQueue, TClassifyDevice classify, TSubnetSweepDone subnetSweepDone);

  // Where Issue puts scan requests (the engine's ScanRequestQueue); not
  // owned. Without one no scan is dispatched and devices are classified
  // with what is known.
  void SetScanRequestQueue(TEventQueue *queue) { ScanRequests = queue; }

  // Issues the device's plan (urgent: at the front of the request queue).
  void Issue(TNetworkDevice *device, bool urgent);
  // A result for one of the device's requests has been taken into its
  // evidence: issues the follow-ups of a port scan, judges a UDP scan,
  // completes the request and classifies the device once nothing is pending.
  void Complete(TNetworkDevice *device, int32_t requestId);

  // Issues one follow-up probe of the device (technique "tcp", "udp",
  // "telnet" or "snmp", label a key of the probe request table) at the front
  // of the request queue, and records it on the device as a pending probe.
  // TCP and telnet probes need the port open; an "snmp" probe asks
  // with each community of the engine's list in turn.
  void IssueProbe(TNetworkDevice *device, const std::string &technique, const std::string &label, uint16_t port);

 private:
  bool IssueOne(TNetworkDevice *device, int32_t type, bool urgent);
  void IssueFollowUpProbes(TNetworkDevice *device, bool afterTCPScan);
  void QueueProbe(TNetworkDevice *device, TScanRequest *request, const std::string &technique, const std::string &label,
                  const std::string &requestText, uint16_t port);

  TEventQueue *ReplyQueue;
  TEventQueue *ScanRequests = nullptr;
  TClassifyDevice Classify;
  TSubnetSweepDone SubnetSweepDone;
};
