// Remembers the answers of a costly function of a short text that requests
// ask again and again (the same few vendor names come with every device).
// Safe for the service's workers to share. Bounded: once full it only
// answers what it holds, and long texts are never kept, so that clients
// sending texts of their own cannot make it grow.
#pragma once

#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

class TTextMemo {
 public:
  TTextMemo(size_t capacity, size_t maxTextBytes) : Capacity(capacity), MaxTextBytes(maxTextBytes) {}

  std::optional<std::string> Find(const std::string &text) const;
  void Remember(const std::string &text, const std::string &answer);

 private:
  const size_t Capacity;
  const size_t MaxTextBytes;
  mutable std::shared_mutex Lock;
  std::unordered_map<std::string, std::string> Answers;
};
