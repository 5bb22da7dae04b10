// State shared by the console's scanner and parser for one console session.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class TCommandActions;
class TConsoleInput;

struct TParseContext {
  TConsoleInput *Input = nullptr;
  FILE *Out = stdout;  // prompts and command output
  FILE *Err = stderr;  // parser errors
  TCommandActions *Actions = nullptr;
  int Line = 1;                     // current input line, from 1
  int Column = 0;                   // characters already read on that line
  std::vector<std::string> Values;  // texts of the tokens read since the last prompt
  bool QuitRequested = false;

  // Keeps a token's text and returns its handle, the token's semantic value.
  int Keep(const char *text) {
    Values.emplace_back(text);
    return static_cast<int>(Values.size()) - 1;
  }
  const std::string &Text(int handle) const { return Values[static_cast<size_t>(handle)]; }
  void Prompt() {
    Values.clear();
    fputs("> ", Out);
    fflush(Out);
  }
};
