/*
 * Holds the current knowledge base behind a shared pointer and classifies evidence against a
 * snapshot of it. Reload builds a fresh base outside KnowledgeLock and only swaps the pointer
 * under it, so requests keep their snapshot throughout.
 */
#include "server/Classifier.h"

#include <stdexcept>

#include "server/CandidateScorer.h"
#include "server/EvidenceAnalyzer.h"

TClassifier::TClassifier(TKnowledgeSources sources)
    : Sources(std::move(sources)), Knowledge(TKnowledgeBase::Load(Sources)) {}

std::shared_ptr<const TKnowledgeBase> TClassifier::GetKnowledge() const {
  std::lock_guard<std::mutex> hold(KnowledgeLock);
  return Knowledge;
}

std::vector<TObservation> TClassifier::Observe(const TEvidence &evidence) const {
  const auto knowledge = GetKnowledge();
  return TEvidenceAnalyzer(*knowledge).Analyze(evidence);
}

std::vector<TCandidate> TClassifier::Classify(const TEvidence &evidence) const {
  // One snapshot serves both analysis and scoring, so a concurrent reload cannot mix old
  // observations with new classes.
  const auto knowledge = GetKnowledge();
  const auto observations = TEvidenceAnalyzer(*knowledge).Analyze(evidence);
  return TCandidateScorer(knowledge->GetClasses()).Score(observations);
}

void TClassifier::Reload() {
  // Loading takes a while; requests go on with the old rules meanwhile.
  std::unique_lock<std::mutex> reloading(ReloadLock, std::try_to_lock);
  // A second caller fails at once instead of queuing behind the running load.
  if (!reloading.owns_lock())
    throw std::runtime_error("A reload is already in progress");
  // If Load throws, the old knowledge stays in place because the swap below is never reached.
  auto fresh = TKnowledgeBase::Load(Sources);
  std::lock_guard<std::mutex> hold(KnowledgeLock);
  Knowledge = std::move(fresh);
}
