#include "engine/DeviceTable.h"

#include <algorithm>
#include <array>
#include <vector>

#include "devices/DeviceManager.h"
#include "devices/DeviceName.h"
#include "devices/NetworkDevice.h"
#include "engine/FrontEndAccess.h"

namespace {

constexpr size_t MaxCell = 40;  // a longer model or class is cut, not the table widened

std::string Cell(const std::string &text) { return text.size() > MaxCell ? text.substr(0, MaxCell - 3) + "..." : text; }

}  // namespace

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
                    PrintableCell(detail.VendorText, false), PrintableCell(detail.ModelText, false),
                    Cell(detail.ClassText), detail.Score > 0 ? std::to_string(detail.Score) : ""});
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
