#include "classify/EvidenceRequest.h"

#include <cstdio>
#include <stdexcept>

#include "devices/OsMatch.h"
#include "soap/PairArray.h"

namespace {

const char *TrueFalse(bool value) { return value ? "true" : "false"; }

std::string Decimal(int32_t number) { return std::to_string(number); }

// Names whose only pair is "value" holding the evidence as text.
// The OS fingerprint is text like the names: without its value the service
// would get the characteristic and nothing the nmap scan found.
bool IsPlainText(const std::string &name) {
  return name == "dns_name" || name == "netbios_name" || name == "actual_vendor" || name == "actual_model" ||
         name == "classification_feedback" || name == "subnet" || name == "os_fingerprint";
}

template <class Item>
Item **NewPointerTable(struct soap *soap, int capacity) {
  auto **table = static_cast<Item **>(soap_malloc(soap, sizeof(Item *) * static_cast<size_t>(capacity)));
  if (table == nullptr)
    throw std::runtime_error("Out of memory building the classification request");
  return table;
}

}  // namespace

TEvidenceRequest::TEvidenceRequest(struct soap *soap) : Soap(soap), Evidence(nullptr) {
  if (Soap == nullptr)
    throw std::runtime_error("SOAP struct not initialized");
  Evidence = soap_new_EvidenceGathered(Soap);
  if (Evidence == nullptr)
    throw std::runtime_error("Out of memory building the classification request");
  Evidence->__ptr = NewPointerTable<kv__CharacteristicValue>(Soap, MaxCharacteristics);
  Evidence->__size = 0;
}

kv__CharacteristicValue *TEvidenceRequest::AddCharacteristic(const std::string &name) {
  if (Evidence->__size >= MaxCharacteristics)
    throw std::runtime_error("Maximum characteristic count exceeded\n");
  kv__CharacteristicValue *item = soap_new_kv__CharacteristicValue(Soap);
  if (item == nullptr)
    throw std::runtime_error("Out of memory building the classification request");
  item->Characteristic = name;
  Evidence->__ptr[Evidence->__size++] = item;
  return item;
}

void TEvidenceRequest::AddParam(kv__CharacteristicValue *item, const std::string &key, const std::string &text) {
  AddPair(item->Params, key, text);
}

void TEvidenceRequest::AddValue(kv__CharacteristicValue *item, const std::string &key, const std::string &text) {
  AddPair(item->Values, key, text);
}

void TEvidenceRequest::AddPair(MapArray *&list, const std::string &key, const std::string &text) {
  if (list == nullptr) {
    list = NewEmptyPairArray(Soap, MaxPairs);
    if (list == nullptr)
      throw std::runtime_error("Out of memory building the classification request");
  }
  if (list->__size >= MaxPairs)
    throw std::runtime_error("Maximum map count exceeded\n");
  if (!AppendPair(Soap, list, key, text))
    throw std::runtime_error("Out of memory building the classification request");
}

void TEvidenceRequest::AddEvidence(const std::string &name, const TMultiTypeMapValue &value) {
  kv__CharacteristicValue *item = AddCharacteristic(name);
  if (name == "ip_address") {
    AddValue(item, "value", value.GetIPAddress().ToString());
  } else if (name == "mac_address") {
    AddValue(item, "value", value.GetMacAddress().ToString());
  } else if (name == "promiscuous") {
    AddValue(item, "value", TrueFalse(value.GetInteger() == 1));
  } else if (name == "tcp_port" || name == "udp_port") {
    AddOpenPort(item, "port", value);
  } else if (name == "ip_protocol") {
    AddOpenPort(item, "protocol", value);
  } else if (name == "probe") {
    AddProbe(item, value.GetProbe());
  } else if (name == "connected_switch") {
    AddSwitch(item, value.GetSwitch());
  } else if (IsPlainText(name)) {
    AddValue(item, "value", value.GetString());
  } else if (name == "scan_status") {
    AddParam(item, "scan", value.GetAttribute().Name);
    AddValue(item, "value", value.GetAttribute().Value ? "completed" : "pending");
  } else if (name == "dhcp") {
    AddDHCP(item, value.GetDHCP());
  } else if (name == "attribute") {
    AddParam(item, "attribute", value.GetAttribute().Name);
    AddValue(item, "value", TrueFalse(value.GetAttribute().Value));
  } else if (name == "discovery_proto") {
    AddDiscoveryProto(item, value.GetDiscoveryProto());
  } else if (name == "os_match") {
    AddOsMatch(item, value.GetString());
  } else {
    printf("Unhandled characteristic: %s\n", name.c_str());
    fflush(stdout);
  }
}

void TEvidenceRequest::AddOpenPort(kv__CharacteristicValue *item, const char *key, const TMultiTypeMapValue &value) {
  AddParam(item, key, Decimal(value.GetInteger()));
  AddValue(item, "value", "open");
}

void TEvidenceRequest::AddProbe(kv__CharacteristicValue *item, const TProbeData &probe) {
  // The scan id only matters inside the engine.
  AddParam(item, "technique", probe.Technique);
  AddParam(item, "port", Decimal(probe.Port));
  AddParam(item, "request_label", probe.Label);
  AddParam(item, "request", probe.Request);
  AddValue(item, "response", probe.Response);
}

void TEvidenceRequest::AddSwitch(kv__CharacteristicValue *item, const TSwitchData &data) {
  AddParam(item, "name", data.Name);
  AddParam(item, "ip_address", data.IPAddress);
  AddParam(item, "port", data.Port);
  AddParam(item, "vlan", Decimal(data.Vlan));
}

void TEvidenceRequest::AddDHCP(kv__CharacteristicValue *item, const TDHCPData &data) {
  AddValue(item, "vendor_class", data.VendorName);
  AddValue(item, "host_name", data.HostName);
  AddValue(item, "param_request_list", data.ParamRequestList);
}

void TEvidenceRequest::AddOsMatch(kv__CharacteristicValue *item, const std::string &text) {
  // nmap's own OS match as named pairs. A service that does not know the
  // characteristic passes over it like any other name it does not use.
  const auto match = TOsMatch::FromText(text);
  if (!match)
    return;
  AddValue(item, "name", match->Name);
  AddValue(item, "type", match->Type);
  AddValue(item, "vendor", match->Vendor);
  AddValue(item, "family", match->Family);
  AddValue(item, "generation", match->Generation);
  AddValue(item, "accuracy", Decimal(match->Accuracy));
}

void TEvidenceRequest::AddDiscoveryProto(kv__CharacteristicValue *item, const TDiscoveryProtoData &data) {
  // Which protocol announced it, and from which switch address, stay local.
  AddValue(item, "device_id", data.DeviceId);
  AddValue(item, "version", data.Version);
  AddValue(item, "platform", data.Platform);
  AddValue(item, "local_port", data.LocalPort);
  AddValue(item, "remote_port", data.RemotePort);
  AddValue(item, "remote_vlan", Decimal(data.RemoteVlan));
  AddValue(item, "capabilities", data.Capabilities);
}
