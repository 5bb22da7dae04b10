#include "gui/SyntheticDevices.h"

#include <cstdio>

#include "base/TollardUtils.h"
#include "evidence/EvidenceRecord.h"
#include "net/IPAddress.h"
#include "net/MacAddress.h"

namespace {

TIPAddress DottedAddress(const std::string &text) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  return TIPAddress((a << 24) | (b << 16) | (c << 8) | d);
}

const char *const Vendors[] = {"Cisco", "HP", "Axis", "Ubiquiti", "Dell", "Synology", "Apple", "Polycom"};
const char *const Models[] = {"Catalyst 2960", "LaserJet 4250", "M3045-V",     "UniFi AP AC Lite",
                              "OptiPlex 7090", "DS920+",        "MacBook Pro", "VVX 410"};
const char *const Classes[] = {"switch", "printer", "camera", "wifi_ap", "workstation", "nas", "laptop", "voip_phone"};

}  // namespace

TSyntheticDevices::TSyntheticDevices(size_t count) {
  for (size_t index = 0; index < count; ++index) {
    TEntry entry;
    const uint32_t host = 1 + static_cast<uint32_t>(index);
    entry.IP = std::to_string(198) + "." + std::to_string(18 + (host >> 16)) + "." +
               std::to_string((host >> 8) & 0xFF) + "." + std::to_string(host & 0xFF);
    char mac[18];
    snprintf(mac, sizeof mac, "02:00:00:%02X:%02X:%02X", static_cast<unsigned>((host >> 16) & 0xFF),
             static_cast<unsigned>((host >> 8) & 0xFF), static_cast<unsigned>(host & 0xFF));
    entry.Mac = mac;
    // Indexes ending in 9 keep Score 0, so Add gives them no classification.
    if (index % 10 != 9) {  // one in ten not classified yet
      // Vendor, model and class cycle together every eight devices, and the score cycles from 40
      // to 99.
      const size_t kind = index % 8;
      entry.Vendor = Vendors[kind];
      entry.Model = Models[kind];
      entry.Class = Classes[kind];
      entry.Score = 40 + static_cast<int>(index % 60);
    }
    Add(entry);
  }
}

void TSyntheticDevices::Add(const TEntry &entry) {
  TNetworkDevice *device;
  const TIPAddress address = DottedAddress(entry.IP);
  // A device whose IP is not set is made from its MAC; Mac must then hold an address.
  if (address.IsSet())
    device = new TNetworkDevice(address, false);
  else
    device = new TNetworkDevice(TMacAddress(entry.Mac));
  // A device made from its IP also gets its MAC whenever one is given.
  if (!entry.Mac.empty())
    device->SetMacAddress(TMacAddress(entry.Mac));
  if (entry.Score > 0)
    device->AddClassification(
        TClassification(entry.Score, {{"vendor", entry.Vendor}, {"model", entry.Model}, {"class", entry.Class}}));
  Devices.AddDevice(device);
}

void TSyntheticDevices::Reclassify(size_t index, const std::string &vendor, const std::string &model,
                                   const std::string &className, int score) {
  // An index with no device (GetDevice gives null) leaves the table unchanged.
  TNetworkDevice *device = Devices.GetDevice(index);
  if (device == nullptr)
    return;
  // Every earlier classification is cleared, so the new one is the only one.
  device->ClearClassifications();
  device->AddClassification(TClassification(score, {{"vendor", vendor}, {"model", model}, {"class", className}}));
}

TEngineCalls TSyntheticDevices::Calls() {
  TEngineCalls calls;
  // Start, poll and shutdown do nothing and report success, so the window runs with no engine
  // behind it.
  calls.Main = [](int, char **) { return true; };
  calls.Poll = [] { return true; };
  calls.Shutdown = [] {};
  calls.DeviceCount = [this] { return Devices.GetDeviceCount(); };
  calls.Device = [this](size_t index) { return Devices.GetDevice(index); };
  calls.Detail = [](const TNetworkDevice &device) { return GetDeviceDetail(device); };
  calls.Evidence = [](const TNetworkDevice &device) { return device.GetEvidence(); };
  // Only DevicesFound follows the table; the other counts are fixed values for the display.
  calls.ScanStatus = [this] {
    TScanStatusCounts counts;
    counts.DevicesFound = Devices.GetDeviceCount();
    counts.AddressesScanned = 508;
    counts.ThreadsActive = 3;
    counts.PendingProbes = 17;
    return counts;
  };
  // Both kinds of feedback only raise the count that FeedbackSent reports.
  calls.SendFeedback = [this](TNetworkDevice *, const std::string &, const std::string &) { ++Feedbacks; };
  calls.SendCorrectFeedback = [this](TNetworkDevice *) { ++Feedbacks; };
  return calls;
}

std::vector<TSyntheticDevices::TEntry> TSyntheticDevices::OfficeNetwork() {
  return {
      {"198.18.1.1", "02:4B:56:00:01:01", "Cisco", "ISR 4321", "router", 92},
      {"198.18.1.10", "02:4B:56:00:01:0A", "HP", "LaserJet 4250", "printer", 88},
      {"198.18.1.11", "02:4B:56:00:01:0B", "Brother", "HL-L2350DW", "printer", 71},
      {"198.18.1.20", "02:4B:56:00:01:14", "Axis", "M3045-V", "camera", 83},
      {"198.18.1.21", "02:4B:56:00:01:15", "Ubiquiti", "UniFi AP AC Lite", "wifi_ap", 77},
      {"198.18.1.30", "02:4B:56:00:01:1E", "Synology", "DS920+", "nas", 90},
      {"198.18.1.40", "02:4B:56:00:01:28", "Dell", "OptiPlex 7090", "workstation", 64},
      {"198.18.1.41", "02:4B:56:00:01:29", "Apple", "MacBook Pro", "laptop", 58},
      {"198.18.1.50", "02:4B:56:00:01:32", "Polycom", "VVX 410", "voip_phone", 81},
      {"198.18.1.9", "02:4B:56:00:01:09", "Debian", "Linux server", "server", 66},
      {"198.18.1.60", "02:4B:56:00:01:3C", "", "", "", 0},
      {"198.18.2.5", "", "Microsoft", "Windows Server 2019", "server", 73},
      {"0.0.0.0", "02:4B:56:00:01:70", "", "", "", 0},
  };
}

namespace {

// A linear search on the address's string form. The first match wins; the result is null when no
// device has that address.
TNetworkDevice *DeviceAt(TDeviceManager &devices, const std::string &ip) {
  for (size_t index = 0; index < devices.GetDeviceCount(); ++index)
    if (TNetworkDevice *device = devices.GetDevice(index); device && device->GetIPAddress().ToString() == ip)
      return device;
  return nullptr;
}

// A record of form from (field, raw text) pairs; escaped fields get the
// engine's escaped form, as the decoders give them.
void Say(TNetworkDevice &device, const char *form, std::vector<std::pair<const char *, std::string>> fields) {
  TEvidenceRecord record(form);
  for (auto &[field, text] : fields) {
    // A field the form does not know (npos) is stored as given, without escaping.
    const size_t index = record.GetForm().FieldIndex(field);
    const bool escaped = index != TEvidenceForm::npos && record.GetForm().Fields[index].Escaped;
    record.Set(field, escaped ? EscapeString(text) : text);
  }
  // The record is stored as evidence under its form name, so each call adds one more record of
  // that form.
  device.AddEvidence(form, TMultiTypeMapValue::FromRecord(record));
}

}  // namespace

void TSyntheticDevices::AddOfficeEvidence() {
  // If the office network has not been added, there is no camera and nothing is added for it.
  if (TNetworkDevice *camera = DeviceAt(Devices, "198.18.1.20")) {
    Say(*camera, "dhcp",
        {{"vendor_class", "AXIS"}, {"host_name", "axis-m3045"}, {"param_request_list", "1,3,6,12,15,28,42"}});
    Say(*camera, "mdns",
        {{"role", "announced"},
         {"service", "_axis-video._tcp.local"},
         {"instance", "AXIS M3045-V - ACCC8E\x1b[2J"},
         {"host", "axis-accc8e.local"},
         {"model", "M3045-V"},
         {"txt", "macaddress=ACCC8E123456"}});
    Say(*camera, "mdns", {{"role", "announced"}, {"service", "_http._tcp.local"}, {"instance", "AXIS M3045-V"}});
    Say(*camera, "ssdp",
        {{"role", "notify"},
         {"server", "Linux/4.14, UPnP/1.0, Axis/1.0"},
         {"target", "urn:axis-com:service:BasicService:1"},
         {"usn", "uuid:Upnp-BasicDevice-1_0-ACCC8E123456"},
         {"location", "http://198.18.1.20:49152/rootdesc1.xml"}});
    Say(*camera, "upnp",
        {{"device_type", "urn:schemas-upnp-org:device:Basic:1"},
         {"friendly_name", "AXIS M3045-V - ACCC8E123456"},
         {"manufacturer", "AXIS"},
         {"model_name", "AXIS M3045-V"},
         {"model_number", "M3045-V"},
         {"location", "http://198.18.1.20:49152/rootdesc1.xml"}});
    Say(*camera, "lldp",
        {{"chassis_id", "ac:cc:8e:12:34:56"},
         {"port_id", "eth0"},
         {"system_name", "axis-accc8e"},
         {"system_description", "AXIS M3045-V Network Camera 10.12.114"},
         {"capabilities", "station"},
         {"management_address", "198.18.1.20"}});
    Say(*camera, "looked_up_name", {{"name", "axis.com"}, {"source", "dns"}});
    Say(*camera, "looked_up_name", {{"name", "axiscam.net"}, {"source", "tls"}});
    Say(*camera, "http_user_agent", {{"value", "AXIS/10.12 (Linux) libcurl/7.83"}});
    Say(*camera, "tls_client",
        {{"fingerprint", "7d1c2e0b5a6f4e3d"}, {"text", "771,4865-4866-4867,0-10-11-13-43-51,29-23-24,0"}});
    // The open ports are those of the camera's web, secure web and streaming services.
    for (int port : {80, 443, 554})
      camera->AddOpenTCPPort(port);
    camera->AddStringEvidence("dns_name", "axis-accc8e.office.test");
  }
  if (TNetworkDevice *printer = DeviceAt(Devices, "198.18.1.10")) {
    Say(*printer, "mdns",
        {{"role", "announced"},
         {"service", "_ipp._tcp.local"},
         {"instance", "HP LaserJet 4250"},
         {"model", "HP LaserJet 4250"},
         {"txt", "ty=HP LaserJet 4250"}});
    printer->AddOpenTCPPort(9100);
    TProbeData banner;
    banner.Technique = "tcp";
    banner.Label = "pjl_info";
    banner.Port = 9100;
    // Request and response are stored escaped, since both hold carriage returns, line feeds and a
    // form feed.
    banner.Request = EscapeString("@PJL INFO ID\r\n");
    banner.Response = EscapeString("@PJL INFO ID\r\n\"HP LaserJet 4250\"\r\n\f");
    printer->AddProbe(banner);
  }
}
