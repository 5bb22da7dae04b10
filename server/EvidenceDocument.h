// A text form of a device's evidence, one characteristic a line:
//   # comment
//   tcp_port port="9100" | value="open"
//   probe technique="tcp" port="80" request_label="http_get" | response="HTTP/1.1 200 OK\r\n..."
// Pairs before "|" are the characteristic's parameters, after it its values.
// Quoted texts are kept verbatim in the client's escaped form (\r, \", \xNN);
// a backslash only protects the next character from ending the text. Used for
// the labelled device profiles of the tests and for the evidence the service
// stores for learning. Lines starting with "expect" carry a profile's labels.
#pragma once

#include <map>
#include <string>

#include "server/Evidence.h"

struct TEvidenceDocument {
  TEvidence Evidence;
  std::map<std::string, std::string> Expect;  // e.g. vendor, class

  // Throws std::runtime_error naming the line of a malformed document.
  static TEvidenceDocument Parse(const std::string &text);
  static std::string Write(const TEvidence &evidence);
};
