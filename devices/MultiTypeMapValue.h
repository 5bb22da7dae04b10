// One evidence value: a tagged value of one of twelve kinds (0 to 11). The
// kind numbers are fixed because they are the positions of the payload types
// in the variant below. Copying copies the payload. Kind 11 is a record of a
// declared evidence form (the evidence devices announce by themselves);
// every kind turns into such a record for those who send or list it field by
// field (ToRecord).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "net/IPAddress.h"
#include "net/MacAddress.h"
#include "devices/EvidenceData.h"
#include "evidence/EvidenceRecord.h"

class TMultiTypeMapValue {
 public:
  enum TKind : int {
    KIND_NONE = 0,
    KIND_IP_ADDRESS = 1,
    KIND_MAC_ADDRESS = 2,
    KIND_STRING = 3,
    KIND_INTEGER = 4,
    KIND_BOOLEAN = 5,
    KIND_PROBE = 6,
    KIND_SWITCH = 7,
    KIND_ATTRIBUTE = 8,
    KIND_DHCP = 9,
    KIND_DISCOVERY_PROTO = 10,
    KIND_RECORD = 11,
  };

  TMultiTypeMapValue() = default;  // kind 0
  explicit TMultiTypeMapValue(const TIPAddress &address) : Payload(address) {}
  explicit TMultiTypeMapValue(const TMacAddress &mac) : Payload(mac) {}
  explicit TMultiTypeMapValue(const std::string &text) : Payload(text) {}
  // Without this a string literal would silently become a boolean.
  explicit TMultiTypeMapValue(const char *text) : Payload(std::string(text)) {}
  explicit TMultiTypeMapValue(int32_t number) : Payload(number) {}
  explicit TMultiTypeMapValue(bool flag) : Payload(flag) {}
  explicit TMultiTypeMapValue(const TProbeData &probe) : Payload(probe) {}
  explicit TMultiTypeMapValue(const TSwitchData &data) : Payload(data) {}
  explicit TMultiTypeMapValue(const TAttributeData &attribute) : Payload(attribute) {}
  explicit TMultiTypeMapValue(const TDHCPData &dhcp) : Payload(dhcp) {}
  explicit TMultiTypeMapValue(const TDiscoveryProtoData &data) : Payload(data) {}
  explicit TMultiTypeMapValue(const TEvidenceRecord &record) : Payload(record) {}

  TKind GetKind() const { return static_cast<TKind>(Payload.index()); }

  // Payload access; asking for a kind the value does not hold raises
  // "Evidence value of kind <k> read as kind <wanted>".
  const TIPAddress &GetIPAddress() const { return Get<TIPAddress, KIND_IP_ADDRESS>(); }
  const TMacAddress &GetMacAddress() const { return Get<TMacAddress, KIND_MAC_ADDRESS>(); }
  const std::string &GetString() const { return Get<std::string, KIND_STRING>(); }
  int32_t GetInteger() const { return Get<int32_t, KIND_INTEGER>(); }
  bool GetBoolean() const { return Get<bool, KIND_BOOLEAN>(); }
  const TProbeData &GetProbe() const { return Get<TProbeData, KIND_PROBE>(); }
  TProbeData &GetProbe() { return const_cast<TProbeData &>(std::as_const(*this).GetProbe()); }
  const TSwitchData &GetSwitch() const { return Get<TSwitchData, KIND_SWITCH>(); }
  const TAttributeData &GetAttribute() const { return Get<TAttributeData, KIND_ATTRIBUTE>(); }
  const TDHCPData &GetDHCP() const { return Get<TDHCPData, KIND_DHCP>(); }
  const TDiscoveryProtoData &GetDiscoveryProto() const { return Get<TDiscoveryProtoData, KIND_DISCOVERY_PROTO>(); }
  const TEvidenceRecord &GetRecord() const { return Get<TEvidenceRecord, KIND_RECORD>(); }

  // The value a record is kept as: the structure of its form when the engine
  // has one ("dhcp", "discovery_proto"), else the record itself.
  static TMultiTypeMapValue FromRecord(const TEvidenceRecord &record);

  // The value as the fields of form (the form of the name it is kept
  // under), in the form's order; nullopt when the value has nothing to
  // give for that form (a kind the form cannot hold).
  std::optional<TEvidenceRecord> ToRecord(const TEvidenceForm &form) const;

  // The text shown in evidence listings and sent as the value of simple kinds.
  std::string ToString() const;

  // Evidence identity, used to decide whether a new value replaces a stored
  // one of the same name: probes match on technique, label and port; switch
  // ports on the switch address; attributes on their name alone; DHCP and
  // discovery records never match (not even themselves); records match on
  // their form's key fields (TEvidenceRecord::SameIdentity); values of
  // different kinds never match.
  bool operator==(const TMultiTypeMapValue &other) const;

 private:
  template <typename PayloadType, TKind kind>
  const PayloadType &Get() const {
    if (Payload.index() != kind)
      ThrowWrongKind(kind);
    return *std::get_if<kind>(&Payload);
  }
  [[noreturn]] void ThrowWrongKind(TKind wanted) const;

  std::variant<std::monostate, TIPAddress, TMacAddress, std::string, int32_t, bool, TProbeData, TSwitchData,
               TAttributeData, TDHCPData, TDiscoveryProtoData, TEvidenceRecord>
      Payload;
};
