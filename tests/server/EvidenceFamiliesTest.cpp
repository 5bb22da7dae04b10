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

std::string Mac(const std::string &address) { return "mac_address | value=\"" + address + "\"\n"; }

std::string Dhcp(const std::string &hostName, const std::string &options = "1,3,6,15") {
  return "dhcp | vendor_class=\"\" host_name=\"" + hostName + "\" param_request_list=\"" + options + "\"\n";
}

// A DHCP request with its vendor class, as a client stack sends it.
std::string DhcpWithVendorClass(const std::string &vendorClass, const std::string &hostName,
                                const std::string &options = "1,3,6,15") {
  return "dhcp | vendor_class=\"" + vendorClass + "\" host_name=\"" + hostName + "\" param_request_list=\"" + options +
         "\"\n";
}

// The passive forms, one characteristic each (values only, as the engine sends them).
std::string Mdns(const std::string &role, const std::string &service, const std::string &instance,
                 const std::string &model = "", const std::string &txt = "") {
  return "mdns | role=\"" + role + "\" service=\"" + service + "\" instance=\"" + instance + "\" host=\"\" model=\"" +
         model + "\" txt=\"" + txt + "\"\n";
}

std::string Ssdp(const std::string &role, const std::string &server, const std::string &target) {
  return "ssdp | role=\"" + role + "\" server=\"" + server + "\" target=\"" + target + "\" usn=\"\" location=\"\"\n";
}

std::string Upnp(const std::string &deviceType, const std::string &friendlyName, const std::string &manufacturer,
                 const std::string &modelName) {
  return "upnp | device_type=\"" + deviceType + "\" friendly_name=\"" + friendlyName + "\" manufacturer=\"" +
         manufacturer + "\" model_name=\"" + modelName + "\" model_number=\"\" model_description=\"\"\n";
}

std::string Lldp(const std::string &systemName, const std::string &description, const std::string &capabilities) {
  return "lldp | chassis_id=\"\" port_id=\"\" system_name=\"" + systemName + "\" system_description=\"" + description +
         "\" capabilities=\"" + capabilities + "\" management_address=\"\"\n";
}

std::string LookedUp(const std::string &name) { return "looked_up_name | name=\"" + name + "\" source=\"dns\"\n"; }

std::string UserAgent(const std::string &agent) { return "http_user_agent | value=\"" + agent + "\"\n"; }

std::string TlsClient(const std::string &text) {
  return "tls_client | fingerprint=\"00000000000000000000000000000000\" text=\"" + text + "\"\n";
}

const std::string HapTxt(int category) {
  return "c#=4 ff=1 id=1A:2B:3C:4D:5E:6F ci=" + std::to_string(category) + " s#=1 sf=0 pv=1.1";
}

// Addresses from the registry: makers of one kind, of many kinds, and of
// modules that go into other makers' devices.
const std::string GoogleMac = Mac("F4:F5:D8:12:34:56"), EspressifMac = Mac("24:6F:28:12:34:56"),
                  SignifyMac = Mac("C4:29:96:12:34:56"), BelkinMac = Mac("58:EF:68:12:34:56"),
                  TpLinkMac = Mac("50:C7:BF:12:34:56"), LifxMac = Mac("D0:73:D5:12:34:56"),
                  TuyaMac = Mac("10:D5:61:12:34:56"), AzureWaveMac = Mac("DC:F5:05:12:34:56"),
                  NestMac = Mac("18:B4:30:12:34:56"), IntelMac = Mac("00:22:FA:12:34:56");
const std::string AppleOptions = "1,121,3,6,15,119,252";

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
    // Product lines' host names: the finer kind where the name tells it, the
    // family where only the family is known, the maker over a module's.
    {"host_name", "a Kasa bulb's product code", TpLinkMac + Dhcp("KL130"), "TP-Link", "light"},
    {"host_name", "a relay maker's name beats its module's address", EspressifMac + Dhcp("shellyplug-s-1A2B3C"),
     "Shelly", "smart_plug"},
    {"host_name", "a robot vacuum on a Wi-Fi module maker's address", AzureWaveMac + Dhcp("Roomba-3176C0A1B2C3D4E5"),
     "iRobot", "appliance"},
    {"host_name", "an ESP module's default name: the family", EspressifMac + Dhcp("ESP_1A2B3C", "1,3,28,6"),
     "Espressif", "iot"},
    {"mac_address", "Nest's block: thermostats, cameras and smoke alarms alike", NestMac, "Google", ""},
    {"mac_address", "a lighting maker's block", LifxMac, "LIFX", "light"},
    // mDNS: the model and the HomeKit category speak; what a device asks
    // for does not.
    {"mdns", "a Cast speaker's model names a voice assistant",
     GoogleMac + Mdns("announce", "_googlecast._tcp", "Google-Nest-Mini-8f3c2a1b", "md=Google Nest Mini"), "Google",
     "voice_assistant"},
    {"mdns", "a HomeKit accessory's category",
     EspressifMac + Mdns("announce", "_hap._tcp", "SP-10 1A2B", "md=SP-10", HapTxt(7)), "Espressif", "smart_plug"},
    {"mdns", "a HomeKit accessory without its category: the family",
     EspressifMac + Mdns("announce", "_hap._tcp", "SP-10 1A2B", "md=SP-10"), "Espressif", "iot"},
    {"mdns", "a HomeKit camera is a camera, not a smart-home kind",
     EspressifMac + Mdns("announce", "_hap._tcp", "Cam 1A2B", "md=C120", HapTxt(17)), "Espressif", "camera"},
    {"mdns", "a printer's announced service and model",
     Mdns("announce", "_ipp._tcp", "Brother HL-L2350DW series", "ty=Brother HL-L2350DW series"), "Brother", "printer"},
    {"mdns", "a phone asking for Cast receivers is none",
     Dhcp("", AppleOptions) + Mdns("query", "_googlecast._tcp", ""), "Apple", ""},
    // SSDP and UPnP: server strings and device types of product lines.
    {"ssdp", "the Hue bridge's server string",
     SignifyMac + Ssdp("notify", "Linux/3.14.0 UPnP/1.0 IpBridge/1.26.0", "upnp:rootdevice"), "Philips", "hub"},
    {"ssdp", "Wemo's device type",
     BelkinMac + Ssdp("notify", "Unspecified, UPnP/1.0, Unspecified", "urn:Belkin:device:controllee:1"), "Belkin",
     "smart_plug"},
    {"ssdp", "a generic UPnP stack says nothing",
     TpLinkMac + Ssdp("notify", "Linux/4.9 UPnP/1.0 Portable SDK for UPnP devices/1.6.22", "upnp:rootdevice"),
     "TP-Link", ""},
    {"ssdp", "a phone searching for DIAL receivers is none",
     Dhcp("", AppleOptions) + Ssdp("search", "", "urn:dial-multiscreen-org:service:dial:1"), "Apple", ""},
    {"upnp", "a description naming a Roku TV",
     Upnp("urn:roku-com:device:player:1-0", "Living Room", "TCL", "TCL Roku TV"), "TCL", "smart_tv"},
    {"upnp", "a media server's software maker is not the vendor",
     IntelMac + Upnp("urn:schemas-upnp-org:device:MediaServer:1", "Family Media", "Justin Maggard",
                     "Windows Media Connect compatible (MiniDLNA)"),
     "Intel", ""},
    // LLDP: a phone says so; bridging and routing are shared.
    {"lldp", "a desk phone's description and capabilities",
     Lldp("SIP-T46S", "Yealink SIP-T46S 66.86.0.15", "Bridge, Telephone"), "Yealink", "voip_phone"},
    {"lldp", "bridging and routing: a switch or a router", Lldp("core1", "", "Bridge, Router"), "", ""},
    // Names looked up: a one-kind maker's cloud gives the kind, a maker of
    // many kinds the vendor only; a phone's apps do not make it a camera.
    {"looked_up_name", "a lighting maker's cloud", LifxMac + LookedUp("v2.broker.lifx.co"), "LIFX", "light"},
    {"looked_up_name", "a maker of plugs, bulbs, cameras and routers: the vendor only",
     TpLinkMac + LookedUp("n-devs.tplinkcloud.com"), "TP-Link", ""},
    {"looked_up_name", "the device's maker's cloud beats its module's address",
     EspressifMac + LookedUp("api.u-tec.com"), "U-tec", "iot"},
    {"looked_up_name", "a phone running a camera maker's app stays a phone",
     Dhcp("Annas-iPhone", AppleOptions) + LookedUp("nexus.dropcam.com") + LookedUp("captive.apple.com"), "Apple",
     "phone"},
    // Client stacks.
    {"http_user_agent", "a streaming player's agent", UserAgent("Roku/DVP-9.10 (519.10E04111A)"), "Roku",
     "media_player"},
    {"http_user_agent", "a desktop browser says nothing",
     IntelMac + UserAgent("Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0"), "Intel", ""},
    {"tls_client", "pre-shared-key suites only on a smart-home module's address",
     TuyaMac + TlsClient("771,140-141-255,0-10-11,23,0"), "Tuya", "iot"},
    {"tls_client", "a browser's suites say nothing",
     IntelMac + TlsClient("771,4865-4866-4867-49195-49199-49196-49200-52393-52392,0-23-65281-10-11-35-16-5-13-18-51-45-"
                          "43,29-23-24,0"),
     "Intel", ""},
    // What the devices of a real home sent in two hours (a capture at its
    // access point), field by field as the engine reported them: the
    // product line's own signs give the kind; a maker of many kinds, a
    // module's maker, a generic client stack or a board give no class.
    {"dhcp", "a doorbell's product-line name beside its maker's cloud",
     Mac("90:48:6C:06:8F:74") + Dhcp("RingDoorbell-74") +
         "looked_up_name | name=\"fw-eventstream.ring.com\" "
         "source=\"tls\"\n" +
         TlsClient("771,49199-49195-255,0-13-10-11-35,23,0"),
     "Ring", "camera"},
    {"looked_up_name", "the same doorbell without its name: Ring builds cameras, alarms and lights",
     Mac("90:48:6C:06:8F:74") + "looked_up_name | name=\"fw-eventstream.ring.com\" source=\"tls\"\n" +
         TlsClient("771,49199-49195-255,0-13-10-11-35,23,0"),
     "Ring", ""},
    {"dhcp", "Amazon's plug names itself", Mac("24:CE:33:24:B5:CB") + Dhcp("AmazonPlug14US"), "Amazon", "smart_plug"},
    {"looked_up_name", "Amazon's device metrics: Echo, Fire TV, Kindle and plugs alike",
     Mac("24:CE:33:24:B5:CB") + "looked_up_name | name=\"device-metrics-us-2.amazon.com\" source=\"tls\"\n", "Amazon",
     ""},
    {"dhcp_vendor_class", "a bulb's product code with its Kasa stack's vendor class",
     Mac("D8:0D:17:33:C2:52") + DhcpWithVendorClass("EMLAB", "KL110") + LookedUp("pool.ntp.org"), "TP-Link", "light"},
    {"dhcp_vendor_class", "BusyBox's client says only that it is embedded Linux",
     Mac("64:16:66:49:3E:CB") + DhcpWithVendorClass("udhcp 1.19.3", ""), "Google", ""},
    {"dhcp_vendor_class", "a Raspberry Pi's board runs anything, even a bulb emulator",
     Mac("E4:5F:01:C3:64:86") + DhcpWithVendorClass("dhcpcd-8.1.2:Linux-6.1.21-v8+:aarch64:BCM2835", "raspberrypi") +
         Mdns("query", "_ipps._tcp", "") + Mdns("query", "_ipp._tcp", ""),
     "Raspberry Pi", ""},
    {"host_name", "a sprinkler controller's name over its radio module's address",
     Mac("70:74:14:C0:DB:F0") + Dhcp("Rachio-C0DBF0") + LookedUp("pool.ntp.org"), "Rachio", "appliance"},
    {"looked_up_name", "a radio module's address and the public NTP pool say nothing of the kind",
     Mac("70:74:14:C0:DB:F0") + LookedUp("pool.ntp.org"), "Murata", ""},
    {"tls_client", "Tuya's pre-shared-key hello and its cloud: the smart-home family",
     Mac("50:8A:06:4B:C5:C7") + LookedUp("a3.tuyaus.com") + TlsClient("771,141-174-140-255,1-22-23,,"), "Tuya", "iot"},
    {"mdns", "a robot vacuum's MQTT announcement",
     Mac("D0:C5:D3:90:54:73") +
         Mdns("announce", "_mqtt._tcp", "Roomba-3176C01071035670", "",
              "irobotmcs={\\\"robotname\\\":\\\"Roomba\\\",\\\"sku\\\":\\\"R690020\\\"}") +
         LookedUp("3.irobot.pool.ntp.org"),
     "iRobot", "appliance"},
    {"mdns", "a light asking for AllJoyn peers is still known by its maker's block",
     LifxMac + Mdns("query", "_alljoyn._tcp", "") + Mdns("query", "_alljoyn._udp", ""), "LIFX", "light"},
    // Product codes of makers of many kinds (cameras, plugs, sensors and
    // routers alike): the code tells the kind, the maker's cloud does not.
    {"host_name", "a camera's product code", Mac("B0:C5:54:12:34:56") + Dhcp("DCS-930L"), "D-Link", "camera"},
    {"host_name", "a motion sensor's product code", Mac("B0:C5:54:12:34:56") + Dhcp("DCH-S150"), "D-Link", "sensor"},
    {"host_name", "a siren's product code", Mac("B0:C5:54:12:34:56") + Dhcp("DCH-S220"), "D-Link", "alarm"},
    {"upnp", "a plug's model number in its description",
     Mac("B0:C5:54:12:34:56") + Upnp("urn:schemas-upnp-org:device:Basic:1", "D-Link Smart plug", "D-Link", "DSP-W215"),
     "D-Link", "smart_plug"},
    {"looked_up_name", "the maker's cloud alone: the vendor only",
     Mac("B0:C5:54:12:34:56") + LookedUp("signal.mydlink.com"), "D-Link", ""},
    {"host_name", "a plug's product code with its version", Mac("74:DA:38:12:34:56") + Dhcp("SP-2101W V2"), "Edimax",
     "smart_plug"},
    {"host_name", "a camera's product code", Mac("74:DA:38:12:34:56") + Dhcp("IC-3115W"), "Edimax", "camera"},
    {"mac_address", "a maker of routers, adapters, cameras and plugs", Mac("74:DA:38:12:34:56"), "Edimax", ""},
    {"mac_address", "a maker of home-automation gateways: the family", Mac("00:1A:22:12:34:56"), "eQ-3", "iot"},

    // Service names of makers of one kind: consoles, camera makers, speakers.
    {"looked_up_name", "a console's connection test", LookedUp("conntest.nintendowifi.net"), "Nintendo",
     "game_console"},
    {"looked_up_name", "a camera maker's push service", LookedUp("pushx.reolink.com"), "Reolink", "camera"},
    {"looked_up_name", "a speaker's update service", LookedUp("update.sonos.com"), "Sonos", "media_player"},
    {"looked_up_name", "a phone running the console maker's app stays a phone",
     Dhcp("Pixel-6", "1,3,6,15,26,28,51,58,59,43,114") + LookedUp("ena.net.playstation.net") +
         LookedUp("pushx.reolink.com"),
     "Google", "phone"},
    {"looked_up_name", "a speaker maker's shop is anyone's browsing", IntelMac + LookedUp("www.sonos.com"), "Intel",
     ""},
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
