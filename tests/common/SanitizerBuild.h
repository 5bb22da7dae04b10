// What a sanitizer build changes about figures the tests measure.
#pragma once

namespace kv_test {

// Sanitizers keep shadow memory and delayed frees for what the program
// touches, so the memory growth measured in a sanitized build is several
// times that of a plain build (TSan about eight, ASan about three).
#if defined(__SANITIZE_THREAD__)
constexpr long kSanitizerMemoryFactor = 8;
#elif defined(__SANITIZE_ADDRESS__)
constexpr long kSanitizerMemoryFactor = 4;
#else
constexpr long kSanitizerMemoryFactor = 1;
#endif

}  // namespace kv_test
