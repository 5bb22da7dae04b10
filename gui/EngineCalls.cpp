#include "gui/EngineCalls.h"

#include "analysis/AnalysisManager.h"
#include "classify/Feedback.h"
#include "devices/NetworkDevice.h"
#include "engine/Engine.h"
#include "engine/Tollard.h"

TEngineCalls TEngineCalls::Real() {
  TEngineCalls calls;
  calls.Main = AgentMain;
  calls.Poll = AgentPoll;
  calls.Shutdown = AgentShutdown;
  calls.DeviceCount = [] { return GetDeviceCount(); };
  calls.Device = [](size_t index) { return GetDevice(index); };
  calls.Detail = [](const TNetworkDevice &device) { return GetDeviceDetail(device); };
  calls.Evidence = [](const TNetworkDevice &device) { return device.GetEvidence(); };
  calls.ScanStatus = [] { return GetScanStatus(); };
  calls.SendFeedback = [](TNetworkDevice *device, const std::string &vendor, const std::string &model) {
    if (TAnalysisManager *engine = ProcessEngine().GetAnalysisManager())
      ::SendFeedback(*engine, device, vendor, model);
  };
  calls.SendCorrectFeedback = [](TNetworkDevice *device) {
    if (TAnalysisManager *engine = ProcessEngine().GetAnalysisManager())
      ::SendCorrectFeedback(*engine, device);
  };
  // The user's class travels as the class feedback; the service learns
  // from a confirmation ("correct") and passes a named class on as evidence.
  calls.SetUserClass = [](TNetworkDevice *device, const std::string &className) {
    device->AddStringEvidence("classification_feedback", className);
  };
  return calls;
}
