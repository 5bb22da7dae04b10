// A throw-away PKI made with the openssl command in a temporary directory: a
// test CA, a server certificate it signed for "localhost" (no IP address in
// it), and an unrelated second CA. Removed again when the object goes.
#pragma once

#include <string>

class TTestCertificates {
 public:
  TTestCertificates();
  ~TTestCertificates();
  TTestCertificates(const TTestCertificates &) = delete;
  TTestCertificates &operator=(const TTestCertificates &) = delete;

  const std::string &Directory() const { return Directory_; }
  std::string CaFile() const { return Directory_ + "/ca.pem"; }
  std::string OtherCaFile() const { return Directory_ + "/other-ca.pem"; }
  // Key and certificate in one PEM file, as the gSOAP server reads them.
  std::string ServerKeyFile() const { return Directory_ + "/server-bundle.pem"; }

 private:
  void Run(const std::string &arguments);

  std::string Directory_;
};
