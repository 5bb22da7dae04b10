#include "scan/ProbeDeadline.h"

#include <algorithm>

TProbeDeadline::TProbeDeadline(int limitMs)
    : End(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(limitMs, 0))) {}

bool TProbeDeadline::IsOver() const { return std::chrono::steady_clock::now() >= End; }

int TProbeDeadline::WaitMs(int waitMs) const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(End - std::chrono::steady_clock::now());
  if (left.count() <= 0)
    return 0;
  return static_cast<int>(std::min<long long>(waitMs, left.count()));
}
