/*
 * Parses the engine list into names with lower-case SHA-256 token digests and trusted/admin flags,
 * then authenticates by hashing the offered token and comparing digests in constant time. Parse
 * reports the first malformed or duplicate line by number.
 */
#include "server/EngineRegistry.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace {

constexpr size_t MaxNameLength = 64;

bool ValidName(const std::string &name) {
  if (name.empty() || name.size() > MaxNameLength)
    return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_')
      return false;
  return true;
}

bool ValidDigest(const std::string &digest) {
  if (digest.size() != 64)
    return false;
  for (unsigned char c : digest)
    if (!std::isxdigit(c))
      return false;
  return true;
}

std::string LowerHex(std::string text) {
  for (char &c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string TEngineRegistry::Digest(const std::string &token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  // SHA-256 yields 32 bytes, which the loop turns into 64 hex characters, two per byte, high
  // nibble first.
  EVP_Digest(token.data(), token.size(), digest, &length, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

TEngineRegistry TEngineRegistry::Parse(const std::string &text) {
  TEngineRegistry registry;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // A "#" anywhere cuts the rest of the line, and lines left blank are skipped by the name read
    // below.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string name, digest, word;
    if (!(words >> name))
      continue;
    auto fail = [&](const std::string &what) {
      throw std::runtime_error("engine list line " + std::to_string(number) + ": " + what);
    };
    if (!ValidName(name))
      fail("bad engine name");
    // The first 7 characters are the "sha256:" prefix, which substr(7) drops to get the digest.
    if (!(words >> digest) || !digest.starts_with("sha256:") || !ValidDigest(digest.substr(7)))
      fail("expected sha256:<64 hex digits> after the name");
    // Digests are lower-cased because Digest produces lower-case hex and the comparison is byte
    // for byte.
    TEngine engine{LowerHex(digest.substr(7)), false, false};
    while (words >> word) {
      if (word == "trusted")
        engine.Trusted = true;
      else if (word == "admin")
        engine.Admin = true;
      else
        fail("unknown word \"" + word + "\"");
    }
    // A repeated name is an error rather than an override.
    if (!registry.Engines.emplace(name, engine).second)
      fail("engine " + name + " named twice");
  }
  return registry;
}

TEngineRegistry TEngineRegistry::Load(const std::string &path) {
  std::ifstream in(path);
  if (!in)
    throw std::runtime_error("Cannot read the engine list " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str());
}

std::optional<TRequester> TEngineRegistry::Authenticate(const std::string &name, const std::string &token) const {
  const auto found = Engines.find(name);
  const std::string digest = Digest(token);
  // The digest is compared even for an unknown name, in constant time.
  const std::string &expected = found != Engines.end() ? found->second.Digest : std::string(64, '0');
  const bool same = CRYPTO_memcmp(digest.data(), expected.data(), 64) == 0;
  if (found == Engines.end() || !same)
    return std::nullopt;
  // The flags come from the registry entry, never from the request.
  return TRequester{name, found->second.Trusted, found->second.Admin};
}
