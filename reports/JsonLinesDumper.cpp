#include "reports/JsonLinesDumper.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/TollardUtils.h"
#include "devices/DeviceManager.h"
#include "devices/NetworkDevice.h"
#include "evidence/EvidenceVocabulary.h"

namespace {

std::string TimeText(time_t when) {
  struct tm parts {};
  gmtime_r(&when, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string NumberList(const std::set<int32_t> &numbers) {
  std::string list = "[";
  for (int32_t number : numbers) {
    if (list.size() > 1)
      list += ',';
    list += std::to_string(number);
  }
  return list + "]";
}

std::string StringList(const std::vector<std::string> &texts) {
  std::string list = "[";
  for (const std::string &text : texts) {
    if (list.size() > 1)
      list += ',';
    list += TJsonLinesDumper::Quote(text);
  }
  return list + "]";
}

std::string Classifications(const TNetworkDevice &device) {
  std::string list = "[";
  const size_t count = device.GetClassificationCount();
  for (size_t index = 0; index < count; ++index) {
    TClassification classification;
    try {
      classification = device.GetClassification(index);
    } catch (const std::out_of_range &) {
      break;  // cleared meanwhile by a new answer
    }
    if (list.size() > 1)
      list += ',';
    list += "{\"score\":" + std::to_string(classification.Score);
    for (const auto &[name, value] : classification.Attributes)
      list += "," + TJsonLinesDumper::Quote(name) + ":" + TJsonLinesDumper::Quote(value);
    list += "}";
  }
  return list + "]";
}

// A record's fields that are not empty, as a JSON object; escaped client
// texts are written as the bytes they stand for.
std::string RecordObject(const TEvidenceRecord &record) {
  std::string object = "{";
  const TEvidenceForm &form = record.GetForm();
  for (size_t index = 0; index < form.Fields.size(); ++index) {
    const std::string &text = record.GetTexts()[index];
    if (text.empty())
      continue;
    if (object.size() > 1)
      object += ',';
    const std::string shown = form.Fields[index].Escaped ? UnescapedText(text) : text;
    object += TJsonLinesDumper::Quote(std::string(form.Fields[index].Name)) + ":" + TJsonLinesDumper::Quote(shown);
  }
  return object + "}";
}

// Every form the vocabulary lists in the report on its own, under its key:
// ",\"mdns\":[{...},...]" for the forms the device has values of.
std::string ReportedForms(const TNetworkDevice::TEvidenceList &evidence) {
  std::string lists;
  for (const TEvidenceForm &form : TEvidenceVocabulary::All()) {
    if (form.ReportKey.empty())
      continue;
    std::string list;
    for (const auto &[name, value] : evidence) {
      if (name != form.Name)
        continue;
      const std::optional<TEvidenceRecord> record = value.ToRecord(form);
      if (!record)
        continue;
      list += (list.empty() ? "" : ",") + RecordObject(*record);
    }
    lists += "," + TJsonLinesDumper::Quote(std::string(form.ReportKey)) + ":[" + list + "]";
  }
  return lists;
}

}  // namespace

std::string TJsonLinesDumper::Quote(const std::string &text) {
  std::string quoted = "\"";
  for (size_t index = 0; index < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[index]);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else if (c >= 0x80) {
      const size_t length = Utf8SequenceLength(text, index);
      // The C1 controls (U+0080..U+009F) are escaped as C0 ones are: a
      // terminal showing the report may act on them.
      const bool c1Control = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[index + 1]) <= 0x9F;
      if (c1Control) {
        char escape[8];
        snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(text[index + 1]));
        quoted += escape;
        index += 2;
        continue;
      }
      if (length == 0) {
        char escape[8];
        snprintf(escape, sizeof escape, "\\u%04x", c);
        quoted += escape;
      } else {
        quoted.append(text, index, length);
        index += length;
        continue;
      }
    } else {
      quoted += static_cast<char>(c);
    }
    ++index;
  }
  return quoted + "\"";
}

std::string TJsonLinesDumper::DeviceLine(const TNetworkDevice &device) {
  std::set<int32_t> tcpPorts, udpPorts;
  std::vector<std::string> dnsNames, netbiosNames, dhcpHostNames, dhcpVendors;
  std::map<std::string, int> evidenceCounts;
  int scansDone = 0;
  const TNetworkDevice::TEvidenceList evidenceList = device.GetEvidence();
  for (const auto &[name, value] : evidenceList) {
    ++evidenceCounts[name];
    if (name == "tcp_port" && value.GetKind() == TMultiTypeMapValue::KIND_INTEGER)
      tcpPorts.insert(value.GetInteger());
    else if (name == "udp_port" && value.GetKind() == TMultiTypeMapValue::KIND_INTEGER)
      udpPorts.insert(value.GetInteger());
    else if (name == "dns_name" && value.GetKind() == TMultiTypeMapValue::KIND_STRING)
      dnsNames.push_back(value.GetString());
    else if (name == "netbios_name" && value.GetKind() == TMultiTypeMapValue::KIND_STRING)
      netbiosNames.push_back(value.GetString());
    else if (name == "dhcp" && value.GetKind() == TMultiTypeMapValue::KIND_DHCP) {
      if (!value.GetDHCP().HostName.empty())
        dhcpHostNames.push_back(value.GetDHCP().HostName);
      if (!value.GetDHCP().VendorName.empty())
        dhcpVendors.push_back(value.GetDHCP().VendorName);
    } else if (name == "scan_status" && value.GetKind() == TMultiTypeMapValue::KIND_ATTRIBUTE &&
               value.GetAttribute().Value) {
      ++scansDone;
    }
  }
  std::string evidence = "{";
  for (const auto &[name, count] : evidenceCounts) {
    if (evidence.size() > 1)
      evidence += ',';
    evidence += Quote(name) + ":" + std::to_string(count);
  }
  evidence += "}";

  const TIPAddress ip = device.GetIPAddress();
  const TMacAddress mac = device.GetMacAddress();
  std::string line = "{";
  line += "\"ip\":" + (ip.IsSet() ? Quote(ip.ToString()) : std::string("null"));
  line += ",\"mac\":" + (mac.IsSet() ? Quote(mac.ToString()) : std::string("null"));
  line += ",\"local\":" + std::string(device.IsLocal() ? "true" : "false");
  line += ",\"dns_names\":" + StringList(dnsNames);
  line += ",\"netbios_names\":" + StringList(netbiosNames);
  line += ",\"dhcp_host_names\":" + StringList(dhcpHostNames);
  line += ",\"dhcp_vendor_classes\":" + StringList(dhcpVendors);
  line += ",\"tcp_ports\":" + NumberList(tcpPorts);
  line += ",\"udp_ports\":" + NumberList(udpPorts);
  line += ReportedForms(evidenceList);
  line += ",\"scans\":{\"done\":" + std::to_string(scansDone) +
          ",\"pending\":" + std::to_string(device.GetPendingScanCount()) + "}";
  line += ",\"evidence\":" + evidence;
  line += ",\"classifications\":" + Classifications(device);
  line += ",\"first_seen\":" + Quote(TimeText(device.GetFirstSeen()));
  line += ",\"last_seen\":" + Quote(TimeText(device.GetLastSeen()));
  return line + "}";
}

void TJsonLinesDumper::Dump(const TDeviceManager &devices) {
  TReportFile file = OpenReportFile("devices.jsonl");
  if (!file)
    return;
  for (size_t index = 0; index < devices.GetDeviceCount(); ++index)
    if (const TNetworkDevice *device = devices.GetDevice(index))
      fprintf(file.get(), "%s\n", DeviceLine(*device).c_str());
}
