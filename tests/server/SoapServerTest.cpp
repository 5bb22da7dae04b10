// kelvane-classifyd's network side, end to end on 127.0.0.1 with ports the
// kernel picks: the five operations over HTTP and HTTPS, learning across a
// restart, and robustness against malformed, oversized and silent clients
// (after each, the service must answer the next well-formed request).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "SoapServerFixture.h"

using namespace soap_server_test;

// Covers the unauthenticated calls (version, class list, classify) and the signed-in ones (reload,
// submit) on one server. It checks that the answer's scores lie in 0..100 and that no score
// exceeds the one before it.
TEST_F(SoapServerTest, FiveOperationsOverHttp) {
  StartServer();
  TClient client(Url());
  EXPECT_EQ(client.Version(), TClassificationService::ServerVersion());

  // Called on Proxy directly rather than through Call(), so no credentials are set; this client
  // never signs in anyway.
  kv__ListDeviceClassesResponse classes;
  ASSERT_EQ(client.Proxy.ListDeviceClasses(classes), SOAP_OK);
  ASSERT_NE(classes.DeviceClasses, nullptr);
  std::set<std::string> names;
  for (int i = 0; i < classes.DeviceClasses->__size; ++i)
    names.insert(*classes.DeviceClasses->__ptr[i]);
  // Only presence is checked: the service may list more classes than these six without failing the
  // test.
  for (const char *name : {"wifi_ap", "ap", "wifi_soho_router", "wifi_router", "bluetooth_nap", "camera"})
    EXPECT_TRUE(names.count(name)) << name;

  // Reloading and submitting are for engines that sign in.
  TClient admin(Url());
  // SignIn only stores the name and token; they reach the request through each admin.Call().
  admin.SignIn("admin", "admin-token");
  kv__ReloadDatabaseResponse reload;
  EXPECT_EQ(admin.Call().ReloadDatabase(reload), SOAP_OK);
  kv__SubmitEvidenceResponse submitted;
  // On failure the message shows the service's fault text, which names the reason a signed-in call
  // was refused.
  EXPECT_EQ(admin.Call().SubmitEvidence(NewSoapEvidence(admin.Proxy.soap, BoxEvidence(1)), submitted), SOAP_OK)
      << admin.FaultString();

  // Three characteristics: a MAC address, an HTTP probe whose reply carries a Server header, and
  // an open port 9100. The rules are expected to name vendor and class from these and to give a
  // model too.
  const auto answer = client.Classify(
      TEvidenceDocument::Parse("mac_address | value=\"9C:7B:EF:1A:2B:3C\"\n"
                               "probe technique=\"tcp\" port=\"80\" request_label=\"http_get\" request=\"\" | "
                               "response=\"HTTP/1.1 200 OK\\r\\nServer: HP-ChaiSOE/1.0\\r\\n\\r\\n\"\n"
                               "tcp_port port=\"9100\" | value=\"open\"\n")
          .Evidence);
  ASSERT_EQ(client.LastError, SOAP_OK);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.front().second.at("vendor"), "HP");
  EXPECT_EQ(answer.front().second.at("class"), "printer");
  EXPECT_TRUE(answer.front().second.count("model"));
  // Equal neighbouring scores pass, so ties may keep any order.
  for (size_t i = 0; i < answer.size(); ++i) {
    EXPECT_GE(answer[i].first, 0);
    EXPECT_LE(answer[i].first, 100);
    if (i > 0) {
      EXPECT_GE(answer[i - 1].first, answer[i].first);
    }
  }
}

TEST_F(SoapServerTest, FeedbackIsLearnedAcrossARestart) {
  StartServer();
  {
    // The scope ends the first client before StopServer, so no connection is open while the server
    // is torn down.
    TClient client(Url());
    client.SignIn("admin", "admin-token");  // a trusted engine: its word alone is learned
    client.Classify(BoxEvidence(1, "actual_vendor | value=\"Acme\"\nactual_model | value=\"Box 9\"\n"));
    ASSERT_EQ(client.LastError, SOAP_OK);
  }
  // StopServer drops the server before the service it points to; StartServer then reopens the same
  // feedback.db in Dir, so only what was written to that file can carry the learning over.
  StopServer();
  StartServer();
  TClient client(Url());
  const auto answer = client.Classify(BoxEvidence(2));
  ASSERT_EQ(client.LastError, SOAP_OK);
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.front().second.at("vendor"), "Acme");
  EXPECT_EQ(answer.front().second.at("model"), "Box 9");
  // A learned answer must also come with a high score, not merely appear in the list.
  EXPECT_GE(answer.front().first, 85);
}

TEST_F(SoapServerTest, MalformedRequestsGetFaults) {
  TSoapServerSettings settings;
  // With a 2 s timeout the truncated case is answered after about 2 s. The 8 s wait in RawExchange
  // leaves room for that.
  settings.IoTimeoutSeconds = 2;  // a truncated body is only known as such when no more comes
  StartServer(settings);
  std::string nested;
  // One hundred nested open tags, never closed, make the "too deep" case.
  for (int i = 0; i < 100; ++i)
    nested += "<a>";
  const std::pair<const char *, std::string> cases[] = {
      {"truncated XML", HttpPost("<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://sch")},
      {"not XML", HttpPost("hello, service")},
      {"mismatched tags", HttpPost(Envelope("<kv:ClassifyDevice><Evidence></kv:ClassifyDevice>"))},
      {"unknown operation", HttpPost(Envelope("<kv:FormatDisk/>"))},
      {"too deep", HttpPost(Envelope("<kv:ClassifyDevice>" + nested + "</kv:ClassifyDevice>"))},
  };
  for (const auto &[what, request] : cases) {
    const std::string reply = RawExchange(GetPort(), request, std::chrono::seconds(8));
    EXPECT_NE(reply.find("HTTP/1.1 500"), std::string::npos) << what << ": " << reply.substr(0, 200);
    EXPECT_NE(reply.find("SOAP-ENV:Fault"), std::string::npos) << what;
    // Run after every case, so a fault that left a worker stuck shows up at the case that caused
    // it.
    ExpectServing();
  }
}

TEST_F(SoapServerTest, ArraysBeyondTheLimitsAreRefused) {
  TSoapServerSettings settings;
  settings.MaxArrayItems = 1000;
  StartServer(settings);
  // More items than gSOAP accepts at all: refused while reading.
  std::string items;
  // The declared arrayType size, 1500, matches the item count and exceeds MaxArrayItems of 1000.
  for (int i = 0; i < 1500; ++i)
    items += "<item><Characteristic>tcp_port</Characteristic></item>";
  const std::string reply = RawExchange(GetPort(),
                                        HttpPost(Envelope("<kv:ClassifyDevice><Evidence xsi:type=\"SOAP-ENC:Array\" "
                                                          "SOAP-ENC:arrayType=\"kv:CharacteristicValue[1500]\">" +
                                                          items + "</Evidence></kv:ClassifyDevice>")),
                                        std::chrono::seconds(5));
  EXPECT_NE(reply.find("SOAP-ENV:Fault"), std::string::npos) << reply.substr(0, 300);
  ExpectServing();

  // Within gSOAP's limit but beyond the service's own.
  TEvidence many;
  // Each characteristic gets its own port, so no two items are the same. The count is one past the
  // service's limit but well under 1000.
  for (int i = 0; i < TKelvaneService::MaxCharacteristics + 1; ++i)
    many.Add({"tcp_port", {{"port", std::to_string(i)}}, {{"value", "open"}}});
  TClient client(Url());
  client.Classify(many);
  // SOAP_CLI_FAULT means the service answered with a client fault, that is, a refusal of the
  // request and not a transport error.
  EXPECT_EQ(client.LastError, SOAP_CLI_FAULT);
  EXPECT_NE(client.FaultString().find("Too many characteristics"), std::string::npos);

  TCharacteristic wide{"probe", {}, {}};
  for (int i = 0; i < TKelvaneService::MaxPairs + 1; ++i)
    wide.Params.emplace_back("k" + std::to_string(i), "v");
  client.Classify(TEvidence({wide}));
  EXPECT_EQ(client.LastError, SOAP_CLI_FAULT);
  EXPECT_NE(client.FaultString().find("Too many pairs"), std::string::npos);
  ExpectServing();
}

// A 200 KB value against a 64 KB limit. Any error passes; what matters is that the server still
// answers afterwards.
TEST_F(SoapServerTest, OversizedMessageIsRefused) {
  TSoapServerSettings settings;
  settings.MaxMessageBytes = 64 * 1024;
  StartServer(settings);
  TClient client(Url());
  client.Classify(TEvidence({{"dns_name", {}, {{"value", std::string(200 * 1024, 'x')}}}}));
  EXPECT_NE(client.LastError, SOAP_OK);
  ExpectServing();
}

TEST_F(SoapServerTest, SilentClientIsDroppedWithinTheTimeout) {
  TSoapServerSettings settings;
  settings.IoTimeoutSeconds = 1;
  // With one worker, ExpectServing below can only succeed once the silent connection has been let
  // go.
  settings.Workers = 1;  // the silent client holds the only worker
  StartServer(settings);
  const auto start = Clock::now();
  // Empty bytes means nothing is sent. RawExchange returns when the server closes or after 10 s,
  // so the elapsed time measures how long the server held on.
  const std::string reply = RawExchange(GetPort(), "", std::chrono::seconds(10));
  const auto held = Clock::now() - start;
  EXPECT_TRUE(reply.empty());
  // The 5 s bound gives slack over the 1 s I/O timeout on a loaded machine.
  EXPECT_LT(held, std::chrono::seconds(5)) << "the service kept a silent connection open";
  ExpectServing();

  // A client that stops in the middle of its request is dropped the same way.
  const std::string partial = HttpPost(Envelope("<kv:ServerVersion/>")).substr(0, 60);
  const auto again = Clock::now();
  RawExchange(GetPort(), partial, std::chrono::seconds(10));
  EXPECT_LT(Clock::now() - again, std::chrono::seconds(5));
  ExpectServing();
}

class SoapServerTlsTest : public SoapServerTest {
 protected:
  // Runs once for the whole suite. Ready records whether every openssl step succeeded, so each
  // test that needs the files can fail with a clear message.
  static void SetUpTestSuite() {
    soap_ssl_init();
    Certs = new TScratchDir;
    // File("") gives the scratch directory's own path, where the script writes all its files.
    const std::string d = Certs->File("");
    // A CA, a server certificate for localhost signed by it, and a second CA
    // that did not sign anything here.
    const std::string script =
        "cd '" + d +
        "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA 2>/dev/null && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 -subj /CN=OtherCA "
        "2>/dev/null && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null && "
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile san.ext 2>/dev/null";
    // The && chain makes any failing openssl step turn the whole command non-zero.
    Ready = std::system(script.c_str()) == 0;
  }
  static void TearDownTestSuite() { delete Certs; }

  static inline TScratchDir *Certs = nullptr;
  static inline bool Ready = false;
};

TEST_F(SoapServerTlsTest, HttpsWithServerAuthentication) {
  ASSERT_TRUE(Ready) << "openssl could not make the test certificates";
  TSoapServerSettings settings;
  settings.HttpsPort = 0;
  settings.CertificateFile = Certs->File("server.pem");
  settings.KeyFile = Certs->File("server.key");
  StartServer(settings);
  // The host name localhost matches the server certificate's subject and its SAN.
  const std::string url = "https://localhost:" + std::to_string(Server->GetHttpsPort()) + "/api/classification";

  TClient trusted(url);
  // Trusting ca.pem, the CA that signed server.pem, lets verification succeed.
  ASSERT_EQ(soap_ssl_client_context(trusted.Proxy.soap, SOAP_SSL_DEFAULT, nullptr, nullptr,
                                    Certs->File("ca.pem").c_str(), nullptr, nullptr),
            SOAP_OK);
  EXPECT_EQ(trusted.Version(), TClassificationService::ServerVersion());
  EXPECT_EQ(trusted.LastError, SOAP_OK);

  TClient stranger(url);
  // other.pem signed nothing here, so the handshake must fail verification.
  ASSERT_EQ(soap_ssl_client_context(stranger.Proxy.soap, SOAP_SSL_DEFAULT, nullptr, nullptr,
                                    Certs->File("other.pem").c_str(), nullptr, nullptr),
            SOAP_OK);
  stranger.Version();
  // SOAP_SSL_ERROR distinguishes a failed handshake from a refused or faulted call.
  EXPECT_EQ(stranger.LastError, SOAP_SSL_ERROR);

  // A plain-HTTP client on the TLS port gets nothing useful and the service goes on.
  RawExchange(Server->GetHttpsPort(), HttpPost(Envelope("<kv:ServerVersion/>")), std::chrono::seconds(3));
  // The trusted client still works after the plain-HTTP attempt, so that garbage did not stop the
  // TLS listener.
  EXPECT_EQ(trusted.Version(), TClassificationService::ServerVersion());
}

TEST_F(SoapServerTlsTest, Tls12OnlyWithEcdheAndAead) {
  ASSERT_TRUE(Ready) << "openssl could not make the test certificates";
  TSoapServerSettings settings;
  settings.HttpsPort = 0;
  settings.CertificateFile = Certs->File("server.pem");
  settings.KeyFile = Certs->File("server.key");
  StartServer(settings);
  // openssl s_client with one protocol and one suite: whether a session is
  // made ("New, TLSv1.2, Cipher is ECDHE-..."; a refused one says "(NONE)").
  // The line comes with the handshake itself, not with the session block,
  // which a client whose input ends at once may print before the session.
  auto handshake = [&](const std::string &options) {
    // echo gives s_client empty input, so it ends after the handshake; timeout caps a hung
    // connection at 10 s.
    const std::string command =
        "echo | timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(Server->GetHttpsPort()) + " " +
        options + " 2>/dev/null | grep -q 'Cipher is [A-Z]'";
    return std::system(command.c_str()) == 0;
  };
  // Both accepted TLS 1.2 suites pair ECDHE key exchange with an AEAD cipher.
  EXPECT_TRUE(handshake("-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256"));
  EXPECT_TRUE(handshake("-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305"));
  EXPECT_TRUE(handshake("-tls1_3"));
  // Per the test's name, each refused suite lacks ECDHE key exchange, an AEAD cipher, or both.
  for (const char *refused : {"AES128-GCM-SHA256", "AES128-SHA", "ECDHE-RSA-AES128-SHA", "ECDHE-RSA-AES256-SHA384",
                              "DHE-RSA-AES128-GCM-SHA256"})
    EXPECT_FALSE(handshake(std::string("-tls1_2 -cipher ") + refused)) << refused;
  EXPECT_FALSE(handshake("-tls1_1"));
  ExpectServing();
}

// Ready is not checked: the test needs only the certificate directory, not the files in it. The
// failure must surface as an exception from StartServer.
TEST_F(SoapServerTlsTest, MissingCertificateFailsAtStart) {
  TSoapServerSettings settings;
  settings.HttpsPort = 0;
  settings.CertificateFile = Certs->File("absent.pem");
  settings.KeyFile = Certs->File("absent.key");
  EXPECT_THROW(StartServer(settings), std::runtime_error);
}
