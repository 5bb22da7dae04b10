#include "console/CommandInterpreter.h"

#include "console/CommandLexer.h"
#include "console/CommandParser.h"
#include "console/ParseContext.h"

namespace {

// bison gives up a parse when its stacks are full; the rest of that line
// is thrown away and the session goes on with the next one.
const int ParseMemoryExhausted = 2;

void SkipRestOfLine(TConsoleInput &input, TParseContext &context) {
  int byte;
  while ((byte = input.ReadByte()) >= 0 && byte != '\n') {
  }
  context.Line++;
  context.Column = 0;
}

}  // namespace

TCommandInterpreter::TCommandInterpreter(TConsoleInput &input, TCommandActions &actions, FILE *out, FILE *err)
    : Input(input), Actions(actions), Out(out), Err(err) {}

bool TCommandInterpreter::Run() {
  TParseContext context;
  context.Input = &Input;
  context.Out = Out;
  context.Err = Err;
  context.Actions = &Actions;
  while (!Input.AtEnd()) {
    yyscan_t scanner;
    if (kvclilex_init_extra(&context, &scanner) != 0)
      return false;
    context.Prompt();
    int result = kvcliparse(scanner, &context);
    kvclilex_destroy(scanner);
    if (context.QuitRequested)
      return true;
    if (result != ParseMemoryExhausted)
      break;
    SkipRestOfLine(Input, context);
  }
  return false;
}
