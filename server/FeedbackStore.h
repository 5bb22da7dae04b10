// Collaborative classification: what engines said about devices, kept in an
// SQLite database keyed by the evidence signature (TEvidenceSignature).
//
// Votes are counted per engine (the authenticated engine that sent them),
// never per hardware address a request claims: five forged devices in one
// request, or one engine repeating itself, are one vote. Each engine holds
// one vote per signature: the vendor, model (and class, when known) it said.
// A new statement replaces its vote; a confirmation ("correct") of the same
// answer marks it confirmed, once. Lookup() gives the answer most engines
// voted for; a tie gives no answer (the latest vote does not break it).
//
// Submitted evidence documents are kept on a connection of their own, so
// storing a document never holds up a lookup: at most MaxDocumentBytes per
// document, MaxStoredBytes and MaxStoredEvidence in all (the oldest go).
// All statements are parameterised: evidence texts never become SQL.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;

struct TLearnedAnswer {
  std::string Vendor;
  std::string Model;
  std::string Class;
  int Devices = 0;        // engines that voted for this answer
  int Confirmations = 0;  // its votes plus confirmations (one per engine)
  int TotalDevices = 0;   // engines that voted for any answer of the signature
  bool Trusted = false;   // a trusted engine voted for it
};

class TFeedbackStore {
 public:
  // Opens (creating when needed) the database; throws std::runtime_error.
  explicit TFeedbackStore(const std::string &path);
  ~TFeedbackStore();
  TFeedbackStore(const TFeedbackStore &) = delete;
  TFeedbackStore &operator=(const TFeedbackStore &) = delete;

  // An engine's statement of what a device of this signature is.
  void RecordStatement(const std::string &signature, const std::string &engine, bool trusted,
                       const std::string &vendor, const std::string &model, const std::string &deviceClass);
  // An engine's confirmation that an answer was right.
  void RecordConfirmation(const std::string &signature, const std::string &engine, bool trusted,
                          const std::string &vendor, const std::string &model, const std::string &deviceClass);
  // The answer of most engines; nothing on a tie. When trusted engines
  // voted, only their votes count.
  std::optional<TLearnedAnswer> Lookup(const std::string &signature) const;
  // The vote of one engine.
  std::optional<TLearnedAnswer> VoteOf(const std::string &signature, const std::string &engine) const;

  // Keeps submitted evidence (a text document) for later learning; a
  // document over MaxDocumentBytes is not kept (false).
  bool StoreEvidence(const std::string &signature, const std::string &engine, const std::string &document);
  int64_t StoredEvidenceCount() const;
  int64_t StoredEvidenceBytes() const;
  static constexpr int64_t MaxStoredEvidence = 100000;
  static constexpr int64_t MaxDocumentBytes = 64 * 1024;
  static constexpr int64_t MaxStoredBytes = 256ll << 20;

 private:
  static sqlite3 *Open(const std::string &path);
  static void Execute(sqlite3 *db, const char *sql);
  void Vote(const std::string &signature, const std::string &engine, bool trusted, const std::string &vendor,
            const std::string &model, const std::string &deviceClass, bool confirmation);

  sqlite3 *Db = nullptr;        // votes
  mutable std::mutex Lock;      // one statement at a time on Db
  sqlite3 *EvidenceDb = nullptr;  // evidence documents
  mutable std::mutex EvidenceLock;
  int64_t StoredBytes = 0;  // of the kept documents
  int64_t StoredCount = 0;
};
