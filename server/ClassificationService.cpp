#include "server/ClassificationService.h"

#include <algorithm>

#include "server/EvidenceAnalyzer.h"
#include "server/EvidenceDocument.h"
#include "server/EvidenceSignature.h"
#include "server/TextHelpers.h"

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "0"
#endif

TClassificationService::TClassificationService(TServiceSettings settings)
    : Settings(std::move(settings)),
      Classifier(std::make_unique<TClassifier>(Settings.Knowledge)),
      Store(std::make_unique<TFeedbackStore>(Settings.DatabasePath)) {}

std::string TClassificationService::ServerVersion() { return "kelvane-classifyd " KELVANE_VERSION; }

std::vector<std::string> TClassificationService::ListDeviceClasses() const {
  std::vector<std::string> names;
  for (const auto &entry : Classifier->GetKnowledge()->GetClasses().GetClasses())
    names.push_back(entry.first);
  return names;
}

void TClassificationService::ReloadDatabase() { Classifier->Reload(); }

std::vector<TCandidate> TClassificationService::ClassifyDevice(const TEvidence &evidence) {
  if (!Settings.Classify)
    return {TCandidate{"Unclassified", "", "", 1, false}};
  auto candidates = Classifier->Classify(evidence);
  const std::string signature = TEvidenceSignature::Compute(evidence);
  LearnFeedback(evidence, signature, candidates);
  return WithLearnedAnswer(signature, std::move(candidates));
}

void TClassificationService::SubmitEvidence(const TEvidence &evidence) {
  const std::string signature = TEvidenceSignature::Compute(evidence);
  Store->StoreEvidence(signature, TEvidenceSignature::DeviceKey(evidence), TEvidenceDocument::Write(evidence));
  if (!Settings.Classify)
    return;
  LearnFeedback(evidence, signature, Classifier->Classify(evidence));
}

void TClassificationService::LearnFeedback(const TEvidence &evidence, const std::string &signature,
                                           const std::vector<TCandidate> &ruleCandidates) {
  const std::string device = TEvidenceSignature::DeviceKey(evidence);
  if (signature.empty() || device.empty())
    return;
  const auto knowledge = Classifier->GetKnowledge();
  const TEvidenceAnalyzer analyzer(*knowledge);
  const std::string vendor = analyzer.CanonicalVendor(evidence.SingleValue("actual_vendor").value_or(""));
  const std::string model = Trim(evidence.SingleValue("actual_model").value_or(""));
  if (!vendor.empty() || !model.empty())
    Store->RecordStatement(signature, device, vendor, model, "");
  if (Trim(evidence.SingleValue("classification_feedback").value_or("")) != "correct")
    return;
  // "correct" confirms the answer this device is given now: the learned one
  // when there is one, else the best the rules found.
  if (const auto learned = Store->Lookup(signature)) {
    Store->RecordConfirmation(signature, device, learned->Vendor, learned->Model,
                              ruleCandidates.empty() ? learned->Class : ruleCandidates.front().Class);
  } else if (!ruleCandidates.empty()) {
    const auto &best = ruleCandidates.front();
    Store->RecordConfirmation(signature, device, best.Vendor, best.Model, best.Class);
  }
}

int TClassificationService::LearnedScore(const TLearnedAnswer &answer) {
  const double share = answer.TotalDevices > 0 ? static_cast<double>(answer.Devices) / answer.TotalDevices : 1.0;
  int score = 85 + 4 * (answer.Devices - 1) + 2 * std::min(answer.Confirmations - answer.Devices, 3);
  score = std::min(score, 99);
  score -= static_cast<int>(20 * (1.0 - share) + 0.5);
  return std::clamp(score, 50, 99);
}

std::vector<TCandidate> TClassificationService::WithLearnedAnswer(const std::string &signature,
                                                                  std::vector<TCandidate> candidates) const {
  const auto learned = Store->Lookup(signature);
  if (!learned)
    return candidates;
  TCandidate answer{learned->Vendor, learned->Model, learned->Class, LearnedScore(*learned), true};
  if (answer.Class.empty()) {
    // Users name vendor and model; the class comes from the rules, preferably
    // from a candidate of the same vendor.
    const auto sameVendor = std::find_if(candidates.begin(), candidates.end(), [&](const TCandidate &c) {
      return EqualNoCase(c.Vendor, answer.Vendor) && !c.Class.empty();
    });
    if (sameVendor != candidates.end())
      answer.Class = sameVendor->Class;
    else if (!candidates.empty())
      answer.Class = candidates.front().Class;
  }
  // What people said about devices like this one comes first.
  if (!candidates.empty())
    answer.Score = std::min(100, std::max(answer.Score, candidates.front().Score + 1));
  std::erase_if(candidates, [&](const TCandidate &c) {
    return EqualNoCase(c.Vendor, answer.Vendor) && (EqualNoCase(c.Model, answer.Model) || c.Model.empty());
  });
  candidates.insert(candidates.begin(), answer);
  return candidates;
}
