// Attacks on the service from one client on its network, each followed by a
// good request that must be answered within a second; memory figures (peak
// and current resident size of this process, which runs the service) are
// printed and bounded.
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <thread>

#include "tests/common/SanitizerBuild.h"
#include "SoapServerFixture.h"

using namespace soap_server_test;

namespace {

// VmHWM (peak) or VmRSS (current) of this process, in KiB.
long MemoryKiB(const std::string &field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field + ":"))
      return std::stol(line.substr(field.size() + 1));
  return -1;
}

// The bytes of `text` in gzip form.
std::string Gzip(const std::string &text) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef *>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A connection to the service kept open by the test: idle, or with part of a
// request sent.
class THeldConnection {
 public:
  // `source`: the loopback address to connect from (127.0.0.x), else any.
  explicit THeldConnection(int port, const std::string &bytes = "", const char *source = nullptr)
      : Fd(socket(AF_INET, SOCK_STREAM, 0)) {
    if (source) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, source, &local.sin_addr);
      bind(Fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    Connected = connect(Fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (Connected && !bytes.empty())
      send(Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  ~THeldConnection() { close(Fd); }
  THeldConnection(const THeldConnection &) = delete;
  THeldConnection &operator=(const THeldConnection &) = delete;
  // Whether the service closed it (waits at most `wait`).
  bool ClosedByPeer(std::chrono::milliseconds wait) const {
    pollfd p{Fd, POLLIN, 0};
    char byte;
    return poll(&p, 1, static_cast<int>(wait.count())) == 1 && recv(Fd, &byte, 1, MSG_PEEK) <= 0;
  }

  int Fd;
  bool Connected = false;
};

class ServiceAttackTest : public SoapServerTest {
 protected:
  void SetUp() override {
    PeakBefore = MemoryKiB("VmHWM");
    ResidentBefore = MemoryKiB("VmRSS");
  }
  // The good request after an attack: answered, and within a second.
  void ExpectPromptAnswer() {
    const auto start = Clock::now();
    ExpectServing();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::printf("  good request answered in %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_LT(took, std::chrono::seconds(1));
  }
  // Growth of the peak and of the resident size since the test began; the
  // bound is that of a plain build.
  void ExpectMemoryBelow(long kib) {
    kib *= kv_test::kSanitizerMemoryFactor;
    const long peak = MemoryKiB("VmHWM") - PeakBefore;
    const long resident = MemoryKiB("VmRSS") - ResidentBefore;
    std::printf("  peak memory +%ld KiB, resident +%ld KiB\n", peak, resident);
    EXPECT_LT(peak, kib);
    EXPECT_LT(resident, kib);
  }

  long PeakBefore = 0;
  long ResidentBefore = 0;
};

TEST_F(ServiceAttackTest, LongSshBannerIsMatchedWithoutRecursion) {
  StartServer();
  // "SSH-" and a run of digits overflowed the stack of the recursive
  // matcher that cut the version prefix off: the whole service died.
  for (const size_t digits : {30000u, 200000u}) {
    TClient client(Url());
    const auto answer =
        client.Classify(TEvidence({{"probe",
                                    {{"technique", "tcp"}, {"port", "22"}, {"request_label", "ssh"}},
                                    {{"response", "SSH-" + std::string(digits, '1') + "-OpenSSH_8.4"}}}}));
    EXPECT_EQ(client.LastError, SOAP_OK) << digits << " digits: " << client.FaultString();
    ExpectPromptAnswer();
  }
  ExpectMemoryBelow(64 * 1024);
}

TEST_F(ServiceAttackTest, ReferencesToOneBigTextAreNotMultiplied) {
  StartServer();
  // A 200 KB text and 2,000 items referring to it: 400 MB once copied per
  // reference; refused once the copies pass the message limit.
  const std::string big(200 * 1024, 'x');
  std::string items;
  for (int i = 0; i < 100; ++i)
    items +=
        "<item><Characteristic>dns_name</Characteristic><Values xsi:type=\"SOAP-ENC:Array\" "
        "SOAP-ENC:arrayType=\"kv:Map[20]\">" +
        [] {
          std::string pairs;
          for (int k = 0; k < 20; ++k)
            pairs += "<item><Key>value</Key><Value href=\"#big\"/></item>";
          return pairs;
        }() +
        "</Values></item>";
  const std::string request = HttpPost(Envelope(
      "<kv:ClassifyDevice><Evidence xsi:type=\"SOAP-ENC:Array\" "
      "SOAP-ENC:arrayType=\"kv:CharacteristicValue[100]\">" +
      items + "</Evidence></kv:ClassifyDevice><multiRef id=\"big\" xsi:type=\"xsd:string\">" + big + "</multiRef>"));
  std::printf("  request of %zu bytes\n", request.size());
  const std::string reply = RawExchange(GetPort(), request, std::chrono::seconds(20));
  EXPECT_NE(reply.find("referred to more than once"), std::string::npos) << reply.substr(0, 600);
  ExpectPromptAnswer();
  ExpectMemoryBelow(64 * 1024);
}

TEST_F(ServiceAttackTest, RequestOverItsCpuBudgetGetsAFault) {
  TSoapServerSettings settings;
  settings.RequestCpuMilliseconds = 20;  // this request needs far more with any rules
  StartServer(settings);
  // 400 answers of 600 header lines each: every line is tried against the
  // rules, seconds of CPU time without a budget.
  std::string response = "HTTP/1.1 200 OK\\r\\n";
  for (int i = 0; i < 600; ++i)
    response += "Server: a" + std::to_string(i % 10) + "\\r\\n";
  TEvidence evidence;
  for (int i = 0; i < 400; ++i)
    evidence.Add({"probe",
                  {{"technique", "tcp"}, {"port", std::to_string(i)}, {"request_label", "http_get"}},
                  {{"response", response}}});
  TClient client(Url());
  const auto start = Clock::now();
  client.Classify(evidence);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::printf("  %zu header lines answered in %lld ms\n", size_t{400 * 600}, static_cast<long long>(took.count()));
  EXPECT_EQ(client.LastError, SOAP_CLI_FAULT);
  EXPECT_NE(client.FaultString().find("CPU time budget"), std::string::npos) << client.FaultString();
  EXPECT_LT(took, std::chrono::seconds(5));
  ExpectPromptAnswer();
}

}  // namespace

namespace {

TEST_F(ServiceAttackTest, XmlThatGsoapWouldBendIsRefused) {
  StartServer();
  const std::string open =
      "<Evidence xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"kv:CharacteristicValue[1]\">"
      "<item><Characteristic>dns_name</Characteristic><Values xsi:type=\"SOAP-ENC:Array\" "
      "SOAP-ENC:arrayType=\"kv:Map[2]\"><item><Key>value</Key>";
  const std::string close = "</item></Values></item></Evidence>";
  const std::pair<std::string, const char *> cases[] = {
      {open + "<Value>box</Key>" + close, "End tag </Key> does not match <Value>"},
      {open + "<Value>a&bogus;b</Value>" + close, "Unknown entity &bogus;"},
      {open + "<Value href=\"#t\"/></item><item><Key>value</Key><Value href=\"#t\"/>" + close,
       "referred to more than once"},
      {open + "<Value>a</Value>" + close +
           "</kv:ClassifyDevice><multiRef id=\"t\">a</multiRef><multiRef id=\"t\">b</multiRef><kv:ClassifyDevice>",
       "is given twice"},
      // Found by fuzzing: an id on an element inside the message, which a
      // reference of another type points at.
      {open + "<Value href=\"#t\"/>" + close.substr(0, close.find("</item></Evidence>")) +
           "</item><item><Characteristic>dns_name</Characteristic><Values id=\"t\" xsi:type=\"xsd:string\">x</Values>" +
           "</item></Evidence>",
       "is not on an independent element"},
      // Found by fuzzing: a lone "id" drove the parser's reference
      // bookkeeping into copying a text over itself.
      {open + "<Value id>a</Value>" + close, "An attribute of <Value> has no value"},
      {open + "<Value xsi:type=\"xsd:string\"</item>a</Value>" + close, "The tag <Value> is malformed"},
  };
  for (const auto &[body, problem] : cases) {
    const std::string reply = RawExchange(
        GetPort(), HttpPost(Envelope("<kv:ClassifyDevice>" + body + "</kv:ClassifyDevice>")), std::chrono::seconds(5));
    EXPECT_NE(reply.find("HTTP/1.1 500"), std::string::npos) << problem;
    EXPECT_NE(reply.find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos) << problem;
    std::string escaped = problem;
    for (size_t at = 0; (at = escaped.find_first_of("<>&", at)) != std::string::npos; ++at)
      escaped.replace(at, 1, escaped[at] == '<' ? "&lt;" : escaped[at] == '>' ? "&gt;" : "&amp;");
    EXPECT_NE(reply.find(escaped), std::string::npos) << problem << ": " << reply;
  }
  // Markup in the HTTP head (a comment left open) hides nothing of the
  // document from the screen.
  std::string request = HttpPost(Envelope("<kv:ClassifyDevice>" + cases[0].first + "</kv:ClassifyDevice>"));
  request.insert(request.find("\r\n") + 2, "X-Note: <!-- <a href=\"#t\">\r\n");
  EXPECT_NE(RawExchange(GetPort(), request, std::chrono::seconds(5)).find("does not match"), std::string::npos);
  // A head ended by bare line feeds, which the framing and the parser would
  // end at different places (the framing looks for CR LF CR LF, here only
  // after the document): refused before anything is parsed.
  const std::string body = Envelope("<kv:ClassifyDevice>" + cases[0].first + "</kv:ClassifyDevice>") + "\r\n\r\n";
  const std::string bareLineFeeds =
      "POST / HTTP/1.1\nHost: 127.0.0.1\nContent-Type: text/xml\nContent-Length: " + std::to_string(body.size()) +
      "\nConnection: close\n\n" + body;
  EXPECT_TRUE(RawExchange(GetPort(), bareLineFeeds, std::chrono::seconds(5)).starts_with("HTTP/1.1 400"));
  // One reference per id, known entities and a comment with markup in it
  // stay well-formed.
  const std::string reply = RawExchange(
      GetPort(),
      HttpPost(Envelope("<kv:ClassifyDevice>" + open + "<Value href=\"#t\"/></item><item><Key>value</Key><Value>" +
                        "&lt;&#65;&#x42;&amp;<!-- </Value> &x; --></Value>" + close +
                        "</kv:ClassifyDevice><multiRef id=\"t\" xsi:type=\"xsd:string\">box</multiRef>")),
      std::chrono::seconds(5));
  EXPECT_NE(reply.find("HTTP/1.1 200"), std::string::npos) << reply;
  ExpectPromptAnswer();
}

// Requests whose head the framing and gSOAP would read two ways (which
// encoding, where a header ends, whether the body comes in chunks): the
// screen looked at one reading and gSOAP parsed the other, so a body the
// screen refuses (here an id referred to twice, and references that
// multiply a big text) was parsed unscreened. They are refused before any
// XML is read.
TEST_F(ServiceAttackTest, RequestsTheParserWouldFrameOtherwiseAreRefused) {
  StartServer();
  const std::string open =
      "<kv:ClassifyDevice><Evidence xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"kv:CharacteristicValue[1]\">"
      "<item><Characteristic>dns_name</Characteristic><Values xsi:type=\"SOAP-ENC:Array\" "
      "SOAP-ENC:arrayType=\"kv:Map[2]\"><item><Key>value</Key><Value href=\"#t\"/>";
  const std::string second = "</item><item><Key>value</Key><Value href=\"#t\"/>";
  const std::string close =
      "</item></Values></item></Evidence></kv:ClassifyDevice><multiRef id=\"t\" "
      "xsi:type=\"xsd:string\">box</multiRef>";
  const std::string twice = Envelope(open + second + close);
  const std::string zipped = Gzip(twice);
  // The second reference in a chunk of its own, its size line opening a
  // comment that the next size line closes: read as sent, no second reference.
  const std::string prefix = twice.substr(0, twice.find(second));
  const std::string rest = twice.substr(prefix.size() + second.size());
  auto hex = [](size_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%zx", n);
    return std::string(text);
  };
  const std::string chunks = hex(prefix.size()) + "\r\n" + prefix + "\r\n" + hex(second.size()) + ";a=<!--\r\n" +
                             second + "\r\n" + hex(rest.size()) + ";b=-->\r\n" + rest + "\r\n0\r\n\r\n";
  auto post = [](const std::string &headers, const std::string &body) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  };
  const std::pair<const char *, std::string> cases[] = {
      {"encoding given twice", post("Content-Encoding: gzip\r\nContent-Encoding: identity\r\n", zipped)},
      {"bare LF before an encoding", post("X-Note: a\nContent-Encoding: gzip\r\n", zipped)},
      {"bare CR before an encoding", post("X-Note: a\rContent-Encoding: gzip\r\n", zipped)},
      {"folded line with an encoding", post("X-Note: a\r\n Content-Encoding: gzip\r\n", zipped)},
      {"space before the colon", post("Content-Encoding : gzip\r\n", zipped)},
      {"bare LF before chunked", post("X-Note: a\nTransfer-Encoding: chunked\r\n", chunks)},
      {"chunked given twice", post("Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n", chunks)},
      {"chunked and a length", post("Transfer-Encoding: chunked\r\n", chunks)},
      {"length given twice", post("Content-Length: 5\r\n", twice)},
  };
  for (const auto &[what, request] : cases) {
    const std::string reply = RawExchange(GetPort(), request, std::chrono::seconds(5));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 4")) << what << ": " << reply.substr(0, 400);
  }
  // A compressed body that says nothing of it: the parser must not unpack
  // what the screen cannot read.
  const std::string silent = RawExchange(GetPort(), post("", zipped), std::chrono::seconds(5));
  EXPECT_NE(silent.find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos) << silent.substr(0, 400);
  // References that multiply a 200 KB text a thousand times, compressed to
  // a few KB behind a bare line feed: 200 MB once parsed.
  std::string items;
  for (int i = 0; i < 1000; ++i)
    items += "<item><Key>value</Key><Value href=\"#big\"/></item>";
  const std::string bomb = Gzip(Envelope(
      "<kv:ClassifyDevice><Evidence xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"kv:CharacteristicValue[1]\">"
      "<item><Characteristic>dns_name</Characteristic><Values xsi:type=\"SOAP-ENC:Array\" "
      "SOAP-ENC:arrayType=\"kv:Map[1000]\">" +
      items + "</Values></item></Evidence></kv:ClassifyDevice><multiRef id=\"big\" xsi:type=\"xsd:string\">" +
      std::string(200 * 1024, 'x') + "</multiRef>"));
  std::printf("  compressed request body of %zu bytes\n", bomb.size());
  const std::string reply =
      RawExchange(GetPort(), post("X-Note: a\nContent-Encoding: gzip\r\n", bomb), std::chrono::seconds(20));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 4")) << reply.substr(0, 400);
  ExpectPromptAnswer();
  ExpectMemoryBelow(64 * 1024);
}

TEST_F(ServiceAttackTest, IdleAndSlowConnectionsDoNotStarveWorkers) {
  TSoapServerSettings settings;
  settings.Workers = 2;
  StartServer(settings);
  // More idle connections than workers, and slow senders stuck in the head
  // and in the body of their request: none of them holds a worker.
  std::vector<std::unique_ptr<THeldConnection>> held;
  for (int i = 0; i < 40; ++i)
    held.push_back(std::make_unique<THeldConnection>(GetPort()));
  const std::string request = HttpPost(Envelope("<kv:ServerVersion/>"));
  for (int i = 0; i < 10; ++i) {
    held.push_back(std::make_unique<THeldConnection>(GetPort(), request.substr(0, 30)));
    held.push_back(std::make_unique<THeldConnection>(GetPort(), request.substr(0, request.size() - 10)));
  }
  for (const auto &connection : held)
    ASSERT_TRUE(connection->Connected);
  for (int i = 0; i < 5; ++i)
    ExpectPromptAnswer();
  ExpectMemoryBelow(64 * 1024);  // the service itself (rules loaded) included
}

TEST_F(ServiceAttackTest, PipelinedFloodDoesNotStallOtherClients) {
  StartServer();
  // Megabytes of tiny pipelined requests on one connection, whose sender
  // reads every answer: each used to be erased from the front of the
  // buffer (time growing with the square of the buffer) and all were
  // answered before any other connection was looked at.
  const std::pair<const char *, std::string> floods[] = {
      {"junk", "X\r\n\r\n"},
      {"refused GET", "GET / HTTP/1.1\r\n\r\n"},
      {"OPTIONS", "OPTIONS / HTTP/1.1\r\n\r\n"},
  };
  for (const auto &[what, request] : floods) {
    std::string flood;
    while (flood.size() < (3u << 20))
      flood += request;
    std::string answers;
    std::thread attacker([&, flood] { answers = RawExchange(GetPort(), flood, std::chrono::seconds(20)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 3; ++i)
      ExpectPromptAnswer();
    attacker.join();
    // The connection was closed long before its requests ran out.
    size_t count = 0;
    for (size_t at = answers.find("HTTP/1.1 "); at != std::string::npos; at = answers.find("HTTP/1.1 ", at + 1))
      ++count;
    std::printf("  %s: %zu requests sent, %zu answered before the connection was closed\n", what,
                flood.size() / request.size(), count);
    EXPECT_LE(count, 100u) << what;
  }
  ExpectMemoryBelow(64 * 1024);
}

TEST_F(ServiceAttackTest, PartialHeadsFromManyAddressesLeaveRoom) {
  TSoapServerSettings settings;
  settings.MaxConnections = 64;
  settings.PerClientConnections = 16;
  StartServer(settings);
  // Six addresses, twelve connections each, every one stuck in its head:
  // more than the cap, none idle. A newcomer still gets in, and the room
  // is taken from the addresses that hold the most.
  std::vector<std::unique_ptr<THeldConnection>> held;
  for (int address = 2; address <= 7; ++address) {
    const std::string source = "127.0.0." + std::to_string(address);
    for (int i = 0; i < 12; ++i)
      held.push_back(std::make_unique<THeldConnection>(GetPort(), "POST / HTTP/1.1\r\n", source.c_str()));
  }
  for (const auto &connection : held)
    ASSERT_TRUE(connection->Connected);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int i = 0; i < 5; ++i)
    ExpectPromptAnswer();
  size_t closed = 0;
  for (const auto &connection : held)
    closed += connection->ClosedByPeer(std::chrono::milliseconds(1)) ? 1 : 0;
  std::printf("  %zu of %zu partial heads closed\n", closed, held.size());
  EXPECT_GE(closed, held.size() - 64);
}

TEST_F(ServiceAttackTest, SlowAndIdleConnectionsAreClosedOnTime) {
  TSoapServerSettings settings;
  settings.HeaderTimeoutSeconds = 1;
  settings.IoTimeoutSeconds = 2;
  StartServer(settings);
  const std::string request = HttpPost(Envelope("<kv:ServerVersion/>"));
  THeldConnection silent(GetPort());
  THeldConnection slow(GetPort(), request.substr(0, request.size() / 2));
  EXPECT_TRUE(silent.ClosedByPeer(std::chrono::seconds(3)));
  EXPECT_TRUE(slow.ClosedByPeer(std::chrono::seconds(3)));
}

TEST_F(ServiceAttackTest, ConnectionsPerClientAreCapped) {
  TSoapServerSettings settings;
  settings.PerClientConnections = 4;
  StartServer(settings);
  std::vector<std::unique_ptr<THeldConnection>> held;
  for (int i = 0; i < 4; ++i)
    held.push_back(std::make_unique<THeldConnection>(GetPort()));
  THeldConnection fifth(GetPort());
  EXPECT_TRUE(fifth.ClosedByPeer(std::chrono::seconds(2)));
  EXPECT_FALSE(held.front()->ClosedByPeer(std::chrono::milliseconds(100)));
  held.clear();
  // Room again once they are gone (the reader notices the closes).
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  std::string version;
  while (Clock::now() < deadline && version.empty()) {
    TClient client(Url());
    version = client.Version();
  }
  EXPECT_EQ(version, TClassificationService::ServerVersion());
}

TEST_F(ServiceAttackTest, EveryRequestGetsExactlyOneAnswer) {
  StartServer();
  auto count = [](const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  };
  const std::string head = "Host: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  const std::string reply = RawExchange(GetPort(),
                                        "HEAD / HTTP/1.1\r\n" + head + "OPTIONS / HTTP/1.1\r\n" + head +
                                            "GET / HTTP/1.1\r\n" + head + "GET /status HTTP/1.1\r\n" + head,
                                        std::chrono::milliseconds(1500));
  EXPECT_EQ(count(reply, "HTTP/1.1 "), 4u) << reply;
  EXPECT_EQ(count(reply, "HTTP/1.1 204"), 1u) << reply;
  EXPECT_EQ(count(reply, "HTTP/1.1 405"), 2u) << reply;
  // The service's state, last: its body is the end of the reply.
  const std::string status = "feedback store: SQLite feedback.db\nstate: available\n";  // its name, not its path
  EXPECT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos) << reply;
  EXPECT_NE(reply.find(TClassificationService::ServerVersion() + "\n" + status), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("outages since the start: 0\n")) << reply;

  // A chunked request is read whole; a compressed one is refused.
  const std::string envelope = Envelope("<kv:ServerVersion/>");
  std::string chunked = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  for (size_t at = 0; at < envelope.size(); at += 50) {
    const std::string piece = envelope.substr(at, 50);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  const std::string chunkedReply = RawExchange(GetPort(), chunked, std::chrono::seconds(3));
  EXPECT_NE(chunkedReply.find("ServerVersionResponse"), std::string::npos) << chunkedReply;
  std::string gzipped = HttpPost(envelope);
  gzipped.insert(gzipped.find("\r\n") + 2, "Content-Encoding: gzip\r\n");
  EXPECT_NE(RawExchange(GetPort(), gzipped, std::chrono::seconds(3)).find("HTTP/1.1 415"), std::string::npos);

  // Pipelined: both answered, in order, on the one connection.
  std::string keepAlive = HttpPost(Envelope("<kv:ServerVersion/>"));
  keepAlive.replace(keepAlive.find("Connection: close"), 17, "Connection: keep-alive");
  const std::string pipelined =
      RawExchange(GetPort(), keepAlive + HttpPost(Envelope("<kv:ListDeviceClasses/>")), std::chrono::seconds(3));
  EXPECT_EQ(count(pipelined, "HTTP/1.1 200"), 2u) << pipelined;
  const size_t version = pipelined.find("ServerVersionResponse");
  const size_t classes = pipelined.find("ListDeviceClassesResponse");
  ASSERT_NE(version, std::string::npos);
  ASSERT_NE(classes, std::string::npos);
  EXPECT_LT(version, classes);
}

TEST_F(ServiceAttackTest, ForgedFeedbackDoesNotChangeAnotherEnginesAnswer) {
  StartServer();
  const std::string forged =
      "actual_vendor | value=\"Forged\"\nactual_model | value=\"F\"\n"
      "classification_feedback | value=\"correct\"\n";
  TClient victim(Url());
  victim.SignIn("engine-5", "engine-5-token");
  const auto before = victim.Classify(BoxEvidence(200));
  ASSERT_EQ(victim.LastError, SOAP_OK);

  // Anonymous feedback and submissions, one engine with fifty forged
  // devices, a stolen name with a wrong token.
  TClient anonymous(Url());
  TClient attacker(Url());
  attacker.SignIn("engine-1", "engine-1-token");
  TClient impostor(Url());
  impostor.SignIn("engine-2", "guessed");
  kv__SubmitEvidenceResponse submitted;
  for (int device = 0; device < 50; ++device) {
    anonymous.Classify(BoxEvidence(device, forged));
    EXPECT_NE(
        anonymous.Call().SubmitEvidence(NewSoapEvidence(anonymous.Proxy.soap, BoxEvidence(device, forged)), submitted),
        SOAP_OK);
    attacker.Classify(BoxEvidence(device, forged));
  }
  impostor.Classify(BoxEvidence(1, forged));
  EXPECT_EQ(impostor.LastError, SOAP_CLI_FAULT);
  EXPECT_NE(impostor.FaultString().find("wrong token"), std::string::npos);

  const auto after = victim.Classify(BoxEvidence(200));
  ASSERT_EQ(victim.LastError, SOAP_OK);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].second, before[i].second);
    EXPECT_EQ(after[i].first, before[i].first);
  }
  // The attacker's own answer follows its own word; nobody else's does.
  EXPECT_EQ(attacker.Classify(BoxEvidence(300)).front().second.at("vendor"), "Forged");
  EXPECT_NE(anonymous.Classify(BoxEvidence(300)).front().second.at("vendor"), "Forged");
  ExpectPromptAnswer();
}

TEST_F(ServiceAttackTest, ReloadIsForAdministratorsAndRateLimited) {
  StartServer();
  kv__ReloadDatabaseResponse reload;
  TClient anonymous(Url());
  EXPECT_EQ(anonymous.Call().ReloadDatabase(reload), SOAP_CLI_FAULT);
  TClient engine(Url());
  engine.SignIn("engine-1", "engine-1-token");
  EXPECT_EQ(engine.Call().ReloadDatabase(reload), SOAP_CLI_FAULT);
  TClient admin(Url());
  admin.SignIn("admin", "admin-token");
  EXPECT_EQ(admin.Call().ReloadDatabase(reload), SOAP_OK);
  const auto start = Clock::now();
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(admin.Call().ReloadDatabase(reload), SOAP_CLI_FAULT);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));  // refused at once, not reloaded
  ExpectPromptAnswer();
}

}  // namespace
