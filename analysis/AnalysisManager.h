// The engine's central thread. It reads every captured packet and every
// event for it, turns what it sees into devices and evidence, announces new
// devices and open ports to the front end, and hands devices on to be
// scanned and classified. Its find-or-create operations are also called by
// other threads (console, switch query, NMAP scan, engine start).
#pragma once

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "analysis/CaptureInterfaceInfo.h"
#include "analysis/DeviceAdmission.h"
#include "analysis/EngineNotice.h"
#include "base/Condition.h"
#include "base/MessageQueue.h"
#include "base/Thread.h"
#include "capture/PacketQueue.h"
#include "devices/DeviceManager.h"
#include "net/CIDRBlock.h"
#include "packets/ARPMessage.h"
#include "packets/FrameFinding.h"
#include "scan/ScanPlan.h"
#include "scan/ScanResult.h"

class TAgentConfig;
class TBandwidthLimiter;
struct TSwitchFindings;
struct TCDPAnnouncement;
struct TDHCPRequest;

class TAnalysisManager : public TThread {
 public:
  // Packets taken from the packet queue per turn of the loop; events: one.
  static constexpr int MaxPacketsPerTurn = 100;
  static constexpr unsigned IdleWaitSeconds = 5;

  // How a device is handed to the classification service: the engine posts
  // a classify command to its communication thread. Without one, devices are
  // only logged as ready.
  using TClassifyPoster = std::function<void(TNetworkDevice *device)>;

  struct TSettings {
    const TAgentConfig *Config = nullptr;  // home networks, ignored hosts; required
    // The interface frames are judged against; null: config's adapter.
    std::unique_ptr<TCaptureInterfaceInfo> Interface;
    // Counts what the adapter sends and wakes senders held back; may be null.
    TBandwidthLimiter *Limiter = nullptr;
    // The engine's clock (seen and scan times); the system's when empty.
    TScanPlan::TClock Clock;
  };

  explicit TAnalysisManager(TSettings settings);
  // Stops the thread if it still runs; deletes queued packets and events,
  // then the device table with every device.
  ~TAnalysisManager() override;

  TPacketQueue *GetPacketQueue() { return PacketQueue.get(); }
  // Where scan results for this manager go (scanning threads, sweeps, switch scans).
  TScanResultQueue *GetResultQueue() { return ResultQueue.get(); }
  // Set before the thread starts; not owned.
  void SetNoticeQueue(TNoticeQueue *queue) { NoticeQueue = queue; }
  // Where IssueScans puts scan requests (the engine's request queue). Set
  // before the thread starts; not owned. Without one no scan is dispatched.
  void SetScanRequestQueue(TScanRequestQueue *queue) { Plan.SetScanRequestQueue(queue); }
  TScanPlan &GetScanPlan() { return Plan; }
  // Devices whose plan waits to be issued by the analysis thread.
  TMessageQueue<TNetworkDevice *> *GetIssueQueue() { return IssueQueue.get(); }
  // Set before the thread starts.
  void SetClassifyPoster(TClassifyPoster poster) { ClassifyPoster = std::move(poster); }
  TDeviceManager *GetDeviceManager() { return Devices.get(); }
  bool IsSubnetARPCompleted() const { return SubnetARPCompleted; }

  // Analyses one frame; the caller keeps (and deletes) the packet. A frame
  // that cannot be judged (e.g. the interface's address is not known yet) is
  // dropped with a debug line; nothing escapes.
  void HandlePacket(const TPacket *packet);

  // Find-or-create. Null for an address outside the home networks.
  TNetworkDevice *AddDeviceByIP(const TIPAddress &address);
  // Find-or-create by hardware address; null for the all-zero address.
  TNetworkDevice *AddDeviceByMAC(const TMacAddress &mac);
  // The device a frame from (mac, address) belongs to, learning a new IP for
  // a device known by MAC and a new MAC for one known by IP; null for an
  // address outside the home networks.
  TNetworkDevice *UpdateDeviceFromPacket(const TMacAddress &mac, const TIPAddress &address);
  // A device seen again: scanned anew when its last scan is a day old.
  void ExistingDevice(TNetworkDevice *device);
  void ClassifyDevice(TNetworkDevice *device);
  // The engine's periodic classification: every device with no scan pending
  // and no classification yet is sent again. After a service outage that
  // outlasted a command's retries this is what classifies it in the end.
  void ClassifyWaitingDevices();
  // Keeps a subnet the switch query reported, when it is a home network not
  // stored yet.
  void AddSubnet(const TCIDRBlock &block, int32_t number);
  // What a switch scan learned: devices from the forwarding tables (their
  // MACs are the switch's word, their port the connected_switch evidence),
  // subnets from routes and interfaces, CDP neighbours.
  void ApplySwitchFindings(const TSwitchFindings &findings);

  // The device's scan plan (the scanning side's TScanPlan), and what each
  // scan result adds to a device.
  void IssueScans(TNetworkDevice *device, bool urgent);
  void HandleScanResult(std::unique_ptr<TScanResult> result);
  // The engine's clock.
  time_t Now() const { return Plan.Now(); }

  // Passive-first answers: a device's first classification is asked this
  // long after its first identifying evidence (what devices say by
  // themselves: DHCP, CDP, LLDP, mDNS, SSDP, a looked-up name...), without
  // waiting for its scans, so that the evidence of one burst goes together;
  // new identifying evidence asks again, at most once per repeat interval.
  static constexpr time_t PassiveFirstDelaySeconds = 2;
  static constexpr time_t PassiveRepeatSeconds = 30;
  // Asks about every device whose passive answer is due by the engine's
  // clock; the loop calls it every turn, a replay of a capture file after
  // every frame (it costs a comparison while nothing is due).
  void AskPassiveAnswers();
  // Devices waiting for a passive answer.
  size_t GetPassiveAnswersDue();

 protected:
  void Run() override;

 private:
  void AnalysePacket(const TPacket &packet);
  // The sender's device, or null (not a home address, no address).
  TNetworkDevice *AnalyseIPv4(const TPacket &packet);
  void AnalyseICMPUnreachable(const TPacket &packet, TNetworkDevice *device);
  void AnalyseSynAck(const TPacket &packet, TNetworkDevice *device);
  void AnalyseARP(const TPacket &packet, const TARPMessage &message);
  void ApplyFinding(const TFrameFinding &finding, TNetworkDevice *sender);
  void WantPassiveAnswer(TNetworkDevice *device);
  void MarkLocal(TNetworkDevice *device);
  // Raises while the interface's address is unknown (a frame is then dropped).
  bool IsLocal(const TIPAddress &address) const;
  // The same, false while the interface's address is unknown (for devices
  // made on other threads' word).
  bool IsLocalNow(const TIPAddress &address) const;
  void IssueQueuedScans(TNetworkDevice *device);

  TNetworkDevice *FindOrAddFromPacket(const TMacAddress &mac, const TIPAddress &address);
  void GiveAddressTo(TNetworkDevice *device, const TIPAddress &address);
  TNetworkDevice *AddNewDevice(TNetworkDevice *device);
  void Announce(TNetworkDevice *device);
  // Puts the device on the queue of devices whose plan is to be issued,
  // unless it already waits there, so a busy device cannot flood the queue.
  void QueueScans(TNetworkDevice *device);

  // Hooks of the scanning subsystem's output-rate limiter.
  void CountOwnOutputBytes(int length);
  bool IsOutputRateBelowLimit();

  const TAgentConfig &Config;
  TBandwidthLimiter *Limiter;
  // Declared first: the three queues use it, so it must outlive them.
  TCondition RunCondition;
  std::unique_ptr<TPacketQueue> PacketQueue;
  std::unique_ptr<TMessageQueue<TNetworkDevice *>> IssueQueue;  // devices whose plan is to be issued
  std::unique_ptr<TScanResultQueue> ResultQueue;
  TNoticeQueue *NoticeQueue = nullptr;
  std::unique_ptr<TDeviceManager> Devices;
  std::unique_ptr<TCaptureInterfaceInfo> Interface;
  TClassifyPoster ClassifyPoster;
  // Set by the analysis thread, read by whichever thread issues scans.
  std::atomic<bool> SubnetARPCompleted{false};
  TScanPlan Plan;

  // Passive answers: when each waiting device is to be asked, when each was
  // last asked, and the earliest due time (time_t max: none).
  std::mutex PassiveLock;
  std::unordered_map<TNetworkDevice *, time_t> PassiveDue;
  std::unordered_map<TNetworkDevice *, time_t> LastPassiveAsk;
  std::atomic<time_t> NextPassiveDue{std::numeric_limits<time_t>::max()};

  // Makes each find-or-create one step, so two threads that see the same
  // new address at once create one device, not two.
  std::mutex DiscoveryLock;
  TDeviceAdmission Admission;  // under DiscoveryLock
  // Devices waiting in IssueQueue.
  std::mutex QueuedScansLock;
  std::unordered_set<TNetworkDevice *> DevicesQueuedForScans;
};
