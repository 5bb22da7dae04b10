// Every probe run from the lab's agent namespace against the lab's hosts
// (lab/README.md). The program re-runs itself under `ip netns exec` of the
// agent's namespace, so it also uses the lab's resolver; addresses, names
// and services come from lab/topology.conf. It plays the analysis manager's
// part where a probe leaves the answers to it: it captures on the agent's
// interface and reads the replies itself, and it feeds the bandwidth
// limiter with the frames the agent sent.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "packets/ByteReader.h"
#include "capture/SniffThread.h"
#include "config/AgentConfig.h"
#include "net/NetworkAdapter.h"
#include "devices/DeviceManager.h"
#include "devices/NetworkDevice.h"
#include "scan/UDPPortTable.h"
#include "scan/BandwidthLimiter.h"
#include "scan/Injection.h"
#include "packets/ARPMessage.h"
#include "packets/ProbePackets.h"
#include "scan/ScanARP.h"
#include "scan/ScanARPQuery.h"
#include "scan/ScanDNSQuery.h"
#include "scan/ScanContext.h"
#include "scan/ScanIPProtocol.h"
#include "scan/ScanNBNSQuery.h"
#include "scan/ScanNMAP.h"
#include "scan/ScanPing.h"
#include "scan/ScanPromisc.h"
#include "scan/ScanResult.h"
#include "scan/ScanService.h"
#include "scan/ScanTCP.h"
#include "scan/ScanThread.h"
#include "scan/ScanUDP.h"
#include "scan/TCPPortTable.h"

namespace {

const char *const InLabVariable = "KVSCAN_LAB_NAMESPACE";

// lab/topology.conf: key=value lines, '#' comments.
class TTopology {
 public:
  TTopology() {
    std::ifstream file(std::string(KELVANE_SOURCE_DIR) + "/lab/topology.conf");
    std::string line;
    while (std::getline(file, line)) {
      const size_t equals = line.find('=');
      if (line.empty() || line[0] == '#' || equals == std::string::npos)
        continue;
      Values[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  std::string Get(const std::string &key) const {
    auto value = Values.find(key);
    return value != Values.end() ? value->second : "";
  }
  std::string Host(const std::string &role) const { return Get(role); }
  TIPAddress IP(const std::string &host) const { return TIPAddress(Get("host." + host + ".ip")); }
  std::vector<std::string> List(const std::string &key) const {
    std::istringstream words(Get(key));
    std::vector<std::string> list;
    for (std::string word; words >> word;)
      list.push_back(word);
    return list;
  }

 private:
  std::map<std::string, std::string> Values;
};

const TTopology &Lab() {
  static TTopology topology;
  return topology;
}

std::string RunCommand(const std::string &command) {
  std::string output;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return output;
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, count);
  pclose(pipe);
  return output;
}

// The TCP ports a host listens on, as its own kernel says, among the ports
// the SYN scan probes.
std::set<int> ListeningTCPPorts(const std::string &host) {
  std::istringstream lines(RunCommand("ip netns exec " + Lab().Get("host." + host + ".ns") + " ss -Hltn"));
  std::set<int> tablePorts(TCPPortTable, TCPPortTable + TCPPortCount);
  std::set<int> ports;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string state, receiveQueue, sendQueue, local;
    fields >> state >> receiveQueue >> sendQueue >> local;
    const size_t colon = local.rfind(':');
    if (colon == std::string::npos || local.rfind("127.", 0) == 0)
      continue;
    const int port = atoi(local.c_str() + colon + 1);
    if (tablePorts.count(port))
      ports.insert(port);
  }
  return ports;
}

int ParentOf(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos)
    return 0;
  std::istringstream fields(line.substr(nameEnd + 2));
  std::string state;
  int parent = 0;
  fields >> state >> parent;
  return parent;
}

// Programs other than this one (and the commands it runs) in the agent's
// namespace: another engine there sends with the agent's own addresses.
std::vector<std::string> OtherProgramsInAgentNamespace() {
  std::istringstream pids(RunCommand("ip netns pids " + Lab().Get("host.agent.ns")));
  std::vector<std::string> others;
  for (std::string pid; pids >> pid;) {
    const int id = atoi(pid.c_str());
    if (id == getpid() || ParentOf(id) == getpid() || ParentOf(ParentOf(id)) == getpid())
      continue;
    std::ifstream commandLine("/proc/" + pid + "/cmdline");
    std::string program;
    std::getline(commandLine, program, '\0');
    if (!program.empty())
      others.push_back(pid + " " + program);
  }
  return others;
}

// The frames the agent's interface saw while a probe ran.
class TObserver {
 public:
  explicit TObserver(TSniffThread &sniffer) : Sniffer(sniffer) { Sniffer.AddPacketQueue(&Queue); }
  ~TObserver() { Sniffer.RemovePacketQueue(&Queue); }
  std::vector<TSharedPacket> Take() {
    std::vector<TSharedPacket> packets;
    while (std::optional<TSharedPacket> packet = Queue.Get())
      packets.push_back(std::move(*packet));
    return packets;
  }

 private:
  TSniffThread &Sniffer;
  TPacketQueue Queue;
};

// Feeds the bandwidth limiter with the agent's own frames, as the analysis
// manager does.
class TLimiterFeeder {
 public:
  TLimiterFeeder(TSniffThread &sniffer, const TMacAddress &ownMac, TBandwidthLimiter &limiter)
      : Sniffer(sniffer), OwnMac(ownMac), Limiter(limiter) {
    Sniffer.AddPacketQueue(&Queue);
    Thread = std::thread([this] { Feed(); });
  }
  ~TLimiterFeeder() {
    Stop.store(true);
    Queue.GetCondition()->Broadcast();
    Thread.join();
    Sniffer.RemovePacketQueue(&Queue);
  }

 private:
  void Feed() {
    while (!Stop.load()) {
      {
        TLocker guard(*Queue.GetCondition());
        if (Queue.IsEmpty() && !Stop.load())
          Queue.GetCondition()->TimedWait(1);
      }
      while (std::optional<TSharedPacket> packet = Queue.Get())
        if ((*packet)->GetSourceMac() == OwnMac)
          Limiter.AddOutputBytes(static_cast<uint32_t>((*packet)->GetLen()));
      Limiter.CheckBandwidth();
    }
  }

  TSniffThread &Sniffer;
  TMacAddress OwnMac;
  TBandwidthLimiter &Limiter;
  TPacketQueue Queue;
  std::atomic<bool> Stop{false};
  std::thread Thread;
};

class ScanLab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Config = new TAgentConfig;
    Config->SetAdapter(TNetworkAdapter(Lab().Get("host.agent.if")));
    Limiter = new TBandwidthLimiter(&TBandwidthLimiter::MonotonicMs, [] { return Config->GetBandwidthLimit(); });
    Sniffer = new TSniffThread(Lab().Get("host.agent.if"), true);
    Sniffer->Start();
    // A packet socket never sees the frames it sent itself: the frames the
    // probes inject are watched through a capture of their own.
    Watcher = new TSniffThread(Lab().Get("host.agent.if"), true);
    Watcher->Start();
    Devices = new TDeviceManager;
    for (const std::string &host : Lab().List("local_hosts"))
      Devices->AddDevice(new TNetworkDevice(Lab().IP(host), true));
    Context = new TScanContext(Config, Sniffer, Devices, Limiter);
    // Let the capture settle before the first probe.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  static void TearDownTestSuite() {
    delete Context;
    for (TSniffThread *capture : {Sniffer, Watcher}) {
      capture->Terminate();
      capture->Join();
      delete capture;
    }
    delete Devices;
    delete Limiter;
    delete Config;
  }

  // Runs request on a scanning thread the way the pool does and returns its
  // result (null when the probe reported nothing).
  std::unique_ptr<TScanResult> Run(TScanRequest *request) {
    std::unique_ptr<TScanRequest> owned(request);
    TScanRequestQueue requests;
    TScanThread thread(&requests, Context);
    return owned->Run(&thread);
  }

  static TMacAddress OwnMac() { return Context->GetAdapterMac(); }

  static TSniffThread *Sniffer;  // the engine's capture, which injects
  static TSniffThread *Watcher;  // sees what Sniffer sends
  static TDeviceManager *Devices;
  static TAgentConfig *Config;
  static TBandwidthLimiter *Limiter;
  static TScanContext *Context;  // what the probes reach: Config, Sniffer, Devices and Limiter
};

TSniffThread *ScanLab::Sniffer = nullptr;
TScanContext *ScanLab::Context = nullptr;
TSniffThread *ScanLab::Watcher = nullptr;
TDeviceManager *ScanLab::Devices = nullptr;
TAgentConfig *ScanLab::Config = nullptr;
TBandwidthLimiter *ScanLab::Limiter = nullptr;

std::set<uint32_t> ARPReplySenders(const std::vector<TSharedPacket> &packets) {
  std::set<uint32_t> senders;
  for (const auto &packet : packets) {
    const std::optional<TARPMessage> reply = TARPMessage::ReadReply(*packet);
    if (reply)
      senders.insert(reply->SenderIP.GetHostLong());
  }
  return senders;
}

TEST_F(ScanLab, SubnetARPSweepFindsEveryLocalHostIncludingTheSilentOne) {
  TObserver observer(*Watcher);
  TScanResultQueue replies;
  const uint32_t probedBefore = Context->GetAddressesProbed();
  const TCIDRBlock subnet(Config->GetAdapterNetwork(), Config->GetAdapterNetmask());
  std::unique_ptr<TScanResult> result = Run(new TScanARP(subnet, &replies, &Context->SubnetSweepPending()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetType(), RESULT_SUBNET_ARP);
  EXPECT_EQ(Context->GetAddressesProbed() - probedBefore, 254u);
  const std::set<uint32_t> senders = ARPReplySenders(observer.Take());
  for (const std::string &host : Lab().List("local_hosts")) {
    if (host != Lab().Host("agent")) {
      EXPECT_TRUE(senders.count(Lab().IP(host).GetHostLong())) << host << " did not answer the sweep";
    }
  }
  EXPECT_TRUE(senders.count(Lab().IP(Lab().Host("silent")).GetHostLong()));
  EXPECT_FALSE(Context->SubnetSweepPending().load());
}

TEST_F(ScanLab, PingSweepFindsTheHostsBehindTheRouter) {
  TObserver observer(*Watcher);
  const TCIDRBlock remote(Lab().Get("remote_net"));
  std::unique_ptr<TScanResult> result = Run(new TScanPing(remote));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_NE(result, nullptr);
  std::set<uint32_t> answered;
  std::set<uint32_t> pinged;
  const TMacAddress routerMac(Lab().Get("host." + Lab().Host("router") + ".mac"));
  for (const auto &packet : observer.Take()) {
    if (packet->GetIPProtocol() != 1)
      continue;
    if (packet->GetSourceMac() == OwnMac() && packet->GetICMPType() == 8) {
      pinged.insert(packet->GetDestIP().GetHostLong());
      EXPECT_EQ(packet->GetDestMac(), routerMac) << "echo requests go to the router's MAC";
    } else if (packet->GetICMPType() == 0) {
      answered.insert(packet->GetSourceIP().GetHostLong());
    }
  }
  std::set<uint32_t> block;
  TScanPing::ForEachAddress(remote, 0, 0, [&block](uint32_t address) { return block.insert(address).second; });
  EXPECT_EQ(block.size(), 254u);
  EXPECT_EQ(pinged, block) << "every address of the block, nothing else";
  for (const std::string &host : Lab().List("remote_hosts"))
    EXPECT_TRUE(answered.count(Lab().IP(host).GetHostLong())) << host << " did not answer the ping sweep";
}

TEST_F(ScanLab, ARPQueryLearnsTheMacOfTheSilentHostAndIgnoresRemoteOnes) {
  const std::string silent = Lab().Host("silent");
  std::unique_ptr<TScanResult> result = Run(new TScanARPQuery(Lab().IP(silent)));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetType(), RESULT_MAC_ADDRESS);
  EXPECT_EQ(result->GetMacAddress(), TMacAddress(Lab().Get("host." + silent + ".mac")));

  TObserver observer(*Watcher);
  std::unique_ptr<TScanResult> remote = Run(new TScanARPQuery(Lab().IP("camera")));
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->GetType(), RESULT_NONE);
  for (const auto &packet : observer.Take())
    EXPECT_NE(packet->GetSourceMac(), OwnMac()) << "nothing is sent for a host outside the subnet";
}

TEST_F(ScanLab, PromiscuousModeTestFindsThePromiscuousHostOnly) {
  const std::string promiscuous = Lab().Host("promisc");
  std::unique_ptr<TScanResult> yes = Run(new TScanPromisc(Lab().IP(promiscuous)));
  ASSERT_NE(yes, nullptr);
  EXPECT_EQ(yes->GetType(), RESULT_PROMISC);
  EXPECT_TRUE(yes->GetFlag()) << promiscuous;
  for (const std::string host : {"nas", "printer", "silent"}) {
    TObserver observer(*Watcher);
    std::unique_ptr<TScanResult> no = Run(new TScanPromisc(Lab().IP(host)));
    ASSERT_NE(no, nullptr);
    EXPECT_FALSE(no->GetFlag()) << host;
    for (const auto &packet : observer.Take()) {
      if (packet->GetSourceMac() != OwnMac() || packet->GetEtherType() != TPacket::EtherTypeARP)
        continue;
      uint32_t sender = 0;
      TByteReader(packet->GetData(), static_cast<size_t>(packet->GetCapLen())).ReadBE32At(28, sender);
      EXPECT_EQ(Devices->FindByIP(TIPAddress(sender)), nullptr) << "the fake sender is no known device";
    }
  }
}

TEST_F(ScanLab, TCPScanFindsExactlyTheListeningPorts) {
  const std::string host = "nas";
  const TIPAddress target = Lab().IP(host);
  const std::set<int> listening = ListeningTCPPorts(host);
  ASSERT_FALSE(listening.empty());
  TObserver observer(*Watcher);
  std::unique_ptr<TScanResult> result = Run(new TScanTCP(target));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_NE(result, nullptr);
  // Grouped by source port: another scan of the same host (another engine
  // on the lab) cannot be mistaken for this one.
  std::map<int, std::vector<int>> probedBySourcePort;
  std::map<int, std::set<int>> openBySourcePort;
  for (const auto &packet : observer.Take()) {
    if (packet->GetIPProtocol() != 6)
      continue;
    if (packet->GetSourceIP() == target && packet->GetTCPFlags() == 0x12)
      openBySourcePort[packet->GetDestPort()].insert(packet->GetSourcePort());
    else if (packet->GetDestIP() == target && packet->GetTCPFlags() == 0x02 && packet->GetSourceMac() == OwnMac())
      probedBySourcePort[packet->GetSourcePort()].push_back(packet->GetDestPort());
  }
  const std::vector<int> table(TCPPortTable, TCPPortTable + TCPPortCount);
  int sourcePort = -1;
  for (const auto &[port, probed] : probedBySourcePort)
    if (probed == table)
      sourcePort = port;
  ASSERT_GE(sourcePort, 1024) << "one source port, every entry of the table in order";
  EXPECT_LE(sourcePort, 33791);
  EXPECT_EQ(openBySourcePort[sourcePort], listening);
}

TEST_F(ScanLab, UDPScanLeavesTheHostsServicesAsCandidates) {
  const std::string host = "nas";
  const TIPAddress target = Lab().IP(host);
  TObserver observer(*Watcher);
  std::unique_ptr<TScanResult> result = Run(new TScanUDP(target));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_NE(result, nullptr);
  std::map<int, std::vector<int>> probedBySourcePort;
  std::map<int, std::set<int>> unreachableBySourcePort;
  for (const auto &packet : observer.Take()) {
    if (packet->GetIPProtocol() == 17 && packet->GetDestIP() == target) {
      probedBySourcePort[packet->GetSourcePort()].push_back(packet->GetDestPort());
    } else if (packet->GetIPProtocol() == 1 && packet->GetSourceIP() == target && packet->GetICMPType() == 3 &&
               packet->GetICMPCode() == 3) {
      // The quoted datagram's ports: ICMP header 8 bytes, IP header 20.
      uint16_t quotedSource = 0, quotedDestination = 0;
      TByteReader quoted(packet->GetL4Header(), static_cast<size_t>(packet->GetCapLen()) - packet->GetL4HeaderOffset());
      if (quoted.ReadBE16At(8 + 20, quotedSource) && quoted.ReadBE16At(8 + 20 + 2, quotedDestination))
        unreachableBySourcePort[quotedSource].insert(quotedDestination);
    }
  }
  const std::vector<int> table(UDPPortTable, UDPPortTable + UDPPortCount);
  int sourcePort = -1;
  for (const auto &[port, probed] : probedBySourcePort)
    if (probed == table)
      sourcePort = port;
  ASSERT_GT(sourcePort, 0) << "one socket, every port of the table in order";
  const std::set<int> &unreachable = unreachableBySourcePort[sourcePort];
  const std::set<int> services = {atoi(Lab().Get("service.snmp.port").c_str()),
                                  atoi(Lab().Get("service.netbios.port").c_str())};
  for (int port : services)
    EXPECT_FALSE(unreachable.count(port)) << "service port " << port << " was ruled out";
  EXPECT_FALSE(unreachable.empty()) << "closed ports answer with port unreachable";
  printf("UDP scan of %s: %zu of %zu ports answered port unreachable, %zu candidates left\n", target.ToString().c_str(),
         unreachable.size(), table.size(), table.size() - unreachable.size());
}

// The whole protocol scan takes 256 s; its first seconds show the pacing, the
// bare headers and the answers, and a stopped scan reports nothing.
TEST_F(ScanLab, IPProtocolScanSendsBareHeadersOneASecond) {
  const TIPAddress target = Lab().IP("nas");
  TObserver observer(*Watcher);
  TScanRequestQueue requests;
  TScanResultQueue replies;
  TScanThread thread(&requests, Context);
  thread.Start();
  requests.Put(std::make_unique<TScanIPProtocol>(target, &replies));
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  thread.Terminate();
  thread.Join();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(replies.IsEmpty()) << "a stopped scan posts no result";
  std::vector<int> protocols;
  std::vector<double> sentAt;
  std::set<int> unreachable;
  for (const auto &packet : observer.Take()) {
    // Read from the bytes: a header without payload is not decoded as IPv4.
    TByteReader frame(packet->GetData(), static_cast<size_t>(packet->GetCapLen()));
    uint16_t totalLength = 0;
    uint8_t protocol = 0;
    uint32_t destination = 0;
    if (packet->GetSourceMac() == OwnMac() && packet->GetCapLen() == 34 && frame.ReadBE16At(14 + 2, totalLength) &&
        totalLength == 20 && frame.ReadU8At(14 + 9, protocol) && frame.ReadBE32At(14 + 16, destination) &&
        TIPAddress(destination) == target) {
      protocols.push_back(protocol);
      sentAt.push_back(packet->GetTimestampSec() + packet->GetTimestampUsec() / 1e6);
    } else if (packet->GetSourceIP() == target && packet->GetIPProtocol() == 1 && packet->GetICMPType() == 3 &&
               packet->GetICMPCode() == 2) {
      uint8_t quotedProtocol = 0;
      TByteReader quoted(packet->GetL4Header(), static_cast<size_t>(packet->GetCapLen()) - packet->GetL4HeaderOffset());
      if (quoted.ReadU8At(8 + 9, quotedProtocol))
        unreachable.insert(quotedProtocol);
    }
  }
  EXPECT_EQ(protocols, (std::vector<int>{0, 1, 2, 3, 4}));
  for (size_t index = 1; index < sentAt.size(); ++index)
    EXPECT_NEAR(sentAt[index] - sentAt[index - 1], 1.0, 0.1);
  EXPECT_TRUE(unreachable.count(3)) << "an unknown protocol is answered protocol unreachable";
}

TEST_F(ScanLab, DNSQueryGivesTheReverseNameOrTheNumericText) {
  std::unique_ptr<TScanResult> named = Run(new TScanDNSQuery(Lab().IP("nas")));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->GetType(), RESULT_HOSTNAME);
  EXPECT_EQ(named->GetText().rfind(Lab().Get("host.nas.dns"), 0), 0u) << named->GetText();
  const std::string silent = Lab().Host("silent");
  std::unique_ptr<TScanResult> unnamed = Run(new TScanDNSQuery(Lab().IP(silent)));
  ASSERT_NE(unnamed, nullptr);
  EXPECT_TRUE(unnamed->GetText().empty() || unnamed->GetText() == Lab().IP(silent).ToString()) << unnamed->GetText();
}

// An old device's HTTPS that speaks only TLS 1.0 with legacy signatures:
// the SSL probe negotiates down to it, and its page becomes the answer of
// the probe the device's record holds, as the scan plan stores it.
TEST_F(ScanLab, SSLProbeKeepsThePageOfAServerThatSpeaksOnlyTLS10) {
  std::string host;
  for (const std::string &candidate : Lab().List("local_hosts"))
    if ((" " + Lab().Get("host." + candidate + ".services") + " ").find(" https_tls1 ") != std::string::npos)
      host = candidate;
  ASSERT_FALSE(host.empty()) << "no lab host has the service https_tls1";
  const int port = std::stoi(Lab().Get("service.https_tls1.port"));
  TNetworkDevice *device = Devices->FindByIP(Lab().IP(host));
  ASSERT_NE(device, nullptr);
  auto *request = new TScanService(Lab().IP(host), static_cast<uint16_t>(port), 6, true, "GET / HTTP/1.0\\r\\n\\r\\n");
  TProbeData probe;
  probe.Technique = "tcp";
  probe.Label = "https_tls1";
  probe.Request = request->GetRequestText();
  probe.Port = port;
  probe.ScanId = request->GetRequestId();
  device->AddProbe(probe);
  std::unique_ptr<TScanResult> result = Run(request);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetType(), RESULT_PROBE);
  device->UpdateProbeResponse(probe.ScanId, result->GetText());
  std::string response;
  for (const auto &[name, value] : device->GetEvidence())
    if (name == "probe" && value.GetProbe().ScanId == probe.ScanId)
      response = value.GetProbe().Response;
  EXPECT_EQ(response.rfind("HTTP/1.0 200 ok", 0), 0u) << response;
  EXPECT_NE(response.find("Protocol  : TLSv1\\n"), std::string::npos) << response;
}

TEST_F(ScanLab, NBNSQueryGivesTheNetbiosNames) {
  for (const std::string host : {"nas", "laptop"}) {
    std::unique_ptr<TScanResult> result = Run(new TScanNBNSQuery(Lab().IP(host)));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetType(), RESULT_NETBIOS_NAME);
    EXPECT_EQ(result->GetText(), Lab().Get("host." + host + ".netbios_name")) << host;
  }
  std::unique_ptr<TScanResult> silent = Run(new TScanNBNSQuery(Lab().IP(Lab().Host("silent"))));
  ASSERT_NE(silent, nullptr);
  EXPECT_EQ(silent->GetText(), "");
}

TEST_F(ScanLab, NmapReportsAnOSFingerprint) {
  const TIPAddress target = Lab().IP("nas");
  std::unique_ptr<TScanResult> result = Run(new TScanNMAP(target));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetType(), RESULT_OS_FINGERPRINT);
  EXPECT_EQ(result->GetAddress(), target);
  const std::string fingerprint = result->GetText();
  EXPECT_EQ(fingerprint.rfind("OS:SCAN(V=7.93", 0), 0u) << fingerprint;
  EXPECT_NE(fingerprint.find("\\nOS:"), std::string::npos);
}

TEST_F(ScanLab, InjectionFindsTheNextHop) {
  TObserver observer(*Watcher);
  const std::vector<uint8_t> segment =
      ProbePackets::BuildSynSegment(Config->GetAdapterAddress(), Lab().IP("nas"), 40000, 22);
  EXPECT_EQ(SendTCPSegment(*Context, Lab().IP("nas"), segment.data(), static_cast<int>(segment.size())), 54);
  const std::vector<uint8_t> toNobody =
      ProbePackets::BuildPingPacket(Config->GetAdapterAddress(), TIPAddress("198.18.1.199"), 1, 1);
  EXPECT_EQ(SendIPPacket(*Context, toNobody.data(), static_cast<int>(toNobody.size())), 0) << "no MAC, nothing sent";
  EXPECT_EQ(SendTCPSegment(*Context, Lab().IP("nas"), nullptr, 20), 0);
  EXPECT_EQ(SendTCPSegment(*Context, Lab().IP("nas"), segment.data(), 0), 0);
}

TEST_F(ScanLab, KilledARPQueryLeavesNoQueueOrDescriptor) {
  auto countDescriptors = [] {
    size_t count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
      count += entry.path().empty() ? 0 : 1;
    return count;
  };
  const size_t queuesBefore = Sniffer->GetPacketQueueCount();
  const size_t descriptorsBefore = countDescriptors();
  TScanRequestQueue requests;
  auto thread = std::make_unique<TScanThread>(&requests, Context);
  thread->Start();
  requests.Put(std::make_unique<TScanARPQuery>(Lab().IP("nas")));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Sniffer->GetPacketQueueCount() == queuesBefore && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(Sniffer->GetPacketQueueCount(), queuesBefore + 1) << "the query is listening";
  thread->Cancel();
  ASSERT_TRUE(thread->WaitForExit(10));
  std::unique_ptr<TScanRequest> interrupted = thread->TakeInterruptedRequest();
  EXPECT_NE(interrupted, nullptr);
  EXPECT_EQ(Sniffer->GetPacketQueueCount(), queuesBefore);
  thread.reset();
  EXPECT_EQ(countDescriptors(), descriptorsBefore);
}

// Frames the agent sends, seen by tcpdump on the agent's interface while an
// ARP sweep runs under a bandwidth limit of 1 kbit/s (1024 bits per second);
// unthrottled the sweep sends 10 frames of 60 bytes a second (4800 bits).
TEST_F(ScanLab, LowBandwidthLimitHoldsTheSentRateOnTheWire) {
  constexpr int MeasureSeconds = 30;
  constexpr int64_t LimitBits = 1024;
  const std::vector<std::string> others = OtherProgramsInAgentNamespace();
  ASSERT_TRUE(others.empty()) << "the lab is in use: " << others.front()
                              << " sends as the agent too, so the frames on the wire are not only ours";
  Config->ParseLine("bw_limit=1");
  ASSERT_EQ(Config->GetBandwidthLimit(), LimitBits);
  const std::string capture = "/tmp/kvscan-bw.pcap";
  const std::string tcpdump = "timeout " + std::to_string(MeasureSeconds) + " tcpdump -i " +
                              Lab().Get("host.agent.if") + " -w " + capture + " -U -q arp and ether src " +
                              OwnMac().ToString() + " 2>/dev/null &";
  {
    TLimiterFeeder feeder(*Sniffer, OwnMac(), *Limiter);
    TScanRequestQueue requests;
    TScanThread thread(&requests, Context);
    thread.Start();
    system(tcpdump.c_str());
    std::this_thread::sleep_for(std::chrono::seconds(1));  // tcpdump is listening
    const TCIDRBlock subnet(Config->GetAdapterNetwork(), Config->GetAdapterNetmask());
    requests.Put(std::make_unique<TScanARP>(subnet, nullptr));
    std::this_thread::sleep_for(std::chrono::seconds(MeasureSeconds));
    thread.Terminate();
    thread.Join();
  }
  Config->ParseLine("bw_limit=100");
  std::istringstream lengths(RunCommand("tcpdump -r " + capture + " -tt -e -n 2>/dev/null"));
  double first = -1, last = 0;
  uint64_t bits = 0;
  size_t frames = 0;
  for (std::string line; std::getline(lengths, line);) {
    const size_t lengthAt = line.find("length ");
    if (lengthAt == std::string::npos)
      continue;
    const double stamp = atof(line.c_str());
    if (first < 0)
      first = stamp;
    last = stamp;
    bits += static_cast<uint64_t>(atoi(line.c_str() + lengthAt + 7)) * 8;
    ++frames;
  }
  if (getenv("KVSCAN_KEEP_CAPTURE") == nullptr)
    std::filesystem::remove(capture);
  ASSERT_GT(frames, 20u) << "the sweep sent frames";
  // Rate between the first and the last frame: every frame but the last
  // was sent within that span.
  const double seconds = last - first;
  const double rate = static_cast<double>(bits - bits / frames) / seconds;
  printf("bandwidth limit %lld bit/s: %zu ARP frames, %.0f bits over %.1f s on the wire, %.0f bit/s\n",
         static_cast<long long>(LimitBits), frames, static_cast<double>(bits), seconds, rate);
  // Timestamps of the capture and the limiter's clock differ by a few
  // microseconds per frame.
  EXPECT_LE(rate, static_cast<double>(LimitBits) * 1.01);
  // The sweep wants four times the limit: a limiter that holds it back more
  // than needed, or stalls on the way, falls below the rate or stops early.
  EXPECT_GE(rate, static_cast<double>(LimitBits) * 0.85);
  EXPECT_GE(seconds, MeasureSeconds * 0.75);
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> originalArguments(argv + 1, argv + argc);
  ::testing::InitGoogleTest(&argc, argv);
  if (getenv(InLabVariable) == nullptr && !::testing::GTEST_FLAG(list_tests)) {
    // Into the agent's namespace, with the lab's resolver: no probe, name
    // look-up included, can reach beyond the lab.
    setenv(InLabVariable, "1", 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> command = {"ip", "netns", "exec", "kv-agent", self};
    command.insert(command.end(), originalArguments.begin(), originalArguments.end());
    std::vector<char *> arguments;
    for (std::string &argument : command)
      arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    execvp("ip", arguments.data());
    perror("ip netns exec");
    return 1;
  }
  return RUN_ALL_TESTS();
}
