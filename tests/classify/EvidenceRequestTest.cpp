// How each kind of evidence becomes a characteristic value of the
// "kv:ClassifyDevice" request, and the request's capacity limits.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "classify/EvidenceRequest.h"
#include "devices/OsMatch.h"
#include "soap/SoapContext.h"

namespace {

using TPairs = std::vector<std::pair<std::string, std::string>>;

// A null list gives an empty result, so absent and empty lists compare alike here. The test checks
// nullness separately through HasParams and HasValues.
TPairs Pairs(const MapArray *list) {
  TPairs pairs;
  for (int i = 0; list != nullptr && i < list->__size; ++i)
    pairs.emplace_back(list->__ptr[i]->Key, list->__ptr[i]->Value);
  return pairs;
}

class EvidenceRequestTest : public ::testing::Test {
 protected:
  // Each test gets its own context, configured for this service, and every request is built on it.
  EvidenceRequestTest() : Soap(soap_new()) { ConfigureKelvaneContext(Soap); }
  ~EvidenceRequestTest() override {
    // soap_destroy frees the context's managed C++ objects and soap_end its other allocations,
    // both before soap_free releases the context itself.
    soap_destroy(Soap);
    soap_end(Soap);
    soap_free(Soap);
  }
  struct soap *Soap;
};

// One expected outcome: the name and value passed to AddEvidence, whether each pair list exists,
// and its pairs in order.
struct TCharacteristicCase {
  const char *Name;
  TMultiTypeMapValue Value;
  bool HasParams;
  TPairs Params;
  bool HasValues;
  TPairs Values;
};

// ScanId is set, yet no expected pair carries it. The escaped backslashes in Request and Response
// must pass through unchanged.
TProbeData Probe() {
  TProbeData probe;
  probe.Technique = "tcp";
  probe.Label = "http_get";
  probe.Request = "GET / HTTP/1.0\\r\\n\\r\\n";
  probe.Response = "HTTP/1.0 200 OK\\r\\n";
  probe.Port = 8080;
  probe.ScanId = 4711;  // stays inside the engine
  return probe;
}

TDiscoveryProtoData Discovery() {
  TDiscoveryProtoData data;
  data.Proto = TDiscoveryProtoData::PROTO_FDP;
  data.SwitchIP = TIPAddress("198.18.0.1");
  data.DeviceId = "sw1";
  data.Version = "12.2(55)";
  data.Platform = "WS-C2960";
  data.LocalPort = "Fa0/1";
  data.RemotePort = "eth0";
  data.RemoteVlan = 12;
  data.Capabilities = "0x28";
  return data;
}

// Built once on first use. Some names appear twice to cover both states of a value, such as
// promiscuous 1 and 0 giving true and false.
const std::vector<TCharacteristicCase> &Cases() {
  static const std::vector<TCharacteristicCase> cases = {
      {"ip_address", TMultiTypeMapValue(TIPAddress("198.18.3.4")), false, {}, true, {{"value", "198.18.3.4"}}},
      {"mac_address",
       TMultiTypeMapValue(TMacAddress("0a:1b:2c:3d:4e:5f")),
       false,
       {},
       true,
       {{"value", "0A:1B:2C:3D:4E:5F"}}},
      {"promiscuous", TMultiTypeMapValue(int32_t{1}), false, {}, true, {{"value", "true"}}},
      {"promiscuous", TMultiTypeMapValue(int32_t{0}), false, {}, true, {{"value", "false"}}},
      {"tcp_port", TMultiTypeMapValue(int32_t{22}), true, {{"port", "22"}}, true, {{"value", "open"}}},
      {"udp_port", TMultiTypeMapValue(int32_t{161}), true, {{"port", "161"}}, true, {{"value", "open"}}},
      {"ip_protocol", TMultiTypeMapValue(int32_t{47}), true, {{"protocol", "47"}}, true, {{"value", "open"}}},
      {"probe",
       TMultiTypeMapValue(Probe()),
       true,
       {{"technique", "tcp"},
        {"port", "8080"},
        {"request_label", "http_get"},
        {"request", "GET / HTTP/1.0\\r\\n\\r\\n"}},
       true,
       {{"response", "HTTP/1.0 200 OK\\r\\n"}}},
      {"connected_switch",
       TMultiTypeMapValue(TSwitchData{"core", "198.18.0.1", "Gi0/7", 30}),
       true,
       {{"name", "core"}, {"ip_address", "198.18.0.1"}, {"port", "Gi0/7"}, {"vlan", "30"}},
       false,
       {}},
      {"dns_name", TMultiTypeMapValue("host.example"), false, {}, true, {{"value", "host.example"}}},
      {"netbios_name", TMultiTypeMapValue("HOST"), false, {}, true, {{"value", "HOST"}}},
      {"actual_vendor", TMultiTypeMapValue("Acme"), false, {}, true, {{"value", "Acme"}}},
      {"actual_model", TMultiTypeMapValue("R2"), false, {}, true, {{"value", "R2"}}},
      {"classification_feedback", TMultiTypeMapValue("correct"), false, {}, true, {{"value", "correct"}}},
      {"subnet", TMultiTypeMapValue("198.18.0.0/24"), false, {}, true, {{"value", "198.18.0.0/24"}}},
      // A form declared only in the vocabulary goes out field by field, in
      // its order, empty fields included.
      {"mdns",
       TMultiTypeMapValue(
           TEvidenceRecord("mdns").Set("role", "announce").Set("service", "_ipp._tcp").Set("model", "ty=Acme P1")),
       false,
       {},
       true,
       {{"role", "announce"},
        {"service", "_ipp._tcp"},
        {"instance", ""},
        {"host", ""},
        {"model", "ty=Acme P1"},
        {"txt", ""}}},
      {"os_fingerprint",
       TMultiTypeMapValue("OS:SCAN(V=7.93%E=4)\\nOS:SEQ(SP=101)"),
       false,
       {},
       true,
       {{"value", "OS:SCAN(V=7.93%E=4)\\nOS:SEQ(SP=101)"}}},
      // nmap's own OS match: its fields as named pairs.
      {"os_match",
       TMultiTypeMapValue(TOsMatch{"Linux 5.0 - 5.2", "general purpose", "Linux", "Linux", "5.X", 97}.ToText()),
       false,
       {},
       true,
       {{"name", "Linux 5.0 - 5.2"},
        {"type", "general purpose"},
        {"vendor", "Linux"},
        {"family", "Linux"},
        {"generation", "5.X"},
        {"accuracy", "97"}}},
      // A text that is not one: the characteristic alone, which the
      // service passes over.
      {"os_match", TMultiTypeMapValue("Linux"), false, {}, false, {}},
      {"scan_status",
       TMultiTypeMapValue(TAttributeData{"tcp_scan", true}),
       true,
       {{"scan", "tcp_scan"}},
       true,
       {{"value", "completed"}}},
      {"scan_status",
       TMultiTypeMapValue(TAttributeData{"udp_scan", false}),
       true,
       {{"scan", "udp_scan"}},
       true,
       {{"value", "pending"}}},
      {"dhcp",
       TMultiTypeMapValue(TDHCPData{"MSFT 5.0", "desk", "1,3,6,15"}),
       false,
       {},
       true,
       {{"vendor_class", "MSFT 5.0"}, {"host_name", "desk"}, {"param_request_list", "1,3,6,15"}}},
      {"attribute",
       TMultiTypeMapValue(TAttributeData{"router", true}),
       true,
       {{"attribute", "router"}},
       true,
       {{"value", "true"}}},
      {"attribute",
       TMultiTypeMapValue(TAttributeData{"printer", false}),
       true,
       {{"attribute", "printer"}},
       true,
       {{"value", "false"}}},
      {"discovery_proto",
       TMultiTypeMapValue(Discovery()),
       false,
       {},
       true,
       {{"device_id", "sw1"},
        {"version", "12.2(55)"},
        {"platform", "WS-C2960"},
        {"local_port", "Fa0/1"},
        {"remote_port", "eth0"},
        {"remote_vlan", "12"},
        {"capabilities", "0x28"}}},
  };
  return cases;
}

TEST_F(EvidenceRequestTest, EveryKindOfEvidenceGivesItsPairsInOrder) {
  for (const TCharacteristicCase &expected : Cases()) {
    SCOPED_TRACE(expected.Name);
    // A fresh request per case means exactly one characteristic, at index 0.
    TEvidenceRequest request(Soap);
    request.AddEvidence(expected.Name, expected.Value);
    EvidenceGathered *evidence = request.GetEvidence();
    ASSERT_EQ(evidence->__size, 1);
    const kv__CharacteristicValue *item = evidence->__ptr[0];
    EXPECT_EQ(item->Characteristic, expected.Name);
    // Nullness is checked apart from contents because Pairs returns an empty list both for null
    // and for an empty list.
    EXPECT_EQ(item->Params != nullptr, expected.HasParams);
    EXPECT_EQ(Pairs(item->Params), expected.Params);
    EXPECT_EQ(item->Values != nullptr, expected.HasValues);
    EXPECT_EQ(Pairs(item->Values), expected.Values);
  }
}

TEST_F(EvidenceRequestTest, UnknownNameIsSentBareAndReportedOnStandardOutput) {
  TEvidenceRequest request(Soap);
  // Standard output is captured around the call, so the notice can be compared whole.
  testing::internal::CaptureStdout();
  request.AddEvidence("os_guess", TMultiTypeMapValue("Linux"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unhandled characteristic: os_guess\n");
  const kv__CharacteristicValue *item = request.GetEvidence()->__ptr[0];
  EXPECT_EQ(item->Characteristic, "os_guess");
  EXPECT_EQ(item->Params, nullptr);
  // An unknown name gets no pairs at all: both lists stay null.
  EXPECT_EQ(item->Values, nullptr);
}

TEST_F(EvidenceRequestTest, TwoHundredCharacteristicsFitTheTwoHundredFirstDoesNot) {
  TEvidenceRequest request(Soap);
  // Fills exactly MaxCharacteristics entries, which the size check below shows to be 200, through
  // AddEvidence.
  for (int i = 0; i < TEvidenceRequest::MaxCharacteristics; ++i)
    request.AddEvidence("tcp_port", TMultiTypeMapValue(int32_t{i}));
  EXPECT_EQ(request.GetEvidence()->__size, 200);
  try {
    // AddCharacteristic is called directly to hit the limit without building any pairs.
    request.AddCharacteristic("tcp_port");
    FAIL() << "no capacity error";
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(), "Maximum characteristic count exceeded\n");
  }
  // The refused add leaves the count at 200.
  EXPECT_EQ(request.GetEvidence()->__size, 200);
}

TEST_F(EvidenceRequestTest, TwentyPairsFitTheTwentyFirstDoesNot) {
  // Runs once for Params and once for Values, each with the same MaxPairs limit of 20.
  for (bool params : {true, false}) {
    SCOPED_TRACE(params ? "Params" : "Values");
    TEvidenceRequest request(Soap);
    kv__CharacteristicValue *item = request.AddCharacteristic("custom");
    auto add = [&](int i) {
      const std::string key = "k" + std::to_string(i);
      params ? request.AddParam(item, key, "v") : request.AddValue(item, key, "v");
    };
    for (int i = 0; i < TEvidenceRequest::MaxPairs; ++i)
      add(i);
    try {
      // Key k20 is the 21st pair and must be refused.
      add(20);
      FAIL() << "no capacity error";
    } catch (const std::runtime_error &error) {
      EXPECT_STREQ(error.what(), "Maximum map count exceeded\n");
    }
    EXPECT_EQ((params ? item->Params : item->Values)->__size, 20);
    // Only the chosen list received pairs, so the other one must still be null.
    EXPECT_EQ(params ? item->Values : item->Params, nullptr) << "the other list is made only on first use";
  }
}

TEST_F(EvidenceRequestTest, ValueOfTheWrongKindIsAnError) {
  TEvidenceRequest request(Soap);
  // tcp_port takes an integer value; a text value throws instead of being converted.
  EXPECT_THROW(request.AddEvidence("tcp_port", TMultiTypeMapValue("22")), std::runtime_error);
}

// A null context throws at construction instead of failing later.
TEST(EvidenceRequestContextTest, NoContextIsAnError) { EXPECT_THROW(TEvidenceRequest(nullptr), std::runtime_error); }

}  // namespace
