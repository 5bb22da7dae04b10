/*
 * Finds clear-text HTTP/1.x requests and turns their Host and User-Agent fields into findings.
 * LooksLikeHTTPRequest only tests the first bytes against Methods, while DecodeHTTPRequest parses
 * the head with THTTPHead and checks the whole start line first.
 */
#include "packets/DecodeHTTPRequest.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "packets/FindingTexts.h"
#include "packets/HTTPHead.h"

namespace {

// RFC 9110 section 9 and PATCH (RFC 5789).
const std::string_view Methods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};

bool IsMethod(std::string_view word) {
  for (std::string_view method : Methods)
    if (word == method)
      return true;
  return false;
}

bool IsRequestLine(const THTTPHead &head) {
  const std::vector<std::string_view> words = head.StartLineWords();
  // A version of exactly 8 bytes that starts with "HTTP/1." allows one digit after the dot:
  // "HTTP/1.1" passes, while "HTTP/1.10" and "HTTP/2.0" fail.
  return words.size() == 3 && IsMethod(words[0]) && !words[1].empty() && words[2].size() == 8 &&
         words[2].substr(0, 7) == "HTTP/1.";
}

// The host of a Host field ("name:port"); "" for an IPv6 literal.
std::string_view HostWithoutPort(std::string_view host) {
  if (!host.empty() && host.front() == '[')
    return "";
  // Without a colon, find returns npos and substr keeps the whole host, so "example.com:8080"
  // gives "example.com" and "example.com" stays as it is.
  return host.substr(0, host.find(':'));
}

}  // namespace

bool LooksLikeHTTPRequest(const uint8_t *bytes, size_t length) {
  if (bytes == nullptr)
    return false;
  for (std::string_view method : Methods)
    if (length > method.size() && memcmp(bytes, method.data(), method.size()) == 0 && bytes[method.size()] == ' ')
      return true;
  return false;
}

void DecodeHTTPRequest(const uint8_t *bytes, size_t length, TFrameFindings &out) {
  const THTTPHead head(bytes, length);
  if (!IsRequestLine(head))
    return;
  AddLookedUpName(HostWithoutPort(head.Find("Host")), "http", out);
  const std::string userAgent = head.Find("User-Agent");
  if (!userAgent.empty()) {
    TEvidenceRecord record("http_user_agent");
    record.Set("value", SaidText(userAgent));
    out.emplace_back(std::move(record));
  }
}
