// The feedback store of one service: an SQLite file. Votes and evidence
// documents have a connection each (WAL mode), so storing a document never
// holds up a lookup.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>

#include "server/FeedbackStore.h"

struct sqlite3;
struct sqlite3_stmt;

class TSqliteFeedbackStore : public TFeedbackStore {
 public:
  // Opens (creating when needed) the database; throws std::runtime_error.
  explicit TSqliteFeedbackStore(const std::string &path);
  ~TSqliteFeedbackStore() override;
  TSqliteFeedbackStore(const TSqliteFeedbackStore &) = delete;
  TSqliteFeedbackStore &operator=(const TSqliteFeedbackStore &) = delete;

  int64_t StoredEvidenceCount() const override;
  int64_t StoredEvidenceBytes() const override;
  TStoreStatus GetStatus() const override;

 protected:
  void Vote(const TVote &vote) override;
  std::vector<TLearnedAnswer> Answers(const std::string &signature) const override;
  std::optional<TLearnedAnswer> StoredVote(const std::string &signature, const std::string &engine) const override;
  void KeepEvidence(const std::string &signature, const std::string &engine, const std::string &document) override;

 private:
  static sqlite3 *Open(const std::string &path);
  static void Execute(sqlite3 *db, const char *sql);
  void ReadVotedSignatures();

  const std::string Path;
  sqlite3 *Db = nullptr;    // votes
  mutable std::mutex Lock;  // one statement at a time on Db
  // The two queries of every classification, prepared once (under Lock).
  mutable sqlite3_stmt *AnswersQuery = nullptr;
  mutable sqlite3_stmt *VoteQuery = nullptr;
  // The signatures that have votes (under Lock). The file belongs to this
  // one process, so every vote passes here: most devices asked about have
  // none, and their look-ups need no query.
  std::unordered_set<std::string> VotedSignatures;
  sqlite3 *EvidenceDb = nullptr;  // evidence documents
  mutable std::mutex EvidenceLock;
  int64_t StoredBytes = 0;  // of the kept documents
  int64_t StoredCount = 0;
};
