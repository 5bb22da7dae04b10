// Wire format of the Kelvane SOAP messages as produced by the generated code of
// soap: every request is captured by a loopback peer and checked piece
// by piece; canned responses check what the proxy reads back.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "OneShotHttpServer.h"
#include "soap/PairArray.h"
#include "soap/SoapContext.h"
#include "soapKelvaneBindingProxy.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// WithParams and WithValues choose between a null list and an array built from the pairs, so an
// empty pair list with its flag set still gives an array of size zero.
struct TItem {
  std::string Name;
  Pairs Params;
  Pairs Values;
  bool WithParams;
  bool WithValues;
};

// All memory comes from the context, so it lives until that context is cleaned. The table is sized
// items.size() + 1, and __size counts only the entries filled in.
EvidenceGathered *NewEvidence(struct soap *soap, const std::vector<TItem> &items) {
  auto *evidence = soap_new_EvidenceGathered(soap);
  evidence->__ptr = static_cast<kv__CharacteristicValue **>(
      soap_malloc(soap, sizeof(kv__CharacteristicValue *) * (items.size() + 1)));
  evidence->__size = 0;
  for (const auto &item : items) {
    auto *value = soap_new_kv__CharacteristicValue(soap);
    value->Characteristic = item.Name;
    value->Params = item.WithParams ? NewPairArray(soap, item.Params) : nullptr;
    value->Values = item.WithValues ? NewPairArray(soap, item.Values) : nullptr;
    evidence->__ptr[evidence->__size++] = value;
  }
  return evidence;
}

// A response with no Result member at all, used where only the request matters and to check that a
// missing Result decodes as null.
const char *const EmptyClassifyResponse =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
    " xmlns:kv=\"urn:Kelvane\"><SOAP-ENV:Body>"
    "<kv:ClassifyDeviceResponse></kv:ClassifyDeviceResponse>"
    "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

class WireFormatTest : public ::testing::Test {
 protected:
  // Five-second connect, send and receive limits make a peer that never answers fail the call
  // instead of hanging the test.
  void SetUp() override {
    ConfigureKelvaneContext(Proxy.soap);
    Proxy.soap->connect_timeout = 5;
    Proxy.soap->send_timeout = 5;
    Proxy.soap->recv_timeout = 5;
  }

  // Sends one ClassifyDevice to a loopback peer; returns the raw request.
  std::string CaptureClassify(const std::vector<TItem> &items, const std::string &reply = EmptyClassifyResponse) {
    TOneShotHttpServer peer(reply);
    const std::string url = peer.Url("/api/classification");
    kv__ClassifyDeviceResponse response;
    // The endpoint is the loopback peer's URL, and the SOAPAction argument is nullptr; the test
    // below expects the header to read "urn:KelvaneAction".
    Result = Proxy.ClassifyDevice(url.c_str(), nullptr, NewEvidence(Proxy.soap, items), response);
    // Response keeps the decoded answer for the decoding tests. Pointers inside it refer to data
    // allocated in Proxy.soap, which lives as long as the fixture.
    Response = response;
    // Joins the peer's thread, so the request is complete before the peer is destroyed at the end
    // of this scope.
    return peer.Request();
  }

  KelvaneBindingProxy Proxy;
  int Result = -1;
  kv__ClassifyDeviceResponse Response{};
};

// Five items, one for each way the two lists can be set. The "\\r\\n" are a backslash followed by
// letters, not line ends, and the response text carries the UTF-8 and the markup characters the
// escaping test looks for.
const std::vector<TItem> TypicalEvidence = {
    {"ip_address", {}, {{"value", "198.18.0.7"}}, false, true},
    {"tcp_port", {{"port", "22"}}, {{"value", "open"}}, true, true},
    {"probe",
     {{"technique", "tcp"}, {"port", "80"}, {"request_label", "http_get"}, {"request", "GET / HTTP/1.1\\r\\n"}},
     {{"response", "HTTP/1.1 200 OK\\r\\nServer: caf\xC3\xA9 \xE2\x98\x95 <&>\\r\\n"}},
     true,
     true},
    {"connected_switch", {{"name", "sw1"}}, {}, true, false},  // last list left out
    {"os_fingerprint", {}, {}, false, false},
};

TEST_F(WireFormatTest, RequestLineAndSoapActionAreThoseOfTheService) {
  const std::string request = CaptureClassify(TypicalEvidence);
  ASSERT_EQ(Result, SOAP_OK) << request;
  // rfind with position 0 can only match at the start, so a result of 0 means the request begins
  // with this request line.
  EXPECT_EQ(request.rfind("POST /api/classification HTTP/1.1\r\n", 0), 0u) << request.substr(0, 80);
  EXPECT_NE(request.find("\r\nSOAPAction: \"urn:KelvaneAction\"\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nContent-Type: text/xml; charset=utf-8"), std::string::npos);
}

TEST_F(WireFormatTest, EnvelopeDeclaresTheFiveNamespacesInOrder) {
  const std::string request = CaptureClassify(TypicalEvidence);
  const std::vector<std::string> declarations = {
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"",
      "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"",
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"",
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"",
      "xmlns:kv=\"urn:Kelvane\"",
  };
  // Starting at 0, each declaration must be found after the one before it; the first cannot sit at
  // offset 0 either.
  size_t previous = 0;
  for (const auto &declaration : declarations) {
    const size_t at = request.find(declaration);
    ASSERT_NE(at, std::string::npos) << declaration;
    EXPECT_GT(at, previous) << declaration << " out of order";
    previous = at;
  }
  EXPECT_NE(request.find("SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\""), std::string::npos);
  EXPECT_EQ(request.find("SOAP-ENV:Header"), std::string::npos) << "no SOAP header is sent";
}

TEST_F(WireFormatTest, ArraysAreSoapEncodedWithTypedSizeAndPlainItems) {
  const std::string request = CaptureClassify(TypicalEvidence);
  // The arrayType size [5] is the number of items in TypicalEvidence, and [4] below is the probe's
  // four Params.
  EXPECT_NE(request.find("<kv:ClassifyDevice><Evidence xsi:type=\"SOAP-ENC:Array\" "
                         "SOAP-ENC:arrayType=\"kv:CharacteristicValue[5]\"><item>"),
            std::string::npos);
  EXPECT_NE(request.find("<Params xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"kv:Map[4]\">"), std::string::npos);
  EXPECT_NE(request.find("<Values xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"kv:Map[1]\">"
                         "<item><Key>value</Key><Value>open</Value></item></Values>"),
            std::string::npos);
  // Items and members carry no xsi:type, and no member is namespace-qualified.
  EXPECT_EQ(request.find("<item xsi:type"), std::string::npos);
  // Matches any of these member elements carrying an xsi:type whose value does not begin with S,
  // so the only type allowed on them is SOAP-ENC:Array.
  EXPECT_FALSE(
      std::regex_search(request, std::regex("<(Key|Value|Characteristic|Params|Values)[ ][^>]*xsi:type=\"[^S]")));
  EXPECT_EQ(request.find("<kv:Key"), std::string::npos);
  EXPECT_EQ(request.find("<kv:Characteristic>"), std::string::npos);
  // A context built with SOAP_XML_TREE never writes multi-references.
  EXPECT_EQ(request.find(" href=\""), std::string::npos);
  EXPECT_EQ(request.find(" id=\""), std::string::npos);
}

TEST_F(WireFormatTest, NullListsAreLeftOutAndPairsKeepTheirOrder) {
  const std::string request = CaptureClassify(TypicalEvidence);
  // ip_address: no Params element at all, only Values.
  EXPECT_NE(request.find("<item><Characteristic>ip_address</Characteristic><Values "), std::string::npos);
  // a characteristic with neither list is just its name
  EXPECT_NE(request.find("<item><Characteristic>os_fingerprint</Characteristic></item>"), std::string::npos);
  // Null lists are left out entirely rather than written as nil elements.
  EXPECT_EQ(request.find("xsi:nil"), std::string::npos);
  // A left-out list must not make the array sparse: no item positions.
  EXPECT_EQ(request.find("SOAP-ENC:position"), std::string::npos);
  // The sw1 item closes straight after its Params, and the next item follows at once, which shows
  // that its null Values list wrote nothing.
  EXPECT_NE(request.find("<Key>name</Key><Value>sw1</Value></item></Params></item><item>"), std::string::npos);
  // The probe's four Params must appear in the order they were given; port is searched with its
  // value 80 so that the tcp_port item's own port pair is not matched instead.
  const size_t technique = request.find("<Key>technique</Key>");
  const size_t port = request.find("<Key>port</Key><Value>80</Value>");
  const size_t label = request.find("<Key>request_label</Key>");
  const size_t text = request.find("<Key>request</Key>");
  ASSERT_NE(technique, std::string::npos);
  EXPECT_LT(technique, port);
  EXPECT_LT(port, label);
  EXPECT_LT(label, text);
}

TEST_F(WireFormatTest, EmptyListWithStorageIsWrittenWithSizeZero) {
  // Params is set but has no pairs, so it must be written as an array of size zero instead of
  // being left out.
  const std::string request = CaptureClassify({{"tcp_port", {}, {}, true, false}});
  EXPECT_NE(request.find("<Params xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"kv:Map[0]\"></Params>"),
            std::string::npos);
}

TEST_F(WireFormatTest, Utf8TextTravelsUnchangedAndMarkupIsEscaped) {
  const std::string request = CaptureClassify(TypicalEvidence);
  EXPECT_NE(request.find("Server: caf\xC3\xA9 \xE2\x98\x95 &lt;&amp;&gt;"), std::string::npos);
  // This byte sequence is what the é bytes become if they are encoded a second time; it must not
  // appear.
  EXPECT_EQ(request.find("caf\xC3\x83\xC2\xA9"), std::string::npos) << "text was encoded twice";
}

// Beside two classifications, the reply has an element the proxy does not know, which must be
// skipped, and a second classification whose Result is nil.
TEST_F(WireFormatTest, ResponseWithClassificationsIsDecoded) {
  const std::string reply =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
      " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:kv=\"urn:Kelvane\"><SOAP-ENV:Body>"
      "<kv:ClassifyDeviceResponse><Unknown>skipped</Unknown>"
      "<Result xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"kv:Classification[2]\">"
      "<item><Score>91</Score><Result xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"kv:Map[2]\">"
      "<item><Key>vendor</Key><Value>Caf\xC3\xA9 Systems</Value></item>"
      "<item><Key>class</Key><Value>printer</Value></item></Result></item>"
      "<item><Score>40</Score><Result xsi:nil=\"true\"/></item>"
      "</Result></kv:ClassifyDeviceResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  // Only the decoded answer matters here, so the captured request is ignored.
  CaptureClassify(TypicalEvidence, reply);
  ASSERT_EQ(Result, SOAP_OK);
  ASSERT_NE(Response.Result, nullptr);
  ASSERT_EQ(Response.Result->__size, 2);
  const kv__Classification *best = Response.Result->__ptr[0];
  EXPECT_EQ(best->Score, 91);
  ASSERT_NE(best->Result, nullptr);
  ASSERT_EQ(best->Result->__size, 2);
  EXPECT_EQ(best->Result->__ptr[0]->Value, "Caf\xC3\xA9 Systems");
  EXPECT_EQ(Response.Result->__ptr[1]->Score, 40);
  // A nil Result element decodes as a null pointer, just as a missing one does.
  EXPECT_EQ(Response.Result->__ptr[1]->Result, nullptr);
  // The reply has no Evidence member, so it stays null.
  EXPECT_EQ(Response.Evidence, nullptr);
}

TEST_F(WireFormatTest, ResponseWithoutResultGivesNull) {
  CaptureClassify(TypicalEvidence);
  ASSERT_EQ(Result, SOAP_OK);
  EXPECT_EQ(Response.Result, nullptr);
}

// ServerVersion has no request members, so its body element must be written empty; the reply's
// Version member is read back into version.
TEST_F(WireFormatTest, OperationsWithoutMembersSendEmptyElements) {
  const std::string reply =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:kv=\"urn:Kelvane\">"
      "<SOAP-ENV:Body><kv:ServerVersionResponse><Version>1.2</Version></kv:ServerVersionResponse>"
      "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  TOneShotHttpServer peer(reply);
  const std::string url = peer.Url("/api/classification");
  std::string version;
  ASSERT_EQ(Proxy.ServerVersion(url.c_str(), nullptr, version), SOAP_OK);
  EXPECT_EQ(version, "1.2");
  const std::string request = peer.Request();
  EXPECT_NE(request.find("<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
                         "<kv:ServerVersion></kv:ServerVersion></SOAP-ENV:Body>"),
            std::string::npos)
      << request;
}

}  // namespace
