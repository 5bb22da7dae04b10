#include "classify/TKelvaneBinding.h"

#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <mutex>

#include "base/Log.h"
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

TKelvaneBinding::TKelvaneBinding(const TAgentConfig &config) : KelvaneBinding(ServiceEndpoint(config)) {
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

void TKelvaneBinding::PrepareTls() {
  if (soap_ssl_client_context(Soap, TlsFlags, nullptr, nullptr, TrustFile, nullptr, nullptr) != SOAP_OK)
    ConsoleError("Unable to prepare SSL: %s\n", FaultText(Soap).c_str());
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
