// Combines observations into ranked candidates.
//
// Support for a vendor (or class) is the noisy-OR of the weights of the
// observations naming it, 1 - prod(1 - w): independent clues that agree
// reinforce each other. Clues that are all weak (every weight below
// StrongWeight) are held below StrongWeight together, so a pile of weak
// conflicting hints never outranks one strong piece of evidence. A class also
// draws on its more general class at a discount ("router" evidence supports
// "wifi_soho_router").
//
// Candidates pair the best vendors with the best classes; a pair that one
// observation named together gets a bonus. Score = 100 x (0.55 vendor support
// + 0.45 class support + 0.1 joint), at most MaxRuleScore: answers learned
// from users' feedback rank above anything the rules can say.
#pragma once

#include <vector>

#include "server/Candidate.h"
#include "server/DeviceClasses.h"
#include "server/Observation.h"

class TCandidateScorer {
 public:
  static constexpr double StrongWeight = 0.6;
  static constexpr int MaxRuleScore = 95;
  static constexpr size_t MaxCandidates = 5;

  explicit TCandidateScorer(const TDeviceClasses &classes) : Classes(classes) {}

  std::vector<TCandidate> Score(const std::vector<TObservation> &observations) const;

  // Noisy-OR of the weights, held below StrongWeight when none is strong.
  static double Support(const std::vector<double> &weights);

 private:
  const TDeviceClasses &Classes;
};
