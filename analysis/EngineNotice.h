// What the analysis tells the front end: a device seen for the first time,
// a port found open. Notices travel by value on the engine's notice queue;
// the devices they name belong to the device table.
#pragma once

#include <cstdint>
#include <variant>

#include "base/MessageQueue.h"

class TNetworkDevice;

struct TNewDeviceNotice {
  TNetworkDevice *Device = nullptr;
};

struct TOpenPortNotice {
  TNetworkDevice *Device = nullptr;
  uint16_t Port = 0;
  uint8_t Protocol = 6;  // 6 TCP, 17 UDP
};

using TEngineNotice = std::variant<TNewDeviceNotice, TOpenPortNotice>;
using TNoticeQueue = TMessageQueue<TEngineNotice>;
