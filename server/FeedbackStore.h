// Collaborative classification: what engines said about devices, kept in a
// database keyed by the evidence signature (TEvidenceSignature). Two stores
// keep it: an SQLite file (TSqliteFeedbackStore, one service) and a
// PostgreSQL database (TPostgresFeedbackStore, any number of services that
// share their learning); both follow the rules below, and neither caches an
// answer: every lookup reads what every service wrote until then.
//
// Votes are counted per engine (the authenticated engine that sent them),
// never per hardware address a request claims: five forged devices in one
// request, or one engine repeating itself, are one vote. Each engine holds
// one vote per signature: the vendor, model (and class, when known) it said.
// A new statement replaces its vote; a confirmation ("correct") of the same
// answer marks it confirmed, once. Lookup() gives the answer most engines
// voted for; a tie gives no answer (the latest vote does not break it).
//
// Submitted evidence documents are kept apart from the votes, so storing a
// document never holds up a lookup.
//
// Both are bounded (TStoreLimits), per engine and in all, so that one
// engine cannot fill the store or push another's learning out: a vote's
// texts are cut to MaxTextBytes; an engine over its share of votes or of
// documents loses its own oldest (least recently stated) ones, never
// another engine's; when all votes are taken, new ones are not kept (an
// engine's existing vote may still change); when all documents are taken,
// an engine's new document replaces its own oldest, or is not kept.
// All statements are parameterised: evidence texts never become SQL.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct TLearnedAnswer {
  std::string Vendor;
  std::string Model;
  std::string Class;
  int Devices = 0;        // engines that voted for this answer
  int Confirmations = 0;  // its votes plus confirmations (one per engine)
  int TotalDevices = 0;   // engines that voted for any answer of the signature
  bool Trusted = false;   // a trusted engine voted for it
};

// How much the store keeps.
struct TStoreLimits {
  size_t MaxTextBytes = 128;  // vendor, model, class of a vote: cut beyond
  int64_t MaxVotesPerEngine = 20000;
  int64_t MaxVoteBytesPerEngine = 2 << 20;  // of vendor, model and class texts
  int64_t MaxVotes = 500000;
  int64_t MaxDocumentBytes = 64 * 1024;  // one evidence document; larger ones are not kept
  int64_t MaxDocumentsPerEngine = 10000;
  int64_t MaxDocumentBytesPerEngine = 32 << 20;
  int64_t MaxDocuments = 100000;
  int64_t MaxStoredBytes = 256ll << 20;  // of all documents
  // The SQLite file's size (0: as the disk allows); beyond it, writes fail as
  // on a full disk.
  int64_t MaxFileBytes = 0;
};

// Votes or documents: how many, and their bytes.
struct TShare {
  int64_t Count = 0;
  int64_t Bytes = 0;
};

// The store cannot be reached (its server is down or the connection broke).
// The service goes on from its rules; the store reconnects by itself.
class TStoreUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the store reports about itself.
struct TStoreStatus {
  std::string Store;      // what it is, e.g. "SQLite kelvane-classifyd.db" (never a password)
  bool Available = true;  // false during an outage
  std::string Problem;    // the last outage's error
  int64_t Outages = 0;    // outages since the start
};

class TFeedbackStore {
 public:
  explicit TFeedbackStore(TStoreLimits limits) : Limits(limits) {}
  virtual ~TFeedbackStore() = default;

  // An engine's statement of what a device of this signature is.
  void RecordStatement(const std::string &signature, const std::string &engine, bool trusted, const std::string &vendor,
                       const std::string &model, const std::string &deviceClass);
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
  virtual int64_t StoredEvidenceCount() const = 0;
  virtual int64_t StoredEvidenceBytes() const = 0;
  // What one engine keeps, and all votes.
  virtual TShare VotesOf(const std::string &engine) const = 0;
  virtual TShare AllVotes() const = 0;
  virtual TShare EvidenceOf(const std::string &engine) const = 0;
  const TStoreLimits &GetLimits() const { return Limits; }

  virtual TStoreStatus GetStatus() const = 0;

 protected:
  // One engine's vote as given to Vote(): a statement, or a confirmation of
  // the answer it names.
  struct TVote {
    const std::string &Signature;
    const std::string &Engine;
    bool Trusted;
    const std::string &Vendor;
    const std::string &Model;
    const std::string &Class;
    bool Confirmation;
  };
  // The same statement repeated (the engine re-sends its evidence on every
  // classification) changes nothing; a different one replaces the vote; a
  // confirmation of the same answer marks it confirmed, once.
  virtual void Vote(const TVote &vote) = 0;
  // The answers of a signature, one per (trusted, vendor, model), each with
  // its engines and confirmations, trusted first, then most engines, then
  // most confirmations.
  virtual std::vector<TLearnedAnswer> Answers(const std::string &signature) const = 0;
  virtual std::optional<TLearnedAnswer> StoredVote(const std::string &signature, const std::string &engine) const = 0;
  virtual void KeepEvidence(const std::string &signature, const std::string &engine, const std::string &document) = 0;
  // The bytes a vote counts against its engine's share.
  static int64_t VoteBytes(const TVote &vote) {
    return static_cast<int64_t>(vote.Vendor.size() + vote.Model.size() + vote.Class.size());
  }

  const TStoreLimits Limits;

 private:
  void Record(const std::string &signature, const std::string &engine, bool trusted, const std::string &vendor,
              const std::string &model, const std::string &deviceClass, bool confirmation);
};
