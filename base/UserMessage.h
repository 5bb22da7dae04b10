// One line for the user, as opposed to the log: what happened, in plain
// words, and what to do about it. Front ends show it where the user looks
// (the console prints it, the window shows it in its status line).
#pragma once

#include <string>

enum class TUserSeverity {
  Info,     // progress and results
  Warning,  // the engine goes on, but probably not as the user meant
  Error,    // something the user must fix before it works
};

struct TUserMessage {
  TUserSeverity Severity = TUserSeverity::Info;
  std::string Text;  // one or more lines, without the final line feed
};
