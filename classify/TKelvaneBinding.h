// The classification client's binding as the engine uses it: endpoint, TLS
// trust, HTTP proxy and time-outs taken from the configuration. One is made
// for each command the communication thread executes and dropped after it.
#pragma once

#include <memory>
#include <string>

#include "classify/KelvaneBinding.h"

class TAgentConfig;
class TUserMessages;

class TKelvaneBinding : public KelvaneBinding {
 public:
  // Bounds of one call. Connecting may take ConnectTimeoutSeconds; once
  // connected, every send or receive may stall IoTimeoutSeconds and a whole
  // message may take TransferTimeoutSeconds, so a peer that accepts and never
  // answers cannot hold the communication thread (or shutdown) for long.
  static constexpr int ConnectTimeoutSeconds = 30;
  static constexpr int IoTimeoutSeconds = 10;
  static constexpr int TransferTimeoutSeconds = 30;
  // A response larger than this is refused rather than buffered.
  static constexpr unsigned MaxResponseBytes = 4u << 20;
  // Bounds of what a hostile service can make the parser hold: nesting
  // depth, items of one array, bytes of one text.
  static constexpr unsigned MaxResponseDepth = 32;
  static constexpr size_t MaxResponseItems = 1000;
  static constexpr long MaxResponseText = 256 * 1024;
  // The CA certificates the service's certificate must verify against,
  // read from the working directory.
  static constexpr const char *TrustFile = "RootCert.pem";
  // The unsecured endpoint of the engine's test mode (-t).
  static constexpr const char *TestEndpoint = "http://127.0.0.1:85/";

  // Settings of the engine's configuration.
  explicit TKelvaneBinding(const TAgentConfig &config);
  ~TKelvaneBinding() override;

  // The TLS library's start (library, error strings, random seed), and
  // SIGPIPE ignored. Once per process, before the first binding is made and
  // before threads start; later calls do nothing.
  static void InitializeTls();

  // Tells the user, once per kind of failure, why the last call failed
  // (service unreachable, certificate not trusted, certificate for another
  // name) and what to do; the log keeps its own line.
  void ReportCallFailure();

  // The context points at these texts without copying them, so they live as
  // long as the binding.
  std::string ProxyHost;
  int ProxyPort = -1;
  std::string ProxyUserId;
  std::string ProxyPassword;

 private:
  void PrepareTls();
  // Where the trust file is expected, as an absolute path for the user.
  static std::string TrustFilePath();
  void ApplyProxy(const TAgentConfig &config);
  void ApplyTimeouts();

  std::string Server;  // host:port, for the user's messages
  std::shared_ptr<TUserMessages> UserMessages;
  bool TrustFileMissing = false;
};
