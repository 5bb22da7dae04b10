/*
 * Checks a settings file line by line as it is applied and posts warnings and errors to the user's
 * messages. The caller is expected to call BeforeLine with the home networks before a line is
 * applied, apply the line, then call AfterLine with the home networks after it, and call BadValue
 * when a line's value is rejected. BeforeLine warns of unknown keys, with a hint, and of repeated
 * keys other than the adding ones. A repeated home_net is held until AfterLine, which names the
 * blocks that line dropped.
 */
#include "config/ConfigFileReview.h"

#include <algorithm>
#include <utility>

#include "config/ConfigText.h"

namespace {

// Keys that add to what earlier lines gave instead of replacing it.
const char *const AddingKeys[] = {"switch_dir", "subnet", "ignore_hosts"};
// A key this many edits from a known one was probably meant to be it.
const size_t MaxSlips = 2;

// Returns "" for text made only of blanks; otherwise the span from the first to the last non-blank
// character.
std::string Trimmed(const std::string &text) {
  const char *blanks = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos)
    return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Levenshtein distance kept in one row: diagonal holds the previous row's value at j-1 before it
// is overwritten. For example, "hom_net" against "home_net" gives 1, one insertion.
size_t EditDistance(const std::string &a, const std::string &b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string BlockList(const std::vector<TCIDRBlock> &blocks) {
  std::string list;
  for (const TCIDRBlock &block : blocks)
    list += (list.empty() ? "" : ", ") + block.ToString();
  return list;
}

}  // namespace

TConfigFileReview::TConfigFileReview(std::string path, std::vector<std::string> knownKeys, TUserMessages &messages)
    : Path(std::move(path)), KnownKeys(std::move(knownKeys)), Messages(messages) {}

std::string TConfigFileReview::Where(int number) const { return Path + " line " + std::to_string(number) + ": "; }

bool TConfigFileReview::IsKnown(const std::string &key) const {
  return std::find(KnownKeys.begin(), KnownKeys.end(), key) != KnownKeys.end();
}

// Lowercases the trimmed key and keeps the first known key with the smallest distance; the strict
// comparison keeps the earlier key on ties, and a key more than MaxSlips away yields "".
std::string TConfigFileReview::CloseKey(const std::string &key, const std::vector<std::string> &knownKeys) {
  std::string lower;
  for (char c : Trimmed(key))
    lower.push_back(static_cast<char>(tolower(static_cast<unsigned char>(c))));
  std::string best;
  size_t bestDistance = MaxSlips + 1;
  for (const std::string &known : knownKeys) {
    const size_t distance = EditDistance(lower, known);
    if (distance < bestDistance) {
      best = known;
      bestDistance = distance;
    }
  }
  return best;
}

void TConfigFileReview::BeforeLine(int number, const std::string &line, const std::vector<TCIDRBlock> &homeNets) {
  // Reset on every line so AfterLine reports only a home_net repeated on this very line.
  RepeatedHomeNetLine = 0;
  std::vector<std::string> tokens = SplitTokens(line, '=');
  if (tokens.empty() || Trimmed(tokens[0]).empty())
    return;
  const std::string &key = tokens[0];
  // The key is compared untrimmed, so "home_net " is unknown; when its trimmed form is known, the
  // hint shows the line rewritten without the blanks.
  if (!IsKnown(key)) {
    const std::string trimmed = Trimmed(key);
    std::string text = Where(number) + "unknown key \"" + key + "\", the line is ignored";
    if (IsKnown(trimmed))
      text += "; blanks around '=' make another key: write \"" + trimmed + "=" +
              Trimmed(tokens.size() > 1 ? tokens[1] : "") + "\"";
    else if (std::string close = CloseKey(key, KnownKeys); !close.empty())
      text += "; did you mean \"" + close + "\"?";
    Messages.Post(TUserSeverity::Warning, text);
    return;
  }
  // Keys that add to earlier lines are not tracked, so repeating them draws no warning.
  if (std::find(std::begin(AddingKeys), std::end(AddingKeys), key) != std::end(AddingKeys))
    return;
  // emplace keeps the first line number for the key; isNew is false when the key was seen before.
  auto [first, isNew] = FirstLines.emplace(key, number);
  if (isNew)
    return;
  // The repeated home_net is not reported yet: the list before this line is saved so AfterLine can
  // tell what the line replaced.
  if (key == "home_net") {
    HomeNetsBefore = homeNets;
    RepeatedHomeNetLine = number;
    return;
  }
  Messages.Post(TUserSeverity::Warning, Where(number) + key + " is given again (first on line " +
                                            std::to_string(first->second) + "); line " + std::to_string(number) +
                                            " wins.");
}

void TConfigFileReview::AfterLine(const std::vector<TCIDRBlock> &homeNets) {
  if (RepeatedHomeNetLine == 0)
    return;
  std::vector<TCIDRBlock> lost;
  for (const TCIDRBlock &block : HomeNetsBefore)
    if (std::find(homeNets.begin(), homeNets.end(), block) == homeNets.end())
      lost.push_back(block);
  std::string text = Where(RepeatedHomeNetLine) + "home_net is given again (first on line " +
                     std::to_string(FirstLines["home_net"]) + "); line " + std::to_string(RepeatedHomeNetLine) +
                     " wins";
  if (lost.empty())
    text += ".";
  else
    text += ", so " + BlockList(lost) + (lost.size() == 1 ? " is" : " are") +
            " no longer home: devices there are not tracked. List every home network on one line, separated by commas.";
  Messages.Post(TUserSeverity::Warning, text);
  RepeatedHomeNetLine = 0;
}

void TConfigFileReview::BadValue(int number, const std::string &line, const std::string &reason) {
  std::vector<std::string> tokens = SplitTokens(line, '=');
  std::string text = Where(number) + reason;
  // A final period is dropped so the note about blanks can continue the sentence before the
  // closing advice.
  if (!text.empty() && text.back() == '.')
    text.pop_back();  // the sentence goes on
  const std::string value = tokens.size() > 1 ? tokens[1] : "";
  if (!value.empty() && Trimmed(value) != value)
    text += " (the value \"" + value + "\" has blanks at its start or end; remove them)";
  text += ". Correct the line and start again.";
  Messages.Post(TUserSeverity::Error, text);
}
