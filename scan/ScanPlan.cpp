#include "scan/ScanPlan.h"

#include <string>

#include "base/EventQueue.h"
#include "base/Log.h"
#include "config/AgentConfig.h"
#include "devices/NetworkDevice.h"
#include "scan/DeferredScans.h"
#include "scan/ProbeRequests.h"
#include "scan/ScanSNMP.h"
#include "scan/ScanService.h"
#include "scan/ScanTelnet.h"
#include "base/TollardUtils.h"
#include "scan/ScanRequest.h"
#include "scan/ScanRequestFactory.h"
#include "scan/UDPVerdict.h"

namespace {

// Every device gets these scans, in this order; a second ARP query closes the
// plan, so a device whose MAC was unknown when the plan started has one by
// the time it is classified.
const int32_t PlannedScans[] = {SCAN_ARP_QUERY, SCAN_DNS_QUERY, SCAN_NBNS_QUERY, SCAN_TCP_PORTS,
                                SCAN_UDP_PORTS, SCAN_PROMISC,   SCAN_NMAP,       SCAN_ARP_QUERY};

// The follow-up probes that ask the services found who they are. They are
// issued before the port scan's state is completed, so the device never
// looks finished while its probes are still to come; each probe records its
// own pending scan state on the device.
struct TFollowUpProbe {
  bool AfterTCPScan;  // else after the UDP scan
  const char *Technique;
  const char *Label;
  uint16_t Port;
};
constexpr TFollowUpProbe FollowUpProbes[] = {
    {true, "tcp", "null", 22},    {true, "tcp", "http_get", 80},         {true, "tcp", "http_get", 443},
    {true, "telnet", "null", 23}, {true, "telnet", "null", 513},         {true, "tcp", "http_sonos_url", 1400},
    {true, "tcp", "null", 21},    {false, "snmp", "snmp_sysdescr", 161}, {false, "snmp", "snmp_sysname", 161},
};

}  // namespace

TScanPlan::TScanPlan(TEventQueue *replyQueue, TClassifyDevice classify, TSubnetSweepDone subnetSweepDone)
    : ReplyQueue(replyQueue), Classify(std::move(classify)), SubnetSweepDone(std::move(subnetSweepDone)) {}

void TScanPlan::Issue(TNetworkDevice *device, bool urgent) {
  const TIPAddress address = device->GetIPAddress();
  const std::string addressText = address.ToString();

  if (!address.IsSet()) {
    const TMacAddress mac = device->GetMacAddress();
    if (mac.IsSet())
      ConsoleMessage("No IP information for %s. Classifying based on MAC address.\n", mac.ToString().c_str());
    Classify(device);
    return;
  }
  if (const size_t pending = device->GetPendingScanCount(); pending != 0) {
    ConsoleMessage("No new scans dispatched against %s. Device currently has %d scans pending.\n", addressText.c_str(),
                   static_cast<int>(pending));
    return;
  }
  const TMacAddress mac = device->GetMacAddress();
  if (GlobalConfig.IsIgnoredAddress(address) || GlobalConfig.IsIgnoredMac(mac)) {
    ConsoleMessage("%s (%s) is ignored. Skipping scans against it.\n", addressText.c_str(), mac.ToString().c_str());
    Classify(device);
    return;
  }
  if (ScanRequests == nullptr) {
    KV_LOG(DEBUG_ANALYSIS, "No scan request queue: no scans dispatched against %s.\n", addressText.c_str());
    Classify(device);
    return;
  }

  KV_LOG(DEBUG_ANALYSIS, "Issuing scans against %s.\n", addressText.c_str());
  int issued = 0;
  for (int32_t type : PlannedScans)
    if (IssueOne(device, type, urgent))
      ++issued;
  if (!GlobalConfig.IsRunning() && issued == 0)
    ConsoleMessage("Tollard is disabled. Scans against %s have been deferred.\n", addressText.c_str());
  // A device that cannot be scanned is classified with what is known, once:
  // it is held until the deferral list reissues its scans.
  if (issued == 0) {
    device->NotePlanDeferred();
    Classify(device);
  }
}

// Puts one scan of the plan on the request queue, or defers it; true when
// it went out.
bool TScanPlan::IssueOne(TNetworkDevice *device, int32_t type, bool urgent) {
  const TIPAddress address = device->GetIPAddress();
  const std::string addressText = address.ToString();
  TScanRequest *request = CreateScanRequest(type, address, ReplyQueue);
  const char *name = request->GetName();
  if (!GlobalConfig.IsScanAllowed(request->GetType(), address)) {
    if (GlobalConfig.IsRunning())
      ConsoleMessage("%s against %s is not permitted by subnet scanning schedule. Deferring until later.\n", name,
                     addressText.c_str());
    // No schedule ever permits the promiscuous-mode test, so a deferred
    // one would wait for ever.
    if (request->GetType() == SCAN_PROMISC)
      delete request;
    else
      DeferScan(request, device);
    return false;
  }
  if (request->GetType() == SCAN_PROMISC && !SubnetSweepDone()) {
    KV_LOG(DEBUG_ANALYSIS, "SCAN_SUBNET_ARP has not completed. Deferring %s against %s.\n", name, addressText.c_str());
    DeferScan(request, device);
    return false;
  }
  KV_LOG(DEBUG_ANALYSIS, "Issuing %s against %s.\n", name, addressText.c_str());
  device->AddScanStatus(request->GetRequestId(), name);
  if (request->GetType() == SCAN_TCP_PORTS)
    device->SetTCPScanId(request->GetRequestId());
  else if (request->GetType() == SCAN_UDP_PORTS)
    device->StartUDPScan(request->GetRequestId());
  if (urgent)
    ScanRequests->PutUrgent(new TEvent(request));
  else
    ScanRequests->Put(new TEvent(request));
  return true;
}

void TScanPlan::Complete(TNetworkDevice *device, int32_t requestId) {
  if (device->IsTCPScanId(requestId))
    IssueFollowUpProbes(device, true);
  else if (device->IsUDPScanId(requestId))
    IssueFollowUpProbes(device, false);
  const bool tcpScanDone = device->IsTCPScanId(requestId);
  if (const auto udpCandidates = device->CompleteScan(requestId))
    ReportOpenUDPPorts(*device, *udpCandidates);

  const std::string addressText = device->GetIPAddress().ToString();
  const size_t pending = device->GetPendingScanCount();
  if (pending != 0 && tcpScanDone && GlobalConfig.IsEarlyClassification()) {
    // A first answer from the passive evidence and the open TCP ports; the
    // rest of the plan (paced UDP scan, OS fingerprint) takes minutes.
    KV_LOG(DEBUG_ANALYSIS, "Classifying %s early: its TCP ports are known.\n", addressText.c_str());
    Classify(device);
  }
  if (pending == 0) {
    KV_LOG(DEBUG_ANALYSIS, "Analyzing %s\n", addressText.c_str());
    Classify(device);
  } else {
    KV_LOG(DEBUG_ANALYSIS, "Waiting for %d scans to complete before analyzing %s.\n", static_cast<int>(pending),
           addressText.c_str());
  }
}

void TScanPlan::IssueFollowUpProbes(TNetworkDevice *device, bool afterTCPScan) {
  for (const TFollowUpProbe &probe : FollowUpProbes)
    if (probe.AfterTCPScan == afterTCPScan)
      IssueProbe(device, probe.Technique, probe.Label, probe.Port);
}

void TScanPlan::IssueProbe(TNetworkDevice *device, const std::string &technique, const std::string &label,
                           uint16_t port) {
  const std::string *text = ProbeRequests::Text(label);
  if (text == nullptr || ScanRequests == nullptr)
    return;
  const TIPAddress target = device->GetIPAddress();
  const std::string requestText = EscapeString(*text);
  if (technique == "tcp") {
    if (!device->HasOpenPort(6, port))
      return;
    const bool overSSL = ProbeRequests::IsSSLPort(port);
    if (overSSL) {
      // The raw hello first, over plain TCP: its text is stored escaped.
      const std::string &hello = *ProbeRequests::Text("ssl_hello");
      QueueProbe(device, new TScanService(target, port, 6, false, hello), technique, "ssl_hello", hello, port);
    }
    QueueProbe(device, new TScanService(target, port, 6, overSSL, requestText), technique, label, requestText, port);
  } else if (technique == "udp") {
    QueueProbe(device, new TScanService(target, port, 17, false, requestText), technique, label, requestText, port);
  } else if (technique == "telnet") {
    if (device->HasOpenPort(6, port))
      QueueProbe(device, new TScanTelnet(target, port, requestText), technique, label, requestText, port);
  } else if (technique == "snmp") {
    // The label's OID, asked with every community the engine knows.
    QueueProbe(device, new TScanSNMP(target, *text, ProbeRequests::SNMPCommunities()), technique, label, requestText,
               port);
  }
}

void TScanPlan::QueueProbe(TNetworkDevice *device, TScanRequest *request, const std::string &technique,
                           const std::string &label, const std::string &requestText, uint16_t port) {
  request->SetReplyQueue(ReplyQueue);
  TProbeData probe;
  probe.Technique = technique;
  probe.Label = label;
  probe.Request = requestText;
  probe.Port = port;
  probe.ScanId = request->GetRequestId();
  device->AddProbe(probe);
  device->AddScanStatus(request->GetRequestId(), request->GetName());
  KV_LOG(DEBUG_ANALYSIS, "Issuing %s (%s %s:%d) against %s.\n", request->GetName(), technique.c_str(), label.c_str(),
         static_cast<int>(port), device->GetIPAddress().ToString().c_str());
  // Before the scans already waiting: the device's classification waits
  // for its probes.
  ScanRequests->PutUrgent(new TEvent(request));
}
