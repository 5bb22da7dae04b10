/*
 * Keeps a file of networks the user agreed to scan, one CIDR block per line. Unconfirmed narrows a
 * list to the blocks that are neither lab networks nor in the file, and Remember appends blocks to
 * it.
 */
#include "engine/ScanConfirmation.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "engine/ScanNotice.h"

namespace {

// A longer line is no network; reading stops there.
const size_t MaxLineLength = 64;

}  // namespace

TScanConfirmation::TScanConfirmation(std::string path) : Path(std::move(path)) {}

std::vector<TCIDRBlock> TScanConfirmation::ReadConfirmed() const {
  std::vector<TCIDRBlock> confirmed;
  std::ifstream file(Path);
  std::string line;
  // A missing or unreadable file gives an empty list, so every non-lab network stays unconfirmed.
  while (std::getline(file, line) && line.size() <= MaxLineLength) {
    try {
      confirmed.emplace_back(line);
    } catch (const std::runtime_error &) {
      // A line that is no block agrees to nothing.
    }
  }
  return confirmed;
}

std::vector<TCIDRBlock> TScanConfirmation::Unconfirmed(const std::vector<TCIDRBlock> &networks) const {
  const std::vector<TCIDRBlock> confirmed = ReadConfirmed();
  std::vector<TCIDRBlock> open;
  for (const TCIDRBlock &block : networks) {
    if (IsLabNetwork(block) || std::find(confirmed.begin(), confirmed.end(), block) != confirmed.end())
      continue;
    open.push_back(block);
  }
  return open;
}

bool TScanConfirmation::Remember(const std::vector<TCIDRBlock> &networks) const {
  // The file is opened for appending, so a block already present is written again if passed; false
  // means the open or a write failed.
  std::ofstream file(Path, std::ios::app);
  for (const TCIDRBlock &block : networks)
    file << block.ToString() << "\n";
  file.flush();
  return static_cast<bool>(file);
}
