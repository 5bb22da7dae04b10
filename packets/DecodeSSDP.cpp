/*
 * Turns SSDP messages, which are HTTP-style heads, into findings. KindOf sorts the start line into
 * a 200 response, a NOTIFY or an M-SEARCH, and each kind names the field that holds its target.
 * DecodeSSDP then appends one "ssdp" finding when SERVER, that target field, USN or LOCATION is
 * present. For searches it also appends a user-agent finding.
 */
#include "packets/DecodeSSDP.h"

#include <string_view>
#include <vector>

#include "packets/FindingTexts.h"
#include "packets/HTTPHead.h"

namespace {

struct TMessageKind {
  std::string_view Role;
  std::string_view TargetField;  // NT for announcements, ST otherwise
};

constexpr TMessageKind Notify{"notify", "NT"};
constexpr TMessageKind Response{"response", "ST"};
constexpr TMessageKind Search{"search", "ST"};

bool IsHTTP1Version(std::string_view word) { return word.size() == 8 && word.substr(0, 7) == "HTTP/1."; }

// The kind of message a start line opens; nullptr for anything else (error
// answers, other methods).
const TMessageKind *KindOf(const THTTPHead &head) {
  const std::vector<std::string_view> words = head.StartLineWords();
  if (words.size() < 2)
    return nullptr;
  // A line that starts with a version is a status line, and only "200" is kept: "HTTP/1.1 404 Not
  // Found" gives nullptr.
  if (IsHTTP1Version(words[0]))
    return words[1] == "200" ? &Response : nullptr;
  // Requests must be exactly three words, with "*" as the target and an HTTP/1.x version.
  if (words.size() != 3 || words[1] != "*" || !IsHTTP1Version(words[2]))
    return nullptr;
  if (words[0] == "NOTIFY")
    return &Notify;
  if (words[0] == "M-SEARCH")
    return &Search;
  return nullptr;
}

}  // namespace

void DecodeSSDP(const uint8_t *bytes, size_t length, TFrameFindings &out) {
  const THTTPHead head(bytes, length);
  const TMessageKind *kind = KindOf(head);
  if (kind == nullptr)
    return;
  const std::string server = head.Find("SERVER");
  const std::string target = head.Find(kind->TargetField);
  const std::string usn = head.Find("USN");
  const std::string location = head.Find("LOCATION");
  if (!server.empty() || !target.empty() || !usn.empty() || !location.empty()) {
    TEvidenceRecord record("ssdp");
    record.Set("role", SaidText(kind->Role));
    record.Set("server", SaidText(server));
    record.Set("target", SaidText(target));
    record.Set("usn", SaidText(usn));
    record.Set("location", SaidText(location));
    out.emplace_back(std::move(record));
  }
  // Kinds are compared by address, which works because KindOf only returns pointers to the three
  // constants above.
  const std::string userAgent = kind == &Search ? head.Find("USER-AGENT") : "";
  if (!userAgent.empty()) {
    TEvidenceRecord record("http_user_agent");
    record.Set("value", SaidText(userAgent));
    out.emplace_back(std::move(record));
  }
}
