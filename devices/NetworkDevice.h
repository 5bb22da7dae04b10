// Everything the engine knows about one device: addresses, ports and
// protocols, typed evidence keyed by characteristic name, how far its scans
// have got (the scan plan keeps the scans' own bookkeeping and tells the
// device its counts), and the classification service's answers.
//
// A device is shared by the analysis manager, the communication thread, the
// console and the window, so each group of fields has its own lock.
// Lock order (a lock may only be taken while holding the ones to its left):
//   IP lock  -> MAC lock -> listeners          (AttachAddressListener)
//   IP lock  -> evidence lock, listeners      (SetIPAddress)
//   MAC lock -> evidence lock, listeners      (SetMacAddress*)
//   open-TCP-port lock -> evidence lock       (AddOpenTCPPort)
// The evidence, classification, history and protocol locks are leaves: nothing
// else is locked while one of them is held (except the log). Listeners (the
// device table) are called under the IP or MAC lock and must not call back
// into this device's address locks.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/IPAddress.h"
#include "net/MacAddress.h"
#include "devices/Classification.h"
#include "devices/DeviceAddressListener.h"
#include "devices/DeviceHistory.h"
#include "devices/EvidenceData.h"
#include "devices/MultiTypeMapValue.h"

class TNetworkDevice {
 public:
  using TEvidenceList = std::vector<std::pair<std::string, TMultiTypeMapValue>>;

  // A device seen by its IP address: records "ip_address" evidence; local
  // (on the capture interface's own subnet) as its finder says.
  explicit TNetworkDevice(const TIPAddress &address, bool local = false);
  // A device known only by its hardware address (e.g. from a switch table);
  // records "mac_address" evidence when the MAC is set; never local.
  explicit TNetworkDevice(const TMacAddress &mac);
  TNetworkDevice(const TNetworkDevice &) = delete;
  TNetworkDevice &operator=(const TNetworkDevice &) = delete;

  // The device's identity for as long as the process runs: unique over every
  // device made, never reused, whatever its addresses become.
  uint64_t GetId() const { return Id; }

  // Addresses.
  TIPAddress GetIPAddress() const;
  TMacAddress GetMacAddress() const;
  void SetIPAddress(const TIPAddress &address);  // 0.0.0.0 ignored
  // The address has moved to another device: this one is known by its MAC
  // from now on (the address index follows).
  void GiveUpIPAddress();
  void SetMacAddress(const TMacAddress &mac);        // ignored when unset or locked
  void SetMacAddressLocked(const TMacAddress &mac);  // a switch's word is final
  bool IsMacLocked() const;
  bool IsLocal() const { return Local; }
  void SetLocal() { Local = true; }

  // Runs registerAddresses(ip, mac) with both address locks held, so that no
  // change can fall between the listener learning the current addresses and
  // its being told of the next change. When it returns true the listener is
  // told of every later change.
  bool AttachAddressListener(TDeviceAddressListener *listener,
                             const std::function<bool(const TIPAddress &, const TMacAddress &)> &registerAddresses);

  // Evidence.
  void AddEvidence(const std::string &name, const TMultiTypeMapValue &value);
  void AddStringEvidence(const std::string &name, const std::string &text);
  void AddIntegerEvidence(const std::string &name, int32_t number);
  void SetPromiscuous(bool promiscuous);
  void AddProbe(const TProbeData &probe);
  void UpdateProbeResponse(int32_t scanId, const std::string &response);
  void AddConnectedSwitch(const TSwitchData &data);
  void SetDHCPData(const TDHCPData &data);
  void SetDiscoveryProtoData(const TDiscoveryProtoData &data);
  TEvidenceList GetEvidence() const;  // store order: by name, then insertion

  // Ports and protocols.
  void AddOpenTCPPort(int32_t port);
  bool HasOpenPort(int ipProtocol, int32_t port) const;  // 6 (TCP) or 17 (UDP)
  // Protocols of 256 or more raise std::out_of_range ("bitset").
  void RemoveIPProtocol(uint32_t protocol);
  bool HasIPProtocol(uint32_t protocol) const;
  // Drops every "udp_port" value: a UDP scan found the host tells nothing.
  void ForgetOpenUDPPorts() { RemoveEvidence("udp_port"); }

  // When the device was made (first seen) and when a frame of its own was
  // last seen, in seconds since the epoch.
  time_t GetFirstSeen() const { return FirstSeen.load(); }
  time_t GetLastSeen() const { return LastSeen.load(); }
  void MarkSeen(time_t now) { LastSeen.store(now); }
  // When its finder first saw it by the engine's clock (a capture file's
  // time when one is read), rather than when the record was made.
  void MarkFirstSeen(time_t when) {
    FirstSeen.store(when);
    LastSeen.store(when);
  }

  // Restored from the device store at start (known from an earlier run)
  // rather than first seen by this run; a front end's "new" mark is its
  // opposite.
  bool IsRestored() const { return Restored.load(); }
  void SetRestored() { Restored.store(true); }

  // The addresses and names the device had (the inventory keeps it).
  TDeviceHistory GetHistory() const;
  void SetHistory(const TDeviceHistory &history);

  // Scans, as the scan plan reports them: how many of the device's scans are
  // pending, and when its plan last issued (or deferred) one.
  void SetScanSummary(size_t pendingScans, time_t lastScanTime);
  size_t GetPendingScanCount() const { return PendingScans.load(); }
  time_t GetLastScanTime() const { return LastScanTime.load(); }
  bool IsDueForRescan(time_t now) const { return now - GetLastScanTime() >= RescanInterval; }

  // Classifications, best first.
  void AddClassification(const TClassification &classification);
  void ClearClassifications();
  size_t GetClassificationCount() const;
  // Raises std::out_of_range when index is not below the count (another
  // thread may have cleared the list since the count was read).
  TClassification GetClassification(size_t index) const;
  std::string GetClass() const;  // "class" of the best classification, or ""

  // Texts.
  std::string GetLabel() const;    // "ip (mac) " for console dialogues
  std::string GetSummary() const;  // label, then best vendor and model
  std::string GetDetails() const;  // multi-line description
  std::string GetEvidenceText() const;
  std::string GetCSVRow() const;
  static const char *GetCSVHeader() { return "IP Address,MAC Address,Vendor,Model,Best Score,Classes"; }

  // Seconds after the last scan at which a device seen again is scanned anew:
  // one day less a minute, so a daily sighting is never just missed.
  static constexpr time_t RescanInterval = 86400 - 60;

 private:
  using TEvidenceStore = std::multimap<std::string, TMultiTypeMapValue>;
  void AddEvidenceLocked(const std::string &name, const TMultiTypeMapValue &value);
  bool HasIntegerEvidence(const std::string &name, int32_t number) const;
  void StoreMacAddress(const TMacAddress &mac);
  void RemoveEvidence(const std::string &name);
  std::string GetEvidenceTextLocked() const;
  std::string GetClassificationText() const;

  mutable std::mutex IPLock;
  TIPAddress IPAddress;
  std::vector<TDeviceAddressListener *> Listeners;  // written under both address locks

  mutable std::mutex MacLock;
  TMacAddress MacAddress;
  bool MacLocked = false;  // set once the MAC came from a switch table

  const uint64_t Id;
  std::atomic<bool> Local{false};
  std::atomic<time_t> FirstSeen{time(nullptr)};
  std::atomic<time_t> LastSeen{FirstSeen.load()};
  std::atomic<bool> Restored{false};
  std::atomic<size_t> PendingScans{0};
  std::atomic<time_t> LastScanTime{0};

  mutable std::mutex HistoryLock;  // a leaf
  TDeviceHistory History;

  mutable std::mutex ProtocolLock;
  std::bitset<256> IPProtocols;  // protocols not reported unreachable

  mutable std::mutex EvidenceLock;
  TEvidenceStore Evidence;

  mutable std::mutex ClassificationLock;
  // Mutable because reading an absent attribute records it (TClassification).
  mutable std::vector<TClassification> Classifications;  // best score first

  // Serialises AddOpenTCPPort so that one open port gives one debug line.
  std::mutex OpenTCPPortLock;
};
