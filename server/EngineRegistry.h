// The engines the service knows, from a file the administrator writes, one
// engine a line:
//   <name> sha256:<64 hex digits of SHA-256 of its token> [trusted] [admin]
// ("#" starts a comment). Only the digests are stored, never the tokens; a
// token is checked by comparing digests in constant time. A name holds
// letters, digits, ".", "-" and "_" (at most 64); a token should be long and
// random (`openssl rand -hex 32`), its digest made with
// `printf %s TOKEN | sha256sum`.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "server/Requester.h"

class TEngineRegistry {
 public:
  TEngineRegistry() = default;  // knows no engine
  // Reads the file; throws std::runtime_error naming the faulty line.
  static TEngineRegistry Load(const std::string &path);
  // Parses the file's text (for tests).
  static TEngineRegistry Parse(const std::string &text);

  // The engine, when the name is known and the token is its token.
  std::optional<TRequester> Authenticate(const std::string &name, const std::string &token) const;
  bool Empty() const { return Engines.empty(); }

  static std::string Digest(const std::string &token);  // 64 lower-case hex digits

 private:
  struct TEngine {
    std::string Digest;
    bool Trusted = false;
    bool Admin = false;
  };
  std::map<std::string, TEngine> Engines;
};
