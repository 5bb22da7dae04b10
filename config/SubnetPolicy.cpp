#include "config/SubnetPolicy.h"

// Placeholder until the scheduler brings the weekday/time-window check: a
// block with schedules behaves like a block without any.
bool TSubnetPolicy::IsPermitted(int /*scanType*/) const { return true; }
