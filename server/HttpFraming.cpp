/*
 * Frames the HTTP/1.x requests arriving on a connection before they reach gSOAP. Inspect is called
 * on the bytes received so far. It finds the end of the head with HeadEnd, checks the request line
 * and headers, and then decides whether the body is complete, by Content-Length or by chunked
 * framing. The resulting THttpFrame carries the status, lengths, problem text and the few headers
 * it keeps. ForSoap then rebuilds a minimal, uniform head around the dechunked body so gSOAP sees
 * one plain form, and BodyOf takes that body back out. The optional scanned position lets repeated
 * calls skip head bytes already checked.
 */
#include "server/HttpFraming.h"

#include <cctype>

#include "server/TextHelpers.h"

namespace {

constexpr size_t MaxChunkLineBytes = 1024;
constexpr size_t MaxMethodBytes = 32;
constexpr size_t MaxTargetBytes = 8192;

// Accepts digits only: no sign, no spaces, and no more than 12 of them. The value therefore stays
// below 10^12 and cannot overflow size_t.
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

// At most 8 digits keeps the value below 2^32. The c | 0x20 step folds A-F to a-f.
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

// Trims spaces and tabs only, HTTP's optional whitespace.
std::string_view TrimView(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// A byte of a header name or method (RFC 9110 "tchar").
bool IsTokenByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || (u < 0x80 && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos);
}

bool IsToken(std::string_view text) {
  if (text.empty())
    return false;
  for (char c : text)
    if (!IsTokenByte(c))
      return false;
  return true;
}

// Control bytes but tab; CR and LF are looked at by the caller.
bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  // DEL (0x7F) counts as a control byte.
  return (u < 0x20 && c != '\t') || u == 0x7F;
}

// A line of a head or of the chunk framing: no control byte but tab (a
// line not yet ended may end in the CR of its CR LF).
bool CleanLine(std::string_view line, bool ended) {
  // In an unfinished line, a trailing CR may be the first half of a CR LF still in transit, so it
  // is not refused yet.
  if (!ended && line.ends_with('\r'))
    line.remove_suffix(1);
  for (char c : line)
    if (IsControl(c))
      return false;
  return true;
}

// The headers the service or gSOAP act on: each at most once.
constexpr std::string_view Counted[] = {"content-length", "transfer-encoding", "content-encoding", "connection",
                                        "authorization",  "soapaction",        "content-type",     "host"};

}  // namespace

// Scans at most MaxHeadBytes+4 bytes and returns the position of the CR that starts CR LF CR LF.
// For example, in "GET / HTTP/1.1\r\n\r\n" the LF at 17 follows an LF at 15 and a CR at 14, so the
// result is 14.
size_t THttpFraming::HeadEnd(std::string_view bytes, size_t from, THttpFrame &frame) {
  // Every CR is followed by LF and every LF follows a CR; no other control
  // byte but tab. The head ends at the first CR LF CR LF.
  const size_t limit = std::min(bytes.size(), MaxHeadBytes + 4);
  for (size_t at = from; at < limit; ++at) {
    const char c = bytes[at];
    if (c == '\n') {
      if (at == 0 || bytes[at - 1] != '\r') {
        frame.Problem = "line feed without carriage return in the request head";
        return std::string_view::npos;
      }
      if (at >= 3 && bytes[at - 2] == '\n' && bytes[at - 3] == '\r')
        return at - 3;
    } else if (c == '\r') {
      // A CR that is the last byte received is accepted for now, since its LF may not have arrived
      // yet.
      if (at + 1 < bytes.size() && bytes[at + 1] != '\n') {
        frame.Problem = "carriage return without line feed in the request head";
        return std::string_view::npos;
      }
    } else if (IsControl(c)) {
      frame.Problem = c == '\0' ? "NUL in the request head" : "control byte in the request head";
      return std::string_view::npos;
    }
  }
  // When no end is found, npos with an empty Problem means "wait for more bytes". A head past
  // MaxHeadBytes is refused instead.
  if (bytes.size() > MaxHeadBytes)
    frame.Problem = "request head too long";
  return std::string_view::npos;
}

bool THttpFraming::ReadRequestLine(std::string_view line, THttpFrame &frame) {
  // The line must be exactly method, space, target, space, version. The version is everything
  // after the second space, so any extra space makes the version check fail.
  const size_t methodEnd = line.find(' ');
  const size_t targetEnd = methodEnd == std::string_view::npos ? methodEnd : line.find(' ', methodEnd + 1);
  if (targetEnd == std::string_view::npos) {
    frame.Problem = "malformed request line";
    return false;
  }
  const std::string_view method = line.substr(0, methodEnd);
  const std::string_view target = line.substr(methodEnd + 1, targetEnd - methodEnd - 1);
  const std::string_view version = line.substr(targetEnd + 1);
  // Method and Target are stored, cut to their limits, before they are checked, so a refused frame
  // still carries them.
  frame.Method = std::string(method.substr(0, MaxMethodBytes));
  frame.Target = std::string(target.substr(0, MaxTargetBytes));
  if (!IsToken(method) || method.size() > MaxMethodBytes || target.empty() || target.size() > MaxTargetBytes ||
      (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    frame.Problem = "malformed request line";
    return false;
  }
  // Refuses any byte at or below 0x20, or at or above 0x7F, in the target: no spaces, controls or
  // raw non-ASCII bytes.
  for (char c : target)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      frame.Problem = "malformed request target";
      return false;
    }
  // HTTP/1.0 defaults to closing the connection; a Connection header read in ReadHeaders may
  // change that.
  frame.Close = version == "HTTP/1.0";
  return true;
}

bool THttpFraming::ReadHeaders(std::string_view head, THttpFrame &frame, size_t &contentLength, bool &hasLength) {
  bool seen[std::size(Counted)] = {};
  bool closeAsked = false;
  bool keepAliveAsked = false;
  bool encoded = false;
  for (size_t at = 0; at < head.size();) {
    size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos)
      end = head.size();
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    // Obsolete line folding, a continuation line starting with a space or tab, is refused.
    if (line.front() == ' ' || line.front() == '\t') {
      frame.Problem = "folded header line";
      return false;
    }
    const size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || !IsToken(name)) {
      frame.Problem = "malformed header line";
      return false;
    }
    const std::string_view value = TrimView(line.substr(colon + 1));
    // The Counted names are matched without regard to case, so "Host" and "host" together also
    // count as given twice.
    for (size_t i = 0; i < std::size(Counted); ++i)
      if (EqualNoCase(name, Counted[i])) {
        if (seen[i]) {
          frame.Problem = "header " + std::string(name) + " given twice";
          return false;
        }
        seen[i] = true;
      }
    if (EqualNoCase(name, "Content-Length")) {
      hasLength = true;
      // For example, "12" gives 12, while "+12", "1e3" and an empty value are refused.
      if (!ParseDecimal(value, contentLength)) {
        frame.Problem = "bad Content-Length";
        return false;
      }
    } else if (EqualNoCase(name, "Transfer-Encoding")) {
      // Only the single coding "chunked" is accepted, in any case; a list such as "gzip, chunked"
      // is refused.
      if (!EqualNoCase(value, "chunked")) {
        frame.Problem = "transfer coding other than chunked";
        return false;
      }
      frame.Chunked = true;
    } else if (EqualNoCase(name, "Content-Encoding")) {
      encoded = !EqualNoCase(value, "identity");
    } else if (EqualNoCase(name, "Connection")) {
      // Splits the option list on commas. The bound from <= size ensures the last option is read,
      // and an empty value still gets one pass. For example, "keep-alive, Upgrade" sets
      // keepAliveAsked.
      for (size_t from = 0; from <= value.size();) {
        const size_t comma = std::min(value.find(',', from), value.size());
        const std::string_view option = TrimView(value.substr(from, comma - from));
        closeAsked |= EqualNoCase(option, "close");
        keepAliveAsked |= EqualNoCase(option, "keep-alive");
        from = comma + 1;
      }
    } else if (EqualNoCase(name, "Authorization")) {
      frame.Authorization = std::string(value);
    } else if (EqualNoCase(name, "SOAPAction")) {
      frame.SoapAction = std::string(value);
    }
  }
  // Refused because the two headers could frame the body differently.
  if (frame.Chunked && hasLength) {
    frame.Problem = "both Content-Length and chunked";
    return false;
  }
  // The 415 status (Unsupported Media Type) sets this refusal apart from the plain
  // malformed-request ones.
  if (encoded) {
    frame.Problem = "compressed body";
    frame.Refusal = 415;
    return false;
  }
  // When both are listed, close wins. When neither is listed, the version's default set in
  // ReadRequestLine stands.
  if (closeAsked)
    frame.Close = true;
  else if (keepAliveAsked)
    frame.Close = false;
  return true;
}

// The result has three cases. True, with end set just past the final blank line, means the body is
// complete. False with an empty problem means more bytes are needed. False with a problem means
// the body is refused. Chunk lines are counted, the last zero-size one included, and MaxChunks
// bounds that count.
bool THttpFraming::ChunkedBodyEnd(std::string_view bytes, size_t start, size_t &end, std::string &problem) {
  size_t at = start;
  for (size_t chunks = 0;; ++chunks) {
    if (chunks > MaxChunks) {
      problem = "too many chunks";
      return false;
    }
    const size_t lineEnd = bytes.find("\r\n", at);
    // While no CR LF has arrived, up to MaxChunkLineBytes+1 bytes are examined. A control byte is
    // therefore caught early, and the length test below can fire.
    const std::string_view line =
        bytes.substr(at, lineEnd == std::string_view::npos ? MaxChunkLineBytes + 1 : lineEnd - at);
    if (!CleanLine(line.substr(0, MaxChunkLineBytes + 1), lineEnd != std::string_view::npos)) {
      problem = "control byte in a chunk size line";
      return false;
    }
    if (lineEnd == std::string_view::npos) {
      if (bytes.size() - at > MaxChunkLineBytes)
        problem = "chunk size line too long";
      return false;
    }
    // Extensions after ";" are ignored; the size is hex digits alone.
    size_t size = 0;
    // For example, "1a;name=x" gives a size of 26.
    if (line.size() > MaxChunkLineBytes || !ParseHex(line.substr(0, line.find(';')), size)) {
      problem = "bad chunk size";
      return false;
    }
    at = lineEnd + 2;
    if (size == 0)
      break;
    // Waits until the chunk's data and its CR LF have both arrived.
    if (bytes.size() < at + size + 2)
      return false;
    if (bytes.compare(at + size, 2, "\r\n") != 0) {
      problem = "chunk without its line end";
      return false;
    }
    at += size + 2;
  }
  // Trailer lines (read and dropped) up to an empty line.
  const size_t trailerStart = at;
  while (true) {
    const size_t trailerEnd = bytes.find("\r\n", at);
    const std::string_view line =
        bytes.substr(at, trailerEnd == std::string_view::npos ? bytes.size() - at : trailerEnd - at);
    if (!CleanLine(line, trailerEnd != std::string_view::npos) || at + line.size() - trailerStart > MaxHeadBytes) {
      problem = "malformed trailer";
      return false;
    }
    if (trailerEnd == std::string_view::npos)
      return false;
    // An empty line ends the body. For example, after "0\r\n\r\n", end points past the last LF.
    if (trailerEnd == at) {
      end = at + 2;
      return true;
    }
    if (line.front() == ' ' || line.front() == '\t' || line.find(':') == std::string_view::npos) {
      problem = "malformed trailer";
      return false;
    }
    at = trailerEnd + 2;
  }
}

THttpFrame THttpFraming::Inspect(std::string_view bytes, size_t *scanned) {
  THttpFrame frame;
  // Resuming three bytes back finds a CR LF CR LF that was split across two reads.
  const size_t from = scanned && *scanned >= 3 ? *scanned - 3 : 0;
  const size_t headEnd = HeadEnd(bytes, from, frame);
  if (headEnd == std::string_view::npos) {
    // Records the bytes HeadEnd has checked. It is updated only while the head is incomplete.
    if (scanned)
      *scanned = std::min(bytes.size(), MaxHeadBytes + 4);
    // The request line alone can be judged (and a junk one refused) before
    // the head is complete.
    constexpr size_t longestLine = MaxMethodBytes + MaxTargetBytes + 12;
    const size_t lineEnd = bytes.substr(0, longestLine).find("\r\n");
    if (!frame.Problem.empty()) {
      // refused already
    } else if (lineEnd != std::string_view::npos) {
      ReadRequestLine(bytes.substr(0, lineEnd), frame);
    } else if (bytes.size() >= longestLine) {
      frame.Problem = "request line too long";
    }
    if (!frame.Problem.empty())
      frame.Status = THttpFrame::TStatus::Bad;
    return frame;
  }
  // The head's end was found, but it lies within the four extra bytes scanned past MaxHeadBytes.
  if (headEnd > MaxHeadBytes) {
    frame.Status = THttpFrame::TStatus::Bad;
    frame.Problem = "request head too long";
    return frame;
  }
  const size_t lineEnd = bytes.find("\r\n");
  size_t contentLength = 0;
  bool hasLength = false;
  // lineEnd < headEnd only when header lines exist. In "GET / HTTP/1.1\r\n\r\n" both are 14, so
  // there are no headers to read.
  if (!ReadRequestLine(bytes.substr(0, lineEnd), frame) ||
      (lineEnd < headEnd &&
       !ReadHeaders(bytes.substr(lineEnd + 2, headEnd - lineEnd - 2), frame, contentLength, hasLength))) {
    frame.Status = THttpFrame::TStatus::Bad;
    return frame;
  }
  // The head length includes the closing CR LF CR LF.
  frame.HeadLength = headEnd + 4;
  if (frame.Chunked) {
    size_t end = 0;
    if (ChunkedBodyEnd(bytes, frame.HeadLength, end, frame.Problem)) {
      frame.Status = THttpFrame::TStatus::Complete;
      frame.Length = end;
    } else if (!frame.Problem.empty()) {
      frame.Status = THttpFrame::TStatus::Bad;
    }
    return frame;
  }
  // Without Content-Length the length is 0, so the request is complete right after the head. Bytes
  // beyond Length are not part of this request.
  if (bytes.size() >= frame.HeadLength + contentLength) {
    frame.Status = THttpFrame::TStatus::Complete;
    frame.Length = frame.HeadLength + contentLength;
  }
  return frame;
}

// Relies on framing already checked by ChunkedBodyEnd. It stops at the zero-size chunk and drops
// extensions and trailers. For example, "4\r\nWiki\r\n0\r\n\r\n" gives "Wiki".
std::string THttpFraming::Dechunked(std::string_view body) {
  std::string data;
  for (size_t at = 0;;) {
    const size_t lineEnd = body.find("\r\n", at);
    const std::string_view line = body.substr(at, lineEnd - at);
    size_t size = 0;
    if (lineEnd == std::string_view::npos || !ParseHex(line.substr(0, line.find(';')), size) || size == 0)
      break;
    data.append(body.substr(lineEnd + 2, size));
    at = lineEnd + 2 + size + 2;
  }
  return data;
}

std::string THttpFraming::ForSoap(std::string_view request, const THttpFrame &frame) {
  // The min keeps substr in range when HeadLength exceeds the bytes passed.
  const std::string_view sent = request.substr(std::min(frame.HeadLength, request.size()));
  const std::string body = frame.Chunked ? Dechunked(sent) : std::string(sent);
  // Rebuilds the head with a fixed Host and Content-Type and the dechunked body's real length.
  // Only Authorization and SOAPAction are carried over, and every other client header is dropped.
  // The head always says HTTP/1.1, with an explicit Connection that matches frame.Close.
  std::string head = frame.Method + " " + frame.Target +
                     " HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n";
  if (!frame.Authorization.empty())
    head += "Authorization: " + frame.Authorization + "\r\n";
  if (!frame.SoapAction.empty())
    head += "SOAPAction: " + frame.SoapAction + "\r\n";
  head += frame.Close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
  return head + body;
}

// Takes the first blank line as the end of the head, which in ForSoap's output is the only one
// before the body. When there is no blank line, the result is an empty view.
std::string_view THttpFraming::BodyOf(std::string_view soapRequest) {
  const size_t headEnd = soapRequest.find("\r\n\r\n");
  return headEnd == std::string_view::npos ? std::string_view() : soapRequest.substr(headEnd + 4);
}
