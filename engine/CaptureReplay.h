// "tollard -r": the engine reads capture files instead of a live interface.
// One thread reads every file in order through the same decoding and
// analysis as live capture, with the engine's clock set to each frame's own
// time; then asks the classification service about every device once, with
// all it said, and waits (bounded) for the answers. Nothing is sent on any
// network but to the classification service.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "base/Thread.h"

class TAnalysisManager;
class TCommunicationThread;

class TCaptureReplay : public TThread {
 public:
  struct TSettings {
    std::vector<std::string> Files;
    TAnalysisManager *Manager = nullptr;
    TCommunicationThread *Communication = nullptr;  // null: devices are not classified
    std::atomic<time_t> *Clock = nullptr;           // set to each frame's time
    unsigned AnswerWaitSeconds = 600;               // the longest wait for the service's answers
  };

  explicit TCaptureReplay(TSettings settings);
  ~TCaptureReplay() override;

  // Read, classified and answered (or given up waiting): the run is over.
  bool IsDone() const { return Done.load(); }
  // A file could not be opened or read to its end; the reason, "" when none.
  std::string GetError();
  uint64_t GetFrames() const { return Frames.load(); }
  // Seconds spent reading, decoding and analysing the frames.
  double GetReadSeconds() const { return ReadSeconds.load(); }

 protected:
  void Run() override;

 private:
  void ReadFiles();
  void ClassifyEveryDevice();
  void WaitForAnswers();

  TSettings Settings;
  std::atomic<bool> Done{false};
  std::atomic<uint64_t> Frames{0};
  std::atomic<double> ReadSeconds{0};
  std::mutex ErrorLock;
  std::string Error;
};
