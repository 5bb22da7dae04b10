#include "engine/Usage.h"

const char *const EngineName = "Tollard";
const char *const EngineVersion = KELVANE_VERSION;

void PrintUsage() { PrintUsageTo(stdout); }

void PrintUsageTo(FILE *out) {
  fprintf(out, "Tollard -- the autonomous network device identification tool\n\n");
  fprintf(out, "Usage: tollard [options]\n\n");
  fprintf(out, "\t-c <filename>\tRead the configuration from a file\n");
  fprintf(out, "\t-a <IP address>\tActively scan the specified IP address\n");
  fprintf(out, "\t-r <file> [file...]\tRead the devices of capture files (pcap, pcapng) instead of an interface\n");
  fprintf(out, "\t-p\tDon't perform automatic device discovery\n");
  fprintf(out, "\t-y\t\tScan networks not agreed to before without asking (unattended runs)\n");
  fprintf(out, "\t-t\t\tTest mode: the classification service's plain local endpoint (http://127.0.0.1:85/)\n");
  fprintf(out, "\t-l\t\tList available network adapters\n");
  fprintf(out, "\t-h, --help\tPrint this help message\n");
  fprintf(out, "\t--version\tPrint the version\n");
  fflush(out);
}
