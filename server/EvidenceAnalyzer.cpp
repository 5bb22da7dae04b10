#include "server/EvidenceAnalyzer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <tuple>

#include "evidence/EvidenceVocabulary.h"
#include "server/BannerText.h"
#include "server/CandidateScorer.h"
#include "server/EscapedText.h"
#include "server/TextHelpers.h"

namespace {

// Trust in each kind of input before a rule's own certainty is applied. A
// platform string or SNMP sysDescr is written by the vendor about the device
// itself; a server header can belong to an embedded web server used by many;
// open ports and TTLs are hints only.
const std::map<std::string, double> InputWeights = {
    {"cdp.platform", 0.9},
    {"media_player.description", 0.9},
    {"snmp.sys_description", 0.8},
    {"dhcp_vendor_class", 0.7},
    {"cdp.version", 0.6},
    {"ftp.banner", 0.6},
    {"telnet.banner", 0.6},
    {"http_header.server", 0.6},
    {"http_header.wwwauth", 0.6},
    {"html_title", 0.6},
    {"http.body", 0.6},
    {"ssh.banner", 0.5},
    {"mac.vendor", 0.45},
    {"host.name", 0.45},
    {"snmp.sys_name", 0.4},
    {"http_header.cookie", 0.35},
    {"http_header.x-powered-by", 0.3},
    {"port.set", 0.55},
    {"maker.port.set", 0.7},  // two clues at once: more than the ports alone
    {"dhcp.option55", 0.4},
    {"os.match", 0.5},
    {"tcp.port", 0.3},
    {"udp.port", 0.3},
    {"os.hint", 0.2},
    // What devices announce by themselves: a model text or a description
    // document is the maker's word about the device; a server string or a
    // service type is shared by a product line; the names a device looks up
    // and its client stacks say who made it more than what it is.
    {"lldp.system_description", 0.8},
    {"lldp.capabilities", 0.4},
    {"mdns.model", 0.8},
    {"mdns.service", 0.5},
    {"upnp.model", 0.8},
    {"upnp.manufacturer", 0.7},
    {"upnp.device_type", 0.5},
    {"ssdp.server", 0.6},
    {"dns.domain", 0.55},
    {"http.user_agent", 0.6},
    {"tls.fingerprint", 0.4},
    {"tls.client", 0.3},
};

// The most a single open port can say, whatever its rule's certainty.
constexpr double SinglePortCap = 0.2;

// Makers of radio modules and network chips ("mac.module" rules) sell them
// to device makers: their address block names whose module is inside, a
// weaker vendor clue than a maker's own block, so that a device's own name
// or announcement names its maker.
constexpr double ModuleMakerShare = 0.7;

double InputWeight(const std::string &key) {
  const auto found = InputWeights.find(key);
  return found == InputWeights.end() ? 0.5 : found->second;
}

// Makers of operating systems and server software: their name in an OS or
// service field says little about who built the hardware.
bool IsSoftwareVendor(const std::string &vendor) {
  static const std::array<const char *, 17> software = {
      "Microsoft", "Canonical", "Ubuntu", "Debian", "Red Hat", "Linux",  "FreeBSD", "OpenBSD", "NetBSD",
      "Google",    "Apache",    "nginx",  "GNU",    "Samba",   "Oracle", "SUSE",    "Proxmox"};
  return std::any_of(software.begin(), software.end(), [&](const char *name) { return vendor == name; });
}

// What a device asks for (an mDNS question, an SSDP search) is what it
// wants to use, not what it is: a phone looking for Cast receivers is none.
bool IsQuestion(const TCharacteristic &item) {
  const std::string role = Trim(item.ValueOr("role"));
  return role == "query" || role == "search";
}

std::string FirstLine(const std::string &text) {
  const std::string trimmed = Trim(text);
  return trimmed.substr(0, trimmed.find_first_of("\r\n"));
}

std::string Field(const TRecogFields &fields, const char *name) {
  const auto found = fields.find(name);
  return found == fields.end() ? "" : Trim(found->second);
}

double Certainty(const TRecogFields &fields) {
  for (const char *name : {"hw.certainty", "os.certainty"}) {
    const std::string value = Field(fields, name);
    if (!value.empty()) {
      try {
        return std::clamp(std::stod(value), 0.0, 1.0);
      } catch (const std::exception &) {
      }
    }
  }
  return 1.0;
}

struct THttpAnswer {
  std::map<std::string, std::vector<std::string>> Headers;  // lower-case name
  std::string Body;
};

// A captured HTTP answer: status line, headers, body (cut short or not).
THttpAnswer ParseHttp(const std::string &response) {
  THttpAnswer answer;
  size_t headerEnd = response.find("\r\n\r\n");
  size_t bodyStart = headerEnd == std::string::npos ? std::string::npos : headerEnd + 4;
  if (headerEnd == std::string::npos) {
    headerEnd = response.find("\n\n");
    bodyStart = headerEnd == std::string::npos ? response.size() : headerEnd + 2;
  }
  const std::string head = response.substr(0, std::min(headerEnd, response.size()));
  size_t start = head.find('\n');
  while (start != std::string::npos && start < head.size()) {
    const size_t end = head.find('\n', start + 1);
    const std::string line = head.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    const size_t colon = line.find(':');
    if (colon != std::string::npos)
      answer.Headers[Lower(Trim(line.substr(0, colon)))].push_back(Trim(line.substr(colon + 1)));
    start = end;
  }
  if (bodyStart < response.size())
    answer.Body = response.substr(bodyStart);
  return answer;
}

// The page title with its white space runs made single spaces.
std::string HtmlTitle(const std::string &body) {
  const size_t limit = std::min<size_t>(body.size(), 16384);  // titles live near the top
  for (size_t at = body.find('<'); at != std::string::npos && at < limit; at = body.find('<', at + 1)) {
    if (!StartsWithNoCase(body, at, "<title"))
      continue;
    const size_t open = body.find('>', at);
    const size_t close = open == std::string::npos ? open : body.find('<', open);
    if (close == std::string::npos)
      return "";
    std::string text;
    for (char c : Trim(body.substr(open + 1, close - open - 1))) {
      const bool space = std::isspace(static_cast<unsigned char>(c));
      if (!(space && !text.empty() && text.back() == ' '))
        text += space ? ' ' : c;
    }
    return text;
  }
  return "";
}

// "Acme Networks, Inc." -> "Acme Networks": drops legal forms at the end.
std::string WithoutLegalForm(std::string name) {
  static const char *const forms[] = {"incorporated", "corporation", "company", "limited", "corp", "inc", "ltd", "llc",
                                      "gmbh",         "co",          "ag",      "ab",      "as",   "sa",  "bv",  "b.v",
                                      "oy",           "kg",          "plc",     "srl",     "spa",  "pty", "nv",  "s.a"};
  for (bool changed = true; changed;) {
    changed = false;
    while (!name.empty() && (name.back() == '.' || name.back() == ',' || name.back() == ' '))
      name.pop_back();
    const size_t space = name.find_last_of(" ,");
    if (space == std::string::npos)
      break;
    const std::string last = Lower(name.substr(space + 1));
    for (const char *form : forms)
      if (last == form) {
        name.erase(space);
        changed = true;
        break;
      }
  }
  return name;
}

// CDP capability text: names ("CDP_CAP_ROUTER,CDP_CAP_SWITCH") or "0x%.8X".
unsigned CdpCapabilityBits(const std::string &text) {
  if (text.starts_with("0x")) {
    try {
      return static_cast<unsigned>(std::stoul(text.substr(2), nullptr, 16));
    } catch (const std::exception &) {
      return 0;
    }
  }
  static const std::array<std::pair<const char *, unsigned>, 7> names = {{{"CDP_CAP_ROUTER", 0x01},
                                                                          {"CDP_CAP_TRANSPARENT_BRIDGE", 0x02},
                                                                          {"CDP_CAP_SOURCE_BRIDGE", 0x04},
                                                                          {"CDP_CAP_SWITCH", 0x08},
                                                                          {"CDP_CAP_HOST", 0x10},
                                                                          {"CDP_CAP_IGMP", 0x20},
                                                                          {"CDP_CAP_REPEATER", 0x40}}};
  unsigned bits = 0;
  for (const auto &[name, bit] : names)
    if (text.find(name) != std::string::npos)
      bits |= bit;
  return bits;
}

}  // namespace

// The forms whose reading needs more than their fields' rule families: each
// has its own reader. Every other declared form is read field by field
// (AnalyzeFields); a characteristic no form declares is passed over.
const std::unordered_map<std::string_view, TEvidenceAnalyzer::TFormReader> &TEvidenceAnalyzer::FormReaders() {
  static const std::unordered_map<std::string_view, TFormReader> Readers = {
      {"mac_address", &TEvidenceAnalyzer::AnalyzeMac},
      {"probe", &TEvidenceAnalyzer::AnalyzeProbe},
      {"dhcp", &TEvidenceAnalyzer::AnalyzeDhcp},
      {"discovery_proto", &TEvidenceAnalyzer::AnalyzeDiscovery},
      {"dns_name", &TEvidenceAnalyzer::AnalyzeDnsName},
      {"netbios_name", &TEvidenceAnalyzer::AnalyzeNetbiosName},
      {"os_fingerprint", &TEvidenceAnalyzer::AnalyzeOsFingerprint},
      {"os_match", &TEvidenceAnalyzer::AnalyzeOsMatch},
  };
  return Readers;
}

std::vector<TObservation> TEvidenceAnalyzer::Analyze(const TEvidence &evidence) const {
  std::vector<TObservation> out, portHints, fieldClues;
  std::set<int> tcpPorts, udpPorts;
  for (const auto &item : evidence.GetItems()) {
    if (item.Name == "tcp_port" || item.Name == "udp_port") {
      AnalyzePort(item, item.Name == "tcp_port" ? tcpPorts : udpPorts, portHints);
      continue;
    }
    const auto reader = FormReaders().find(item.Name);
    if (reader != FormReaders().end())
      (this->*(reader->second))(item, out);
    else if (const TEvidenceForm *form = TEvidenceVocabulary::Find(item.Name); form && !IsQuestion(item))
      AnalyzeFields(*form, item, fieldClues);
  }
  AddFieldClues(fieldClues, out);
  // The address block's maker, for the port sets that only mean something
  // on one maker's boxes.
  std::string maker;
  for (const auto &o : out)
    if (o.Source == "mac.vendor" && !o.Vendor.empty()) {
      maker = o.Vendor;
      break;
    }
  AddPortEvidence(portHints, tcpPorts, udpPorts, maker, out);
  AnalyzeFeedback(evidence, out);
  return out;
}

void TEvidenceAnalyzer::AnalyzeFields(const TEvidenceForm &form, const TCharacteristic &item,
                                      std::vector<TObservation> &clues) const {
  for (const TEvidenceField &field : form.Fields) {
    if (field.RuleKeys.empty())
      continue;
    const auto &pairs = field.Role == TFieldRole::Param ? item.Params : item.Values;
    for (const auto &[key, sent] : pairs) {
      if (key != field.Name)
        continue;
      const std::string text = Trim(field.Escaped ? UnescapeText(sent) : sent);
      if (text.empty())
        continue;
      for (const std::string_view ruleKey : field.RuleKeyList()) {
        if (ruleKey == "host.name")
          AnalyzeHostName(text, true, clues);
        else
          MatchRules(std::string(ruleKey), text, InputWeight(std::string(ruleKey)), clues);
      }
    }
  }
}

void TEvidenceAnalyzer::AddFieldClues(const std::vector<TObservation> &clues, std::vector<TObservation> &out) {
  // A device repeats itself: thirty names of one maker's cloud, or the same
  // model in every service it announces, are one clue each, not thirty
  // agreeing ones. Each distinct answer of a rule family counts once, at its
  // strongest.
  std::map<std::tuple<std::string, std::string, std::string, std::string>, double> strongest;
  for (const auto &clue : clues) {
    double &weight = strongest[{clue.Source, clue.Vendor, clue.Model, clue.Class}];
    weight = std::max(weight, clue.Weight);
  }
  for (const auto &[key, weight] : strongest)
    out.push_back({std::get<1>(key), std::get<2>(key), std::get<3>(key), weight, std::get<0>(key)});
}

void TEvidenceAnalyzer::AnalyzeDnsName(const TCharacteristic &item, std::vector<TObservation> &out) const {
  AnalyzeHostName(UnescapeText(item.ValueOr("value")), true, out);
}

void TEvidenceAnalyzer::AnalyzeNetbiosName(const TCharacteristic &item, std::vector<TObservation> &out) const {
  AnalyzeHostName(UnescapeText(item.ValueOr("value")), false, out);
}

void TEvidenceAnalyzer::AnalyzeOsFingerprint(const TCharacteristic &item, std::vector<TObservation> &out) const {
  AnalyzeFingerprintText(UnescapeText(item.ValueOr("value")), out);
}

void TEvidenceAnalyzer::AnalyzePort(const TCharacteristic &item, std::set<int> &ports,
                                    std::vector<TObservation> &hints) const {
  const std::string text = Trim(item.ParamOr("port"));
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return;
  const int port = std::stoi(text);
  if (port == 0 || port > 65535 || !ports.insert(port).second)
    return;
  const std::string key = item.Name == "tcp_port" ? "tcp.port" : "udp.port";
  MatchRules(key, text, InputWeight(key), hints);
}

void TEvidenceAnalyzer::AddPortEvidence(const std::vector<TObservation> &hints, const std::set<int> &tcpPorts,
                                        const std::set<int> &udpPorts, const std::string &maker,
                                        std::vector<TObservation> &out) const {
  // Single open ports are hints only: many kinds of device run a web server
  // or a print spooler. Each distinct hint counts once, at its strongest,
  // however many ports repeat it, and never above the cap: the port-set
  // signature of a family ("port.set" rules over all open ports together)
  // carries the weight when several ports agree.
  std::map<std::tuple<std::string, std::string, std::string>, double> strongest;
  for (const auto &hint : hints) {
    double &weight = strongest[{hint.Vendor, hint.Model, hint.Class}];
    weight = std::max(weight, std::min(hint.Weight, SinglePortCap));
  }
  for (const auto &[key, weight] : strongest)
    out.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), weight, TCandidateScorer::SinglePortSource});
  if (tcpPorts.empty() && udpPorts.empty())
    return;
  // " tcp/22 tcp/80 udp/161 ": every port between spaces, so that a rule
  // can ask for " tcp/9100 " without matching 19100.
  std::string portSet = " ";
  for (int port : tcpPorts)
    portSet += "tcp/" + std::to_string(port) + " ";
  for (int port : udpPorts)
    portSet += "udp/" + std::to_string(port) + " ";
  MatchEveryRule("port.set", portSet, InputWeight("port.set"), out);
  // "HP: tcp/22 tcp/23 ": ports whose meaning depends on whose box shows
  // them (telnet beside SSH is a switch's management on one maker's boxes,
  // a router's or a printer's on another's).
  if (!maker.empty())
    MatchEveryRule("maker.port.set", maker + ":" + portSet, InputWeight("maker.port.set"), out);
}

void TEvidenceAnalyzer::AnalyzeHostName(const std::string &name, bool fromDns, std::vector<TObservation> &out) const {
  const std::string trimmed = Trim(name);
  // Without a PTR record the engine reports the address itself as the name.
  if (trimmed.empty() || trimmed.find_first_not_of("0123456789.") == std::string::npos ||
      trimmed.find(':') != std::string::npos)
    return;
  // A DNS name's first label is the one the owner or the maker chose; the
  // rest is the site's domain.
  const std::string label = fromDns ? trimmed.substr(0, trimmed.find('.')) : trimmed;
  const size_t before = out.size();
  MatchRules("host.name", label, InputWeight("host.name"), out);
  if (out.size() == before && label != trimmed)
    MatchRules("host.name", trimmed, InputWeight("host.name"), out);
}

void TEvidenceAnalyzer::AnalyzeOsMatch(const TCharacteristic &item, std::vector<TObservation> &out) const {
  // nmap's own best OS match: device type, vendor, family and its accuracy.
  // "general purpose" says nothing about the kind of box (cameras and NAS
  // run Linux too), and an OS maker is not the hardware's maker.
  double accuracy = 0;
  try {
    accuracy = std::clamp(std::stod(item.ValueOr("accuracy")), 0.0, 100.0) / 100.0;
  } catch (const std::exception &) {
    return;
  }
  const std::string type = Trim(item.ValueOr("type"));
  const std::string family = Trim(item.ValueOr("family"));
  TObservation observation;
  observation.Source = "os.match";
  observation.Weight = InputWeight("os.match") * accuracy * accuracy;
  if (Lower(type) != "general purpose")
    observation.Class = Knowledge.GetClasses().ClassOf(type).value_or("");
  else if (Lower(family) == "windows" || Lower(family) == "mac os x" || Lower(family) == "macos") {
    observation.Class = Knowledge.GetClasses().ClassOf(family).value_or("");
    observation.Weight *= 0.5;  // desktop systems, but servers run them too
  }
  const std::string vendor = CanonicalVendor(item.ValueOr("vendor"));
  if (!IsSoftwareVendor(vendor) && Lower(vendor) != "linux" && !observation.Class.empty())
    observation.Vendor = vendor;
  if (!observation.Class.empty())
    out.push_back(observation);
}

void TEvidenceAnalyzer::AnalyzeMac(const TCharacteristic &item, std::vector<TObservation> &out) const {
  const auto organisation = Knowledge.GetRegistry().Lookup(item.ValueOr("value"));
  if (!organisation)
    return;
  // The registry names who bought the address block: the vendor, at moderate
  // trust (laptops carry their network chip maker's addresses). Makers that
  // build mostly one kind of device also hint at the class ("mac.vendor"
  // rules); the hint stands apart so that the address is counted once as a
  // vendor clue.
  const double weight = InputWeight("mac.vendor");
  const auto &modules = Knowledge.For("mac.module");
  const bool moduleMaker = std::any_of(modules.begin(), modules.end(),
                                       [&](const TRecogDatabase *database) { return database->Match(*organisation); });
  out.push_back(
      {CanonicalVendor(*organisation), "", "", moduleMaker ? weight * ModuleMakerShare : weight, "mac.vendor"});
  std::vector<TObservation> hints;
  MatchRules("mac.vendor", *organisation, weight, hints);
  for (auto &hint : hints) {
    if (hint.Class.empty())
      continue;
    hint.Vendor.clear();
    hint.Model.clear();
    out.push_back(hint);
  }
}

void TEvidenceAnalyzer::AnalyzeProbe(const TCharacteristic &item, std::vector<TObservation> &out) const {
  const std::string response = UnescapeText(item.ValueOr("response"));
  if (Trim(response).empty())
    return;
  const std::string technique = item.ParamOr("technique");
  const std::string label = item.ParamOr("request_label");
  const std::string port = item.ParamOr("port");
  if (label == "ssl_hello")
    return;  // a raw TLS answer: binary, and the HTTPS probe sees the server anyway
  if (technique == "snmp") {
    const std::string key = label == "snmp_sysname" ? "snmp.sys_name" : "snmp.sys_description";
    MatchRules(key, Trim(response), InputWeight(key), out);
    return;
  }
  if (response.starts_with("HTTP/")) {
    AnalyzeHttp(response, label, out);
    return;
  }
  if (response.starts_with("SSH-") || port == "22") {
    const std::string banner = TBannerText::WithoutSshPrefix(FirstLine(response));
    MatchRules("ssh.banner", banner, InputWeight("ssh.banner"), out);
    return;
  }
  if (port == "21" || response.starts_with("220")) {
    MatchRules("ftp.banner", TBannerText::WithoutFtpCode(FirstLine(response)), InputWeight("ftp.banner"), out);
    return;
  }
  if (technique == "telnet") {
    const std::string banner = Trim(response);
    const double weight = InputWeight("telnet.banner");
    MatchRules("telnet.banner", banner, weight, out);
    MatchRules("telnet_banners", banner, weight, out);
    if (port == "513")
      MatchRules("rsh_resp", banner, weight, out);
  }
}

void TEvidenceAnalyzer::AnalyzeHttp(const std::string &response, const std::string &label,
                                    std::vector<TObservation> &out) const {
  const THttpAnswer answer = ParseHttp(response);
  const std::pair<const char *, const char *> headerKeys[] = {{"server", "http_header.server"},
                                                              {"www-authenticate", "http_header.wwwauth"},
                                                              {"set-cookie", "http_header.cookie"},
                                                              {"x-powered-by", "http_header.x-powered-by"}};
  for (const auto &[header, key] : headerKeys) {
    const auto found = answer.Headers.find(header);
    if (found != answer.Headers.end())
      for (const auto &value : found->second)
        MatchRules(key, value, InputWeight(key), out);
  }
  const std::string title = HtmlTitle(answer.Body);
  if (!title.empty())
    MatchRules("html_title", title, InputWeight("html_title"), out);
  const std::string bodyKey = label == "http_sonos_url" ? "media_player.description" : "http.body";
  if (!answer.Body.empty())
    MatchRules(bodyKey, answer.Body.substr(0, 65536), InputWeight(bodyKey), out);
}

void TEvidenceAnalyzer::AnalyzeDhcp(const TCharacteristic &item, std::vector<TObservation> &out) const {
  const std::string vendorClass = UnescapeText(item.ValueOr("vendor_class"));
  const std::string hostName = UnescapeText(item.ValueOr("host_name"));
  const std::string options = item.ValueOr("param_request_list");
  if (!vendorClass.empty())
    MatchRules("dhcp_vendor_class", vendorClass, InputWeight("dhcp_vendor_class"), out);
  if (!hostName.empty())
    MatchRules("host.name", hostName, InputWeight("host.name"), out);
  // The option list's family (the DHCP client of Windows, Apple's systems,
  // Android): a hint about the system, written "1,3,6,15" as sent.
  if (!Trim(options).empty())
    MatchRules("dhcp.option55", Trim(options), InputWeight("dhcp.option55"), out);
  const auto matches = Knowledge.GetDhcp().Match(options, vendorClass);
  if (matches.empty())
    return;
  // Many devices share an option list; several equally good fingerprints
  // split the trust between them, and those that say the same thing are
  // one piece of evidence, not several agreeing ones.
  const auto &best = matches.front();
  const double weight =
      ((best.ByVendorCode ? 0.45 : 0) + (best.ByOption55 ? 0.3 : 0)) / static_cast<double>(matches.size());
  std::map<std::pair<std::string, std::string>, double> shares;  // (vendor, class) -> weight
  for (const auto &match : matches) {
    const auto &fingerprint = *match.Fingerprint;
    std::string vendor = CanonicalVendor(fingerprint.DeviceVendor);
    std::string deviceClass = Knowledge.GetClasses().ClassOf(fingerprint.DeviceType).value_or("");
    if (deviceClass.empty())
      deviceClass = Knowledge.GetClasses().ClassOf(fingerprint.OsClass).value_or("");
    if (IsSoftwareVendor(vendor))
      vendor.clear();
    if (!vendor.empty() || !deviceClass.empty())
      shares[{vendor, deviceClass}] += weight;
  }
  for (const auto &[answer, share] : shares)
    out.push_back({answer.first, "", answer.second, share, "dhcp.satori"});
}

void TEvidenceAnalyzer::AnalyzeDiscovery(const TCharacteristic &item, std::vector<TObservation> &out) const {
  const std::string platform = Trim(item.ValueOr("platform"));
  const std::string version = UnescapeText(item.ValueOr("version"));
  if (!platform.empty())
    MatchRules("cdp.platform", platform, InputWeight("cdp.platform"), out);
  if (!Trim(version).empty()) {
    MatchRules("cdp.version", Trim(version), InputWeight("cdp.version"), out);
    // CDP carries the same software text as SNMP's sysDescr.
    MatchRules("snmp.sys_description", Trim(version), InputWeight("cdp.version"), out);
  }
  const unsigned bits = CdpCapabilityBits(item.ValueOr("capabilities"));
  // 0x80: phone (not among the named bits, so only in the hex form).
  const std::pair<unsigned, std::pair<const char *, double>> capabilityClasses[] = {
      {0x80, {"voip_phone", 0.6}}, {0x08, {"switch", 0.5}}, {0x02, {"ap", 0.4}}, {0x01, {"router", 0.35}}};
  for (const auto &[bit, entry] : capabilityClasses) {
    if (bits & bit) {
      out.push_back({"", "", entry.first, entry.second, "cdp.capabilities"});
      break;  // the most telling capability only: a switch also routes
    }
  }
}

void TEvidenceAnalyzer::AnalyzeFingerprintText(const std::string &fingerprint, std::vector<TObservation> &out) const {
  // TCP/IP fingerprint lines such as "T1(R=Y%DF=Y%T=40%...)" and
  // "WIN(W1=FAF0%...)": the initial TTL rounded up to 32/64/128/255, and the
  // first window size, make a hint text for the "os.hint" rules.
  std::string hint;
  const std::string ttl = TBannerText::HexField(fingerprint, "T=", 2, true);
  const std::string window = TBannerText::HexField(fingerprint, "W1=", 4, false);
  if (!ttl.empty()) {
    const int value = std::stoi(ttl, nullptr, 16);
    const int initial = value <= 32 ? 32 : value <= 64 ? 64 : value <= 128 ? 128 : 255;
    hint += "ttl=" + std::to_string(initial);
  }
  if (!window.empty())
    hint += (hint.empty() ? "" : " ") + std::string("win=") + window;
  if (!hint.empty())
    MatchRules("os.hint", hint, InputWeight("os.hint"), out);
}

void TEvidenceAnalyzer::AnalyzeFeedback(const TEvidence &evidence, std::vector<TObservation> &out) const {
  const std::string vendor = Trim(evidence.SingleValue("actual_vendor").value_or(""));
  const std::string model = Trim(evidence.SingleValue("actual_model").value_or(""));
  const std::string deviceClass = FeedbackClass(evidence);
  if (vendor.empty() && model.empty() && deviceClass.empty())
    return;
  // The user's own statement about this very device outweighs every rule.
  out.push_back({CanonicalVendor(vendor), model, deviceClass, 1.0, "feedback"});
}

std::string TEvidenceAnalyzer::FeedbackClass(const TEvidence &evidence) const {
  // A class the vocabulary does not know (or a kind it maps) says nothing.
  return Knowledge.GetClasses().ClassOf(evidence.SingleValue("actual_class").value_or("")).value_or("");
}

void TEvidenceAnalyzer::MatchRules(const std::string &key, const std::string &text, double weight,
                                   std::vector<TObservation> &out) const {
  if (text.empty())
    return;
  TObservation merged;
  bool found = false;
  const TRecogSubject subject(text);
  for (const TRecogDatabase *database : Knowledge.For(key)) {
    // Generic rules (a bare "login:" prompt) say nothing about the device:
    // the first fingerprint that does is the one that counts.
    const auto &fingerprints = database->GetFingerprints();
    for (size_t index = 0; index < fingerprints.size(); ++index) {
      if (!database->MayMatch(index, subject))
        continue;
      const auto &fingerprint = fingerprints[index];
      const auto fields = fingerprint->Match(subject);
      TObservation observation;
      if (!fields || !ObservationFromFields(*fields, weight * fingerprint->GetCertainty(), key, observation))
        continue;
      if (!found) {
        merged = observation;
        found = true;
      } else {
        if (merged.Vendor.empty())
          merged.Vendor = observation.Vendor;
        if (merged.Model.empty() && (merged.Vendor == observation.Vendor || observation.Vendor.empty()))
          merged.Model = observation.Model;
        if (merged.Class.empty())
          merged.Class = observation.Class;
      }
      break;
    }
  }
  if (found)
    out.push_back(merged);
}

void TEvidenceAnalyzer::MatchEveryRule(const std::string &key, const std::string &text, double weight,
                                       std::vector<TObservation> &out) const {
  // Signatures that describe a whole (port sets): every one that fits
  // speaks, so a box showing two families' ports shows the conflict.
  const TRecogSubject subject(text);
  for (const TRecogDatabase *database : Knowledge.For(key))
    for (size_t index = 0; index < database->GetFingerprints().size(); ++index) {
      if (!database->MayMatch(index, subject))
        continue;
      const auto &fingerprint = database->GetFingerprints()[index];
      const auto fields = fingerprint->Match(subject);
      TObservation observation;
      if (fields && ObservationFromFields(*fields, weight * fingerprint->GetCertainty(), key, observation))
        out.push_back(observation);
    }
}

bool TEvidenceAnalyzer::ObservationFromFields(const TRecogFields &fields, double weight, const std::string &source,
                                              TObservation &observation) const {
  const auto &classes = Knowledge.GetClasses();
  observation.Source = source;
  observation.Weight = weight * Certainty(fields);
  std::string hardwareVendor = Field(fields, "hw.vendor");
  std::string osVendor = Field(fields, "os.vendor");
  observation.Model = Field(fields, "hw.product");
  if (observation.Model.empty())
    observation.Model = Field(fields, "hw.model");
  for (const char *name : {"hw.device", "os.device", "service.device"}) {
    if (auto mapped = classes.ClassOf(Field(fields, name))) {
      observation.Class = *mapped;
      break;
    }
  }
  if (observation.Class.empty())
    observation.Class = classes.ClassOf(Field(fields, "os.family")).value_or("");
  if (!hardwareVendor.empty()) {
    observation.Vendor = CanonicalVendor(hardwareVendor);
  } else if (!osVendor.empty()) {
    observation.Vendor = CanonicalVendor(osVendor);
    // A general-purpose OS names its maker, not the machine's.
    if (IsSoftwareVendor(observation.Vendor)) {
      observation.Vendor.clear();
      observation.Weight *= 0.5;
    }
  }
  return !observation.Vendor.empty() || !observation.Class.empty() || !observation.Model.empty();
}

std::string TEvidenceAnalyzer::CanonicalVendor(const std::string &name) const {
  const std::string trimmed = Trim(name);
  if (trimmed.empty())
    return "";
  TTextMemo &known = Knowledge.GetCanonicalVendors();
  if (auto vendor = known.Find(trimmed))
    return *vendor;
  const std::string vendor = AliasOrPlainVendor(trimmed);
  known.Remember(trimmed, vendor);
  return vendor;
}

std::string TEvidenceAnalyzer::AliasOrPlainVendor(const std::string &name) const {
  for (const TRecogDatabase *database : Knowledge.For("vendor.alias"))
    if (auto match = database->Match(name)) {
      const std::string vendor = Field(match->Fields, "hw.vendor");
      if (!vendor.empty())
        return vendor;
    }
  // Without an alias rule: drop the legal form.
  const std::string vendor = WithoutLegalForm(name);
  return vendor.empty() ? name : vendor;
}
