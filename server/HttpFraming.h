// Where one HTTP/1.x request ends in the bytes received so far, read by hand
// and bounded: the request line and headers (at most MaxHeadBytes), then a
// body of Content-Length bytes or in chunks. Lets the service read a whole
// request before a worker takes it, and tell pipelined requests apart.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct THttpFrame {
  enum class TStatus { Incomplete, Complete, Bad };
  TStatus Status = TStatus::Incomplete;
  size_t Length = 0;     // bytes of the whole request when Complete
  std::string Method;    // "POST", "HEAD", ...; known once the request line is
  std::string Target;    // "/", "/status", ...; known with the method
  bool Close = false;    // "Connection: close" or HTTP/1.0 without keep-alive
  bool Encoded = false;  // a Content-Encoding other than "identity" (gzip, ...)
  bool Chunked = false;  // the body came in chunks
  std::string Problem;   // why Bad
};

class THttpFraming {
 public:
  static constexpr size_t MaxHeadBytes = 64 * 1024;
  static THttpFrame Inspect(std::string_view bytes);
  // A complete chunked request (Inspect said so) as the same request with
  // its body in one piece and a Content-Length: what the SOAP side reads,
  // so that it never sees chunk size lines between the bytes of the XML.
  static std::string Dechunked(std::string_view request);

 private:
  static bool ChunkedBodyEnd(std::string_view bytes, size_t start, size_t &end, std::string &problem);
};
