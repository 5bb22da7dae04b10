#include "classify/TKelvaneBinding.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <algorithm>
#include <csignal>
#include <mutex>

#include "base/Log.h"
#include "base/UserMessages.h"
#include "config/AgentConfig.h"

namespace {

// Server authentication against our trust file only: the certificate must
// chain to it and name the endpoint's host. The system's CA store is left out
// on purpose, and TLS versions below 1.2 are not offered.
constexpr unsigned short TlsFlags =
    SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_SSL_NO_DEFAULT_CA_PATH | SOAP_TLSv1_2 | SOAP_TLSv1_3;

std::string ServiceEndpoint(const TAgentConfig &config) {
  return "https://" + config.GetClassificationServer() + "/api/classification";
}

}  // namespace

TKelvaneBinding::TKelvaneBinding(const TAgentConfig &config)
    : KelvaneBinding(ServiceEndpoint(config)),
      Server(config.GetClassificationServer()),
      UserMessages(config.ShareUserMessages()) {
  if (Soap == nullptr)
    return;  // every call will fail at once
  EngineName = config.GetClassificationEngine();
  EngineToken = config.GetClassificationToken();
  if (config.IsTestMode()) {
    Endpoint = TestEndpoint;
  } else {
    PrepareTls();
    ApplyProxy(config);
  }
  ApplyTimeouts();
}

TKelvaneBinding::~TKelvaneBinding() {
  if (Soap != nullptr) {
    // The texts go before the context does; it must not be left pointing at them.
    Soap->proxy_host = nullptr;
    Soap->proxy_userid = nullptr;
    Soap->proxy_passwd = nullptr;
  }
  // Do not leave the password behind in freed memory.
  std::fill(ProxyPassword.begin(), ProxyPassword.end(), '\0');
}

void TKelvaneBinding::InitializeTls() {
  static std::once_flag once;
  std::call_once(once, [] {
    soap_ssl_init();
    // TLS writes go through plain write(): a peer that drops the connection
    // must fail the call, not end the process.
    signal(SIGPIPE, SIG_IGN);
  });
}

std::string TKelvaneBinding::TrustFilePath() {
  char directory[PATH_MAX];
  if (getcwd(directory, sizeof directory) == nullptr)
    return TrustFile;
  return std::string(directory) + "/" + TrustFile;
}

void TKelvaneBinding::PrepareTls() {
  if (access(TrustFile, R_OK) != 0) {
    TrustFileMissing = true;
    UserMessages->PostOnce("trust-file", TUserSeverity::Error,
                           std::string(TrustFile) + " cannot be read (" + strerror(errno) + "); it is expected at " +
                               TrustFilePath() + ". Devices are not classified until the certificate of the CA " +
                               "that signed the classification service's certificate is there.");
  }
  if (soap_ssl_client_context(Soap, TlsFlags, nullptr, nullptr, TrustFile, nullptr, nullptr) != SOAP_OK)
    ConsoleError("Unable to prepare SSL: %s\n", FaultText(Soap).c_str());
}

void TKelvaneBinding::ReportCallFailure() {
  if (Soap == nullptr || UserMessages == nullptr || TrustFileMissing)
    return;  // a missing trust file was reported already and explains the rest
  const std::string fault = FaultText(Soap);
  const std::string host = Server.substr(0, Server.rfind(':'));
  auto has = [&fault](const char *text) { return fault.find(text) != std::string::npos; };
  if (has("host name mismatch") || has("hostname mismatch")) {
    UserMessages->PostOnce("tls-name", TUserSeverity::Error,
                           "the classification service at " + Server + " has a certificate that is not made out to \"" +
                               host + "\": set classification_server to the name in its certificate, or give the " +
                               "service a certificate for \"" + host + "\".");
  } else if (has("certificate verify failed") || has("SSL") || has("TLS")) {
    UserMessages->PostOnce("tls-verify", TUserSeverity::Error,
                           "the certificate of the classification service at " + Server + " does not verify against " +
                               TrustFilePath() + ": put there the certificate of the CA that signed the service's " +
                               "certificate.");
  } else if (Soap->error == SOAP_TCP_ERROR || has("connect") || has("refused") || has("timed out") ||
             has("Host not found")) {
    std::string reason = Soap->errnum != 0 ? strerror(Soap->errnum) : "no answer";
    if (has("Host not found"))
      reason = "host not found";
    UserMessages->PostOnce("unreachable", TUserSeverity::Error,
                           "the classification service at " + Server + " cannot be reached (" + reason +
                               "): start kelvane-classifyd there, or set classification_server in the configuration. " +
                               "Devices are classified once it answers.");
  } else {
    UserMessages->PostOnce("fault", TUserSeverity::Error,
                           "the classification service at " + Server + " failed: " + fault);
  }
}

void TKelvaneBinding::ApplyProxy(const TAgentConfig &config) {
  ProxyHost = config.GetProxyHost();
  ProxyPort = config.GetProxyPort();
  ProxyUserId = config.GetProxyUserId();
  ProxyPassword = config.GetProxyPassword();
  if (ProxyHost.empty() || ProxyPort <= 0)
    return;
  Soap->proxy_host = ProxyHost.c_str();
  Soap->proxy_port = ProxyPort;
  // Half a credential is no credential: the proxy is then used without one.
  if (!ProxyUserId.empty() && !ProxyPassword.empty()) {
    Soap->proxy_userid = ProxyUserId.c_str();
    Soap->proxy_passwd = ProxyPassword.c_str();
  }
}

void TKelvaneBinding::ApplyTimeouts() {
  Soap->connect_timeout = ConnectTimeoutSeconds;
  Soap->send_timeout = IoTimeoutSeconds;
  Soap->recv_timeout = IoTimeoutSeconds;
  Soap->transfer_timeout = TransferTimeoutSeconds;
  Soap->recv_maxlength = MaxResponseBytes;
  Soap->maxlevel = MaxResponseDepth;
  Soap->maxoccurs = MaxResponseItems;
  Soap->maxlength = MaxResponseText;
  // A peer that closes early is an error of the call, not the end of the process.
  Soap->socket_flags = MSG_NOSIGNAL;
}
