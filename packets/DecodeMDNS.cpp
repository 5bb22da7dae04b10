#include "packets/DecodeMDNS.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packets/DNSMessage.h"
#include "packets/FindingTexts.h"

namespace {

constexpr size_t MaxFindings = 16;
// Bounds of the reading: a message of 9000 bytes (RFC 6762 17) holds far
// fewer records of the kinds read here.
constexpr size_t MaxQuestionsRead = 64;
constexpr size_t MaxRecordsRead = 256;
// TXT strings kept per instance, and the bytes of them joined: more than the
// form keeps, so the cut is the form's.
constexpr size_t MaxTexts = 64;
constexpr size_t MaxTextBytes = 512;

// The TXT keys (RFC 6763 6.4: compared without case) that name a model, in
// the order they are preferred: HomeKit and AirPlay, then printers (IPP
// Everywhere, Bonjour printing).
const std::string_view ModelKeys[] = {"md", "model", "ty", "am", "usb_mdl", "product", "mdl"};

constexpr std::string_view EnumerationService = "_services._dns-sd._udp";

// A DNS-SD name taken apart: [instance.]_service._proto.domain.
struct TServiceName {
  std::string Service;   // "_ipp._tcp" in lower case, or EnumerationService
  std::string Instance;  // the labels before the service type, as sent; "" for a service type
};

bool IsProtocolLabel(const std::string &label) {
  return EqualsIgnoringCase(label, "_tcp") || EqualsIgnoringCase(label, "_udp");
}

// The service type is the last "_proto" label and the "_service" label
// before it; the labels before those are the instance, except in a subtype
// ("_printer._sub._http._tcp"), which names the service type only.
std::optional<TServiceName> ServiceNameOf(const TDNSName &name) {
  for (size_t proto = name.size(); proto-- > 1;) {
    const std::string &service = name[proto - 1];
    if (!IsProtocolLabel(name[proto]) || service.empty() || service[0] != '_')
      continue;
    TServiceName parts;
    parts.Service = LowerAscii(service) + "." + LowerAscii(name[proto]);
    const size_t instanceLabels = proto - 1;
    if (instanceLabels == 1 && parts.Service == "_dns-sd._udp" && EqualsIgnoringCase(name[0], "_services")) {
      parts.Service = EnumerationService;
      return parts;
    }
    if (instanceLabels > 0 && EqualsIgnoringCase(name[instanceLabels - 1], "_sub"))
      return parts;
    for (size_t label = 0; label < instanceLabels; ++label)
      parts.Instance += (label == 0 ? "" : ".") + name[label];
    return parts;
  }
  return std::nullopt;
}

// A host name as the device gave it, without the ".local" of mDNS.
std::string HostText(TDNSName name) {
  if (!name.empty() && EqualsIgnoringCase(name.back(), "local"))
    name.pop_back();
  return TDNSMessage::NameText(name);
}

// What a response says of one service instance.
struct TInstance {
  std::string Service;
  std::string Instance;
  std::string Host;
  std::vector<std::string> Texts;
  size_t TextBytes = 0;
};

class TAnnouncement {
 public:
  void Read(const TDNSRecord &record);
  void Write(TFrameFindings &out) const;

 private:
  TInstance *Find(const TServiceName &name);
  void ReadPointer(const TDNSRecord &record);
  void AddHost(const TDNSName &name);

  std::vector<TInstance> Instances;
  std::vector<std::string> Hosts;  // of A and AAAA records, distinct
};

TInstance *TAnnouncement::Find(const TServiceName &name) {
  for (TInstance &instance : Instances)
    if (instance.Service == name.Service && EqualsIgnoringCase(instance.Instance, name.Instance))
      return &instance;
  if (Instances.size() >= MaxFindings)
    return nullptr;
  Instances.push_back(TInstance{name.Service, name.Instance, "", {}, 0});
  return &Instances.back();
}

// A PTR from a service type to an instance, or from the enumeration name to
// a service type; reverse-mapping PTRs (in-addr.arpa) name no service.
void TAnnouncement::ReadPointer(const TDNSRecord &record) {
  const std::optional<TServiceName> owner = ServiceNameOf(record.Name);
  const std::optional<TServiceName> target = ServiceNameOf(record.Target);
  if (!owner || !target || !owner->Instance.empty())
    return;
  if (owner->Service == EnumerationService) {
    if (target->Instance.empty())
      Find(TServiceName{target->Service, ""});
  } else if (!target->Instance.empty()) {
    Find(*target);
  }
}

void TAnnouncement::AddHost(const TDNSName &name) {
  const std::string host = HostText(name);
  if (host.empty())
    return;
  for (const std::string &known : Hosts)
    if (EqualsIgnoringCase(known, host))
      return;
  Hosts.push_back(host);
}

void TAnnouncement::Read(const TDNSRecord &record) {
  switch (record.Type) {
    case TDNSMessage::TypePTR: ReadPointer(record); return;
    case TDNSMessage::TypeA:
    case TDNSMessage::TypeAAAA: AddHost(record.Name); return;
    case TDNSMessage::TypeSRV:
    case TDNSMessage::TypeTXT: break;
    default: return;
  }
  const std::optional<TServiceName> owner = ServiceNameOf(record.Name);
  if (!owner || owner->Instance.empty())
    return;
  TInstance *instance = Find(*owner);
  if (instance == nullptr)
    return;
  if (record.Type == TDNSMessage::TypeSRV) {
    if (!record.Target.empty())
      instance->Host = HostText(record.Target);
    return;
  }
  for (const std::string &text : record.Texts) {
    if (text.empty() || instance->Texts.size() >= MaxTexts || instance->TextBytes + text.size() > MaxTextBytes)
      continue;
    instance->TextBytes += text.size();
    instance->Texts.push_back(text);
  }
}

// The position in Texts of the TXT string that names a model, or npos.
size_t ModelText(const std::vector<std::string> &texts) {
  for (std::string_view key : ModelKeys) {
    for (size_t index = 0; index < texts.size(); ++index) {
      const size_t equals = texts[index].find('=');
      if (equals != std::string::npos && equals + 1 < texts[index].size() &&
          EqualsIgnoringCase(std::string_view(texts[index]).substr(0, equals), key))
        return index;
    }
  }
  return std::string::npos;
}

TEvidenceRecord ServiceRecord(std::string_view role, std::string_view service) {
  TEvidenceRecord record("mdns");
  record.Set("role", SaidText(role));
  record.Set("service", SaidText(service));
  return record;
}

void TAnnouncement::Write(TFrameFindings &out) const {
  for (const TInstance &instance : Instances) {
    TEvidenceRecord record = ServiceRecord("announce", instance.Service);
    record.Set("instance", SaidText(instance.Instance));
    if (!instance.Host.empty())
      record.Set("host", SaidText(instance.Host));
    else if (!instance.Instance.empty() && Hosts.size() == 1)
      record.Set("host", SaidText(Hosts.front()));
    const size_t model = ModelText(instance.Texts);
    std::string others;
    for (size_t index = 0; index < instance.Texts.size(); ++index) {
      if (index == model)
        continue;
      others += (others.empty() ? "" : "; ") + instance.Texts[index];
    }
    if (model != std::string::npos)
      record.Set("model", SaidText(instance.Texts[model]));
    record.Set("txt", SaidText(others));
    out.emplace_back(std::move(record));
  }
  if (Instances.empty() && !Hosts.empty()) {
    TEvidenceRecord record = ServiceRecord("announce", "");
    record.Set("host", SaidText(Hosts.front()));
    out.emplace_back(std::move(record));
  }
}

void DecodeQuery(const TDNSMessage &message, TFrameFindings &out) {
  std::vector<std::string> services;
  for (const TDNSQuestion &question : message.GetQuestions()) {
    const std::optional<TServiceName> name = ServiceNameOf(question.Name);
    if (!name || services.size() >= MaxFindings)
      continue;
    bool known = false;
    for (const std::string &service : services)
      known = known || service == name->Service;
    if (known)
      continue;
    services.push_back(name->Service);
    out.emplace_back(ServiceRecord("query", name->Service));
  }
}

}  // namespace

void DecodeMDNS(const uint8_t *bytes, size_t length, TFrameFindings &out) {
  TDNSMessage header(bytes, length, 0, 0);
  if (!header.HasHeader())
    return;
  if (!header.IsResponse()) {
    DecodeQuery(TDNSMessage(bytes, length, MaxQuestionsRead, 0), out);
    return;
  }
  const TDNSMessage message(bytes, length, 0, MaxRecordsRead);
  TAnnouncement announcement;
  for (const TDNSRecord &record : message.GetRecords())
    announcement.Read(record);
  announcement.Write(out);
}
