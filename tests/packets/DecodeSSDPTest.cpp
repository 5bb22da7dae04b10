// SSDP: announcements, answers and searches of real-world shape, and the
// start lines and header forms that are or are not read.
#include <gtest/gtest.h>

#include <string>

#include "packets/DecodeSSDP.h"
#include "tests/packets/FindingTestSupport.h"
#include "tests/packets/fixtures/Payloads.h"

namespace {

// A NOTIFY gives the role notify, an M-SEARCH search and a successful answer response.
class DecodeSSDPTest : public testing::TestWithParam<TDecodeCase> {};

TEST_P(DecodeSSDPTest, GivesRoleServerTargetUsnAndLocation) {
  EXPECT_EQ(Described(Decoded(DecodeSSDP, *GetParam().Payload)), Described(GetParam().Findings));
}

// An M-SEARCH's User-Agent gives its own http_user_agent finding after the ssdp one; an error
// answer or a plain HTTP request gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Payloads, DecodeSSDPTest,
    testing::Values(
        TDecodeCase{"HueNotify",
                    &payloads::SsdpHueNotify,
                    {TExpected("ssdp", {{"role", "notify"},
                                        {"server", "Linux/3.14.0 UPnP/1.0 IpBridge/1.26.0"},
                                        {"target", "upnp:rootdevice"},
                                        {"usn", "uuid:2f402f80-da50-11e1-9b23-001788255acc::upnp:rootdevice"},
                                        {"location", "http://198.18.1.60:80/description.xml"}})}},
        TDecodeCase{"BelkinResponse",
                    &payloads::SsdpBelkinResponse,
                    {TExpected("ssdp", {{"role", "response"},
                                        {"server", "Unspecified, UPnP/1.0, Unspecified"},
                                        {"target", "urn:Belkin:device:controllee:1"},
                                        {"usn", "uuid:Socket-1_0-221517K0101769::urn:Belkin:device:controllee:1"},
                                        {"location", "http://198.18.1.61:49153/setup.xml"}})}},
        TDecodeCase{"MSearchWithUserAgent",
                    &payloads::SsdpMSearch,
                    {TExpected("ssdp", {{"role", "search"}, {"target", "urn:dial-multiscreen-org:service:dial:1"}}),
                     TExpected("http_user_agent", {{"value", "Chromium/114.0 Linux"}})}},
        TDecodeCase{"ErrorAnswerGivesNothing", &payloads::SsdpNotFound, {}},
        TDecodeCase{"HttpRequestGivesNothing", &payloads::HttpGetWithHostAndAgent, {}}),
    CaseName);

// A message written as text with the findings it must give, so cut and odd forms are easy to
// spell.
struct TMessageCase {
  const char *Name;
  std::string Message;
  std::vector<TExpected> Findings;
};

void PrintTo(const TMessageCase &c, std::ostream *out) { *out << c.Name; }

class SSDPMessageTest : public testing::TestWithParam<TMessageCase> {};

TEST_P(SSDPMessageTest, ReadsOnlyWhatIsWhole) {
  const std::vector<uint8_t> bytes(GetParam().Message.begin(), GetParam().Message.end());
  EXPECT_EQ(Described(Decoded(DecodeSSDP, bytes)), Described(GetParam().Findings));
}

// A notify finding with its target; the server is empty when the message has none.
TExpected Notify(std::string target, std::string server = "") {
  return TExpected("ssdp", {{"role", "notify"}, {"target", target}, {"server", server}});
}

// An empty line ends the fields; a field name matches in any case, its first occurrence counts,
// and spaces and tabs are trimmed; control bytes and quotes come escaped; only an upper-case
// NOTIFY for the target * is read, and its User-Agent is not taken.
INSTANTIATE_TEST_SUITE_P(
    Messages, SSDPMessageTest,
    testing::Values(
        // The last line has no line end: it may have been cut, so it is not read.
        TMessageCase{"LastLineWithoutEndIsNotRead",
                     "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\nSERVER: Linux/4.9 UPnP/1.0 Cam",
                     {Notify("upnp:rootdevice")}},
        TMessageCase{"StartLineWithoutEndGivesNothing", "NOTIFY * HTTP/1.1", {}},
        TMessageCase{
            "FieldsAfterTheEmptyLineAreNotRead", "NOTIFY * HTTP/1.1\r\nNT: a\r\n\r\nSERVER: body\r\n", {Notify("a")}},
        TMessageCase{"FirstFieldOfANameCountsSpacesTrimmed",
                     "NOTIFY * HTTP/1.1\r\nnt:\t  first  \r\nNT: second\r\nServer:x\r\n",
                     {Notify("first", "x")}},
        TMessageCase{"ControlBytesAreEscaped", "NOTIFY * HTTP/1.1\r\nNT: a\x01\"b\r\n", {Notify("a\\x01\\\"b")}},
        TMessageCase{"NoKnownFieldGivesNothing", "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n\r\n", {}},
        TMessageCase{"LowerCaseMethodIsNotSSDP", "notify * HTTP/1.1\r\nNT: a\r\n\r\n", {}},
        TMessageCase{"OtherMethodIsNotRead", "SUBSCRIBE * HTTP/1.1\r\nNT: a\r\n\r\n", {}},
        TMessageCase{"NotifyOfAnotherTarget", "NOTIFY /x HTTP/1.1\r\nNT: a\r\n\r\n", {}},
        TMessageCase{
            "UserAgentOfANotifyIsNotTaken", "NOTIFY * HTTP/1.1\r\nNT: a\r\nUSER-AGENT: b\r\n\r\n", {Notify("a")}},
        TMessageCase{"ResponseOfHttp10",
                     "HTTP/1.0 200 OK\r\nST: ssdp:all\r\n\r\n",
                     {TExpected("ssdp", {{"role", "response"}, {"target", "ssdp:all"}})}}),
    [](const testing::TestParamInfo<TMessageCase> &info) { return std::string(info.param.Name); });

// The 64 filler fields use up the bound, so NT as the 65th is never read, and with no known field
// there is no finding.
TEST(SSDPMessageBoundTest, FieldsBeyondTheSixtyFourthAreNotRead) {
  std::string message = "NOTIFY * HTTP/1.1\r\n";
  for (int index = 0; index < 64; ++index)
    message += "X-" + std::to_string(index) + ": filler\r\n";
  message += "NT: too late\r\n\r\n";
  const std::vector<uint8_t> bytes(message.begin(), message.end());
  EXPECT_TRUE(Decoded(DecodeSSDP, bytes).empty());
}

}  // namespace
