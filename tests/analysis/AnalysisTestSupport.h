// A fixed capture interface (198.18.1.10/24, MAC 02:6B:76:01:01:0A, the
// frames' agent) and the home networks of the test frames, for feeding
// frames to the analysis manager without a real adapter.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "analysis/AnalysisManager.h"
#include "config/AgentConfig.h"
#include "tests/packets/PacketFactory.h"

class TFixedInterface : public TCaptureInterfaceInfo {
 public:
  explicit TFixedInterface(std::shared_ptr<std::atomic<bool>> broken = nullptr) : Broken(std::move(broken)) {}
  TMacAddress GetMacAddress() const override {
    Check();
    return TMacAddress("02:6B:76:01:01:0A");
  }
  TIPAddress GetAddress() const override {
    Check();
    return TIPAddress("198.18.1.10");
  }
  TIPAddress GetNetmask() const override { return TIPAddress("255.255.255.0"); }
  TIPAddress GetNetwork() const override { return TIPAddress("198.18.1.0"); }

 private:
  // Like an adapter whose address went away for a moment.
  void Check() const {
    if (Broken && Broken->load())
      throw std::runtime_error("No IP address found for interface: kv0");
  }
  std::shared_ptr<std::atomic<bool>> Broken;
};

// The two lab segments are home networks; 198.19.0.0/16 is not.
inline void ConfigureHomeNetworks(TAgentConfig &config) {
  config.ParseLine("home_net=198.18.1.0/24,198.18.2.0/24");
  config.SetRunning(true);
}

// A manager judging frames against interface, with config.
inline std::unique_ptr<TAnalysisManager> MakeManager(const TAgentConfig &config,
                                                     std::unique_ptr<TCaptureInterfaceInfo> interface) {
  TAnalysisManager::TSettings settings;
  settings.Config = &config;
  settings.Interface = std::move(interface);
  return std::make_unique<TAnalysisManager>(std::move(settings));
}

// Takes every message off queue, in order.
template <class Message>
std::vector<Message> Drain(TMessageQueue<Message> &queue) {
  std::vector<Message> messages;
  while (std::optional<Message> message = queue.Get())
    messages.push_back(std::move(*message));
  return messages;
}
