#include "scan/DeferredScans.h"

#include <optional>
#include <string>
#include <vector>

#include "base/EventQueue.h"
#include "base/Locker.h"
#include "base/Log.h"
#include "config/AgentConfig.h"
#include "net/CIDRBlock.h"
#include "devices/NetworkDevice.h"
#include "scan/ScanARP.h"
#include "scan/ScanPing.h"
#include "scan/ScanRequest.h"

std::list<TDeferredScan> DeferredScans;
std::mutex DeferredScansLock;

namespace {

bool IsSweep(int32_t type) { return type == SCAN_SUBNET_ARP || type == SCAN_PING; }

// The block a network sweep covers; two deferred sweeps of one block are one
// too many.
TCIDRBlock SweepBlock(const TScanRequest &request) {
  if (const auto *arp = dynamic_cast<const TScanARP *>(&request))
    return arp->GetSubnet();
  if (const auto *ping = dynamic_cast<const TScanPing *>(&request))
    return ping->GetBlock();
  return TCIDRBlock(request.GetTarget(), TIPAddress(0xffffffffu));
}

// The entry a new deferral would duplicate, or end(). The caller holds
// DeferredScansLock.
std::list<TDeferredScan>::const_iterator FindDuplicate(const TScanRequest &request, const TNetworkDevice *device) {
  const int32_t type = request.GetType();
  if (device != nullptr) {
    const TIPAddress address = device->GetIPAddress();
    for (auto entry = DeferredScans.cbegin(); entry != DeferredScans.cend(); ++entry)
      if (entry->Device != nullptr && entry->Request->GetType() == type && entry->Device->GetIPAddress() == address)
        return entry;
    return DeferredScans.cend();
  }
  if (!IsSweep(type))
    return DeferredScans.cend();
  const TCIDRBlock block = SweepBlock(request);
  for (auto entry = DeferredScans.cbegin(); entry != DeferredScans.cend(); ++entry)
    if (entry->Device == nullptr && entry->Request->GetType() == type && SweepBlock(*entry->Request) == block)
      return entry;
  return DeferredScans.cend();
}

std::string DuplicateSubject(const TScanRequest &request, const TNetworkDevice *device) {
  if (device != nullptr)
    return device->GetIPAddress().ToString();
  return SweepBlock(request).ToString();
}

// Records the reissued scan as pending on its device, so that its result is
// matched and, for the port scans, releases the follow-up probes.
void RecordPendingScan(const TScanRequest &request, TNetworkDevice *device) {
  if (device == nullptr)
    return;
  const std::string name = request.GetName();
  device->AddScanStatus(request.GetRequestId(), name);
  if (name == "SCAN_TCP_PORTS")
    device->SetTCPScanId(request.GetRequestId());
  else if (name == "SCAN_UDP_PORTS")
    device->StartUDPScan(request.GetRequestId());
}

}  // namespace

void DeferScan(TScanRequest *request, TNetworkDevice *device, bool scanRecorded) {
  if (request == nullptr)
    return;
  TLocker guard(DeferredScansLock);
  if (FindDuplicate(*request, device) != DeferredScans.cend()) {
    KV_LOG(DEBUG_SCAN_SCHEDULE, "Deferred %s against %s already exists. Discarding!\n", request->GetName(),
           DuplicateSubject(*request, device).c_str());
    // A request taken back after it was issued is pending on its device;
    // discarded, it would never complete, and the device would wait for it
    // (never scanned again, never classified) for ever.
    if (scanRecorded && device != nullptr)
      device->CompleteScan(request->GetRequestId());
    delete request;
    return;
  }
  ConsoleMessage("%s against %s is currently not permitted. Deferring until later.\n", request->GetName(),
                 request->GetTarget().ToString().c_str());
  DeferredScans.push_back(TDeferredScan{request, device, scanRecorded});
}

void RequeueDeferredScans(TEventQueue &requestQueue) {
  KV_LOG(DEBUG_SCAN_SCHEDULE, "Looking for deferred scans that should be reissued.\n");
  std::vector<TDeferredScan> reissued;
  {
    TLocker guard(DeferredScansLock);
    if (DeferredScans.empty())
      KV_LOG(DEBUG_SCAN_SCHEDULE, "No deferred scans to reissue.\n");
    // The promiscuous-mode test is never permitted by a schedule, so no
    // entry needs holding back until the subnet ARP sweep has completed.
    for (auto entry = DeferredScans.begin(); entry != DeferredScans.end();) {
      TScanRequest *request = entry->Request;
      const std::string target = request->GetTarget().ToString();
      if (GlobalConfig.IsScanAllowed(request->GetType(), request->GetTarget())) {
        KV_LOG(DEBUG_SCAN_SCHEDULE,
               "%s against %s is now permitted by the corresponding subnet's schedule. Reissuing.\n",
               request->GetName(), target.c_str());
        reissued.push_back(*entry);
        entry = DeferredScans.erase(entry);
      } else {
        KV_LOG(DEBUG_SCAN_SCHEDULE, "Deferred %s against %s is still not permitted. Continuing.\n", request->GetName(),
               target.c_str());
        ++entry;
      }
    }
  }
  // Queued outside the list's lock: the request queue's locks are never
  // taken inside DeferredScansLock, so the two can not be held in both orders.
  for (const TDeferredScan &entry : reissued) {
    if (!entry.ScanRecorded)
      RecordPendingScan(*entry.Request, entry.Device);
    requestQueue.Put(new TEvent(entry.Request));
  }
}

void ClearDeferredScans() {
  TLocker guard(DeferredScansLock);
  for (const TDeferredScan &entry : DeferredScans)
    delete entry.Request;
  DeferredScans.clear();
}
