#include "config/ScanSchedule.h"

#include <cstdint>
#include <stdexcept>

#include "base/TollardUtils.h"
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

int TScanSchedule::ActionOfScanType(int scanType) {
  switch (scanType) {
    case 7:  // SCAN_SUBNET_ARP
    case 8:  // SCAN_PING
      return ACTION_DISCOVERY;
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 10:
    case 12:
    case 16: return ACTION_DEVICE;
    case 9:   // SCAN_SWITCH
    case 11:  // SCAN_DNS_QUERY
      return ACTION_INFRASTRUCTURE;
    default:
      throw std::runtime_error("Unhandled scan type (" + std::to_string(scanType) + ") to schedule action mapping.");
  }
}

bool TScanSchedule::Permits(int actionBit, int secondOfDay, int weekday) const {
  if ((Action & actionBit) == 0 || (Days & (1 << weekday)) == 0)
    return false;
  // 64-bit sum: a schedule without a duration holds the largest int, and the
  // window must then run to midnight instead of wrapping negative.
  const int64_t end = int64_t{Start} + int64_t{Duration};
  return secondOfDay >= Start && secondOfDay < end;
}
