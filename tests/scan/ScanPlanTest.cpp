// The analysis manager's scan plan (IssueScans) and its handling of every
// kind of scan result (HandleScanResult).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "analysis/AnalysisManager.h"
#include "devices/OsMatch.h"
#include "tests/analysis/AnalysisTestSupport.h"
#include "scan/ProbeRequests.h"
#include "scan/ScanSNMP.h"
#include "scan/ScanRequestFactory.h"
#include "scan/ScanService.h"
#include "scan/ScanTelnet.h"
#include "tests/common/SchedulerTestSupport.h"

namespace {

using schedtest::Forbidden;
using schedtest::Permitted;

// Collects the string form of every evidence entry whose key equals name, in the device's evidence
// order. An empty vector means there is no such entry, so tests check both presence and count.
std::vector<std::string> EvidenceValues(const TNetworkDevice &device, const std::string &name) {
  std::vector<std::string> values;
  for (const auto &[key, value] : device.GetEvidence())
    if (key == name)
      values.push_back(value.ToString());
  return values;
}

// The plan's scan names in queue order, with the ARP query both first and last. Tests index issued
// plans by this order: 3 is the TCP port scan, 4 the UDP scan, 5 nmap and 6 the closing ARP query.
const std::vector<std::string> PlanNames = {"SCAN_ARP_QUERY", "SCAN_DNS_QUERY", "SCAN_NBNS_QUERY", "SCAN_TCP_PORTS",
                                            "SCAN_UDP_PORTS", "SCAN_NMAP",      "SCAN_ARP_QUERY"};

// Fixture that gives each test a fresh manager. Its scan requests land in the local Requests queue
// and its classification posts are recorded in Classified instead of being run, so a test can
// inspect both.
class ScanPlanTest : public testing::Test {
 protected:
  // Schedules are set on Config before MakeManager receives it. The request queue and classify
  // poster are swapped in before any device exists, so every request and classification a test
  // causes is captured here.
  void SetUp() override {
    schedtest::ConfigureSchedules(Config);
    Manager = MakeManager(Config, std::make_unique<TFixedInterface>());
    Manager->SetScanRequestQueue(&Requests);
    Manager->SetClassifyPoster([this](TNetworkDevice *device) { Classified.push_back(device); });
  }
  // Releases the manager at the end of each test, ahead of the fixture's other members.
  void TearDown() override { Manager.reset(); }

  TScanPlan &Plan() { return Manager->GetScanPlan(); }
  // A snapshot of the deferral list: each view pairs a device id with its held request.
  std::vector<TDeferredScans::TView> Deferred() { return Plan().GetDeferredScans().View(); }

  // Returns the manager's device for the address. Once a device has moved off an address, a later
  // call with that address yields a different device (see the address-change test).
  TNetworkDevice *Device(const TIPAddress &address) {
    TNetworkDevice *device = Manager->AddDeviceByIP(address);
    // Discovery queued the device for its plan; the tests issue the plan themselves.
    Drain(*Manager->GetIssueQueue());
    return device;
  }

  // The queued requests in the order the scanning threads take them.
  std::vector<TScanRequest *> Queued() {
    // Drain empties the queue. The owning pointers move into Owned, so the raw pointers handed
    // back stay valid for the whole test and their request ids can be used after later drains.
    std::vector<TScanRequest *> requests;
    for (auto &request : Drain(Requests)) {
      requests.push_back(request.get());
      Owned.push_back(std::move(request));
    }
    return requests;
  }

  // Keeps the request order, so a comparison with PlanNames also checks queue order.
  static std::vector<std::string> Names(const std::vector<TScanRequest *> &requests) {
    std::vector<std::string> names;
    for (const TScanRequest *request : requests)
      names.push_back(request->GetName());
    return names;
  }

  // Issues the plan on a permitted device and hands back its requests.
  std::vector<TScanRequest *> IssuePlan(TNetworkDevice *device) {
    // Captures the plan's log lines so they stay out of the test output; the capture ends when the
    // helper returns.
    TLogCapture quiet;
    Manager->IssueScans(device, false);
    // Issued keeps the same pointers, so a test can refer back to the plan after later calls to
    // Queued drain the probes.
    Issued = Queued();
    return Issued;
  }

  // A result as a scanning thread posts it: its request's id (results
  // made by hand name no device and reach the device of their address).
  void Deliver(TScanResult *result, int32_t requestId) {
    // Takes ownership of a raw result, so tests can write new TScanResult(...) inline. Only the
    // request id is set here, no device id.
    std::unique_ptr<TScanResult> owned(result);
    owned->SetRequestId(requestId);
    Manager->HandleScanResult(std::move(owned));
  }

  // Shared by the fixture and the manager made from it; tests change it after SetUp (running flag,
  // ignore list, early classification).
  TAgentConfig Config;
  TScanRequestQueue Requests;
  // Devices the manager asked to classify, in order; the same device appears twice when it is
  // classified twice.
  std::vector<TNetworkDevice *> Classified;
  std::vector<std::unique_ptr<TScanRequest>> Owned;  // what the tests took off the queue
  std::vector<TScanRequest *> Issued;
  // Declared last, so it is destroyed first, before the queue it was given and the recorded
  // pointers.
  std::unique_ptr<TAnalysisManager> Manager;
};

// A permitted device gets the seven requests, each aimed at its address and tagged with its id.
// Seven scans are pending, and nothing is classified while they are.
TEST_F(ScanPlanTest, NewDeviceGetsSevenScanStatesAndNoPromiscuousTest) {
  TNetworkDevice *device = Device(Permitted);
  TLogCapture log;
  Manager->IssueScans(device, false);
  Issued = Queued();
  EXPECT_EQ(Names(Issued), PlanNames);
  for (const TScanRequest *request : Issued) {
    EXPECT_EQ(request->GetTarget(), Permitted);
    EXPECT_EQ(request->GetReplyQueue(), Manager->GetResultQueue());
    EXPECT_EQ(request->GetDeviceId(), device->GetId());
  }
  EXPECT_EQ(device->GetPendingScanCount(), 7u);
  // The device lists its scans as evidence too, one entry per scan name.
  std::set<std::string> states;
  for (const std::string &state : EvidenceValues(*device, "scan_status"))
    states.insert(state);
  // Both sides are sets, so the duplicate ARP name collapses on each side; the check is that every
  // distinct name is reported as false.
  std::set<std::string> expectedStates;
  for (const std::string &name : PlanNames)
    expectedStates.insert(name + ": false");
  EXPECT_EQ(states, expectedStates);
  // The plan remembers which ids belong to the TCP and UDP scans, taken by PlanNames order as
  // indexes 3 and 4.
  EXPECT_TRUE(Plan().IsTCPScan(*device, Issued[3]->GetRequestId()));
  EXPECT_TRUE(Plan().IsUDPScan(*device, Issued[4]->GetRequestId()));
  // Even on a permitted device the promiscuous-mode test is refused with the deferral line,
  // exactly once.
  EXPECT_EQ(log.Count("SCAN_PROMISC against 198.18.1.20 is not permitted by subnet scanning schedule. "
                      "Deferring until later.\n"),
            1u)
      << log.Text();
  EXPECT_TRUE(Deferred().empty()) << "a promiscuous-mode test is never deferred";
  EXPECT_TRUE(Classified.empty());
}

TEST_F(ScanPlanTest, UrgentPlanJumpsTheQueue) {
  TNetworkDevice *device = Device(Permitted);
  // A request is already queued before the urgent plan is issued. The plan's seven requests go
  // ahead of it, giving 7 + 1 = 8, with the older nmap request taken last.
  Requests.Put(std::make_unique<schedtest::TFakeScan>(SCAN_NMAP, Permitted, nullptr));
  {
    TLogCapture quiet;
    Manager->IssueScans(device, true);
  }
  Issued = Queued();
  ASSERT_EQ(Issued.size(), 8u);
  EXPECT_EQ(Issued.back()->GetTarget(), Permitted);
  EXPECT_EQ(std::string(Issued.back()->GetName()), "SCAN_NMAP") << "the earlier request comes last";
}

TEST_F(ScanPlanTest, PendingScansBlockASecondPlan) {
  TNetworkDevice *device = Device(Permitted);
  IssuePlan(device);
  TLogCapture log;
  Manager->IssueScans(device, false);
  // A second issue is refused while the first plan's seven scans are pending; nothing is queued
  // and the count stays at 7.
  EXPECT_EQ(log.Count("No new scans dispatched against 198.18.1.20. Device currently has 7 scans pending.\n"), 1u);
  EXPECT_TRUE(Requests.IsEmpty());
  EXPECT_EQ(device->GetPendingScanCount(), 7u);
}

TEST_F(ScanPlanTest, ForbiddenSubnetDefersThePerDeviceProbes) {
  TNetworkDevice *device = Device(Forbidden);
  TLogCapture log;
  Manager->IssueScans(device, false);
  // Reverse DNS belongs to the group the policy permits.
  Issued = Queued();
  // Only the reverse DNS query leaves, so one scan is pending against this device.
  EXPECT_EQ(Names(Issued), std::vector<std::string>{"SCAN_DNS_QUERY"});
  EXPECT_EQ(device->GetPendingScanCount(), 1u);
  // GE rather than EQ because the ARP query appears twice in the plan, so its line may print more
  // than once.
  for (const char *name : {"SCAN_ARP_QUERY", "SCAN_NBNS_QUERY", "SCAN_TCP_PORTS", "SCAN_UDP_PORTS", "SCAN_NMAP"})
    EXPECT_GE(log.Count(std::string(name) +
                        " against 198.18.9.5 is not permitted by subnet scanning schedule. Deferring until later.\n"),
              1u)
        << name;
  // The second ARP query duplicates the first on the deferral list.
  std::vector<std::string> deferredNames;
  // Every deferred entry is tied to the device by id, and the list keeps plan order.
  for (const TDeferredScans::TView &entry : Deferred()) {
    EXPECT_EQ(entry.DeviceId, device->GetId());
    deferredNames.push_back(entry.Request->GetName());
  }
  EXPECT_EQ(deferredNames, (std::vector<std::string>{"SCAN_ARP_QUERY", "SCAN_NBNS_QUERY", "SCAN_TCP_PORTS",
                                                     "SCAN_UDP_PORTS", "SCAN_NMAP"}));
  EXPECT_TRUE(Classified.empty()) << "one scan was issued";
}

// A device none of whose plan its schedule permits is classified once with
// what is known, and then held: its frames do not issue the plan again (the
// deferral list reissues it when the window opens), so neither the deferral
// lines nor the classification repeat with every frame.
TEST_F(ScanPlanTest, FullyDeferredDeviceIsHeldUntilItsWindowOpens) {
  TNetworkDevice *device = Device(schedtest::Unscannable);
  TLogCapture log;
  Manager->IssueScans(device, false);
  // Nothing is queued, so nothing is pending, and the device is classified at once with what is
  // known.
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(Classified, std::vector<TNetworkDevice *>{device});
  // The count of deferral lines is kept to show below that later frames add none.
  const size_t deferralLines = log.Count("Deferring until later.\n");
  EXPECT_GE(deferralLines, 6u) << log.Text();
  // The plan does not count the device as due, which is what keeps ExistingDevice from issuing
  // again.
  EXPECT_FALSE(Plan().IsDueForRescan(*device));

  // Three sightings, as frames from the capture would report them.
  for (int frame = 0; frame < 3; ++frame)
    Manager->ExistingDevice(device);
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(log.Count("Deferring until later.\n"), deferralLines) << log.Text();
  EXPECT_EQ(Classified.size(), 1u);
  // A day later it is due again, like any scanned device.
  EXPECT_TRUE(device->IsDueForRescan(time(nullptr) + TNetworkDevice::RescanInterval));
}

TEST_F(ScanPlanTest, DisabledEngineDefersEverythingAndClassifies) {
  TNetworkDevice *device = Device(Permitted);
  // The engine is switched off after the device is made but before its plan is issued.
  Config.SetRunning(false);
  TLogCapture log;
  Manager->IssueScans(device, false);
  EXPECT_TRUE(Requests.IsEmpty());
  // The disabled path logs its own line instead of the per-scan schedule lines.
  EXPECT_EQ(log.Count("not permitted by subnet scanning schedule"), 0u);
  EXPECT_EQ(log.Count("Tollard is disabled. Scans against 198.18.1.20 have been deferred.\n"), 1u) << log.Text();
  EXPECT_EQ(Deferred().size(), 6u) << "seven plan entries less the duplicate ARP query, no promiscuous test";
  // Classified immediately, since no scan is pending.
  EXPECT_EQ(Classified, std::vector<TNetworkDevice *>{device});
}

TEST_F(ScanPlanTest, IgnoredDeviceIsClassifiedNotScanned) {
  {
    TLogCapture quiet;
    // ParseLine logs, so it runs under a quiet capture.
    Config.ParseLine("ignore_hosts=198.18.2.77");
  }
  TNetworkDevice *device = Device(TIPAddress("198.18.2.77"));
  // A MAC is set so the ignore line can show it; the log prints it in upper case.
  device->SetMacAddress(TMacAddress("00:15:17:01:02:4d"));
  TLogCapture log;
  Manager->IssueScans(device, false);
  EXPECT_EQ(log.Count("198.18.2.77 (00:15:17:01:02:4D) is ignored. Skipping scans against it.\n"), 1u) << log.Text();
  EXPECT_TRUE(Requests.IsEmpty());
  EXPECT_EQ(Classified, std::vector<TNetworkDevice *>{device});
}

TEST_F(ScanPlanTest, DeviceWithoutAddressIsClassifiedByMac) {
  // A device known only by MAC; the issue queue is drained as Device does for address-made
  // devices.
  TNetworkDevice *device = Manager->AddDeviceByMAC(TMacAddress("00:40:8c:01:02:0a"));
  Drain(*Manager->GetIssueQueue());
  TLogCapture log;
  Manager->IssueScans(device, false);
  EXPECT_EQ(log.Count("No IP information for 00:40:8C:01:02:0A. Classifying based on MAC address.\n"), 1u);
  EXPECT_TRUE(Requests.IsEmpty());
  EXPECT_EQ(Classified, std::vector<TNetworkDevice *>{device});
}

// ---- Results ----

TEST_F(ScanPlanTest, EachResultTypeBecomesEvidence) {
  TNetworkDevice *device = Device(Permitted);
  std::vector<TScanRequest *> plan = IssuePlan(device);
  // DEBUG_ANALYSIS level, so the handler's "Received ..." lines are captured.
  TLogCapture log(DEBUG_ANALYSIS);

  // A MAC result for the first ARP query sets the device's MAC address.
  Deliver(new TScanResult(TMacAddress("00:11:32:01:01:14"), Permitted), plan[0]->GetRequestId());
  EXPECT_EQ(device->GetMacAddress().ToString(), "00:11:32:01:01:14");
  EXPECT_EQ(log.Count("Received RESULT_MAC_ADDRESS.\n"), 1u);

  // A string result is otherwise handled as a probe answer (see the probe tests), so its type is
  // set to make it a hostname.
  auto *hostname = new TScanResult("nas.kvlab.test", Permitted);
  hostname->SetType(RESULT_HOSTNAME);
  Deliver(hostname, plan[1]->GetRequestId());
  EXPECT_EQ(EvidenceValues(*device, "dns_name"), std::vector<std::string>{"nas.kvlab.test"});

  auto *netbios = new TScanResult("NAS", Permitted);
  netbios->SetType(RESULT_NETBIOS_NAME);
  Deliver(netbios, plan[2]->GetRequestId());
  EXPECT_EQ(EvidenceValues(*device, "netbios_name"), std::vector<std::string>{"NAS"});

  // The TCP scan reports RESULT_NONE; the ports came from sniffed SYN-ACKs.
  // Port 22 open: its banner probe is issued and answers.
  device->AddOpenTCPPort(22);
  Deliver(new TScanResult(Permitted), plan[3]->GetRequestId());
  // Completion forgets the id, so the plan no longer treats it as the TCP scan.
  EXPECT_FALSE(Plan().IsTCPScan(*device, plan[3]->GetRequestId()));
  std::vector<TScanRequest *> probes = Queued();
  ASSERT_EQ(Names(probes), std::vector<std::string>{"SCAN_SERVICE"});
  // Answered by the probe's own id, which completes that probe.
  Deliver(new TScanResult("SSH-2.0-OpenSSH_9.2\\r\\n", Permitted), probes[0]->GetRequestId());
  Deliver(new TScanResult(Permitted), plan[4]->GetRequestId());
  EXPECT_FALSE(Plan().IsUDPScan(*device, plan[4]->GetRequestId()));
  // The UDP scan is followed by the two SNMP probes; silent agents answer
  // with an empty value, which still completes them.
  probes = Queued();
  ASSERT_EQ(Names(probes), (std::vector<std::string>{"SCAN_SNMP", "SCAN_SNMP"}));
  for (TScanRequest *probe : probes) {
    // An empty value still completes each SNMP probe.
    Deliver(new TScanResult("", Permitted), probe->GetRequestId());
  }
  Deliver(new TScanResult(Permitted), plan[5]->GetRequestId());
  // The one scan still pending is the closing ARP query; every probe added on the way has already
  // been answered.
  EXPECT_EQ(device->GetPendingScanCount(), 1u);
  EXPECT_EQ(log.Count("Waiting for 1 scans to complete before analyzing 198.18.1.20.\n"), 1u) << log.Text();
  EXPECT_TRUE(Classified.empty());

  // The last plan result brings pending to zero, which triggers the single classification.
  Deliver(new TScanResult(TMacAddress("00:11:32:01:01:14"), Permitted), plan[6]->GetRequestId());
  EXPECT_EQ(device->GetPendingScanCount(), 0u);
  EXPECT_EQ(log.Count("Analyzing 198.18.1.20\n"), 1u);
  EXPECT_EQ(Classified, std::vector<TNetworkDevice *>{device}) << "classified once, by the last result";
  // Every scan status has flipped from false to true.
  for (const std::string &state : EvidenceValues(*device, "scan_status"))
    EXPECT_NE(state.find(": true"), std::string::npos) << state;
}

TEST_F(ScanPlanTest, PromiscTcpPortsAndProbeResults) {
  TNetworkDevice *device = Device(Permitted);
  IssuePlan(device);
  TLogCapture log(DEBUG_ANALYSIS);

  // Ids 9001-9003 belong to no issued request. The results still act on the device reached by
  // their address, but complete nothing.
  Deliver(new TScanResult(RESULT_PROMISC, true, Permitted), 9001);
  EXPECT_EQ(log.Count("Setting PromiscFlag to true.\n"), 1u);
  EXPECT_EQ(EvidenceValues(*device, "promiscuous"), std::vector<std::string>{"1"});

  // A TCP ports result carries its port list, and each port becomes open on the device.
  auto *ports = new TScanResult(RESULT_TCP_PORTS, false, Permitted);
  ports->SetPorts(new std::list<uint16_t>{80, 443});
  Deliver(ports, 9002);
  EXPECT_EQ(log.Count("198.18.1.20 has 2 open TCP ports.\n"), 1u);
  // Protocol 6 is TCP.
  EXPECT_TRUE(device->HasOpenPort(6, 80));
  EXPECT_TRUE(device->HasOpenPort(6, 443));

  // A probe recorded by hand with ScanId 9003, so the answer delivered with that id fills it.
  TProbeData probe;
  probe.Technique = "tcp";
  probe.Label = "http_get";
  probe.Port = 80;
  probe.ScanId = 9003;
  device->AddProbe(probe);
  Deliver(new TScanResult("HTTP/1.0 200 OK\\r\\n", Permitted), 9003);
  EXPECT_EQ(log.Count("Recieved RESULT_PROBE.\n"), 1u);
  std::vector<std::string> probes = EvidenceValues(*device, "probe");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_NE(probes[0].find("HTTP/1.0 200 OK"), std::string::npos) << probes[0];
  // None of the ids match the plan, so all seven plan scans stay pending.
  EXPECT_EQ(device->GetPendingScanCount(), 7u) << "results of other ids complete nothing";
}

// ---- Follow-up probes ----

TEST_F(ScanPlanTest, TCPScanIsFollowedByProbesOfTheOpenServices) {
  TNetworkDevice *device = Device(Permitted);
  std::vector<TScanRequest *> plan = IssuePlan(device);
  for (int32_t port : {21, 22, 23, 80, 443, 513, 1400})
    device->AddOpenTCPPort(port);
  TLogCapture log;
  // Completing the TCP scan queues the probes for the seven open ports. Port 443 gets two probes,
  // one over SSL and one plain, so eight are queued.
  Deliver(new TScanResult(Permitted), plan[3]->GetRequestId());

  struct TExpected {
    const char *Name;
    uint16_t Port;
    bool SSL;
    const char *Request;
  };
  // Taken front first: the last probe put at the front runs first.
  const std::vector<TExpected> expected = {
      {"SCAN_SERVICE", 21, false, ""},
      {"SCAN_SERVICE", 1400, false,
       "GET /xml/zone_player.xml HTTP/1.1\\r\\nAccept: */*\\r\\nHost: 0.0.0.0\\r\\n\\r\\n"},
      {"SCAN_TELNET", 513, false, ""},
      {"SCAN_TELNET", 23, false, ""},
      {"SCAN_SERVICE", 443, true, "GET / HTTP/1.1\\r\\nAccept: */*\\r\\nHost: 0.0.0.0\\r\\n\\r\\n"},
      {"SCAN_SERVICE", 443, false, "\\x80\\x4C\\x01\\x03"},
      {"SCAN_SERVICE", 80, false, "GET / HTTP/1.1\\r\\nAccept: */*\\r\\nHost: 0.0.0.0\\r\\n\\r\\n"},
      {"SCAN_SERVICE", 22, false, ""},
  };
  // Drained in the order the scanning threads would take them, which the expected table follows.
  std::vector<TScanRequest *> probes = Queued();
  ASSERT_EQ(probes.size(), expected.size());
  for (size_t index = 0; index < probes.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(std::string(probes[index]->GetName()), expected[index].Name);
    EXPECT_EQ(probes[index]->GetReplyQueue(), Manager->GetResultQueue());
    // The check is chosen by probe class; a probe of another class is checked only by name and
    // reply queue.
    if (auto *service = dynamic_cast<TScanService *>(probes[index])) {
      EXPECT_EQ(service->GetPort(), expected[index].Port);
      EXPECT_EQ(service->IsSSL(), expected[index].SSL);
      // rfind(text, 0) == 0 is a prefix test, so the request text may continue past the expected
      // start. An empty expectation matches any text.
      EXPECT_EQ(service->GetRequestText().rfind(expected[index].Request, 0), 0u) << service->GetRequestText();
    } else if (auto *telnet = dynamic_cast<TScanTelnet *>(probes[index])) {
      EXPECT_EQ(telnet->GetPort(), expected[index].Port);
      EXPECT_EQ(telnet->GetRequestText(), expected[index].Request);
    }
  }
  // Each probe is recorded on the device, empty, and pending.
  EXPECT_EQ(EvidenceValues(*device, "probe").size(), probes.size());
  // The TCP scan is no longer pending (−1), and each queued probe adds one pending scan.
  EXPECT_EQ(device->GetPendingScanCount(), plan.size() - 1 + probes.size());
  // An answer fills the probe's response.
  Deliver(new TScanResult("SSH-2.0-OpenSSH_9.2\\r\\n", Permitted), probes.back()->GetRequestId());
  bool answered = false;
  for (const std::string &probe : EvidenceValues(*device, "probe"))
    answered = answered || probe.find("SSH-2.0-OpenSSH_9.2") != std::string::npos;
  EXPECT_TRUE(answered);
}

TEST_F(ScanPlanTest, ClosedPortsGetNoTCPProbes) {
  TNetworkDevice *device = Device(Permitted);
  std::vector<TScanRequest *> plan = IssuePlan(device);
  // Port 8080 is open, but no probe is planned for it, so its completion queues nothing and
  // records no probe.
  device->AddOpenTCPPort(8080);  // no probe is planned for it
  Deliver(new TScanResult(Permitted), plan[3]->GetRequestId());
  EXPECT_TRUE(Requests.IsEmpty());
  EXPECT_TRUE(EvidenceValues(*device, "probe").empty());
}

// A switch file may name a community of its own: from then on every SNMP
// probe asks with each community, whether or not UDP 161 looked open (a
// version-1 agent with a wrong community stays silent).
TEST_F(ScanPlanTest, UDPScanIsFollowedBySNMPProbesWithEveryCommunity) {
  // Communities are added through a static call, so the list is not reset with the fixture.
  ProbeRequests::AddSNMPCommunity("plan-test-community");
  ProbeRequests::AddSNMPCommunity("public");  // listed already: not twice
  // Taken after both additions, so it can be compared with the list each probe carries.
  const std::vector<std::string> communities = ProbeRequests::SNMPCommunities();
  ASSERT_GE(communities.size(), 2u);
  EXPECT_EQ(communities.front(), "public");
  EXPECT_EQ(std::count(communities.begin(), communities.end(), "public"), 1);
  EXPECT_EQ(std::count(communities.begin(), communities.end(), "plan-test-community"), 1);

  TNetworkDevice *device = Device(Permitted);
  std::vector<TScanRequest *> plan = IssuePlan(device);
  // The UDP scan's completion queues one SNMP probe per OID.
  Deliver(new TScanResult(Permitted), plan[4]->GetRequestId());
  std::vector<TScanRequest *> probes = Queued();
  ASSERT_EQ(probes.size(), 2u);
  std::set<std::string> oids;
  for (TScanRequest *probe : probes) {
    auto *snmp = dynamic_cast<TScanSNMP *>(probe);
    ASSERT_NE(snmp, nullptr) << probe->GetName();
    EXPECT_EQ(snmp->GetTarget(), Permitted);
    EXPECT_EQ(snmp->GetReplyQueue(), Manager->GetResultQueue());
    // Each probe carries the whole community list, in the same order.
    EXPECT_EQ(snmp->GetCommunities(), communities);
    oids.insert(snmp->GetOID());
  }
  // Compared as a set, so either order of the two probes passes.
  EXPECT_EQ(oids, (std::set<std::string>{"1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.5.0"}));
  EXPECT_EQ(EvidenceValues(*device, "probe").size(), 2u);
  // Each answer fills its own probe.
  Deliver(new TScanResult("Linux nas 4.4.302+", Permitted), probes[0]->GetRequestId());
  Deliver(new TScanResult("nas", Permitted), probes[1]->GetRequestId());
  const std::vector<std::string> recorded = EvidenceValues(*device, "probe");
  // The recorded order is not assumed, so both entries are searched together.
  const std::string all = recorded[0] + "\n" + recorded[1];
  EXPECT_NE(all.find("Linux nas 4.4.302+"), std::string::npos) << all;
  // Searched with quotes so that the match is the short answer itself, not the "nas" inside the
  // first answer.
  EXPECT_NE(all.find("\"nas\""), std::string::npos) << all;
}

TEST_F(ScanPlanTest, EarlyClassificationAnswersAfterTheTCPScanAndAgainAtTheEnd) {
  // One pass with early classification off and one with it on, on the same manager.
  for (const bool early : {false, true}) {
    SCOPED_TRACE(early ? "early classification on" : "off");
    Config.ParseLine(early ? "early_classification=1" : "early_classification=0");
    Classified.clear();
    // A different address in each pass, so the second pass gets a fresh device with no plan
    // pending.
    TNetworkDevice *device = Device(early ? Permitted : TIPAddress("198.18.1.21"));
    std::vector<TScanRequest *> plan = IssuePlan(device);
    ASSERT_EQ(plan[3]->GetType(), SCAN_TCP_PORTS);
    // An ARP completion alone never classifies.
    Deliver(new TScanResult(device->GetIPAddress()), plan[0]->GetRequestId());
    EXPECT_TRUE(Classified.empty()) << "another scan is no reason to classify";
    // The TCP scan's completion classifies only when early classification is on. No ports are
    // open, so no probes follow.
    Deliver(new TScanResult(device->GetIPAddress()), plan[3]->GetRequestId());
    EXPECT_EQ(Classified.size(), early ? 1u : 0u);
    for (size_t index : {1, 2, 4, 5, 6})
      Deliver(new TScanResult(device->GetIPAddress()), plan[index]->GetRequestId());
    // The UDP scan's SNMP probes; answering them empties the pending scans.
    for (TScanRequest *probe : Queued()) {  // the UDP scan's SNMP probes
      Deliver(new TScanResult("", device->GetIPAddress()), probe->GetRequestId());
    }
    EXPECT_EQ(device->GetPendingScanCount(), 0u);
    // The end of the plan classifies once more in either mode: 1 + 1 with early classification on,
    // 1 with it off.
    EXPECT_EQ(Classified.size(), early ? 2u : 1u) << "classified again once the plan is done";
    // Owned still holds the previous pass's requests; only the shortcut list is cleared.
    Issued.clear();
  }
  Config.ParseLine("early_classification=0");
}

TEST_F(ScanPlanTest, OSFingerprintResultBecomesEvidenceAndCompletesTheScan) {
  TNetworkDevice *device = Device(Permitted);
  std::vector<TScanRequest *> plan = IssuePlan(device);
  ASSERT_EQ(plan[5]->GetType(), SCAN_NMAP);
  TLogCapture log(DEBUG_ANALYSIS);
  // The fingerprint text is stored verbatim as evidence.
  auto *fingerprint = new TScanResult("OS:SCAN(V=7.93%E=4)\\nOS:SEQ(SP=101)", Permitted);
  fingerprint->SetType(RESULT_OS_FINGERPRINT);
  Deliver(fingerprint, plan[5]->GetRequestId());
  EXPECT_EQ(log.Count("Received RESULT_OS_FINGERPRINT.\n"), 1u);
  EXPECT_EQ(EvidenceValues(*device, "os_fingerprint"),
            std::vector<std::string>{"OS:SCAN(V=7.93%E=4)\\nOS:SEQ(SP=101)"});
  // No match text is set on the result, so no os_match evidence appears.
  EXPECT_TRUE(EvidenceValues(*device, "os_match").empty()) << "no match in the result, none on the device";
  // The nmap scan completes, leaving the other six pending.
  EXPECT_EQ(device->GetPendingScanCount(), plan.size() - 1);
}

TEST_F(ScanPlanTest, NmapOsMatchBecomesEvidenceEvenWithoutAFingerprint) {
  // An exact match: nmap prints no fingerprint, only its match.
  TNetworkDevice *device = Device(Permitted);
  std::vector<TScanRequest *> plan = IssuePlan(device);
  ASSERT_EQ(plan[5]->GetType(), SCAN_NMAP);
  // An empty fingerprint but a match text; the match made by TOsMatch::ToText is expected back
  // unchanged.
  auto *result = new TScanResult(std::string(), Permitted);
  result->SetType(RESULT_OS_FINGERPRINT);
  const std::string match = TOsMatch{"Cisco 1941 router", "router", "Cisco", "IOS", "15.X", 95}.ToText();
  result->SetOsMatchText(match);
  Deliver(result, plan[5]->GetRequestId());
  EXPECT_TRUE(EvidenceValues(*device, "os_fingerprint").empty());
  EXPECT_EQ(EvidenceValues(*device, "os_match"), std::vector<std::string>{match});
  EXPECT_EQ(device->GetPendingScanCount(), plan.size() - 1);
}

TEST_F(ScanPlanTest, EmptyNameCompletesWithoutEvidence) {
  TNetworkDevice *device = Device(Permitted);
  std::vector<TScanRequest *> plan = IssuePlan(device);
  // An empty hostname completes the DNS query but adds no dns_name (7 − 1 = 6 pending).
  auto *hostname = new TScanResult(std::string(), Permitted);
  hostname->SetType(RESULT_HOSTNAME);
  Deliver(hostname, plan[1]->GetRequestId());
  EXPECT_TRUE(EvidenceValues(*device, "dns_name").empty());
  EXPECT_EQ(device->GetPendingScanCount(), 6u);
}

// Without a PTR record the reverse look-up hands back the address itself:
// that is no name of the device, and the demo table showed it as one.
TEST_F(ScanPlanTest, AnAddressIsNoDnsName) {
  struct TCase {
    const char *Text;
    bool Kept;
  };
  // A bare dotted address is dropped. A name, even one made of digits and hyphens, is kept.
  for (const TCase &c : {TCase{"198.18.1.20", false}, TCase{"nas.kvlab.test", true}, TCase{"198-18-1-20.lab", true}}) {
    SCOPED_TRACE(c.Text);
    TNetworkDevice *device = Device(Permitted);
    std::vector<TScanRequest *> plan = IssuePlan(device);
    auto *hostname = new TScanResult(std::string(c.Text), Permitted);
    hostname->SetType(RESULT_HOSTNAME);
    Deliver(hostname, plan[1]->GetRequestId());
    EXPECT_EQ(EvidenceValues(*device, "dns_name"),
              c.Kept ? std::vector<std::string>{c.Text} : std::vector<std::string>{});
    EXPECT_EQ(device->GetPendingScanCount(), 6u) << "the look-up completes either way";
    // Each case starts on a new manager, so the next Device(Permitted) is a new device with no
    // plan pending; the request queue is handed over again.
    Manager = MakeManager(Config, std::make_unique<TFixedInterface>());
    Manager->SetScanRequestQueue(&Requests);
  }
}

// A result goes to the device whose plan asked, by its identity: the device
// may have changed address since, and another device may hold the old one.
TEST_F(ScanPlanTest, ResultsReachTheDeviceThatAskedWhateverItsAddressIsNow) {
  TNetworkDevice *asked = Device(Permitted);
  std::vector<TScanRequest *> plan = IssuePlan(asked);
  // The address changes after the plan is issued but before any result arrives.
  asked->SetIPAddress(TIPAddress("198.18.1.99"));
  // The old address now makes a second device.
  TNetworkDevice *other = Device(Permitted);  // now holds the old address
  ASSERT_NE(other, asked);
  for (TScanRequest *request : plan) {
    // Unlike Deliver, these results carry the device id of their request, which is what routes
    // them to the device that asked.
    auto result = std::make_unique<TScanResult>(request->GetTarget());
    result->SetRequestId(request->GetRequestId());
    result->SetDeviceId(request->GetDeviceId());
    Manager->HandleScanResult(std::move(result));
  }
  // The follow-up probes are answered with empty values, so every scan of the first device
  // completes.
  for (TScanRequest *request : Queued()) {  // the follow-up probes
    auto result = std::make_unique<TScanResult>(std::string(), request->GetTarget());
    result->SetRequestId(request->GetRequestId());
    result->SetDeviceId(request->GetDeviceId());
    Manager->HandleScanResult(std::move(result));
  }
  EXPECT_EQ(asked->GetPendingScanCount(), 0u) << "its own scans completed";
  EXPECT_EQ(other->GetPendingScanCount(), 0u);
  // The second device never gets scan status evidence, so none of the results reached it.
  EXPECT_TRUE(EvidenceValues(*other, "scan_status").empty()) << "nothing of another's plan";
  EXPECT_EQ(std::count(Classified.begin(), Classified.end(), asked), 1);
}

TEST_F(ScanPlanTest, SubnetSweepResultOnlySetsTheFlag) {
  EXPECT_FALSE(Manager->IsSubnetARPCompleted());
  TLogCapture log(DEBUG_ANALYSIS);
  // A sweep result aimed at a subnet address only sets the flag; no device is made and nothing is
  // classified.
  Deliver(new TScanResult(RESULT_SUBNET_ARP, false, TIPAddress("198.18.1.0")), 1);
  EXPECT_TRUE(Manager->IsSubnetARPCompleted());
  EXPECT_EQ(log.Count("Received RESULT_SUBNET_ARP.\n"), 1u);
  EXPECT_EQ(Manager->GetDeviceManager()->GetDeviceCount(), 0u);
  EXPECT_TRUE(Classified.empty());
}

TEST_F(ScanPlanTest, ResultsWithoutDeviceAreDropped) {
  TLogCapture log(DEBUG_ANALYSIS);
  // A type value the handler has no case for is logged and dropped.
  Deliver(new TScanResult(77, false, Permitted), 1);
  EXPECT_EQ(log.Count("Unhandled scan result type: 77!\n"), 1u);
  // Outside the home networks: no device is made.
  Deliver(new TScanResult(TMacAddress("00:11:22:33:44:55"), TIPAddress("198.19.0.1")), 2);
  // A sweep's RESULT_NONE carries no address.
  Deliver(new TScanResult(), 3);
  EXPECT_EQ(log.Count("Received RESULT_NONE.\n"), 1u);
  EXPECT_EQ(Manager->GetDeviceManager()->GetDeviceCount(), 0u);
  EXPECT_TRUE(Classified.empty());
}

// Every way a probe can be asked of the plan, for a device whose address is
// outside the home networks (as a forged DHCP client address once made one):
// none of them reaches the scanning threads, and none leaves the device
// waiting for a scan that will never run.
struct TOutsideAsk {
  const char *Name;
  std::function<void(TScanPlan &, TNetworkDevice *, TScanResultQueue *)> Ask;
};

// gtest's printing hook, so a failing instance shows the ask's name.
void PrintTo(const TOutsideAsk &ask, std::ostream *out) { *out << ask.Name; }

class ScanPlanOutsideHomeTest : public ScanPlanTest, public testing::WithParamInterface<TOutsideAsk> {};

TEST_P(ScanPlanOutsideHomeTest, NothingIsQueuedForAnAddressOutsideTheHomeNetworks) {
  // In the table (the deferral list finds devices there), by other hands
  // than the analysis, which never makes one outside.
  auto *outside = new TNetworkDevice(TIPAddress("198.19.0.5"), true);
  Manager->GetDeviceManager()->AddDevice(outside);
  outside->SetMacAddress(TMacAddress("02:6b:76:09:09:09"));
  // Open ports give the follow-up probes something to aim at.
  for (int32_t port : {21, 22, 23, 80, 443})
    outside->AddOpenTCPPort(port);
  {
    TLogCapture quiet;
    GetParam().Ask(Plan(), outside, Manager->GetResultQueue());
    // Anything deferred is requeued right after the ask, so a held request would show up in the
    // queue checks below.
    Plan().RequeueDeferred();
  }
  EXPECT_EQ(Names(Queued()), std::vector<std::string>{});
  EXPECT_TRUE(Deferred().empty()) << "nothing is kept to be sent later either";
  EXPECT_EQ(outside->GetPendingScanCount(), 0u);
  EXPECT_TRUE(Plan().GetPendingScans(*outside).empty());
}

// Five asks: the plain plan, the urgent plan, direct follow-up probes, a deferred request, and a
// request recorded as pending and then deferred back.
INSTANTIATE_TEST_SUITE_P(
    Asks, ScanPlanOutsideHomeTest,
    testing::Values(TOutsideAsk{"Plan", [](TScanPlan &plan, TNetworkDevice *device,
                                           TScanResultQueue *) { plan.Issue(device, false); }},
                    TOutsideAsk{"UrgentPlan", [](TScanPlan &plan, TNetworkDevice *device,
                                                 TScanResultQueue *) { plan.Issue(device, true); }},
                    TOutsideAsk{"FollowUpProbes",
                                [](TScanPlan &plan, TNetworkDevice *device, TScanResultQueue *) {
                                  // Asked directly for TCP, telnet, UDP and SNMP probes on ports
                                  // the device may or may not have open.
                                  plan.IssueProbe(device, "tcp", "http_get", 80);
                                  plan.IssueProbe(device, "tcp", "http_get", 443);
                                  plan.IssueProbe(device, "tcp", "null", 22);
                                  plan.IssueProbe(device, "telnet", "null", 23);
                                  plan.IssueProbe(device, "udp", "null", 53);
                                  plan.IssueProbe(device, "snmp", "snmp_sysdescr", 161);
                                }},
                    TOutsideAsk{"DeferredRequest",
                                [](TScanPlan &plan, TNetworkDevice *device, TScanResultQueue *replies) {
                                  // A factory-made request tagged with this device's id, deferred
                                  // as new.
                                  std::unique_ptr<TScanRequest> request(
                                      CreateScanRequest(SCAN_TCP_PORTS, device->GetIPAddress(), replies));
                                  request->SetDeviceId(device->GetId());
                                  plan.Defer(std::move(request), false);
                                }},
                    TOutsideAsk{"TakenBackRequest",
                                [](TScanPlan &plan, TNetworkDevice *device, TScanResultQueue *replies) {
                                  // Issued by other hands and recorded as pending, then taken back.
                                  std::unique_ptr<TScanRequest> request(
                                      CreateScanRequest(SCAN_NMAP, device->GetIPAddress(), replies));
                                  request->SetDeviceId(device->GetId());
                                  // Recorded as pending first, so that Defer(..., true) takes back
                                  // a scan the device counts. The test expects the pending count
                                  // to end at zero.
                                  plan.RecordIssued(device, *request);
                                  plan.Defer(std::move(request), true);
                                }}),
    [](const testing::TestParamInfo<TOutsideAsk> &info) { return std::string(info.param.Name); });

// A device on the stack, not in the device table; only the plan sees it.
TEST_F(ScanPlanTest, DeviceOutsideTheHomeNetworksIsClassifiedWithWhatIsKnownOnce) {
  TNetworkDevice outside(TIPAddress("198.19.0.5"), true);
  TLogCapture log;
  Plan().Issue(&outside, false);
  EXPECT_EQ(log.Count("198.19.0.5 is outside the home networks. No scans are sent to it.\n"), 1u) << log.Text();
  ASSERT_EQ(Classified.size(), 1u);
  EXPECT_EQ(Classified[0], &outside);
  // A nonzero last scan time marks the device as held, like a fully deferred one.
  EXPECT_NE(outside.GetLastScanTime(), 0) << "held as a fully deferred device: its sightings do not resend it";
}

}  // namespace
