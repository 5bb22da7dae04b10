// The engine's three calls for a front end: start with a command line, poll
// while running, shut down once. They drive the process's own engine
// (TEngine); everything else runs on that engine's threads.
#pragma once

#include <functional>
#include <string>

#include "base/UserMessage.h"
#include "engine/Usage.h"

class TEngine;

// The engine of this process, which the calls below drive; SIGINT and
// SIGTERM ask it to stop.
TEngine &ProcessEngine();

// True when every thread was started; false when -l, -h, -? or an unhandled
// option ended the run early (AgentExitStatus then tells the front end how to
// exit). Failures raise std::runtime_error.
bool AgentMain(int argc, char **argv);
// Prints every queued notice; false once a stop was requested.
bool AgentPoll();
// Stops the threads in order and frees the engine's objects.
void AgentShutdown();
// Where the engine's messages for the user go (a window's status line, say);
// called on the front end's thread from AgentMain, AgentPoll and
// AgentShutdown. Without one they are printed (errors on standard error).
void AgentSetUserMessageHandler(std::function<void(const TUserMessage &)> handler);
// Asks the user, before the first probe, whether networks outside the lab
// that were not agreed to before may be scanned (true: yes); without an asker
// their scanning is held until AgentConfirmScanning or "scan confirm".
void AgentSetScanQuestion(std::function<bool(const std::string &question)> asker);
void AgentConfirmScanning();
// After AgentMain returned false: 0 for -h, -? and -l, 1 for an unhandled
// option; after AgentShutdown: 1 when a capture file (-r) could not be read
// to its end, else 0.
int AgentExitStatus();
