// Command line of kelvane-classifyd (see server/README.md).
#pragma once

#include <string>
#include <vector>

#include "server/ClassificationService.h"
#include "server/SoapServer.h"

struct TServerOptions {
  TServiceSettings Service;
  TSoapServerSettings Server;
  bool ShowHelp = false;
  bool ShowVersion = false;

  // Throws std::runtime_error with a message for a bad command line.
  static TServerOptions Parse(const std::vector<std::string> &arguments);
  static std::string Usage();
};
