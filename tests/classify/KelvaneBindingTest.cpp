// The binding's transport settings as taken from the configuration, its
// failure texts, and calls that cannot reach anything.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <tuple>
#include <vector>
#include <string>

#include "LoopbackPeer.h"
#include "LoopbackPort.h"
#include "TestSoapServer.h"
#include "base/Log.h"
#include "classify/TKelvaneBinding.h"
#include "config/AgentConfig.h"
#include "tests/common/LogCapture.h"

namespace {

// Feeds the lines to ParseLine in order, as when reading a configuration file.
void Configure(TAgentConfig &config, std::initializer_list<const char *> lines) {
  for (const char *line : lines)
    config.ParseLine(line);
}

TEST(KelvaneBindingTest, EndpointIsTheConfiguredServiceOverHttps) {
  TLogCapture log;
  TAgentConfig config;
  // The default server is localhost:8443. The endpoint is https with /api/classification after
  // host:port, and an IPv6 host keeps its brackets.
  EXPECT_EQ(TKelvaneBinding(config).Endpoint, "https://localhost:8443/api/classification");
  config.ParseLine("classification_server=classify.example:9443");
  EXPECT_EQ(TKelvaneBinding(config).Endpoint, "https://classify.example:9443/api/classification");
  config.ParseLine("classification_server=[::1]:443");
  EXPECT_EQ(TKelvaneBinding(config).Endpoint, "https://[::1]:443/api/classification");
}

TEST(KelvaneBindingTest, ServerSettingThatIsNotHostAndPortIsRefused) {
  // Each value breaks the host:port form in its own way: a missing, zero or out-of-range port, a
  // sign or space in it, an empty host, path, query or user characters, a malformed or unbracketed
  // IPv6 address, or an escape.
  const char *const refused[] = {"localhost",      "localhost:",     "localhost:0", "localhost:65536",
                                 "localhost:+443", "localhost: 443", ":443",        "host/x:443",
                                 "user@host:443",  "host:443/path",  "host?q:443",  "::1:443",
                                 "[::1:443",       "[]:443",         "host :443",   "ho%73t:443"};
  for (const char *value : refused) {
    SCOPED_TRACE(value);
    TAgentConfig config;
    try {
      config.ParseLine(std::string("classification_server=") + value);
      FAIL() << "accepted";
    } catch (const std::runtime_error &error) {
      EXPECT_STREQ(error.what(), "Value for classification_server should be host:port.");
    }
    // A refused value throws before the setting changes.
    EXPECT_EQ(config.GetClassificationServer(), "localhost:8443") << "the default stays";
  }
}

TEST(KelvaneBindingTest, EngineSignsInOnEveryCallWhenNameAndTokenAreSet) {
  std::mutex lock;
  std::vector<std::string> seen;
  TTestSoapServer server([&](struct soap *soap, kv__ClassifyDeviceResponse &) {
    std::lock_guard<std::mutex> hold(lock);
    // Records the credentials each call arrived with; "-" marks a missing one.
    seen.push_back(std::string(soap->userid ? soap->userid : "-") + ":" + (soap->passwd ? soap->passwd : "-"));
    return SOAP_OK;
  });
  for (const auto &[name, token, expected] :
       {std::tuple<const char *, const char *, const char *>{"site-a", "0123abcd", "site-a:0123abcd"},
        {"site-a", "", "-:-"},  // half a credential is none
        {"", "", "-:-"}}) {
    TAgentConfig config;
    // Each case starts from empty engine and token values before setting its own.
    Configure(config, {"classification_engine=", "classification_token="});
    config.ParseLine(std::string("classification_engine=") + name);
    config.ParseLine(std::string("classification_token=") + token);
    config.SetTestMode(true);
    TKelvaneBinding binding(config);
    binding.Endpoint = server.HttpUrl();
    kv__ClassifyDeviceResponse response;
    // Two calls per case show the credentials are applied on every call, not only the first.
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(binding.ClassifyDevice(nullptr, response), SOAP_OK);
      std::lock_guard<std::mutex> hold(lock);
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back(), expected) << "call " << call;
    }
  }
}

TEST(KelvaneBindingTest, HostileAnswersFailTheCallOnly) {
  // Each answer is oversized or malformed: 100000 nested elements, 5000 array items, a 300 KiB
  // text, or 1000 bytes that are not XML. The call must return a non-OK status.
  const std::string open =
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="
      "\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:kv=\"urn:Kelvane\"><SOAP-ENV:Body>"
      "<kv:ClassifyDeviceResponse>";
  const std::string close = "</kv:ClassifyDeviceResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  std::string deep, wide;
  for (int i = 0; i < 100000; ++i)
    deep += "<a>";
  for (int i = 0; i < 5000; ++i)
    wide += "<item><Score>1</Score></item>";
  const std::pair<const char *, std::string> answers[] = {
      {"deep", open + deep},
      {"wide", open +
                   "<Result xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                   "SOAP-ENC:arrayType=\"kv:Classification[5000]\">" +
                   wide + "</Result>" + close},
      {"long text", open +
                        "<Result xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                        "SOAP-ENC:arrayType=\"kv:Classification[1]\"><item><Score>1</Score><Result "
                        "SOAP-ENC:arrayType=\"kv:Map[1]\"><item><Key>vendor</Key><Value>" +
                        std::string(300 * 1024, 'x') + "</Value></item></Result></item></Result>" + close},
      {"not XML", std::string(1000, '\xff')},
  };
  for (const auto &[what, body] : answers) {
    TLoopbackPeer peer(TLoopbackPeer::XmlReply(body));
    TAgentConfig config;
    config.SetTestMode(true);
    TKelvaneBinding binding(config);
    // A new peer per answer, so no answer leaks into the next case.
    binding.Endpoint = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/";
    kv__ClassifyDeviceResponse response;
    EXPECT_NE(binding.ClassifyDevice(nullptr, response), SOAP_OK) << what;
  }
}

TEST(KelvaneBindingTest, TestModeUsesThePlainLocalEndpointWithoutProxyOrTls) {
  TLogCapture log;
  TAgentConfig config;
  // All four proxy settings are given so that test mode is seen to ignore every one of them.
  Configure(config, {"proxy_host=127.0.0.1", "proxy_port=3128", "proxy_userid=u", "proxy_passwd=p"});
  config.SetTestMode(true);
  char directory[] = "/tmp/kelvane-notrust-XXXXXX";  // no RootCert.pem here
  ASSERT_NE(mkdtemp(directory), nullptr);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // The binding is built in a directory that holds no trust file.
  ASSERT_EQ(chdir(directory), 0);
  {
    TKelvaneBinding binding(config);
    EXPECT_EQ(binding.Endpoint, "http://127.0.0.1:85/");
    EXPECT_EQ(binding.Soap->proxy_host, nullptr);
    EXPECT_EQ(binding.Soap->proxy_userid, nullptr);
    EXPECT_EQ(binding.Soap->proxy_passwd, nullptr);
    EXPECT_EQ(binding.Soap->connect_timeout, 30);
  }
  // The previous directory is restored first; rmdir works only because the temporary directory is
  // still empty.
  EXPECT_EQ(chdir(previous), 0);
  rmdir(directory);
  EXPECT_EQ(log.Count("Unable to prepare SSL"), 0u) << "test mode needs no trust file";
}

// A null field means that setting is never written to the configuration.
struct TProxyCase {
  const char *Host;
  const char *Port;
  const char *UserId;
  const char *Password;
  bool ProxyUsed;
  bool Authorized;
};

// The proxy is used only with a host and a non-zero port. Authorization is set only when both the
// user and the password are given.
TEST(KelvaneBindingTest, ProxyNeedsHostAndPortAndAuthorizationNeedsBothCredentials) {
  const TProxyCase cases[] = {
      {"proxy.example", "3128", "user", "secret", true, true},
      {"proxy.example", "3128", "user", nullptr, true, false},
      {"proxy.example", "3128", nullptr, "secret", true, false},
      {"proxy.example", "3128", nullptr, nullptr, true, false},
      {"proxy.example", "0", "user", "secret", false, false},
      {"proxy.example", nullptr, "user", "secret", false, false},  // port stays -1
      {nullptr, "3128", "user", "secret", false, false},
  };
  TLogCapture log;
  for (const TProxyCase &c : cases) {
    SCOPED_TRACE(std::string(c.Host ? c.Host : "-") + " " + (c.Port ? c.Port : "-") + " " +
                 (c.UserId ? c.UserId : "-") + " " + (c.Password ? "password" : "-"));
    TAgentConfig config;
    if (c.Host)
      config.ParseLine(std::string("proxy_host=") + c.Host);
    if (c.Port)
      config.ParseLine(std::string("proxy_port=") + c.Port);
    if (c.UserId)
      config.ParseLine(std::string("proxy_userid=") + c.UserId);
    if (c.Password)
      config.ParseLine(std::string("proxy_passwd=") + c.Password);
    TKelvaneBinding binding(config);
    // ProxyHost keeps the configured host even when the proxy is not used.
    EXPECT_EQ(binding.ProxyHost, c.Host ? c.Host : "");
    if (c.ProxyUsed) {
      ASSERT_NE(binding.Soap->proxy_host, nullptr);
      EXPECT_STREQ(binding.Soap->proxy_host, c.Host);
      EXPECT_EQ(binding.Soap->proxy_port, 3128);
    } else {
      EXPECT_EQ(binding.Soap->proxy_host, nullptr);
    }
    EXPECT_EQ(binding.Soap->proxy_userid != nullptr, c.Authorized);
    EXPECT_EQ(binding.Soap->proxy_passwd != nullptr, c.Authorized);
    if (c.Authorized) {
      // The context borrows the binding's own copies.
      EXPECT_EQ(binding.Soap->proxy_userid, binding.ProxyUserId.c_str());
      EXPECT_EQ(binding.Soap->proxy_passwd, binding.ProxyPassword.c_str());
    }
  }
}

TEST(KelvaneBindingTest, EveryCallIsBoundedInTime) {
  TLogCapture log;
  TAgentConfig config;
  // Both modes get a 30-second connect timeout and positive send, receive and transfer timeouts.
  // The receive timeout may not exceed TransferTimeoutSeconds.
  for (bool testMode : {false, true}) {
    config.SetTestMode(testMode);
    TKelvaneBinding binding(config);
    EXPECT_EQ(binding.Soap->connect_timeout, 30);
    EXPECT_GT(binding.Soap->send_timeout, 0);
    EXPECT_GT(binding.Soap->recv_timeout, 0);
    EXPECT_GT(binding.Soap->transfer_timeout, 0);
    EXPECT_LE(binding.Soap->recv_timeout, TKelvaneBinding::TransferTimeoutSeconds);
  }
}

TEST(KelvaneBindingTest, FaultTextOfMissingAndIdleContexts) {
  // A null context and one already ended by soap_done give the same text, while a fresh binding's
  // context reports no error.
  EXPECT_EQ(FaultText(nullptr), "SOAP struct not initialized");
  struct soap ended;
  soap_init(&ended);
  soap_done(&ended);
  EXPECT_EQ(FaultText(&ended), "SOAP struct not initialized");
  KelvaneBinding binding;
  EXPECT_EQ(FaultText(binding.Soap), "No error");
}

TEST(KelvaneBindingTest, FaultTextOfARefusedConnection) {
  KelvaneBinding binding("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/");
  std::string version = "unchanged";
  // A refused connect makes ServerVersion return non-zero.
  EXPECT_NE(binding.ServerVersion(version), 0);
  EXPECT_EQ(version, "unchanged") << "the version is only written on success";
  EXPECT_EQ(
      FaultText(binding.Soap),
      "SOAP 1.1 fault: SOAP-ENV:Server [no subcode] \"Connection refused\" Detail: connect failed in tcp_connect()");
}

// With Soap set to null, every call must fail without connecting, and the peer confirms that no
// connection arrived.
TEST(KelvaneBindingTest, WithoutContextNoCallTouchesTheNetwork) {
  TLoopbackPeer peer(TLoopbackPeer::XmlReply(""));
  KelvaneBinding binding("http://127.0.0.1:" + std::to_string(peer.Port()) + "/");
  soap_free(binding.Soap);
  binding.Soap = nullptr;  // as when no context could be made
  kv__ClassifyDeviceResponse classify;
  kv__SubmitEvidenceResponse submit;
  kv__ListDeviceClassesResponse classes;
  kv__ReloadDatabaseResponse reload;
  std::string version;
  EXPECT_NE(binding.ClassifyDevice(nullptr, classify), 0);
  EXPECT_NE(binding.SubmitEvidence(nullptr, submit), 0);
  EXPECT_NE(binding.ListDeviceClasses(classes), 0);
  EXPECT_NE(binding.ReloadDatabase(reload), 0);
  EXPECT_NE(binding.ServerVersion(version), 0);
  EXPECT_EQ(FaultText(binding.Soap), "SOAP struct not initialized");
  EXPECT_FALSE(peer.WasContacted());
}

}  // namespace
