// Every prefix of every fixture, as a capture with that snapshot length would
// deliver it, goes through the decoder and both readers; every prefix of
// every payload fixture goes through every decoder of announced evidence.
// Each prefix is its own exact-size allocation, so under ASan any read past
// the captured bytes fails the test.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "packets/DecodeDNSQuery.h"
#include "packets/DecodeHTTPRequest.h"
#include "packets/DecodeLLDP.h"
#include "packets/DecodeMDNS.h"
#include "packets/DecodeSSDP.h"
#include "packets/DecodeTLSClientHello.h"
#include "packets/FrameDecoders.h"
#include "packets/ScanCDP.h"
#include "packets/ScanDHCP.h"
#include "tests/packets/FindingTestSupport.h"
#include "tests/packets/PacketFactory.h"
#include "tests/packets/fixtures/Frames.h"
#include "tests/packets/fixtures/Payloads.h"

namespace {

const std::pair<const char *, const std::vector<uint8_t> *> Fixtures[] = {
    {"ArpRequest", &frames::ArpRequest},
    {"TcpSynAck", &frames::TcpSynAck},
    {"TcpDataWithOptions", &frames::TcpDataWithOptions},
    {"UdpDns", &frames::UdpDns},
    {"IcmpPortUnreachable", &frames::IcmpPortUnreachable},
    {"IcmpPortUnreachableQuotedOptions", &frames::IcmpPortUnreachableQuotedOptions},
    {"IcmpProtocolUnreachable", &frames::IcmpProtocolUnreachable},
    {"IcmpEchoRequest", &frames::IcmpEchoRequest},
    {"DhcpDiscoverLaptop", &frames::DhcpDiscoverLaptop},
    {"DhcpRequestWithClientIP", &frames::DhcpRequestWithClientIP},
    {"DhcpServerReplyToPort67", &frames::DhcpServerReplyToPort67},
    {"BootpRequest", &frames::BootpRequest},
    {"DhcpOptionOverrun", &frames::DhcpOptionOverrun},
    {"CdpSwitch", &frames::CdpSwitch},
    {"CdpCapabilitiesHigh", &frames::CdpCapabilitiesHigh},
    {"CdpNonIPThenIPv4", &frames::CdpNonIPThenIPv4},
    {"CdpVersion1", &frames::CdpVersion1},
    {"CdpWrongSnapProtocol", &frames::CdpWrongSnapProtocol},
};

// Decodes one prefix; false when it was refused as too short.
bool DecodeAndRead(const std::vector<uint8_t> &prefix, size_t wireLength) {
  // A fresh heap buffer of exactly the prefix's size, so ASan sees its end.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(prefix.size(), 1)]);
  std::copy(prefix.begin(), prefix.end(), exact.get());
  struct pcap_pkthdr header = CaptureHeader(prefix.size(), wireLength);
  try {
    const TPacket packet = TFrameDecoders::DecodeFrame(&header, exact.get());
    TDHCPRequest request;
    ReadDHCPRequest(packet, request);
    ScanCDP(packet);
    return true;
  } catch (const std::runtime_error &error) {
    EXPECT_STREQ(error.what(), "packet is too short to contain an ethernet frame");
    return false;
  }
}

TEST(TruncationSweepTest, EveryPrefixOfEveryFixtureDecodesWithinItsBytes) {
  for (const auto &[name, frame] : Fixtures) {
    for (size_t length = 0; length <= frame->size(); ++length) {
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length));
      EXPECT_EQ(DecodeAndRead(Prefix(*frame, length), frame->size()), length >= TPacket::EthernetHeaderLength);
    }
  }
}

// Truncating a well-formed frame can only lose information: a field the
// prefix decodes is the field the whole frame decodes, or its initial value.
TEST(TruncationSweepTest, APrefixNeverInventsFields) {
  for (const auto &[name, frame] : Fixtures) {
    auto whole = MakePacket(*frame);
    for (size_t length = TPacket::EthernetHeaderLength; length <= frame->size(); ++length) {
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(length));
      auto cut = MakePacket(Prefix(*frame, length));
      EXPECT_EQ(cut->GetEtherType(), whole->GetEtherType());
      if (cut->GetSourcePort() != 0) {
        EXPECT_EQ(cut->GetSourcePort(), whole->GetSourcePort());
      }
      if (cut->GetDestPort() != 0) {
        EXPECT_EQ(cut->GetDestPort(), whole->GetDestPort());
      }
      if (cut->GetCDPBody() != nullptr) {
        EXPECT_EQ(cut->GetCDPBodyOffset(), whole->GetCDPBodyOffset());
      }
      if (cut->GetSourceIP().IsSet()) {
        EXPECT_EQ(cut->GetSourceIP(), whole->GetSourceIP());
      }
    }
  }
}

// ---- The decoders of announced evidence, over payloads ----

const std::pair<const char *, const std::vector<uint8_t> *> Payloads[] = {
    {"LldpSwitch", &payloads::LldpSwitch},
    {"LldpIpPhone", &payloads::LldpIpPhone},
    {"LldpAccessPointNoManagement", &payloads::LldpAccessPointNoManagement},
    {"LldpZeroLengthTLVs", &payloads::LldpZeroLengthTLVs},
    {"LldpTLVPastEnd", &payloads::LldpTLVPastEnd},
    {"LldpNoEndTLV", &payloads::LldpNoEndTLV},
    {"MdnsChromecastAnswer", &payloads::MdnsChromecastAnswer},
    {"MdnsHomeKitAnswer", &payloads::MdnsHomeKitAnswer},
    {"MdnsPrinterAnswer", &payloads::MdnsPrinterAnswer},
    {"MdnsQuery", &payloads::MdnsQuery},
    {"MdnsHostOnly", &payloads::MdnsHostOnly},
    {"MdnsCompressionLoop", &payloads::MdnsCompressionLoop},
    {"MdnsPointerPastEnd", &payloads::MdnsPointerPastEnd},
    {"MdnsRecordLengthPastEnd", &payloads::MdnsRecordLengthPastEnd},
    {"DnsQueryTwoQuestions", &payloads::DnsQueryTwoQuestions},
    {"DnsQueryOwnTrees", &payloads::DnsQueryOwnTrees},
    {"DnsResponse", &payloads::DnsResponse},
    {"DnsQueryLongName", &payloads::DnsQueryLongName},
    {"DnsQueryCompressionLoop", &payloads::DnsQueryCompressionLoop},
    {"SsdpHueNotify", &payloads::SsdpHueNotify},
    {"SsdpBelkinResponse", &payloads::SsdpBelkinResponse},
    {"SsdpMSearch", &payloads::SsdpMSearch},
    {"SsdpNotFound", &payloads::SsdpNotFound},
    {"HttpGetWithHostAndAgent", &payloads::HttpGetWithHostAndAgent},
    {"HttpPostToAddress", &payloads::HttpPostToAddress},
    {"TlsClientHello13", &payloads::TlsClientHello13},
    {"TlsClientHello12NoServerName", &payloads::TlsClientHello12NoServerName},
    {"TlsClientHello10NoExtensions", &payloads::TlsClientHello10NoExtensions},
    {"TlsClientHello13CutInExtensions", &payloads::TlsClientHello13CutInExtensions},
    {"TlsExtensionLengthPastEnd", &payloads::TlsExtensionLengthPastEnd},
};

void DecodeLLDPFromSource(const uint8_t *bytes, size_t length, TFrameFindings &out) {
  DecodeLLDP(bytes, length, TMacAddress("02:6b:76:01:01:99"), out);
}

void LooksLikeThenDecodeHTTP(const uint8_t *bytes, size_t length, TFrameFindings &out) {
  LooksLikeHTTPRequest(bytes, length);
  DecodeHTTPRequest(bytes, length, out);
}

void LooksLikeThenDecodeTLS(const uint8_t *bytes, size_t length, TFrameFindings &out) {
  LooksLikeTLSClientHello(bytes, length);
  DecodeTLSClientHello(bytes, length, out);
}

const std::pair<const char *, TDecoder> Decoders[] = {
    {"lldp", DecodeLLDPFromSource},
    {"mdns", DecodeMDNS},
    {"ssdp", DecodeSSDP},
    {"dns", DecodeDNSQuery},
    {"http", LooksLikeThenDecodeHTTP},
    {"tls", LooksLikeThenDecodeTLS},
};

// The findings of one prefix, decoded from an allocation of exactly its size.
TFrameFindings DecodedExactly(TDecoder decode, const std::vector<uint8_t> &payload, size_t length) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(length, 1)]);
  std::copy(payload.begin(), payload.begin() + static_cast<long>(length), exact.get());
  TFrameFindings findings;
  decode(length == 0 ? nullptr : exact.get(), length, findings);
  return findings;
}

// Every field text of an announced-evidence form is escaped: printable
// ASCII only, whatever the bytes were.
void ExpectEscaped(const TFrameFindings &findings) {
  for (const TFrameFinding &finding : findings)
    for (const std::string &text : finding.Evidence.GetTexts())
      for (const char c : text)
        ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << Described(finding);
}

TEST(TruncationSweepTest, EveryPrefixOfEveryPayloadDecodesWithinItsBytes) {
  for (const auto &[decoderName, decode] : Decoders) {
    for (const auto &[name, payload] : Payloads) {
      for (size_t length = 0; length <= payload->size(); ++length) {
        SCOPED_TRACE(std::string(decoderName) + " on " + name + " cut to " + std::to_string(length));
        ExpectEscaped(DecodedExactly(decode, *payload, length));
      }
    }
  }
}

// A field of the whole payload's finding that a cut may still change: the
// TXT key taken as model (and so the other TXT strings) depends on which
// strings were captured.
bool MayChangeWhenCut(const TEvidenceRecord &record, size_t field) {
  const std::string_view name = record.GetForm().Fields[field].Name;
  return record.GetForm().Name == "mdns" && (name == "model" || name == "txt");
}

// prefix could be whole's finding with some fields not yet read.
bool IsPartOf(const TEvidenceRecord &prefix, const TEvidenceRecord &whole) {
  if (&prefix.GetForm() != &whole.GetForm())
    return false;
  for (size_t field = 0; field < prefix.GetTexts().size(); ++field) {
    const std::string &text = prefix.GetTexts()[field];
    if (!text.empty() && text != whole.GetTexts()[field] && !MayChangeWhenCut(prefix, field))
      return false;
  }
  return true;
}

// Cutting a payload can only lose findings and fields: every finding of a
// prefix is a finding of the whole payload, or one with fewer fields.
TEST(TruncationSweepTest, APrefixOfAPayloadNeverInventsEvidence) {
  for (const auto &[decoderName, decode] : Decoders) {
    for (const auto &[name, payload] : Payloads) {
      const TFrameFindings whole = DecodedExactly(decode, *payload, payload->size());
      for (size_t length = 0; length < payload->size(); ++length) {
        SCOPED_TRACE(std::string(decoderName) + " on " + name + " cut to " + std::to_string(length));
        for (const TFrameFinding &finding : DecodedExactly(decode, *payload, length)) {
          bool found = false;
          for (const TFrameFinding &wholeFinding : whole)
            found = found || IsPartOf(finding.Evidence, wholeFinding.Evidence);
          EXPECT_TRUE(found) << Described(finding);
        }
      }
    }
  }
}

}  // namespace
