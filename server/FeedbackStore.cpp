/*
 * Holds the store-independent part of the feedback store. It checks and trims what engines send
 * before passing it to the derived store's Vote and KeepEvidence. It also turns the ranked list
 * from Answers into one learned answer, or none on a tie. Statements and confirmations share
 * Record and differ only in the confirmation flag.
 */
#include "server/FeedbackStore.h"

namespace {

// At most `limit` bytes, not ending inside a UTF-8 sequence.
std::string Cut(const std::string &text, size_t limit) {
  if (text.size() <= limit)
    return text;
  // The byte at limit exists because the text is longer than limit. When that byte is a UTF-8
  // continuation byte (10xxxxxx), the cut moves back to the lead byte, which drops the partial
  // character. For example, with limit 5, "abcd" followed by a three-byte character at 4..6 is cut
  // to "abcd".
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

}  // namespace

void TFeedbackStore::Record(const std::string &signature, const std::string &engine, bool trusted,
                            const std::string &vendor, const std::string &model, const std::string &deviceClass,
                            bool confirmation) {
  // A vote without a signature or an engine is dropped. So is one that names neither vendor nor
  // model; a class alone is not enough.
  if (signature.empty() || engine.empty() || (vendor.empty() && model.empty()))
    return;
  const std::string keptVendor = Cut(vendor, Limits.MaxTextBytes);
  const std::string keptModel = Cut(model, Limits.MaxTextBytes);
  const std::string keptClass = Cut(deviceClass, Limits.MaxTextBytes);
  // TVote holds references to these locals, so it is valid only during this call.
  Vote({signature, engine, trusted, keptVendor, keptModel, keptClass, confirmation});
}

void TFeedbackStore::RecordStatement(const std::string &signature, const std::string &engine, bool trusted,
                                     const std::string &vendor, const std::string &model,
                                     const std::string &deviceClass) {
  Record(signature, engine, trusted, vendor, model, deviceClass, false);
}

void TFeedbackStore::RecordConfirmation(const std::string &signature, const std::string &engine, bool trusted,
                                        const std::string &vendor, const std::string &model,
                                        const std::string &deviceClass) {
  Record(signature, engine, trusted, vendor, model, deviceClass, true);
}

std::optional<TLearnedAnswer> TFeedbackStore::Lookup(const std::string &signature) const {
  if (signature.empty())
    return std::nullopt;
  const std::vector<TLearnedAnswer> answers = Answers(signature);
  if (answers.empty())
    return std::nullopt;
  // Trusted engines first: when any voted, the others' votes do not count.
  const bool trusted = answers.front().Trusted;
  int total = 0;
  for (const auto &answer : answers)
    if (answer.Trusted == trusted)
      total += answer.Devices;
  // A tie between the two strongest answers is no answer.
  if (answers.size() > 1 && answers[1].Trusted == trusted && answers[1].Devices == answers[0].Devices &&
      answers[1].Confirmations == answers[0].Confirmations)
    return std::nullopt;
  TLearnedAnswer best = answers.front();
  best.TotalDevices = total;
  return best;
}

std::optional<TLearnedAnswer> TFeedbackStore::VoteOf(const std::string &signature, const std::string &engine) const {
  if (signature.empty() || engine.empty())
    return std::nullopt;
  return StoredVote(signature, engine);
}

bool TFeedbackStore::StoreEvidence(const std::string &signature, const std::string &engine,
                                   const std::string &document) {
  // True means only that the size check passed; KeepEvidence reports nothing back about whether
  // the document was kept.
  if (static_cast<int64_t>(document.size()) > Limits.MaxDocumentBytes)
    return false;
  KeepEvidence(signature, engine, document);
  return true;
}
