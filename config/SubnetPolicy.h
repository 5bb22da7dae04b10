// The scan schedules that apply to one network block.
#pragma once

#include <ctime>
#include <vector>

#include "net/CIDRBlock.h"
#include "config/ScanSchedule.h"

class TSubnetPolicy {
 public:
  TSubnetPolicy(const TCIDRBlock &block, const TScanSchedule &firstSchedule) : Block(block), Schedules{firstSchedule} {}

  // Whether any schedule permits a scan of this type at the current local
  // time (whole minutes count; seconds are ignored).
  bool IsPermitted(int scanType) const;
  // The same check for a given local time.
  bool IsPermittedAt(int scanType, const struct tm &localTime) const;

  TCIDRBlock Block;
  std::vector<TScanSchedule> Schedules;  // in file order
};
