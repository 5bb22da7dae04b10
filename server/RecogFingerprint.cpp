#define PCRE2_CODE_UNIT_WIDTH 8
#include "server/RecogFingerprint.h"

#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "server/RequestBudget.h"

// Two compilations of one pattern: byte-wise for binary input (LDAP answers
// with length bytes that are not UTF-8), and UTF-8 for text input so that "."
// matches one character such as the "·" of "Sign in · GitLab". The UTF-8 one is
// made on first need.
struct TRecogFingerprint::TCompiled {
  pcre2_code *Bytes = nullptr;
  pcre2_code *Utf = nullptr;
  std::once_flag UtfOnce;
  ~TCompiled() {
    pcre2_code_free(Bytes);
    pcre2_code_free(Utf);
  }
};

namespace {

// Ruby's (?m) is what PCRE2 calls (?s): "dot matches newline". Ruby's \h is a
// hex digit, PCRE2's \h horizontal white space. ^ and $ always match at line
// boundaries in Ruby, so PCRE2_MULTILINE is always on.
std::string TranslateRubyPattern(const std::string &pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // "(.+)*" backtracks exponentially in PCRE2 (Ruby's engine copes); "(.*)"
    // matches the same texts and captures the same greedy run.
    if (pattern.compare(i, 5, "(.+)*") == 0 || pattern.compare(i, 5, "(.*)*") == 0) {
      out += "(.*)";
      i += 4;
      continue;
    }
    if (c == '\\' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 'h') {
        out += "[0-9a-fA-F]";
      } else if (pattern[i + 1] == 'H') {
        out += "[^0-9a-fA-F]";
      } else {
        out += c;
        out += pattern[i + 1];
      }
      ++i;
      continue;
    }
    if (c == '(' && pattern.compare(i, 2, "(?") == 0) {
      // inline option groups such as (?m), (?mi), (?m:...), (?i-m)
      size_t j = i + 2;
      std::string options;
      while (j < pattern.size() && (std::isalpha(static_cast<unsigned char>(pattern[j])) || pattern[j] == '-'))
        options += pattern[j++];
      if (!options.empty() && j < pattern.size() && (pattern[j] == ')' || pattern[j] == ':') &&
          options.find_first_not_of("mix-") == std::string::npos) {
        for (char &o : options)
          if (o == 'm')
            o = 's';
        out += "(?" + options;
        i = j - 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

uint32_t CompileOptions(const std::string &flags) {
  uint32_t options = PCRE2_MULTILINE;
  if (flags.find("REG_ICASE") != std::string::npos)
    options |= PCRE2_CASELESS;
  if (flags.find("REG_DOT_NEWLINE") != std::string::npos || flags.find("REG_MULTILINE") != std::string::npos)
    options |= PCRE2_DOTALL;
  return options;
}

pcre2_code *Compile(const std::string &pattern, uint32_t options, std::string *error) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code *compiled =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(), options, &code, &offset, nullptr);
  if (!compiled) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(code, message, sizeof message);
    *error = "at " + std::to_string(offset) + ": " + reinterpret_cast<const char *>(message);
    return nullptr;
  }
  // JIT is an optimisation only; without it matching still works.
  pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
  return compiled;
}

// Client texts are matched with bounded effort: a text is cut to
// MaxSubjectBytes first (no rule looks further into a banner or page), and a
// match that needs more backtracking steps, depth or heap than the limits
// below gives up as "no match" instead of running for minutes.
constexpr size_t MaxSubjectBytes = 64 * 1024;
constexpr uint32_t MatchLimit = 1000000;
constexpr uint32_t DepthLimit = 2000;
constexpr uint32_t HeapLimitKibibytes = 4096;

// One match context per thread with the limits above.
pcre2_match_context *ThreadMatchContext() {
  struct TOwner {
    pcre2_match_context *Context = pcre2_match_context_create(nullptr);
    TOwner() {
      if (Context) {
        pcre2_set_match_limit(Context, MatchLimit);
        pcre2_set_depth_limit(Context, DepthLimit);
        pcre2_set_heap_limit(Context, HeapLimitKibibytes);
      }
    }
    ~TOwner() { pcre2_match_context_free(Context); }
  };
  thread_local TOwner owner;
  return owner.Context;
}

// Match data big enough for any fingerprint's groups, one per thread, so
// that matching allocates nothing.
pcre2_match_data *ThreadMatchData() {
  struct TOwner {
    pcre2_match_data *Data = pcre2_match_data_create(64, nullptr);
    ~TOwner() { pcre2_match_data_free(Data); }
  };
  thread_local TOwner owner;
  return owner.Data;
}

}  // namespace

bool TRecogFingerprint::IsUtf8Text(const std::string &text) {
  bool nonAscii = false;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size())
      return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
        return false;
    nonAscii |= length > 1;
    i += length;
  }
  return nonAscii;
}

namespace {

// Runs one match; a pattern that exhausts the JIT stack (nested quantifiers
// such as "(.+)*") is run again by the interpreter, which uses the heap.
// The subject is at most MaxSubjectBytes long (cut at a character boundary
// for UTF-8 text, so that the UTF-8 compilation still accepts it).
int RunMatch(const pcre2_code *code, const std::string &text, bool utf8Text, pcre2_match_data *data) {
  TRequestBudget::Check();
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  size_t length = std::min(text.size(), MaxSubjectBytes);
  while (utf8Text && length < text.size() && length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
    --length;
  pcre2_match_context *context = ThreadMatchContext();
  int rc = pcre2_match(code, subject, length, 0, 0, data, context);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
    rc = pcre2_match(code, subject, length, 0, PCRE2_NO_JIT, data, context);
  return rc;
}

// Replaces {field} references with the field's value (Recog's interpolation).
std::string Interpolate(const std::string &value, const TRecogFields &fields) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '{') {
      const size_t close = value.find('}', i);
      if (close != std::string::npos) {
        const auto found = fields.find(value.substr(i + 1, close - i - 1));
        if (found != fields.end()) {
          out += found->second;
          i = close;
          continue;
        }
      }
    }
    out += value[i];
  }
  return out;
}

// ---- Required literal text ----
//
// The longest run of characters that every match of a pattern contains,
// read from the pattern's top level: groups and classes are passed over
// whole, an optional or repeated character ends a run without joining it.
// Anything not understood for certain (top-level alternatives, escapes with
// arguments, comments, extended syntax, non-ASCII) gives no run: the
// pattern is then always run.

constexpr const char *ArgumentlessEscapes = "dDwWsShHvVbBAzZGRXKC";
constexpr size_t NotUnderstood = std::string::npos;

// After a character class "[...]" at i: the index after its ']'.
size_t SkipClass(const std::string &pattern, size_t i) {
  size_t j = i + 1;
  if (j < pattern.size() && pattern[j] == '^')
    ++j;
  if (j < pattern.size() && pattern[j] == ']')
    ++j;  // a ']' first is a member
  while (j < pattern.size()) {
    if (pattern[j] == '\\') {
      j += 2;
    } else if (pattern.compare(j, 2, "[:") == 0) {
      const size_t end = pattern.find(":]", j + 2);
      if (end == std::string::npos)
        return NotUnderstood;
      j = end + 2;
    } else if (pattern[j] == ']') {
      return j + 1;
    } else {
      ++j;
    }
  }
  return NotUnderstood;
}

// After a group "(...)" at i: the index after its ')'.
size_t SkipGroup(const std::string &pattern, size_t i) {
  int depth = 0;
  for (size_t j = i; j < pattern.size();) {
    const char c = pattern[j];
    if (c == '\\') {
      j += 2;
    } else if (c == '[') {
      j = SkipClass(pattern, j);
      if (j == NotUnderstood)
        return NotUnderstood;
    } else {
      if (c == '(')
        ++depth;
      else if (c == ')' && --depth == 0)
        return j + 1;
      ++j;
    }
  }
  return NotUnderstood;
}

// After the quantifier at i, if any ("?", "*", "+", "{n}", "{n,}", "{n,m}",
// each perhaps lazy or possessive): its end; i when there is none.
size_t SkipQuantifier(const std::string &pattern, size_t i) {
  if (i >= pattern.size())
    return i;
  size_t j = i;
  if (pattern[j] == '?' || pattern[j] == '*' || pattern[j] == '+') {
    ++j;
  } else if (pattern[j] == '{') {
    const size_t close = pattern.find('}', j);
    if (close == std::string::npos || close == j + 1)
      return NotUnderstood;
    const std::string inside = pattern.substr(j + 1, close - j - 1);
    if (inside.find_first_not_of("0123456789,") != std::string::npos ||
        !std::isdigit(static_cast<unsigned char>(inside[0])) || std::count(inside.begin(), inside.end(), ',') > 1)
      return NotUnderstood;  // a literal brace, or syntax this reader does not know
    j = close + 1;
  } else {
    return i;
  }
  if (j < pattern.size() && (pattern[j] == '?' || pattern[j] == '+'))
    ++j;
  return j;
}

bool IsQuantifierStart(const std::string &pattern, size_t i) {
  return i < pattern.size() && (pattern[i] == '?' || pattern[i] == '*' || pattern[i] == '+' || pattern[i] == '{');
}

std::string LongestRequiredRun(const std::string &pattern) {
  if (pattern.find("(?#") != std::string::npos)
    return "";
  std::string best, run;
  const auto endRun = [&] {
    if (run.size() > best.size())
      best = run;
    run.clear();
  };
  for (size_t i = 0; i < pattern.size();) {
    const auto c = static_cast<unsigned char>(pattern[i]);
    if (c >= 0x80 || c == '|' || c == ')' || c == '#' || IsQuantifierStart(pattern, i))
      return "";
    if (c == '(' || c == '[' || c == '^' || c == '$' || c == '.' ||
        (c == '\\' && i + 1 < pattern.size() && std::isalnum(static_cast<unsigned char>(pattern[i + 1])))) {
      if (c == '\\' && std::strchr(ArgumentlessEscapes, pattern[i + 1]) == nullptr)
        return "";  // \x41, \1, \p{..}, \Q..\E: their length is not two
      endRun();
      i = c == '(' ? SkipGroup(pattern, i) : c == '[' ? SkipClass(pattern, i) : i + (c == '\\' ? 2 : 1);
      if (i != NotUnderstood)
        i = SkipQuantifier(pattern, i);
      if (i == NotUnderstood)
        return "";
      continue;
    }
    char literal = static_cast<char>(c);
    if (c == '\\') {
      if (i + 1 >= pattern.size())
        return "";
      literal = pattern[i + 1];  // escaped punctuation or space stands for itself
      i += 2;
    } else {
      ++i;
    }
    if (IsQuantifierStart(pattern, i)) {
      const bool once = pattern[i] == '+';  // at least once: still required
      if (once)
        run += literal;
      endRun();
      i = SkipQuantifier(pattern, i);
      if (i == NotUnderstood)
        return "";
      continue;
    }
    run += literal;
  }
  endRun();
  return best;
}

// Inline options anywhere in the pattern: "i" makes (part of) it caseless,
// "x" changes how white space and '#' are read.
bool HasInlineOption(const std::string &pattern, char option) {
  for (size_t at = pattern.find("(?"); at != std::string::npos; at = pattern.find("(?", at + 2)) {
    size_t j = at + 2;
    while (j < pattern.size() && (std::isalpha(static_cast<unsigned char>(pattern[j])) || pattern[j] == '-')) {
      if (pattern[j] == option)
        return true;
      ++j;
    }
  }
  return false;
}

std::string AsciiLowerCase(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

TRecogSubject::TRecogSubject(const std::string &text)
    : Text(text), Utf8(TRecogFingerprint::IsUtf8Text(text)), LowerCase(AsciiLowerCase(text)) {
  for (size_t i = 0; i + 1 < Text.size(); ++i) {
    Pairs.set(PairHash(Text[i], Text[i + 1]));
    LowerPairs.set(PairHash(LowerCase[i], LowerCase[i + 1]));
  }
}

TRecogFingerprint::TRecogFingerprint(std::string pattern, const std::string &flags, std::string description,
                                     std::vector<TRecogParam> params, std::vector<TRecogExample> examples,
                                     double certainty)
    : Pattern(std::move(pattern)),
      Description(std::move(description)),
      Params(std::move(params)),
      Examples(std::move(examples)),
      Certainty(certainty),
      Compiled(std::make_unique<TCompiled>()) {
  Translated = TranslateRubyPattern(Pattern);
  Options = CompileOptions(flags);
  std::string error;
  Compiled->Bytes = Compile(Translated, Options, &error);
  if (!Compiled->Bytes)
    throw std::runtime_error("Bad pattern \"" + Pattern + "\" " + error);
  if (!HasInlineOption(Translated, 'x')) {
    RequiredCaseless = (Options & PCRE2_CASELESS) != 0 || HasInlineOption(Translated, 'i');
    RequiredText = LongestRequiredRun(Translated);
    if (RequiredText.size() < 2)
      RequiredText.clear();  // one character rules out too little to be worth a look
    if (RequiredCaseless)
      RequiredText = AsciiLowerCase(RequiredText);
    if (!RequiredText.empty()) {
      const size_t last = RequiredText.size() - 2;
      for (size_t slot = 0; slot < 3; ++slot) {
        const size_t at = slot == 0 ? 0 : slot == 1 ? last / 2 : last;
        RequiredPairs.Hashes[slot] =
            static_cast<uint16_t>(TRecogSubject::PairHash(RequiredText[at], RequiredText[at + 1]));
      }
      RequiredPairs.Present = true;
      RequiredPairs.Caseless = RequiredCaseless;
    }
  }
}

bool TRecogFingerprint::MayMatch(const TRecogSubject &subject) const {
  if (!RequiredPairs.MayBeIn(subject))
    return false;
  if (RequiredText.empty() || (RequiredCaseless && subject.IsUtf8()))
    return true;
  const std::string &text = RequiredCaseless ? subject.GetLowerCase() : subject.GetText();
  return text.find(RequiredText) != std::string::npos;
}

std::optional<TRecogFields> TRecogFingerprint::Match(const TRecogSubject &subject) const {
  if (!MayMatch(subject))
    return std::nullopt;
  return Match(subject.GetText(), subject.IsUtf8());
}

const pcre2_real_code_8 *TRecogFingerprint::CodeFor(bool utf8Text) const {
  if (!utf8Text)
    return Compiled->Bytes;
  std::call_once(Compiled->UtfOnce, [this] {
    std::string error;
    Compiled->Utf = Compile(Translated, Options | PCRE2_UTF, &error);
  });
  return Compiled->Utf ? Compiled->Utf : Compiled->Bytes;
}

TRecogFingerprint::~TRecogFingerprint() = default;

std::optional<TRecogFields> TRecogFingerprint::Match(const std::string &text) const {
  return Match(text, IsUtf8Text(text));
}

std::optional<TRecogFields> TRecogFingerprint::Match(const std::string &text, bool utf8Text) const {
  const pcre2_code *code = CodeFor(utf8Text);
  pcre2_match_data *data = ThreadMatchData();
  if (!data)
    return std::nullopt;
  const int rc = RunMatch(code, text, utf8Text, data);
  if (rc < 0)
    return std::nullopt;
  const PCRE2_SIZE *vector = pcre2_get_ovector_pointer(data);
  const uint32_t pairs = pcre2_get_ovector_count(data);
  TRecogFields fields{{"matched", Description}};
  for (const auto &param : Params) {
    if (param.Position == 0) {
      fields[param.Name] = param.Value;
      continue;
    }
    const auto group = static_cast<uint32_t>(param.Position);
    if (group >= pairs || group >= static_cast<uint32_t>(rc) || vector[2 * group] == PCRE2_UNSET)
      continue;  // the group took no part in the match
    fields[param.Name] = text.substr(vector[2 * group], vector[2 * group + 1] - vector[2 * group]);
  }
  for (const auto &param : Params)
    if (param.Position == 0 && param.Value.find('{') != std::string::npos)
      fields[param.Name] = Interpolate(param.Value, fields);
  return fields;
}
