// Brings the engine's console into the window. The engine prints to the
// process's standard output and error and its console thread reads standard
// input; the bridge puts pipes in their place:
//   - output: a reader thread copies everything to the original standard
//     output (so a terminal still shows it) and keeps it for the window,
//     which takes it on its own thread (TakeOutput);
//   - input: lines the user types in the window (SendLine).
// Output is read by a thread of its own so that a busy or blocked window
// never stalls an engine thread on a full pipe.
#pragma once

#include <QString>
#include <mutex>
#include <string>
#include <thread>

class TConsoleBridge {
 public:
  TConsoleBridge() = default;
  ~TConsoleBridge();
  TConsoleBridge(const TConsoleBridge &) = delete;
  TConsoleBridge &operator=(const TConsoleBridge &) = delete;

  // Standard output and error into the bridge. False when a pipe could not
  // be made (the console then stays where it was).
  bool CaptureOutput();
  // Standard input from the window. Done after the engine's start, whose
  // interface dialogue may still read the terminal.
  bool TakeOverInput();
  // Puts the original descriptors back and ends the reader thread, after
  // copying what is left in the pipe.
  void Restore();

  // Output gathered since the last call.
  QString TakeOutput();
  // Writes line and a line feed to the engine's input; never blocks (a line
  // that does not fit the pipe is dropped). False when it was not written.
  bool SendLine(const QString &line);

  // Output kept for the window at most; older text is dropped first.
  static constexpr size_t MaxPendingOutput = 1 << 20;

 private:
  void ReadOutput();
  void Keep(const char *data, size_t size);

  int OriginalStdout = -1;
  int OriginalStderr = -1;
  int OriginalStdin = -1;
  int OutputRead = -1;
  int InputWrite = -1;
  int StopRead = -1;  // wakes the reader thread at Restore
  int StopWrite = -1;
  std::thread Reader;
  std::mutex PendingLock;
  std::string Pending;
};
