// The service check of the configuration dialog against a TLS server of the
// test's own on loopback, with certificates made for the test: each way the
// engine's connection would fail is named in the user's words.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <memory>

#include "gui/ServiceCheck.h"

namespace {

// A CA, a server certificate it signed for the name "localhost" only, and a
// second CA that signed nothing.
class ServiceCheckTest : public ::testing::Test {
 protected:
  // Each step uses files written by the ones before it, so the order matters: both CAs first, then
  // the server key and request, then the extension file, then the signing. A missing openssl
  // program skips the test instead of failing it.
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    if (QStandardPaths::findExecutable("openssl").isEmpty())
      GTEST_SKIP() << "no openssl program to make the test's certificates";
    // Passed as separate arguments, these make each new key an EC key on the prime256v1 curve.
    const QString ec = "-newkey", curve = "ec", param = "-pkeyopt", named = "ec_paramgen_curve:prime256v1";
    // -nodes leaves the key unencrypted, so no later step asks for a passphrase, and -days 2 keeps
    // the certificate valid for the whole run.
    ASSERT_TRUE(Run({"req", "-x509", ec, curve, param, named, "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days",
                     "2", "-subj", "/CN=Kelvane test CA"}));
    // The second CA signs nothing, so the server's certificate cannot verify against it.
    ASSERT_TRUE(Run({"req", "-x509", ec, curve, param, named, "-nodes", "-keyout", "other.key", "-out", "other.pem",
                     "-days", "2", "-subj", "/CN=Another CA"}));
    // Without -x509, req writes a signing request instead of a self-signed certificate.
    ASSERT_TRUE(Run({"req", ec, curve, param, named, "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
                     "/CN=localhost"}));
    QFile extensions(Dir.filePath("server.ext"));
    ASSERT_TRUE(extensions.open(QIODevice::WriteOnly));
    extensions.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n");
    extensions.close();
    // -CAcreateserial writes a serial file next to ca.pem in the test's folder.
    ASSERT_TRUE(Run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                     "-out", "server.pem", "-days", "2", "-extfile", "server.ext"}));
  }
  // Relative names such as "ca.pem" resolve in the test's folder. The result is true only if
  // openssl ends within 30 s, exits normally and returns code 0; a program that fails to start
  // also gives false.
  bool Run(const QStringList &arguments) {
    QProcess openssl;
    openssl.setWorkingDirectory(Dir.path());
    openssl.start("openssl", arguments);
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
  }
  // A TLS server on loopback with the server certificate; its port.
  quint16 StartServer() {
    // VerifyNone: the server asks the checking side for no certificate of its own.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QFile certificate(Dir.filePath("server.pem")), key(Dir.filePath("server.key"));
    // EXPECT instead of ASSERT, because gtest's ASSERT can only be used in functions that return
    // void.
    EXPECT_TRUE(certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
    configuration.setLocalCertificate(QSslCertificate(&certificate, QSsl::Pem));
    configuration.setPrivateKey(QSslKey(&key, QSsl::Ec, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Kept in the fixture, the server goes on listening for the whole test. Port 0 lets the system
    // pick a free port, and serverPort returns that port.
    Server = std::make_unique<QSslServer>();
    Server->setSslConfiguration(configuration);
    EXPECT_TRUE(Server->listen(QHostAddress::LocalHost, 0));
    return Server->serverPort();
  }
  QString File(const char *name) const { return Dir.filePath(name); }

  QTemporaryDir Dir;
  std::unique_ptr<QSslServer> Server;
};

}  // namespace

TEST_F(ServiceCheckTest, EachFailureIsNamedWithWhatToDo) {
  const QString port = QString::number(StartServer());
  // A port that was free a moment ago and now has no listener, so a connection to it is refused.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const QString closedPort = QString::number(closed.serverPort());
  closed.close();
  // A file that exists but holds no PEM certificate. RootCert.pem is never written, which gives
  // the missing-file case.
  QFile garbage(File("garbage.pem"));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write("not a certificate\n");
  garbage.close();

  struct TCase {
    QString Address;
    QString RootCert;
    bool Ok;
    // Every one of these substrings must appear in the result text.
    QStringList Said;  // parts of the text
  };
  // The two last addresses fail before any connection: "localhost" has no port, and port 0 is
  // refused.
  const TCase cases[] = {
      {"localhost:" + port, File("ca.pem"), true, {"answers", "verifies"}},
      {"127.0.0.1:" + port, File("ca.pem"), false, {"\"127.0.0.1\"", "host name mismatch"}},
      {"localhost:" + port, File("other.pem"), false, {"does not verify against", "other.pem", "CA"}},
      {"127.0.0.1:" + closedPort, File("ca.pem"), false, {"Nothing answers at 127.0.0.1:" + closedPort, "refused"}},
      {"localhost:" + port, File("RootCert.pem"), false, {"There is no", "RootCert.pem", "copy"}},
      {"localhost:" + port, File("garbage.pem"), false, {"garbage.pem", "no PEM certificate"}},
      {"localhost", File("ca.pem"), false, {"host:port"}},
      {"localhost:0", File("ca.pem"), false, {"host:port"}},
  };
  for (const TCase &c : cases) {
    const TServiceCheck::TResult result = TServiceCheck::Check(c.Address, c.RootCert, 5000);
    // The message carries the address and the whole result text, so a failing case can be told
    // from the others.
    EXPECT_EQ(result.Ok, c.Ok) << c.Address.toStdString() << ": " << result.Text.toStdString();
    for (const QString &part : c.Said)
      EXPECT_TRUE(result.Text.contains(part))
          << c.Address.toStdString() << ": \"" << part.toStdString() << "\" not in " << result.Text.toStdString();
  }
}

// IPv6 hosts need brackets, and the brackets are stripped from the host. The port must be digits
// only, in the range 1 to 65535, and the host must hold no space.
TEST(ServiceCheck, SplitAddress) {
  struct TCase {
    const char *Text;
    bool Ok;
    const char *Host;
    quint16 Port;
  };
  const TCase cases[] = {{"localhost:8443", true, "localhost", 8443},
                         {"198.18.1.5:1", true, "198.18.1.5", 1},
                         {"[::1]:8443", true, "::1", 8443},
                         {"::1:8443", false, "", 0},
                         {"host:", false, "", 0},
                         {":8443", false, "", 0},
                         {"host:65536", false, "", 0},
                         {"host:12x", false, "", 0},
                         {"two words:80", false, "", 0},
                         {"[::1:80", false, "", 0}};
  for (const TCase &c : cases) {
    QString host;
    // Host and port are only compared when the split succeeds; what they hold after a failure is
    // not checked.
    quint16 port = 0;
    EXPECT_EQ(TServiceCheck::SplitAddress(c.Text, host, port), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(host, c.Host) << c.Text;
      EXPECT_EQ(port, c.Port) << c.Text;
    }
  }
}
