/*
 * Tells in plain words whether a classification service can be reached at a host:port address and
 * whether its certificate verifies, for that host name, against a CA file. Check runs its steps in
 * order: it splits the address, reads the PEM file, confirms TLS support, then makes one TLS
 * handshake that waits in a local event loop. It stops at the first step that fails, and the
 * helpers here turn the socket's state into the message. BundledRootCert finds the CA file of the
 * installation or of the source tree.
 */
#include "gui/ServiceCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

namespace {

// Messages show the absolute path with the platform's separators, so the user sees exactly which
// file is meant.
QString FileName(const QString &path) { return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()); }

TServiceCheck::TResult Failure(const QString &text) { return {false, text}; }

// The handshake's verdict in the user's words.
QString HandshakeFailure(const QSslSocket &socket, const QString &host, const QString &rootCert) {
  // A host name mismatch is reported first, whatever other errors the handshake gave, because its
  // remedy differs: change the address or the certificate, not the CA file.
  for (const QSslError &error : socket.sslHandshakeErrors()) {
    if (error.error() == QSslError::HostNameMismatch)
      return QString(
                 "The service's certificate is not made for the name \"%1\" (host name mismatch). Use the "
                 "name its certificate was made for in the address, or give the service a certificate for "
                 "\"%1\".")
          .arg(host);
  }
  // Any other verification error is reported by its first entry, as a CA problem.
  if (!socket.sslHandshakeErrors().isEmpty())
    return QString(
               "The service's certificate does not verify against %1 (%2). Put the certificate of the CA "
               "that signed the service's certificate there.")
        .arg(FileName(rootCert), socket.sslHandshakeErrors().front().errorString());
  // No verification error was recorded, so the socket's own error text is all there is.
  return QString("The secure connection to the service failed: %1.").arg(socket.errorString());
}

QString ConnectionFailure(const QSslSocket &socket, const QString &address) {
  // Only refused, unknown-host and timeout get their own advice; every other error falls back to
  // Qt's error text.
  switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
      return QString(
                 "Nothing answers at %1 (connection refused). Start the classification service there, or "
                 "correct the address.")
          .arg(address);
    case QAbstractSocket::HostNotFoundError:
      return QString("The host of %1 is not known (host not found). Correct the address.").arg(address);
    case QAbstractSocket::SocketTimeoutError: return QString("The service at %1 did not answer in time.").arg(address);
    default: return QString("The service at %1 cannot be reached: %2.").arg(address, socket.errorString());
  }
}

}  // namespace

bool TServiceCheck::SplitAddress(const QString &address, QString &host, quint16 &port) {
  // The last colon separates the port, so IPv6 colons stay in the host. "[::1]:8443" splits at the
  // colon before 8443; the host "[::1]" loses its brackets and becomes "::1". A leading colon
  // (colon at 0) or no colon at all fails.
  const qsizetype colon = address.lastIndexOf(':');
  if (colon <= 0)
    return false;
  host = address.left(colon);
  // Brackets must come as a pair: "[::1" or "::1]" is rejected.
  if (host.startsWith('[') != host.endsWith(']'))
    return false;
  if (host.startsWith('['))
    host = host.mid(1, host.size() - 2);
  bool number = false;
  const uint value = address.mid(colon + 1).toUInt(&number);
  // The port must be 1 to 65535. A host holding a colon must have been bracketed, so "fe80::1:443"
  // fails.
  if (!number || value == 0 || value > 65535 || host.isEmpty() || host.contains(' ') ||
      (host.contains(':') && !address.startsWith('[')))
    return false;
  port = static_cast<quint16>(value);
  return true;
}

TServiceCheck::TResult TServiceCheck::Check(const QString &address, const QString &rootCertPath, int timeoutMs) {
  QString host;
  quint16 port = 0;
  // The address is trimmed before splitting, but the message quotes it as the user typed it.
  if (!SplitAddress(address.trimmed(), host, port))
    return Failure(
        QString("\"%1\" is not an address of the form host:port (for example localhost:8443).").arg(address));
  if (!QFileInfo::exists(rootCertPath))
    return Failure(QString("There is no %1. The engine checks the service's certificate against it: copy the "
                           "certificate of the CA that signed the service's certificate there.")
                       .arg(FileName(rootCertPath)));
  const QList<QSslCertificate> authorities = QSslCertificate::fromPath(rootCertPath, QSsl::Pem);
  if (authorities.isEmpty())
    return Failure(QString("%1 cannot be read or holds no PEM certificate.").arg(FileName(rootCertPath)));
  if (!QSslSocket::supportsSsl())
    return Failure("This system's TLS library is missing, so the service's certificate cannot be checked here.");

  QSslSocket socket;
  // Only the given CA certificates are trusted, and VerifyPeer makes a certificate that does not
  // verify end the handshake with errors.
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setCaCertificates(authorities);
  configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
  socket.setSslConfiguration(configuration);
  // The certificate is checked for the host as written in the address.
  socket.setPeerVerifyName(host);

  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  bool timedOut = false;
  // The loop ends on whichever comes first: encryption, any socket error, or the deadline. The
  // lambda sets timedOut so the deadline case can be told apart from an error.
  QObject::connect(&socket, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
  QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
  QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    loop.quit();
  });
  deadline.start(timeoutMs);
  socket.connectToHostEncrypted(host, port);
  loop.exec();
  // The socket is aborted in every outcome, so nothing stays open once the answer is known.
  if (socket.isEncrypted()) {
    socket.abort();
    return {true, QString("The service at %1 answers and its certificate verifies against %2.")
                      .arg(address, FileName(rootCertPath))};
  }
  if (timedOut) {
    socket.abort();
    return Failure(QString("The service at %1 did not answer within %2 seconds.").arg(address).arg(timeoutMs / 1000));
  }
  // The failure counts as a handshake failure if the TCP connection stood, or if handshake errors
  // or a handshake-failed error were recorded. Otherwise the service was never reached.
  const bool connected = socket.state() == QAbstractSocket::ConnectedState || !socket.sslHandshakeErrors().isEmpty() ||
                         socket.error() == QAbstractSocket::SslHandshakeFailedError;
  const QString text = connected ? HandshakeFailure(socket, host, rootCertPath) : ConnectionFailure(socket, address);
  socket.abort();
  return Failure(text);
}

QString TServiceCheck::BundledRootCert() {
  // applicationDirPath needs an application object; without one, only the source-tree copy is
  // looked for.
  const QString installed = QCoreApplication::instance() != nullptr
                                ? QCoreApplication::applicationDirPath() + "/../share/kelvane/certs/RootCert.pem"
                                : QString();
  if (!installed.isEmpty() && QFileInfo::exists(installed))
    return QFileInfo(installed).canonicalFilePath();
  // KELVANE_SOURCE_TOP_DIR is a macro joined with the literal at compile time. When neither file
  // exists, the result is an empty string.
  const QString source = KELVANE_SOURCE_TOP_DIR "/certs/RootCert.pem";
  return QFileInfo::exists(source) ? source : QString();
}
