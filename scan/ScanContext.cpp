/*
 * Implements the context's adapter queries, scan permission and bandwidth hooks as checks in front
 * of the engine configuration or the limiter. Adapter queries go through RequireConfig, which
 * raises std::runtime_error when there is no configuration or no adapter. Permission and bandwidth
 * calls instead give false or do nothing when their target is null.
 */
#include "scan/ScanContext.h"

#include <stdexcept>

#include "config/AgentConfig.h"
#include "net/NetworkAdapter.h"
#include "scan/BandwidthLimiter.h"

namespace {

const TAgentConfig &RequireConfig(const TAgentConfig *config) {
  if (config == nullptr || config->GetAdapter() == nullptr)
    throw std::runtime_error("No network adapter has been selected.");
  return *config;
}

}  // namespace

TMacAddress TScanContext::GetAdapterMac() const { return RequireConfig(Config).GetAdapter()->GetMacAddress(); }

std::string TScanContext::GetAdapterName() const { return RequireConfig(Config).GetAdapter()->GetName(); }

TIPAddress TScanContext::GetAdapterAddress() const { return RequireConfig(Config).GetAdapterAddress(); }

TIPAddress TScanContext::GetAdapterNetmask() const { return RequireConfig(Config).GetAdapterNetmask(); }

TIPAddress TScanContext::GetAdapterNetwork() const { return RequireConfig(Config).GetAdapterNetwork(); }

TIPAddress TScanContext::GetAdapterBroadcast() const { return RequireConfig(Config).GetAdapterBroadcast(); }

bool TScanContext::IsScanAllowed(int scanType, const TIPAddress &address) const {
  return Config != nullptr && Config->IsScanAllowed(scanType, address);
}

void TScanContext::WaitForBandwidth() const {
  if (Limiter != nullptr)
    Limiter->WaitForBandwidth();
}

void TScanContext::CountOutputBytes(uint32_t byteCount) const {
  if (Limiter != nullptr)
    Limiter->AddOutputBytes(byteCount);
}

const TScanContext &TScanContext::None() {
  // A function-local static is built once, safely on the first call from any thread, and lives for
  // the whole run, so the returned reference never dangles.
  static const TScanContext none;
  return none;
}
