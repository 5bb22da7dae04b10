// The network side of kelvane-classifyd: an HTTPS listener (certificate and key
// from files) and a plain-HTTP listener on 127.0.0.1 (the engine's test mode
// talks to port 85 at path "/"), one acceptor thread each, the request
// reader (TRequestReader) where connections wait until a whole request is
// there, and a pool of worker threads that answer one request at a time.
//
// Every connection is bounded: time-outs for the handshake, a whole request
// and the idle time between requests, a send time-out, caps on connections
// per client and in all, a maximum message size, array length, text length
// and XML depth. A request that breaks a limit or cannot be parsed gets a SOAP fault
// or its connection is dropped; the service goes on serving. The URL path is
// not looked at: "/api/classification" and "/" reach the same operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "server/ConnectionQueue.h"
#include "server/RequestReader.h"

class TClassificationService;

struct TSoapServerSettings {
  std::string HttpsHost = "127.0.0.1";
  int HttpsPort = 8443;         // -1: no HTTPS listener; 0: any free port
  std::string CertificateFile;  // PEM certificate (chain) of the server
  std::string KeyFile;          // PEM private key of that certificate
  int HttpPort = 85;            // on 127.0.0.1 only; -1: none; 0: any free port
  int Workers = 8;
  size_t QueueLength = 64;          // accepted connections waiting for a worker
  int IoTimeoutSeconds = 10;        // one receive or send, and the wait between keep-alive requests
  int TransferTimeoutSeconds = 30;  // one whole message
  uint64_t MaxMessageBytes = 4u << 20;
  size_t MaxArrayItems = 1000;
  long MaxTextLength = 256 * 1024;
  unsigned MaxXmlDepth = 32;
  int MaxKeepAliveRequests = 100;
  int RequestCpuMilliseconds = 2000;  // CPU time one request may spend classifying
  int HeaderTimeoutSeconds = 5;       // TLS handshake and one whole request
  size_t MaxConnections = 1024;       // open at once; the longest idle goes first
  size_t PerClientConnections = 64;   // open at once from one address
};

class TSoapServer {
 public:
  TSoapServer(TClassificationService &service, TSoapServerSettings settings);
  ~TSoapServer();
  TSoapServer(const TSoapServer &) = delete;
  TSoapServer &operator=(const TSoapServer &) = delete;

  // Binds the listeners and starts the threads; throws std::runtime_error
  // (port in use, unreadable certificate or key).
  void Start();
  // Stops accepting, lets the workers finish their connections (bounded by
  // the time-outs) and joins every thread.
  void Stop();

  // The ports actually bound (useful when 0 was asked for); -1 when none.
  int GetHttpsPort() const { return HttpsPort; }
  int GetHttpPort() const { return HttpPort; }

 private:
  struct TListener {
    struct soap *Master = nullptr;
    bool Tls = false;
  };

  struct soap *NewMasterContext() const;
  int Bind(struct soap *master, const std::string &host, int port) const;
  void PrepareTls(struct soap *master) const;
  void AcceptLoop(TListener listener);
  void WorkerLoop();
  void Serve(TPendingConnection connection);

  TClassificationService &Service;
  const TSoapServerSettings Settings;
  TConnectionQueue Queue;
  TRequestReader Reader;
  std::vector<TListener> Listeners;
  std::vector<std::thread> Threads;
  std::atomic<bool> Running{false};
  int HttpsPort = -1;
  int HttpPort = -1;
};
