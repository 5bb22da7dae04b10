// The start-up question for a capture interface when the configuration
// names none.
#pragma once

#include <cstdio>

class TAgentConfig;

// Makes the usable device with the number ListAdapters printed config's
// adapter; false when no usable device has that number.
bool SelectAdapter(TAgentConfig &config, int number);

// Lists the interfaces on out and asks for a number on in until one is
// selected into config. Raises "Unable to continue" when there is
// nothing to choose or the input ends. Reads in's descriptor one byte at a
// time, so lines after the answer stay unread for the console.
void RunInterfaceDialogue(TAgentConfig &config, FILE *in = stdin, FILE *out = stdout);
