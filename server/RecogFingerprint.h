// One fingerprint of a Recog-format rule file:
//   <fingerprint pattern="REGEX" flags="REG_ICASE" certainty="0.8">
//     <description>...</description>
//     <example hw.product="X">text</example>
//     <param pos="0" name="hw.vendor" value="Acme"/>   (fixed value)
//     <param pos="1" name="hw.product"/>               (capture group 1)
//   </fingerprint>
// Patterns are written for Ruby's regular expressions; they are compiled with
// PCRE2 with the few differences translated (see RecogFingerprint.cpp).
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using TRecogFields = std::map<std::string, std::string>;

struct TRecogParam {
  int Position = 0;  // 0: fixed Value; N: capture group N
  std::string Name;
  std::string Value;  // may refer to other fields as {name}
};

struct TRecogExample {
  std::string Text;       // decoded (base64 examples are decoded)
  TRecogFields Expected;  // attributes other than "_encoding"
};

// A text prepared once for matching against many fingerprints: whether it
// is non-ASCII UTF-8, its ASCII letters in lower case, and which pairs of
// neighbouring bytes it holds, for the quick look for each fingerprint's
// required words.
class TRecogSubject {
 public:
  // Pairs of bytes are hashed into this many bits.
  static constexpr size_t PairBits = 4096;
  static size_t PairHash(char first, char second) {
    return (static_cast<unsigned char>(first) * 31u + static_cast<unsigned char>(second)) % PairBits;
  }

  explicit TRecogSubject(const std::string &text);
  TRecogSubject(const TRecogSubject &) = delete;
  TRecogSubject &operator=(const TRecogSubject &) = delete;

  const std::string &GetText() const { return Text; }
  bool IsUtf8() const { return Utf8; }
  const std::string &GetLowerCase() const { return LowerCase; }
  // False when the pair with this hash is certainly not in the text (or in
  // its lower-case form).
  bool MayHoldPair(size_t hash, bool lowerCase) const { return (lowerCase ? LowerPairs : Pairs).test(hash); }

 private:
  const std::string &Text;
  bool Utf8;
  std::string LowerCase;
  std::bitset<PairBits> Pairs;
  std::bitset<PairBits> LowerPairs;
};

// The first look at whether a text can match a fingerprint: the hashes of
// three pairs of bytes of the text every match contains. Small, so that a
// rule file keeps them in one row and a text passes hundreds of them fast.
struct TRequiredPairs {
  uint16_t Hashes[3] = {};
  bool Present = false;   // the pattern has a required text
  bool Caseless = false;  // looked for in the lower-case text

  // False when the text certainly lacks the required text.
  bool MayBeIn(const TRecogSubject &subject) const {
    if (!Present || (Caseless && subject.IsUtf8()))
      return true;  // caseless UTF-8 matching folds more than ASCII (the Kelvin sign is a "k")
    for (const uint16_t hash : Hashes)
      if (!subject.MayHoldPair(hash, Caseless))
        return false;
    return true;
  }
};

class TRecogFingerprint {
 public:
  // Compiles the pattern; throws std::runtime_error with PCRE2's message.
  TRecogFingerprint(std::string pattern, const std::string &flags, std::string description,
                    std::vector<TRecogParam> params, std::vector<TRecogExample> examples, double certainty);
  ~TRecogFingerprint();
  TRecogFingerprint(const TRecogFingerprint &) = delete;
  TRecogFingerprint &operator=(const TRecogFingerprint &) = delete;

  // The fields of a match ("matched" holds the description), or nothing.
  std::optional<TRecogFields> Match(const std::string &text) const;
  // The same, for a text already known to be (or not to be) non-ASCII UTF-8:
  // one text is usually tried against hundreds of fingerprints.
  std::optional<TRecogFields> Match(const std::string &text, bool utf8Text) const;
  // The same for a prepared text. A text that lacks the literal words every
  // match of the pattern must contain is refused without running the
  // pattern (most of the hundreds of rules tried on a text): the answer is
  // the pattern's own, only cheaper.
  std::optional<TRecogFields> Match(const TRecogSubject &subject) const;
  // Whether the text can match at all as far as the required words tell.
  bool MayMatch(const TRecogSubject &subject) const;
  // The longest run of literal characters that every match contains (empty
  // when the pattern has none worth looking for), and whether it is looked
  // for without regard to case.
  const std::string &GetRequiredText() const { return RequiredText; }
  bool IsRequiredTextCaseless() const { return RequiredCaseless; }
  const TRequiredPairs &GetRequiredPairs() const { return RequiredPairs; }
  // Whether the text holds bytes above 0x7F that form valid UTF-8; such
  // texts are matched character by character, all others byte by byte.
  static bool IsUtf8Text(const std::string &text);

  const std::string &GetPattern() const { return Pattern; }
  const std::string &GetDescription() const { return Description; }
  const std::vector<TRecogExample> &GetExamples() const { return Examples; }
  const std::vector<TRecogParam> &GetParams() const { return Params; }
  // How far a match of this fingerprint can be trusted (0..1, default 1).
  double GetCertainty() const { return Certainty; }

 private:
  struct TCompiled;
  const struct pcre2_real_code_8 *CodeFor(bool utf8Text) const;

  std::string Pattern;
  std::string Description;
  std::vector<TRecogParam> Params;
  std::vector<TRecogExample> Examples;
  double Certainty;
  std::string Translated;
  uint32_t Options = 0;
  std::string RequiredText;  // lower case when RequiredCaseless
  bool RequiredCaseless = false;
  // Of the first, middle and last pair of RequiredText: a text lacking one
  // of them is refused without a search.
  TRequiredPairs RequiredPairs;
  std::unique_ptr<TCompiled> Compiled;
};
