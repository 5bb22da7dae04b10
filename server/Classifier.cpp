#include "server/Classifier.h"

#include <stdexcept>

#include "server/CandidateScorer.h"
#include "server/EvidenceAnalyzer.h"

TClassifier::TClassifier(TKnowledgeSources sources)
    : Sources_(std::move(sources)), Knowledge_(TKnowledgeBase::Load(Sources_)) {}

std::shared_ptr<const TKnowledgeBase> TClassifier::Knowledge() const {
  std::lock_guard<std::mutex> hold(KnowledgeLock_);
  return Knowledge_;
}

std::vector<TObservation> TClassifier::Observe(const TEvidence &evidence) const {
  const auto knowledge = Knowledge();
  return TEvidenceAnalyzer(*knowledge).Analyze(evidence);
}

std::vector<TCandidate> TClassifier::Classify(const TEvidence &evidence) const {
  const auto knowledge = Knowledge();
  const auto observations = TEvidenceAnalyzer(*knowledge).Analyze(evidence);
  return TCandidateScorer(knowledge->Classes()).Score(observations);
}

void TClassifier::Reload() {
  // Loading takes a while; requests go on with the old rules meanwhile.
  std::unique_lock<std::mutex> reloading(ReloadLock_, std::try_to_lock);
  if (!reloading.owns_lock())
    throw std::runtime_error("A reload is already in progress");
  auto fresh = TKnowledgeBase::Load(Sources_);
  std::lock_guard<std::mutex> hold(KnowledgeLock_);
  Knowledge_ = std::move(fresh);
}
