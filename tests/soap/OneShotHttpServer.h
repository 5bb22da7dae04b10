// A loopback HTTP peer for wire-format tests: it accepts one connection on a
// free port of 127.0.0.1, records the complete request (headers and the
// Content-Length body) and answers with a canned reply.
#pragma once

#include <string>
#include <thread>

class TOneShotHttpServer {
 public:
  explicit TOneShotHttpServer(std::string reply);
  ~TOneShotHttpServer();

  int GetPort() const { return Port; }
  std::string Url(const std::string &path) const;
  // Waits (bounded) for the exchange to finish and returns the request bytes.
  std::string Request();

 private:
  void Serve();
  static std::string ReadRequest(int fd);

  std::string Reply;
  std::string ReceivedRequest;
  int Listener = -1;
  int Port = 0;
  std::thread Thread;
};
