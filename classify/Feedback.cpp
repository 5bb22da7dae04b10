#include "classify/Feedback.h"

#include "classify/ClassifyDeviceCmd.h"
#include "devices/NetworkDevice.h"

void SendFeedback(TNetworkDevice *device, const std::string &vendor, const std::string &model) {
  device->AddStringEvidence("actual_vendor", vendor);
  device->AddStringEvidence("actual_model", model);
  TClassifyDeviceCmd::PostForDevice(device);  // as the analysis manager's ClassifyDevice does
}

void SendCorrectFeedback(TNetworkDevice *device) {
  device->AddStringEvidence("classification_feedback", "correct");
  TClassifyDeviceCmd::PostForDevice(device);  // as the analysis manager's ClassifyDevice does
}
