// Scan requests that a subnet schedule does not permit at the moment. They
// wait here, owned by the list, until the scan plan's "RequeueScans" pass
// finds them permitted and puts them back on the scan request queue. The
// scan plan owns one list per engine.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scan/ScanRequest.h"

class TDeferredScans {
 public:
  struct TEntry {
    std::unique_ptr<TScanRequest> Request;
    // The device it was issued for (TNetworkDevice::GetId); 0 for the
    // network sweeps.
    uint64_t DeviceId = 0;
    // The device already holds the scan as pending: it was taken back from
    // the queue or from a killed thread after it had been issued. Reissuing
    // it then must not record it a second time.
    bool ScanRecorded = false;
  };

  TDeferredScans() = default;
  TDeferredScans(const TDeferredScans &) = delete;
  TDeferredScans &operator=(const TDeferredScans &) = delete;

  // Keeps the entry, or hands it back when the same request already waits:
  // the same probe of the same device (type, target, port, request text:
  // TScanRequest::GetIdentity), or the same sweep of the same block.
  std::optional<TEntry> Add(TEntry entry);
  // Takes out every entry permitted says may run now, in the order deferred.
  std::vector<TEntry> TakePermitted(const std::function<bool(const TScanRequest &)> &permitted);
  // What a request is about in messages: a sweep's block, else its target.
  static std::string SubjectOf(const TScanRequest &request);
  // The deferred requests' descriptions, in the order deferred.
  std::vector<std::string> Describe() const;
  // A look at the entries, in the order deferred; the request pointers stay
  // valid while their entries wait.
  struct TView {
    const TScanRequest *Request = nullptr;
    uint64_t DeviceId = 0;
    bool ScanRecorded = false;
  };
  std::vector<TView> View() const;
  size_t Size() const;
  // Deletes every deferred request; at shutdown and for tests.
  void Clear();

 private:
  std::list<TEntry>::const_iterator FindDuplicate(const TEntry &entry) const;

  mutable std::mutex Lock;
  std::list<TEntry> Entries;
};
