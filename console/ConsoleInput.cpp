#include "console/ConsoleInput.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace {
const int PollStepMs = 100;  // how soon a stop request is noticed while idle
}

TConsoleInput::TConsoleInput(int fd, TStopCondition shouldStop) : Fd(fd), ShouldStop(std::move(shouldStop)) {}

int TConsoleInput::ReadByte() {
  while (!Ended) {
    if (ShouldStop()) {
      Ended = true;
      break;
    }
    struct pollfd ready = {Fd, POLLIN, 0};
    int events = poll(&ready, 1, PollStepMs);
    if (events < 0 && errno != EINTR) {
      Ended = true;
      break;
    }
    if (events <= 0)
      continue;
    unsigned char byte;
    ssize_t count = read(Fd, &byte, 1);
    if (count == 1)
      return byte;
    if (count == 0 || (errno != EINTR && errno != EAGAIN))
      Ended = true;
  }
  return -1;
}

bool TConsoleInput::ReadLine(std::string &line, size_t maxLength) {
  line.clear();
  while (line.size() < maxLength) {
    int byte = ReadByte();
    if (byte < 0)
      return !line.empty();
    line += static_cast<char>(byte);
    if (byte == '\n')
      break;
  }
  return true;
}
