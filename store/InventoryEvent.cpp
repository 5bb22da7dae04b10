/*
 * Renders an event two ways: ToJson builds a fixed-order JSON object by concatenation, quoting
 * every value through TJsonLinesDumper::Quote, and ToText builds one readable sentence per kind.
 * Both print times in UTC to the second.
 */
#include "store/InventoryEvent.h"

#include "reports/JsonLinesDumper.h"

namespace {

std::string UtcText(time_t when) {
  struct tm parts {};
  gmtime_r(&when, &parts);
  char text[32];
  // For a four-digit year this form is 20 characters plus the terminator, well within the 32
  // bytes.
  strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::string Field(const char *name, const std::string &value) {
  // Each field opens with its own comma, so only the time field, which is written first, goes
  // without one.
  return std::string(",\"") + name + "\":" + TJsonLinesDumper::Quote(value);
}

bool IsChange(TInventoryEvent::TKind kind) {
  return kind == TInventoryEvent::TKind::Address || kind == TInventoryEvent::TKind::Name ||
         kind == TInventoryEvent::TKind::Class;
}

std::string Shown(const std::string &text) { return text.empty() ? "(none)" : text; }

}  // namespace

const char *TInventoryEvent::KindName(TKind kind) {
  switch (kind) {
    case TKind::New: return "new";
    case TKind::Address: return "address";
    case TKind::Name: return "name";
    case TKind::Class: return "class";
    case TKind::Gone: return "gone";
    case TKind::Back: return "back";
  }
  // Reached only for a value outside the enumerators; the JSON then carries an empty kind.
  return "";
}

std::string TInventoryEvent::ToJson() const {
  std::string line = "{\"time\":" + TJsonLinesDumper::Quote(UtcText(Time)) + Field("kind", KindName(Kind)) +
                     Field("mac", Mac) + Field("ip", IP) + Field("name", Name) + Field("class", Class) +
                     Field("last_seen", LastSeen > 0 ? UtcText(LastSeen) : std::string());
  // before and after are written only for the three change kinds; a new, gone or back event has no
  // such keys.
  if (IsChange(Kind))
    line += Field("before", Before) + Field("after", After);
  return line + "}";
}

std::string TInventoryEvent::ToText() const {
  // A device without an address shows as "-"; its MAC and name are added only when present.
  std::string device = "Event: " + (IP.empty() ? std::string("-") : IP);
  if (!Mac.empty())
    device += " (" + Mac + ")";
  if (!Name.empty())
    device += " \"" + Name + "\"";
  switch (Kind) {
    case TKind::New: return device + " is a new device" + (Class.empty() ? "." : " (" + Class + ").");
    case TKind::Address: return device + " changed its address: " + Shown(Before) + " -> " + Shown(After);
    case TKind::Name: return device + " changed its name: " + Shown(Before) + " -> " + Shown(After);
    case TKind::Class: return device + " is classified: " + Shown(Before) + " -> " + Shown(After);
    case TKind::Gone: return device + " has gone: not seen since " + UtcText(LastSeen) + ".";
    case TKind::Back: return device + " is back.";
  }
  return device;
}
