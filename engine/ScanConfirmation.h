// Which networks the user has already agreed to have scanned. Active
// scanning of a network outside the lab that this run folder has not seen
// before waits for a yes; the networks agreed to are kept, one per line, in
// a file of the working directory, so the question comes once per network.
#pragma once

#include <string>
#include <vector>

#include "net/CIDRBlock.h"

class TScanConfirmation {
 public:
  static constexpr const char *DefaultFile = "confirmed_networks";

  explicit TScanConfirmation(std::string path = DefaultFile);

  // The networks that are neither the lab's nor agreed to before, in order.
  std::vector<TCIDRBlock> Unconfirmed(const std::vector<TCIDRBlock> &networks) const;
  // Records the networks as agreed to; false when the file cannot be written
  // (the agreement then holds for this run only).
  bool Remember(const std::vector<TCIDRBlock> &networks) const;

 private:
  std::vector<TCIDRBlock> ReadConfirmed() const;

  std::string Path;
};
