// Clear-text HTTP requests: the Host as a looked-up name and the User-Agent,
// which request lines count, and the cheap test for other ports.
#include <gtest/gtest.h>

#include <string>

#include "packets/DecodeHTTPRequest.h"
#include "tests/packets/FindingTestSupport.h"
#include "tests/packets/fixtures/Payloads.h"

namespace {

// The source "http" sets these names apart from those of the DNS query decoder, which gives "dns".
TExpected LookedUp(std::string name) { return TExpected("looked_up_name", {{"name", name}, {"source", "http"}}); }
TExpected UserAgent(std::string value) { return TExpected("http_user_agent", {{"value", value}}); }

class DecodeHTTPRequestTest : public testing::TestWithParam<TDecodeCase> {};

TEST_P(DecodeHTTPRequestTest, GivesHostAndUserAgent) {
  EXPECT_EQ(Described(Decoded(DecodeHTTPRequest, *GetParam().Payload)), Described(GetParam().Findings));
}

// Quotes in the User-Agent come out backslash-escaped; a POST to a bare address gives only the
// agent; an M-SEARCH is refused although it has the form of a request.
INSTANTIATE_TEST_SUITE_P(
    Payloads, DecodeHTTPRequestTest,
    testing::Values(TDecodeCase{"GetWithHostAndUserAgent",
                                &payloads::HttpGetWithHostAndAgent,
                                {LookedUp("api.vendor-cloud.example"),
                                 UserAgent("SmartPlug/2.1 (Linux; armv7l) \\\"lab\\\"")}},
                    TDecodeCase{"PostToAnAddressGivesNoName", &payloads::HttpPostToAddress, {UserAgent("curl/7.88.1")}},
                    TDecodeCase{"SsdpSearchIsNotAnHttpRequest", &payloads::SsdpMSearch, {}}),
    CaseName);

// A request written as text and turned into bytes as is, so cut segments and odd line ends are
// easy to spell.
struct TRequestCase {
  const char *Name;
  std::string Request;
  std::vector<TExpected> Findings;
};

void PrintTo(const TRequestCase &c, std::ostream *out) { *out << c.Name; }

class HTTPRequestTest : public testing::TestWithParam<TRequestCase> {};

TEST_P(HTTPRequestTest, ReadsKnownRequestsAndWholeLines) {
  const std::vector<uint8_t> bytes(GetParam().Request.begin(), GetParam().Request.end());
  EXPECT_EQ(Described(Decoded(DecodeHTTPRequest, bytes)), Described(GetParam().Findings));
}

// A field is read only when its line ends; a trailing dot of the host is dropped and field names
// match in any case; an unknown or lower-case method, the HTTP/2 preface and a missing version
// give nothing.
INSTANTIATE_TEST_SUITE_P(
    Requests, HTTPRequestTest,
    testing::Values(
        // The segment ends inside the User-Agent line: only the Host is whole.
        TRequestCase{"CutInsideAField",
                     "GET / HTTP/1.1\r\nHost: a.example\r\nUser-Agent: Mozilla/5.0 (X11; Li",
                     {LookedUp("a.example")}},
        TRequestCase{"CutInsideTheRequestLine", "GET /index.html HTT", {}},
        TRequestCase{"BareLineFeeds",
                     "HEAD / HTTP/1.0\nhost: b.example.\nuser-agent: x/1\n\n",
                     {LookedUp("b.example"), UserAgent("x/1")}},
        TRequestCase{"IPv6LiteralGivesNoName", "GET / HTTP/1.1\r\nHost: [2001:db8::1]:8080\r\n\r\n", {}},
        TRequestCase{"AddressWithoutPortGivesNoName", "GET / HTTP/1.1\r\nHost: 198.18.1.1\r\n\r\n", {}},
        TRequestCase{"UnknownMethod", "BREW /pot HTTP/1.1\r\nHost: c.example\r\n\r\n", {}},
        TRequestCase{"LowerCaseMethod", "get / HTTP/1.1\r\nHost: c.example\r\n\r\n", {}},
        TRequestCase{"HTTP2Preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", {}},
        TRequestCase{"NoVersion", "GET /\r\nHost: c.example\r\n\r\n", {}},
        TRequestCase{
            "FieldsOfTheBodyAreNotRead", "POST / HTTP/1.1\r\nContent-Length: 20\r\n\r\nHost: d.example\r\n", {}}),
    [](const testing::TestParamInfo<TRequestCase> &info) { return std::string(info.param.Name); });

// The first bytes of a payload and whether the quick check must take them for the start of a
// request.
struct TLooksLikeCase {
  const char *Name;
  std::string Start;
  bool Request;
};

void PrintTo(const TLooksLikeCase &c, std::ostream *out) { *out << c.Name; }

class LooksLikeHTTPRequestTest : public testing::TestWithParam<TLooksLikeCase> {};

// Only a known upper-case method followed by a space passes; the method alone, a longer word, an
// empty buffer, a response line or a binary record fail.
TEST_P(LooksLikeHTTPRequestTest, KnowsAMethodAndItsSpace) {
  const std::vector<uint8_t> bytes(GetParam().Start.begin(), GetParam().Start.end());
  EXPECT_EQ(LooksLikeHTTPRequest(bytes.data(), bytes.size()), GetParam().Request);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, LooksLikeHTTPRequestTest,
    testing::Values(TLooksLikeCase{"Get", "GET / HTTP/1.1\r\n", true}, TLooksLikeCase{"Options", "OPTIONS ", true},
                    TLooksLikeCase{"Patch", "PATCH /x", true}, TLooksLikeCase{"MethodAlone", "GET", false},
                    TLooksLikeCase{"MethodWithoutSpace", "GETX /", false}, TLooksLikeCase{"Empty", "", false},
                    TLooksLikeCase{"Response", "HTTP/1.1 200 OK\r\n", false},
                    TLooksLikeCase{"TlsRecord", std::string("\x16\x03\x01\x00\x10\x01", 6), false}),
    [](const testing::TestParamInfo<TLooksLikeCase> &info) { return std::string(info.param.Name); });

}  // namespace
