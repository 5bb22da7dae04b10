// AgentPoll drains the output queue in the order events were posted.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/Log.h"
#include "engine/Tollard.h"
#include "devices/NetworkDevice.h"
#include "tests/common/TestFiles.h"

TEST(AgentPoll, PrintsEveryQueuedEventInPostingOrder) {
  FILE *log = tmpfile();
  SetLogStream(log);
  TNetworkDevice first(TIPAddress("198.18.1.10"));
  first.SetMacAddress(TMacAddress("02:00:00:00:01:0a"));
  TNetworkDevice second(TIPAddress("198.18.1.11"));
  OutputEventQueue.Put(new TEvent(&first));
  OutputEventQueue.Put(new TEvent(&second, 22, 6));
  OutputEventQueue.Put(new TEvent(&second, 161, 17));
  EXPECT_TRUE(AgentPoll());
  EXPECT_TRUE(OutputEventQueue.IsEmpty());
  EXPECT_TRUE(AgentPoll());  // an empty queue is fine too
  std::string text = ReadAll(log);
  size_t newDevice = text.find(" -- New device: 198.18.1.10 (02:00:00:00:01:0A).\n");
  size_t tcp = text.find(" -- 198.18.1.11:22 (TCP) is open.\n");
  size_t udp = text.find(" -- 198.18.1.11:161 (UDP) is open.\n");
  EXPECT_NE(newDevice, std::string::npos) << text;
  EXPECT_LT(newDevice, tcp);
  EXPECT_LT(tcp, udp);
  EXPECT_NE(udp, std::string::npos);

  ShuttingDown.store(true);
  EXPECT_FALSE(AgentPoll());
  SetLogStream(nullptr);
  fclose(log);
}
