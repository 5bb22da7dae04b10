// TAnalysisManager, second half: what the analysis manager does with each
// scan result. The plan itself is the scanning side's (scan/ScanPlan.h).
#include <string>

#include "base/EventQueue.h"
#include "base/Log.h"
#include "analysis/AnalysisManager.h"
#include "scan/ScanResult.h"

namespace {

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
    case RESULT_OS_FINGERPRINT: return "Received RESULT_OS_FINGERPRINT.\n";
    case RESULT_SWITCH_FINDINGS: return "Received RESULT_SWITCH_FINDINGS.\n";
    default: return nullptr;
  }
}

}  // namespace

void TAnalysisManager::IssueScans(TNetworkDevice *device, bool urgent) { Plan.Issue(device, urgent); }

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
    case RESULT_SUBNET_ARP: SubnetARPCompleted = true; break;
    case RESULT_OS_FINGERPRINT:
      device = AddDeviceByIP(result->GetAddress());
      if (device != nullptr && !result->GetText().empty())
        device->AddStringEvidence("os_fingerprint", result->GetText());
      if (device != nullptr && !result->GetOsMatchText().empty())
        device->AddStringEvidence("os_match", result->GetOsMatchText());
      break;
    case RESULT_SWITCH_FINDINGS:
      // Not a device's scan: nothing of a plan completes.
      if (result->GetSwitchFindings() != nullptr)
        ApplySwitchFindings(*result->GetSwitchFindings());
      return;
    default: KV_LOG(DEBUG_ANALYSIS, "Unhandled scan result type: %d!\n", static_cast<int>(type)); break;
  }
  if (device == nullptr)
    return;

  Plan.Complete(device, result->GetRequestId());
}
