// Combines observations into ranked candidates.
//
// Support for a vendor (or class) is the noisy-OR of the weights of the
// observations naming it, 1 - prod(1 - w): independent clues that agree
// reinforce each other. Clues that are all weak (every weight below
// StrongWeight) are held below StrongWeight together, so a pile of weak
// conflicting hints never outranks one strong piece of evidence. A class also
// draws on its more general class at a discount ("router" evidence supports
// "wifi_soho_router"), and a general class that is no more confident than one
// of its kinds gives way to it.
//
// Conflicting classes lower each other (ApplyConflicts), and a class is
// answered only above ClassThreshold: otherwise the vendor alone.
//
// Candidates pair the best vendors with the best classes; a pair that one
// observation named together gets a bonus. Score = 100 x (0.55 vendor support
// + 0.45 class support + 0.1 joint), at most MaxRuleScore: answers learned
// from users' feedback rank above anything the rules can say.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "server/Candidate.h"
#include "server/DeviceClasses.h"
#include "server/Observation.h"

class TCandidateScorer {
 public:
  static constexpr double StrongWeight = 0.6;
  static constexpr int MaxRuleScore = 95;
  static constexpr size_t MaxCandidates = 5;
  // A class is answered only when its support, less ConflictShare of its
  // strongest unrelated rival's, reaches ClassThreshold; below it the
  // answer is the vendor alone (a wrong class is worse than none).
  static constexpr double ClassThreshold = 0.25;
  static constexpr double ConflictShare = 0.5;
  // The source of single-port hints (they never count as a rival).
  static constexpr const char *SinglePortSource = "port";
  // The source of the class hints of an address block's maker: a prior,
  // which weighs against what the device itself shows at a share only.
  static constexpr const char *MakerHintSource = "mac.vendor";
  static constexpr double MakerRivalShare = 0.75;
  // The names a device looked up: its maker's cloud, but also the services
  // of the apps it runs (a phone with a camera maker's app), so they weigh
  // against the device's own signs at the maker hints' share.
  static constexpr const char *LookedUpNameSource = "dns.domain";

  explicit TCandidateScorer(const TDeviceClasses &classes) : Classes(classes) {}

  std::vector<TCandidate> Score(const std::vector<TObservation> &observations) const;

  // Noisy-OR of the weights, held below StrongWeight when none is strong.
  static double Support(const std::vector<double> &weights);

 private:
  void ApplyConflicts(std::vector<std::pair<std::string, double>> &ranked,
                      const std::map<std::string, double> &rivalSupport) const;
  bool Related(const std::string &a, const std::string &b) const;

  const TDeviceClasses &Classes;
};
