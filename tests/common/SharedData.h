// The public data set the tests read at run time (fingerprint databases,
// real captures): "shared/data" beside the source tree or beside one of its
// parent folders, or where KELVANE_SHARED_DATA says. A test without an input
// it needs is skipped on a developer's machine and fails in CI (CI=true),
// where every input must be there.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

inline std::filesystem::path SharedDataDirectory() {
  if (const char *given = getenv("KELVANE_SHARED_DATA"); given != nullptr && *given != '\0')
    return given;
  std::filesystem::path folder = std::filesystem::weakly_canonical(KELVANE_SOURCE_DIR);
  while (true) {
    const std::filesystem::path candidate = folder.parent_path() / "shared" / "data";
    if (std::filesystem::is_directory(candidate))
      return candidate;
    if (folder == folder.parent_path())
      return std::filesystem::path(KELVANE_SOURCE_DIR) / ".." / "shared" / "data";
    folder = folder.parent_path();
  }
}

inline bool RunningInCI() {
  const char *ci = getenv("CI");
  return ci != nullptr && strcmp(ci, "true") == 0;
}

// Ends the test when an input is missing: a failure in CI, a skip elsewhere.
#define KV_REQUIRE_INPUT(available, what)          \
  do {                                             \
    if (!(available)) {                            \
      if (RunningInCI())                           \
        FAIL() << "missing input in CI: " << what; \
      else                                         \
        GTEST_SKIP() << "missing input: " << what; \
    }                                              \
  } while (false)
