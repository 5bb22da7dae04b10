// The service's network side under test: raw HTTP exchanges, a client made
// as the engine makes one, and a fixture that runs the service on a port the
// kernel picks (plain HTTP unless a test asks for TLS).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ServiceTestSupport.h"
#include "server/SoapEvidence.h"
#include "server/SoapServer.h"
#include "server/SoapService.h"
#include "soap/SoapContext.h"
#include "soapKelvaneBindingProxy.h"

namespace soap_server_test {

using Clock = std::chrono::steady_clock;

// Sends raw bytes to the service and returns what comes back before the
// connection closes or `wait` passes.
inline std::string RawExchange(int port, const std::string &bytes, std::chrono::milliseconds wait) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
    if (!bytes.empty())
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    const auto deadline = Clock::now() + wait;
    char buffer[4096];
    while (Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (poll(&p, 1, static_cast<int>(std::max<long>(left, 1))) != 1)
        break;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0)
        break;
      reply.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return reply;
}

inline std::string HttpPost(const std::string &body) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\nSOAPAction: "
         "\"urn:KelvaneAction\"\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

inline std::string Envelope(const std::string &body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:kv=\"urn:Kelvane\"><SOAP-ENV:Body>" +
         body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A client as the engine makes one: its own context, bounded waits.
class TClient {
 public:
  explicit TClient(std::string endpoint) : Endpoint(std::move(endpoint)) {
    ConfigureKelvaneContext(Proxy.soap);
    // Generous but bounded: a reload under a sanitizer on a busy machine takes seconds.
    Proxy.soap->connect_timeout = 10;
    Proxy.soap->send_timeout = 30;
    Proxy.soap->recv_timeout = 30;
    Proxy.soap_endpoint = Endpoint.c_str();
  }
  std::vector<std::pair<int, std::map<std::string, std::string>>> Classify(const TEvidence &evidence) {
    kv__ClassifyDeviceResponse response;
    LastError = Call().ClassifyDevice(NewSoapEvidence(Proxy.soap, evidence), response);
    std::vector<std::pair<int, std::map<std::string, std::string>>> answer;
    if (LastError == SOAP_OK && response.Result)
      for (int i = 0; i < response.Result->__size; ++i) {
        std::map<std::string, std::string> pairs;
        if (response.Result->__ptr[i]->Result)
          for (int k = 0; k < response.Result->__ptr[i]->Result->__size; ++k)
            pairs[response.Result->__ptr[i]->Result->__ptr[k]->Key] =
                response.Result->__ptr[i]->Result->__ptr[k]->Value;
        answer.emplace_back(response.Result->__ptr[i]->Score, pairs);
      }
    return answer;
  }
  // HTTP Basic credentials: an engine's name and token, sent with every
  // call made through Call() (gSOAP forgets them after each call).
  void SignIn(std::string name, std::string token) {
    Name = std::move(name);
    Token = std::move(token);
  }
  KelvaneBindingProxy &Call() {
    Proxy.soap->userid = Name.empty() ? nullptr : Name.c_str();
    Proxy.soap->passwd = Name.empty() ? nullptr : Token.c_str();
    return Proxy;
  }
  std::string Version() {
    std::string version;
    LastError = Call().ServerVersion(version);
    return version;
  }
  std::string FaultString() const {
    const char *text = soap_fault_string(Proxy.soap);
    return text ? text : "";
  }

  KelvaneBindingProxy Proxy;
  int LastError = SOAP_OK;

 private:
  std::string Endpoint;
  std::string Name;
  std::string Token;
};

// The engines the test services know: "admin" (trusted, administrator) and
// "engine-1" .. "engine-5", each with the token "<name>-token".
inline TEngineRegistry TestEngines() {
  std::string list = "admin sha256:" + TEngineRegistry::Digest("admin-token") + " trusted admin\n";
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "engine-" + std::to_string(i);
    list += name + " sha256:" + TEngineRegistry::Digest(name + "-token") + "\n";
  }
  return TEngineRegistry::Parse(list);
}

class SoapServerTest : public ::testing::Test {
 protected:
  void StartServer(TSoapServerSettings settings = {}) {
    if (settings.HttpsPort == 8443)
      settings.HttpsPort = -1;  // plain HTTP unless a test asks for TLS
    settings.HttpPort = 0;
    if (settings.Workers == 8)
      settings.Workers = 3;
    auto serviceSettings = OwnRulesSettings(Dir.File("feedback.db"));
    serviceSettings.Engines = TestEngines();
    Service = std::make_unique<TClassificationService>(serviceSettings);
    Server = std::make_unique<TSoapServer>(*Service, settings);
    Server->Start();
  }
  void StopServer() {
    Server.reset();
    Service.reset();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(Server->GetHttpPort()) + "/"; }
  int GetPort() const { return Server->GetHttpPort(); }
  void ExpectServing() {
    TClient client(Url());
    EXPECT_EQ(client.Version(), TClassificationService::ServerVersion());
    EXPECT_EQ(client.LastError, SOAP_OK);
  }

  TScratchDir Dir;
  std::unique_ptr<TClassificationService> Service;
  std::unique_ptr<TSoapServer> Server;
};

}  // namespace soap_server_test
