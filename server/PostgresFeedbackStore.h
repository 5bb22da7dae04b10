// The feedback store that several services share: a PostgreSQL database
// (libpq). The same tables as the SQLite file (engine_votes, evidence) plus
// the running totals of the kept evidence and of each engine's votes and
// documents, so that every service sees the others' votes on its next
// lookup and the caps hold for all of them together. A vote is one statement (an upsert), so two services taking
// the same engine's vote at once keep one of them whole.
//
// While the database is unreachable every operation throws
// TStoreUnavailable at once; see TPostgresPool for the reconnection.
#pragma once

#include "server/FeedbackStore.h"
#include "server/PostgresPool.h"

class TPostgresFeedbackStore : public TFeedbackStore {
 public:
  // Connects and creates the tables when missing; throws std::runtime_error.
  explicit TPostgresFeedbackStore(TPostgresSettings settings, TStoreLimits limits = {});

  int64_t StoredEvidenceCount() const override;
  int64_t StoredEvidenceBytes() const override;
  TShare VotesOf(const std::string &engine) const override;
  TShare AllVotes() const override;
  TShare EvidenceOf(const std::string &engine) const override;
  TStoreStatus GetStatus() const override { return Pool.GetStatus(); }

 protected:
  void Vote(const TVote &vote) override;
  std::vector<TLearnedAnswer> Answers(const std::string &signature) const override;
  std::optional<TLearnedAnswer> StoredVote(const std::string &signature, const std::string &engine) const override;
  void KeepEvidence(const std::string &signature, const std::string &engine, const std::string &document) override;

 private:
  static void CreateSchema(TPostgresConnection &connection);
  std::pair<int64_t, int64_t> Totals() const;  // documents, bytes

  mutable TPostgresPool Pool;
};
