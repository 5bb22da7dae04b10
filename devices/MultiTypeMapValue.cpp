/*
 * Turns evidence values into text, compares them for identity, and converts them to and from
 * records of a declared evidence form. ToRecord dispatches on the held kind. Structured kinds fill
 * named fields through TRecordFiller, and simple kinds fill the form's first free field or its
 * Flag and Fixed fields. A string kept for a form of several fields is split on tabs by
 * FieldsFromText. FromRecord goes the other way, rebuilding the DHCP and discovery structures and
 * keeping any other record as it is.
 */
#include "devices/MultiTypeMapValue.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

// Kinds appear as numbers: reading a string as an integer raises "Evidence value of kind 3 read as
// kind 4".
void TMultiTypeMapValue::ThrowWrongKind(TKind wanted) const {
  throw std::runtime_error("Evidence value of kind " + std::to_string(Payload.index()) + " read as kind " +
                           std::to_string(wanted));
}

std::string TMultiTypeMapValue::ToString() const {
  switch (GetKind()) {
    case KIND_NONE: return "";
    case KIND_IP_ADDRESS: return GetIPAddress().ToString();
    case KIND_MAC_ADDRESS: return GetMacAddress().ToString();
    case KIND_STRING: return GetString();
    case KIND_INTEGER: return std::to_string(GetInteger());
    case KIND_BOOLEAN: return GetBoolean() ? "true" : "false";
    case KIND_PROBE: return GetProbe().ToString();
    case KIND_SWITCH: return GetSwitch().ToString();
    case KIND_ATTRIBUTE: return GetAttribute().ToString();
    case KIND_DHCP: return GetDHCP().ToString();
    case KIND_DISCOVERY_PROTO: return GetDiscoveryProto().ToString();
    case KIND_RECORD: return "{" + GetRecord().ToString() + "}";
  }
  return "";
}

bool TMultiTypeMapValue::operator==(const TMultiTypeMapValue &other) const {
  if (GetKind() != other.GetKind())
    return false;
  switch (GetKind()) {
    case KIND_NONE: return true;
    case KIND_IP_ADDRESS: return GetIPAddress() == other.GetIPAddress();
    case KIND_MAC_ADDRESS: return GetMacAddress() == other.GetMacAddress();
    case KIND_STRING: return GetString() == other.GetString();
    case KIND_INTEGER: return GetInteger() == other.GetInteger();
    case KIND_BOOLEAN: return GetBoolean() == other.GetBoolean();
    case KIND_PROBE: {
      const TProbeData &mine = GetProbe(), &theirs = other.GetProbe();
      // ScanId, request and response are ignored, so re-probing the same port with the same label
      // makes AddEvidenceLocked replace the older entry, answer included.
      return mine.Technique == theirs.Technique && mine.Label == theirs.Label && mine.Port == theirs.Port;
    }
    case KIND_SWITCH: return GetSwitch().IPAddress == other.GetSwitch().IPAddress;
    case KIND_ATTRIBUTE: return GetAttribute().Name == other.GetAttribute().Name;
    case KIND_DHCP:
    // Under a repeating name this means AddEvidenceLocked never finds a match, so each DHCP or
    // discovery value is added anew until the form's bound drops the oldest.
    case KIND_DISCOVERY_PROTO: return false;
    case KIND_RECORD: return GetRecord().SameIdentity(other.GetRecord());
  }
  return false;
}

namespace {

// Fills the record's fields from (field name, text) pairs; Flag and Fixed
// fields get their words.
class TRecordFiller {
 public:
  explicit TRecordFiller(const TEvidenceForm &form) : Record(form) {}
  // Names the form lacks are ignored, so one chain of calls fits forms that declare only some of
  // the fields.
  TRecordFiller &Text(std::string_view field, const std::string &text) {
    if (Record.GetForm().FieldIndex(field) != TEvidenceForm::npos)
      Record.Set(field, text);
    return *this;
  }
  TRecordFiller &Number(std::string_view field, int32_t number) { return Text(field, std::to_string(number)); }
  // Every Flag field gets the word for flag, every Fixed field its text.
  TRecordFiller &Flags(bool flag) {
    for (const TEvidenceField &field : Record.GetForm().Fields) {
      if (field.Type == TFieldType::Flag)
        Record.Set(field.Name, std::string(field.FlagWord(flag)));
      else if (field.Type == TFieldType::Fixed)
        Record.Set(field.Name, std::string(field.FixedText()));
    }
    return *this;
  }
  // The text in the form's first field that is neither Flag nor Fixed.
  TRecordFiller &First(const std::string &text) {
    for (const TEvidenceField &field : Record.GetForm().Fields)
      if (field.Type != TFieldType::Flag && field.Type != TFieldType::Fixed)
        return Text(field.Name, text);
    return *this;
  }
  // Moves the record out; each ToRecord branch calls this last, and the filler is not used
  // afterwards.
  TEvidenceRecord Take() { return std::move(Record); }

 private:
  TEvidenceRecord Record;
};

// Flag fields count as settable, so a form starting with a Flag returns Flag; a form of only Fixed
// fields returns Fixed.
TFieldType FirstSettableType(const TEvidenceForm &form) {
  for (const TEvidenceField &field : form.Fields)
    if (field.Type != TFieldType::Fixed)
      return field.Type;
  return TFieldType::Fixed;
}

// A text kept for a form of several fields holds their texts tab-separated,
// in the form's order (nmap's OS match); anything else is not such a text
// (the last field takes the rest, so a stray tab fails its number check).
std::optional<TEvidenceRecord> FieldsFromText(const TEvidenceForm &form, const std::string &text) {
  TEvidenceRecord record(form);
  size_t start = 0;
  for (size_t index = 0; index < form.Fields.size(); ++index) {
    // With three fields, "Linux\t5.x\t95" gives "Linux", "5.x" and "95", while "Linux\t95" finds
    // no second tab and yields nullopt.
    const size_t end = index + 1 == form.Fields.size() ? text.size() : text.find('\t', start);
    if (end == std::string::npos)
      return std::nullopt;
    std::string field = text.substr(start, end - start);
    const bool isNumber = form.Fields[index].Type == TFieldType::Number;
    // At most nine digits keeps the number within int32_t (999999999 at most); signs, spaces and
    // empty text are refused.
    if (isNumber && (field.empty() || field.size() > 9 || field.find_first_not_of("0123456789") != std::string::npos))
      return std::nullopt;
    record.Set(form.Fields[index].Name, std::move(field));
    start = end + 1;
  }
  return record;
}

}  // namespace

std::optional<TEvidenceRecord> TMultiTypeMapValue::ToRecord(const TEvidenceForm &form) const {
  TRecordFiller fill(form);
  switch (GetKind()) {
    case KIND_NONE: return std::nullopt;
    case KIND_IP_ADDRESS:
    case KIND_MAC_ADDRESS: return fill.First(ToString()).Take();
    case KIND_STRING:
      // Numbers and flags are kept as integers; a text in their place is
      // a value of the wrong kind.
      if (FirstSettableType(form) != TFieldType::Text)
        ThrowWrongKind(KIND_INTEGER);
      if (form.Fields.size() > 1)
        return FieldsFromText(form, GetString());
      return fill.First(GetString()).Take();
    case KIND_INTEGER: {
      // A flag held as 0 or 1 (promiscuous), or a number with fixed words
      // beside it (an open port).
      const bool isFlag = form.Fields.size() == 1 && form.Fields.front().Type == TFieldType::Flag;
      if (isFlag)
        return fill.Flags(GetInteger() != 0).Take();
      // For port 443, every Fixed field gets its text, every Flag its word for true, and the first
      // free field "443".
      return fill.Flags(true).First(std::to_string(GetInteger())).Take();
    }
    case KIND_BOOLEAN: return fill.Flags(GetBoolean()).Take();
    case KIND_PROBE: {
      const TProbeData &probe = GetProbe();
      return fill.Text("technique", probe.Technique)
          .Number("port", probe.Port)
          .Text("request_label", probe.Label)
          .Text("request", probe.Request)
          .Text("response", probe.Response)
          .Take();
    }
    case KIND_SWITCH: {
      const TSwitchData &data = GetSwitch();
      return fill.Text("name", data.Name)
          .Text("ip_address", data.IPAddress)
          .Text("port", data.Port)
          .Number("vlan", data.Vlan)
          .Take();
    }
    case KIND_ATTRIBUTE: return fill.Flags(GetAttribute().Value).First(GetAttribute().Name).Take();
    case KIND_DHCP: {
      const TDHCPData &data = GetDHCP();
      return fill.Text("vendor_class", data.VendorName)
          .Text("host_name", data.HostName)
          .Text("param_request_list", data.ParamRequestList)
          .Take();
    }
    case KIND_DISCOVERY_PROTO: {
      const TDiscoveryProtoData &data = GetDiscoveryProto();
      // Proto and SwitchIP have no field here and are left out of the record.
      return fill.Text("device_id", data.DeviceId)
          .Text("version", data.Version)
          .Text("platform", data.Platform)
          .Text("local_port", data.LocalPort)
          .Text("remote_port", data.RemotePort)
          .Number("remote_vlan", data.RemoteVlan)
          .Text("capabilities", data.Capabilities)
          .Take();
    }
    case KIND_RECORD:
      // Forms are compared by address, so only a record built on this same form object is
      // returned; any other form object yields nullopt.
      if (&GetRecord().GetForm() != &form)
        return std::nullopt;
      return GetRecord();
  }
  return std::nullopt;
}

// Only the names "dhcp" and "discovery_proto" are rebuilt as structs. A discovery record always
// comes back as CDP with a default SwitchIP, because the record carries neither.
TMultiTypeMapValue TMultiTypeMapValue::FromRecord(const TEvidenceRecord &record) {
  const std::string_view form = record.GetForm().Name;
  if (form == "dhcp")
    return TMultiTypeMapValue(
        TDHCPData{record.Get("vendor_class"), record.Get("host_name"), record.Get("param_request_list")});
  if (form == "discovery_proto") {
    TDiscoveryProtoData data;
    data.Proto = TDiscoveryProtoData::PROTO_CDP;
    data.DeviceId = record.Get("device_id");
    data.Version = record.Get("version");
    data.Platform = record.Get("platform");
    data.LocalPort = record.Get("local_port");
    data.RemotePort = record.Get("remote_port");
    // atoi yields 0 for text that does not start with a number, so a missing or garbled VLAN reads
    // as 0.
    data.RemoteVlan = atoi(record.Get("remote_vlan").c_str());
    data.Capabilities = record.Get("capabilities");
    return TMultiTypeMapValue(data);
  }
  return TMultiTypeMapValue(record);
}
