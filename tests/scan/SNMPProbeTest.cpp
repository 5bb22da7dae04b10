// The SNMP probe against a scripted version-1 agent on loopback: what it asks,
// what it keeps of the answer, and that a silent agent or a wrong community
// ends the probe with an empty value within its bounds.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "scan/ScanResult.h"
#include "scan/ScanSNMP.h"
#include "scan/ScanThread.h"
#include "tests/common/LoopbackSocket.h"

namespace {

const TIPAddress Loopback("127.0.0.1");
const std::string SysDescr = "1.3.6.1.2.1.1.1.0";

// BER: one tag-length-value with the definite length in short or long form.
std::string TLV(uint8_t tag, const std::string &value) {
  std::string out(1, static_cast<char>(tag));
  const size_t length = value.size();
  if (length < 0x80) {
    out += static_cast<char>(length);
  } else {
    out += static_cast<char>(0x82);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
  }
  return out + value;
}

// Reads one TLV at position of bytes; false when it does not fit.
bool ReadTLV(const std::string &bytes, size_t &position, uint8_t &tag, std::string &value) {
  if (position + 2 > bytes.size())
    return false;
  tag = static_cast<uint8_t>(bytes[position]);
  size_t length = static_cast<uint8_t>(bytes[position + 1]);
  position += 2;
  if (length & 0x80) {
    const size_t octets = length & 0x7F;
    if (octets > 2 || position + octets > bytes.size())
      return false;
    length = 0;
    for (size_t i = 0; i < octets; ++i)
      length = (length << 8) | static_cast<uint8_t>(bytes[position++]);
  }
  if (position + length > bytes.size())
    return false;
  value = bytes.substr(position, length);
  position += length;
  return true;
}

// What the agent saw of one GET request.
struct TGetRequest {
  int Version = -1;
  std::string Community;
  std::string RequestId;  // the INTEGER's content octets, echoed back
  std::string Name;       // the OID's content octets
};

bool ParseGet(const std::string &datagram, TGetRequest &request) {
  size_t position = 0;
  uint8_t tag;
  std::string message, field, pdu, bindings, binding;
  if (!ReadTLV(datagram, position, tag, message) || tag != 0x30)
    return false;
  position = 0;
  if (!ReadTLV(message, position, tag, field) || tag != 0x02 || field.size() != 1)
    return false;
  request.Version = field[0];
  if (!ReadTLV(message, position, tag, request.Community) || tag != 0x04)
    return false;
  if (!ReadTLV(message, position, tag, pdu) || tag != 0xA0)
    return false;
  position = 0;
  if (!ReadTLV(pdu, position, tag, request.RequestId) || !ReadTLV(pdu, position, tag, field) ||
      !ReadTLV(pdu, position, tag, field) || !ReadTLV(pdu, position, tag, bindings))
    return false;
  position = 0;
  if (!ReadTLV(bindings, position, tag, binding))
    return false;
  position = 0;
  return ReadTLV(binding, position, tag, request.Name) && tag == 0x06;
}

// An SNMPv1 GetResponse to request carrying value (a whole TLV) for the
// requested name, with the error status given.
std::string Response(const TGetRequest &request, const std::string &value, uint8_t errorStatus = 0) {
  const std::string binding = TLV(0x30, TLV(0x06, request.Name) + value);
  const std::string pdu = TLV(0x02, request.RequestId) + TLV(0x02, std::string(1, static_cast<char>(errorStatus))) +
                          TLV(0x02, std::string(1, '\0')) + TLV(0x30, binding);
  return TLV(0x30, TLV(0x02, std::string(1, '\0')) + TLV(0x04, request.Community) + TLV(0xA2, pdu));
}

// A version-1 agent on a free port of 127.0.0.1 that answers every GET for
// its community with one value; other communities get no answer, as a real
// version-1 agent does.
class TScriptedAgent {
 public:
  TScriptedAgent(std::string community, std::string value, uint8_t errorStatus = 0)
      : Community(std::move(community)), Value(std::move(value)), ErrorStatus(errorStatus) {
    uint16_t port = 0;
    Socket = BindLoopback(SOCK_DGRAM, port);
    EXPECT_GE(Socket, 0);
    Port = port;
    Thread = std::thread([this] { Serve(); });
  }
  ~TScriptedAgent() {
    Stop.store(true);
    Thread.join();
    close(Socket);
  }

  int Port = 0;
  std::atomic<int> Requests{0};
  TGetRequest Last;  // read after the probe returned

 private:
  void Serve() {
    struct pollfd readable = {Socket, POLLIN, 0};
    // Bounded: at most 20 s, or until the test is done.
    for (int round = 0; round < 200 && !Stop.load(); ++round) {
      if (poll(&readable, 1, 100) <= 0)
        continue;
      char buffer[4096];
      struct sockaddr_in peer = {};
      socklen_t peerLength = sizeof peer;
      const ssize_t count =
          recvfrom(Socket, buffer, sizeof buffer, 0, reinterpret_cast<struct sockaddr *>(&peer), &peerLength);
      TGetRequest request;
      if (count <= 0 || !ParseGet(std::string(buffer, static_cast<size_t>(count)), request))
        continue;
      Last = request;
      ++Requests;
      if (request.Community != Community)
        continue;
      const std::string answer = Response(request, Value, ErrorStatus);
      sendto(Socket, answer.data(), answer.size(), 0, reinterpret_cast<struct sockaddr *>(&peer), peerLength);
    }
  }

  std::string Community;
  std::string Value;
  uint8_t ErrorStatus;
  int Socket = -1;
  std::atomic<bool> Stop{false};
  std::thread Thread;
};

// The content octets of 1.3.6.1.2.1.1.1.0.
const std::string SysDescrName("\x2B\x06\x01\x02\x01\x01\x01\x00", 8);

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct TAnswerCase {
  const char *Name;
  std::string Value;  // the whole value TLV the agent answers with
  uint8_t ErrorStatus;
  std::string Expected;  // raw value the probe keeps
};

class SNMPProbeAnswer : public ::testing::TestWithParam<TAnswerCase> {};

TEST_P(SNMPProbeAnswer, KeepsThePrintableValue) {
  const TAnswerCase &answer = GetParam();
  TScriptedAgent agent("public", answer.Value, answer.ErrorStatus);
  EXPECT_EQ(TScanSNMP::Get(Loopback, agent.Port, SysDescr, "public"), answer.Expected);
  EXPECT_EQ(agent.Last.Version, 0) << "version 1";
  EXPECT_EQ(agent.Last.Community, "public");
  EXPECT_EQ(agent.Last.Name, SysDescrName);
}

const std::string LongText(3000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Values, SNMPProbeAnswer,
    ::testing::Values(
        TAnswerCase{"OctetString", TLV(0x04, "Cisco IOS Software, C2960"), 0, "Cisco IOS Software, C2960"},
        TAnswerCase{"BinaryOctetString", TLV(0x04, std::string("a\0b\n", 4)), 0, std::string("a\0b\n", 4)},
        TAnswerCase{"OverlongOctetStringIsCapped", TLV(0x04, LongText), 0,
                    LongText.substr(0, TScanSNMP::MaxValueLength)},
        TAnswerCase{"IntegerPrintedAsNumber", TLV(0x02, "\x2A"), 0, "42"},
        TAnswerCase{"ObjectIdentifierPrintedNumerically", TLV(0x06, "\x2B\x06\x01\x04\x01\x09"), 0, ".1.3.6.1.4.1.9"},
        TAnswerCase{"NoSuchNameErrorIsEmpty", TLV(0x05, ""), 2, ""}),
    [](const ::testing::TestParamInfo<TAnswerCase> &info) { return std::string(info.param.Name); });

TEST(SNMPProbe, RunReturnsTheValueEscapedAsAProbeResult) {
  TScriptedAgent agent("public", TLV(0x04, std::string("Linux\tnas\x01\"", 11)));
  TScanSNMP probe(Loopback, SysDescr, {"public"});
  probe.SetAgentPort(agent.Port);
  TScanRequestQueue requests;
  TScanThread thread(&requests);
  std::unique_ptr<TScanResult> result(probe.Run(&thread));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetType(), RESULT_PROBE);
  EXPECT_EQ(result->GetAddress().ToString(), "127.0.0.1");
  EXPECT_EQ(result->GetText(), "Linux\\tnas\\x01\\\"");
  EXPECT_STREQ(probe.GetName(), "SCAN_SNMP");
  EXPECT_EQ(probe.GetType(), SCAN_SNMP);
  EXPECT_EQ(probe.GetDescription(), "Sending SNMP probe to 127.0.0.1");
}

TEST(SNMPProbe, WrongCommunityIsRetriedThenGivesEmptyWithinItsBound) {
  TScriptedAgent agent("kvswitch", TLV(0x04, "secret"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TScanSNMP::Get(Loopback, agent.Port, SysDescr, "public"), "");
  const double seconds = SecondsSince(start);
  const double bound = (TScanSNMP::Retries + 1) * TScanSNMP::TryTimeoutMs / 1000.0;
  EXPECT_GE(seconds, bound - 0.2);
  EXPECT_LT(seconds, bound + 2.0);
  EXPECT_EQ(agent.Requests.load(), TScanSNMP::Retries + 1) << "one try and its retries";
}

// The switch files may name communities of their own: the probe asks with
// each in turn and keeps the first answer, so an agent that knows only the
// second one still answers, and one that knows the first is asked once.
TEST(SNMPProbe, CommunitiesAreTriedInTurnUntilOneAnswers) {
  TScriptedAgent secondOnly("kvswitch", TLV(0x04, "Cisco IOS Software, C2960"));
  TScanSNMP second(Loopback, SysDescr, {"public", "kvswitch", "third"});
  second.SetAgentPort(secondOnly.Port);
  std::unique_ptr<TScanResult> answer(second.Run(nullptr));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->GetText(), "Cisco IOS Software, C2960");
  EXPECT_EQ(secondOnly.Requests.load(), TScanSNMP::Retries + 2) << "public tried and retried, then kvswitch once";
  EXPECT_EQ(secondOnly.Last.Community, "kvswitch");

  TScriptedAgent firstKnown("public", TLV(0x04, "Linux nas"));
  TScanSNMP first(Loopback, SysDescr, {"public", "kvswitch"});
  first.SetAgentPort(firstKnown.Port);
  std::unique_ptr<TScanResult> quick(first.Run(nullptr));
  EXPECT_EQ(quick->GetText(), "Linux nas");
  EXPECT_EQ(firstKnown.Requests.load(), 1);
}

TEST(SNMPProbe, MalformedOIDSendsNothing) {
  TScriptedAgent agent("public", TLV(0x04, "x"));
  for (const char *oid : {"", "1", "1.3.6.x", "1.3..6", "1.3.6.", "1.3.99999999999"})
    EXPECT_EQ(TScanSNMP::Get(Loopback, agent.Port, oid, "public"), "") << oid;
  EXPECT_EQ(agent.Requests.load(), 0);
}

}  // namespace
