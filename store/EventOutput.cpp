/*
 * Sends each event to the events file, the console, syslog and the event command, in that order,
 * building the JSON line once for both file and command. The file is opened at the first event and
 * kept open. The command object exists only when words are configured.
 */
#include "store/EventOutput.h"

#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/Log.h"

TEventOutput::TEventOutput(TSettings settings) : Settings(std::move(settings)) {
  if (!Settings.Command.empty())
    Command = std::make_unique<TEventCommand>(Settings.Command);
  if (Settings.Syslog)
    openlog("tollard", LOG_PID, LOG_DAEMON);
}

TEventOutput::~TEventOutput() {
  if (File != nullptr)
    fclose(File);
  if (Settings.Syslog)
    closelog();
}

void TEventOutput::Publish(const TInventoryEvent &event) {
  const std::string json = event.ToJson();
  AppendToFile(json);
  if (Settings.Console)
    ConsoleMessage("%s\n", event.ToText().c_str());
  if (Settings.Syslog)
    syslog(LOG_NOTICE, "%s", event.ToText().c_str());
  if (Command)
    Command->Run(TInventoryEvent::KindName(event.Kind), json, event.Time);
}

void TEventOutput::Tick(time_t now) {
  if (Command)
    Command->Reap(now);
}

// Each line is flushed at once: a reader following the file (tail -f) sees
// events as they come, and a kill loses none that were printed.
void TEventOutput::AppendToFile(const std::string &line) {
  // After one failed open FileFailed stays set, so the error prints once and later events skip the
  // file for the rest of the run.
  if (Settings.FilePath.empty() || FileFailed)
    return;
  if (File == nullptr) {
    const std::filesystem::path folder = std::filesystem::path(Settings.FilePath).parent_path();
    std::error_code ignored;
    // Errors creating the folder are ignored; a folder still missing then shows up as the fopen
    // failure below.
    if (!folder.empty())
      std::filesystem::create_directories(folder, ignored);
    File = fopen(Settings.FilePath.c_str(), "a");
    if (File == nullptr) {
      FileFailed = true;
      ConsoleError("Cannot open the events file %s: %s\n", Settings.FilePath.c_str(), strerror(errno));
      return;
    }
  }
  fprintf(File, "%s\n", line.c_str());
  fflush(File);
}
