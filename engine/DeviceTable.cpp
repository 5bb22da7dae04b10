#include "engine/DeviceTable.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/TollardUtils.h"
#include "devices/DeviceManager.h"
#include "devices/NetworkDevice.h"
#include "evidence/EvidenceVocabulary.h"
#include "engine/FrontEndAccess.h"

namespace {

constexpr size_t MaxCell = 40;  // a longer name or model is cut, not the table widened

// Where a device's name is found, best first: (form, field).
constexpr std::array<std::pair<const char *, const char *>, 6> NameSources = {{{"dhcp", "host_name"},
                                                                               {"dns_name", "value"},
                                                                               {"netbios_name", "value"},
                                                                               {"mdns", "instance"},
                                                                               {"lldp", "system_name"},
                                                                               {"upnp", "friendly_name"}}};

// Printable text of client bytes: control characters never reach the terminal.
std::string Printable(const std::string &text, bool escaped) {
  const std::string shown = ShownText(escaped ? UnescapedText(text) : text);
  return shown.size() > MaxCell ? shown.substr(0, MaxCell - 3) + "..." : shown;
}

std::string Cell(const std::string &text) { return text.size() > MaxCell ? text.substr(0, MaxCell - 3) + "..." : text; }

}  // namespace

std::string DeviceName(const TNetworkDevice &device) {
  const TNetworkDevice::TEvidenceList evidence = device.GetEvidence();
  for (const auto &[formName, fieldName] : NameSources) {
    const TEvidenceForm *form = TEvidenceVocabulary::Find(formName);
    if (form == nullptr)
      continue;
    const size_t field = form->FieldIndex(fieldName);
    for (const auto &[name, value] : evidence) {
      if (name != formName)
        continue;
      const std::optional<TEvidenceRecord> record = value.ToRecord(*form);
      if (record && !record->GetTexts()[field].empty())
        return Printable(record->GetTexts()[field], form->Fields[field].Escaped);
    }
  }
  return "";
}

std::string DeviceTableText(const TDeviceManager &devices) {
  std::vector<std::array<std::string, 7>> rows = {{"IP", "MAC", "name", "vendor", "model", "class", "score"}};
  for (size_t index = 0; index < devices.GetDeviceCount(); ++index) {
    const TNetworkDevice *device = devices.GetDevice(index);
    if (device == nullptr)
      continue;
    const TDeviceDetail detail = GetDeviceDetail(*device);
    const TIPAddress address = device->GetIPAddress();
    const TMacAddress mac = device->GetMacAddress();
    rows.push_back({address.IsSet() ? address.ToString() : "-", mac.IsSet() ? mac.ToString() : "-", DeviceName(*device),
                    Printable(detail.VendorText, false), Printable(detail.ModelText, false), Cell(detail.ClassText),
                    detail.Score > 0 ? std::to_string(detail.Score) : ""});
  }
  std::array<size_t, 7> widths{};
  for (const auto &row : rows)
    for (size_t column = 0; column < row.size(); ++column)
      widths[column] = std::max(widths[column], row[column].size());
  std::string text;
  for (size_t line = 0; line < rows.size(); ++line) {
    std::string out;
    for (size_t column = 0; column < rows[line].size(); ++column) {
      std::string cell = rows[line][column];
      if (column + 1 < rows[line].size())
        cell.resize(widths[column] + 2, ' ');
      out += cell;
    }
    while (!out.empty() && out.back() == ' ')
      out.pop_back();
    text += out + "\n";
    if (line == 0) {
      std::string rule;
      for (size_t column = 0; column < widths.size(); ++column)
        rule += std::string(widths[column], '-') + (column + 1 < widths.size() ? "  " : "");
      text += rule + "\n";
    }
  }
  return text;
}
