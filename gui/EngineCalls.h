// Everything the window asks of the engine, as replaceable calls: the real
// engine in the program, a scripted one in tests, the screenshots and the
// benchmark.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "engine/FrontEndAccess.h"

class TNetworkDevice;

struct TEngineCalls {
  std::function<bool(int argc, char **argv)> Main;  // AgentMain; may raise std::exception
  std::function<bool()> Poll;                       // AgentPoll
  std::function<void()> Shutdown;                   // AgentShutdown
  std::function<size_t()> DeviceCount;
  std::function<TNetworkDevice *(size_t)> Device;
  std::function<TDeviceDetail(const TNetworkDevice &)> Detail;
  std::function<TScanStatusCounts()> ScanStatus;
  std::function<void(TNetworkDevice *, const std::string &vendor, const std::string &model)> SendFeedback;
  std::function<void(TNetworkDevice *)> SendCorrectFeedback;

  // The engine of this process (engine/Tollard.h, classify/Feedback.h).
  static TEngineCalls Real();
};
