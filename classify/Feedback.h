// A user's verdict on a device's classification: it becomes evidence of the
// device and the device is sent to the classification service again (through
// its engine's analysis manager, as any classification). Called from the
// front end's thread.
#pragma once

#include <string>

class TAnalysisManager;
class TNetworkDevice;

// The user names the real vendor and model ("actual_vendor", "actual_model")
// and, when not empty, the class ("actual_class", a class of the service's
// vocabulary).
void SendFeedback(TAnalysisManager &engine, TNetworkDevice *device, const std::string &vendor, const std::string &model,
                  const std::string &deviceClass = "");
// The user confirms the classification ("classification_feedback" = "correct").
void SendCorrectFeedback(TAnalysisManager &engine, TNetworkDevice *device);
