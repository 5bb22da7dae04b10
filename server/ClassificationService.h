// The service behind the five SOAP operations, free of SOAP: classification
// by the rules, learning from users' feedback, vocabulary, reload, version.
// Safe to call from many worker threads at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/Candidate.h"
#include "server/Classifier.h"
#include "server/Evidence.h"
#include "server/FeedbackStore.h"

struct TServiceSettings {
  TKnowledgeSources Knowledge;
  std::string DatabasePath = "kelvane-classifyd.db";  // feedback store
  // false: every request gets one fixed answer without analysis: the same
  // server with the classifier taken out, to measure the SOAP stack alone.
  bool Classify = true;
};

class TClassificationService {
 public:
  // Loads the rules and opens the feedback store; throws std::runtime_error.
  explicit TClassificationService(TServiceSettings settings);

  // Candidates, best first. Feedback in the evidence ("actual_vendor",
  // "actual_model", "classification_feedback" = "correct") is learned first.
  std::vector<TCandidate> ClassifyDevice(const TEvidence &evidence);
  // Stores the evidence and learns its feedback, without classifying.
  void SubmitEvidence(const TEvidence &evidence);
  std::vector<std::string> ListDeviceClasses() const;
  // Reloads rules and registry; on failure the old ones stay and it throws.
  void ReloadDatabase();
  static std::string ServerVersion();

  // Score of a learned answer: high, raised by agreeing devices and
  // confirmations, lowered when other devices disagree.
  static int LearnedScore(const TLearnedAnswer &answer);

  const TClassifier &GetClassifier() const { return *Classifier; }

 private:
  void LearnFeedback(const TEvidence &evidence, const std::string &signature,
                     const std::vector<TCandidate> &ruleCandidates);
  std::vector<TCandidate> WithLearnedAnswer(const std::string &signature, std::vector<TCandidate> candidates) const;

  TServiceSettings Settings;
  std::unique_ptr<TClassifier> Classifier;
  std::unique_ptr<TFeedbackStore> Store;
};
