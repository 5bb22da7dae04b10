#include "server/CandidateScorer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "server/TextHelpers.h"

namespace {

// General evidence for a specific class: nearly all of it, so that a kind
// with signs of its own beside its family's (a TV maker's box showing a Cast
// receiver) ranks above the bare family.
constexpr double ParentDiscount = 0.9;
constexpr size_t TopVendors = 3;
constexpr size_t TopClasses = 3;

template <typename Key>
std::vector<std::pair<Key, double>> Ranked(const std::map<Key, std::vector<double>> &weights, size_t count) {
  std::vector<std::pair<Key, double>> ranked;
  for (const auto &[key, list] : weights)
    ranked.emplace_back(key, TCandidateScorer::Support(list));
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
  if (ranked.size() > count)
    ranked.resize(count);
  return ranked;
}

}  // namespace

void TCandidateScorer::ApplyConflicts(std::vector<std::pair<std::string, double>> &ranked,
                                      const std::map<std::string, double> &rivalSupport) const {
  // Evidence for an unrelated class is evidence against this one: each
  // class loses a share of its strongest unrelated rival's support (a class
  // and its general or specific kind are not rivals). A single open port is
  // too weak a sign to count against anything, and what a maker mostly
  // builds counts only lightly: the maker's other product lines are what the
  // device's own evidence tells apart. Classes that fall below the threshold
  // are dropped.
  std::vector<std::pair<std::string, double>> adjusted;
  for (const auto &[name, support] : ranked) {
    double rival = 0;
    for (const auto &[other, otherSupport] : rivalSupport)
      if (other != name && !Related(name, other))
        rival = std::max(rival, otherSupport);
    const double confidence = support - ConflictShare * rival;
    if (confidence >= ClassThreshold)
      adjusted.emplace_back(name, confidence);
  }
  std::stable_sort(adjusted.begin(), adjusted.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
  // A general class answered no more confidently than one of its kinds is
  // that kind's evidence: the kind is the answer ("sensor", not the iot
  // family its signs share; weak clues are held at the same ceiling, so the
  // two can tie).
  std::set<std::string> subsumed;
  for (const auto &[name, confidence] : adjusted)
    if (const auto parent = Classes.Parent(name))
      for (const auto &[general, generalConfidence] : adjusted)
        if (general == *parent && generalConfidence <= confidence)
          subsumed.insert(general);
  std::erase_if(adjusted, [&](const auto &entry) { return subsumed.count(entry.first) > 0; });
  ranked = std::move(adjusted);
}

bool TCandidateScorer::Related(const std::string &a, const std::string &b) const {
  const auto parentOfA = Classes.Parent(a), parentOfB = Classes.Parent(b);
  return (parentOfA && *parentOfA == b) || (parentOfB && *parentOfB == a) ||
         (parentOfA && parentOfB && *parentOfA == *parentOfB);
}

double TCandidateScorer::Support(const std::vector<double> &weights) {
  double missing = 1.0, strongest = 0.0;
  for (double weight : weights) {
    const double w = std::clamp(weight, 0.0, 1.0);
    missing *= 1.0 - w;
    strongest = std::max(strongest, w);
  }
  const double support = 1.0 - missing;
  if (strongest < StrongWeight)
    return std::min(support, StrongWeight - 0.01);
  return support;
}

std::vector<TCandidate> TCandidateScorer::Score(const std::vector<TObservation> &observations) const {
  std::map<std::string, std::vector<double>> vendorWeights, classWeights, rivalWeights;
  std::map<std::pair<std::string, std::string>, std::vector<double>> modelWeights;  // (vendor, model)
  std::map<std::pair<std::string, std::string>, double> joint;                      // (vendor, class)
  std::map<std::string, std::string> modelSpelling;                                 // lower-case -> as seen
  for (const auto &o : observations) {
    if (!o.Vendor.empty())
      vendorWeights[o.Vendor].push_back(o.Weight);
    if (!o.Class.empty()) {
      classWeights[o.Class].push_back(o.Weight);
      if (o.Source == MakerHintSource || o.Source == LookedUpNameSource)
        rivalWeights[o.Class].push_back(o.Weight * MakerRivalShare);
      else if (o.Source != SinglePortSource)
        rivalWeights[o.Class].push_back(o.Weight);
    }
    if (!o.Model.empty()) {
      const std::string key = Lower(o.Model);
      modelSpelling.emplace(key, o.Model);
      modelWeights[{o.Vendor, key}].push_back(o.Weight);
    }
    if (!o.Vendor.empty() && !o.Class.empty())
      joint[{o.Vendor, o.Class}] = std::max(joint[{o.Vendor, o.Class}], o.Weight);
  }
  // Specific classes also draw on the evidence for their general class.
  auto withParents = classWeights;
  for (auto &[name, weights] : withParents) {
    const auto parent = Classes.Parent(name);
    if (!parent)
      continue;
    const auto found = classWeights.find(*parent);
    if (found != classWeights.end())
      for (double w : found->second)
        weights.push_back(w * ParentDiscount);
  }
  auto vendors = Ranked(vendorWeights, TopVendors);
  auto classes = Ranked(withParents, withParents.size());
  if (vendors.empty())
    vendors.emplace_back("", 0.0);
  std::map<std::string, double> rivalSupport;
  for (const auto &[name, weights] : rivalWeights)
    rivalSupport[name] = Support(weights);
  ApplyConflicts(classes, rivalSupport);
  if (classes.size() > TopClasses)
    classes.resize(TopClasses);
  if (classes.empty() || classes.front().second < ClassThreshold)
    classes.assign(1, {"", 0.0});  // not enough for a class: the vendor alone
  if (vendors.front().second == 0 && classes.front().second == 0)
    return {};

  std::vector<TCandidate> candidates;
  for (const auto &[vendor, vendorSupport] : vendors) {
    // The best model seen with this vendor (or with no vendor at all).
    std::string model;
    double modelSupport = 0;
    for (const auto &[key, weights] : modelWeights) {
      if (key.first != vendor && !key.first.empty())
        continue;
      const double support = Support(weights) * (key.first.empty() ? 0.5 : 1.0);
      if (support > modelSupport) {
        modelSupport = support;
        model = modelSpelling[key.second];
      }
    }
    for (const auto &[name, classSupport] : classes) {
      const auto pair = joint.find({vendor, name});
      const double bonus = pair == joint.end() ? 0.0 : 0.1 * pair->second;
      const double value = 0.55 * vendorSupport + 0.45 * classSupport + bonus;
      TCandidate candidate{vendor, model, name, static_cast<int>(std::lround(100 * value)), false};
      candidate.Score = std::clamp(candidate.Score, 1, MaxRuleScore);
      candidates.push_back(candidate);
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TCandidate &a, const TCandidate &b) { return a.Score > b.Score; });
  if (candidates.size() > MaxCandidates)
    candidates.resize(MaxCandidates);
  return candidates;
}
