/*
 * Records a user's verdict as string evidence on the device, then reclassifies the device so the
 * verdict goes to the service with the device's next request.
 */
#include "classify/Feedback.h"

#include "analysis/AnalysisManager.h"
#include "devices/NetworkDevice.h"

void SendFeedback(TAnalysisManager &engine, TNetworkDevice *device, const std::string &vendor, const std::string &model,
                  const std::string &deviceClass) {
  device->AddStringEvidence("actual_vendor", vendor);
  device->AddStringEvidence("actual_model", model);
  if (!deviceClass.empty())
    device->AddStringEvidence("actual_class", deviceClass);
  engine.ClassifyDevice(device);
}

void SendCorrectFeedback(TAnalysisManager &engine, TNetworkDevice *device) {
  device->AddStringEvidence("classification_feedback", "correct");
  engine.ClassifyDevice(device);
}
