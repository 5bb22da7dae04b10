/*
 * Answers whether any of a block's schedules permits a scan type, at the current local time or at
 * a given one.
 */
#include "config/SubnetPolicy.h"

bool TSubnetPolicy::IsPermitted(int scanType) const {
  time_t now = time(nullptr);
  struct tm localTime {};
  localtime_r(&now, &localTime);
  return IsPermittedAt(scanType, localTime);
}

bool TSubnetPolicy::IsPermittedAt(int scanType, const struct tm &localTime) const {
  const int actionBit = TScanSchedule::ActionOfScanType(scanType);
  // Seconds are dropped, so 09:30:45 counts as 34200, the same as 09:30:00.
  const int secondOfDay = localTime.tm_hour * 3600 + localTime.tm_min * 60;
  for (const TScanSchedule &schedule : Schedules)
    if (schedule.Permits(actionBit, secondOfDay, localTime.tm_wday))
      return true;
  return false;
}
