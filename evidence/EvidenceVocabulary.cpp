#include "evidence/EvidenceVocabulary.h"

#include <unordered_map>

namespace {

using Field = TEvidenceField;
using Form = TEvidenceForm;
constexpr TSignatureText FirstLine = TSignatureText::FirstLine;

// The form of evidence that is one text: a name, a fingerprint, the user's word.
Form PlainText(std::string_view name, std::string_view title) { return Form(name, title, {Field("value")}); }

// An open port or protocol: its number as the parameter, "open" as the value.
Form OpenNumber(std::string_view name, std::string_view title, Field number, size_t count) {
  return Form(name, title, {number.AsParam().AsNumber().AsKey(), Field("value").AsFixed("open")}).Repeating(count);
}

// Client text, as announcements carry it.
Field Said(std::string_view name) { return Field(name).AsEscaped(); }

std::vector<Form> DeclareForms() {
  return {
      // ---- Addresses and what the scans find ----
      PlainText("ip_address", "IP address"),
      PlainText("mac_address", "MAC address"),
      PlainText("subnet", "Subnet"),
      Form("promiscuous", "Promiscuous mode", {Field("value").AsFlag()}),
      // Open ports are part of the evidence signature, protocols are not.
      OpenNumber("tcp_port", "Open TCP port", Field("port").Signed("tcp_port"), 65536),
      OpenNumber("udp_port", "Open UDP port", Field("port").Signed("udp_port"), 65536),
      OpenNumber("ip_protocol", "IP protocol", Field("protocol"), 256),
      // A service probe and its answer; technique, port and label say which.
      // A probe keeps 32 KiB of an answer, escaped at most 4 bytes a byte.
      Form("probe", "Probe answer",
           {Field("technique").AsParam().AsKey(), Field("port").AsParam().AsNumber().AsKey(),
            Field("request_label").AsParam().AsKey(), Field("request").AsParam().AsEscaped(),
            Field("response").AsEscaped()})
          .Repeating(1024)
          .FieldBytes(4 * 32 * 1024 + 64),
      Form("connected_switch", "Switch port",
           {Field("name").AsParam(), Field("ip_address").AsParam().AsKey(), Field("port").AsParam(),
            Field("vlan").AsParam().AsNumber()})
          .Repeating(64),
      Form("scan_status", "Scan", {Field("scan").AsParam().AsKey(), Field("value").AsFlag("completed pending")})
          .Repeating(64),
      Form("attribute", "Attribute", {Field("attribute").AsParam().AsKey(), Field("value").AsFlag()}).Repeating(64),
      PlainText("dns_name", "DNS name"),
      PlainText("netbios_name", "NetBIOS name"),
      Form("os_fingerprint", "OS fingerprint", {Field("value").AsEscaped()}).FieldBytes(65536),
      Form("os_match", "OS match",
           {Field("name"), Field("type"), Field("vendor"), Field("family"), Field("generation"),
            Field("accuracy").AsNumber()}),
      // ---- The user's word ----
      PlainText("actual_vendor", "Vendor (feedback)"),
      PlainText("actual_model", "Model (feedback)"),
      PlainText("actual_class", "Class (user's word)"),
      PlainText("classification_feedback", "Class (feedback)"),
      // ---- What devices say by themselves ----
      Form("dhcp", "DHCP request",
           {Said("vendor_class").Signed("dhcp.vendor"), Said("host_name"),
            Field("param_request_list").Signed("dhcp.options")})
          .AsIdentifying(),
      Form("discovery_proto", "CDP announcement",
           {Field("device_id"), Said("version").Signed("cdp.version", FirstLine),
            Field("platform").Signed("cdp.platform"), Field("local_port"), Field("remote_port"),
            Field("remote_vlan").AsNumber(), Field("capabilities").Signed("cdp.capabilities")})
          .FieldBytes(65536)
          .AsIdentifying(),
      // IEEE 802.1AB: what a device says of itself to its neighbours.
      Form("lldp", "LLDP announcement",
           {Said("chassis_id"), Said("port_id"), Said("system_name").Rules("host.name"),
            Said("system_description")
                .Rules("lldp.system_description snmp.sys_description")
                .Signed("lldp.description", FirstLine),
            Said("capabilities").Rules("lldp.capabilities").Signed("lldp.capabilities"), Said("management_address")})
          .FieldBytes(512)
          .AsIdentifying()
          .Reported("lldp"),
      // RFC 6762/6763: a service type announced or asked for, the instance
      // that offers it, its host, and the TXT keys that name a model.
      Form("mdns", "mDNS service",
           {Said("role").AsKey(), Said("service").AsKey().Rules("mdns.service").Signed("mdns.service"),
            Said("instance").AsKey().Rules("host.name"), Said("host").Rules("host.name"),
            Said("model").Rules("mdns.model").Signed("mdns.model"), Said("txt").Rules("mdns.txt")})
          .Repeating(32)
          .FieldBytes(256)
          .AsIdentifying()
          .Reported("mdns"),
      // SSDP (UPnP discovery): NOTIFY announcements, answers to searches, and
      // what a device searches for.
      Form("ssdp", "SSDP message",
           {Said("role").AsKey(), Said("server").Rules("ssdp.server").Signed("ssdp.server"),
            Said("target").AsKey().Rules("upnp.device_type"), Said("usn"), Said("location")})
          .Repeating(16)
          .FieldBytes(256)
          .AsIdentifying()
          .Reported("ssdp"),
      // The UPnP device description fetched from an SSDP LOCATION.
      Form("upnp", "UPnP description",
           {Said("device_type").Rules("upnp.device_type").Signed("upnp.device_type"),
            Said("friendly_name").Rules("host.name"),
            Said("manufacturer").Rules("upnp.manufacturer").Signed("upnp.manufacturer"),
            Said("model_name").Rules("upnp.model").Signed("upnp.model"), Said("model_number").Rules("upnp.model"),
            Said("model_description").Rules("upnp.model"), Said("location").AsKey()})
          .Repeating(8)
          .FieldBytes(256)
          .AsIdentifying()
          .Reported("upnp"),
      // A name the device looked up (DNS or mDNS question, TLS server name,
      // HTTP Host): its makers' services tell who made it.
      Form("looked_up_name", "Looked-up name", {Said("name").AsKey().Rules("dns.domain"), Said("source")})
          .Repeating(64)
          .FieldBytes(256)
          .AsIdentifying()
          .Reported("looked_up_names"),
      Form("http_user_agent", "HTTP User-Agent",
           {Said("value").AsKey().Rules("http.user_agent").Signed("http.user_agent")})
          .Repeating(8)
          .FieldBytes(512)
          .AsIdentifying()
          .Reported("http_user_agents"),
      // A TLS ClientHello's fingerprint: the hash of its canonical text
      // (version, cipher suites, extensions, groups, point formats).
      Form("tls_client", "TLS client",
           {Said("fingerprint").AsKey().Rules("tls.fingerprint").Signed("tls.fingerprint"),
            Said("text").Rules("tls.client")})
          .Repeating(8)
          .FieldBytes(1024)
          .AsIdentifying()
          .Reported("tls_clients"),
  };
}

}  // namespace

const std::vector<TEvidenceForm> &TEvidenceVocabulary::All() {
  static const std::vector<TEvidenceForm> Forms = DeclareForms();
  return Forms;
}

const TEvidenceForm *TEvidenceVocabulary::Find(std::string_view name) {
  static const std::unordered_map<std::string_view, const TEvidenceForm *> ByName = [] {
    std::unordered_map<std::string_view, const TEvidenceForm *> index;
    for (const TEvidenceForm &form : All())
      index.emplace(form.Name, &form);
    return index;
  }();
  const auto found = ByName.find(name);
  return found == ByName.end() ? nullptr : found->second;
}
