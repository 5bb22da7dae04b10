// Console input read one byte at a time straight from a file descriptor, so
// nothing past the line feed that ends a command is consumed: dialogues read
// the following lines themselves. Waits are bounded: every 100 ms the stop
// condition is asked, and once it holds the input counts as ended.
#pragma once

#include <functional>
#include <string>

class TConsoleInput {
 public:
  using TStopCondition = std::function<bool()>;
  explicit TConsoleInput(
      int fd, TStopCondition shouldStop = [] { return false; });

  // The next byte, or -1 at the end of input (or once asked to stop).
  int ReadByte();
  // One line of at most maxLength characters including its line feed; a
  // longer line is returned in pieces. False at the end of input with
  // nothing read.
  bool ReadLine(std::string &line, size_t maxLength);
  bool AtEnd() const { return Ended; }

 private:
  int Fd;
  TStopCondition ShouldStop;
  bool Ended = false;
};
