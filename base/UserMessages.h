// The engine's messages for the user, on their way to the front end. Every
// part that finds something the user should know posts here (any thread);
// the front end takes them on its own thread. A failure that repeats on
// every retry (the service down, say) is posted with a key and shown once.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/MessageQueue.h"
#include "base/UserMessage.h"

// "Warning: " and "Error: " before the text; information as it stands.
std::string UserMessageLine(const TUserMessage &message);

class TUserMessages {
 public:
  // Keys kept at most; past it every keyed message is dropped, so a peer
  // that invents a new failure on every call cannot grow memory.
  static constexpr size_t MaxKeys = 1000;

  void Post(TUserSeverity severity, std::string text);
  // Posts unless a message with this key was posted before; true when posted.
  bool PostOnce(const std::string &key, TUserSeverity severity, std::string text);
  std::optional<TUserMessage> Take() { return Queue.Get(); }
  bool IsEmpty() const { return Queue.IsEmpty(); }

 private:
  std::mutex KeysLock;
  std::set<std::string> Keys;
  TMessageQueue<TUserMessage> Queue;
};
