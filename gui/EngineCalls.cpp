#include "gui/EngineCalls.h"

#include "classify/Feedback.h"
#include "engine/Tollard.h"

TEngineCalls TEngineCalls::Real() {
  TEngineCalls calls;
  calls.Main = AgentMain;
  calls.Poll = AgentPoll;
  calls.Shutdown = AgentShutdown;
  calls.DeviceCount = [] { return GetDeviceCount(); };
  calls.Device = [](size_t index) { return GetDevice(index); };
  calls.Detail = [](const TNetworkDevice &device) { return GetDeviceDetail(device); };
  calls.ScanStatus = [] { return GetScanStatus(); };
  calls.SendFeedback = ::SendFeedback;
  calls.SendCorrectFeedback = ::SendCorrectFeedback;
  return calls;
}
