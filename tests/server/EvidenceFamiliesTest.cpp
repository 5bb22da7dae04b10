// Each family of evidence, with the project's own rules: a device whose
// evidence of that family tells its kind gets the class, and one whose
// evidence of the same family does not (a maker of many kinds, a name that
// is only a name, a single open port, a general-purpose OS, conflicting
// signs) gets its vendor alone: no class is better than a guessed one.
#include <gtest/gtest.h>

#include <string>

#include "server/Classifier.h"
#include "server/EvidenceDocument.h"

namespace {

struct TFamilyCase {
  const char *Family;
  const char *Description;
  std::string Evidence;  // characteristic lines
  const char *Vendor;    // expected vendor of the best candidate ("" none)
  const char *Class;     // expected class ("": abstained)
};

const std::string HttpGet = R"(request="GET / HTTP/1.1\r\nAccept: */*\r\nHost: 0.0.0.0\r\n\r\n")";

std::string Page(const std::string &port, const std::string &headers, const std::string &title) {
  return "probe technique=\"tcp\" port=\"" + port + "\" request_label=\"http_get\" " + HttpGet +
         " | response=\"HTTP/1.1 200 OK\\r\\n" + headers + "\\r\\n<html><head><title>" + title +
         "</title></head></html>\"\n";
}

std::string Ports(std::initializer_list<int> ports) {
  std::string lines;
  for (int port : ports)
    lines += "tcp_port port=\"" + std::to_string(port) + "\" | value=\"open\"\n";
  return lines;
}

const TFamilyCase Cases[] = {
    // Hardware address: a maker of one kind of device, a maker of many.
    {"mac_address", "camera maker", "mac_address | value=\"00:40:8C:12:34:56\"\n", "Axis", "camera"},
    {"mac_address", "maker of routers, switches, phones", "mac_address | value=\"00:1B:54:12:34:56\"\n", "Cisco", ""},
    // Host names: a product code or a role, or a person's name.
    {"host_name", "switch product code",
     "mac_address | value=\"00:1B:54:12:34:56\"\ndns_name | value=\"WS-C2960X-48.corp.example\"\n", "Cisco", "switch"},
    {"host_name", "router role name", "mac_address | value=\"00:1B:54:12:34:56\"\ndns_name | value=\"gw.kvlab.test\"\n",
     "Cisco", "router"},
    {"host_name", "a name that says nothing",
     "mac_address | value=\"00:1B:54:12:34:56\"\ndns_name | value=\"frodo.example\"\n", "Cisco", ""},
    {"host_name", "an address reported as the name",
     "mac_address | value=\"00:1B:54:12:34:56\"\ndns_name | value=\"198.18.2.1\"\n", "Cisco", ""},
    // DHCP: a vendor class that names the device, an option list alone.
    {"dhcp", "console vendor class",
     "mac_address | value=\"7C:1E:52:12:34:56\"\ndhcp | vendor_class=\"MSFT 5.0 XBOX\" host_name=\"\" "
     "param_request_list=\"1,3,6,15,31,33,43,44,46,47,119,121,249,252\"\n",
     "Microsoft", "game_console"},
    {"dhcp", "Windows default laptop name",
     "dhcp | vendor_class=\"MSFT 5.0\" host_name=\"LAPTOP-KV01\" param_request_list=\"1,3,6,15\"\n", "", "computer"},
    {"dhcp", "option list only",
     "mac_address | value=\"00:1B:54:12:34:56\"\ndhcp | vendor_class=\"\" host_name=\"\" "
     "param_request_list=\"1,3,6\"\n",
     "Cisco", ""},
    // DHCP option 55 families: a hint about the system, not the product.
    {"dhcp_option55", "Apple's client names the maker, not the form",
     "dhcp | vendor_class=\"\" host_name=\"\" param_request_list=\"1,121,3,6,15,119,252\"\n", "Apple", ""},
    {"dhcp_option55", "Windows' client beside a Windows default name",
     "dhcp | vendor_class=\"\" host_name=\"DESKTOP-7G4K2LM\" "
     "param_request_list=\"1,3,6,15,31,33,43,44,46,47,119,121,249,252\"\n",
     "", "computer"},
    {"dhcp_option55", "Windows' client alone is too weak for a class",
     "mac_address | value=\"00:1B:54:12:34:56\"\ndhcp | vendor_class=\"\" host_name=\"\" "
     "param_request_list=\"1,3,6,15,31,33,43,44,46,47,119,121,249,252\"\n",
     "Cisco", ""},
    // Open ports: a family's set, a single port.
    {"port_set", "raw printing with IPP", "mac_address | value=\"00:1B:54:12:34:56\"\n" + Ports({80, 515, 631, 9100}),
     "Cisco", "printer"},
    {"port_set", "one printing port is only a hint", "mac_address | value=\"00:1B:54:12:34:56\"\n" + Ports({9100}),
     "Cisco", ""},
    {"port_set", "Samba without Windows RPC is no desktop",
     "mac_address | value=\"00:1B:54:12:34:56\"\n" + Ports({139, 445}), "Cisco", ""},
    // Probe answers: a page that names the product, a generic one.
    {"probe", "camera page title",
     Ports({80}) + Page("80", "Server: Boa/0.94.14rc21\\r\\n", "AXIS M1011 Network Camera"), "Axis", "camera"},
    {"probe", "login page of anything", Ports({80}) + Page("80", "Server: nginx\\r\\n", "Login"), "", ""},
    {"probe", "SunOS telnet greeting",
     Ports({23}) + "probe technique=\"telnet\" port=\"23\" request_label=\"null\" request=\"\" | "
                   "response=\"\\r\\nSunOS 5.10\\r\\n\\r\\nlogin: \"\n",
     "", "server"},
    {"snmp", "Catalyst sysDescr",
     "probe technique=\"snmp\" port=\"161\" request_label=\"snmp_sysdescr\" request=\"1.3.6.1.2.1.1.1.0\" | "
     "response=\"Cisco IOS "
     "Software, C2960X Software (C2960X-UNIVERSALK9-M), Version 15.2(7)E4, RELEASE SOFTWARE (fc2)\"\n",
     "Cisco", "switch"},
    {"snmp", "a plain Linux sysDescr",
     "probe technique=\"snmp\" port=\"161\" request_label=\"snmp_sysdescr\" request=\"1.3.6.1.2.1.1.1.0\" | "
     "response=\"Linux box "
     "5.10.0-21-amd64 #1 SMP Debian 5.10.162-1 x86_64\"\n",
     "", ""},
    // CDP: the platform names the device; capabilities alone are weak.
    {"cdp", "router platform",
     "discovery_proto | device_id=\"gw\" version=\"\" platform=\"Cisco CISCO1941/K9\" local_port=\"\" remote_port=\"\" "
     "remote_vlan=\"0\" capabilities=\"0x00000001\"\n",
     "Cisco", "router"},
    // nmap's own OS match: a device type, or a general-purpose OS.
    {"os_match", "nmap says router",
     "mac_address | value=\"00:1B:54:12:34:56\"\nos_match | name=\"Cisco 1941 router (IOS 15)\" type=\"router\" "
     "vendor=\"Cisco\" "
     "family=\"IOS\" generation=\"15.X\" accuracy=\"95\"\n",
     "Cisco", "router"},
    {"os_match", "nmap says general-purpose Linux",
     "mac_address | value=\"00:1B:54:12:34:56\"\nos_match | name=\"Linux 5.0 - 5.2\" type=\"general purpose\" "
     "vendor=\"Linux\" "
     "family=\"Linux\" generation=\"5.X\" accuracy=\"100\"\n",
     "Cisco", ""},
    {"os_match", "a low-accuracy guess",
     "mac_address | value=\"00:1B:54:12:34:56\"\nos_match | name=\"Cisco router\" type=\"router\" vendor=\"Cisco\" "
     "family=\"IOS\" generation=\"\" accuracy=\"60\"\n",
     "Cisco", ""},
    // Port sets read with the address's maker: what the maker does and does
    // not build tells the family; on a maker of many kinds they stay hints.
    {"maker_port_set", "telnet beside SSH on an HP box",
     "mac_address | value=\"9C:7B:EF:12:34:56\"\n" + Ports({22, 23}), "HP", "switch"},
    {"maker_port_set", "telnet and a page on an HP box (JetDirect printers show both)",
     "mac_address | value=\"9C:7B:EF:12:34:56\"\n" + Ports({23, 80}), "HP", ""},
    {"maker_port_set", "DNS on a Ubiquiti box", "mac_address | value=\"74:83:C2:12:34:56\"\n" + Ports({22, 53, 443}),
     "Ubiquiti", "router"},
    {"maker_port_set", "SSH and HTTPS on a Ubiquiti box (access point, switch or gateway)",
     "mac_address | value=\"74:83:C2:12:34:56\"\n" + Ports({22, 443}), "Ubiquiti", ""},
    {"maker_port_set", "raw printing on an ASUS box is its router's printer sharing",
     "mac_address | value=\"2C:56:DC:12:34:56\"\n" + Ports({80, 515, 9100}), "ASUS", "wifi_soho_router"},
    {"maker_port_set", "DNS and a page on a Raspberry Pi (a DNS filter, not the gateway)",
     "mac_address | value=\"DC:A6:32:12:34:56\"\n" + Ports({53, 80}), "Raspberry Pi", "server"},
    {"maker_port_set", "SSH and screen sharing on an Apple address",
     "mac_address | value=\"00:17:F2:12:34:56\"\n" + Ports({22, 5900}), "Apple", "computer"},
    {"maker_port_set", "SSH and VNC on a network-chip maker's address",
     "mac_address | value=\"00:22:FA:12:34:56\"\n" + Ports({22, 5900}), "Intel", ""},
    {"port_set", "Cast receiver on a TV maker's address",
     "mac_address | value=\"F0:BF:97:12:34:56\"\n" + Ports({8008, 8009}), "Sony", "smart_tv"},
    {"port_set", "Cast receiver on Google's address",
     "mac_address | value=\"F4:F5:D8:12:34:56\"\n" + Ports({8008, 8009}), "Google", "media_player"},
    {"port_set", "Apple's sync port beside an AirPlay receiver",
     "mac_address | value=\"00:17:F2:12:34:56\"\n" + Ports({7000, 62078}), "Apple", "media_player"},
    {"port_set", "two of a domain controller's services",
     "mac_address | value=\"00:22:FA:12:34:56\"\n" + Ports({88, 135, 389}), "Intel", "server"},
    {"host_name", "Cisco access point's default name as a DNS name",
     "mac_address | value=\"00:1B:54:12:34:56\"\ndns_name | value=\"APa662.bb44.22af.example.lan\"\n", "Cisco",
     "wifi_ap"},
    // What a maker mostly builds is a prior: the device's own signature
    // outweighs it, an owner's name beside it does not (below).
    {"conflict", "H.323 on a desk-phone maker's box",
     "mac_address | value=\"00:04:F2:12:34:56\"\n" + Ports({443, 1720}), "Poly", "video_conferencing"},
    // Conflicting evidence lowers the class below the threshold.
    {"conflict", "camera maker's address on a host named like a printer",
     "mac_address | value=\"00:40:8C:12:34:56\"\ndns_name | value=\"printer.example\"\n", "Axis", ""},
};

}  // namespace

TEST(EvidenceFamilies, RightAnswerOrAbstentionPerFamily) {
  TKnowledgeSources sources;
  sources.RuleDirectories.push_back(KELVANE_RULES_DIR);
  const TClassifier classifier(sources);
  for (const TFamilyCase &c : Cases) {
    SCOPED_TRACE(std::string(c.Family) + ": " + c.Description);
    const auto candidates = classifier.Classify(TEvidenceDocument::Parse(c.Evidence).Evidence);
    const std::string vendor = candidates.empty() ? "" : candidates.front().Vendor;
    const std::string deviceClass = candidates.empty() ? "" : candidates.front().Class;
    EXPECT_EQ(vendor, c.Vendor);
    EXPECT_EQ(deviceClass, c.Class);
    // An abstention answers no class in any candidate: the engine must not
    // pick a guess from further down the list.
    if (std::string(c.Class).empty()) {
      for (const auto &candidate : candidates)
        EXPECT_EQ(candidate.Class, "") << candidate.Vendor << " score " << candidate.Score;
    }
  }
}
