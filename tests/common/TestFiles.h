// Small file helpers shared by the tests.
#pragma once

#include <cstdio>
#include <string>

// Everything written to a temporary file so far.
inline std::string ReadAll(FILE *file) {
  fflush(file);
  rewind(file);
  std::string text;
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof buffer, file)) > 0)
    text.append(buffer, count);
  return text;
}
