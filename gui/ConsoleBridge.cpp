#include "gui/ConsoleBridge.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace {

void CloseFd(int &fd) {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

void WriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;  // the terminal went away: the window still gets the text
    data += written;
    size -= static_cast<size_t>(written);
  }
}

// How long the reader sleeps in poll between checks; the stop pipe wakes it
// earlier.
const int ReaderPollMs = 500;

}  // namespace

TConsoleBridge::~TConsoleBridge() { Restore(); }

bool TConsoleBridge::CaptureOutput() {
  if (Reader.joinable())
    return true;
  int output[2];
  int stop[2];
  if (pipe2(output, O_CLOEXEC) != 0)
    return false;
  if (pipe2(stop, O_CLOEXEC) != 0) {
    close(output[0]);
    close(output[1]);
    return false;
  }
  fflush(stdout);
  // Unbuffered, so the window sees each message when it is printed. (A
  // switch to line buffering is not reliable on a stream already written
  // to; dropping the buffer is.)
  setvbuf(stdout, nullptr, _IONBF, 0);
  fflush(stderr);
  OriginalStdout = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  OriginalStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  dup2(output[1], STDOUT_FILENO);
  dup2(output[1], STDERR_FILENO);
  close(output[1]);
  OutputRead = output[0];
  StopRead = stop[0];
  StopWrite = stop[1];
  Reader = std::thread([this] { ReadOutput(); });
  return true;
}

bool TConsoleBridge::TakeOverInput() {
  if (InputWrite >= 0)
    return true;
  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0)
    return false;
  OriginalStdin = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  dup2(input[0], STDIN_FILENO);
  close(input[0]);
  fcntl(input[1], F_SETFL, O_NONBLOCK);
  InputWrite = input[1];
  return true;
}

void TConsoleBridge::Restore() {
  fflush(stdout);
  fflush(stderr);
  if (OriginalStdout >= 0) {
    dup2(OriginalStdout, STDOUT_FILENO);
    dup2(OriginalStderr, STDERR_FILENO);
  }
  if (OriginalStdin >= 0)
    dup2(OriginalStdin, STDIN_FILENO);
  // With both standard descriptors back, the pipe's last writer is gone
  // (unless a child inherited it); the stop pipe covers that case.
  if (StopWrite >= 0) {
    const char stop = 's';
    WriteAll(StopWrite, &stop, 1);
  }
  if (Reader.joinable())
    Reader.join();
  CloseFd(OriginalStdout);
  CloseFd(OriginalStderr);
  CloseFd(OriginalStdin);
  CloseFd(OutputRead);
  CloseFd(InputWrite);
  CloseFd(StopRead);
  CloseFd(StopWrite);
}

void TConsoleBridge::ReadOutput() {
  char buffer[4096];
  for (;;) {
    pollfd waits[2] = {{OutputRead, POLLIN, 0}, {StopRead, POLLIN, 0}};
    const int ready = poll(waits, 2, ReaderPollMs);
    if (ready < 0 && errno != EINTR)
      return;
    if (ready > 0 && (waits[0].revents & (POLLIN | POLLHUP)) != 0) {
      const ssize_t got = read(OutputRead, buffer, sizeof buffer);
      if (got > 0) {
        Keep(buffer, static_cast<size_t>(got));
        continue;  // drain before looking at the stop request
      }
      if (got == 0)
        return;  // every writer closed
    }
    if (ready > 0 && (waits[1].revents & POLLIN) != 0) {
      // Copy what is still buffered in the pipe, without waiting for more.
      fcntl(OutputRead, F_SETFL, O_NONBLOCK);
      ssize_t got;
      while ((got = read(OutputRead, buffer, sizeof buffer)) > 0)
        Keep(buffer, static_cast<size_t>(got));
      return;
    }
  }
}

void TConsoleBridge::Keep(const char *data, size_t size) {
  WriteAll(OriginalStdout, data, size);
  std::lock_guard<std::mutex> guard(PendingLock);
  Pending.append(data, size);
  if (Pending.size() > MaxPendingOutput)
    Pending.erase(0, Pending.size() - MaxPendingOutput);
}

QString TConsoleBridge::TakeOutput() {
  std::string taken;
  {
    std::lock_guard<std::mutex> guard(PendingLock);
    taken.swap(Pending);
  }
  return QString::fromLocal8Bit(taken);
}

bool TConsoleBridge::SendLine(const QString &line) {
  if (InputWrite < 0)
    return false;
  QByteArray bytes = line.toLocal8Bit();
  bytes.replace('\n', ' ');
  bytes.append('\n');
  // Pipes write up to PIPE_BUF bytes in one piece or not at all.
  if (bytes.size() > PIPE_BUF)
    return false;
  return write(InputWrite, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
}
