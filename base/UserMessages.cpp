/*
 * Turns a user message into one line with its severity prefix and posts messages to a queue.
 * PostOnce first records the key under its own lock, and posts only when the key is new.
 */
#include "base/UserMessages.h"

#include <utility>

std::string UserMessageLine(const TUserMessage &message) {
  switch (message.Severity) {
    case TUserSeverity::Warning: return "Warning: " + message.Text;
    case TUserSeverity::Error: return "Error: " + message.Text;
    case TUserSeverity::Info: break;
  }
  return message.Text;
}

void TUserMessages::Post(TUserSeverity severity, std::string text) {
  Queue.Put(TUserMessage{severity, std::move(text)});
}

bool TUserMessages::PostOnce(const std::string &key, TUserSeverity severity, std::string text) {
  {
    std::lock_guard<std::mutex> guard(KeysLock);
    // Once MaxKeys keys are held, even a new key is refused; a key seen before returns false
    // without posting.
    if (Keys.size() >= MaxKeys || !Keys.insert(key).second)
      return false;
  }
  Post(severity, std::move(text));
  return true;
}
