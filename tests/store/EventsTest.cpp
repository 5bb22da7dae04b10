// The events of the inventory: each kind from the views that give it, the
// line written for it, and where it goes (file, console, the user's
// command: an argument vector, bounded in number and time).
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "store/EventDetector.h"
#include "store/EventOutput.h"
#include "tests/common/LogCapture.h"
#include "StoreTestSupport.h"

namespace {

using TKind = TInventoryEvent::TKind;
const time_t Now = 1'800'000'000;

TStoredDevice View(const char *address, const char *name, const char *deviceClass, time_t lastSeen) {
  TStoredDevice device;
  device.Mac = TMacAddress("02:00:00:00:01:14");
  device.Key = device.Mac.ToString();
  if (address[0] != '\0')
    device.IPAddress = TIPAddress(address);
  device.Name = name;
  device.Class = deviceClass;
  device.LastSeen = lastSeen;
  return device;
}

struct TExpected {
  TKind Kind;
  std::string Before, After;
};

}  // namespace

// Each step is one pass: the device as it is then (or none: only the gone
// check runs) and the events it must give, in order.
TEST(EventDetector, EveryKindFromTheChangesThatGiveIt) {
  struct TStep {
    std::optional<TStoredDevice> device;
    time_t now;
    std::vector<TExpected> expected;
  };
  struct TCase {
    const char *name;
    std::vector<TStep> steps;
  };
  const TCase cases[] = {
      {"first seen", {{View("198.18.1.20", "", "", Now), Now, {{TKind::New, "", ""}}}}},
      {"nothing changed",
       {{View("198.18.1.20", "nas", "NAS", Now), Now, {{TKind::New, "", ""}}},
        {View("198.18.1.20", "nas", "NAS", Now + 5), Now + 5, {}}}},
      {"address changed",
       {{View("198.18.1.21", "", "", Now), Now, {{TKind::New, "", ""}}},
        {View("198.18.1.20", "", "", Now + 1), Now + 1, {{TKind::Address, "198.18.1.21", "198.18.1.20"}}}}},
      {"name gained, then changed",
       {{View("198.18.1.20", "", "", Now), Now, {{TKind::New, "", ""}}},
        {View("198.18.1.20", "nas", "", Now), Now, {{TKind::Name, "", "nas"}}},
        {View("198.18.1.20", "nas-2", "", Now), Now, {{TKind::Name, "nas", "nas-2"}}}}},
      {"name no longer announced is no news",
       {{View("198.18.1.20", "nas", "", Now), Now, {{TKind::New, "", ""}}},
        {View("198.18.1.20", "", "", Now), Now, {}},
        {View("198.18.1.20", "nas", "", Now), Now, {}}}},
      {"class gained, then changed",
       {{View("198.18.1.20", "", "", Now), Now, {{TKind::New, "", ""}}},
        {View("198.18.1.20", "", "NAS", Now), Now, {{TKind::Class, "", "NAS"}}},
        {View("198.18.1.20", "", "Printer", Now), Now, {{TKind::Class, "NAS", "Printer"}}}}},
      {"gone once, then back",
       {{View("198.18.1.20", "", "", Now), Now, {{TKind::New, "", ""}}},
        {std::nullopt, Now + 3599, {}},
        {std::nullopt, Now + 3600, {{TKind::Gone, "", ""}}},
        {std::nullopt, Now + 7200, {}},
        {View("198.18.1.20", "", "", Now + 7300), Now + 7300, {{TKind::Back, "", ""}}},
        {std::nullopt, Now + 7400, {}}}},
      {"several changes at once",
       {{View("198.18.1.21", "old", "NAS", Now), Now, {{TKind::New, "", ""}}},
        {View("198.18.1.20", "new", "Printer", Now),
         Now,
         {{TKind::Address, "198.18.1.21", "198.18.1.20"},
          {TKind::Name, "old", "new"},
          {TKind::Class, "NAS", "Printer"}}}}},
  };
  for (const TCase &test : cases) {
    SCOPED_TRACE(test.name);
    TEventDetector detector(3600);
    for (size_t step = 0; step < test.steps.size(); ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const TStep &pass = test.steps[step];
      std::vector<TInventoryEvent> events;
      if (pass.device)
        events = detector.Observe(*pass.device, pass.now);
      for (const TInventoryEvent &gone : detector.CheckGone(pass.now))
        events.push_back(gone);
      ASSERT_EQ(events.size(), pass.expected.size());
      for (size_t index = 0; index < events.size(); ++index) {
        EXPECT_EQ(events[index].Kind, pass.expected[index].Kind) << TInventoryEvent::KindName(events[index].Kind);
        EXPECT_EQ(events[index].Before, pass.expected[index].Before);
        EXPECT_EQ(events[index].After, pass.expected[index].After);
        EXPECT_EQ(events[index].Time, pass.now);
        EXPECT_EQ(events[index].Mac, "02:00:00:00:01:14");
      }
    }
  }
}

// A device from the store is no news; one stored as unseen for longer than
// the set time is not reported gone again after the restart.
TEST(EventDetector, KnownDevicesAreNoNews) {
  TEventDetector detector(3600);
  detector.Know(View("198.18.1.20", "nas", "NAS", Now - 60), Now);
  TStoredDevice old = View("198.18.1.30", "", "", Now - 7200);
  old.Key = "ip:198.18.1.30";
  old.Mac = TMacAddress();
  detector.Know(old, Now);
  EXPECT_TRUE(detector.Observe(View("198.18.1.20", "nas", "NAS", Now - 60), Now).empty());
  const std::vector<TInventoryEvent> gone = detector.CheckGone(Now + 3540);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].IP, "198.18.1.20");
}

TEST(InventoryEvent, LinesForFileAndConsole) {
  TInventoryEvent event;
  event.Time = Now;
  event.Kind = TKind::Name;
  event.Mac = "02:00:00:00:01:14";
  event.IP = "198.18.1.20";
  event.Name = "nas \"2\"";
  event.Class = "NAS";
  event.Before = "nas";
  event.After = "nas \"2\"";
  event.LastSeen = Now - 1;
  EXPECT_EQ(event.ToJson(),
            "{\"time\":\"2027-01-15T08:00:00Z\",\"kind\":\"name\",\"mac\":\"02:00:00:00:01:14\",\"ip\":\"198.18.1.20\","
            "\"name\":\"nas \\\"2\\\"\",\"class\":\"NAS\",\"last_seen\":\"2027-01-15T07:59:59Z\",\"before\":\"nas\","
            "\"after\":\"nas \\\"2\\\"\"}");
  EXPECT_EQ(event.ToText(), "Event: 198.18.1.20 (02:00:00:00:01:14) \"nas \"2\"\" changed its name: nas -> nas \"2\"");
  event.Kind = TKind::Gone;
  EXPECT_EQ(event.ToJson().find("before"), std::string::npos);  // not a change
  EXPECT_EQ(event.ToText(),
            "Event: 198.18.1.20 (02:00:00:00:01:14) \"nas \"2\"\" has gone: not seen since 2027-01-15T07:59:59Z.");
}

// The file gets every event; the console only when not quiet; the command
// gets kind and line as two arguments, with nothing read by a shell.
TEST(EventOutput, FileConsoleAndCommand) {
  TTestFolder folder("output");
  const std::string received = folder.File("received.txt");
  const std::string planted = folder.File("planted");
  TInventoryEvent event;
  event.Time = Now;
  event.Kind = TKind::New;
  event.IP = "198.18.1.20";
  event.Name = "$(touch " + planted + "); touch " + planted;
  for (const bool console : {true, false}) {
    SCOPED_TRACE(console ? "console" : "quiet");
    TLogCapture log;
    {
      TEventOutput::TSettings settings;
      settings.FilePath = folder.File("output/events.jsonl");
      settings.Console = console;
      // The user's program here is sh with a script of its own; the event
      // texts reach it only as $1 and $2, never as script.
      settings.Command = {"/bin/sh", "-c", "printf '%s\\n%s\\n' \"$1\" \"$2\" > " + received, "sh"};
      TEventOutput output(settings);
      output.Publish(event);
      for (int wait = 0; wait < 100 && TTestFolder::Read(received).empty(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(TTestFolder::Read(received), "new\n" + event.ToJson() + "\n");
    EXPECT_EQ(log.Text().find("is a new device") != std::string::npos, console) << log.Text();
    std::filesystem::remove(received);
  }
  EXPECT_EQ(TTestFolder::Read(folder.File("output/events.jsonl")), event.ToJson() + "\n" + event.ToJson() + "\n");
  EXPECT_FALSE(std::filesystem::exists(planted));
}

// The command never holds the engine up: at most MaxRunning at once (the
// others are dropped and counted), each killed after its time-out.
TEST(EventCommand, BoundedInNumberAndTime) {
  TLogCapture log;
  TEventCommand command({"/bin/sh", "-c", "sleep 30", "sh"});
  for (size_t index = 0; index < TEventCommand::MaxRunning; ++index)
    EXPECT_TRUE(command.Run("new", "{}", Now));
  EXPECT_FALSE(command.Run("new", "{}", Now));
  EXPECT_EQ(command.GetDropped(), 1u);
  EXPECT_EQ(command.GetRunning(), TEventCommand::MaxRunning);
  command.Reap(Now + TEventCommand::TimeoutSeconds - 1);
  EXPECT_EQ(command.GetRunning(), TEventCommand::MaxRunning);
  command.Reap(Now + TEventCommand::TimeoutSeconds);
  EXPECT_EQ(command.GetRunning(), 0u);
  EXPECT_EQ(log.Count("still busy"), 1u);
  EXPECT_EQ(log.Count("ran for 10 s; killed"), TEventCommand::MaxRunning);

  TEventCommand missing({"/nonexistent/program"});
  EXPECT_FALSE(missing.Run("new", "{}", Now));
  EXPECT_EQ(missing.GetRunning(), 0u);
  EXPECT_EQ(log.Count("Cannot run the event command /nonexistent/program"), 1u);
}
