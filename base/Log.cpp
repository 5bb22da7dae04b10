#include "base/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "base/TollardUtils.h"

namespace {

std::mutex LogLock;         // serialises every line of both kinds
FILE *LogStream = nullptr;  // none until a log is opened or a line is written
std::atomic<uint32_t> DebugMask{0};

// "%b %d %T GMT" of the current time; the buffer holds 20 characters as the
// line format always has.
void FormatNow(char (&buffer)[20]) {
  time_t now = time(nullptr);
  struct tm gmt;
  gmtime_r(&now, &gmt);
  if (strftime(buffer, sizeof buffer, "%b %d %T GMT", &gmt) == 0)
    buffer[0] = '\0';
}

const char *BaseName(const char *path) {
  if (const char *slash = strrchr(path, '/'))
    return slash + 1;
  if (const char *backslash = strrchr(path, '\\'))
    return backslash + 1;
  return path;
}

bool IsStandardStream(FILE *stream) { return stream == stdout || stream == stderr; }

void CloseLogLocked() {
  if (LogStream != nullptr && !IsStandardStream(LogStream))
    fclose(LogStream);
  LogStream = nullptr;
}

// The formatted line as it is written: names, banners and answers from the
// network are among the arguments, and their control characters must not
// reach the terminal or the viewer of the log.
std::string ShownLine(const char *format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0)
    return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return ShownText(text, true);
}

void WriteConsoleLine(bool isError, const char *format, va_list args) {
  std::lock_guard<std::mutex> guard(LogLock);
  if (LogStream == nullptr)
    LogStream = stdout;
  char now[20];
  FormatNow(now);
  fprintf(LogStream, "%s -- ", now);
  if (isError)
    fputs("ERROR: ", LogStream);
  fputs(ShownLine(format, args).c_str(), LogStream);
  fflush(LogStream);
}

}  // namespace

uint32_t GetDebugMask() { return DebugMask.load(std::memory_order_relaxed); }
void SetDebugMask(uint32_t mask) { DebugMask.store(mask, std::memory_order_relaxed); }

void LogMessage(uint32_t bit, const char *sourceFile, int sourceLine, const char *format, ...) {
  if ((GetDebugMask() & bit) == 0)
    return;
  std::lock_guard<std::mutex> guard(LogLock);
  // Debug lines follow the stream chosen by the first console line; before
  // that they have nowhere to go.
  if (LogStream == nullptr)
    LogStream = stdout;
  char now[20];
  FormatNow(now);
  fprintf(LogStream, "%s -- %s:%d -- ", now, BaseName(sourceFile), sourceLine);
  va_list args;
  va_start(args, format);
  fputs(ShownLine(format, args).c_str(), LogStream);
  va_end(args);
  if (strchr(format, '\n') == nullptr)
    fputc('\n', LogStream);
  fflush(LogStream);
}

void ConsoleMessage(const char *format, ...) {
  va_list args;
  va_start(args, format);
  WriteConsoleLine(false, format, args);
  va_end(args);
}

void ConsoleError(const char *format, ...) {
  va_list args;
  va_start(args, format);
  WriteConsoleLine(true, format, args);
  va_end(args);
}

void OpenLog(const char *path) {
  std::lock_guard<std::mutex> guard(LogLock);
  CloseLogLocked();
  LogStream = fopen(path, "a");
}

void CloseLog() {
  std::lock_guard<std::mutex> guard(LogLock);
  CloseLogLocked();
}

void SetLogStream(FILE *stream) {
  std::lock_guard<std::mutex> guard(LogLock);
  LogStream = stream;
}

FILE *GetLogStream() {
  std::lock_guard<std::mutex> guard(LogLock);
  return LogStream;
}
