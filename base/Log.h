// Engine-wide log: console lines (always written) and debug lines (written
// only when their module's bit is set in the debug mask). Both kinds go to one
// stream: the log file when one is open, else standard output.
#pragma once

#include <cstdint>
#include <cstdio>

// Debug mask bits, one per module.
enum : uint32_t {
  DEBUG_SNIFF_DUMP = 0x1,
  DEBUG_ANALYSIS = 0x8,
  DEBUG_NETWORK_DEVICE = 0x20,
  DEBUG_DEVICE_MANAGER = 0x40,
  DEBUG_CONFIG = 0x80,
  DEBUG_EVENT_QUEUE = 0x200,
  DEBUG_UTILS = 0x1000,
  DEBUG_SCAN = 0x4000,
  DEBUG_POLL = 0x8000,
  DEBUG_SCAN_SCHEDULE = 0x100000,
  DEBUG_SCHEDULER = 0x200000,
  DEBUG_DHCP = 0x800000,
};

uint32_t GetDebugMask();
void SetDebugMask(uint32_t mask);
inline bool IsDebugEnabled(uint32_t bit) { return (GetDebugMask() & bit) != 0; }

// Writes one debug line "<time> -- <file>:<line> -- <message>" when bit is in
// the mask; a line feed is added when the format has none.
void LogMessage(uint32_t bit, const char *sourceFile, int sourceLine, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// "<time> -- <message>", no line feed added.
void ConsoleMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));
// "<time> -- ERROR: <message>", no line feed added.
void ConsoleError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Closes the current stream as CloseLog does, then opens path in append mode;
// when that fails the stream becomes none (console lines then use stdout).
void OpenLog(const char *path);
// Closes the stream unless it is none, standard output or standard error.
void CloseLog();
// Makes stream the log stream (not owned when it is stdout or stderr); for
// front ends and tests that want the lines elsewhere.
void SetLogStream(FILE *stream);
FILE *GetLogStream();

// Debug line of the calling module; the mask test is inlined so a disabled
// bit costs no formatting.
#define KV_LOG(bit, ...)                                  \
  do {                                                    \
    if (IsDebugEnabled(bit))                              \
      LogMessage((bit), __FILE__, __LINE__, __VA_ARGS__); \
  } while (0)
