// Runs the console's command language over one input until the exit
// command or the end of input: prompts, parses each line, calls the actions
// and reports scanner and parser errors.
#pragma once

#include <cstdio>

#include "console/CommandActions.h"
#include "console/ConsoleInput.h"

class TCommandInterpreter {
 public:
  TCommandInterpreter(TConsoleInput &input, TCommandActions &actions, FILE *out = stdout, FILE *err = stderr);
  // True when the session ended with the exit command, false at the end of input.
  bool Run();

 private:
  TConsoleInput &Input;
  TCommandActions &Actions;
  FILE *Out;
  FILE *Err;
};
