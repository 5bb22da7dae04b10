#include "scan/ScanPlan.h"

#include <string>

#include "base/Locker.h"
#include "base/Log.h"
#include "base/TollardUtils.h"
#include "config/AgentConfig.h"
#include "devices/DeviceManager.h"
#include "devices/NetworkDevice.h"
#include "scan/ProbeRequests.h"
#include "scan/ScanRequestFactory.h"
#include "scan/ScanSNMP.h"
#include "scan/ScanService.h"
#include "scan/ScanTelnet.h"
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
// own pending scan.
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

time_t SystemTime() { return time(nullptr); }

}  // namespace

TScanPlan::TScanPlan(TSettings settings) : Settings(std::move(settings)) {
  if (!Settings.Clock)
    Settings.Clock = SystemTime;
}

time_t TScanPlan::Now() const { return Settings.Clock(); }

bool TScanPlan::IsIgnored(const TNetworkDevice &device) const {
  return Settings.Config != nullptr && (Settings.Config->IsIgnoredAddress(device.GetIPAddress()) ||
                                        Settings.Config->IsIgnoredMac(device.GetMacAddress()));
}

// Devices are made only inside the home networks, but an address can reach
// the plan by other hands (a client's own word, a request deferred before
// the networks changed); without a configuration no network is home.
bool TScanPlan::IsHomeTarget(const TIPAddress &address) const {
  return Settings.Config != nullptr && Settings.Config->IsHomeAddress(address);
}

bool TScanPlan::IsScanAllowed(int32_t type, const TIPAddress &address) const {
  return Settings.Config != nullptr && Settings.Config->IsScanAllowed(type, address);
}

bool TScanPlan::IsRunning() const { return Settings.Config != nullptr && Settings.Config->IsRunning(); }

// ---- Issuing ----

void TScanPlan::Issue(TNetworkDevice *device, bool urgent) {
  const TIPAddress address = device->GetIPAddress();
  const std::string addressText = address.ToString();

  if (!address.IsSet()) {
    const TMacAddress mac = device->GetMacAddress();
    if (mac.IsSet())
      ConsoleMessage("No IP information for %s. Classifying based on MAC address.\n", mac.ToString().c_str());
    // Held as a fully deferred device is: its next sightings do not send it
    // again and again; learning its address issues the plan at once.
    NotePlanDeferred(device);
    Settings.Classify(device);
    return;
  }
  if (const size_t pending = device->GetPendingScanCount(); pending != 0) {
    ConsoleMessage("No new scans dispatched against %s. Device currently has %d scans pending.\n", addressText.c_str(),
                   static_cast<int>(pending));
    return;
  }
  if (IsIgnored(*device)) {
    ConsoleMessage("%s (%s) is ignored. Skipping scans against it.\n", addressText.c_str(),
                   device->GetMacAddress().ToString().c_str());
    Settings.Classify(device);
    return;
  }
  if (!IsHomeTarget(address)) {
    ConsoleMessage("%s is outside the home networks. No scans are sent to it.\n", addressText.c_str());
    NotePlanDeferred(device);
    Settings.Classify(device);
    return;
  }
  if (ScanRequests == nullptr) {
    KV_LOG(DEBUG_ANALYSIS, "No scan request queue: no scans dispatched against %s.\n", addressText.c_str());
    Settings.Classify(device);
    return;
  }

  KV_LOG(DEBUG_ANALYSIS, "Issuing scans against %s.\n", addressText.c_str());
  int issued = 0;
  for (int32_t type : PlannedScans)
    if (IssueOne(device, type, urgent))
      ++issued;
  if (!IsRunning() && issued == 0)
    ConsoleMessage("Tollard is disabled. Scans against %s have been deferred.\n", addressText.c_str());
  // A device that cannot be scanned is classified with what is known, once:
  // it is held until the deferral list reissues its scans.
  if (issued == 0) {
    NotePlanDeferred(device);
    Settings.Classify(device);
  }
}

// Puts one scan of the plan on the request queue, or defers it; true when
// it went out.
bool TScanPlan::IssueOne(TNetworkDevice *device, int32_t type, bool urgent) {
  const TIPAddress address = device->GetIPAddress();
  const std::string addressText = address.ToString();
  std::unique_ptr<TScanRequest> request(CreateScanRequest(type, address, Settings.ReplyQueue));
  request->SetDeviceId(device->GetId());
  const char *name = request->GetName();
  if (!IsScanAllowed(request->GetType(), address)) {
    if (IsRunning())
      ConsoleMessage("%s against %s is not permitted by subnet scanning schedule. Deferring until later.\n", name,
                     addressText.c_str());
    // No schedule ever permits the promiscuous-mode test, so a deferred
    // one would wait for ever.
    if (request->GetType() != SCAN_PROMISC)
      DeferForDevice(std::move(request), device, false);
    return false;
  }
  if (request->GetType() == SCAN_PROMISC && !Settings.SubnetSweepDone()) {
    KV_LOG(DEBUG_ANALYSIS, "SCAN_SUBNET_ARP has not completed. Deferring %s against %s.\n", name, addressText.c_str());
    DeferForDevice(std::move(request), device, false);
    return false;
  }
  KV_LOG(DEBUG_ANALYSIS, "Issuing %s against %s.\n", name, addressText.c_str());
  RecordIssued(device, *request);
  if (urgent)
    ScanRequests->PutUrgent(std::move(request));
  else
    ScanRequests->Put(std::move(request));
  return true;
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
  if (!IsHomeTarget(target)) {
    KV_LOG(DEBUG_ANALYSIS, "%s is outside the home networks: no %s probe is sent.\n", target.ToString().c_str(),
           technique.c_str());
    return;
  }
  const std::string requestText = EscapeString(*text);
  if (technique == "tcp") {
    if (!device->HasOpenPort(6, port))
      return;
    const bool overSSL = ProbeRequests::IsSSLPort(port);
    if (overSSL) {
      // The raw hello first, over plain TCP: its text is stored escaped.
      const std::string &hello = *ProbeRequests::Text("ssl_hello");
      QueueProbe(device, std::make_unique<TScanService>(target, port, 6, false, hello), technique, "ssl_hello", hello,
                 port);
    }
    QueueProbe(device, std::make_unique<TScanService>(target, port, 6, overSSL, requestText), technique, label,
               requestText, port);
  } else if (technique == "udp") {
    QueueProbe(device, std::make_unique<TScanService>(target, port, 17, false, requestText), technique, label,
               requestText, port);
  } else if (technique == "telnet") {
    if (device->HasOpenPort(6, port))
      QueueProbe(device, std::make_unique<TScanTelnet>(target, port, requestText), technique, label, requestText, port);
  } else if (technique == "snmp") {
    // The label's OID, asked with every community the engine knows.
    QueueProbe(device, std::make_unique<TScanSNMP>(target, *text, ProbeRequests::SNMPCommunities()), technique, label,
               requestText, port);
  }
}

void TScanPlan::QueueProbe(TNetworkDevice *device, std::unique_ptr<TScanRequest> request, const std::string &technique,
                           const std::string &label, const std::string &requestText, uint16_t port) {
  request->SetReplyQueue(Settings.ReplyQueue);
  request->SetDeviceId(device->GetId());
  TProbeData probe;
  probe.Technique = technique;
  probe.Label = label;
  probe.Request = requestText;
  probe.Port = port;
  probe.ScanId = request->GetRequestId();
  device->AddProbe(probe);
  RecordIssued(device, *request);
  KV_LOG(DEBUG_ANALYSIS, "Issuing %s (%s %s:%d) against %s.\n", request->GetName(), technique.c_str(), label.c_str(),
         static_cast<int>(port), device->GetIPAddress().ToString().c_str());
  // Before the scans already waiting: the device's classification waits
  // for its probes.
  ScanRequests->PutUrgent(std::move(request));
}

// ---- Results ----

void TScanPlan::TakeResult(TNetworkDevice *device, const TScanResult &result) {
  ApplyFindings(device, result);
  Complete(device, result.GetRequestId());
}

void TScanPlan::ApplyFindings(TNetworkDevice *device, const TScanResult &result) {
  const std::string &text = result.GetText();
  switch (result.GetType()) {
    case RESULT_MAC_ADDRESS: device->SetMacAddress(result.GetMacAddress()); break;
    case RESULT_PROMISC:
      KV_LOG(DEBUG_ANALYSIS, "Setting PromiscFlag to %s.\n", result.GetFlag() ? "true" : "false");
      device->SetPromiscuous(result.GetFlag());
      break;
    case RESULT_TCP_PORTS:
      if (result.GetPorts() != nullptr) {
        KV_LOG(DEBUG_ANALYSIS, "%s has %d open TCP ports.\n", result.GetAddress().ToString().c_str(),
               static_cast<int>(result.GetPorts()->size()));
        for (uint16_t port : *result.GetPorts())
          device->AddOpenTCPPort(port);
      }
      break;
    case RESULT_PROBE: device->UpdateProbeResponse(result.GetRequestId(), text); break;
    case RESULT_HOSTNAME:
      // Without a PTR record the look-up hands back the address itself,
      // which is no name of the device.
      if (!text.empty() && text != result.GetAddress().ToString() && text != device->GetIPAddress().ToString())
        device->AddStringEvidence("dns_name", text);
      break;
    case RESULT_NETBIOS_NAME:
      if (!text.empty())
        device->AddStringEvidence("netbios_name", text);
      break;
    case RESULT_OS_FINGERPRINT:
      if (!text.empty())
        device->AddStringEvidence("os_fingerprint", text);
      if (!result.GetOsMatchText().empty())
        device->AddStringEvidence("os_match", result.GetOsMatchText());
      break;
    default: break;
  }
}

void TScanPlan::Complete(TNetworkDevice *device, int32_t requestId) {
  // The follow-ups of a port scan are issued before the scan completes, so
  // the device never looks finished while its probes are still to come.
  if (IsTCPScan(*device, requestId))
    IssueFollowUpProbes(device, true);
  else if (IsUDPScan(*device, requestId))
    IssueFollowUpProbes(device, false);
  bool wasTCPScan = false;
  size_t pending = 0;
  if (const auto udpCandidates = CompleteRecord(device, requestId, wasTCPScan, pending))
    ReportOpenUDPPorts(*device, *udpCandidates);

  const std::string addressText = device->GetIPAddress().ToString();
  if (pending != 0 && wasTCPScan && Settings.Config != nullptr && Settings.Config->IsEarlyClassification()) {
    // A first answer from the passive evidence and the open TCP ports; the
    // rest of the plan (paced UDP scan, OS fingerprint) takes minutes.
    KV_LOG(DEBUG_ANALYSIS, "Classifying %s early: its TCP ports are known.\n", addressText.c_str());
    Settings.Classify(device);
  }
  if (pending == 0) {
    KV_LOG(DEBUG_ANALYSIS, "Analyzing %s\n", addressText.c_str());
    Settings.Classify(device);
  } else {
    KV_LOG(DEBUG_ANALYSIS, "Waiting for %d scans to complete before analyzing %s.\n", static_cast<int>(pending),
           addressText.c_str());
  }
}

// ---- Bookkeeping ----

void TScanPlan::TellDevice(TNetworkDevice *device, const TDeviceRecord &record) const {
  device->SetScanSummary(record.Pending.size(), record.LastScanTime);
}

void TScanPlan::RecordIssued(TNetworkDevice *device, const TScanRequest &request) {
  const std::string name = request.GetName();
  device->AddEvidence("scan_status", TMultiTypeMapValue(TAttributeData{name, false}));
  TLocker guard(RecordsLock);
  TDeviceRecord &record = Records[device->GetId()];
  record.Pending.push_back(TScanStatus{request.GetRequestId(), name, false});
  record.LastScanTime = Now();
  if (request.GetType() == SCAN_TCP_PORTS) {
    record.TCPScanId = request.GetRequestId();
  } else if (request.GetType() == SCAN_UDP_PORTS && record.UDPScanId < 0 && !record.UDPCandidates) {
    record.UDPScanId = request.GetRequestId();
    record.UDPCandidates = std::make_unique<TUDPCandidateSet>();
    record.UDPCandidates->set();
  }
  TellDevice(device, record);
}

void TScanPlan::NotePlanDeferred(TNetworkDevice *device) {
  TLocker guard(RecordsLock);
  TDeviceRecord &record = Records[device->GetId()];
  record.LastScanTime = Now();
  TellDevice(device, record);
}

std::unique_ptr<TScanPlan::TUDPCandidateSet> TScanPlan::CompleteRecord(TNetworkDevice *device, int32_t requestId,
                                                                       bool &wasTCPScan, size_t &pending) {
  std::vector<std::string> completed;
  std::unique_ptr<TUDPCandidateSet> candidates;
  {
    TLocker guard(RecordsLock);
    TDeviceRecord &record = Records[device->GetId()];
    for (auto state = record.Pending.begin(); state != record.Pending.end();) {
      if (state->RequestId == requestId) {
        completed.push_back(state->ScanName);
        state = record.Pending.erase(state);
      } else {
        ++state;
      }
    }
    if (record.UDPScanId == requestId && record.UDPCandidates) {
      candidates = std::move(record.UDPCandidates);
      record.UDPScanId = -1;
    } else if (record.TCPScanId == requestId) {
      record.TCPScanId = -1;
      wasTCPScan = true;
    }
    pending = record.Pending.size();
    TellDevice(device, record);
  }
  for (const std::string &name : completed)
    device->AddEvidence("scan_status", TMultiTypeMapValue(TAttributeData{name, true}));
  return candidates;
}

void TScanPlan::StrikeUDPPort(const TNetworkDevice &device, uint32_t port) {
  if (port >= TUDPCandidateSet().size())
    throw std::out_of_range("bitset");
  TLocker guard(RecordsLock);
  const auto found = Records.find(device.GetId());
  if (found != Records.end() && found->second.UDPScanId >= 0 && found->second.UDPCandidates)
    found->second.UDPCandidates->reset(port);
}

bool TScanPlan::IsUDPCandidate(const TNetworkDevice &device, uint32_t port) const {
  TLocker guard(RecordsLock);
  const auto found = Records.find(device.GetId());
  return found != Records.end() && found->second.UDPCandidates && port < found->second.UDPCandidates->size() &&
         found->second.UDPCandidates->test(port);
}

bool TScanPlan::IsTCPScan(const TNetworkDevice &device, int32_t requestId) const {
  TLocker guard(RecordsLock);
  const auto found = Records.find(device.GetId());
  return found != Records.end() && found->second.TCPScanId == requestId;
}

bool TScanPlan::IsUDPScan(const TNetworkDevice &device, int32_t requestId) const {
  TLocker guard(RecordsLock);
  const auto found = Records.find(device.GetId());
  return found != Records.end() && found->second.UDPScanId == requestId;
}

std::vector<TScanStatus> TScanPlan::GetPendingScans(const TNetworkDevice &device) const {
  TLocker guard(RecordsLock);
  const auto found = Records.find(device.GetId());
  return found == Records.end() ? std::vector<TScanStatus>() : found->second.Pending;
}

bool TScanPlan::IsDueForRescan(const TNetworkDevice &device) const { return device.IsDueForRescan(Now()); }

// ---- Deferral ----

void TScanPlan::DeferForDevice(std::unique_ptr<TScanRequest> request, TNetworkDevice *device, bool scanRecorded) {
  const std::string name = request->GetName();
  const std::string target = request->GetTarget().ToString();
  const std::string subject = TDeferredScans::SubjectOf(*request);
  const int32_t requestId = request->GetRequestId();
  if (!IsHomeTarget(request->GetTarget())) {
    // Never to be sent: dropped now, and settled on its device like a
    // discarded duplicate, so that the device does not wait for it.
    ConsoleMessage("%s against %s is outside the home networks. Discarding!\n", name.c_str(), target.c_str());
    if (scanRecorded && device != nullptr)
      Complete(device, requestId);
    return;
  }
  std::optional<TDeferredScans::TEntry> duplicate =
      Deferred.Add({std::move(request), device != nullptr ? device->GetId() : 0, scanRecorded});
  if (!duplicate) {
    ConsoleMessage("%s against %s is currently not permitted. Deferring until later.\n", name.c_str(), target.c_str());
    return;
  }
  KV_LOG(DEBUG_SCAN_SCHEDULE, "Deferred %s against %s already exists. Discarding!\n", name.c_str(), subject.c_str());
  // A request taken back after it was issued is pending on its device;
  // discarded, it would never complete, and the device would wait for it
  // (never scanned again, never classified) for ever. Settled here, it is
  // classified as a completed scan would be once nothing else is pending.
  if (scanRecorded && device != nullptr)
    Complete(device, requestId);
}

void TScanPlan::Defer(std::unique_ptr<TScanRequest> request, bool scanRecorded) {
  if (!request)
    return;
  TNetworkDevice *device = nullptr;
  if (request->GetDeviceId() != 0 && Settings.Devices != nullptr)
    device = Settings.Devices->FindById(request->GetDeviceId());
  DeferForDevice(std::move(request), device, scanRecorded);
}

void TScanPlan::RequeueDeferred() {
  KV_LOG(DEBUG_SCAN_SCHEDULE, "Looking for deferred scans that should be reissued.\n");
  if (Deferred.Size() == 0)
    KV_LOG(DEBUG_SCAN_SCHEDULE, "No deferred scans to reissue.\n");
  // The promiscuous-mode test is never permitted by a schedule, so no entry
  // needs holding back until the subnet ARP sweep has completed.
  std::vector<TDeferredScans::TEntry> permitted = Deferred.TakePermitted([this](const TScanRequest &request) {
    const bool allowed = IsHomeTarget(request.GetTarget()) && IsScanAllowed(request.GetType(), request.GetTarget());
    KV_LOG(DEBUG_SCAN_SCHEDULE,
           allowed ? "%s against %s is now permitted by the corresponding subnet's schedule. Reissuing.\n"
                   : "Deferred %s against %s is still not permitted. Continuing.\n",
           request.GetName(), request.GetTarget().ToString().c_str());
    return allowed;
  });
  // Queued outside the list's lock: the request queue's locks are never
  // taken inside it, so the two can not be held in both orders.
  for (TDeferredScans::TEntry &entry : permitted) {
    if (ScanRequests == nullptr)
      break;
    TNetworkDevice *device = nullptr;
    if (entry.DeviceId != 0 && Settings.Devices != nullptr)
      device = Settings.Devices->FindById(entry.DeviceId);
    if (device != nullptr && !entry.ScanRecorded)
      RecordIssued(device, *entry.Request);
    ScanRequests->Put(std::move(entry.Request));
  }
}
