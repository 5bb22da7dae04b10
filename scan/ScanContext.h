// What the probes need from the rest of their engine: its configuration (the
// capture adapter's addresses, the subnet schedules), the sniffer (its
// capture handle carries every injected frame and its packet-queue
// registration lets a probe listen for answers), the device table (the
// promiscuous-mode test avoids addresses that devices use), the outgoing-
// bandwidth limiter and the sweep counters. The engine makes one at start-up
// and hands it to every scanning thread; a probe reaches it through the
// thread that runs it. What a probe finds goes back in its result, never
// into the device table.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "net/CIDRBlock.h"
#include "net/IPAddress.h"
#include "net/MacAddress.h"

class TAgentConfig;
class TBandwidthLimiter;
class TDeviceManager;
class TDeviceShare;
class TSniffThread;

class TScanContext {
 public:
  // Nothing to send through, no device table, no adapter: probes send and
  // hear nothing.
  TScanContext() = default;
  TScanContext(const TAgentConfig *config, TSniffThread *sniffer, TDeviceManager *devices,
               TBandwidthLimiter *limiter = nullptr)
      : Config(config), Sniffer(sniffer), Devices(devices), Limiter(limiter) {}
  TScanContext(const TScanContext &) = delete;
  TScanContext &operator=(const TScanContext &) = delete;

  // Null while no capture is open, and after Detach.
  TSniffThread *GetSniffer() const { return Sniffer.load(); }
  TDeviceManager *GetDeviceManager() const { return Devices.load(); }
  // At shutdown, before the sniffer and the device table go: a killed probe
  // that has not ended yet then sends and looks up nothing.
  void Detach() {
    Sniffer.store(nullptr);
    Devices.store(nullptr);
  }

  // The engine's configuration; null for the context of nothing.
  const TAgentConfig *GetConfig() const { return Config; }
  // The capture adapter's MAC, name and addresses; raise when no adapter is
  // selected or it has lost its address.
  TMacAddress GetAdapterMac() const;
  std::string GetAdapterName() const;
  TIPAddress GetAdapterAddress() const;
  TIPAddress GetAdapterNetmask() const;
  TIPAddress GetAdapterNetwork() const;
  TIPAddress GetAdapterBroadcast() const;
  // Whether a scan of that type may run against address now (the subnet
  // schedules); never without a configuration.
  bool IsScanAllowed(int scanType, const TIPAddress &address) const;

  // The outgoing-bandwidth limiter: senders wait for it; what they sent, and
  // what the analysis sees the adapter send, is counted by it. Without a
  // limiter nobody waits.
  void WaitForBandwidth() const;
  void CountOutputBytes(uint32_t byteCount) const;

  // Addresses the subnet ARP sweep and the ping sweep have sent a frame to
  // (the window shows it as addresses scanned).
  void CountAddressProbed() const { AddressesProbed.fetch_add(1); }
  uint32_t GetAddressesProbed() const { return AddressesProbed.load(); }
  // Set while a subnet ARP sweep waits, runs or is deferred: the scheduler
  // makes no second one meanwhile.
  std::atomic<bool> &SubnetSweepPending() const { return SweepPending; }

  // How many scanning threads one device may hold (the engine sets it once,
  // before the threads start); without one, a thread takes any request.
  void SetDeviceShare(TDeviceShare *share) { Share = share; }
  TDeviceShare *GetDeviceShare() const { return Share; }

  // The context of threads made without one.
  static const TScanContext &None();

 private:
  const TAgentConfig *Config = nullptr;
  std::atomic<TSniffThread *> Sniffer{nullptr};
  std::atomic<TDeviceManager *> Devices{nullptr};
  TBandwidthLimiter *Limiter = nullptr;
  TDeviceShare *Share = nullptr;
  mutable std::atomic<uint32_t> AddressesProbed{0};
  mutable std::atomic<bool> SweepPending{false};
};
