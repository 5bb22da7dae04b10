// An engine's Poll prints the notices in the order they were posted, and
// says stop once a stop was asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/Log.h"
#include "devices/NetworkDevice.h"
#include "engine/Engine.h"
#include "tests/common/TestFiles.h"

TEST(EnginePoll, PrintsEveryQueuedNoticeInPostingOrder) {
  FILE *log = tmpfile();
  SetLogStream(log);
  TEngine engine;
  TNetworkDevice first(TIPAddress("198.18.1.10"));
  first.SetMacAddress(TMacAddress("02:00:00:00:01:0a"));
  TNetworkDevice second(TIPAddress("198.18.1.11"));
  engine.GetNotices().Put(TNewDeviceNotice{&first});
  engine.GetNotices().Put(TOpenPortNotice{&second, 22, 6});
  engine.GetNotices().Put(TOpenPortNotice{&second, 161, 17});
  EXPECT_TRUE(engine.Poll());
  EXPECT_TRUE(engine.GetNotices().IsEmpty());
  EXPECT_TRUE(engine.Poll());  // an empty queue is fine too
  std::string text = ReadAll(log);
  size_t newDevice = text.find(" -- New device: 198.18.1.10 (02:00:00:00:01:0A).\n");
  size_t tcp = text.find(" -- 198.18.1.11:22 (TCP) is open.\n");
  size_t udp = text.find(" -- 198.18.1.11:161 (UDP) is open.\n");
  EXPECT_NE(newDevice, std::string::npos) << text;
  EXPECT_LT(newDevice, tcp);
  EXPECT_LT(tcp, udp);
  EXPECT_NE(udp, std::string::npos);

  engine.RequestStop();
  EXPECT_FALSE(engine.Poll());
  SetLogStream(nullptr);
  fclose(log);
}
