#include "gui/EngineCalls.h"

#include <deque>
#include <memory>

#include "analysis/AnalysisManager.h"
#include "classify/Feedback.h"
#include "devices/NetworkDevice.h"
#include "engine/Engine.h"
#include "engine/Tollard.h"

namespace {

// Messages not yet shown: the timer takes them every few hundred
// milliseconds; a burst beyond this is dropped rather than kept.
constexpr size_t MaxWaitingMessages = 1000;

}  // namespace

TEngineCalls TEngineCalls::Real() {
  TEngineCalls calls;
  // The engine hands its messages for the user to the window's thread (from
  // AgentMain, AgentPoll and AgentShutdown); the polling timer takes them
  // into the status line.
  auto messages = std::make_shared<std::deque<TUserMessage>>();
  AgentSetUserMessageHandler([messages](const TUserMessage &message) {
    if (messages->size() < MaxWaitingMessages)
      messages->push_back(message);
  });
  calls.TakeMessage = [messages](int &severity, std::string &text) {
    if (messages->empty())
      return false;
    severity = static_cast<int>(messages->front().Severity);
    text = std::move(messages->front().Text);
    messages->pop_front();
    return true;
  };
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
