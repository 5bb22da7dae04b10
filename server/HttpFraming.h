// Where one HTTP/1.x request ends in the bytes received so far, read by hand
// and bounded: the request line and headers (at most MaxHeadBytes), then a
// body of Content-Length bytes or in chunks. Lets the service read a whole
// request before a worker takes it, and tell pipelined requests apart.
//
// This reading is the only one: gSOAP never sees the head as the client
// sent it, only the head that ForSoap() writes from what was read here
// (request line, credentials, a Content-Length of the body as read here),
// so the two cannot disagree on where a header or the body ends, on
// chunks or on compression. A head that could be read two ways is refused:
// a line ended by a bare CR or LF, a folded line, a control byte (NUL
// included), whitespace before a colon, Content-Length, Transfer-Encoding,
// Content-Encoding and the other headers that count given twice, both a
// length and chunks, a coding other than chunked. A compressed body is
// refused (415): the XML screen and the size limits look at the bytes as
// sent, and the engine never compresses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct THttpFrame {
  enum class TStatus { Incomplete, Complete, Bad };
  TStatus Status = TStatus::Incomplete;
  size_t Length = 0;          // bytes of the whole request when Complete
  std::string Method;         // "POST", "HEAD", ...; known once the request line is
  std::string Target;         // "/", "/status", ...; known with the method
  bool Close = false;         // "Connection: close" or HTTP/1.0 without keep-alive
  bool Chunked = false;       // the body came in chunks
  size_t HeadLength = 0;      // the head with its empty line, when Complete
  std::string Authorization;  // the header's value, when given
  std::string SoapAction;     // the header's value, when given
  int Refusal = 400;          // the answer when Bad: 400, or 415 for a compressed body
  std::string Problem;        // why Bad
};

class THttpFraming {
 public:
  static constexpr size_t MaxHeadBytes = 64 * 1024;
  static constexpr size_t MaxChunks = 4096;  // per body: the engine's client sends a few
  // `scanned` (kept by the caller between calls on the same bytes, 0 at
  // first) is how much of an unfinished head was already read: a head that
  // arrives a few bytes at a time is read once, not once per arrival.
  static THttpFrame Inspect(std::string_view bytes, size_t *scanned = nullptr);
  // A complete request (Inspect said so, `request` is its Length bytes) as
  // gSOAP is to read it: the request line, the credentials and SOAPAction,
  // the content type, "Connection" as read here, and the body in one piece
  // with its Content-Length; nothing else of the head.
  static std::string ForSoap(std::string_view request, const THttpFrame &frame);
  // The body of a request written by ForSoap.
  static std::string_view BodyOf(std::string_view soapRequest);

 private:
  static size_t HeadEnd(std::string_view bytes, size_t from, THttpFrame &frame);
  static bool ReadRequestLine(std::string_view line, THttpFrame &frame);
  static bool ReadHeaders(std::string_view head, THttpFrame &frame, size_t &contentLength, bool &hasLength);
  static bool ChunkedBodyEnd(std::string_view bytes, size_t start, size_t &end, std::string &problem);
  static std::string Dechunked(std::string_view body);
};
