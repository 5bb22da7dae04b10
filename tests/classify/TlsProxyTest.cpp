// The binding's transport as the engine uses it outside test mode: HTTPS with
// server authentication against "RootCert.pem" in the working directory (a CA
// and certificates made by the test), and the HTTP proxy with its Basic
// authorization, recorded by a proxy stand-in. The proxy password must never
// show up in any output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackPeer.h"
#include "TestCertificates.h"
#include "TestSoapServer.h"
#include "classify/ClassifyDeviceCmd.h"
#include "classify/TKelvaneBinding.h"
#include "base/UserMessages.h"
#include "config/AgentConfig.h"
#include "devices/NetworkDevice.h"
#include "tests/common/LogCapture.h"

namespace {

namespace fs = std::filesystem;

// Encodes text as Base64 with '=' padding, so the expected Proxy-Authorization value is built
// independently of the client. Each step packs up to three bytes into 24 bits and emits four 6-bit
// digits. Example: "scanner:s3cret:pw" has 17 bytes, giving five full groups. The last group holds
// bytes 15 and 16, so it ends in three digits and one '='.
std::string Base64(const std::string &text) {
  static const char *const digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    unsigned value = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size())
      value |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size())
      value |= static_cast<unsigned char>(text[i + 2]);
    out += digits[(value >> 18) & 63];
    out += digits[(value >> 12) & 63];
    out += i + 1 < text.size() ? digits[(value >> 6) & 63] : '=';
    out += i + 2 < text.size() ? digits[value & 63] : '=';
  }
  return out;
}

// The name must follow a CRLF, so the request line never matches. It must match in case and have
// one space after the colon. A missing header gives "".
std::string Header(const std::string &request, const std::string &name) {
  size_t at = request.find("\r\n" + name + ": ");
  if (at == std::string::npos)
    return "";
  // Skips the CRLF before the name and the colon and space after it: 2 + name length + 2.
  at += name.size() + 4;
  return request.substr(at, request.find("\r\n", at) - at);
}

// Runs the test in a working directory of its own, where "RootCert.pem" is
// whatever the test puts there.
class TlsTest : public ::testing::Test {
 protected:
  // The certificates are made once for the suite and shared by every test, including the derived
  // ProxyTest.
  static void SetUpTestSuite() {
    TKelvaneBinding::InitializeTls();
    Certificates = new TTestCertificates();
  }
  static void TearDownTestSuite() {
    delete Certificates;
    Certificates = nullptr;
  }

  // Each test works in a fresh temporary directory, so a RootCert.pem one test trusts never
  // reaches another.
  TlsTest() : Device(TIPAddress("198.18.1.5"), false) {
    char pattern[] = "/tmp/kelvane-cwd-XXXXXX";
    WorkDirectory = mkdtemp(pattern);
    PreviousDirectory = fs::current_path();
    fs::current_path(WorkDirectory);
  }
  ~TlsTest() override {
    // Returns to the old directory before deleting this one, so the process is not left inside a
    // removed directory.
    fs::current_path(PreviousDirectory);
    std::error_code ignored;
    fs::remove_all(WorkDirectory, ignored);
  }

  // copy_file with default options throws if RootCert.pem already exists, so a test may trust only
  // once unless it removes the file first.
  void Trust(const std::string &caFile) { fs::copy_file(caFile, WorkDirectory + "/RootCert.pem"); }

  // Builds a fresh binding from the fixture's Config for each call and returns the command's
  // status: 0 on success, a soap error code such as SOAP_SSL_ERROR otherwise.
  int ClassifyThrough(const std::string &hostPort) {
    Config.ParseLine("classification_server=" + hostPort);
    TKelvaneBinding binding(Config);
    return TClassifyDeviceCmd(&Device).Execute(binding);
  }

  static TTestCertificates *Certificates;
  TLogCapture Log;
  TAgentConfig Config;
  TNetworkDevice Device;
  std::string WorkDirectory;
  fs::path PreviousDirectory;
};

TTestCertificates *TlsTest::Certificates = nullptr;

TEST_F(TlsTest, VerifiedServerClassifiesTheDevice) {
  Trust(Certificates->CaFile());
  // The server certificate names localhost, so the client has to address the server by that name.
  TTestSoapServer server(TTestSoapServer::Answering({{90, {{"vendor", "Acme"}, {"class", "printer"}}}}),
                         Certificates->ServerKeyFile());
  EXPECT_EQ(ClassifyThrough(server.HostPort("localhost")), 0) << Log.Text();
  EXPECT_EQ(server.RequestCount(), 1);
  EXPECT_EQ(Device.GetClass(), "printer");
  EXPECT_EQ(Log.Count("ERROR"), 0u) << Log.Text();
}

TEST_F(TlsTest, CertificateOfAnotherCaIsRefused) {
  Trust(Certificates->OtherCaFile());
  TTestSoapServer server(TTestSoapServer::Answering({{90, {{"class", "printer"}}}}), Certificates->ServerKeyFile());
  EXPECT_EQ(ClassifyThrough(server.HostPort("localhost")), SOAP_SSL_ERROR);
  EXPECT_EQ(Log.Count("ERROR: Error talking to classification server: SOAP 1.1 fault: SOAP-ENV:Client [no subcode] "
                      "\"SSL_ERROR_SSL\nerror:0A000086:SSL routines::certificate verify failed\n"
                      "unable to get local issuer certificate\" Detail: SSL/TLS handshake failed\n"),
            1u)
      << Log.Text();
  // The handshake failed before any SOAP request was sent, so the service recorded nothing.
  EXPECT_EQ(server.RequestCount(), 0) << "no evidence may reach an unverified peer";
  EXPECT_EQ(Device.GetClassificationCount(), 0u);
}

TEST_F(TlsTest, CertificateForAnotherHostNameIsRefused) {
  Trust(Certificates->CaFile());
  TTestSoapServer server(TTestSoapServer::Answering({{90, {{"class", "printer"}}}}), Certificates->ServerKeyFile());
  // The certificate names "localhost" only, not the address.
  EXPECT_EQ(ClassifyThrough(server.HostPort("127.0.0.1")), SOAP_SSL_ERROR);
  // Here the chain verifies against the trusted CA, and only the host name check fails.
  EXPECT_EQ(Log.Count("ERROR: Error talking to classification server: SOAP 1.1 fault: SOAP-ENV:Client [no subcode] "
                      "\"SSL/TLS error\" Detail: SSL/TLS certificate host name mismatch in tcp_connect()\n"),
            1u)
      << Log.Text();
  EXPECT_EQ(server.RequestCount(), 0);
}

TEST_F(TlsTest, MissingTrustFileIsReportedOncePerBindingAndCallsFail) {
  // No Trust call, so the working directory has no RootCert.pem.
  TTestSoapServer server(TTestSoapServer::Answering({{90, {{"class", "printer"}}}}), Certificates->ServerKeyFile());
  Config.ParseLine("classification_server=" + server.HostPort("localhost"));
  {
    TKelvaneBinding first(Config);
    TKelvaneBinding second(Config);
  }
  // Each of the two bindings built from the same Config logs the failure once, hence the count of
  // two.
  EXPECT_EQ(Log.Count("ERROR: Unable to prepare SSL: Error 30 fault: detected [no subcode] \"SSL/TLS error\" "
                      "Detail: Can't read CA PEM file\n"),
            2u)
      << Log.Text();
  EXPECT_NE(ClassifyThrough(server.HostPort("localhost")), 0);
  EXPECT_EQ(server.RequestCount(), 0);
}

// What the user sees of each failure: one message in plain words, naming
// what to fix, however often the call fails (twice here, as a retry would).
TEST_F(TlsTest, UserSeesEachFailureOnceInPlainWords) {
  struct TCase {
    const char *Name;
    const char *TrustedCa;  // "ca", "other" or "" (no RootCert.pem)
    const char *Host;       // as classification_server names the service
    bool ServiceDown;
    std::string Message;  // "{cwd}" is the working directory, "{port}" the service's port
  };
  const TCase cases[] = {
      {"NoRootCert", "", "localhost", false,
       "Error: RootCert.pem cannot be read (No such file or directory); it is expected at {cwd}/RootCert.pem. "
       "Devices are not classified until the certificate of the CA that signed the classification service's "
       "certificate is there."},
      {"OtherCa", "other", "localhost", false,
       "Error: the certificate of the classification service at localhost:{port} does not verify against "
       "{cwd}/RootCert.pem: put there the certificate of the CA that signed the service's certificate."},
      {"WrongHostName", "ca", "127.0.0.1", false,
       "Error: the classification service at 127.0.0.1:{port} has a certificate that is not made out to "
       "\"127.0.0.1\": set classification_server to the name in its certificate, or give the service a "
       "certificate for \"127.0.0.1\"."},
      {"ServiceDown", "ca", "localhost", true,
       "Error: the classification service at localhost:{port} cannot be reached (Connection refused): start "
       "kelvane-classifyd there, or set classification_server in the configuration. Devices are classified once "
       "it answers."},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // Clears the previous case's file, because Trust would throw on an existing one and the ""
    // case needs none.
    fs::remove(WorkDirectory + "/RootCert.pem");
    if (std::string(c.TrustedCa) == "ca")
      Trust(Certificates->CaFile());
    else if (std::string(c.TrustedCa) == "other")
      Trust(Certificates->OtherCaFile());
    auto server = std::make_unique<TTestSoapServer>(TTestSoapServer::Answering({{90, {{"class", "printer"}}}}),
                                                    Certificates->ServerKeyFile());
    const std::string hostPort = server->HostPort(c.Host);
    const std::string port = std::to_string(server->Port());
    // The port was read first, so the expected message can still name it after nothing listens
    // there.
    if (c.ServiceDown)
      server.reset();  // nothing listens on the port any more
    TAgentConfig config;
    config.ParseLine("classification_server=" + hostPort);
    // Two attempts, each with a new binding on the same config, check that a repeated failure
    // queues no second message.
    for (int attempt = 0; attempt < 2; ++attempt) {
      TKelvaneBinding binding(config);
      EXPECT_NE(TClassifyDeviceCmd(&Device).Execute(binding), 0);
    }
    std::vector<std::string> shown;
    // Take is called until it returns no message, draining the config's queue.
    while (std::optional<TUserMessage> message = config.GetUserMessages().Take())
      shown.push_back(UserMessageLine(*message));
    std::string expected = c.Message;
    // Every occurrence of each mark is replaced. Searching from the start again is fine because
    // neither value contains a mark.
    for (const auto &[mark, value] : {std::pair<std::string, std::string>{"{cwd}", WorkDirectory}, {"{port}", port}})
      for (size_t at = expected.find(mark); at != std::string::npos; at = expected.find(mark))
        expected.replace(at, mark.size(), value);
    EXPECT_EQ(shown, std::vector<std::string>{expected});
  }
}

// --- HTTP proxy ---------------------------------------------------------

struct TCredentials {
  // Null leaves that setting out of the configuration.
  const char *UserId;
  const char *Password;
  // Whether a Proxy-Authorization header is expected in the recorded request.
  bool Authorized;
};

class ProxyTest : public TlsTest {
 protected:
  // Sends one classify request through a recording proxy; returns what the proxy got.
  std::string RequestThroughProxy(const TCredentials &credentials) {
    // The proxy answers with 502, so the classify call fails, as checked below; only the recorded
    // request matters here.
    TLoopbackPeer proxy("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    TAgentConfig config;
    // .invalid is a reserved name that never resolves, so the request's destination can only be
    // reached through the proxy.
    config.ParseLine("classification_server=classify.invalid:8443");
    config.ParseLine("proxy_host=127.0.0.1");
    config.ParseLine("proxy_port=" + std::to_string(proxy.Port()));
    if (credentials.UserId)
      config.ParseLine(std::string("proxy_userid=") + credentials.UserId);
    if (credentials.Password)
      config.ParseLine(std::string("proxy_passwd=") + credentials.Password);
    TKelvaneBinding binding(config);
    EXPECT_NE(TClassifyDeviceCmd(&Device).Execute(binding), 0);
    // Request waits until the proxy's thread has read the request. The proxy is destroyed after
    // that, on return.
    return proxy.Request();
  }
};

TEST_F(ProxyTest, BasicAuthorizationOnlyWithUserAndPassword) {
  Trust(Certificates->CaFile());
  // Only the case with both user and password expects an authorization header.
  const TCredentials cases[] = {
      {"scanner", "s3cret:pw", true},
      {"scanner", nullptr, false},
      {nullptr, "s3cret:pw", false},
      {nullptr, nullptr, false},
  };
  for (const TCredentials &c : cases) {
    SCOPED_TRACE(std::string(c.UserId ? "user" : "-") + (c.Password ? " password" : " -"));
    const std::string request = RequestThroughProxy(c);
    // The first line has to be a CONNECT to the configured service host and port.
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "CONNECT classify.invalid:8443 HTTP/1.1") << request;
    const std::string authorization = Header(request, "Proxy-Authorization");
    if (c.Authorized)
      EXPECT_EQ(authorization, "Basic " + Base64(std::string(c.UserId) + ":" + c.Password));
    else
      EXPECT_EQ(authorization, "") << request;
  }
}

TEST_F(ProxyTest, PasswordNeverAppearsInAnyOutput) {
  const std::string password = "Pa55-never-shown";
  TLogCapture log(0xFFFFFFFFu);  // every debug line too
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    TAgentConfig config;
    config.ParseLine("proxy_passwd=" + password);  // the configuration's debug line masks it
  }
  const std::string proxyRequest = RequestThroughProxy({"scanner", password.c_str(), true});
  {
    // No Trust call in this test, so this binding finds no RootCert.pem in the working directory.
    TKelvaneBinding missingTrust(Config);  // "Unable to prepare SSL" path as well
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(Header(proxyRequest, "Proxy-Authorization"), "") << "the proxy itself does get the credentials";
  // Both the plain password and its encoded header form are searched for, since either would
  // expose it.
  for (const std::string &secret : {password, Base64("scanner:" + password)}) {
    EXPECT_EQ(log.Text().find(secret), std::string::npos) << log.Text();
    EXPECT_EQ(out.find(secret), std::string::npos) << out;
    EXPECT_EQ(err.find(secret), std::string::npos) << err;
  }
  // An empty log would make the search checks above pass without testing anything.
  EXPECT_GT(log.Text().size(), 0u) << "the run did log";
}

}  // namespace
