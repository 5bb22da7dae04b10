// Collaborative classification: what users said about devices, kept in an
// SQLite database keyed by the evidence signature (TEvidenceSignature).
//
// Each device (by hardware address) holds one vote per signature: the vendor,
// model (and class, when known) it was said to be. A new statement from the
// same device replaces its vote; a confirmation ("correct") of the same
// answer counts once more. The learned answer for a signature is the one most
// devices voted for (ties: more confirmations, then the most recent).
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
  int Devices = 0;        // devices that voted for this answer
  int Confirmations = 0;  // its votes plus confirmations
  int TotalDevices = 0;   // devices that voted for any answer of the signature
};

class TFeedbackStore {
 public:
  // Opens (creating when needed) the database; throws std::runtime_error.
  explicit TFeedbackStore(const std::string &path);
  ~TFeedbackStore();
  TFeedbackStore(const TFeedbackStore &) = delete;
  TFeedbackStore &operator=(const TFeedbackStore &) = delete;

  // A device's statement of what it is (from actual_vendor/actual_model).
  void RecordStatement(const std::string &signature, const std::string &device, const std::string &vendor,
                       const std::string &model, const std::string &deviceClass);
  // A device's confirmation that an answer was right.
  void RecordConfirmation(const std::string &signature, const std::string &device, const std::string &vendor,
                          const std::string &model, const std::string &deviceClass);
  std::optional<TLearnedAnswer> Lookup(const std::string &signature) const;

  // Keeps submitted evidence (a text document) for later learning; only the
  // newest MaxStoredEvidence documents are kept.
  void StoreEvidence(const std::string &signature, const std::string &device, const std::string &document);
  int64_t StoredEvidenceCount() const;
  static constexpr int64_t MaxStoredEvidence = 100000;

 private:
  void Execute(const char *sql) const;
  void Vote(const std::string &signature, const std::string &device, const std::string &vendor,
            const std::string &model, const std::string &deviceClass, bool confirmation);

  sqlite3 *Db = nullptr;
  mutable std::mutex Lock;  // one connection, one statement at a time
};
