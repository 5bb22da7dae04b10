// Evidence values: kinds, text forms, identity and deep copies.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "devices/MultiTypeMapValue.h"

namespace {

// Builds one probe with every field set, shared by the text, equality and copy tests. The doubled
// backslashes make Request hold a literal backslash followed by r or n, so the expected ToString
// text has those same characters inside quotes and no real line breaks.
TProbeData HttpProbe() {
  TProbeData probe;
  probe.Technique = "tcp";
  probe.Label = "http_get";
  probe.Request = "GET / HTTP/1.0\\r\\n\\r\\n";
  probe.Response = "HTTP/1.0 200 OK";
  probe.Port = 80;
  probe.ScanId = 42;
  return probe;
}

// Builds a neighbour record with every field set. The text test makes its FDP and unknown-protocol
// cases from it by changing only Proto, so all three share one expected tail.
TDiscoveryProtoData CdpNeighbour() {
  TDiscoveryProtoData data;
  data.Proto = TDiscoveryProtoData::PROTO_CDP;
  data.SwitchIP = TIPAddress(0xC6120001u);  // 198.18.0.1
  data.DeviceId = "sw1";
  data.Version = "IOS 12.2";
  data.Platform = "cisco WS-C2960";
  data.LocalPort = "Fa0/1";
  data.RemotePort = "Gi0/2";
  data.RemoteVlan = 10;
  data.Capabilities = "Switch";
  return data;
}

// One row of the kind-and-text table: a labelled value, the kind it must report, and the exact
// text ToString must give for it.
struct TTextCase {
  const char *Name;
  TMultiTypeMapValue Value;
  TMultiTypeMapValue::TKind Kind;
  std::string Text;
};

TEST(MultiTypeMapValue, KindsAndTextForms) {
  TDiscoveryProtoData fdp = CdpNeighbour();
  fdp.Proto = TDiscoveryProtoData::PROTO_FDP;
  TDiscoveryProtoData other = CdpNeighbour();
  other.Proto = 7;
  // Everything after the leading "proto:" field is the same in the three neighbour cases. Only the
  // protocol name differs, and a Proto of 7, which is neither CDP nor FDP, is expected to print as
  // "unknown".
  const std::string neighbourTail =
      ", switch_ip:198.18.0.1, device_id:sw1, version:IOS 12.2, platform:cisco WS-C2960, local_port:Fa0/1, "
      "remote_port:Gi0/2, remote_vlan:10, capabilities:Switch";
  // A default value has KIND_NONE and empty text. A MAC given in lower case prints in upper case
  // with colons. Booleans print as words. A probe prints its technique first, then its other
  // fields in brackets, with the request and response quoted.
  const std::vector<TTextCase> cases = {
      {"none", TMultiTypeMapValue(), TMultiTypeMapValue::KIND_NONE, ""},
      {"ip", TMultiTypeMapValue(TIPAddress(0xC612000Au)), TMultiTypeMapValue::KIND_IP_ADDRESS, "198.18.0.10"},
      {"mac", TMultiTypeMapValue(TMacAddress("00:1a:2b:3c:4d:5e")), TMultiTypeMapValue::KIND_MAC_ADDRESS,
       "00:1A:2B:3C:4D:5E"},
      {"string", TMultiTypeMapValue("printer.example"), TMultiTypeMapValue::KIND_STRING, "printer.example"},
      {"integer", TMultiTypeMapValue(int32_t{-17}), TMultiTypeMapValue::KIND_INTEGER, "-17"},
      {"true", TMultiTypeMapValue(true), TMultiTypeMapValue::KIND_BOOLEAN, "true"},
      {"false", TMultiTypeMapValue(false), TMultiTypeMapValue::KIND_BOOLEAN, "false"},
      {"probe", TMultiTypeMapValue(HttpProbe()), TMultiTypeMapValue::KIND_PROBE,
       "tcp(label:http_get, scan_id:42, port:80, request:\"GET / HTTP/1.0\\r\\n\\r\\n\", "
       "response:\"HTTP/1.0 200 OK\")"},
      {"switch", TMultiTypeMapValue(TSwitchData{"core", "198.18.0.2", "Gi1/0/3", 20}), TMultiTypeMapValue::KIND_SWITCH,
       "name:core, ip_address:198.18.0.2, port:Gi1/0/3, vlan:20"},
      {"attribute", TMultiTypeMapValue(TAttributeData{"SCAN_ARP_QUERY", true}), TMultiTypeMapValue::KIND_ATTRIBUTE,
       "SCAN_ARP_QUERY: true"},
      {"dhcp", TMultiTypeMapValue(TDHCPData{"MSFT 5.0", "desk-7", "1,15,3,6"}), TMultiTypeMapValue::KIND_DHCP,
       "vendor_name:MSFT 5.0, host_name:desk-7, param_request_list:1,15,3,6"},
      {"cdp", TMultiTypeMapValue(CdpNeighbour()), TMultiTypeMapValue::KIND_DISCOVERY_PROTO,
       "proto:CDP" + neighbourTail},
      {"fdp", TMultiTypeMapValue(fdp), TMultiTypeMapValue::KIND_DISCOVERY_PROTO, "proto:FDP" + neighbourTail},
      {"unknown proto", TMultiTypeMapValue(other), TMultiTypeMapValue::KIND_DISCOVERY_PROTO,
       "proto:unknown" + neighbourTail},
  };
  // Every case runs inside one test, so the trace names the failing case in the output.
  for (const TTextCase &entry : cases) {
    SCOPED_TRACE(entry.Name);
    EXPECT_EQ(entry.Value.GetKind(), entry.Kind);
    EXPECT_EQ(entry.Value.ToString(), entry.Text);
  }
}

// One equality row: two values and whether they must compare equal, checked in both orders.
struct TEqualityCase {
  const char *Name;
  TMultiTypeMapValue Left;
  TMultiTypeMapValue Right;
  bool Equal;
};

// Equality follows identity, not full content. Probes match on technique, label and port, so
// request, response and scan id don't count. Switches match on address alone and attributes on
// name alone. DHCP and discovery-protocol values never match, not even an identical copy, and
// values of different kinds never match.
TEST(MultiTypeMapValue, EqualityFollowsEvidenceIdentity) {
  TProbeData otherAnswer = HttpProbe();
  otherAnswer.Response = "HTTP/1.1 404 Not Found";
  otherAnswer.Request = "HEAD /";
  otherAnswer.ScanId = 43;
  TProbeData otherPort = HttpProbe();
  otherPort.Port = 8080;
  TProbeData otherLabel = HttpProbe();
  otherLabel.Label = "http_options";
  TProbeData otherTechnique = HttpProbe();
  otherTechnique.Technique = "ssl";
  TDHCPData dhcp{"MSFT 5.0", "desk-7", "1,15,3,6"};

  // "same mac" pairs a dash spelling with a colon spelling of one address, so MAC equality uses
  // the parsed address, not the text. "same text" pairs a C string with a std::string.
  const std::vector<TEqualityCase> cases = {
      {"none", TMultiTypeMapValue(), TMultiTypeMapValue(), true},
      {"same ip", TMultiTypeMapValue(TIPAddress(1u)), TMultiTypeMapValue(TIPAddress(1u)), true},
      {"other ip", TMultiTypeMapValue(TIPAddress(1u)), TMultiTypeMapValue(TIPAddress(2u)), false},
      {"same mac", TMultiTypeMapValue(TMacAddress("02:00:00:00:00:01")),
       TMultiTypeMapValue(TMacAddress("02-00-00-00-00-01")), true},
      {"other mac", TMultiTypeMapValue(TMacAddress("02:00:00:00:00:01")),
       TMultiTypeMapValue(TMacAddress("02:00:00:00:00:02")), false},
      {"same text", TMultiTypeMapValue("a"), TMultiTypeMapValue(std::string("a")), true},
      {"other text", TMultiTypeMapValue("a"), TMultiTypeMapValue("A"), false},
      {"same number", TMultiTypeMapValue(int32_t{80}), TMultiTypeMapValue(int32_t{80}), true},
      {"other number", TMultiTypeMapValue(int32_t{80}), TMultiTypeMapValue(int32_t{443}), false},
      {"same flag", TMultiTypeMapValue(false), TMultiTypeMapValue(false), true},
      {"other flag", TMultiTypeMapValue(false), TMultiTypeMapValue(true), false},
      {"probe, other request and answer", TMultiTypeMapValue(HttpProbe()), TMultiTypeMapValue(otherAnswer), true},
      {"probe, other port", TMultiTypeMapValue(HttpProbe()), TMultiTypeMapValue(otherPort), false},
      {"probe, other label", TMultiTypeMapValue(HttpProbe()), TMultiTypeMapValue(otherLabel), false},
      {"probe, other technique", TMultiTypeMapValue(HttpProbe()), TMultiTypeMapValue(otherTechnique), false},
      {"switch, same address", TMultiTypeMapValue(TSwitchData{"a", "198.18.0.2", "1", 1}),
       TMultiTypeMapValue(TSwitchData{"b", "198.18.0.2", "2", 2}), true},
      {"switch, other address", TMultiTypeMapValue(TSwitchData{"a", "198.18.0.2", "1", 1}),
       TMultiTypeMapValue(TSwitchData{"a", "198.18.0.3", "1", 1}), false},
      {"attribute, other flag", TMultiTypeMapValue(TAttributeData{"SCAN_TCP_PORTS", false}),
       TMultiTypeMapValue(TAttributeData{"SCAN_TCP_PORTS", true}), true},
      {"attribute, other name", TMultiTypeMapValue(TAttributeData{"SCAN_TCP_PORTS", true}),
       TMultiTypeMapValue(TAttributeData{"SCAN_UDP_PORTS", true}), false},
      {"dhcp, identical", TMultiTypeMapValue(dhcp), TMultiTypeMapValue(dhcp), false},
      {"cdp, identical", TMultiTypeMapValue(CdpNeighbour()), TMultiTypeMapValue(CdpNeighbour()), false},
      {"different kinds", TMultiTypeMapValue(int32_t{1}), TMultiTypeMapValue(true), false},
      {"number and text", TMultiTypeMapValue(int32_t{80}), TMultiTypeMapValue("80"), false},
  };
  // Each case is checked in both orders, so the operator must give the same answer whichever side
  // holds which value, including across kinds.
  for (const TEqualityCase &entry : cases) {
    SCOPED_TRACE(entry.Name);
    EXPECT_EQ(entry.Left == entry.Right, entry.Equal);
    EXPECT_EQ(entry.Right == entry.Left, entry.Equal);
  }
}

// Copy construction and assignment must each take their own probe. GetProbe gives a writable
// reference here, so a change made through the source after copying must not show in the copy.
TEST(MultiTypeMapValue, CopyOwnsItsPayload) {
  TMultiTypeMapValue original(HttpProbe());
  TMultiTypeMapValue copy(original);
  original.GetProbe().Response = "changed";
  EXPECT_EQ(copy.GetProbe().Response, "HTTP/1.0 200 OK");

  TMultiTypeMapValue assigned;
  assigned = copy;
  copy.GetProbe().Response = "changed again";
  EXPECT_EQ(assigned.GetProbe().Response, "HTTP/1.0 200 OK");
  EXPECT_EQ(assigned.GetKind(), TMultiTypeMapValue::KIND_PROBE);
}

// Reading with the wrong accessor must raise runtime_error. Its pinned message gives the stored
// kind first and the requested kind second, both as numbers.
TEST(MultiTypeMapValue, ReadingTheWrongKindRaises) {
  TMultiTypeMapValue number(int32_t{5});
  EXPECT_EQ(number.GetInteger(), 5);
  try {
    number.GetString();
    FAIL() << "reading an integer as text must raise";
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(), "Evidence value of kind 4 read as kind 3");
  }
  // An empty value read as a probe raises too, as does a string read as a boolean.
  EXPECT_THROW(TMultiTypeMapValue().GetProbe(), std::runtime_error);
  EXPECT_THROW(TMultiTypeMapValue("x").GetBoolean(), std::runtime_error);
}

}  // namespace
