// The scan schedules that apply to one network block.
#pragma once

#include <vector>

#include "config/CIDRBlock.h"
#include "config/ScanSchedule.h"

class TSubnetPolicy {
 public:
  TSubnetPolicy(const TCIDRBlock &block, const TScanSchedule &firstSchedule) : Block(block), Schedules{firstSchedule} {}

  // Whether any schedule permits a scan of this type at the current local
  // time. The time-window evaluation belongs to the scan scheduler and is
  // not in place yet: until then every scan type is permitted.
  bool IsPermitted(int scanType) const;

  TCIDRBlock Block;
  std::vector<TScanSchedule> Schedules;  // in file order
};
