// tollard: the engine on the console. Starts it with the program's own
// command line, polls it every 100 ms and shuts it down on quit, SIGINT or
// SIGTERM.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "engine/Tollard.h"
#include "base/TollardUtils.h"

namespace {

// Asked once per network not agreed to before, only when a person can answer.
bool AskOnTerminal(const std::string &question) {
  if (isatty(STDIN_FILENO) == 0)
    return false;
  printf("%s", question.c_str());
  fflush(stdout);
  char answer[16] = "";
  if (fgets(answer, sizeof answer, stdin) == nullptr)
    return false;
  return strcmp(answer, "yes\n") == 0 || strcmp(answer, "y\n") == 0 || strcmp(answer, "YES\n") == 0;
}

}  // namespace

int main(int argc, char **argv) {
  // The long forms every program of the system answers, before the engine
  // starts (which greets and waits a second first).
  for (int index = 1; index < argc; ++index) {
    if (strcmp(argv[index], "--version") == 0) {
      printf("tollard %s\n", EngineVersion);
      return 0;
    }
    if (strcmp(argv[index], "--help") == 0) {
      PrintUsage();
      return 0;
    }
  }
  AgentSetScanQuestion(AskOnTerminal);
  try {
    if (!AgentMain(argc, argv))
      return AgentExitStatus();
    while (AgentPoll())
      SleepMs(100);
    AgentShutdown();
  } catch (const std::exception &error) {
    fflush(stdout);
    fprintf(stderr, "Error: %s\n", error.what());
    return 1;
  }
  return AgentExitStatus();
}
