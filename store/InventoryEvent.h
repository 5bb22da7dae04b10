// One change in the inventory that a user may want to hear of: a device
// first seen, its address or name changed, its class gained or changed, or
// not seen for the set time (gone) and seen again afterwards (back).
#pragma once

#include <ctime>
#include <string>

struct TInventoryEvent {
  enum class TKind { New, Address, Name, Class, Gone, Back };

  time_t Time = 0;
  TKind Kind = TKind::New;
  std::string Mac;  // "" when the device has none
  std::string IP;   // "" when it has none
  std::string Name;
  std::string Class;
  std::string Before;  // address, name or class before the change; "" for the other kinds
  std::string After;
  time_t LastSeen = 0;  // when the device was seen last

  // "new", "address", "name", "class", "gone", "back".
  static const char *KindName(TKind kind);
  // One JSON object without the line end: time (ISO 8601, UTC), kind, mac,
  // ip, name, class, last_seen, and before and after for the changes.
  std::string ToJson() const;
  // One console line without the line end, such as
  // "Event: 198.18.1.20 (02:00:00:00:01:14) "nas" changed its address: 198.18.1.21 -> 198.18.1.20".
  std::string ToText() const;

  bool operator==(const TInventoryEvent &) const = default;
};
