// The program's name, version and command-line help, shared by the engine
// (its start-up lines, its answer to -h and to a wrong option) and the
// front ends (--version).
#pragma once

#include <cstdio>

extern const char *const EngineName;     // "Tollard"
extern const char *const EngineVersion;  // "2.5.0.12602"

void PrintUsage();  // on standard output
void PrintUsageTo(FILE *out);
