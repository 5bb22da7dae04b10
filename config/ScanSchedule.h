// One "subnet" schedule: which scan groups may run against a block, on which
// weekdays, from what time of day and for how long.
#pragma once

#include <climits>
#include <string>

class TScanSchedule {
 public:
  // Scan groups of Action.
  enum : int {
    ACTION_DISCOVERY = 1,       // subnet ARP sweep, ping sweep
    ACTION_DEVICE = 2,          // the per-device probes
    ACTION_INFRASTRUCTURE = 4,  // switch queries, reverse DNS
  };
  static constexpr int OPEN_DURATION = INT_MAX;  // "until the end of the day"

  // daysText is a comma list of "Sun" .. "Sat"; raises "No days specified for
  // scanning schedule." for an empty text and "<item> is not a valid day
  // abbreviation." for anything else.
  TScanSchedule(int action, int bandwidthLimit, const std::string &daysText, int start, int duration);

  // Bit n set for weekday n (0 = Sunday) of a comma list of abbreviations.
  static int ParseDays(const std::string &daysText);

  // The scan group (one Action bit) a scan type code belongs to; raises
  // "Unhandled scan type (<n>) to schedule action mapping." for codes that
  // name no scan.
  static int ActionOfScanType(int scanType);

  // Whether this schedule lets a scan of group actionBit run at secondOfDay
  // (seconds after local midnight) on weekday (0 = Sunday). A window never
  // wraps past midnight: it ends at the end of its start day at the latest.
  bool Permits(int actionBit, int secondOfDay, int weekday) const;

  int Action;          // bit mask of scan groups this schedule permits
  int BandwidthLimit;  // as written in the entry; kept for display only
  int Start;           // seconds after local midnight
  int Duration;        // seconds; OPEN_DURATION when the entry gave none
  int Days;            // bit 0 = Sunday ... bit 6 = Saturday
};
