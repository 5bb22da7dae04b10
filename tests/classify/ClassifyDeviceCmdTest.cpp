// The classify-device command end to end: the request it sends for a device
// (checked byte for byte against a golden document), and what it makes of the
// answers of a real gSOAP service, of faults and of a service that says nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "LoopbackPeer.h"
#include "TestSoapServer.h"
#include "classify/ClassifyDeviceCmd.h"
#include "classify/EvidenceRequest.h"
#include "classify/TKelvaneBinding.h"
#include "config/AgentConfig.h"
#include "devices/NetworkDevice.h"
#include "tests/common/LogCapture.h"

namespace {

// A response element with no children, so the command has nothing to store and returns 0, while
// the test looks only at what was sent.
const char *const EmptyResponse =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:kv=\"urn:Kelvane\">"
    "<SOAP-ENV:Body><kv:ClassifyDeviceResponse></kv:ClassifyDeviceResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";

// A binding with the engine's settings except the endpoint, which points at a
// peer of the test (plain HTTP, as in test mode).
std::unique_ptr<TKelvaneBinding> BindingTo(const std::string &url) {
  TAgentConfig config;
  config.SetTestMode(true);
  auto binding = std::make_unique<TKelvaneBinding>(config);
  // The endpoint is overwritten after construction, so whatever the configuration chose is
  // replaced by the test peer's URL.
  binding->Endpoint = url;
  return binding;
}

std::unique_ptr<TNetworkDevice> DeviceWithEveryKindOfEvidence() {
  auto device = std::make_unique<TNetworkDevice>(TIPAddress("198.18.0.7"), false);
  device->SetMacAddress(TMacAddress("00:1a:2b:3c:4d:5e"));
  device->SetPromiscuous(false);
  device->AddIntegerEvidence("tcp_port", 80);
  device->AddIntegerEvidence("tcp_port", 22);
  device->AddIntegerEvidence("udp_port", 161);
  device->AddIntegerEvidence("ip_protocol", 47);
  TProbeData probe;
  probe.Technique = "ssl";
  probe.Label = "ssl_hello";
  // The doubled backslashes put literal backslash characters into the request text.
  probe.Request = "\\x16\\x03\\x01";
  // The UTF-8 bytes of an accented letter, the XML specials <, & and > and double quotes test how
  // the response text is encoded in the request.
  probe.Response = "caf\xC3\xA9 <&> \"quoted\"";
  probe.Port = 443;
  probe.ScanId = 99;
  device->AddProbe(probe);
  device->AddConnectedSwitch(TSwitchData{"core", "198.18.0.1", "Gi0/7", 30});
  device->AddStringEvidence("dns_name", "printer.example");
  device->AddStringEvidence("netbios_name", "PRINTER");
  device->AddStringEvidence("actual_vendor", "Acme");
  device->AddStringEvidence("actual_model", "LaserJet 9");
  device->AddStringEvidence("classification_feedback", "correct");
  device->AddStringEvidence("subnet", "198.18.0.0/24");
  device->AddEvidence("scan_status", TMultiTypeMapValue(TAttributeData{"tcp_scan", true}));
  device->AddEvidence("scan_status", TMultiTypeMapValue(TAttributeData{"udp_scan", false}));
  device->SetDHCPData(TDHCPData{"MSFT 5.0", "desk", "1,3,6,15"});
  device->AddEvidence("attribute", TMultiTypeMapValue(TAttributeData{"router", false}));
  TDiscoveryProtoData cdp;
  cdp.SwitchIP = TIPAddress("198.18.0.1");
  cdp.DeviceId = "sw1";
  cdp.Version = "12.2";
  cdp.Platform = "WS-C2960";
  cdp.LocalPort = "Fa0/1";
  cdp.RemotePort = "eth0";
  cdp.RemoteVlan = 12;
  cdp.Capabilities = "0x28";
  device->SetDiscoveryProtoData(cdp);
  // os_guess makes the command print "Unhandled characteristic: os_guess" on standard output,
  // which the golden test checks.
  device->AddStringEvidence("os_guess", "Linux");  // no table entry: name only
  return device;
}

// The golden document is kept one element per line for review; on the wire
// only the XML declaration ends with a line feed, and the envelope with CR LF.
std::string ReadGoldenDocument(const std::string &name) {
  // KELVANE_SOURCE_DIR is a compile-time macro naming the source tree, so the fixture is found
  // from any build directory.
  std::ifstream file(std::string(KELVANE_SOURCE_DIR) + "/tests/classify/fixtures/" + name);
  std::string line;
  std::getline(file, line);
  // Only the first line keeps its line feed; the rest lose their leading indentation and are
  // joined without separators.
  std::string document = line + "\n";
  while (std::getline(file, line))
    document += line.substr(line.find_first_not_of(' '));
  return document + "\r\n";
}

std::string Header(const std::string &request, const std::string &name) {
  // Searching for CR LF before the name matches only at the start of a header line, never inside a
  // value; a missing header yields an empty string.
  size_t at = request.find("\r\n" + name + ": ");
  if (at == std::string::npos)
    return "";
  at += name.size() + 4;
  return request.substr(at, request.find("\r\n", at) - at);
}

TEST(ClassifyRequestTest, RequestForEveryKindOfEvidenceIsTheGoldenDocument) {
  TLogCapture log;
  auto device = DeviceWithEveryKindOfEvidence();
  TLoopbackPeer peer(TLoopbackPeer::XmlReply(EmptyResponse));
  auto binding = BindingTo("http://127.0.0.1:" + std::to_string(peer.Port()) + "/api/classification");
  TClassifyDeviceCmd command(device.get());
  // Standard output is captured around Execute to catch the unhandled-characteristic line.
  testing::internal::CaptureStdout();
  EXPECT_EQ(command.Execute(*binding), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unhandled characteristic: os_guess\n");

  const std::string request = peer.Request();
  const size_t bodyStart = request.find("\r\n\r\n");
  ASSERT_NE(bodyStart, std::string::npos) << request;
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "POST /api/classification HTTP/1.1");
  EXPECT_EQ(Header(request, "Host"), "127.0.0.1:" + std::to_string(peer.Port()));
  EXPECT_EQ(Header(request, "SOAPAction"), "\"urn:KelvaneAction\"");
  EXPECT_EQ(Header(request, "Content-Type"), "text/xml; charset=utf-8");
  const std::string body = request.substr(bodyStart + 4);
  // Content-Length must equal the exact length of the body that follows the blank line.
  EXPECT_EQ(Header(request, "Content-Length"), std::to_string(body.size()));
  // Setting KELVANE_DUMP_REQUEST prints the body sent, for comparison with the golden file.
  if (getenv("KELVANE_DUMP_REQUEST"))
    printf("%s\n", body.c_str());
  EXPECT_EQ(body, ReadGoldenDocument("classify_device_request.xml"));
  EXPECT_EQ(log.Count("Classifying 198.18.0.7.\n"), 1u);
  // One attempt when the first call succeeds, against two in FaultIsReportedAndTheCommandFails.
  EXPECT_EQ(command.GetAttempts(), 1);
}

TEST(ClassifyRequestTest, TestModeEndpointPathIsTheRoot) {
  TLogCapture log;
  TNetworkDevice device(TIPAddress("198.18.0.8"), false);
  TLoopbackPeer peer(TLoopbackPeer::XmlReply(EmptyResponse));
  auto binding = BindingTo("http://127.0.0.1:" + std::to_string(peer.Port()) + "/");
  EXPECT_EQ(TClassifyDeviceCmd(&device).Execute(*binding), 0);
  // rfind with position 0 is a starts-with test: the request line must be the first line of the
  // request.
  EXPECT_EQ(peer.Request().rfind("POST / HTTP/1.1\r\n", 0), 0u);
}

class ClassifyAgainstServerTest : public ::testing::Test {
 protected:
  ClassifyAgainstServerTest()
      : Server(TTestSoapServer::AnsweringWithoutResult()), Device(TIPAddress("198.18.0.20"), false) {
    Device.AddIntegerEvidence("tcp_port", 9100);
  }

  int Classify() {
    // A fresh binding is made for every call, so no connection state is carried from one call to
    // the next.
    auto binding = BindingTo(Server.HttpUrl("/api/classification"));
    return Command.Execute(*binding);
  }

  // The device's classifications as "score:key=value,key=value" lines.
  std::string Stored() {
    // A device with scores 85 and 40 gives two lines, "85:vendor=Acme,…" then "40:…", each pair
    // followed by a comma and an empty classification shown as "30:".
    std::string text;
    for (size_t i = 0; i < Device.GetClassificationCount(); ++i) {
      TClassification classification = Device.GetClassification(i);
      text += std::to_string(classification.Score) + ":";
      for (const auto &[key, value] : classification.Attributes)
        text += key + "=" + value + ",";
      text += "\n";
    }
    return text;
  }

  // A classification stored in advance lets later tests show whether an answer keeps, clears or
  // replaces it; a fatal ASSERT here leaves only this helper, not the test.
  void StoreOneClassification() {
    Server.SetHandler(TTestSoapServer::Answering({{50, {{"vendor", "Old"}}}}));
    ASSERT_EQ(Classify(), 0);
    ASSERT_EQ(Stored(), "50:vendor=Old,\n");
  }

  TLogCapture Log;
  TTestSoapServer Server;
  TNetworkDevice Device;
  TClassifyDeviceCmd Command{&Device};
};

TEST_F(ClassifyAgainstServerTest, ServiceReceivesTheDevicesEvidence) {
  EXPECT_EQ(Classify(), 0);
  const auto evidence = Server.LastEvidence();
  // The IP address comes first and has no parameters; the port goes as a parameter, with "open" as
  // its value.
  ASSERT_EQ(evidence.size(), 2u);
  EXPECT_EQ(evidence[0].Name, "ip_address");
  EXPECT_FALSE(evidence[0].HasParams);
  EXPECT_EQ(evidence[0].Values, (TPairs{{"value", "198.18.0.20"}}));
  EXPECT_EQ(evidence[1].Name, "tcp_port");
  EXPECT_EQ(evidence[1].Params, (TPairs{{"port", "9100"}}));
  EXPECT_EQ(evidence[1].Values, (TPairs{{"value", "open"}}));
}

TEST_F(ClassifyAgainstServerTest, TwoClassificationsAreStoredBestFirst) {
  // The answer lists the lower score first; the device stores them by score, highest first, and
  // its class comes from the best one.
  Server.SetHandler(TTestSoapServer::Answering({
      {40, {{"vendor", "Generic"}, {"model", "Box"}, {"class", "server"}}},
      {85, {{"vendor", "Acme"}, {"model", "LaserJet 9"}, {"class", "printer"}}},
  }));
  EXPECT_EQ(Classify(), 0);
  EXPECT_EQ(Stored(), "85:class=printer,model=LaserJet 9,vendor=Acme,\n40:class=server,model=Box,vendor=Generic,\n");
  EXPECT_EQ(Device.GetClass(), "printer");
}

TEST_F(ClassifyAgainstServerTest, AnswerWithoutResultLeavesTheDeviceUnchanged) {
  // Compared with EmptyResultClearsTheClassifications: an answer without a result element keeps
  // the old classifications, while an empty result removes them.
  StoreOneClassification();
  Server.SetHandler(TTestSoapServer::AnsweringWithoutResult());
  EXPECT_EQ(Classify(), 0);
  EXPECT_EQ(Stored(), "50:vendor=Old,\n");
}

TEST_F(ClassifyAgainstServerTest, EmptyResultClearsTheClassifications) {
  StoreOneClassification();
  Server.SetHandler(TTestSoapServer::AnsweringEmptyResult());
  EXPECT_EQ(Classify(), 0);
  EXPECT_EQ(Stored(), "");
}

TEST_F(ClassifyAgainstServerTest, RepeatedKeyKeepsTheLastValue) {
  // Three pairs with vendor twice are stored as two keys, the later vendor winning.
  Server.SetHandler(TTestSoapServer::Answering({{70, {{"vendor", "First"}, {"class", "nas"}, {"vendor", "Last"}}}}));
  EXPECT_EQ(Classify(), 0);
  EXPECT_EQ(Stored(), "70:class=nas,vendor=Last,\n");
}

TEST_F(ClassifyAgainstServerTest, ClassificationWithoutPairsIsStoredWithItsScore) {
  // Stored best first, so 60 comes before 30, and a classification without pairs still appears
  // with its score.
  Server.SetHandler(TTestSoapServer::Answering({{30, {}, false}, {60, {{"vendor", "V"}}}}));
  EXPECT_EQ(Classify(), 0);
  EXPECT_EQ(Stored(), "60:vendor=V,\n30:\n");
}

TEST_F(ClassifyAgainstServerTest, UnknownElementNextToResultIsSkipped) {
  // The service also asks for more evidence; renamed, that list is an element
  // the client has never heard of.
  Server.SetHandler([](struct soap *soap, kv__ClassifyDeviceResponse &response) {
    TTestSoapServer::Answering({{77, {{"vendor", "Acme"}}}})(soap, response);
    response.Evidence = soap_new_EvidenceNeeded(soap);
    response.Evidence->__ptr = static_cast<kv__Characteristic **>(soap_malloc(soap, sizeof(kv__Characteristic *)));
    response.Evidence->__ptr[0] = soap_new_kv__Characteristic(soap);
    response.Evidence->__ptr[0]->Characteristic = "snmp_sysdescr";
    response.Evidence->__size = 1;
    return SOAP_OK;
  });
  // Renaming the element in the response text makes the extra list unknown to the client; the
  // result next to it is still read.
  Server.RenameInResponses("Evidence", "Rational");
  EXPECT_EQ(Classify(), 0);
  EXPECT_EQ(Stored(), "77:vendor=Acme,\n");
}

TEST_F(ClassifyAgainstServerTest, FaultIsReportedAndTheCommandFails) {
  StoreOneClassification();
  Server.SetHandler(TTestSoapServer::Faulting("Evidence rejected", "<reason>too little</reason>"));
  const int result = Classify();
  EXPECT_NE(result, 0);
  // The fault is returned as the command's result, and the log line carries the fault string and
  // its detail verbatim.
  EXPECT_EQ(result, SOAP_CLI_FAULT);
  EXPECT_EQ(Log.Count("ERROR: Error talking to classification server: SOAP 1.1 fault: SOAP-ENV:Client [no subcode] "
                      "\"Evidence rejected\" Detail: <reason>too little</reason>\n"),
            1u)
      << Log.Text();
  EXPECT_EQ(Stored(), "50:vendor=Old,\n") << "a failed call keeps the old classifications";
  EXPECT_EQ(Command.GetAttempts(), 2);
}

// A device with more evidence than one request holds (here 251 open TCP
// ports, 3 UDP ports, its names and a scan: 258 entries) is still
// classified: identity first, then the scans' states, then the ports in the
// order stored, as far as the cap; the log says what was left out.
TEST_F(ClassifyAgainstServerTest, DeviceWithManyOpenPortsSendsWhatFitsIdentityFirst) {
  // 250 ports, 3 UDP ports, 2 names and a scan, plus the fixture's port 9100 and the IP address:
  // 258 entries against a cap of 200.
  for (int port = 1; port <= 250; ++port)
    Device.AddIntegerEvidence("tcp_port", port);
  for (int port : {53, 123, 161})
    Device.AddIntegerEvidence("udp_port", port);
  Device.AddStringEvidence("netbios_name", "PRINTSRV");
  Device.AddStringEvidence("dns_name", "printsrv.kvlab.test");
  Device.AddEvidence("scan_status", TMultiTypeMapValue(TAttributeData{"SCAN_TCP_PORTS", true}));
  ASSERT_EQ(Device.GetEvidence().size(), 258u);  // 9100 is one of the fixture's
  EXPECT_EQ(Classify(), 0);
  ASSERT_EQ(Server.RequestCount(), 1);
  const auto evidence = Server.LastEvidence();
  ASSERT_EQ(evidence.size(), static_cast<size_t>(TEvidenceRequest::MaxCharacteristics));
  std::map<std::string, size_t> sent;
  std::vector<int> tcpPorts;
  for (const auto &entry : evidence) {
    ++sent[entry.Name];
    if (entry.Name == "tcp_port")
      tcpPorts.push_back(std::stoi(entry.Params.at(0).second));
  }
  // Four identity and scan entries go first, leaving 196 places, all taken by TCP ports: 9100,
  // then 1 to 195.
  EXPECT_EQ(sent["ip_address"], 1u);
  EXPECT_EQ(sent["netbios_name"], 1u);
  EXPECT_EQ(sent["dns_name"], 1u);
  EXPECT_EQ(sent["scan_status"], 1u);
  EXPECT_EQ(sent["tcp_port"] + sent["udp_port"], 196u);
  ASSERT_EQ(tcpPorts.size(), 196u);
  EXPECT_EQ(tcpPorts.front(), 9100) << "the fixture's, stored first";
  EXPECT_EQ(tcpPorts.back(), 195);
  // 251 TCP ports less the 196 sent leaves 55, and none of the 3 UDP ports got a place.
  EXPECT_EQ(Log.Count("198.18.0.20 has more evidence than one request holds (200 values); left out: tcp_port 55, "
                      "udp_port 3.\n"),
            1u)
      << Log.Text();
  EXPECT_EQ(Log.Count("Maximum characteristic count exceeded"), 0u);
}

TEST(ClassifyRequestChoice, EntriesThatFitGoAsTheyAreAndTheRestByValue) {
  using TEntries = TEvidenceRequest::TEntries;
  TEntries small = {{"ip_address", TMultiTypeMapValue(TIPAddress("198.18.0.20"))},
                    {"tcp_port", TMultiTypeMapValue(int32_t{22})}};
  std::map<std::string, size_t> leftOut{{"stale", 1}};
  // A list within the cap comes back unchanged, and the left-out map is reset, so the stale entry
  // from before disappears.
  const TEntries chosen = TEvidenceRequest::Choose(small, leftOut);
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0].first, "ip_address");
  EXPECT_EQ(chosen[1].first, "tcp_port");
  EXPECT_TRUE(leftOut.empty());

  TEntries large;
  // 190 ports, 12 scan states and one name make 203 entries; the three ports dropped are the last
  // ones, 188 to 190.
  for (int32_t port = 1; port <= 190; ++port)
    large.push_back({"tcp_port", TMultiTypeMapValue(port)});
  for (int index = 0; index < 12; ++index)
    large.push_back({"scan_status", TMultiTypeMapValue(TAttributeData{"SCAN_" + std::to_string(index), true})});
  large.push_back({"netbios_name", TMultiTypeMapValue(std::string("NAS"))});
  const TEntries fitted = TEvidenceRequest::Choose(large, leftOut);
  ASSERT_EQ(fitted.size(), 200u);
  EXPECT_EQ(fitted.back().first, "netbios_name") << "kept, and in the device's order";
  EXPECT_EQ(fitted.front().first, "tcp_port");
  EXPECT_EQ(leftOut, (std::map<std::string, size_t>{{"tcp_port", 3}}));
  // Kept entries stay in the input order: ports 1 to 187 at indices 0 to 186, the scans at 187 to
  // 198 and the name last, at 199.
  EXPECT_EQ(fitted[186].first, "tcp_port") << "ports 1 to 187 kept";
  EXPECT_EQ(fitted[187].first, "scan_status");
}

TEST(ClassifyAnnouncementTest, DeviceWithoutIPAddressIsAnnouncedByItsMac) {
  TLogCapture log;
  TTestSoapServer server(TTestSoapServer::AnsweringWithoutResult());
  // The device has only a MAC address, which the log line prints in upper case although it was
  // given in lower case.
  TNetworkDevice device(TMacAddress("02:00:5e:10:00:01"));
  auto binding = BindingTo(server.HttpUrl());
  EXPECT_EQ(TClassifyDeviceCmd(&device).Execute(*binding), 0);
  EXPECT_EQ(log.Count("Classifying 02:00:5E:10:00:01.\n"), 1u) << log.Text();
}

TEST(ClassifySilentServerTest, ServerThatNeverAnswersEndsTheCallWithinTheBound) {
  TLogCapture log;
  // The silent peer accepts the connection but never answers, so only the receive time-out can end
  // the call.
  TLoopbackPeer silent("", TLoopbackPeer::TMode::Silent);
  TNetworkDevice device(TIPAddress("198.18.0.21"), false);
  auto binding = BindingTo("http://127.0.0.1:" + std::to_string(silent.Port()) + "/");
  const auto start = std::chrono::steady_clock::now();
  const int result = TClassifyDeviceCmd(&device).Execute(*binding);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(result, 0);
  // The peer was reached, so the failure comes from waiting for an answer, not from a refused
  // connection.
  EXPECT_TRUE(silent.WasContacted());
  // Three seconds on top of the I/O time-out leave room for connecting and for the log.
  EXPECT_LE(seconds, TKelvaneBinding::IoTimeoutSeconds + 3) << "the receive time-out must end the call";
  EXPECT_EQ(log.Count("Error talking to classification server: "), 1u) << log.Text();
}

}  // namespace
