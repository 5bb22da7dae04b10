/*
 * Reads and writes the line-based evidence text. Parse walks the text one line at a time and hands
 * each line to a TLineReader, which takes a leading name and then key="value" pairs; a "|"
 * switches the pairs from parameters to values, and "expect" lines fill the label map instead of
 * the evidence. Write emits each characteristic in the same layout and passes every value through
 * Quote, so its output parses back. Any error throws, carrying the reader's line number.
 */
#include "server/EvidenceDocument.h"

#include <cctype>
#include <sstream>
#include <stdexcept>

namespace {

// A cursor over one line. It holds a reference to the caller's string, so it must not outlive that
// line; in Parse the line lives through the loop body.
class TLineReader {
 public:
  TLineReader(const std::string &line, int number) : Line(line), Number(number) {}

  bool AtEnd() {
    SkipSpace();
    return Pos >= Line.size();
  }
  bool TakeBar() {
    SkipSpace();
    if (Pos < Line.size() && Line[Pos] == '|') {
      ++Pos;
      return true;
    }
    return false;
  }
  // Stops at whitespace or '=', so in key="v" the key ends exactly at the '='. It may return an
  // empty word.
  std::string Word() {
    SkipSpace();
    const size_t start = Pos;
    while (Pos < Line.size() && !std::isspace(static_cast<unsigned char>(Line[Pos])) && Line[Pos] != '=')
      ++Pos;
    return Line.substr(start, Pos - start);
  }
  std::pair<std::string, std::string> Pair() {
    std::string key = Word();
    // The '=' must follow the key directly, and the opening quote must follow the '='. For
    // example, port = "80" fails, because Word stops at the first space.
    if (key.empty() || Pos >= Line.size() || Line[Pos] != '=' || Pos + 1 >= Line.size() || Line[Pos + 1] != '"')
      Fail("expected key=\"value\"");
    Pos += 2;
    std::string value;
    while (Pos < Line.size() && Line[Pos] != '"') {
      // A backslash copies itself and the next byte, so \" stays as two bytes and does not end the
      // text. The value keeps its escaped form undecoded.
      if (Line[Pos] == '\\' && Pos + 1 < Line.size())
        value += Line[Pos++];
      value += Line[Pos++];
    }
    if (Pos >= Line.size())
      Fail("unterminated text");
    ++Pos;
    return {std::move(key), std::move(value)};
  }
  [[noreturn]] void Fail(const std::string &what) const {
    throw std::runtime_error("evidence document line " + std::to_string(Number) + ": " + what);
  }

 private:
  void SkipSpace() {
    while (Pos < Line.size() && std::isspace(static_cast<unsigned char>(Line[Pos])))
      ++Pos;
  }
  const std::string &Line;
  int Number;
  size_t Pos = 0;
};

// An existing backslash pair passes through unchanged, so already-escaped client text round-trips.
// A bare quote, or a backslash at the very end, becomes \x22 or \x5c so Pair can read it back. Raw
// line breaks become \n or \r because one characteristic must stay on one line. For example, a"b
// is written as "a\x22b".
std::string Quote(const std::string &text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      out += c;
      out += text[++i];
    } else if (c == '"' || c == '\\') {
      out += c == '"' ? "\\x22" : "\\x5c";
    } else if (c == '\n' || c == '\r') {
      out += c == '\n' ? "\\n" : "\\r";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

TEvidenceDocument TEvidenceDocument::Parse(const std::string &text) {
  TEvidenceDocument document;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    TLineReader reader(line, number);
    // AtEnd runs first, so a line that is blank under isspace is skipped before find_first_not_of
    // is used. Past that check, the search always lands on some character.
    if (reader.AtEnd() || line[line.find_first_not_of(" \t")] == '#')
      continue;
    const std::string name = reader.Word();
    // The pairs of an expect line go into the label map; a key that repeats keeps its first value,
    // because insert does not overwrite.
    if (name == "expect") {
      while (!reader.AtEnd())
        document.Expect.insert(reader.Pair());
      continue;
    }
    TCharacteristic item{name, {}, {}};
    bool values = false;
    // Pairs before the bar become parameters and pairs after it become values. A line with no bar
    // has parameters only, and a second bar throws.
    while (!reader.AtEnd()) {
      if (reader.TakeBar()) {
        if (values)
          reader.Fail("second \"|\"");
        values = true;
        continue;
      }
      (values ? item.Values : item.Params).push_back(reader.Pair());
    }
    document.Evidence.Add(std::move(item));
  }
  return document;
}

// Always writes " |", even when a characteristic has no values. Comments and expect labels are not
// written, so the output holds evidence only.
std::string TEvidenceDocument::Write(const TEvidence &evidence) {
  std::string out;
  for (const auto &item : evidence.GetItems()) {
    out += item.Name;
    for (const auto &[key, value] : item.Params)
      out += " " + key + "=" + Quote(value);
    out += " |";
    for (const auto &[key, value] : item.Values)
      out += " " + key + "=" + Quote(value);
    out += "\n";
  }
  return out;
}
