#include "scan/ScanContext.h"

#include <stdexcept>

#include "config/AgentConfig.h"
#include "net/NetworkAdapter.h"

namespace {

const TNetworkAdapter &SelectedAdapter() {
  const TNetworkAdapter *adapter = GlobalConfig.GetAdapter();
  if (adapter == nullptr)
    throw std::runtime_error("No network adapter has been selected.");
  return *adapter;
}

}  // namespace

TMacAddress TScanContext::GetAdapterMac() const { return SelectedAdapter().GetMacAddress(); }

std::string TScanContext::GetAdapterName() const { return SelectedAdapter().GetName(); }

const TScanContext &TScanContext::None() {
  static const TScanContext none;
  return none;
}
