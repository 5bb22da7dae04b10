// Whether the engine will be able to talk to a classification service: the
// address is host:port, RootCert.pem is there and holds a certificate, the
// service answers, and its certificate verifies against RootCert.pem for
// that host name, as the engine will check it. Each failure is said in
// plain words with what to do.
#pragma once

#include <QString>

class TServiceCheck {
 public:
  struct TResult {
    bool Ok = false;
    QString Text;  // what the user reads
  };

  // Where the bundled service listens, as classification_server says it.
  static constexpr const char *BundledAddress = "localhost:8443";

  // Splits "host:port" (a bracketed IPv6 address allowed); false when the
  // text is not of that form.
  static bool SplitAddress(const QString &address, QString &host, quint16 &port);

  // Checks address against the CA certificate at rootCertPath; waits at
  // most timeoutMs for the service (the event loop runs meanwhile).
  static TResult Check(const QString &address, const QString &rootCertPath, int timeoutMs = 5000);

  // The CA certificate the bundled service's certificate was made with
  // ("" when this installation has none).
  static QString BundledRootCert();
};
