#include "scan/DeferredScans.h"

#include <optional>

#include "base/Locker.h"
#include "net/CIDRBlock.h"
#include "scan/ScanARP.h"
#include "scan/ScanPing.h"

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

}  // namespace

std::string TDeferredScans::SubjectOf(const TScanRequest &request) {
  return IsSweep(request.GetType()) ? SweepBlock(request).ToString() : request.GetTarget().ToString();
}

std::list<TDeferredScans::TEntry>::const_iterator TDeferredScans::FindDuplicate(const TEntry &entry) const {
  const TScanRequest &request = *entry.Request;
  if (entry.DeviceId != 0) {
    // The same device asked the same thing: several probes of one device
    // (service probes of several ports, SNMP of two OIDs) are all kept.
    const std::string identity = request.GetIdentity();
    for (auto other = Entries.cbegin(); other != Entries.cend(); ++other)
      if (other->DeviceId == entry.DeviceId && other->Request->GetIdentity() == identity)
        return other;
    return Entries.cend();
  }
  if (!IsSweep(request.GetType()))
    return Entries.cend();
  const TCIDRBlock block = SweepBlock(request);
  for (auto other = Entries.cbegin(); other != Entries.cend(); ++other)
    if (other->DeviceId == 0 && other->Request->GetType() == request.GetType() && SweepBlock(*other->Request) == block)
      return other;
  return Entries.cend();
}

std::optional<TDeferredScans::TEntry> TDeferredScans::Add(TEntry entry) {
  if (!entry.Request)
    return std::nullopt;
  TLocker guard(Lock);
  if (FindDuplicate(entry) != Entries.cend())
    return entry;
  Entries.push_back(std::move(entry));
  return std::nullopt;
}

std::vector<TDeferredScans::TEntry> TDeferredScans::TakePermitted(
    const std::function<bool(const TScanRequest &)> &permitted) {
  std::vector<TEntry> taken;
  TLocker guard(Lock);
  for (auto entry = Entries.begin(); entry != Entries.end();) {
    if (permitted(*entry->Request)) {
      taken.push_back(std::move(*entry));
      entry = Entries.erase(entry);
    } else {
      ++entry;
    }
  }
  return taken;
}

std::vector<std::string> TDeferredScans::Describe() const {
  std::vector<std::string> lines;
  TLocker guard(Lock);
  for (const TEntry &entry : Entries)
    lines.push_back(entry.Request->GetDescription());
  return lines;
}

std::vector<TDeferredScans::TView> TDeferredScans::View() const {
  std::vector<TView> views;
  TLocker guard(Lock);
  for (const TEntry &entry : Entries)
    views.push_back({entry.Request.get(), entry.DeviceId, entry.ScanRecorded});
  return views;
}

size_t TDeferredScans::Size() const {
  TLocker guard(Lock);
  return Entries.size();
}

void TDeferredScans::Clear() {
  TLocker guard(Lock);
  Entries.clear();
}
