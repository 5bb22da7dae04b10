// The subnet schedule check: scan groups, weekdays and time windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/AgentConfig.h"
#include "config/SubnetPolicy.h"
#include "tests/common/LogCapture.h"

namespace {

enum Day { Sun, Mon, Tue, Wed, Thu, Fri, Sat };

struct tm At(Day day, int hour, int minute, int second = 0) {
  struct tm time {};
  time.tm_wday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

TSubnetPolicy Policy(int action, const char *days, int start, int duration) {
  return TSubnetPolicy(TCIDRBlock("198.18.5.0/24"), TScanSchedule(action, 0, days, start, duration));
}

struct TCheckCase {
  const char *Name;
  int Action;
  const char *Days;
  int Start;
  int Duration;
  int ScanType;
  struct tm When;
  bool Permitted;
};

// gtest shows a case by its name, never by its bytes.
void PrintTo(const TCheckCase &c, std::ostream *out) { *out << c.Name; }

class ScheduleCheck : public testing::TestWithParam<TCheckCase> {};

TEST_P(ScheduleCheck, PermitsOnlyInsideItsWindowDaysAndGroup) {
  const TCheckCase &c = GetParam();
  EXPECT_EQ(Policy(c.Action, c.Days, c.Start, c.Duration).IsPermittedAt(c.ScanType, c.When), c.Permitted);
}

const int Open = TScanSchedule::OPEN_DURATION;  // no duration given: INT_MAX

// Device probes (group 2) on Mondays and Tuesdays from 09:00 for 8 hours.
INSTANTIATE_TEST_SUITE_P(
    Windows, ScheduleCheck,
    testing::Values(TCheckCase{"MondayAtStart", 2, "Mon,Tue", 32400, 28800, 2, At(Mon, 9, 0), true},
                    TCheckCase{"TuesdayLastMinute", 2, "Mon,Tue", 32400, 28800, 2, At(Tue, 16, 59, 59), true},
                    TCheckCase{"EndMinuteIsOutside", 2, "Mon,Tue", 32400, 28800, 2, At(Mon, 17, 0), false},
                    TCheckCase{"BeforeStart", 2, "Mon,Tue", 32400, 28800, 2, At(Mon, 8, 59, 59), false},
                    TCheckCase{"OtherDay", 2, "Mon,Tue", 32400, 28800, 2, At(Wed, 10, 0), false},
                    TCheckCase{"SundayIsBitZero", 2, "Sun", 0, Open, 16, At(Sun, 0, 0), true},
                    TCheckCase{"SaturdayIsBitSix", 2, "Sat", 0, Open, 16, At(Sat, 23, 59), true},
                    TCheckCase{"SaturdayNotSunday", 2, "Sat", 0, Open, 16, At(Sun, 12, 0), false},
                    // Scan groups: 1 sweeps, 2 per-device probes, 4 switch scan and DNS.
                    TCheckCase{"SweepNotInDeviceGroup", 2, "Mon", 0, Open, 7, At(Mon, 10, 0), false},
                    TCheckCase{"PingInSweepGroup", 1, "Mon", 0, Open, 8, At(Mon, 10, 0), true},
                    TCheckCase{"DNSInInfrastructureGroup", 4, "Mon", 0, Open, 11, At(Mon, 10, 0), true},
                    TCheckCase{"DNSNotInDeviceGroup", 2, "Mon", 0, Open, 11, At(Mon, 10, 0), false},
                    TCheckCase{"NBNSInDeviceGroup", 2, "Mon", 0, Open, 12, At(Mon, 10, 0), true},
                    TCheckCase{"SwitchInInfrastructureGroup", 4, "Mon", 0, Open, 9, At(Mon, 10, 0), true},
                    TCheckCase{"CombinedGroups", 3, "Mon", 0, Open, 7, At(Mon, 10, 0), true},
                    // Without a duration the window is open until midnight, never wrapping.
                    TCheckCase{"OpenFromEight", 2, "Mon", 72000, Open, 2, At(Mon, 20, 0), true},
                    TCheckCase{"OpenUntilMidnight", 2, "Mon", 72000, Open, 2, At(Mon, 23, 59, 59), true},
                    TCheckCase{"OpenNotBefore", 2, "Mon", 72000, Open, 2, At(Mon, 19, 59), false},
                    TCheckCase{"OpenNotNextMorning", 2, "Mon", 72000, Open, 2, At(Tue, 0, 30), false},
                    TCheckCase{"LargestStartWithOpenDuration", 2, "Mon", 86340, INT_MAX, 2, At(Mon, 23, 59), true},
                    // A window running past midnight ends at midnight of its start day.
                    TCheckCase{"LateWindowBeforeMidnight", 2, "Mon", 79200, 14400, 2, At(Mon, 23, 59), true},
                    TCheckCase{"LateWindowDoesNotWrap", 2, "Mon", 79200, 14400, 2, At(Tue, 1, 0), false}),
    [](const testing::TestParamInfo<TCheckCase> &info) { return std::string(info.param.Name); });

TEST(ScheduleCheckPolicy, FirstPermittingScheduleWins) {
  TSubnetPolicy policy = Policy(1, "Mon", 0, 3600);  // sweeps at night only
  policy.Schedules.emplace_back(2, 0, "Mon", 32400, 3600);
  policy.Schedules.emplace_back(4, 0, "Tue", 0, TScanSchedule::OPEN_DURATION);
  EXPECT_TRUE(policy.IsPermittedAt(8, At(Mon, 0, 30)));
  EXPECT_FALSE(policy.IsPermittedAt(8, At(Mon, 9, 30)));
  EXPECT_TRUE(policy.IsPermittedAt(3, At(Mon, 9, 30)));
  EXPECT_FALSE(policy.IsPermittedAt(3, At(Tue, 9, 30)));
  EXPECT_TRUE(policy.IsPermittedAt(11, At(Tue, 9, 30)));
}

TEST(ScheduleCheckPolicy, UnknownScanTypeRaisesTheMappingText) {
  TSubnetPolicy policy = Policy(7, "Mon", 0, TScanSchedule::OPEN_DURATION);
  for (int type : {13, 14, 15, 17, -1}) {
    try {
      policy.IsPermittedAt(type, At(Mon, 1, 0));
      ADD_FAILURE() << "type " << type << " was mapped";
    } catch (const std::runtime_error &error) {
      EXPECT_EQ(std::string(error.what()),
                "Unhandled scan type (" + std::to_string(type) + ") to schedule action mapping.");
    }
  }
  for (int type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16})
    EXPECT_NO_THROW(policy.IsPermittedAt(type, At(Mon, 1, 0))) << type;
}

// Each mapped type belongs to exactly one group of the schedule's action:
// a schedule that permits one group permits its types and no others.
TEST(ScheduleCheckPolicy, EachScanTypeIsPermittedByItsOwnGroupAlone) {
  struct TGroup {
    int Action;
    std::vector<int> Types;
  };
  const TGroup groups[] = {
      {1, {7, 8}},                             // network discovery: subnet ARP, ping
      {2, {0, 1, 2, 3, 4, 5, 6, 10, 12, 16}},  // per-device probes
      {4, {9, 11}},                            // switch scan, DNS query
  };
  for (const TGroup &group : groups) {
    TSubnetPolicy policy = Policy(group.Action, "Mon", 0, TScanSchedule::OPEN_DURATION);
    for (int type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16}) {
      const bool inGroup = std::find(group.Types.begin(), group.Types.end(), type) != group.Types.end();
      EXPECT_EQ(policy.IsPermittedAt(type, At(Mon, 1, 0)), inGroup) << "action " << group.Action << ", type " << type;
      EXPECT_FALSE(policy.IsPermittedAt(type, At(Tue, 1, 0))) << "action " << group.Action << ", type " << type;
    }
  }
}

TEST(ScheduleCheckPolicy, CurrentTimeIsJudgedByTheLocalClock) {
  static const char *const Names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // The minute may turn between our clock reading and the policy's: then
  // the window no longer holds "now" and the reading is taken again (a turn
  // happens at most once in a few microseconds, so three tries suffice).
  for (int attempt = 0; attempt < 3; ++attempt) {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    const int minuteStart = local.tm_hour * 3600 + local.tm_min * 60;
    // A one-minute window on today's weekday holding the current minute.
    const TSubnetPolicy thisMinute = Policy(2, Names[local.tm_wday], minuteStart, 60);
    const TSubnetPolicy tomorrow = Policy(2, Names[(local.tm_wday + 1) % 7], minuteStart, 60);
    const bool permitted = thisMinute.IsPermitted(2);
    if (!permitted && time(nullptr) / 60 != now / 60)
      continue;
    EXPECT_TRUE(permitted);
    EXPECT_FALSE(tomorrow.IsPermitted(2));
    return;
  }
  FAIL() << "the clock's minute kept turning during the test";
}

TEST(ScheduleCheckConfig, ScanAllowedUsesTheCoveringPolicy) {
  TAgentConfig config;
  {
    TLogCapture quiet;
    // Every day, device probes only, from midnight with no duration.
    config.ParseLine("subnet=198.18.6.0/24:2:0:Sun,Mon,Tue,Wed,Thu,Fri,Sat");
    // Every day, switch scans and DNS only.
    config.ParseLine("subnet=198.18.7.0/24:4:0:Sun,Mon,Tue,Wed,Thu,Fri,Sat:0:0");
  }
  config.SetRunning(true);
  const TIPAddress probes("198.18.6.9"), infrastructure("198.18.7.9"), uncovered("198.18.8.9");
  EXPECT_TRUE(config.IsScanAllowed(2, probes));
  EXPECT_FALSE(config.IsScanAllowed(11, probes));
  EXPECT_FALSE(config.IsScanAllowed(2, infrastructure));
  EXPECT_TRUE(config.IsScanAllowed(11, infrastructure));
  EXPECT_TRUE(config.IsScanAllowed(7, uncovered));
  EXPECT_FALSE(config.IsScanAllowed(1, probes)) << "the promiscuous-mode test is never permitted";
  config.SetRunning(false);
  EXPECT_FALSE(config.IsScanAllowed(2, probes));
}

}  // namespace
