// Shared pieces of the service tests: a scratch directory, settings that load
// only the project's own rules (fast), and evidence of one kind of device.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "server/ClassificationService.h"
#include "server/EvidenceDocument.h"

class TScratchDir {
 public:
  TScratchDir()
      : Path(std::filesystem::temp_directory_path() /
             ("kelvane-service-" + std::to_string(::getpid()) + "-" + std::to_string(Counter++))) {
    std::filesystem::create_directories(Path);
  }
  ~TScratchDir() { std::filesystem::remove_all(Path); }
  std::string File(const std::string &name) const { return (Path / name).string(); }

 private:
  static inline int Counter = 0;
  std::filesystem::path Path;
};

inline TServiceSettings OwnRulesSettings(const std::string &databasePath) {
  TServiceSettings settings;
  settings.Knowledge.RuleDirectories = {KELVANE_RULES_DIR};
  settings.DatabasePath = databasePath;
  return settings;
}

// Evidence of an unbranded network box, one per device (index): the same
// make and model, different addresses and names. `extra` adds lines.
inline TEvidence BoxEvidence(int index, const std::string &extra = "") {
  char mac[32];
  std::snprintf(mac, sizeof mac, "00:11:32:00:10:%02X", index & 0xFF);
  return TEvidenceDocument::Parse("ip_address | value=\"198.18.1." + std::to_string(index) + "\"\n" +
                                  "mac_address | value=\"" + mac + "\"\n" +
                                  "tcp_port port=\"80\" | value=\"open\"\n"
                                  "tcp_port port=\"7443\" | value=\"open\"\n"
                                  "probe technique=\"tcp\" port=\"80\" request_label=\"http_get\" request=\"\" | "
                                  "response=\"HTTP/1.1 200 OK\\r\\nServer: boxd/2.1\\r\\n\\r\\n<title>Box</title>\"\n"
                                  "dns_name | value=\"box-" +
                                  std::to_string(index) + ".lan\"\n" + extra)
      .Evidence;
}
