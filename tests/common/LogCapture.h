// Sends the engine's log to a temporary file for the duration of a test, so
// console and debug lines can be asserted on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/Log.h"

class TLogCapture {
 public:
  explicit TLogCapture(uint32_t debugMask = 0) : File(tmpfile()) {
    EXPECT_NE(File, nullptr);
    SetLogStream(File);
    SetDebugMask(debugMask);
  }
  ~TLogCapture() {
    SetDebugMask(0);
    SetLogStream(stdout);
    if (File != nullptr)
      fclose(File);
  }
  TLogCapture(const TLogCapture &) = delete;
  TLogCapture &operator=(const TLogCapture &) = delete;

  std::string Text() const {
    fflush(File);
    rewind(File);
    std::string text;
    char buffer[512];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, File)) > 0)
      text.append(buffer, count);
    return text;
  }

  // How often needle occurs in the log.
  size_t Count(const std::string &needle) const {
    std::string text = Text();
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
      ++count;
    return count;
  }

 private:
  FILE *File;
};
