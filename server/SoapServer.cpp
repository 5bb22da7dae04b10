#include "server/SoapServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "server/ClassificationService.h"
#include "server/SoapService.h"
#include "soap/SoapContext.h"

namespace {

constexpr auto WorkerWait = std::chrono::milliseconds(500);     // how soon a worker notices Stop
constexpr int AcceptWaitSeconds = 1;                            // how soon an acceptor notices Stop
constexpr auto AcceptBackoff = std::chrono::milliseconds(100);  // after a failed accept

std::string FaultOf(struct soap *soap) {
  const char *text = soap_fault_string(soap);
  const char *detail = soap_fault_detail(soap);
  std::string message = text ? text : "error " + std::to_string(soap->error);
  if (detail && *detail)
    message += std::string(" (") + detail + ")";
  return message;
}

}  // namespace

namespace {

// GET /status: the service and its feedback store.
TServiceStatus StatusOf(const TClassificationService &service) {
  const TStoreStatus store = service.GetStoreStatus();
  std::string text = TClassificationService::ServerVersion() + "\nfeedback store: " + store.Store + "\n";
  if (store.Available)
    text += "state: available\n";
  else
    text += "state: unavailable (" + store.Problem + "); answering from the rules alone, learning paused\n";
  text += "outages since the start: " + std::to_string(store.Outages) + "\n";
  return {store.Available, text};
}

TRequestReaderSettings ReaderSettings(const TSoapServerSettings &settings, const TClassificationService &service) {
  TRequestReaderSettings reader;
  reader.Status = [&service] { return StatusOf(service); };
  reader.MaxConnections = settings.MaxConnections;
  reader.PerClientConnections = settings.PerClientConnections;
  reader.HeaderTimeout = std::chrono::seconds(std::min(settings.HeaderTimeoutSeconds, settings.IoTimeoutSeconds));
  reader.IdleTimeout = std::chrono::seconds(settings.IoTimeoutSeconds);
  reader.MaxRequestBytes = settings.MaxMessageBytes;
  reader.MaxRequestsPerConnection = settings.MaxKeepAliveRequests;
  return reader;
}

// The peer's address, without the port.
std::string PeerAddress(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  char text[INET6_ADDRSTRLEN] = "";
  if (getpeername(socket, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
    if (address.ss_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&address)->sin6_addr, text, sizeof text);
    else
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&address)->sin_addr, text, sizeof text);
  }
  return text;
}

}  // namespace

TSoapServer::TSoapServer(TClassificationService &service, TSoapServerSettings settings)
    : Service(service),
      Settings(std::move(settings)),
      Queue(Settings.QueueLength),
      Reader(ReaderSettings(Settings, service), Queue) {}

TSoapServer::~TSoapServer() { Stop(); }

struct soap *TSoapServer::NewMasterContext() const {
  struct soap *soap = soap_new();
  if (!soap)
    throw std::runtime_error("Out of memory for a SOAP context");
  ConfigureKelvaneContext(soap);
  soap->bind_flags = SO_REUSEADDR;  // a restarted service gets its port back at once
  soap->accept_timeout = AcceptWaitSeconds;
  // Copied into every accepted connection's context:
  soap->recv_timeout = Settings.IoTimeoutSeconds;
  soap->send_timeout = Settings.IoTimeoutSeconds;
  soap->transfer_timeout = Settings.TransferTimeoutSeconds;
  soap->recv_maxlength = Settings.MaxMessageBytes;
  soap->maxoccurs = Settings.MaxArrayItems;
  soap->maxlength = Settings.MaxTextLength;
  soap->maxlevel = Settings.MaxXmlDepth;
  soap->max_keep_alive = Settings.MaxKeepAliveRequests;
  soap_set_mode(soap, SOAP_IO_KEEPALIVE);
  return soap;
}

int TSoapServer::Bind(struct soap *master, const std::string &host, int port) const {
  if (!soap_valid_socket(soap_bind(master, host.c_str(), port, 64)))
    throw std::runtime_error("Cannot listen on " + host + ":" + std::to_string(port) + ": " + FaultOf(master));
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(master->master, reinterpret_cast<sockaddr *>(&address), &length) != 0)
    throw std::runtime_error("Cannot read the bound port");
  return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
}

void TSoapServer::PrepareTls(struct soap *master) const {
  if (Settings.CertificateFile.empty() || Settings.KeyFile.empty())
    throw std::runtime_error("HTTPS needs a certificate file and a key file");
  // gSOAP wants key and certificate in one file; the context is completed
  // with OpenSSL directly so that they can stay in two.
  if (soap_ssl_server_context(master, SOAP_SSL_NO_AUTHENTICATION | SOAP_TLSv1_2 | SOAP_TLSv1_3, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr))
    throw std::runtime_error("Cannot prepare TLS: " + FaultOf(master));
  SSL_CTX *context = master->ctx;
  if (!context || SSL_CTX_use_certificate_chain_file(context, Settings.CertificateFile.c_str()) != 1)
    throw std::runtime_error("Cannot read the certificate " + Settings.CertificateFile);
  if (SSL_CTX_use_PrivateKey_file(context, Settings.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context) != 1)
    throw std::runtime_error("Cannot use the private key " + Settings.KeyFile);
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // TLS 1.2 only with forward secrecy and authenticated encryption (ECDHE
  // with AES-GCM or ChaCha20-Poly1305): no static-RSA key exchange, no CBC.
  // TLS 1.3 keeps OpenSSL's own suites, which are all of that kind.
  if (SSL_CTX_set_cipher_list(context, "ECDHE+AESGCM:ECDHE+CHACHA20") != 1)
    throw std::runtime_error("Cannot limit the TLS 1.2 cipher suites");
  SSL_CTX_set_options(context, SSL_OP_CIPHER_SERVER_PREFERENCE);
}

void TSoapServer::Start() {
  static std::once_flag tlsLibrary;
  std::call_once(tlsLibrary, [] {
    soap_ssl_init();
    // A peer that closes during a TLS write must not kill the service.
    std::signal(SIGPIPE, SIG_IGN);
  });
  try {
    if (Settings.HttpsPort >= 0) {
      TListener listener{NewMasterContext(), true};
      Listeners.push_back(listener);
      PrepareTls(listener.Master);
      HttpsPort = Bind(listener.Master, Settings.HttpsHost, Settings.HttpsPort);
    }
    if (Settings.HttpPort >= 0) {
      TListener listener{NewMasterContext(), false};
      Listeners.push_back(listener);
      HttpPort = Bind(listener.Master, "127.0.0.1", Settings.HttpPort);
    }
  } catch (...) {
    Stop();
    throw;
  }
  Running = true;
  Reader.Start();
  for (int i = 0; i < std::max(1, Settings.Workers); ++i)
    Threads.emplace_back([this] { WorkerLoop(); });
  for (const auto &listener : Listeners)
    Threads.emplace_back([this, listener] { AcceptLoop(listener); });
}

void TSoapServer::Stop() {
  Running = false;
  Queue.Close();
  for (auto &thread : Threads)
    if (thread.joinable())
      thread.join();
  Threads.clear();
  // Connections still queued go back to the reader, which closes them all.
  for (auto &pending : Queue.Drain()) {
    pending.Close = true;
    Reader.Add(std::move(pending), false);
  }
  Reader.Stop();
  for (auto &listener : Listeners) {
    soap_destroy(listener.Master);
    soap_end(listener.Master);
    soap_free(listener.Master);
  }
  Listeners.clear();
}

void TSoapServer::AcceptLoop(TListener listener) {
  while (Running) {
    if (!soap_valid_socket(soap_accept(listener.Master))) {
      // A time-out (errnum 0) only lets the loop look at Running; a real
      // failure (out of descriptors) waits a little instead of spinning.
      if (listener.Master->errnum != 0)
        std::this_thread::sleep_for(AcceptBackoff);
      continue;
    }
    // The copy is made here, on the acceptor's thread, because accepting
    // changes the listener's context.
    struct soap *connection = soap_copy(listener.Master);
    listener.Master->socket = SOAP_INVALID_SOCKET;
    if (!connection)
      continue;
    TPendingConnection pending;
    pending.Context = connection;
    pending.Tls = listener.Tls;
    pending.Client = PeerAddress(connection->socket);
    Reader.Add(std::move(pending), true);
  }
}

void TSoapServer::WorkerLoop() {
  while (Running) {
    TPendingConnection connection;
    if (Queue.Take(connection, WorkerWait))
      Serve(connection);
  }
}

void TSoapServer::Serve(TPendingConnection connection) {
  struct soap *soap = connection.Context;
  try {
    TRequestLimits limits;
    limits.MaxEvidenceBytes = Settings.MaxMessageBytes;
    limits.CpuBudget = std::chrono::milliseconds(Settings.RequestCpuMilliseconds);
    // The answer says "Connection: close" on the last request allowed.
    ++connection.Served;
    soap->keep_alive = connection.Served < Settings.MaxKeepAliveRequests ? 1 : 0;
    TKelvaneService service(soap, Service, limits, connection.Request);
    connection.Close = service.serve() != SOAP_OK || !soap->keep_alive;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "kelvane-classifyd: connection failed: %s\n", e.what());
    connection.Close = true;
  }
  soap_destroy(soap);
  soap_end(soap);
  Reader.Add(std::move(connection), false);
}
