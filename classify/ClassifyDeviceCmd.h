// Sends one device's evidence to the classification service and replaces the
// device's classifications with the answer.
#pragma once

#include <string>

#include "classify/ServerCmd.h"
#include "soapKelvaneBindingProxy.h"  // the generated types (and soapH.h next to them)

class TNetworkDevice;

class TClassifyDeviceCmd : public TServerCmd {
 public:
  // The device is not owned: devices live until the engine shuts down.
  explicit TClassifyDeviceCmd(TNetworkDevice *device);

  // 0 when the service answered (the device then holds its answer, or is
  // unchanged when the answer had no result); the runtime's error code when
  // the call failed; -1 when the request could not be built. Failures are
  // reported on the console and leave the device as it was.
  int Execute(TKelvaneBinding &binding) override;

  TNetworkDevice *GetDevice() const { return Device; }

 private:
  std::string DeviceName() const;
  void StoreClassifications(const ClassificationResults &results);

  TNetworkDevice *Device;
};
