// One Recog-format rule file: <fingerprints matches="ssh.banner"> with its
// fingerprints in file order. The first fingerprint that matches wins, as in
// Recog itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/RecogFingerprint.h"

class TRecogDatabase {
 public:
  // Reads the file; throws std::runtime_error when it is not a Recog file or
  // a pattern does not compile.
  static std::unique_ptr<TRecogDatabase> Load(const std::string &path);

  // What the rules are applied to: the "matches" attribute ("ssh.banner"),
  // else the file's name without extension ("telnet_banners").
  const std::string &GetKey() const { return Key; }
  const std::string &GetStem() const { return Stem; }
  const std::string &GetPath() const { return Path; }
  const std::vector<std::unique_ptr<TRecogFingerprint>> &GetFingerprints() const { return Fingerprints; }
  // The first look of fingerprint number index (see TRequiredPairs), from a
  // row kept beside the fingerprints: false when it cannot match.
  bool MayMatch(size_t index, const TRecogSubject &subject) const { return Pairs[index].MayBeIn(subject); }

  // The first matching fingerprint's fields, with the fingerprint itself.
  struct TMatch {
    const TRecogFingerprint *Fingerprint;
    TRecogFields Fields;
  };
  std::optional<TMatch> Match(const std::string &text) const;

  // Checks every <example> against its own fingerprint the way Recog tests
  // itself: the example must match and yield every field it names with the
  // value it names. Returns one line per failure.
  std::vector<std::string> VerifyExamples() const;
  size_t ExampleCount() const;

 private:
  std::string Key;
  std::string Stem;
  std::string Path;
  std::vector<std::unique_ptr<TRecogFingerprint>> Fingerprints;
  std::vector<TRequiredPairs> Pairs;  // one per fingerprint, in the same order
};
