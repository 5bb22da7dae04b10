// The engine's three calls for a front end: start with a command line, poll
// while running, shut down once. Everything else runs on the engine's threads.
#pragma once

#include <atomic>

#include "base/EventQueue.h"
#include "net/IPAddress.h"

extern const char *const EngineName;     // "Tollard"
extern const char *const EngineVersion;  // "2.5.0.12602"

// Engine-wide objects.
extern TEventQueue ScanRequestQueue;  // scan requests waiting for a scan thread
extern TEventQueue OutputEventQueue;  // events for the front end, drained by AgentPoll
extern TIPAddress TargetAddress;      // -a
extern bool TargetGiven;
// Set by SIGINT/SIGTERM, the console's quit and AgentShutdown; never cleared.
extern std::atomic<bool> ShuttingDown;

// True when every thread was started; false when -l, -h, -? or an unhandled
// option ended the run early (AgentExitStatus then tells the front end how to
// exit). Failures raise std::runtime_error.
bool AgentMain(int argc, char **argv);
// Prints every queued output event; false once ShuttingDown is set.
bool AgentPoll();
// Stops the threads in order and frees the engine's objects.
void AgentShutdown();
void PrintUsage();
// After AgentMain returned false: 0 for -h, -? and -l, 1 for an unhandled option.
int AgentExitStatus();
