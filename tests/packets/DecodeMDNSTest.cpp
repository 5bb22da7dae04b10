// mDNS and DNS-SD: the services, instances, hosts and model keys of real-
// world shaped answers, the services of queries, and messages whose names
// or lengths are broken.
#include <gtest/gtest.h>

#include "packets/DecodeMDNS.h"
#include "tests/packets/FindingTestSupport.h"
#include "tests/packets/fixtures/Payloads.h"

namespace {

TExpected Announce(std::string service, std::string instance, std::string host = "", std::string model = "",
                   std::string txt = "") {
  return TExpected("mdns", {{"role", "announce"},
                            {"service", service},
                            {"instance", instance},
                            {"host", host},
                            {"model", model},
                            {"txt", txt}});
}

TExpected Query(std::string service) { return TExpected("mdns", {{"role", "query"}, {"service", service}}); }

class DecodeMDNSTest : public testing::TestWithParam<TDecodeCase> {};

TEST_P(DecodeMDNSTest, GivesServicesInstancesHostsAndModels) {
  EXPECT_EQ(Described(Decoded(DecodeMDNS, *GetParam().Payload)), Described(GetParam().Findings));
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, DecodeMDNSTest,
    testing::Values(
        // The reverse PTR names no service; the TXT keys without value stay.
        TDecodeCase{"Chromecast",
                    &payloads::MdnsChromecastAnswer,
                    {Announce("_googlecast._tcp", "Chromecast-Ultra-5f2a", "5f2a9c0e-aaaa-bbbb", "md=Chromecast Ultra",
                              "id=5f2a9c0e; cd=A1B2C3; rm=; ve=05; ic=/setup/icon.png; fn=Living Room TV; "
                              "ca=201221; st=0; bs=FA8F; nf=1; rs=")}},
        TDecodeCase{"HomeKitWithServiceEnumeration",
                    &payloads::MdnsHomeKitAnswer,
                    {Announce("_hap._tcp", "Eve Energy 3A1F", "Eve-Energy-3A1F", "md=Eve Energy",
                              "c#=7; ff=2; id=A1:B2:C3:D4:E5:F6; s#=1; sf=0; ci=7; sh=Yx5a1w=="),
                     Announce("_hap._tcp", "")}},
        // ty is preferred to product, which comes first; the subtype PTR
        // names the same instance.
        TDecodeCase{"PrinterWithSeveralModelKeys",
                    &payloads::MdnsPrinterAnswer,
                    {Announce("_ipp._tcp", "Office Printer", "laserbox-400", "ty=LaserBox 400 Series",
                              "txtvers=1; product=(LaserBox 400); usb_MDL=LB400; note=2nd floor; room \\\"B\\\"; "
                              "TLS=1.2")}},
        // The host name question and the repeated service add nothing; the
        // known answer is not the querier's own.
        TDecodeCase{"Query",
                    &payloads::MdnsQuery,
                    {Query("_googlecast._tcp"), Query("_airplay._tcp"), Query("_services._dns-sd._udp")}},
        TDecodeCase{"HostOnly", &payloads::MdnsHostOnly, {Announce("", "", "thermostat-2")}},
        TDecodeCase{"CompressionLoopEndsTheWalk", &payloads::MdnsCompressionLoop, {Announce("_ipp._tcp", "First")}},
        TDecodeCase{"PointerPastTheEndLosesOneRecord",
                    &payloads::MdnsPointerPastEnd,
                    {Announce("_ipp._tcp", "First"), Announce("_ipp._tcp", "Third")}},
        TDecodeCase{
            "RecordLengthPastTheEndEndsTheWalk", &payloads::MdnsRecordLengthPastEnd, {Announce("_hap._tcp", "Lamp")}},
        // A unicast DNS message read as mDNS: a query for no service.
        TDecodeCase{"DnsQueryForNoService", &payloads::DnsQueryTwoQuestions, {}}),
    CaseName);

TEST(DecodeMDNSOddTest, NothingFromAMessageShorterThanItsHeader) {
  EXPECT_TRUE(Decoded(DecodeMDNS, {}).empty());
  EXPECT_TRUE(
      Decoded(DecodeMDNS, std::vector<uint8_t>(payloads::MdnsQuery.begin(), payloads::MdnsQuery.begin() + 11)).empty());
}

// A response naming many instances gives at most 16 findings.
TEST(DecodeMDNSOddTest, AResponseGivesAtMostSixteenFindings) {
  // Header: response, 40 answers; each a PTR from "_x._tcp.local" (written
  // once at offset 12, then pointed to) to "<n>._x._tcp.local".
  std::vector<uint8_t> message = {0, 0, 0x84, 0, 0, 0, 0, 40, 0, 0, 0, 0};
  const std::vector<uint8_t> service = {2, '_', 'x', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0};
  for (int index = 0; index < 40; ++index) {
    if (index == 0)
      message.insert(message.end(), service.begin(), service.end());
    else
      message.insert(message.end(), {0xC0, 12});
    const uint8_t label = static_cast<uint8_t>('A' + index);
    message.insert(message.end(), {0, 12, 0, 1, 0, 0, 0, 120, 0, 4, 1, label, 0xC0, 12});
  }
  TFrameFindings findings = Decoded(DecodeMDNS, message);
  ASSERT_EQ(findings.size(), 16u);
  EXPECT_EQ(findings[15].Evidence.Get("instance"), "P");
}

}  // namespace
