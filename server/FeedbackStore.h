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
// document never holds up a lookup: at most MaxDocumentBytes per document,
// MaxStoredBytes and MaxStoredEvidence in all (the oldest go).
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
  static constexpr int64_t MaxStoredEvidence = 100000;
  static constexpr int64_t MaxDocumentBytes = 64 * 1024;
  static constexpr int64_t MaxStoredBytes = 256ll << 20;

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
};
