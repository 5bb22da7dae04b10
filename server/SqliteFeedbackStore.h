// The feedback store of one service: an SQLite file. Votes and evidence
// documents have a connection each (WAL mode), so storing a document never
// holds up a lookup. The shares of the engines (TStoreLimits) are counted
// at open and kept by every write: the file belongs to this one process.
//
// A file whose tables are not the ones this service makes (a view in place
// of a table, other columns) is refused at open. When a write fails (the
// disk or the file's size limit is full, the file went read-only), the
// store is out (TStoreOutage): the service answers from its rules until a
// write of 64 KiB succeeds again.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "server/FeedbackStore.h"
#include "server/StoreOutage.h"

struct sqlite3;
struct sqlite3_stmt;

class TSqliteFeedbackStore : public TFeedbackStore {
 public:
  // Opens (creating when needed) the database; throws std::runtime_error.
  // `log`: where outage lines go (standard error when empty).
  explicit TSqliteFeedbackStore(const std::string &path, TStoreLimits limits = {}, TStoreOutage::TLog log = {});
  ~TSqliteFeedbackStore() override;
  TSqliteFeedbackStore(const TSqliteFeedbackStore &) = delete;
  TSqliteFeedbackStore &operator=(const TSqliteFeedbackStore &) = delete;

  int64_t StoredEvidenceCount() const override;
  int64_t StoredEvidenceBytes() const override;
  TShare VotesOf(const std::string &engine) const override;
  TShare AllVotes() const override;
  TShare EvidenceOf(const std::string &engine) const override;
  TStoreStatus GetStatus() const override;

 protected:
  void Vote(const TVote &vote) override;
  std::vector<TLearnedAnswer> Answers(const std::string &signature) const override;
  std::optional<TLearnedAnswer> StoredVote(const std::string &signature, const std::string &engine) const override;
  void KeepEvidence(const std::string &signature, const std::string &engine, const std::string &document) override;

 private:
  sqlite3 *Open(const std::string &path) const;
  static void Execute(sqlite3 *db, const char *sql);
  void CreateSchema();
  void ReadShares();
  // Runs `work`; a failure of the file starts an outage.
  template <typename Work>
  void Guarded(Work &&work) const;
  // Whether 64 KiB can be written (and given back) now.
  bool HasRoom(std::string &problem);
  // Drops the engine's oldest vote other than `keep`'s; false when none.
  bool DropOldestVote(const std::string &engine, const std::string &keep, TShare &share);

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
  std::unordered_map<std::string, TShare> VoteShares;  // per engine (under Lock)
  TShare AllVoteShare;
  sqlite3 *EvidenceDb = nullptr;  // evidence documents
  mutable std::mutex EvidenceLock;
  std::unordered_map<std::string, TShare> EvidenceShares;  // per engine (under EvidenceLock)
  TShare AllEvidence;
  std::unique_ptr<TStoreOutage> Outage;
};
