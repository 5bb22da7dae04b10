/*
 * Picks the name shown for a device: AnnouncedName walks NameSources in rank order and reads each
 * matching evidence value as a record of its declared form. It returns the first non-empty name
 * field, fitted by PrintableCell, and DeviceName falls back to the device's history when nothing
 * is announced.
 */
#include "devices/DeviceName.h"

#include <array>
#include <optional>
#include <utility>

#include "base/TollardUtils.h"
#include "devices/NetworkDevice.h"
#include "evidence/EvidenceVocabulary.h"

namespace {

constexpr size_t MaxCell = 40;  // a longer name or model is cut, not the table widened

// Where a device's name is found, best first: (form, field).
constexpr std::array<std::pair<const char *, const char *>, 6> NameSources = {{{"dhcp", "host_name"},
                                                                               {"dns_name", "value"},
                                                                               {"netbios_name", "value"},
                                                                               {"mdns", "instance"},
                                                                               {"lldp", "system_name"},
                                                                               {"upnp", "friendly_name"}}};

}  // namespace

std::string PrintableCell(const std::string &text, bool escaped) {
  // Control characters never reach the terminal: they are shown escaped.
  const std::string shown = ShownText(escaped ? UnescapedText(text) : text);
  // Cuts bytes, not characters: a 50-byte name becomes its first 37 bytes plus "...", exactly 40
  // in all.
  return shown.size() > MaxCell ? shown.substr(0, MaxCell - 3) + "..." : shown;
}

std::string AnnouncedName(const TNetworkDevice &device) {
  const TNetworkDevice::TEvidenceList evidence = device.GetEvidence();
  // Sources are tried in rank order before evidence order, so a DHCP host name wins even when an
  // mDNS name was recorded earlier.
  for (const auto &[formName, fieldName] : NameSources) {
    const TEvidenceForm *form = TEvidenceVocabulary::Find(formName);
    // A source whose form the vocabulary does not declare is skipped rather than failing.
    if (form == nullptr)
      continue;
    const size_t field = form->FieldIndex(fieldName);
    for (const auto &[name, value] : evidence) {
      if (name != formName)
        continue;
      const std::optional<TEvidenceRecord> record = value.ToRecord(*form);
      // A value that cannot be read as this form (nullopt), or whose name is empty, falls through
      // to the next value, then to the next source.
      if (record && !record->GetTexts()[field].empty())
        return PrintableCell(record->GetTexts()[field], form->Fields[field].Escaped);
    }
  }
  return "";
}

std::string DeviceName(const TNetworkDevice &device) {
  std::string name = AnnouncedName(device);
  if (name.empty())
    name = device.GetHistory().Latest(TDeviceHistory::TKind::Name);
  return name;
}
