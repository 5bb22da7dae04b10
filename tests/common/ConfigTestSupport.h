// Shared by the configuration tests: temporary files and capture of the two
// outputs the configuration writes to (the log's console lines and stderr).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include "tests/common/TestFiles.h"

#include "base/Log.h"
#include "config/AgentConfig.h"

namespace configtest {

using ::ReadAll;

// A file with the given bytes, removed again at scope end.
class TTempFile {
 public:
  explicit TTempFile(const std::string &contents) {
    char pattern[] = "/tmp/kv-config-XXXXXX";
    int descriptor = mkstemp(pattern);
    EXPECT_GE(descriptor, 0);
    Path = pattern;
    if (descriptor >= 0) {
      EXPECT_EQ(write(descriptor, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
      close(descriptor);
    }
  }
  ~TTempFile() { unlink(Path.c_str()); }
  const std::string &GetPath() const { return Path; }

 private:
  std::string Path;
};

// Whether text starts with "Mmm dd HH:MM:SS GMT -- ", the time of a log line.
inline bool HasTimePrefix(const std::string &text) {
  static const std::string Shape = "Aaa 00 00:00:00 GMT -- ";
  if (text.size() < Shape.size())
    return false;
  for (size_t i = 0; i < Shape.size(); ++i) {
    char want = Shape[i], have = text[i];
    bool fits = want == '0'   ? isdigit(static_cast<unsigned char>(have)) != 0
                : want == 'A' ? isupper(static_cast<unsigned char>(have)) != 0
                : want == 'a' ? islower(static_cast<unsigned char>(have)) != 0
                              : have == want;
    if (!fits)
      return false;
  }
  return true;
}

// The log's lines without their time prefix, so they compare exactly. A line
// without the prefix is kept whole and so shows up in the comparison.
inline std::string WithoutTimes(const std::string &text) {
  std::string result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    result += HasTimePrefix(line) ? line.substr(23) : line;
    start = end;
  }
  return result;
}

// Redirects the log stream and file descriptor 2 into temporary files until
// Stop (or destruction).
class TOutputCapture {
 public:
  TOutputCapture() {
    LogFile = tmpfile();
    ErrorFile = tmpfile();
    SetLogStream(LogFile);
    fflush(stderr);
    SavedStderr = dup(STDERR_FILENO);
    dup2(fileno(ErrorFile), STDERR_FILENO);
  }
  ~TOutputCapture() {
    Stop();
    fclose(LogFile);
    fclose(ErrorFile);
  }
  void Stop() {
    if (SavedStderr < 0)
      return;
    fflush(stderr);
    dup2(SavedStderr, STDERR_FILENO);
    close(SavedStderr);
    SavedStderr = -1;
    SetLogStream(nullptr);
  }
  std::string Stderr() {
    Stop();
    return ReadAll(ErrorFile);
  }
  // Console and debug lines, time prefixes removed.
  std::string Console() {
    Stop();
    return WithoutTimes(ReadAll(LogFile));
  }

 private:
  FILE *LogFile;
  FILE *ErrorFile;
  int SavedStderr = -1;
};

// One configuration file and everything loading it must produce.
struct TConfigCase {
  const char *Name;
  std::string File;
  std::string Error;    // exact exception text; empty when loading succeeds
  std::string Stderr;   // standard error after "Parsing configuration from <path>.\n"
  std::string Console;  // log lines without time prefixes
  std::function<void(const TAgentConfig &)> Check = [](const TAgentConfig &) {};
};

// gtest shows a failing case by its name instead of its bytes.
inline void PrintTo(const TConfigCase &config, std::ostream *out) { *out << config.Name; }

inline std::string CaseName(const ::testing::TestParamInfo<TConfigCase> &info) { return info.param.Name; }

// Loads the case's file into a fresh configuration and compares every output.
inline void RunConfigCase(const TConfigCase &config) {
  TTempFile file(config.File);
  TAgentConfig loaded;
  std::string error;
  TOutputCapture output;
  try {
    loaded.Load(file.GetPath());
  } catch (const std::runtime_error &raised) {
    error = raised.what();
  }
  EXPECT_EQ(error, config.Error);
  EXPECT_EQ(output.Stderr(), "Parsing configuration from " + file.GetPath() + ".\n" + config.Stderr);
  EXPECT_EQ(output.Console(), config.Console);
  config.Check(loaded);
}

}  // namespace configtest
