#include "console/CLIThread.h"

#include <unistd.h>

#include <cstdio>

#include "config/AgentConfig.h"
#include "console/CommandInterpreter.h"
#include "console/ConsoleInput.h"

void TCLIThread::Run() {
  if (Engine.Config && !Engine.Config->IsCLIEnabled()) {
    printf("CLI DISABLED. Enable it in the configuration file using \"enable_cli=true\".\n");
    fflush(stdout);
    return;
  }
  // Once the engine shuts down (or this thread is told to stop) the input
  // counts as ended, so the parse ends by itself within a poll step.
  TConsoleInput input(STDIN_FILENO,
                      [this] { return IsTerminated() || (Engine.ShuttingDown && Engine.ShuttingDown->load()); });
  TConsoleCommands commands(Engine, input);
  TCommandInterpreter interpreter(input, commands);
  interpreter.Run();
}
