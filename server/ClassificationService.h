// The service behind the five SOAP operations, free of SOAP: classification
// by the rules, learning from users' feedback, vocabulary, reload, version.
// Safe to call from many worker threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/Candidate.h"
#include "server/Classifier.h"
#include "server/EngineRegistry.h"
#include "server/Evidence.h"
#include "server/FeedbackStore.h"
#include "server/PostgresPool.h"
#include "server/Requester.h"

struct TServiceSettings {
  TKnowledgeSources Knowledge;
  std::string DatabasePath = "kelvane-classifyd.db";  // feedback store (SQLite)
  // With a connection string, feedback and evidence live in that PostgreSQL
  // database instead, shared with every other service that uses it.
  TPostgresSettings Postgres;
  // What the store keeps per engine and in all.
  TStoreLimits StoreLimits;
  // Where the SQLite store's outage lines go (standard error when empty).
  std::function<void(const std::string &)> StoreLog;
  // false: every request gets one fixed answer without analysis: the same
  // server with the classifier taken out, to measure the SOAP stack alone.
  bool Classify = true;
  // The engines that may teach the service (see TEngineRegistry).
  TEngineRegistry Engines;
  // Engines that must agree before a learned answer is given to others
  // (one trusted engine is enough).
  int Quorum = 3;
  // Shortest time between two reloads asked for over the network.
  std::chrono::seconds ReloadInterval{60};
};

class TClassificationService {
 public:
  // Loads the rules and opens the feedback store; throws std::runtime_error.
  explicit TClassificationService(TServiceSettings settings);

  // Candidates, best first. Feedback in the evidence ("actual_vendor",
  // "actual_model", "classification_feedback" = "correct") of an
  // authenticated engine is learned first; an anonymous requester's is not.
  std::vector<TCandidate> ClassifyDevice(const TEvidence &evidence, const TRequester &requester = {});
  // Stores the evidence and learns its feedback, without classifying; only
  // for authenticated engines (else TNotPermitted).
  void SubmitEvidence(const TEvidence &evidence, const TRequester &requester);
  std::vector<std::string> ListDeviceClasses() const;
  // Reloads rules and registry; on failure the old ones stay and it throws.
  void ReloadDatabase();
  // The same asked for over the network: administrators only, at most once
  // per ReloadInterval (else TNotPermitted).
  void ReloadDatabase(const TRequester &requester);
  // The engine with that name and token, if any.
  std::optional<TRequester> Authenticate(const std::string &name, const std::string &token) const;
  static std::string ServerVersion();
  // Where feedback is kept and whether it can be reached now.
  TStoreStatus GetStoreStatus() const { return Store->GetStatus(); }
  const TFeedbackStore &GetStore() const { return *Store; }

  // Score of a learned answer: high, raised by agreeing devices and
  // confirmations, lowered when other devices disagree.
  static int LearnedScore(const TLearnedAnswer &answer);

  const TClassifier &GetClassifier() const { return *Classifier; }

 private:
  void LearnFeedback(const TEvidence &evidence, const std::string &signature,
                     const std::vector<TCandidate> &ruleCandidates, const TRequester &requester);
  // The learned answer this requester is given: the answer of a quorum of
  // engines or of trusted ones, else the requester's own vote.
  std::optional<TLearnedAnswer> VisibleAnswer(const std::string &signature, const TRequester &requester) const;
  // The candidates with the learned answer first.
  static std::vector<TCandidate> WithLearnedAnswer(const TLearnedAnswer &learned, std::vector<TCandidate> candidates);

  TServiceSettings Settings;
  std::unique_ptr<TClassifier> Classifier;
  std::unique_ptr<TFeedbackStore> Store;
  std::mutex ReloadTimeLock;
  std::optional<std::chrono::steady_clock::time_point> LastReload;
};
