/*
 * Keeps one view per store key (addresses, name, class, last sighting, gone flag) and compares
 * each new description of a device with it. Observe yields New for an unknown key, Back when a
 * gone device has a later sighting, and Address, Name or Class when a value changed to a non-empty
 * one. CheckGone marks views gone and reports them. Know and Rename seed and move views without
 * events.
 */
#include "store/EventDetector.h"

#include <utility>

TEventDetector::TView TEventDetector::ViewOf(const TStoredDevice &device) {
  TView view;
  // An unset address becomes an empty string, which the change check in Observe treats as lost,
  // not changed.
  view.Mac = device.Mac.IsSet() ? device.Mac.ToString() : "";
  view.IP = device.IPAddress.IsSet() ? device.IPAddress.ToString() : "";
  view.Name = device.Name;
  view.Class = device.Class;
  view.LastSeen = device.LastSeen;
  return view;
}

TInventoryEvent TEventDetector::EventOf(TInventoryEvent::TKind kind, const TView &view, time_t now) {
  TInventoryEvent event;
  event.Time = now;
  event.Kind = kind;
  event.Mac = view.Mac;
  event.IP = view.IP;
  event.Name = view.Name;
  event.Class = view.Class;
  event.LastSeen = view.LastSeen;
  return event;
}

void TEventDetector::Know(const TStoredDevice &device, time_t now) {
  TView view = ViewOf(device);
  // Example: with GoneAfter 3600, a device last seen 4000 s before start is gone at once, so
  // CheckGone stays silent and its next sighting gives Back.
  view.Gone = now - view.LastSeen >= GoneAfter;
  Views[device.Key] = view;
}

std::vector<TInventoryEvent> TEventDetector::Observe(const TStoredDevice &device, time_t now) {
  using TKind = TInventoryEvent::TKind;
  const TView current = ViewOf(device);
  std::vector<TInventoryEvent> events;
  auto known = Views.find(device.Key);
  if (known == Views.end()) {
    events.push_back(EventOf(TKind::New, current, now));
    Views[device.Key] = current;
    return events;
  }
  TView &previous = known->second;
  auto change = [&](TKind kind, const std::string &before, const std::string &after) {
    // A value only lost (a name no longer announced) is no news: the
    // device still goes by its last one.
    if (before == after || after.empty())
      return;
    TInventoryEvent event = EventOf(kind, current, now);
    event.Before = before;
    event.After = after;
    events.push_back(event);
  };
  if (previous.Gone && current.LastSeen > previous.LastSeen)
    events.push_back(EventOf(TKind::Back, current, now));
  change(TKind::Address, previous.IP, current.IP);
  change(TKind::Name, previous.Name, current.Name);
  change(TKind::Class, previous.Class, current.Class);
  TView next = current;
  // Values that went empty keep their previous ones in the view, so a name that disappears and
  // later returns unchanged causes no event at all.
  for (auto [value, before] :
       {std::pair{&next.IP, &previous.IP}, {&next.Name, &previous.Name}, {&next.Class, &previous.Class}})
    if (value->empty())
      *value = *before;
  // The gone flag survives only until a later sighting, which has just produced Back; once
  // cleared, the next absence can give Gone again.
  next.Gone = previous.Gone && current.LastSeen <= previous.LastSeen;
  previous = next;
  return events;
}

std::vector<TInventoryEvent> TEventDetector::CheckGone(time_t now) {
  std::vector<TInventoryEvent> events;
  for (auto &[key, view] : Views) {
    if (view.Gone || now - view.LastSeen < GoneAfter)
      continue;
    view.Gone = true;
    events.push_back(EventOf(TInventoryEvent::TKind::Gone, view, now));
  }
  return events;
}

void TEventDetector::Rename(const std::string &oldKey, const std::string &newKey) {
  auto old = Views.find(oldKey);
  if (old == Views.end())
    return;
  // When the new key already has a view, that view wins and the old one is only dropped.
  if (Views.find(newKey) == Views.end())
    Views[newKey] = old->second;
  Views.erase(old);
}
