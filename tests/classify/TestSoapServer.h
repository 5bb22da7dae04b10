// A real gSOAP classification service for client tests: the generated service
// class on a free port of 127.0.0.1, plain HTTP or TLS, one connection at a
// time on its own thread. Each ClassifyDevice request is recorded; the test
// decides the answer.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "soapKelvaneBindingProxy.h"  // the generated types (and soapH.h next to them)

using TPairs = std::vector<std::pair<std::string, std::string>>;

// One characteristic value as the service received it.
struct TReceivedCharacteristic {
  std::string Name;
  bool HasParams = false;
  bool HasValues = false;
  TPairs Params;
  TPairs Values;
};

// One candidate classification to answer with; null Result when Pairs is absent.
struct TAnswer {
  int Score = 0;
  TPairs Pairs;
  bool WithResult = true;
};

class TTestSoapServer {
 public:
  // Fills the response, or returns a fault (soap_sender_fault and friends).
  using THandler = std::function<int(struct soap *, kv__ClassifyDeviceResponse &)>;

  // keyFile: PEM with the server's key and certificate for TLS; empty: plain HTTP.
  explicit TTestSoapServer(THandler handler, const std::string &keyFile = "");
  ~TTestSoapServer();
  TTestSoapServer(const TTestSoapServer &) = delete;
  TTestSoapServer &operator=(const TTestSoapServer &) = delete;

  int Port() const { return Port_; }
  // "host:port" for the classification_server setting.
  std::string HostPort(const std::string &host = "127.0.0.1") const;
  std::string HttpUrl(const std::string &path = "/") const;

  void SetHandler(THandler handler);
  // Renames an element of every response on its way out ("<from" and
  // "</from"), keeping the length so Content-Length stays right: a way to put
  // an element the client does not know into a real gSOAP response.
  void RenameInResponses(const std::string &from, const std::string &to);

  int RequestCount();
  std::vector<TReceivedCharacteristic> LastEvidence();

  // Answer builders for handlers.
  static THandler Answering(std::vector<TAnswer> answers);
  static THandler AnsweringEmptyResult();
  static THandler AnsweringWithoutResult();
  static THandler Faulting(const std::string &reason, const std::string &detail);

 private:
  class TService;
  void Serve();
  static int FilteredSend(struct soap *soap, const char *data, size_t length);

  std::unique_ptr<TService> Service_;
  std::mutex Lock_;
  THandler Handler_;
  std::string RenameFrom_, RenameTo_;
  int RequestCount_ = 0;
  std::vector<TReceivedCharacteristic> LastEvidence_;
  int (*OriginalSend_)(struct soap *, const char *, size_t) = nullptr;
  bool Tls_ = false;
  int Port_ = 0;
  std::atomic<bool> Stop_{false};
  std::thread Thread_;
};
