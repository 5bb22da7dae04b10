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

  int Port() const { return Port_; }
  std::string Url(const std::string &path) const;
  // Waits (bounded) for the exchange to finish and returns the request bytes.
  std::string Request();

 private:
  void Serve();
  static std::string ReadRequest(int fd);

  std::string Reply_;
  std::string Request_;
  int Listener_ = -1;
  int Port_ = 0;
  std::thread Thread_;
};
