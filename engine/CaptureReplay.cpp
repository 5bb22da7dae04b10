#include "engine/CaptureReplay.h"

#include <chrono>

#include "analysis/AnalysisManager.h"
#include "base/Locker.h"
#include "base/Log.h"
#include "base/TollardUtils.h"
#include "capture/CaptureFileReader.h"
#include "classify/CommunicationThread.h"

TCaptureReplay::TCaptureReplay(TSettings settings) : TThread("Replay"), Settings(std::move(settings)) {}

TCaptureReplay::~TCaptureReplay() {
  if (IsStarted()) {
    Terminate();
    Join();
  }
}

std::string TCaptureReplay::GetError() {
  TLocker guard(ErrorLock);
  return Error;
}

void TCaptureReplay::Run() {
  ReadFiles();
  if (!IsTerminated())
    ClassifyEveryDevice();
  if (!IsTerminated())
    WaitForAnswers();
  Done.store(true);
}

void TCaptureReplay::ReadFiles() {
  TAnalysisManager &manager = *Settings.Manager;
  std::atomic<time_t> *clock = Settings.Clock;
  TCaptureFileReader reader(
      [&manager, clock](const TPacket &packet) {
        if (clock != nullptr)
          clock->store(packet.GetTimestampSec());
        manager.HandlePacket(&packet);
      },
      [this] { return IsTerminated(); });
  const auto started = std::chrono::steady_clock::now();
  for (const std::string &file : Settings.Files) {
    const uint64_t before = reader.GetFrames();
    const bool whole = reader.Read(file);
    ConsoleMessage("Read %llu frames of %s.\n", static_cast<unsigned long long>(reader.GetFrames() - before),
                   file.c_str());
    if (!whole) {
      // What was read before the fault stays: its devices are reported.
      TLocker guard(ErrorLock);
      Error = reader.GetError();
      ConsoleError("%s\n", Error.c_str());
      break;
    }
  }
  ReadSeconds.store(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  Frames.store(reader.GetFrames());
}

void TCaptureReplay::ClassifyEveryDevice() {
  TDeviceManager &devices = *Settings.Manager->GetDeviceManager();
  if (Settings.Communication == nullptr)
    return;
  for (size_t index = 0; index < devices.GetDeviceCount(); ++index)
    if (TNetworkDevice *device = devices.GetDevice(index))
      Settings.Manager->ClassifyDevice(device);
}

// The answers come on the communication thread; a command that failed (the
// service busy or away) is retried as the scheduler would retry it.
void TCaptureReplay::WaitForAnswers() {
  TCommunicationThread *communication = Settings.Communication;
  if (communication == nullptr)
    return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Settings.AnswerWaitSeconds);
  int retries = 0;
  while (!IsTerminated() && std::chrono::steady_clock::now() < deadline) {
    if (communication->IsIdle()) {
      if (communication->GetFailedCount() == 0 || retries == TCommunicationThread::MaxExecutions)
        return;
      ++retries;
      SleepMs(1000);
      communication->RequeueCommands();
      continue;
    }
    SleepMs(50);
  }
  ConsoleError("Gave up waiting for the classification service's answers.\n");
}
