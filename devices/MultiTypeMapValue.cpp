#include "devices/MultiTypeMapValue.h"

#include <stdexcept>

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
      return mine.Technique == theirs.Technique && mine.Label == theirs.Label && mine.Port == theirs.Port;
    }
    case KIND_SWITCH: return GetSwitch().IPAddress == other.GetSwitch().IPAddress;
    case KIND_ATTRIBUTE: return GetAttribute().Name == other.GetAttribute().Name;
    case KIND_DHCP:
    case KIND_DISCOVERY_PROTO: return false;
  }
  return false;
}
