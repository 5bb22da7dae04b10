// Rule-based classification: evidence -> observations -> ranked candidates,
// over a knowledge base that can be replaced while requests run. A request
// keeps the knowledge base it started with (shared ownership), so a reload
// never pulls rules out from under it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "server/Candidate.h"
#include "server/Evidence.h"
#include "server/KnowledgeBase.h"
#include "server/Observation.h"

class TClassifier {
 public:
  // Loads the knowledge base; throws std::runtime_error when it cannot.
  explicit TClassifier(TKnowledgeSources sources);

  std::vector<TCandidate> Classify(const TEvidence &evidence) const;
  // The observations behind a classification (for diagnostics and tests).
  std::vector<TObservation> Observe(const TEvidence &evidence) const;

  // Reads the rule files and the registry again and swaps them in. On
  // failure the loaded knowledge stays and the error is thrown. One reload
  // at a time: a second caller meanwhile is refused (runtime_error).
  void Reload();

  std::shared_ptr<const TKnowledgeBase> GetKnowledge() const;

 private:
  TKnowledgeSources Sources;
  mutable std::mutex KnowledgeLock;  // guards the pointer only
  std::mutex ReloadLock;             // held for a whole reload
  std::shared_ptr<const TKnowledgeBase> Knowledge;
};
