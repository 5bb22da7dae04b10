/*
 * A bounded string cache: Find takes a shared lock and Remember an exclusive one.
 */
#include "server/TextMemo.h"

#include <mutex>

std::optional<std::string> TTextMemo::Find(const std::string &text) const {
  std::shared_lock<std::shared_mutex> hold(Lock);
  const auto found = Answers.find(text);
  if (found == Answers.end())
    return std::nullopt;
  return found->second;
}

void TTextMemo::Remember(const std::string &text, const std::string &answer) {
  // Length is checked before locking. Once the cache is full, or for a text already held, nothing
  // changes.
  if (text.size() > MaxTextBytes)
    return;
  std::unique_lock<std::shared_mutex> hold(Lock);
  if (Answers.size() < Capacity)
    Answers.emplace(text, answer);
}
