/*
 * Starts the event command without waiting for it and keeps a list of the running children, each
 * with its start time. Run reaps first, so a slot freed by an ended or timed-out child is free
 * again for this event. A child is killed through the process group it leads and then waited for,
 * so no zombie is left.
 */
#include "store/EventCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "base/Log.h"

extern char **environ;

TEventCommand::~TEventCommand() {
  for (const TChild &child : Running) {
    kill(-child.Pid, SIGKILL);
    waitpid(child.Pid, nullptr, 0);
  }
}

bool TEventCommand::Run(const std::string &kind, const std::string &json, time_t now) {
  // Reaping first frees slots: with four copies running and one just ended, this call can still
  // start another.
  Reap(now);
  if (Words.empty())
    return false;
  if (Running.size() >= MaxRunning) {
    // The post-increment prints the message only at the first drop, since Dropped is never reset
    // here; later drops are only counted.
    if (Dropped++ == 0)
      ConsoleError(
          "The event command is still busy with earlier events; events are not passed on until it catches up.\n");
    return false;
  }
  std::vector<std::string> arguments = Words;
  arguments.push_back(kind);
  arguments.push_back(json);
  std::vector<char *> argv;
  // argv points into the buffers of arguments, which therefore must outlive the spawn call; data()
  // on a non-const string gives the writable char* that posix_spawnp takes.
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Its input is /dev/null: the console's input belongs to the engine. It
  // leads a process group of its own, so that a time-out ends whatever it
  // started too (a script's children).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    ConsoleError("Cannot run the event command %s: %s\n", Words[0].c_str(), strerror(error));
    return false;
  }
  Running.push_back({pid, now});
  return true;
}

void TEventCommand::Reap(time_t now) {
  for (auto child = Running.begin(); child != Running.end();) {
    // With WNOHANG the pid comes back only for an ended child; 0 means still running, which goes
    // on to the time-out check.
    if (waitpid(child->Pid, nullptr, WNOHANG) == child->Pid) {
      child = Running.erase(child);
      continue;
    }
    if (now - child->Started >= TimeoutSeconds) {
      ConsoleError("The event command (process %d) ran for %lld s; killed.\n", static_cast<int>(child->Pid),
                   static_cast<long long>(now - child->Started));
      kill(-child->Pid, SIGKILL);
      waitpid(child->Pid, nullptr, 0);
      child = Running.erase(child);
      continue;
    }
    ++child;
  }
}
