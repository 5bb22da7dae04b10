// tollard: the engine on the console. Starts it with the program's own
// command line, polls it every 100 ms and shuts it down on quit, SIGINT or
// SIGTERM.
#include <cstdio>
#include <exception>

#include "engine/Tollard.h"
#include "base/TollardUtils.h"

int main(int argc, char **argv) {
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
  return 0;
}
