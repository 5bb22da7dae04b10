/*
 * Builds a throw-away certificate set by running the openssl command in a fresh directory under
 * /tmp. Each step uses files the earlier ones wrote: two self-signed CAs, a server key and
 * request, then the server certificate signed by the first CA with the extensions file. Key and
 * certificate are then joined into one bundle, and the destructor removes the whole directory.
 */
#include "TestCertificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "tests/common/ProcessRunner.h"

namespace {

// Splits on single spaces and drops empty pieces, so no argument may contain a space; quoting is
// not understood.
std::vector<std::string> Words(const std::string &text) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos)
      end = text.size();
    if (end > start)
      words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace

TTestCertificates::TTestCertificates() {
  char pattern[] = "/tmp/kelvane-tls-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    throw std::runtime_error("cannot make a temporary directory");
  Directory_ = pattern;
  const std::string d = Directory_ + "/";
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  Run("req -x509 " + ec + " -keyout " + d + "ca.key -out " + d + "ca.pem -days 2 -subj /CN=KelvaneTestCA");
  Run("req -x509 " + ec + " -keyout " + d + "other-ca.key -out " + d + "other-ca.pem -days 2 -subj /CN=OtherCA");
  Run("req " + ec + " -keyout " + d + "server.key -out " + d + "server.csr -subj /CN=localhost");
  // The extensions file restricts the certificate to the name localhost and to server use, and
  // marks it as no CA.
  std::ofstream(d + "server.ext") << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                  << "extendedKeyUsage=serverAuth\n";
  Run("x509 -req -in " + d + "server.csr -CA " + d + "ca.pem -CAkey " + d + "ca.key -CAcreateserial -out " + d +
      "server.pem -days 2 -extfile " + d + "server.ext");
  std::ofstream bundle(ServerKeyFile());
  // Key first, then certificate, copied byte for byte into the one bundle file.
  bundle << std::ifstream(d + "server.key").rdbuf() << std::ifstream(d + "server.pem").rdbuf();
}

TTestCertificates::~TTestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(Directory_, ignored);
}

void TTestCertificates::Run(const std::string &arguments) {
  std::vector<std::string> argv = {"/usr/bin/openssl"};
  for (std::string &word : Words(arguments))
    argv.push_back(std::move(word));
  TProcessResult result = RunProcess(argv, "", 30);
  // Any non-zero exit throws with openssl's stderr, so a failed step stops construction instead of
  // surfacing in later tests.
  if (result.ExitStatus != 0)
    throw std::runtime_error("openssl " + arguments + " failed: " + result.Stderr);
}
