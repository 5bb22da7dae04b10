/*
 * Execute builds one request from the device's evidence, trimmed to the request's limit by
 * TEvidenceRequest::Choose, and sends it through the binding. When the call returns zero and
 * carries a result, the device's classifications are replaced with the service's list. A failed
 * call is logged and reported to the binding. A runtime_error is caught and returns result as it
 * stands, which is -1 when the throw came before the call.
 */
#include "classify/ClassifyDeviceCmd.h"

#include <map>
#include <stdexcept>
#include <string>

#include "base/Log.h"
#include "classify/EvidenceRequest.h"
#include "classify/TKelvaneBinding.h"
#include "devices/NetworkDevice.h"

namespace {

// "tcp_port 37, udp_port 2"
std::string LeftOutText(const std::map<std::string, size_t> &leftOut) {
  // Names come in the map's sorted key order, joined by a comma and a space.
  std::string text;
  for (const auto &[name, count] : leftOut)
    text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
  return text;
}

}  // namespace

TClassifyDeviceCmd::TClassifyDeviceCmd(TNetworkDevice *device) : Device(device) {}

int TClassifyDeviceCmd::Execute(TKelvaneBinding &binding) {
  TServerCmd::Execute(binding);
  // Stays -1 until the service is called, so an error thrown while choosing or adding evidence
  // returns -1.
  int result = -1;
  ConsoleMessage("Classifying %s.\n", DeviceName().c_str());
  try {
    TEvidenceRequest request(binding.Soap);
    // A copy: the analysis manager may add evidence while we send.
    std::map<std::string, size_t> leftOut;
    // Choose fills leftOut with how many values of each name did not fit; leftOut is empty when
    // all of them fit.
    for (const auto &[name, value] : TEvidenceRequest::Choose(Device->GetEvidence(), leftOut))
      request.AddEvidence(name, value);
    if (!leftOut.empty())
      ConsoleMessage("%s has more evidence than one request holds (%d values); left out: %s.\n", DeviceName().c_str(),
                     TEvidenceRequest::MaxCharacteristics, LeftOutText(leftOut).c_str());
    kv__ClassifyDeviceResponse response;
    result = binding.ClassifyDevice(request.GetEvidence(), response);
    if (result != 0) {
      ConsoleError("Error talking to classification server: %s\n", FaultText(binding.Soap).c_str());
      binding.ReportCallFailure();
      return result;
    }
    // No result at all means the service had nothing to say: keep what we had.
    if (response.Result != nullptr)
      StoreClassifications(*response.Result);
    return 0;
  } catch (const std::runtime_error &error) {
    ConsoleError("Unable to classify device %s: %s\n", Device->GetIPAddress().ToString().c_str(), error.what());
    return result;
  }
}

std::string TClassifyDeviceCmd::DeviceName() const {
  TIPAddress address = Device->GetIPAddress();
  // A device without an IP address is named by its MAC address in messages.
  return address.IsSet() ? address.ToString() : Device->GetMacAddress().ToString();
}

void TClassifyDeviceCmd::StoreClassifications(const ClassificationResults &results) {
  // The old classifications are cleared even when the result holds no entries, which leaves the
  // device unclassified.
  Device->ClearClassifications();
  // A null table or a null entry is skipped, and __size bounds the walk.
  for (int i = 0; results.__ptr != nullptr && i < results.__size; ++i) {
    const kv__Classification *received = results.__ptr[i];
    if (received == nullptr)
      continue;
    TClassification classification;
    classification.Score = received->Score;
    const MapArray *pairs = received->Result;
    for (int j = 0; pairs != nullptr && pairs->__ptr != nullptr && j < pairs->__size; ++j) {
      if (const kv__Map *pair = pairs->__ptr[j])
        classification.SetAttribute(pair->Key, pair->Value);  // a repeated key keeps its last value
    }
    Device->AddClassification(classification);  // keeps the list best first
  }
}
