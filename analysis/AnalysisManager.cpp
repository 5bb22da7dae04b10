#include "analysis/AnalysisManager.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <functional>
#include <string>
#include <vector>

#include "base/Locker.h"
#include "base/Log.h"
#include "base/TollardUtils.h"
#include "packets/ARPMessage.h"
#include "packets/ByteReader.h"
#include "packets/WireConstants.h"
#include "config/AgentConfig.h"
#include "devices/AdapterSubnet.h"
#include "scan/BandwidthLimiter.h"

namespace {

using Wire::ICMPDestinationUnreachable;
using Wire::ICMPPortUnreachable;
using Wire::ICMPProtocolUnreachable;
using Wire::ProtocolICMP;
using Wire::ProtocolTCP;
using Wire::ProtocolUDP;
using Wire::TCPFlagsSynAck;

// The destination the promiscuous-mode probe sends its ARP requests to.
const TMacAddress PromiscuousTestDestination("FF:FF:FF:FF:FF:FE");

// The adapter selected in the engine's configuration.
class TConfiguredInterface : public TCaptureInterfaceInfo {
 public:
  explicit TConfiguredInterface(const TAgentConfig &config) : Config(config) {}
  TMacAddress GetMacAddress() const override {
    const TNetworkAdapter *adapter = Config.GetAdapter();
    if (adapter == nullptr)
      throw std::runtime_error("No capture interface is selected");
    return adapter->GetMacAddress();
  }
  TIPAddress GetAddress() const override { return Config.GetAdapterAddress(); }
  TIPAddress GetNetmask() const override { return Config.GetAdapterNetmask(); }
  TIPAddress GetNetwork() const override { return Config.GetAdapterNetwork(); }

 private:
  const TAgentConfig &Config;
};

// A name the device asked for: a DNS question, a TLS server name, an HTTP
// Host ("looked_up_name"), or a service type it asked for over mDNS.
bool IsLookedUpName(const TEvidenceRecord &evidence) {
  const std::string_view form = evidence.GetForm().Name;
  return form == "looked_up_name" || (form == "mdns" && evidence.Get("role") == "query");
}

const TAgentConfig &RequireConfig(const TAgentConfig *config) {
  if (config == nullptr)
    throw std::invalid_argument("The analysis manager needs a configuration");
  return *config;
}

}  // namespace

TAnalysisManager::TAnalysisManager(TSettings settings)
    : Config(RequireConfig(settings.Config)),
      Limiter(settings.Limiter),
      PacketQueue(std::make_unique<TPacketQueue>()),
      IssueQueue(std::make_unique<TMessageQueue<TNetworkDevice *>>()),
      ResultQueue(std::make_unique<TScanResultQueue>()),
      Devices(std::make_unique<TDeviceManager>()),
      Interface(settings.Interface ? std::move(settings.Interface)
                                   : std::make_unique<TConfiguredInterface>(*settings.Config)),
      Plan(TScanPlan::TSettings{
          settings.Config, ResultQueue.get(), [this](TNetworkDevice *device) { ClassifyDevice(device); },
          [this] { return SubnetARPCompleted.load(); }, std::move(settings.Clock), Devices.get()}) {
  // Shared from the start: the sniffer may put packets before Run begins.
  PacketQueue->SetCondition(&RunCondition);
  IssueQueue->SetCondition(&RunCondition);
  ResultQueue->SetCondition(&RunCondition);
}

TAnalysisManager::~TAnalysisManager() {
  if (IsStarted()) {
    Terminate();
    RunCondition.Broadcast();
    Join();
  }
  // Queued results go with their queue; queued devices belong to the table.
  Plan.ClearDeferred();
}

// ---- Loop ----

void TAnalysisManager::Run() {
  KV_LOG(DEBUG_ANALYSIS, "Entering TAnalysisManager::Run()\n");
  std::vector<TSharedPacket> packets;
  packets.reserve(MaxPacketsPerTurn);
  while (!IsTerminated()) {
    std::optional<TNetworkDevice *> device;
    std::optional<std::unique_ptr<TScanResult>> result;
    {
      TLocker guard(RunCondition);
      while (PacketQueue->IsEmpty() && IssueQueue->IsEmpty() && ResultQueue->IsEmpty() && !IsTerminated() &&
             IsOutputRateBelowLimit() && Now() < NextPassiveDue.load())
        RunCondition.TimedWait(NextPassiveDue.load() == std::numeric_limits<time_t>::max() ? IdleWaitSeconds : 1);
      PacketQueue->GetUpTo(MaxPacketsPerTurn, packets);
      device = IssueQueue->Get();
      result = ResultQueue->Get();
    }
    for (const TSharedPacket &packet : packets)
      HandlePacket(packet.get());
    packets.clear();
    if (device)
      IssueQueuedScans(*device);
    if (result)
      HandleScanResult(std::move(*result));
    AskPassiveAnswers();
  }
}

void TAnalysisManager::IssueQueuedScans(TNetworkDevice *device) {
  {
    TLocker guard(QueuedScansLock);
    DevicesQueuedForScans.erase(device);
  }
  IssueScans(device, false);
}

// ---- Packets ----

void TAnalysisManager::HandlePacket(const TPacket *packet) {
  try {
    AnalysePacket(*packet);
  } catch (const std::exception &error) {
    // Typically the interface lost its address for a moment; the next
    // frames are judged again once it is back.
    KV_LOG(DEBUG_ANALYSIS, "Dropping packet: %s\n", error.what());
  }
}

void TAnalysisManager::AnalysePacket(const TPacket &packet) {
  if (packet.GetSourceMac() == Interface->GetMacAddress())
    CountOwnOutputBytes(packet.GetLen());
  TNetworkDevice *sender = nullptr;
  if (packet.GetEtherType() == TPacket::EtherTypeIPv4)
    sender = AnalyseIPv4(packet);
  else if (packet.GetARP())
    AnalyseARP(packet, *packet.GetARP());
  else if (packet.GetEtherType() == TPacket::EtherTypeARP)
    KV_LOG(DEBUG_ANALYSIS, "Ignoring ARP frame of %d bytes: too short for the sender's addresses.\n",
           packet.GetCapLen());
  for (const TFrameFinding &finding : packet.GetFindings())
    ApplyFinding(finding, sender);
}

bool TAnalysisManager::IsLocal(const TIPAddress &address) const { return Interface->IsOnSegment(address); }

bool TAnalysisManager::IsLocalNow(const TIPAddress &address) const {
  try {
    return IsLocal(address);
  } catch (const std::runtime_error &) {
    // An interface without an address (yet) has no subnet to be local to.
    return false;
  }
}

void TAnalysisManager::MarkLocal(TNetworkDevice *device) {
  device->SetLocal();
  device->AddStringEvidence("subnet", Interface->SegmentOf(device->GetIPAddress()));
}

TNetworkDevice *TAnalysisManager::AnalyseIPv4(const TPacket &packet) {
  const TIPAddress &source = packet.GetSourceIP();
  if (!source.IsSet()) {
    KV_LOG(DEBUG_ANALYSIS, "Ether type was IP, but packet did not have a source IP address.\n");
    return nullptr;
  }
  if (source == Interface->GetAddress())
    return nullptr;
  if (!Config.IsHomeAddress(source)) {
    KV_LOG(DEBUG_ANALYSIS, "Ignoring %s (not in CIDR block)\n", source.ToString().c_str());
    return nullptr;
  }

  TNetworkDevice *device = nullptr;
  if (IsLocal(source)) {
    device = UpdateDeviceFromPacket(packet.GetSourceMac(), source);
    if (device == nullptr)
      return nullptr;
    MarkLocal(device);
  } else {
    // Behind a router the frame's MAC is the router's, not the sender's.
    device = AddDeviceByIP(source);
    if (device == nullptr)
      return nullptr;
  }

  switch (packet.GetIPProtocol()) {
    case ProtocolICMP:
      if (packet.GetICMPType() == ICMPDestinationUnreachable)
        AnalyseICMPUnreachable(packet, device);
      break;
    case ProtocolTCP:
      if (packet.GetTCPFlags() == TCPFlagsSynAck)
        AnalyseSynAck(packet, device);
      break;
    case ProtocolUDP: break;
    default: KV_LOG(DEBUG_ANALYSIS, "Unhandled IP protocol: %d.\n", packet.GetIPProtocol()); break;
  }
  return device;
}

void TAnalysisManager::AnalyseICMPUnreachable(const TPacket &packet, TNetworkDevice *device) {
  if (packet.GetICMPCode() == ICMPProtocolUnreachable && packet.GetQuotedProtocol() >= 0) {
    KV_LOG(DEBUG_ANALYSIS, "Removing %d from list of supported protocols for %s.\n", packet.GetQuotedProtocol(),
           device->GetIPAddress().ToString().c_str());
    device->RemoveIPProtocol(static_cast<uint32_t>(packet.GetQuotedProtocol()));
  } else if (packet.GetICMPCode() == ICMPPortUnreachable && packet.GetQuotedUDPPort() >= 0) {
    KV_LOG(DEBUG_ANALYSIS, "Removing UDP port %d from %s's list of open UDP ports.\n", packet.GetQuotedUDPPort(),
           device->GetIPAddress().ToString().c_str());
    Plan.StrikeUDPPort(*device, static_cast<uint32_t>(packet.GetQuotedUDPPort()));
  }
}

void TAnalysisManager::AnalyseSynAck(const TPacket &packet, TNetworkDevice *device) {
  const int port = packet.GetSourcePort();
  if (device->HasOpenPort(ProtocolTCP, port))
    return;
  const std::string address = device->GetIPAddress().ToString();
  KV_LOG(DEBUG_ANALYSIS, "Received ACK from %s:%d.  Adding to list of open ports.\n", address.c_str(), port);
  device->AddOpenTCPPort(port);
  if (NoticeQueue != nullptr)
    NoticeQueue->Put(TOpenPortNotice{device, static_cast<uint16_t>(port), ProtocolTCP});
  if (device->GetPendingScanCount() == 0) {
    ConsoleMessage("Found open port on %s and no scans are pending. Submitting evidence.\n", address.c_str());
    ClassifyDevice(device);
  }
}

void TAnalysisManager::AnalyseARP(const TPacket &packet, const TARPMessage &message) {
  const TIPAddress &address = message.SenderIP;
  const TMacAddress &mac = message.SenderMac;
  if (!address.IsSet() || !IsLocal(address))
    return;
  if (!mac.IsSet() || mac == Interface->GetMacAddress())
    return;
  if (packet.GetDestMac() == PromiscuousTestDestination) {
    KV_LOG(DEBUG_ANALYSIS, "Ignoring promiscuous mode test frame from %s.\n", mac.ToString().c_str());
    return;
  }
  TNetworkDevice *device = UpdateDeviceFromPacket(packet.GetSourceMac(), address);
  if (device != nullptr)
    MarkLocal(device);
}

// What a decoder found in the frame goes to the device it is about: the
// frame's sender, the device of a hardware address (a DHCP client) or of an
// address (a CDP or LLDP management address).
void TAnalysisManager::ApplyFinding(const TFrameFinding &finding, TNetworkDevice *sender) {
  TNetworkDevice *device = nullptr;
  switch (finding.Subject) {
    case TFrameFinding::TSubject::Sender: device = sender; break;
    case TFrameFinding::TSubject::ByMac:
      device = AddDeviceByMAC(finding.Mac);
      // The address a client says it has is learnt only inside the home
      // networks: a forged one must not make a device that is scanned.
      if (device != nullptr && finding.Address.IsSet() && !device->GetIPAddress().IsSet() &&
          Config.IsHomeAddress(finding.Address))
        device->SetIPAddress(finding.Address);
      break;
    case TFrameFinding::TSubject::ByAddress: device = AddDeviceByIP(finding.Address); break;
  }
  if (device == nullptr)
    return;
  device->MarkSeen(Now());
  if (!Config.KeepsLookedUpNames() && IsLookedUpName(finding.Evidence))
    return;
  const TEvidenceForm &form = finding.Evidence.GetForm();
  KV_LOG(DEBUG_ANALYSIS, "%s: Adding evidence to %s: %s\n", std::string(form.Title).c_str(), device->GetLabel().c_str(),
         ShownText(finding.Evidence.ToString()).c_str());
  device->AddEvidence(std::string(form.Name), TMultiTypeMapValue::FromRecord(finding.Evidence));
  if (form.Identifying)
    WantPassiveAnswer(device);
}

// ---- Passive-first answers ----

void TAnalysisManager::WantPassiveAnswer(TNetworkDevice *device) {
  const time_t now = Now();
  TLocker guard(PassiveLock);
  if (PassiveDue.count(device) != 0)
    return;  // already waiting: the evidence goes with that answer
  const auto asked = LastPassiveAsk.find(device);
  const time_t due = asked == LastPassiveAsk.end() ? now + PassiveFirstDelaySeconds
                                                   : std::max(now, asked->second + PassiveRepeatSeconds);
  PassiveDue.emplace(device, due);
  if (due < NextPassiveDue.load())
    NextPassiveDue.store(due);
}

void TAnalysisManager::AskPassiveAnswers() {
  const time_t now = Now();
  if (now < NextPassiveDue.load())
    return;
  std::vector<TNetworkDevice *> ask;
  {
    TLocker guard(PassiveLock);
    time_t next = std::numeric_limits<time_t>::max();
    for (auto entry = PassiveDue.begin(); entry != PassiveDue.end();) {
      if (entry->second <= now) {
        ask.push_back(entry->first);
        LastPassiveAsk[entry->first] = now;
        entry = PassiveDue.erase(entry);
      } else {
        next = std::min(next, entry->second);
        ++entry;
      }
    }
    NextPassiveDue.store(next);
  }
  for (TNetworkDevice *device : ask) {
    KV_LOG(DEBUG_ANALYSIS, "Classifying %s from what it said of itself.\n", device->GetLabel().c_str());
    ClassifyDevice(device);
  }
}

size_t TAnalysisManager::GetPassiveAnswersDue() {
  TLocker guard(PassiveLock);
  return PassiveDue.size();
}

// ---- Devices ----

TNetworkDevice *TAnalysisManager::AddDeviceByIP(const TIPAddress &address) {
  if (!Config.IsHomeAddress(address))
    return nullptr;
  TLocker guard(DiscoveryLock);
  if (TNetworkDevice *device = Devices->FindByIP(address)) {
    KV_LOG(DEBUG_ANALYSIS, "Device already exists: %s\n", address.ToString().c_str());
    ExistingDevice(device);
    return device;
  }
  KV_LOG(DEBUG_ANALYSIS, "Device not found! Adding %s.\n", address.ToString().c_str());
  return AddNewDevice(new TNetworkDevice(address, IsLocalNow(address)));
}

TNetworkDevice *TAnalysisManager::AddDeviceByMAC(const TMacAddress &mac) {
  // An all-zero address matches no device, so each request would make another.
  if (!mac.IsSet())
    return nullptr;
  TLocker guard(DiscoveryLock);
  if (TNetworkDevice *device = Devices->FindByMAC(mac)) {
    KV_LOG(DEBUG_ANALYSIS, "Device already exists: %s\n", mac.ToString().c_str());
    ExistingDevice(device);
    return device;
  }
  KV_LOG(DEBUG_ANALYSIS, "Device not found! Adding %s.\n", mac.ToString().c_str());
  return AddNewDevice(new TNetworkDevice(mac));
}

TNetworkDevice *TAnalysisManager::UpdateDeviceFromPacket(const TMacAddress &mac, const TIPAddress &address) {
  TNetworkDevice *device = FindOrAddFromPacket(mac, address);
  if (device != nullptr)
    device->MarkSeen(Now());
  return device;
}

TNetworkDevice *TAnalysisManager::FindOrAddFromPacket(const TMacAddress &mac, const TIPAddress &address) {
  if (!Config.IsHomeAddress(address))
    return nullptr;
  TLocker guard(DiscoveryLock);
  const std::string addressText = address.ToString();
  const std::string macText = mac.ToString();
  TNetworkDevice *device = Devices->FindByMAC(mac);
  bool isNew = false;
  if (device != nullptr) {
    const TIPAddress known = device->GetIPAddress();
    if (!known.IsSet()) {
      KV_LOG(DEBUG_ANALYSIS, "Discovered IP for %s: %s.\n", macText.c_str(), addressText.c_str());
      GiveAddressTo(device, address);
      QueueScans(device);  // it can be scanned now that its address is known
    } else if (known != address) {
      if (TNetworkDevice *byAddress = Devices->FindByIP(address)) {
        device = byAddress;
      } else {
        KV_LOG(DEBUG_ANALYSIS, "Device already exists (%s), but IP is not %s.\nAdding %s (%s).\n", macText.c_str(),
               addressText.c_str(), addressText.c_str(), macText.c_str());
        device = new TNetworkDevice(address, IsLocalNow(address));
        device->SetMacAddress(mac);
        isNew = true;
      }
    }
  } else {
    KV_LOG(DEBUG_ANALYSIS, "Device with MAC %s not found! Looking for %s.\n", macText.c_str(), addressText.c_str());
    device = Devices->FindByIP(address);
    if (device != nullptr) {
      const TMacAddress known = device->GetMacAddress();
      if (known.IsSet() && known != mac) {
        ConsoleMessage("Detected MAC address change for %s: was %s, now %s.\n", addressText.c_str(),
                       known.ToString().c_str(), macText.c_str());
        device->SetMacAddress(mac);
        QueueScans(device);
      }
    } else {
      KV_LOG(DEBUG_ANALYSIS, "Device not found! Adding %s (%s).\n", addressText.c_str(), macText.c_str());
      device = new TNetworkDevice(address, IsLocalNow(address));
      device->SetMacAddress(mac);
      isNew = true;
    }
  }
  if (isNew)
    return AddNewDevice(device);
  KV_LOG(DEBUG_ANALYSIS, "Device already exists: %s\n", device->GetIPAddress().ToString().c_str());
  ExistingDevice(device);
  return device;
}

// Under the discovery lock. A device the bound leaves out is not made: null.
// Under the discovery lock. A device known by its MAC takes an address that
// another device (of another MAC) held: the address has moved (a lease given
// again), so the other device gives it up, and lookups by the address, and
// the frames from it, reach the device that holds it now.
void TAnalysisManager::GiveAddressTo(TNetworkDevice *device, const TIPAddress &address) {
  TNetworkDevice *holder = Devices->FindByIP(address);
  if (holder != nullptr && holder != device) {
    const TMacAddress holderMac = holder->GetMacAddress();
    if (holderMac.IsSet() && holderMac != device->GetMacAddress()) {
      ConsoleMessage("%s has moved from %s to %s.\n", address.ToString().c_str(), holderMac.ToString().c_str(),
                     device->GetMacAddress().ToString().c_str());
      holder->GiveUpIPAddress();
    }
  }
  device->SetIPAddress(address);
}

TNetworkDevice *TAnalysisManager::AddNewDevice(TNetworkDevice *device) {
  const TMacAddress mac = device->GetMacAddress();
  const uint64_t key = mac.IsSet() ? std::hash<std::string>{}(mac.ToString())
                                   : std::hash<std::string>{}(device->GetIPAddress().ToString()) ^ 1;
  if (!Admission.Admit(key, Devices->GetDeviceCount(), Config.GetMaxDevices(), Now())) {
    delete device;
    return nullptr;
  }
  device->MarkFirstSeen(Now());
  Devices->AddDevice(device);
  Announce(device);
  return device;
}

void TAnalysisManager::Announce(TNetworkDevice *device) {
  if (NoticeQueue != nullptr)
    NoticeQueue->Put(TNewDeviceNotice{device});
  QueueScans(device);
}

void TAnalysisManager::QueueScans(TNetworkDevice *device) {
  {
    TLocker guard(QueuedScansLock);
    if (!DevicesQueuedForScans.insert(device).second)
      return;
  }
  IssueQueue->Put(device);
}

void TAnalysisManager::ExistingDevice(TNetworkDevice *device) {
  if (Plan.IsDueForRescan(*device) && !Config.IsIgnoredAddress(device->GetIPAddress()) &&
      !Config.IsIgnoredMac(device->GetMacAddress()) && Config.IsRunning())
    QueueScans(device);
}

void TAnalysisManager::ClassifyDevice(TNetworkDevice *device) {
  if (ClassifyPoster) {
    ClassifyPoster(device);
    return;
  }
  KV_LOG(DEBUG_ANALYSIS, "No classification service: %s is not sent.\n", device->GetIPAddress().ToString().c_str());
}

void TAnalysisManager::ClassifyWaitingDevices() {
  // By index: devices are only appended, so one added meanwhile is reached
  // at the end or on the next run, and no index ever names another device.
  for (size_t index = 0; index < Devices->GetDeviceCount(); ++index) {
    TNetworkDevice *device = Devices->GetDevice(index);
    if (device != nullptr && device->GetPendingScanCount() == 0 && device->GetClassificationCount() == 0)
      ClassifyDevice(device);
  }
}

void TAnalysisManager::AddSubnet(const TCIDRBlock &block, int32_t number) {
  if (!Config.IsHomeAddress(block.Address))
    return;
  static const TIPAddress Loopback("127.0.0.0");
  if (!block.Address.IsSet() || !block.Netmask.IsSet() || block.Address == Loopback)
    return;
  auto subnet = std::make_unique<TSubnet>(block, number);
  TLocker guard(DiscoveryLock);
  if (!Devices->HasSubnet(subnet.get()))
    Devices->AddSubnet(subnet.release());
}

// ---- Hooks of the scanning subsystem ----

// IssueScans and HandleScanResult: AnalysisManagerScans.cpp.

void TAnalysisManager::CountOwnOutputBytes(int length) {
  if (Limiter != nullptr)
    Limiter->AddOutputBytes(static_cast<uint32_t>(length));
}

// Wakes the senders waiting for the rate to fall. The loop goes on waiting
// either way: senders re-check the rate on their own within a second, so a
// rate above the limit must not turn this loop into a spin.
bool TAnalysisManager::IsOutputRateBelowLimit() {
  if (Limiter != nullptr)
    Limiter->CheckBandwidth();
  return true;
}
