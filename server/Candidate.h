// One candidate classification of the answer: "vendor", "model", "class" and
// a score from 0 to 100.
#pragma once

#include <string>

struct TCandidate {
  std::string Vendor;
  std::string Model;
  std::string Class;
  int Score = 0;
  bool Learned = false;  // from users' feedback rather than the rules

  bool SameAnswer(const TCandidate &other) const {
    return Vendor == other.Vendor && Model == other.Model && Class == other.Class;
  }
};
