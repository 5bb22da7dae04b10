/*
 * Runs the generated gSOAP service on a loopback port, on one thread, one connection at a time.
 * The constructor configures the context (timeouts, SIGPIPE ignored, optional TLS server context),
 * binds to port 0 and reads the chosen port back before starting Serve. Each ClassifyDevice call
 * turns the evidence into plain structs and records it with the request count under Lock_. It then
 * calls a copy of the current handler outside the lock. Every outgoing byte passes through
 * FilteredSend, which applies the configured rename before calling the saved send function.
 */
#include "TestSoapServer.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <stdexcept>

#include "soap/PairArray.h"
#include "soap/SoapContext.h"
#include "soapKelvaneBindingService.h"

namespace {

TPairs ReadPairs(const MapArray *list) {
  TPairs pairs;
  // A null list gives no pairs and null entries are skipped; HasParams and HasValues keep the
  // null-versus-empty difference separately.
  for (int i = 0; list != nullptr && i < list->__size; ++i)
    if (list->__ptr[i] != nullptr)
      pairs.emplace_back(list->__ptr[i]->Key, list->__ptr[i]->Value);
  return pairs;
}

ClassificationResults *NewResults(struct soap *soap, const std::vector<TAnswer> &answers) {
  auto *results = soap_new_ClassificationResults(soap);
  // The array is allocated in the soap context, which owns it, as do the items made below.
  results->__ptr =
      static_cast<kv__Classification **>(soap_malloc(soap, sizeof(kv__Classification *) * (answers.size() + 1)));
  results->__size = 0;
  for (const TAnswer &answer : answers) {
    auto *item = soap_new_kv__Classification(soap);
    item->Score = answer.Score;
    // WithResult false gives an item with a null Result, so tests can send a classification that
    // lacks its result element.
    item->Result = answer.WithResult ? NewPairArray(soap, answer.Pairs) : nullptr;
    results->__ptr[results->__size++] = item;
  }
  return results;
}

void ReplaceKeepingLength(std::string &text, const std::string &from, const std::string &to) {
  // The next search starts after the inserted text, so a to that contains from cannot match itself
  // again. Example: from "ab", to "ab" at 3 continues at 5.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

class TTestSoapServer::TService : public KelvaneBindingService {
 public:
  explicit TService(TTestSoapServer &owner) : Owner(owner) {}

  // Serve never copies the service; this one instance handles every connection.
  KelvaneBindingService *copy() override { return nullptr; }

  int ClassifyDevice(EvidenceGathered *evidence, kv__ClassifyDeviceResponse &response) override {
    std::vector<TReceivedCharacteristic> received;
    for (int i = 0; evidence != nullptr && i < evidence->__size; ++i) {
      const kv__CharacteristicValue *item = evidence->__ptr[i];
      if (item == nullptr)
        continue;
      received.push_back({item->Characteristic, item->Params != nullptr, item->Values != nullptr,
                          ReadPairs(item->Params), ReadPairs(item->Values)});
    }
    THandler handler;
    {
      std::lock_guard<std::mutex> guard(Owner.Lock_);
      ++Owner.RequestCount_;
      Owner.LastEvidence_ = std::move(received);
      // The handler is copied under the lock and called after it is released, so SetHandler only
      // affects later requests and a slow handler never blocks the test's calls.
      handler = Owner.Handler_;
    }
    return handler(soap, response);
  }
  int SubmitEvidence(EvidenceGathered *, kv__SubmitEvidenceResponse &) override { return SOAP_OK; }
  int ListDeviceClasses(kv__ListDeviceClassesResponse &) override { return SOAP_OK; }
  int ReloadDatabase(kv__ReloadDatabaseResponse &) override { return SOAP_OK; }
  int ServerVersion(std::string &version) override {
    version = "test";
    return SOAP_OK;
  }

 private:
  TTestSoapServer &Owner;
};

TTestSoapServer::TTestSoapServer(THandler handler, const std::string &keyFile)
    : Service_(std::make_unique<TService>(*this)), Handler_(std::move(handler)), Tls_(!keyFile.empty()) {
  struct soap *soap = Service_->soap;
  signal(SIGPIPE, SIG_IGN);  // a client that gives up mid-handshake must not end the test
  ConfigureKelvaneContext(soap);
  soap->accept_timeout = -200000;  // microseconds: the serving loop looks at Stop_ five times a second
  // Send and receive limits in seconds keep a stalled client from holding the single serving
  // thread indefinitely.
  soap->recv_timeout = 5;
  soap->send_timeout = 5;
  soap->socket_flags = MSG_NOSIGNAL;
  soap->bind_flags = SO_REUSEADDR;
  // user lets the static FilteredSend find this object; fsend is saved before being replaced so
  // FilteredSend can forward to it.
  soap->user = this;
  OriginalSend_ = soap->fsend;
  soap->fsend = &TTestSoapServer::FilteredSend;
  // The server asks clients for no certificate; only its own key and certificate are loaded.
  if (Tls_ && soap_ssl_server_context(soap, SOAP_SSL_NO_AUTHENTICATION, keyFile.c_str(), nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr) != SOAP_OK)
    throw std::runtime_error("test server: cannot load " + keyFile);
  // Port 0 lets the system pick a free port; the chosen port is read back from soap->master below.
  if (!soap_valid_socket(soap_bind(soap, "127.0.0.1", 0, 8)))
    throw std::runtime_error("test server: cannot bind 127.0.0.1");
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(soap->master, reinterpret_cast<sockaddr *>(&address), &length);
  Port_ = ntohs(address.sin_port);
  Thread_ = std::thread([this] { Serve(); });
}

TTestSoapServer::~TTestSoapServer() {
  // Stop_ is only checked between accepts, so the join can wait for one accept timeout or for the
  // connection being served to end.
  Stop_ = true;
  if (Thread_.joinable())
    Thread_.join();
}

std::string TTestSoapServer::HostPort(const std::string &host) const { return host + ":" + std::to_string(Port_); }

std::string TTestSoapServer::HttpUrl(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(Port_) + path;
}

void TTestSoapServer::SetHandler(THandler handler) {
  std::lock_guard<std::mutex> guard(Lock_);
  Handler_ = std::move(handler);
}

void TTestSoapServer::RenameInResponses(const std::string &from, const std::string &to) {
  if (from.size() != to.size())
    throw std::invalid_argument("a rename must keep the length");
  std::lock_guard<std::mutex> guard(Lock_);
  RenameFrom_ = from;
  RenameTo_ = to;
}

int TTestSoapServer::RequestCount() {
  std::lock_guard<std::mutex> guard(Lock_);
  return RequestCount_;
}

std::vector<TReceivedCharacteristic> TTestSoapServer::LastEvidence() {
  std::lock_guard<std::mutex> guard(Lock_);
  return LastEvidence_;
}

int TTestSoapServer::FilteredSend(struct soap *soap, const char *data, size_t length) {
  auto *self = static_cast<TTestSoapServer *>(soap->user);
  std::string text(data, length);
  {
    std::lock_guard<std::mutex> guard(self->Lock_);
    // An empty RenameFrom_ means no rename. The '<' and '</' prefixes tie matches to tags rather
    // than to bare text.
    if (!self->RenameFrom_.empty()) {
      ReplaceKeepingLength(text, "<" + self->RenameFrom_, "<" + self->RenameTo_);
      ReplaceKeepingLength(text, "</" + self->RenameFrom_, "</" + self->RenameTo_);
    }
  }
  // The forwarded length equals the original because renames keep the length.
  return self->OriginalSend_(soap, text.data(), text.size());
}

void TTestSoapServer::Serve() {
  struct soap *soap = Service_->soap;
  while (!Stop_) {
    if (!soap_valid_socket(soap_accept(soap))) {
      if (soap->errnum != 0)
        break;   // the listener itself failed
      continue;  // the one-second accept time-out
    }
    // A failed TLS handshake skips serving but still runs destroy and closes the socket, leaving
    // the context ready for the next client.
    if (!Tls_ || soap_ssl_accept(soap) == SOAP_OK)
      Service_->serve();
    // Releases the data gSOAP allocated for this request and response before the next accept.
    Service_->destroy();
    soap_closesock(soap);
  }
}

TTestSoapServer::THandler TTestSoapServer::Answering(std::vector<TAnswer> answers) {
  // answers is captured by value, so the handler outlives the caller's vector and builds fresh
  // items for each request.
  return [answers](struct soap *soap, kv__ClassifyDeviceResponse &response) {
    response.Result = NewResults(soap, answers);
    return SOAP_OK;
  };
}

// Gives a result element with no classifications, unlike AnsweringWithoutResult, which leaves
// Result null.
TTestSoapServer::THandler TTestSoapServer::AnsweringEmptyResult() { return Answering({}); }

TTestSoapServer::THandler TTestSoapServer::AnsweringWithoutResult() {
  return [](struct soap *, kv__ClassifyDeviceResponse &response) {
    response.Result = nullptr;
    return SOAP_OK;
  };
}

TTestSoapServer::THandler TTestSoapServer::Faulting(const std::string &reason, const std::string &detail) {
  return [reason, detail](struct soap *soap, kv__ClassifyDeviceResponse &) {
    // Both strings are copied into soap memory because the fault is sent after the lambda has
    // returned.
    return soap_sender_fault(soap, soap_strdup(soap, reason.c_str()), soap_strdup(soap, detail.c_str()));
  };
}
