// tollard: the engine on the console. Starts it with the program's own
// command line, polls it every 100 ms and shuts it down on quit, SIGINT or
// SIGTERM.
#include <cstdio>
#include <cstring>
#include <exception>

#include "engine/Tollard.h"
#include "base/TollardUtils.h"

int main(int argc, char **argv) {
  // The long forms every program of the system answers, before the engine
  // starts (which greets and waits a second first).
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printf("tollard %s\n", EngineVersion);
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    PrintUsage();
    return 0;
  }
  try {
    if (!AgentMain(argc, argv))
      return AgentExitStatus();
    while (AgentPoll())
      SleepMs(100);
    AgentShutdown();
  } catch (const std::exception &error) {
    printf("Error: %s\n", error.what());
    fflush(stdout);
    return 1;
  }
  return AgentExitStatus();
}
