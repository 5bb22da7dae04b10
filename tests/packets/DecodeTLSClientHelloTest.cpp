// TLS ClientHellos: the server name and the client fingerprint of whole
// hellos (expected texts and hashes computed by make_payloads.py), and what a
// hello cut by its segment or broken in its lengths still gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "packets/DecodeTLSClientHello.h"
#include "tests/packets/FindingTestSupport.h"
#include "tests/packets/fixtures/Payloads.h"

namespace {

// The server-name finding about the sender, with source "tls"; any field not named here is
// expected empty.
TExpected LookedUp(std::string name) { return TExpected("looked_up_name", {{"name", name}, {"source", "tls"}}); }
// The fingerprint finding, its texts taken from the fixtures; the order the fields are listed in
// does not matter, since Described sets them by name and writes them in the form's own order.
TExpected Client(std::string text, std::string fingerprint) {
  return TExpected("tls_client", {{"fingerprint", fingerprint}, {"text", text}});
}

class DecodeTLSClientHelloTest : public testing::TestWithParam<TDecodeCase> {};

TEST_P(DecodeTLSClientHelloTest, GivesServerNameAndFingerprint) {
  // Each side becomes one line per finding, so the lists compare whole and in order: the server
  // name has to come before the fingerprint, as the table lists them.
  EXPECT_EQ(Described(Decoded(DecodeTLSClientHello, *GetParam().Payload)), Described(GetParam().Findings));
}

// The cut and the broken hello still hold their whole server name and give it, but no fingerprint;
// a plain HTTP request gives no finding at all.
INSTANTIATE_TEST_SUITE_P(
    Payloads, DecodeTLSClientHelloTest,
    testing::Values(TDecodeCase{"Tls13WithGreaseAndServerName",
                                &payloads::TlsClientHello13,
                                {LookedUp("cloud.vendor-cloud.example"),
                                 Client(payloads::TlsClientHello13Text, payloads::TlsClientHello13Fingerprint)}},
                    TDecodeCase{"Tls12WithoutServerName",
                                &payloads::TlsClientHello12NoServerName,
                                {Client(payloads::TlsClientHello12NoServerNameText,
                                        payloads::TlsClientHello12NoServerNameFingerprint)}},
                    TDecodeCase{"Tls10WithoutExtensions",
                                &payloads::TlsClientHello10NoExtensions,
                                {Client(payloads::TlsClientHello10NoExtensionsText,
                                        payloads::TlsClientHello10NoExtensionsFingerprint)}},
                    TDecodeCase{"CutInItsExtensionsGivesTheServerNameOnly",
                                &payloads::TlsClientHello13CutInExtensions,
                                {LookedUp("cloud.vendor-cloud.example")}},
                    TDecodeCase{"ExtensionPastItsBlockGivesTheServerNameOnly",
                                &payloads::TlsExtensionLengthPastEnd,
                                {LookedUp("cloud.vendor-cloud.example")}},
                    TDecodeCase{"HttpRequestGivesNothing", &payloads::HttpGetWithHostAndAgent, {}}),
    CaseName);

// The hello of 1.3 with every byte of its record header and handshake
// header in place but its extensions cut before the server name.
TEST(DecodeTLSClientHelloOddTest, CutBeforeTheServerNameGivesNothing) {
  const std::vector<uint8_t> &hello = payloads::TlsClientHello13;
  // Spelled as the hello carries it, since the search below compares bytes exactly.
  const std::string name = "Cloud.Vendor-Cloud.example";
  // Offset of the name's first byte in the hello.
  const auto at = std::search(hello.begin(), hello.end(), name.begin(), name.end()) - hello.begin();
  // Every prefix from the empty one up to the one missing only the name's last byte, so the name
  // is never whole in any of them.
  for (long cut = 0; cut < at + static_cast<long>(name.size()); ++cut) {
    SCOPED_TRACE("cut to " + std::to_string(cut));
    EXPECT_TRUE(Decoded(DecodeTLSClientHello, std::vector<uint8_t>(hello.begin(), hello.begin() + cut)).empty());
  }
}

// A hello longer than its record continues in the next record: not whole
// here, even when the segment holds more bytes.
TEST(DecodeTLSClientHelloOddTest, AHelloLongerThanItsRecordHasNoFingerprint) {
  std::vector<uint8_t> hello = payloads::TlsClientHello13;
  // The record length sits big-endian in bytes 3 and 4; shrinking it by 100 makes the record end
  // 100 bytes before the handshake does, e.g. 512 becomes 412, written back as 0x01 and 0x9C.
  const size_t recordLength = (size_t{hello[3]} << 8 | hello[4]) - 100;
  hello[3] = static_cast<uint8_t>(recordLength >> 8);
  hello[4] = static_cast<uint8_t>(recordLength);
  // The name still comes out of the bytes at hand; only the fingerprint needs the hello whole
  // within its record.
  EXPECT_EQ(Described(Decoded(DecodeTLSClientHello, hello)), Described({LookedUp("cloud.vendor-cloud.example")}));
}

// A segment's first bytes and whether LooksLikeTLSClientHello is to accept them.
struct TLooksLikeCase {
  const char *Name;
  std::vector<uint8_t> Start;
  bool Hello;
};

void PrintTo(const TLooksLikeCase &c, std::ostream *out) { *out << c.Name; }

class LooksLikeTLSClientHelloTest : public testing::TestWithParam<TLooksLikeCase> {};

TEST_P(LooksLikeTLSClientHelloTest, KnowsARecordOfAClientHello) {
  EXPECT_EQ(LooksLikeTLSClientHello(GetParam().Start.data(), GetParam().Start.size()), GetParam().Hello);
}

// Byte 0 is the record type (0x16 handshake, 0x17 application data), bytes 1 and 2 the version
// with major 3 required, bytes 3 and 4 the length, byte 5 the handshake type (0x01 ClientHello,
// 0x02 ServerHello); five header bytes alone are refused.
INSTANTIATE_TEST_SUITE_P(Starts, LooksLikeTLSClientHelloTest,
                         testing::Values(TLooksLikeCase{"Tls10Record", {0x16, 0x03, 0x01, 0x02, 0x00, 0x01}, true},
                                         TLooksLikeCase{"Ssl30Record", {0x16, 0x03, 0x00, 0x00, 0x40, 0x01}, true},
                                         TLooksLikeCase{"ServerHello", {0x16, 0x03, 0x03, 0x00, 0x40, 0x02}, false},
                                         TLooksLikeCase{"ApplicationData", {0x17, 0x03, 0x03, 0x00, 0x40, 0x01}, false},
                                         TLooksLikeCase{"Ssl2Version", {0x16, 0x02, 0x00, 0x00, 0x40, 0x01}, false},
                                         TLooksLikeCase{"RecordHeaderAlone", {0x16, 0x03, 0x01, 0x02, 0x00}, false},
                                         TLooksLikeCase{"Empty", {}, false}),
                         [](const testing::TestParamInfo<TLooksLikeCase> &info) {
                           return std::string(info.param.Name);
                         });

TEST(MD5HexTest, MatchesTheKnownDigests) {
  EXPECT_EQ(MD5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");  // RFC 1321 A.5
  // Digests come out as 32 lowercase hex digits.
  EXPECT_EQ(MD5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
