// Who sent a request: an engine that proved its name with its token, or an
// anonymous client (the engine's test mode, any client without a token).
// What each may do is decided by the classification service; see README.
#pragma once

#include <stdexcept>
#include <string>

struct TRequester {
  std::string Engine;    // "" when anonymous
  bool Trusted = false;  // its feedback alone changes the answer for others
  bool Admin = false;    // may reload the rules

  bool Authenticated() const { return !Engine.empty(); }
};

// A request its sender may not make (a sender fault, not a service failure).
class TNotPermitted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
