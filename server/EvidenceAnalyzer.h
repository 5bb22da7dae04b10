// Turns a device's evidence into observations, characteristic by
// characteristic, using the rule files of a knowledge base:
//   mac_address        IEEE registry (+ "mac.vendor" rules for class hints,
//                      "mac.module" rules for module makers' weaker blocks)
//   probe              SSH/FTP/telnet/rlogin banners, HTTP(S) headers, title
//                      and page, the media-player description page, SNMP
//                      sysDescr and sysName
//   dhcp               vendor class (Recog + Satori), host name, option 55 list
//   discovery_proto    CDP platform, version and capabilities
//   tcp_port/udp_port  "tcp.port"/"udp.port" rules per port (capped hints),
//                      "port.set" rules over all open ports together,
//                      "maker.port.set" rules over them and the address's maker
//   dns_name/netbios_name  "host.name" rules (a DNS name's first label)
//   os_fingerprint     TTL and TCP window hints ("os.hint" rules)
//   os_match           nmap's own OS match: device type, vendor, accuracy
//   actual_vendor/actual_model  the user's own word
//   every other form of the evidence vocabulary: each field that names rule
//                      families (lldp, mdns, ssdp, upnp, looked_up_name,
//                      http_user_agent, tls_client), its text through them;
//                      what a device asks for (role query or search) is not read
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "evidence/EvidenceForm.h"
#include "server/Evidence.h"
#include "server/KnowledgeBase.h"
#include "server/Observation.h"

class TEvidenceAnalyzer {
 public:
  explicit TEvidenceAnalyzer(const TKnowledgeBase &knowledge) : Knowledge(knowledge) {}

  std::vector<TObservation> Analyze(const TEvidence &evidence) const;

  // The canonical form of a vendor name ("Hewlett Packard Enterprise" -> "HP").
  std::string CanonicalVendor(const std::string &name) const;
  // The class the user named ("actual_class"), when the vocabulary knows it
  // (directly or as a kind it maps); else "".
  std::string FeedbackClass(const TEvidence &evidence) const;

 private:
  using TFormReader = void (TEvidenceAnalyzer::*)(const TCharacteristic &, std::vector<TObservation> &) const;
  static const std::unordered_map<std::string_view, TFormReader> &FormReaders();

  // A declared form's fields that name rule families, each text through
  // those rules; the clues are gathered apart and counted once each
  // (AddFieldClues).
  void AnalyzeFields(const TEvidenceForm &form, const TCharacteristic &item, std::vector<TObservation> &clues) const;
  static void AddFieldClues(const std::vector<TObservation> &clues, std::vector<TObservation> &out);
  void AnalyzeMac(const TCharacteristic &item, std::vector<TObservation> &out) const;
  void AnalyzeProbe(const TCharacteristic &item, std::vector<TObservation> &out) const;
  void AnalyzeHttp(const std::string &response, const std::string &label, std::vector<TObservation> &out) const;
  void AnalyzeDhcp(const TCharacteristic &item, std::vector<TObservation> &out) const;
  void AnalyzeDiscovery(const TCharacteristic &item, std::vector<TObservation> &out) const;
  void AnalyzePort(const TCharacteristic &item, std::set<int> &ports, std::vector<TObservation> &hints) const;
  void AddPortEvidence(const std::vector<TObservation> &hints, const std::set<int> &tcpPorts,
                       const std::set<int> &udpPorts, const std::string &maker, std::vector<TObservation> &out) const;
  void AnalyzeHostName(const std::string &name, bool fromDns, std::vector<TObservation> &out) const;
  void AnalyzeOsMatch(const TCharacteristic &item, std::vector<TObservation> &out) const;
  void AnalyzeDnsName(const TCharacteristic &item, std::vector<TObservation> &out) const;
  void AnalyzeNetbiosName(const TCharacteristic &item, std::vector<TObservation> &out) const;
  void AnalyzeOsFingerprint(const TCharacteristic &item, std::vector<TObservation> &out) const;
  void AnalyzeFingerprintText(const std::string &fingerprint, std::vector<TObservation> &out) const;
  void AnalyzeFeedback(const TEvidence &evidence, std::vector<TObservation> &out) const;

  // Runs the text through every rule file for the key; the first rule file
  // with a match speaks for the text, later ones only fill fields it left
  // open (one text is one piece of evidence, however many files know it).
  void MatchRules(const std::string &key, const std::string &text, double weight, std::vector<TObservation> &out) const;
  // Every matching rule of every file speaks (signatures of a whole).
  void MatchEveryRule(const std::string &key, const std::string &text, double weight,
                      std::vector<TObservation> &out) const;
  std::string AliasOrPlainVendor(const std::string &name) const;
  bool ObservationFromFields(const TRecogFields &fields, double weight, const std::string &source,
                             TObservation &observation) const;

  const TKnowledgeBase &Knowledge;
};
