#include "devices/DeviceHistory.h"

#include <algorithm>

namespace {

std::string TimeText(time_t when) {
  struct tm parts {};
  localtime_r(&when, &parts);
  char text[32];
  strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

std::string ListText(const char *title, const std::vector<TDeviceHistory::TEntry> &entries) {
  if (entries.empty())
    return "";
  std::string text = std::string(title) + "\n";
  for (const auto &entry : entries)
    text += "  " + entry.Value + "  first " + TimeText(entry.FirstSeen) + "  last " + TimeText(entry.LastSeen) + "\n";
  return text;
}

}  // namespace

bool TDeviceHistory::Note(TKind kind, const std::string &value, time_t when) {
  if (value.empty())
    return false;
  std::vector<TEntry> &list = List(kind);
  for (auto &entry : list) {
    if (entry.Value != value)
      continue;
    entry.LastSeen = std::max(entry.LastSeen, when);
    return false;
  }
  list.push_back({value, when, when});
  Bound(list);
  return true;
}

void TDeviceHistory::Restore(TKind kind, const TEntry &restored) {
  if (restored.Value.empty())
    return;
  std::vector<TEntry> &list = List(kind);
  for (auto &entry : list) {
    if (entry.Value != restored.Value)
      continue;
    entry.FirstSeen = std::min(entry.FirstSeen, restored.FirstSeen);
    entry.LastSeen = std::max(entry.LastSeen, restored.LastSeen);
    return;
  }
  list.push_back(restored);
  std::stable_sort(list.begin(), list.end(),
                   [](const TEntry &a, const TEntry &b) { return a.FirstSeen < b.FirstSeen; });
  Bound(list);
}

void TDeviceHistory::Bound(std::vector<TEntry> &list) {
  while (list.size() > MaxEntries) {
    auto stalest = std::min_element(list.begin(), list.end(),
                                    [](const TEntry &a, const TEntry &b) { return a.LastSeen < b.LastSeen; });
    list.erase(stalest);
  }
}

std::string TDeviceHistory::Latest(TKind kind) const {
  const std::vector<TEntry> &list = Get(kind);
  auto latest = std::max_element(list.begin(), list.end(), [](const TEntry &a, const TEntry &b) {
    return a.LastSeen < b.LastSeen || (a.LastSeen == b.LastSeen && a.FirstSeen < b.FirstSeen);
  });
  return latest == list.end() ? std::string() : latest->Value;
}

std::string TDeviceHistory::ToText() const { return ListText("Addresses:", Addresses) + ListText("Names:", Names); }
