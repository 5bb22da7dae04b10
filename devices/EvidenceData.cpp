/*
 * Builds the one-line text forms of the evidence payload structs, each as name:value pairs joined
 * by commas.
 */
#include "devices/EvidenceData.h"

std::string TProbeData::ToString() const {
  // Request and response go between quotes as they are held, in their escaped form.
  return Technique + "(label:" + Label + ", scan_id:" + std::to_string(ScanId) + ", port:" + std::to_string(Port) +
         ", request:\"" + Request + "\", response:\"" + Response + "\")";
}

std::string TSwitchData::ToString() const {
  return "name:" + Name + ", ip_address:" + IPAddress + ", port:" + Port + ", vlan:" + std::to_string(Vlan);
}

std::string TAttributeData::ToString() const { return Name + ": " + (Value ? "true" : "false"); }

std::string TDHCPData::ToString() const {
  return "vendor_name:" + VendorName + ", host_name:" + HostName + ", param_request_list:" + ParamRequestList;
}

std::string TDiscoveryProtoData::ProtoName() const {
  // Any Proto other than 0 or 1 shows as "unknown" rather than failing.
  switch (Proto) {
    case PROTO_CDP: return "CDP";
    case PROTO_FDP: return "FDP";
    default: return "unknown";
  }
}

std::string TDiscoveryProtoData::ToString() const {
  // The switch address comes from TIPAddress::ToString, and RemoteVlan is printed as plain
  // decimal.
  return "proto:" + ProtoName() + ", switch_ip:" + SwitchIP.ToString() + ", device_id:" + DeviceId +
         ", version:" + Version + ", platform:" + Platform + ", local_port:" + LocalPort +
         ", remote_port:" + RemotePort + ", remote_vlan:" + std::to_string(RemoteVlan) +
         ", capabilities:" + Capabilities;
}
