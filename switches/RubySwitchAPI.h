// The switch questions answered by the switch scripts through the embedded
// interpreter. Answers are read with type checks: a result that is nil or
// not a two-element [entries, info] array gives no entries, and a field that
// is nil or does not parse is left empty (zero).
#pragma once

#include "switches/RubyInterpreter.h"
#include "switches/SwitchAPI.h"

class TRubySwitchAPI : public TSwitchAPI {
 public:
  explicit TRubySwitchAPI(TRubyInterpreter &ruby) : Ruby(ruby) {}

  std::string Community(const std::string &path) override;
  std::optional<std::string> IPAddress(const std::string &path) override;
  std::vector<TSwitchForwardingEntry> ForwardingTable(const std::string &path) override;
  std::vector<TCIDRBlock> Routes(const std::string &path) override;
  std::vector<TCIDRBlock> Interfaces(const std::string &path) override;
  std::vector<TSwitchNeighbour> CDPCache(const std::string &path) override;

  // Longest texts kept (switch name and port as in the switch's records).
  static constexpr size_t MaxSwitchName = 255;
  static constexpr size_t MaxPortName = 63;
  static constexpr size_t MaxText = 1024;

 private:
  TRubyInterpreter &Ruby;
};
