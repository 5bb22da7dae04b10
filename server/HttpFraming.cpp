#include "server/HttpFraming.h"

#include <cctype>

#include "server/TextHelpers.h"

namespace {

constexpr size_t MaxChunkLineBytes = 1024;

bool ParseDecimal(std::string_view text, size_t &value) {
  if (text.empty() || text.size() > 12)
    return false;
  value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c)))
      return false;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return true;
}

bool ParseHex(std::string_view text, size_t &value) {
  if (text.empty() || text.size() > 8)
    return false;
  value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return false;
    value =
        value * 16 + static_cast<size_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return true;
}

std::string_view TrimView(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

bool THttpFraming::ChunkedBodyEnd(std::string_view bytes, size_t start, size_t &end, std::string &problem) {
  size_t at = start;
  while (true) {
    const size_t lineEnd = bytes.find("\r\n", at);
    if (lineEnd == std::string_view::npos) {
      if (bytes.size() - at > MaxChunkLineBytes)
        problem = "chunk size line too long";
      return false;
    }
    std::string_view line = bytes.substr(at, lineEnd - at);
    line = TrimView(line.substr(0, line.find(';')));  // chunk extensions are ignored
    size_t size = 0;
    if (!ParseHex(line, size)) {
      problem = "bad chunk size";
      return false;
    }
    at = lineEnd + 2;
    if (size == 0) {
      // Trailer lines up to an empty line.
      while (true) {
        const size_t trailerEnd = bytes.find("\r\n", at);
        if (trailerEnd == std::string_view::npos)
          return false;
        if (trailerEnd == at) {
          end = at + 2;
          return true;
        }
        at = trailerEnd + 2;
      }
    }
    if (bytes.size() < at + size + 2)
      return false;
    if (bytes.compare(at + size, 2, "\r\n") != 0) {
      problem = "chunk without its line end";
      return false;
    }
    at += size + 2;
  }
}

THttpFrame THttpFraming::Inspect(std::string_view bytes) {
  THttpFrame frame;
  const size_t headEnd = bytes.find("\r\n\r\n");
  const size_t lineEnd = bytes.find("\r\n");
  if (lineEnd != std::string_view::npos) {
    const std::string_view requestLine = bytes.substr(0, lineEnd);
    const size_t methodEnd = requestLine.find(' ');
    frame.Method = std::string(requestLine.substr(0, methodEnd));
    if (methodEnd != std::string_view::npos) {
      const std::string_view rest = requestLine.substr(methodEnd + 1);
      frame.Target = std::string(rest.substr(0, std::min<size_t>(rest.find(' '), 256)));
    }
    frame.Close = requestLine.ends_with("HTTP/1.0");
  }
  if (headEnd == std::string_view::npos) {
    if (bytes.size() > MaxHeadBytes) {
      frame.Status = THttpFrame::TStatus::Bad;
      frame.Problem = "request head too long";
    }
    return frame;
  }
  if (headEnd > MaxHeadBytes) {
    frame.Status = THttpFrame::TStatus::Bad;
    frame.Problem = "request head too long";
    return frame;
  }
  // gSOAP reads the head as C strings: after a NUL it sees other lines than
  // these, and the two would disagree on where the request ends.
  if (bytes.substr(0, headEnd).find('\0') != std::string_view::npos) {
    frame.Status = THttpFrame::TStatus::Bad;
    frame.Problem = "NUL in the request head";
    return frame;
  }
  size_t contentLength = 0;
  bool chunked = false;
  for (size_t at = lineEnd + 2; at < headEnd + 2;) {
    const size_t end = bytes.find("\r\n", at);
    const std::string_view line = bytes.substr(at, end - at);
    at = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    const std::string_view name = TrimView(line.substr(0, colon));
    const std::string_view value = TrimView(line.substr(colon + 1));
    if (EqualNoCase(name, "Content-Length")) {
      if (!ParseDecimal(value, contentLength)) {
        frame.Status = THttpFrame::TStatus::Bad;
        frame.Problem = "bad Content-Length";
        return frame;
      }
    } else if (EqualNoCase(name, "Content-Encoding")) {
      frame.Encoded = !EqualNoCase(value, "identity");
    } else if (EqualNoCase(name, "Transfer-Encoding")) {
      chunked = EqualNoCase(value, "chunked");
      frame.Chunked = chunked;
    } else if (EqualNoCase(name, "Connection")) {
      if (EqualNoCase(value, "close"))
        frame.Close = true;
      else if (EqualNoCase(value, "keep-alive"))
        frame.Close = false;
    }
  }
  const size_t bodyStart = headEnd + 4;
  if (chunked) {
    size_t end = 0;
    if (ChunkedBodyEnd(bytes, bodyStart, end, frame.Problem)) {
      frame.Status = THttpFrame::TStatus::Complete;
      frame.Length = end;
    } else if (!frame.Problem.empty()) {
      frame.Status = THttpFrame::TStatus::Bad;
    }
    return frame;
  }
  if (bytes.size() >= bodyStart + contentLength) {
    frame.Status = THttpFrame::TStatus::Complete;
    frame.Length = bodyStart + contentLength;
  }
  return frame;
}

std::string THttpFraming::Dechunked(std::string_view request) {
  const size_t headEnd = request.find("\r\n\r\n");
  std::string head;
  for (size_t at = 0; at < headEnd + 2;) {
    const size_t end = request.find("\r\n", at);
    const std::string_view line = request.substr(at, end - at);
    at = end + 2;
    const std::string_view name = TrimView(line.substr(0, line.find(':')));
    if (!EqualNoCase(name, "Transfer-Encoding") && !EqualNoCase(name, "Content-Length"))
      head.append(line).append("\r\n");
  }
  std::string body;
  for (size_t at = headEnd + 4;;) {
    const size_t lineEnd = request.find("\r\n", at);
    std::string_view line = request.substr(at, lineEnd - at);
    line = TrimView(line.substr(0, line.find(';')));
    size_t size = 0;
    if (lineEnd == std::string_view::npos || !ParseHex(line, size) || size == 0)
      break;
    body.append(request.substr(lineEnd + 2, size));
    at = lineEnd + 2 + size + 2;
  }
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
