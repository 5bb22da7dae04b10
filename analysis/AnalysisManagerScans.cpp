// TAnalysisManager, second half: what the analysis manager does with each
// scan result. The plan itself is the scanning side's (scan/ScanPlan.h).
#include <string>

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

void TAnalysisManager::HandleScanResult(std::unique_ptr<TScanResult> result) {
  const int32_t type = result->GetType();
  if (const char *message = ResultTypeMessage(type))
    KV_LOG(DEBUG_ANALYSIS, "%s", message);
  if (type == RESULT_SUBNET_ARP) {
    SubnetARPCompleted = true;
    return;
  }
  if (type == RESULT_SWITCH_FINDINGS) {
    // Not a device's scan: nothing of a plan completes.
    if (result->GetSwitchFindings() != nullptr)
      ApplySwitchFindings(*result->GetSwitchFindings());
    return;
  }
  if (ResultTypeMessage(type) == nullptr) {
    KV_LOG(DEBUG_ANALYSIS, "Unhandled scan result type: %d!\n", static_cast<int>(type));
    return;
  }
  // The device that asked, whatever its address is by now; a result of no
  // device's plan (a console scan) goes to the device of its address.
  TNetworkDevice *device = nullptr;
  if (result->GetDeviceId() != 0)
    device = Devices->FindById(result->GetDeviceId());
  else if (result->GetAddress().IsSet())
    device = AddDeviceByIP(result->GetAddress());
  if (device != nullptr)
    Plan.TakeResult(device, *result);
}
