// Everything the window asks of the engine, as replaceable calls: the real
// engine in the program, a scripted one in tests, the screenshots and the
// benchmark.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "devices/NetworkDevice.h"
#include "engine/FrontEndAccess.h"

struct TEngineCalls {
  std::function<bool(int argc, char **argv)> Main;  // AgentMain; may raise std::exception
  std::function<bool()> Poll;                       // AgentPoll
  std::function<void()> Shutdown;                   // AgentShutdown
  std::function<size_t()> DeviceCount;
  std::function<TNetworkDevice *(size_t)> Device;
  std::function<TDeviceDetail(const TNetworkDevice &)> Detail;
  std::function<TNetworkDevice::TEvidenceList(const TNetworkDevice &)> Evidence;
  std::function<TScanStatusCounts()> ScanStatus;
  std::function<void(TNetworkDevice *, const std::string &vendor, const std::string &model)> SendFeedback;
  std::function<void(TNetworkDevice *)> SendCorrectFeedback;
  // Records the class the user named; the SendFeedback that follows carries
  // it to the service. May be left empty (the class is then not sent).
  std::function<void(TNetworkDevice *, const std::string &className)> SetUserClass;
  // The engine's next message for the user, typed: severity (TStatusLine's
  // Info, Warning, Error) and text; false when none waits. The hook for the
  // engine's queue of user messages: while it is unset, the status line
  // reads the same messages from the console output.
  std::function<bool(int &severity, std::string &text)> TakeMessage;

  // The engine of this process (engine/Tollard.h, classify/Feedback.h).
  static TEngineCalls Real();
};
