// TAnalysisManager, second half: the per-device scan plan and what the
// analysis manager does with each scan result.
#include <string>

#include "agent/EventQueue.h"
#include "agent/Log.h"
#include "config/AgentConfig.h"
#include "devices/AnalysisManager.h"
#include "scan/DeferredScans.h"
#include "scan/ScanRequest.h"
#include "scan/ScanResult.h"

namespace {

// Every device gets these scans, in this order; a second ARP query closes the
// plan, so a device whose MAC was unknown when the plan started has one by
// the time it is classified.
const int32_t ScanPlan[] = {SCAN_ARP_QUERY, SCAN_DNS_QUERY, SCAN_NBNS_QUERY, SCAN_TCP_PORTS,
                            SCAN_UDP_PORTS, SCAN_PROMISC,   SCAN_NMAP,       SCAN_ARP_QUERY};

// The follow-up probes of the open ports (service requests after the TCP
// scan, SNMP requests after the UDP scan) come with the service-probe
// subsystem. They are issued before the port scan's state is completed, so
// the device never looks finished while its probes are still to come; each
// probe records its own pending scan state on the device.
void IssueTCPFollowUpProbes(TNetworkDevice * /*device*/) {}
void IssueUDPFollowUpProbes(TNetworkDevice * /*device*/) {}

const char *ResultTypeMessage(int32_t type) {
  switch (type) {
    case RESULT_NONE: return "Received RESULT_NONE.\n";
    case RESULT_MAC_ADDRESS: return "Received RESULT_MAC_ADDRESS.\n";
    case RESULT_PROMISC: return "Received RESULT_PROMISC.\n";
    case RESULT_TCP_PORTS: return "Received RESULT_TCP_PORTS.\n";
    case RESULT_PROBE: return "Recieved RESULT_PROBE.\n";
    case RESULT_HOSTNAME: return "Received RESULT_HOSTNAME.\n";
    case RESULT_NETBIOS_NAME: return "Received RESULT_NETBIOS_NAME.\n";
    case RESULT_SUBNET_ARP: return "Received RESULT_SUBNET_ARP.\n";
    default: return nullptr;
  }
}

}  // namespace

void TAnalysisManager::IssueScans(TNetworkDevice *device, bool urgent) {
  const TIPAddress address = device->GetIPAddress();
  const std::string addressText = address.ToString();
  int issued = 0;

  if (!address.IsSet()) {
    const TMacAddress mac = device->GetMacAddress();
    if (mac.IsSet())
      ConsoleMessage("No IP information for %s. Classifying based on MAC address.\n", mac.ToString().c_str());
    ClassifyDevice(device);
    return;
  }
  if (const size_t pending = device->GetPendingScanCount(); pending != 0) {
    ConsoleMessage("No new scans dispatched against %s. Device currently has %d scans pending.\n",
                   addressText.c_str(), static_cast<int>(pending));
    return;
  }
  const TMacAddress mac = device->GetMacAddress();
  if (GlobalConfig.IsIgnoredAddress(address) || GlobalConfig.IsIgnoredMac(mac)) {
    ConsoleMessage("%s (%s) is ignored. Skipping scans against it.\n", addressText.c_str(), mac.ToString().c_str());
    ClassifyDevice(device);
    return;
  }

  if (ScanRequests == nullptr) {
    KV_LOG(DEBUG_ANALYSIS, "No scan request queue: no scans dispatched against %s.\n", addressText.c_str());
    ClassifyDevice(device);
    return;
  }
  KV_LOG(DEBUG_ANALYSIS, "Issuing scans against %s.\n", addressText.c_str());
  for (int32_t type : ScanPlan) {
    TScanRequest *request = CreateScanRequest(type, address, InputQueue.get());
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
      continue;
    }
    if (request->GetType() == SCAN_PROMISC && !SubnetARPCompleted) {
      KV_LOG(DEBUG_ANALYSIS, "SCAN_SUBNET_ARP has not completed. Deferring %s against %s.\n", name,
             addressText.c_str());
      DeferScan(request, device);
      continue;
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
    ++issued;
  }
  if (!GlobalConfig.IsRunning() && issued == 0)
    ConsoleMessage("Tollard is disabled. Scans against %s have been deferred.\n", addressText.c_str());
  // A device that cannot be scanned is classified with what is known.
  if (issued == 0)
    ClassifyDevice(device);
}

void TAnalysisManager::HandleScanResult(TScanResult *result) {
  std::unique_ptr<TScanResult> owned(result);
  TNetworkDevice *device = nullptr;
  const int32_t type = result->GetType();
  if (const char *message = ResultTypeMessage(type))
    KV_LOG(DEBUG_ANALYSIS, "%s", message);

  switch (type) {
    case RESULT_NONE:
      if (result->GetAddress().IsSet())
        device = AddDeviceByIP(result->GetAddress());
      break;
    case RESULT_MAC_ADDRESS:
      device = AddDeviceByIP(result->GetAddress());
      if (device != nullptr)
        device->SetMacAddress(result->GetMacAddress());
      break;
    case RESULT_PROMISC:
      device = AddDeviceByIP(result->GetAddress());
      if (device != nullptr) {
        KV_LOG(DEBUG_ANALYSIS, "Setting PromiscFlag to %s.\n", result->GetFlag() ? "true" : "false");
        device->SetPromiscuous(result->GetFlag());
      }
      break;
    case RESULT_TCP_PORTS:
      device = AddDeviceByIP(result->GetAddress());
      if (device != nullptr && result->GetPorts() != nullptr) {
        KV_LOG(DEBUG_ANALYSIS, "%s has %d open TCP ports.\n", result->GetAddress().ToString().c_str(),
               static_cast<int>(result->GetPorts()->size()));
        for (uint16_t port : *result->GetPorts())
          device->AddOpenTCPPort(port);
      }
      break;
    case RESULT_PROBE:
      device = AddDeviceByIP(result->GetAddress());
      if (device != nullptr)
        device->UpdateProbeResponse(result->GetRequestId(), result->GetText());
      break;
    case RESULT_HOSTNAME:
    case RESULT_NETBIOS_NAME:
      device = AddDeviceByIP(result->GetAddress());
      if (device != nullptr && !result->GetText().empty())
        device->AddStringEvidence(type == RESULT_HOSTNAME ? "dns_name" : "netbios_name", result->GetText());
      break;
    case RESULT_SUBNET_ARP:
      SubnetARPCompleted = true;
      break;
    default:
      KV_LOG(DEBUG_ANALYSIS, "Unhandled scan result type: %d!\n", static_cast<int>(type));
      break;
  }
  if (device == nullptr)
    return;

  const int32_t requestId = result->GetRequestId();
  if (device->IsTCPScanId(requestId))
    IssueTCPFollowUpProbes(device);
  else if (device->IsUDPScanId(requestId))
    IssueUDPFollowUpProbes(device);
  device->CompleteScan(requestId);
  const std::string addressText = device->GetIPAddress().ToString();
  if (const size_t pending = device->GetPendingScanCount(); pending == 0) {
    KV_LOG(DEBUG_ANALYSIS, "Analyzing %s\n", addressText.c_str());
    ClassifyDevice(device);
  } else {
    KV_LOG(DEBUG_ANALYSIS, "Waiting for %d scans to complete before analyzing %s.\n", static_cast<int>(pending),
           addressText.c_str());
  }
}
