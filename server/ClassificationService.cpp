/*
 * Serves classification requests by running the rule classifier and then, when the feedback store
 * allows, putting a learned answer ahead of the rule candidates. Authenticated engines' feedback
 * in the evidence is recorded through LearnFeedback before the visible answer is looked up, so a
 * request's own statement can shape its own reply. VisibleAnswer decides which learned answer a
 * requester may see: one agreed by a quorum or a trusted engine, otherwise that engine's own vote.
 * Network reloads are rate-limited under ReloadTimeLock, and the classifier's own lock refuses
 * overlapping reloads.
 */
#include "server/ClassificationService.h"

#include <algorithm>

#include "server/EvidenceAnalyzer.h"
#include "server/EvidenceDocument.h"
#include "server/EvidenceSignature.h"
#include "server/PostgresFeedbackStore.h"
#include "server/SqliteFeedbackStore.h"
#include "server/TextHelpers.h"

#ifndef KELVANE_VERSION
// Without a build-time version the string reads "kelvane-classifyd 0", because adjacent literals
// are joined.
#define KELVANE_VERSION "0"
#endif

namespace {

// A non-empty PostgreSQL connection string selects the shared database; otherwise feedback lives
// in the SQLite file at DatabasePath.
std::unique_ptr<TFeedbackStore> OpenStore(const TServiceSettings &settings) {
  if (!settings.Postgres.Connection.empty())
    return std::make_unique<TPostgresFeedbackStore>(settings.Postgres, settings.StoreLimits);
  return std::make_unique<TSqliteFeedbackStore>(settings.DatabasePath, settings.StoreLimits, settings.StoreLog);
}

}  // namespace

TClassificationService::TClassificationService(TServiceSettings settings)
    : Settings(std::move(settings)),
      Classifier(std::make_unique<TClassifier>(Settings.Knowledge)),
      Store(OpenStore(Settings)) {}

std::string TClassificationService::ServerVersion() { return "kelvane-classifyd " KELVANE_VERSION; }

std::vector<std::string> TClassificationService::ListDeviceClasses() const {
  std::vector<std::string> names;
  // Names come out in the order of the class file's "class" lines.
  for (const auto &entry : Classifier->GetKnowledge()->GetClasses().GetClasses())
    names.push_back(entry.first);
  return names;
}

void TClassificationService::ReloadDatabase() { Classifier->Reload(); }

void TClassificationService::ReloadDatabase(const TRequester &requester) {
  if (!requester.Admin)
    throw TNotPermitted("ReloadDatabase is for administrator engines only");
  {
    // Only the timestamp check is under the lock; the slow reload below runs outside it, and
    // overlapping reloads are refused by the classifier itself.
    std::lock_guard<std::mutex> hold(ReloadTimeLock);
    const auto now = std::chrono::steady_clock::now();
    if (LastReload && now - *LastReload < Settings.ReloadInterval)
      throw TNotPermitted("The rules were reloaded less than " + std::to_string(Settings.ReloadInterval.count()) +
                          " s ago");
    // The time is recorded before the reload runs, so a reload that throws still starts the
    // interval.
    LastReload = now;
  }
  ReloadDatabase();
}

std::optional<TRequester> TClassificationService::Authenticate(const std::string &name,
                                                               const std::string &token) const {
  return Settings.Engines.Authenticate(name, token);
}

std::vector<TCandidate> TClassificationService::ClassifyDevice(const TEvidence &evidence, const TRequester &requester) {
  if (!Settings.Classify)
    return {TCandidate{"Unclassified", "", "", 1, false}};
  auto candidates = Classifier->Classify(evidence);
  const std::string signature = TEvidenceSignature::Compute(evidence);
  std::optional<TLearnedAnswer> learned;
  try {
    // Learning comes first so that this request's own statement or confirmation is already counted
    // when VisibleAnswer reads the store.
    LearnFeedback(evidence, signature, candidates, requester);
    learned = VisibleAnswer(signature, requester);
  } catch (const TStoreUnavailable &) {
    // The store has logged its outage (unreachable, or unable to write: a
    // full disk); the rules answer alone until it is back.
  }
  return learned ? WithLearnedAnswer(*learned, std::move(candidates)) : candidates;
}

void TClassificationService::SubmitEvidence(const TEvidence &evidence, const TRequester &requester) {
  if (!requester.Authenticated())
    throw TNotPermitted("SubmitEvidence is for authenticated engines only");
  const std::string signature = TEvidenceSignature::Compute(evidence);
  Store->StoreEvidence(signature, requester.Engine, TEvidenceDocument::Write(evidence));
  if (!Settings.Classify)
    return;
  LearnFeedback(evidence, signature, Classifier->Classify(evidence), requester);
}

void TClassificationService::LearnFeedback(const TEvidence &evidence, const std::string &signature,
                                           const std::vector<TCandidate> &ruleCandidates, const TRequester &requester) {
  // Only engines that proved who they are teach the service; each is one
  // vote, whatever devices its request names.
  if (signature.empty() || !requester.Authenticated())
    return;
  const auto knowledge = Classifier->GetKnowledge();
  const TEvidenceAnalyzer analyzer(*knowledge);
  const std::string vendor = analyzer.CanonicalVendor(evidence.SingleValue("actual_vendor").value_or(""));
  const std::string model = Trim(evidence.SingleValue("actual_model").value_or(""));
  const std::string deviceClass = analyzer.FeedbackClass(evidence);
  const std::string &engine = requester.Engine;
  if (!vendor.empty() || !model.empty() || !deviceClass.empty())
    Store->RecordStatement(signature, engine, requester.Trusted, vendor, model, deviceClass);
  if (Trim(evidence.SingleValue("classification_feedback").value_or("")) != "correct")
    return;
  // "correct" confirms the answer this engine is given now: the learned one
  // when there is one, else the best the rules found.
  if (const auto learned = VisibleAnswer(signature, requester)) {
    Store->RecordConfirmation(signature, engine, requester.Trusted, learned->Vendor, learned->Model,
                              ruleCandidates.empty() ? learned->Class : ruleCandidates.front().Class);
  } else if (!ruleCandidates.empty()) {
    const auto &best = ruleCandidates.front();
    Store->RecordConfirmation(signature, engine, requester.Trusted, best.Vendor, best.Model, best.Class);
  }
}

std::optional<TLearnedAnswer> TClassificationService::VisibleAnswer(const std::string &signature,
                                                                    const TRequester &requester) const {
  // The agreed answer is shown to everyone once a trusted engine backs it or at least Quorum
  // devices do, for example 3 by default.
  if (auto agreed = Store->Lookup(signature); agreed && (agreed->Trusted || agreed->Devices >= Settings.Quorum))
    return agreed;
  if (requester.Authenticated())
    return Store->VoteOf(signature, requester.Engine);
  return std::nullopt;
}

int TClassificationService::LearnedScore(const TLearnedAnswer &answer) {
  const double share = answer.TotalDevices > 0 ? static_cast<double>(answer.Devices) / answer.TotalDevices : 1.0;
  // Example: 2 agreeing devices out of 4, with 4 confirmations, give share 0.5 and 85 + 4 + 2*2 =
  // 93. Subtracting round(20 * 0.5) = 10 leaves 83.
  int score = 85 + 4 * (answer.Devices - 1) + 2 * std::min(answer.Confirmations - answer.Devices, 3);
  score = std::min(score, 99);
  // Adding 0.5 before the int cast rounds the penalty to the nearest whole point.
  score -= static_cast<int>(20 * (1.0 - share) + 0.5);
  return std::clamp(score, 50, 99);
}

std::vector<TCandidate> TClassificationService::WithLearnedAnswer(const TLearnedAnswer &learned,
                                                                  std::vector<TCandidate> candidates) {
  TCandidate answer{learned.Vendor, learned.Model, learned.Class, LearnedScore(learned), true};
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
    // Rule candidates for the same vendor are dropped when they have the same model or no model,
    // so the learned answer is not listed twice.
    return EqualNoCase(c.Vendor, answer.Vendor) && (EqualNoCase(c.Model, answer.Model) || c.Model.empty());
  });
  candidates.insert(candidates.begin(), answer);
  return candidates;
}
