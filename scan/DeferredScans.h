// Scan requests that a subnet schedule does not permit at the moment. They
// wait here, owned by the list, until the scheduler's "RequeueScans" pass
// finds them permitted and puts them back on the scan request queue.
#pragma once

#include <list>
#include <mutex>

class TEventQueue;
class TNetworkDevice;
class TScanRequest;

struct TDeferredScan {
  TScanRequest *Request;   // owned while deferred
  TNetworkDevice *Device;  // the device it was issued for; null for the network sweeps
  // The device already holds the scan as pending: it was taken back from the
  // queue or from a killed thread after it had been issued. Reissuing it then
  // must not record it a second time.
  bool ScanRecorded = false;
};

// Engine-wide deferral list, guarded by DeferredScansLock. Readers (the
// console's listing) hold the lock while they walk it.
extern std::list<TDeferredScan> DeferredScans;
extern std::mutex DeferredScansLock;

// Takes ownership of request. A second deferral of the same kind for the same
// device address, or of the same sweep for the same block, is discarded.
// scanRecorded: see TDeferredScan.
void DeferScan(TScanRequest *request, TNetworkDevice *device, bool scanRecorded = false);

// The "RequeueScans" pass: every deferred request that is permitted now is
// put on requestQueue (its device first records the scan as pending again).
void RequeueDeferredScans(TEventQueue &requestQueue);

// Deletes every deferred request; for the engine's shutdown and for tests.
void ClearDeferredScans();
