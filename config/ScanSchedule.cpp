#include "config/ScanSchedule.h"

#include <stdexcept>

#include "agent/TollardUtils.h"
#include "config/ConfigText.h"

TScanSchedule::TScanSchedule(int action, int bandwidthLimit, const std::string &daysText, int start, int duration)
    : Action(action), BandwidthLimit(bandwidthLimit), Start(start), Duration(duration), Days(ParseDays(daysText)) {}

int TScanSchedule::ParseDays(const std::string &daysText) {
  if (daysText.empty())
    throw std::runtime_error("No days specified for scanning schedule.");
  std::vector<std::string> items = SplitTokens(daysText, ',');
  // A text of commas alone yields no item; it is then judged as one item,
  // so the message names what the user wrote.
  if (items.empty())
    items.push_back(daysText);
  int days = 0;
  for (const std::string &item : items)
    days |= 1 << DayFromAbbreviation(item);
  return days;
}
