// The device record: evidence rules, addresses, UDP candidates, scan states,
// classifications and the texts the console, window and reports print.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/NetworkAdapter.h"
#include "devices/AdapterSubnet.h"
#include "tests/common/SharedData.h"
#include "devices/NetworkDevice.h"
#include "tests/common/HostileText.h"
#include "evidence/EvidenceVocabulary.h"
#include "tests/common/LogCapture.h"

namespace {

// Fixed addresses used by most device tests. The expected texts show this MAC printed in upper
// case.
const TIPAddress DeviceIP(0xC6120105u);  // 198.18.1.5
const TMacAddress DeviceMac("00:1a:2b:3c:4d:5e");

// Text forms of the values stored under name, in store order.
std::vector<std::string> ValuesOf(const TNetworkDevice &device, const std::string &name) {
  // Walks the whole store, where one name can have several entries, and keeps the text of each
  // entry under name in store order. Tests can then check both which values survived the evidence
  // rules and in what order.
  std::vector<std::string> values;
  for (const auto &[key, value] : device.GetEvidence())
    if (key == name)
      values.push_back(value.ToString());
  return values;
}

using Texts = std::vector<std::string>;

// A device built from an IP starts with exactly one evidence entry, its address, and no pending
// scans or classifications. Every protocol sampled from 0 to 255 counts as present. Each
// construction gets a fresh id, so two devices built from the same address still differ. The
// device is not local until SetLocal is called.
TEST(NetworkDeviceConstruction, FromIPAddressRecordsItAsEvidence) {
  TNetworkDevice device(DeviceIP, false);
  EXPECT_EQ(device.GetIPAddress(), DeviceIP);
  EXPECT_FALSE(device.GetMacAddress().IsSet());
  EXPECT_FALSE(device.IsLocal());
  EXPECT_EQ(ValuesOf(device, "ip_address"), Texts{"198.18.1.5"});
  EXPECT_EQ(device.GetEvidence().size(), 1u);
  EXPECT_EQ(device.GetPendingScanCount(), 0u);
  EXPECT_EQ(device.GetClassificationCount(), 0u);
  EXPECT_NE(device.GetId(), TNetworkDevice(DeviceIP, false).GetId()) << "every device its own identity";
  for (uint32_t protocol : {0u, 1u, 6u, 17u, 255u})
    EXPECT_TRUE(device.HasIPProtocol(protocol)) << protocol;
  device.SetLocal();
  EXPECT_TRUE(device.IsLocal());
}

// A device built from a MAC has no IP and no ip_address evidence. An unset MAC records nothing at
// all, so the store starts empty.
TEST(NetworkDeviceConstruction, FromMacAddressIsNeverLocal) {
  TNetworkDevice device(DeviceMac);
  EXPECT_FALSE(device.GetIPAddress().IsSet());
  EXPECT_EQ(device.GetMacAddress(), DeviceMac);
  EXPECT_FALSE(device.IsLocal());
  EXPECT_EQ(ValuesOf(device, "mac_address"), Texts{"00:1A:2B:3C:4D:5E"});
  EXPECT_TRUE(ValuesOf(device, "ip_address").empty());

  TNetworkDevice blank{TMacAddress()};
  EXPECT_TRUE(blank.GetEvidence().empty());
}

// Turns a sockaddr_in6 into a TIPAddress. The device constructor must then throw runtime_error
// instead of keeping an IPv6 address.
TEST(NetworkDeviceConstruction, IPv6AddressIsRefused) {
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr.s6_addr[15] = 1;
  TIPAddress address(reinterpret_cast<const sockaddr *>(&v6));
  EXPECT_THROW(TNetworkDevice device(address, false), std::runtime_error);
}

// Device address, adapter address, and whether IsOnSubnet must call them local. The netmask and
// network are the same for every row.
struct TSubnetCase {
  uint32_t Address;
  uint32_t AdapterAddress;
  bool Local;
};

TEST(NetworkDeviceConstruction, LocalMeansOnTheAdapterSubnet) {
  const TIPAddress netmask(0xFFFFFF00u);  // 255.255.255.0
  const TIPAddress network(0xC6120100u);  // 198.18.1.0
  const std::vector<TSubnetCase> cases = {
      {0xC6120105u, 0xC6120101u, true},   // same /24
      {0xC61201FFu, 0xC6120101u, true},   // its broadcast address still lies on it
      {0xC6120205u, 0xC6120101u, false},  // neighbouring /24
      {0xC6120105u, 0u, false},           // the interface has no address yet
  };
  for (const TSubnetCase &entry : cases) {
    SCOPED_TRACE(TIPAddress(entry.Address).ToString());
    EXPECT_EQ(IsOnSubnet(TIPAddress(entry.Address), TIPAddress(entry.AdapterAddress), netmask, network), entry.Local);
  }
}

// ---- Evidence rules ----

TEST(NetworkDeviceEvidence, MultiValuedKeepsOneOfEachAndMovesARepeatToTheEnd) {
  // Adding 80, 22, 443, 80 leaves 22, 443, 80. The repeated 80 drops its first entry and is stored
  // again at the end, so there are no duplicates and the newest value comes last.
  TNetworkDevice device(DeviceIP, false);
  for (int32_t port : {80, 22, 443, 80})
    device.AddIntegerEvidence("tcp_port", port);
  EXPECT_EQ(ValuesOf(device, "tcp_port"), (Texts{"22", "443", "80"}));
}

// Single-valued names keep only the last value. After true and then false, the promiscuous entry
// prints as "0", not as the word a boolean value prints.
TEST(NetworkDeviceEvidence, SingleValuedKeepsTheLatest) {
  TNetworkDevice device(DeviceIP, false);
  device.AddStringEvidence("dns_name", "old.example");
  device.AddStringEvidence("dns_name", "new.example");
  EXPECT_EQ(ValuesOf(device, "dns_name"), Texts{"new.example"});
  device.SetPromiscuous(true);
  device.SetPromiscuous(false);
  EXPECT_EQ(ValuesOf(device, "promiscuous"), Texts{"0"});
}

// Attributes are equal by name, so router set to true replaces router set to false and moves
// behind printer.
TEST(NetworkDeviceEvidence, AttributesAreTheSameByName) {
  TNetworkDevice device(DeviceIP, false);
  device.AddEvidence("attribute", TMultiTypeMapValue(TAttributeData{"router", false}));
  device.AddEvidence("attribute", TMultiTypeMapValue(TAttributeData{"printer", false}));
  device.AddEvidence("attribute", TMultiTypeMapValue(TAttributeData{"router", true}));
  EXPECT_EQ(ValuesOf(device, "attribute"), (Texts{"printer: false", "router: true"}));
}

// DHCP values never compare equal, yet this name still holds one entry. Each SetDHCPData replaces
// the last, so three calls leave only the third. The neighbour record below behaves the same way.
TEST(NetworkDeviceEvidence, DhcpNeverEqualButSingleValued) {
  TNetworkDevice device(DeviceIP, false);
  device.SetDHCPData(TDHCPData{"MSFT 5.0", "desk-7", "1,3"});
  device.SetDHCPData(TDHCPData{"MSFT 5.0", "desk-7", "1,3"});
  device.SetDHCPData(TDHCPData{"udhcp 1.30", "cam", "1,3,6"});
  EXPECT_EQ(ValuesOf(device, "dhcp"), Texts{"vendor_name:udhcp 1.30, host_name:cam, param_request_list:1,3,6"});

  TDiscoveryProtoData neighbour;
  neighbour.DeviceId = "sw1";
  device.SetDiscoveryProtoData(neighbour);
  neighbour.DeviceId = "sw2";
  device.SetDiscoveryProtoData(neighbour);
  Texts neighbours = ValuesOf(device, "discovery_proto");
  ASSERT_EQ(neighbours.size(), 1u);
  EXPECT_NE(neighbours[0].find("device_id:sw2"), std::string::npos);
}

// The third probe matches the first on technique, label and port, so it replaces that entry and
// moves behind the 8080 probe, bringing scan id 13 with it. Switch entries match on address, so
// edge moving to Fa0/9 replaces its entry and moves behind core.
TEST(NetworkDeviceEvidence, ProbesAndSwitchPortsReplaceTheirOwnEntry) {
  TNetworkDevice device(DeviceIP, false);
  device.AddProbe(TProbeData{"tcp", "http_get", "GET /", "", 80, 11});
  device.AddProbe(TProbeData{"tcp", "http_get", "GET /", "", 8080, 12});
  device.AddProbe(TProbeData{"tcp", "http_get", "GET /", "", 80, 13});  // same probe issued again
  Texts probes = ValuesOf(device, "probe");
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_NE(probes[0].find("port:8080"), std::string::npos);
  EXPECT_NE(probes[1].find("scan_id:13"), std::string::npos);

  device.AddConnectedSwitch(TSwitchData{"edge", "198.18.0.2", "Fa0/1", 1});
  device.AddConnectedSwitch(TSwitchData{"core", "198.18.0.3", "Gi0/1", 1});
  device.AddConnectedSwitch(TSwitchData{"edge", "198.18.0.2", "Fa0/9", 5});  // moved to another port
  EXPECT_EQ(ValuesOf(device, "connected_switch"), (Texts{"name:core, ip_address:198.18.0.3, port:Gi0/1, vlan:1",
                                                         "name:edge, ip_address:198.18.0.2, port:Fa0/9, vlan:5"}));
}

// A form the vocabulary bounds keeps its newest values: a device that looks
// up a thousand names holds the form's bound, the oldest gone; a value seen
// again (same key fields) replaces its older self and moves to the end.
TEST(NetworkDeviceEvidence, RepeatingFormsKeepTheirBoundNewestLast) {
  // The bound comes from the vocabulary, so the test follows whatever it is set to. Adding bound +
  // 10 names drops the ten oldest. With a bound of 50, the survivors would run from n10 to n59.
  TNetworkDevice device(DeviceIP, false);
  const size_t bound = TEvidenceVocabulary::Find("looked_up_name")->MaxPerDevice;
  for (size_t index = 0; index < bound + 10; ++index)
    device.AddEvidence("looked_up_name",
                       TMultiTypeMapValue(TEvidenceRecord("looked_up_name").Set("name", "n" + std::to_string(index))));
  Texts names = ValuesOf(device, "looked_up_name");
  ASSERT_EQ(names.size(), bound);
  EXPECT_EQ(names.front(), "{name:n10}");
  EXPECT_EQ(names.back(), "{name:n" + std::to_string(bound + 9) + "}");

  // Builds an mDNS announcement record. The expected result shows that instance is part of its
  // identity but model is not: the second Lamp replaces the first and moves to the end with md=C.
  auto announcement = [](const char *instance, const char *model) {
    return TMultiTypeMapValue(TEvidenceRecord("mdns")
                                  .Set("role", "announce")
                                  .Set("service", "_hap._tcp")
                                  .Set("instance", instance)
                                  .Set("model", model));
  };
  device.AddEvidence("mdns", announcement("Lamp", "md=A"));
  device.AddEvidence("mdns", announcement("Plug", "md=B"));
  device.AddEvidence("mdns", announcement("Lamp", "md=C"));
  EXPECT_EQ(ValuesOf(device, "mdns"), (Texts{"{role:announce, service:_hap._tcp, instance:Plug, model:md=B}",
                                             "{role:announce, service:_hap._tcp, instance:Lamp, model:md=C}"}));
}

// UpdateProbeResponse matches by scan id alone, across techniques. Scan 11 covers both the tcp and
// the ssl probe, while the udp probe from scan 12 keeps an empty response.
TEST(NetworkDeviceEvidence, ProbeResponseGoesToEveryProbeOfThatScan) {
  TNetworkDevice device(DeviceIP, false);
  device.AddProbe(TProbeData{"tcp", "http_get", "GET /", "", 80, 11});
  device.AddProbe(TProbeData{"udp", "snmp_get", "x", "", 161, 12});
  device.AddProbe(TProbeData{"ssl", "ssl_hello", "y", "", 443, 11});
  device.UpdateProbeResponse(11, "answer");
  for (const auto &[name, value] : device.GetEvidence()) {
    if (name != "probe")
      continue;
    const TProbeData &probe = value.GetProbe();
    EXPECT_EQ(probe.Response, probe.ScanId == 11 ? "answer" : "") << probe.Label;
  }
}

// The store is sorted by name, and within one name by insertion. So tcp_port 443 comes before 22,
// and the ip_address entry from construction lands between dns_name and netbios_name.
TEST(NetworkDeviceEvidence, StoreOrderIsByNameThenInsertion) {
  TNetworkDevice device(DeviceIP, false);
  device.AddStringEvidence("netbios_name", "DESK7");
  device.AddIntegerEvidence("tcp_port", 443);
  device.AddStringEvidence("dns_name", "desk7.example");
  device.AddIntegerEvidence("tcp_port", 22);
  Texts order;
  for (const auto &[name, value] : device.GetEvidence())
    order.push_back(name + "=" + value.ToString());
  EXPECT_EQ(order, (Texts{"dns_name=desk7.example", "ip_address=198.18.1.5", "netbios_name=DESK7", "tcp_port=443",
                          "tcp_port=22"}));
}

// ---- Addresses ----

TEST(NetworkDeviceAddresses, SetIPAddressReplacesTheAddressEvidence) {
  // Setting an unset IP leaves no ip_address entry. Two later sets leave one entry, for the latest
  // address only.
  TNetworkDevice device(DeviceMac);
  device.SetIPAddress(TIPAddress());
  EXPECT_FALSE(device.GetIPAddress().IsSet());
  EXPECT_TRUE(ValuesOf(device, "ip_address").empty());
  device.SetIPAddress(TIPAddress(0xC6120107u));
  device.SetIPAddress(DeviceIP);
  EXPECT_EQ(device.GetIPAddress(), DeviceIP);
  EXPECT_EQ(ValuesOf(device, "ip_address"), Texts{"198.18.1.5"});
}

// Once the MAC is locked, plain SetMacAddress changes nothing. SetMacAddressLocked with an unset
// MAC is also ignored, but with a set MAC it replaces the locked address and its single evidence
// entry.
TEST(NetworkDeviceAddresses, LockedMacSurvivesSoftUpdates) {
  TNetworkDevice device(DeviceIP, false);
  device.SetMacAddress(TMacAddress("02:00:00:00:00:01"));
  EXPECT_FALSE(device.IsMacLocked());
  device.SetMacAddressLocked(DeviceMac);
  EXPECT_TRUE(device.IsMacLocked());
  device.SetMacAddress(TMacAddress("02:00:00:00:00:02"));
  EXPECT_EQ(device.GetMacAddress(), DeviceMac);
  EXPECT_EQ(ValuesOf(device, "mac_address"), Texts{"00:1A:2B:3C:4D:5E"});

  // An unset MAC changes nothing, locked or not; another switch may correct a locked one.
  device.SetMacAddressLocked(TMacAddress());
  EXPECT_EQ(device.GetMacAddress(), DeviceMac);
  device.SetMacAddressLocked(TMacAddress("02:00:00:00:00:03"));
  EXPECT_EQ(device.GetMacAddress(), TMacAddress("02:00:00:00:00:03"));
  EXPECT_EQ(ValuesOf(device, "mac_address"), Texts{"02:00:00:00:00:03"});
}

// Passing an unset MAC through the plain setter keeps the address already held.
TEST(NetworkDeviceAddresses, UnsetMacIsIgnored) {
  TNetworkDevice device(DeviceIP, false);
  device.SetMacAddress(DeviceMac);
  device.SetMacAddress(TMacAddress());
  EXPECT_EQ(device.GetMacAddress(), DeviceMac);
}

// ---- Open ports and protocols ----

TEST(NetworkDevicePorts, OpenTCPPortIsAddedOnceWithOneDebugLine) {
  // TLogCapture collects debug lines of the given categories while it exists. A repeated port adds
  // no evidence and no second log line, and unlike the multi-valued rule the first 80 keeps its
  // place before 22. Each line carries its source file name.
  TLogCapture log(DEBUG_NETWORK_DEVICE);
  TNetworkDevice device(DeviceIP, false);
  device.AddOpenTCPPort(80);
  device.AddOpenTCPPort(22);
  device.AddOpenTCPPort(80);
  EXPECT_EQ(ValuesOf(device, "tcp_port"), (Texts{"80", "22"}));
  EXPECT_EQ(log.Count("Added TCP port 80 to 198.18.1.5's list of open ports.\n"), 1u);
  EXPECT_EQ(log.Count("Added TCP port 22 to 198.18.1.5's list of open ports.\n"), 1u);
  EXPECT_NE(log.Text().find("NetworkDevice.cpp:"), std::string::npos);
}

// Protocol 6 looks in tcp_port and 17 in udp_port, so each port is found only under its own
// protocol. Any other protocol answers false and logs one unsupported-protocol line.
TEST(NetworkDevicePorts, HasOpenPortByProtocol) {
  TLogCapture log(DEBUG_NETWORK_DEVICE);
  TNetworkDevice device(DeviceIP, false);
  device.AddIntegerEvidence("tcp_port", 80);
  device.AddIntegerEvidence("udp_port", 53);
  EXPECT_TRUE(device.HasOpenPort(6, 80));
  EXPECT_FALSE(device.HasOpenPort(6, 53));
  EXPECT_TRUE(device.HasOpenPort(17, 53));
  EXPECT_FALSE(device.HasOpenPort(17, 80));
  EXPECT_FALSE(device.HasOpenPort(1, 80));
  EXPECT_EQ(log.Count("Unsupported protocol specified: 1\n"), 1u);
}

// Protocol numbers above 255 throw out_of_range. Removing 17 clears only that protocol and leaves
// 6 present.
TEST(NetworkDevicePorts, OutOfRangePortsAndProtocolsAreRejected) {
  TNetworkDevice device(DeviceIP, false);
  EXPECT_THROW(device.RemoveIPProtocol(256), std::out_of_range);
  device.RemoveIPProtocol(17);
  EXPECT_FALSE(device.HasIPProtocol(17));
  EXPECT_TRUE(device.HasIPProtocol(6));
}

// ---- Scan states ----

// The scan plan keeps the scans' bookkeeping and tells the device its
// counts; the device shows them and judges the daily rescan by them.
TEST(NetworkDeviceScans, SummaryOfThePlanAndTheDailyRescan) {
  // A device that has never been scanned is due at any time. After SetScanSummary(3, last) it is
  // not due at last or one second before last + 86340, and it is due from last + 86340 on.
  TNetworkDevice device(DeviceIP, false);
  EXPECT_EQ(device.GetPendingScanCount(), 0u);
  EXPECT_TRUE(device.IsDueForRescan(time(nullptr)));  // never scanned
  const time_t last = 1700000000;
  device.SetScanSummary(3, last);
  EXPECT_EQ(device.GetPendingScanCount(), 3u);
  EXPECT_EQ(device.GetLastScanTime(), last);
  EXPECT_FALSE(device.IsDueForRescan(last));
  EXPECT_FALSE(device.IsDueForRescan(last + 86340 - 1));
  EXPECT_TRUE(device.IsDueForRescan(last + 86340));
  EXPECT_TRUE(device.IsDueForRescan(last + 86400));
}

// ---- Classifications ----

TClassification Answer(int32_t score, const std::string &vendor, const std::string &model,
                       const std::string &deviceClass) {
  // Builds an answer with the vendor, model and class attributes that the summary, details and CSV
  // texts read.
  return TClassification(score, {{"vendor", vendor}, {"model", model}, {"class", deviceClass}});
}

TEST(NetworkDeviceClassification, KeptBestFirst) {
  // Answers are kept by score, highest first, whatever order they were added in: 40, 90, 60 become
  // 90, 60, 40. GetClass reads the best answer, an index past the count throws out_of_range, and
  // with no answers the class is empty.
  TNetworkDevice device(DeviceIP, false);
  EXPECT_EQ(device.GetClass(), "");
  device.AddClassification(Answer(40, "HP", "LaserJet 4000", "printer"));
  device.AddClassification(Answer(90, "Cisco", "2960", "switch"));
  device.AddClassification(Answer(60, "Dell", "PowerEdge", "server"));
  ASSERT_EQ(device.GetClassificationCount(), 3u);
  EXPECT_EQ(device.GetClassification(0).Score, 90);
  EXPECT_EQ(device.GetClassification(1).Score, 60);
  EXPECT_EQ(device.GetClassification(2).Score, 40);
  EXPECT_EQ(device.GetClass(), "switch");
  EXPECT_THROW(device.GetClassification(3), std::out_of_range);
  device.ClearClassifications();
  EXPECT_EQ(device.GetClassificationCount(), 0u);
  EXPECT_EQ(device.GetClass(), "");
}

TEST(NetworkDeviceClassification, ReadingAnAbsentAttributeRecordsItEmpty) {
  // Reading an attribute that is missing returns empty text and also adds it, so the map grows
  // from one entry to two.
  TClassification answer(10, {{"vendor", "Acme"}});
  EXPECT_EQ(answer.GetAttribute("class"), "");
  EXPECT_EQ(answer.Attributes.size(), 2u);
  EXPECT_EQ(answer.Attributes.count("class"), 1u);
}

// ---- Texts ----

TEST(NetworkDeviceTexts, Labels) {
  // A label is the IP, then the MAC in brackets, each followed by a space. A missing part is left
  // out, and a device with neither gives empty text.
  TNetworkDevice withBoth(DeviceIP, false);
  withBoth.SetMacAddress(DeviceMac);
  EXPECT_EQ(withBoth.GetLabel(), "198.18.1.5 (00:1A:2B:3C:4D:5E) ");
  EXPECT_EQ(TNetworkDevice(DeviceIP, false).GetLabel(), "198.18.1.5 ");
  EXPECT_EQ(TNetworkDevice(DeviceMac).GetLabel(), "(00:1A:2B:3C:4D:5E) ");
  EXPECT_EQ(TNetworkDevice(TMacAddress()).GetLabel(), "");
}

TEST(NetworkDeviceTexts, SummaryAddsTheBestVendorAndModel) {
  // Once classified, the summary adds a space and the best answer's vendor and model. With the
  // label's own trailing space, that makes two spaces before the vendor.
  TNetworkDevice device(DeviceIP, false);
  device.SetMacAddress(DeviceMac);
  EXPECT_EQ(device.GetSummary(), "198.18.1.5 (00:1A:2B:3C:4D:5E) ");
  device.AddClassification(Answer(40, "HP", "LaserJet 4000", "printer"));
  device.AddClassification(Answer(90, "Cisco", "2960", "switch"));
  EXPECT_EQ(device.GetSummary(), "198.18.1.5 (00:1A:2B:3C:4D:5E)  Cisco 2960");
}

TEST(NetworkDeviceTexts, EvidenceTextGroupsValuesByName) {
  // There is one line per name, indented by two spaces, with the values of a name joined by
  // commas. Lines follow store order, and there is no final newline. An empty store gives empty
  // text.
  TNetworkDevice device(DeviceIP, false);
  device.AddIntegerEvidence("tcp_port", 22);
  device.AddIntegerEvidence("tcp_port", 80);
  device.AddStringEvidence("dns_name", "desk7.example");
  EXPECT_EQ(device.GetEvidenceText(),
            "  dns_name = desk7.example\n"
            "  ip_address = 198.18.1.5\n"
            "  tcp_port = 22, 80");
  EXPECT_EQ(TNetworkDevice(TMacAddress()).GetEvidenceText(), "");
}

TEST(NetworkDeviceTexts, DetailsOfAClassifiedDevice) {
  // The details show the addresses, Local as yes or no, the evidence block, then each answer
  // numbered from 1 in score order. Each answer's attributes are sorted by name. The answer scored
  // 75 has no model, so it prints no model line.
  TNetworkDevice device(DeviceIP, false);
  device.SetLocal();
  device.SetMacAddress(DeviceMac);
  device.AddIntegerEvidence("tcp_port", 9100);
  device.AddClassification(Answer(40, "HP", "LaserJet 4000", "printer"));
  device.AddClassification(TClassification(75, {{"vendor", "Lexmark"}, {"class", "printer"}}));
  EXPECT_EQ(device.GetDetails(),
            "IP Address: 198.18.1.5\n"
            "MAC Address: 00:1A:2B:3C:4D:5E\n"
            "Local: yes\n"
            "Evidence: \n"
            "  ip_address = 198.18.1.5\n"
            "  mac_address = 00:1A:2B:3C:4D:5E\n"
            "  tcp_port = 9100\n"
            "Classification: \n"
            "  [1] Score = 75\n"
            "    class = printer\n"
            "    vendor = Lexmark\n"
            "  [2] Score = 40\n"
            "    class = printer\n"
            "    model = LaserJet 4000\n"
            "    vendor = HP\n");
}

TEST(NetworkDeviceTexts, DetailsOfAnUnclassifiedDevice) {
  TNetworkDevice device(DeviceMac);
  EXPECT_EQ(device.GetDetails(),
            "IP Address: 0.0.0.0\n"
            "MAC Address: 00:1A:2B:3C:4D:5E\n"
            "Local: no\n"
            "Evidence: \n"
            "  mac_address = 00:1A:2B:3C:4D:5E\n"
            "Classification: \n");
}

// One CSV case: a label, the answers to add, and the exact row expected.
struct TCSVCase {
  const char *Name;
  std::vector<TClassification> Answers;
  std::string Row;
};

TEST(NetworkDeviceTexts, CSVRows) {
  EXPECT_STREQ(TNetworkDevice::GetCSVHeader(), "IP Address,MAC Address,Vendor,Model,Best Score,Classes");
  // Vendor, model and score come from the best answer. A field holding a comma or a quote is
  // quoted, with inner quotes doubled. A field starting with =, +, -, @ or a tab gets a leading
  // apostrophe and is quoted, while a minus inside a field, as in a-b, is left bare.
  const std::vector<TCSVCase> cases = {
      {"unclassified", {}, "198.18.1.5,00:1A:2B:3C:4D:5E,,,,"},
      {"classified",
       {Answer(40, "HP", "LaserJet 4000", "printer"), Answer(90, "Cisco", "2960", "switch")},
       "198.18.1.5,00:1A:2B:3C:4D:5E,Cisco,2960,90,switch"},
      {"missing attributes", {TClassification(5, {})}, "198.18.1.5,00:1A:2B:3C:4D:5E,,,5,"},
      // A comma or quote inside a field must not shift the columns.
      {"field needing quotes",
       {Answer(70, "Cisco Systems, Inc.", "7960 \"IP phone\"", "voip")},
       "198.18.1.5,00:1A:2B:3C:4D:5E,\"Cisco Systems, Inc.\",\"7960 \"\"IP phone\"\"\",70,voip"},
      // A device or service naming itself like a spreadsheet formula is
      // written as text.
      {"formula-like fields",
       {Answer(60, "=HYPERLINK(\"http://x\")", "+1", "@SUM(A1)")},
       "198.18.1.5,00:1A:2B:3C:4D:5E,\"'=HYPERLINK(\"\"http://x\"\")\",\"'+1\",60,\"'@SUM(A1)\""},
      {"minus and tab",
       {Answer(50, "-2+3", "\tcmd", "a-b")},
       "198.18.1.5,00:1A:2B:3C:4D:5E,\"'-2+3\",\"'\tcmd\",50,a-b"},
      // Terminal escapes a device sent, echoed by the service: visible, and
      // the line feed left to the quoting.
      {"control characters",
       {Answer(50, hostile::Name, "m", "c")},
       "198.18.1.5,00:1A:2B:3C:4D:5E,\"\\x1b]0;owned\\a \\x1b[31;1mred%n%s%x\\x7f\\xc2\\x9b2J\nfake line\",m,50,c"},
  };
  for (const TCSVCase &entry : cases) {
    SCOPED_TRACE(entry.Name);
    TNetworkDevice device(DeviceIP, false);
    device.SetMacAddress(DeviceMac);
    for (const TClassification &answer : entry.Answers)
      device.AddClassification(answer);
    EXPECT_EQ(device.GetCSVRow(), entry.Row);
  }
  // A device without a MAC still writes a zero MAC in its CSV row, although its label leaves the
  // MAC out.
  EXPECT_EQ(TNetworkDevice(DeviceIP, false).GetCSVRow(), "198.18.1.5,00:00:00:00:00:00,,,,");
}

}  // namespace
