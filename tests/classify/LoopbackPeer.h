// A raw TCP peer on a free port of 127.0.0.1 for tests of what the client
// sends: it accepts one connection, records the request (head, and the body
// its Content-Length announces) and either answers with a canned HTTP reply
// or keeps the connection open without a word until it is destroyed. Used as
// capture endpoint, as a silent server and as a recording HTTP proxy. Every
// wait is bounded.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class TLoopbackPeer {
 public:
  enum class TMode { Answer, Silent };

  // reply: the complete HTTP response to send in Answer mode.
  explicit TLoopbackPeer(std::string reply, TMode mode = TMode::Answer);
  ~TLoopbackPeer();
  TLoopbackPeer(const TLoopbackPeer &) = delete;
  TLoopbackPeer &operator=(const TLoopbackPeer &) = delete;

  int Port() const { return Port_; }
  // Waits (bounded) until a request was read and returns it; empty when none came.
  std::string Request();
  bool WasContacted();

  // An HTTP/1.1 reply with a text/xml body and Content-Length.
  static std::string XmlReply(const std::string &body);

 private:
  void Serve();
  std::string ReadRequest(int fd);
  void WaitForRelease();

  std::string Reply_;
  TMode Mode_;
  int Listener_ = -1;
  int Port_ = 0;
  int ReleasePipe_[2] = {-1, -1};
  std::mutex Lock_;
  std::condition_variable Done_;
  bool RequestRead_ = false;
  bool Contacted_ = false;
  std::string Request_;
  std::thread Thread_;
};
