// The follow-up probes against scripted services on loopback: what they
// send, what they keep of the answer, and that every one ends within its
// bounds whatever the service does.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scan/ScanNBNSQuery.h"
#include "scan/ScanResult.h"
#include "scan/ScanSNMP.h"
#include "scan/ScanService.h"
#include "scan/ScanTelnet.h"
#include "scan/ScanThread.h"
#include "tests/common/LoopbackSocket.h"

namespace {

// Every scripted service binds here and every probe targets it, so no case leaves the host.
const TIPAddress Loopback("127.0.0.1");

// A service on a free port of 127.0.0.1: accepts one connection (or reads
// one datagram) and runs its script on it in a thread of its own.
class TScriptedService {
 public:
  using TScript = std::function<void(int socket)>;

  // The listener is bound before the thread starts, so Serve never polls a descriptor of -1 on a
  // successful bind. Port is handed to BindLoopback, and the tests read it right after
  // construction to aim their probes. A failed bind is recorded with EXPECT and leaves Listener
  // negative.
  explicit TScriptedService(TScript script, int type = SOCK_STREAM) : Script(std::move(script)), Type(type) {
    Listener = BindLoopback(type, Port);
    EXPECT_GE(Listener, 0);
    Thread = std::thread([this] { Serve(); });
  }
  // shutdown comes before join so a Serve still waiting in poll can return. join also waits for a
  // running script to finish, so a script that holds its socket keeps the test here until it
  // returns. close comes last so the descriptor is not reused while the thread may still touch it.
  ~TScriptedService() {
    shutdown(Listener, SHUT_RDWR);
    Thread.join();
    close(Listener);
  }

  // The loopback port the service listens on. Each test reads it to build the probe aimed at this
  // service.
  uint16_t Port = 0;

 private:
  // Waits at most 10 s for a connection or a datagram; on timeout or error the script never runs.
  // A datagram service has no connection, so its script gets the listener itself and must
  // recvfrom/sendto on it. A stream service accepts exactly one connection and closes it after the
  // script, which the probe sees as end of stream.
  void Serve() {
    struct pollfd ready = {Listener, POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0 || (ready.revents & POLLIN) == 0)
      return;
    if (Type != SOCK_STREAM) {
      Script(Listener);
      return;
    }
    // The peer's address is not needed for a stream, so accept is given no address buffer.
    const int connection = accept(Listener, nullptr, nullptr);
    if (connection < 0)
      return;
    Script(connection);
    close(connection);
  }

  // Runs on Thread, once at most, with the accepted connection or the datagram listener.
  TScript Script;
  // SOCK_STREAM selects accept; any other type hands the listener straight to the script.
  int Type;
  int Listener = -1;
  std::thread Thread;
};

// Expects the whole buffer to go out in one call. MSG_NOSIGNAL turns a closed peer into an error
// return instead of a SIGPIPE that would end the test process.
void Send(int socket, const std::string &bytes) {
  ASSERT_EQ(send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Reads what arrives within milliseconds.
std::string Receive(int socket, int milliseconds) {
  // The wait is a quiet gap, not a total: each poll restarts the wait, so a peer that keeps
  // sending keeps this reading. It stops at the first gap of the given length, at end of stream or
  // on an error (recv returning 0 or less).
  std::string bytes;
  char buffer[2048];
  struct pollfd readable = {socket, POLLIN, 0};
  while (poll(&readable, 1, milliseconds) > 0) {
    const ssize_t count = recv(socket, buffer, sizeof buffer, 0);
    if (count <= 0)
      break;
    bytes.append(buffer, static_cast<size_t>(count));
  }
  return bytes;
}

// Gives the request a fresh queue and thread object that live only for this call. The raw result
// pointer of Run is owned by the returned unique_ptr, and a null result stays null, which is what
// the tests check with ASSERT_NE.
std::unique_ptr<TScanResult> RunProbe(TScanRequest &request) {
  TScanRequestQueue requests;
  TScanThread thread(&requests);
  return std::unique_ptr<TScanResult>(request.Run(&thread));
}

// Measures on the steady clock, so wall-clock adjustments cannot distort the time bounds the tests
// check.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ServiceProbe, NullProbeSendsNothingAndKeepsTheBannerEscaped) {
  // Starts as "unset" so a script that never ran fails the last check instead of passing with an
  // empty string.
  std::string received = "unset";
  TScriptedService ssh([&](int socket) {
    Send(socket, "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
    received = Receive(socket, 300);
  });
  // Protocol 6 (TCP), no TLS and an empty request: the probe only reads the banner.
  TScanService probe(Loopback, ssh.Port, 6, false, "");
  std::unique_ptr<TScanResult> result = RunProbe(probe);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetType(), RESULT_PROBE);
  EXPECT_EQ(result->GetAddress(), Loopback);
  // The CR and LF of the banner come back as the two-character escapes backslash-r and
  // backslash-n.
  EXPECT_EQ(result->GetText(), "SSH-2.0-OpenSSH_9.2p1 Debian-2\\r\\n");
  EXPECT_EQ(received, "") << "a null probe only reads";
}

TEST(ServiceProbe, RequestIsSentUnescapedAndBinaryAnswersComeBackEscaped) {
  std::string received;
  TScriptedService http([&](int socket) {
    received = Receive(socket, 500);
    // 27 is the byte count: 17 for the status line with its CRLF, 3 for "X: ", the bytes 0x01,
    // 0xff and the quote, and 4 for the closing CRLFs.
    Send(socket, std::string("HTTP/1.0 200 OK\r\nX: \x01\xff\"\r\n\r\n", 27));
  });
  TScanService probe(Loopback, http.Port, 6, false, "GET / HTTP/1.1\\r\\nHost: 0.0.0.0\\r\\n\\r\\n");
  std::unique_ptr<TScanResult> result = RunProbe(probe);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(received, "GET / HTTP/1.1\r\nHost: 0.0.0.0\r\n\r\n");
  // Non-printable bytes become lowercase \x escapes of two hex digits, and the quote gets a
  // backslash.
  EXPECT_EQ(result->GetText(), "HTTP/1.0 200 OK\\r\\nX: \\x01\\xff\\\"\\r\\n\\r\\n");
}

TEST(ServiceProbe, ServerThatKeepsTheConnectionOpenEndsTheProbeAfterAQuietWait) {
  TScriptedService http([](int socket) {
    Receive(socket, 300);
    Send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
    // 9 s is longer than the 8 s bound below, so the test passes only if the probe's own quiet
    // wait ends the read, not the server closing.
    Receive(socket, 9000);  // keeps the connection until the probe leaves
  });
  TScanService probe(Loopback, http.Port, 6, false, "GET / HTTP/1.1\\r\\n\\r\\n");
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<TScanResult> result = RunProbe(probe);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetText(), "HTTP/1.1 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\nhi");
  EXPECT_LT(SecondsSince(start), 8.0) << "five quiet seconds end the reading";
}

// A device that streams binary bytes for as long as it is read: the probe
// keeps the first MaxResponseBytes (escaped) and leaves at once, instead of
// reading for its whole time limit into the engine's memory.
TEST(ServiceProbe, DeviceThatStreamsIsCutAtTheResponseLimit) {
  // Sends 4096-byte chunks of 0x01 until 20 s pass or a send comes up short, which happens once
  // the probe has closed.
  TScriptedService flood([](int socket) {
    const std::string chunk(4096, '\x01');
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until &&
           send(socket, chunk.data(), chunk.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(chunk.size())) {
    }
  });
  TScanService probe(Loopback, flood.Port, 6, false, "");
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<TScanResult> result = RunProbe(probe);
  ASSERT_NE(result, nullptr);
  // Far below the 20 s the device would stream, so reading until the time limit would fail here.
  EXPECT_LT(SecondsSince(start), 5.0);
  const std::string escapedByte = "\\x01";
  // Each kept byte is 0x01 and escapes to the four characters \x01, so the text is exactly four
  // times the byte limit: 10 kept bytes would show as 40 characters.
  EXPECT_EQ(result->GetText().size(), TScanService::MaxResponseBytes * escapedByte.size());
}

TEST(ServiceProbe, ClosedPortAndUnknownProtocolGiveAnEmptyAnswer) {
  uint16_t closedPort;
  {
    // A service whose scope ends at once: its port was bound and then released, so nothing listens
    // on it any more.
    TScriptedService gone([](int) {});
    closedPort = gone.Port;
  }
  TScanService closed(Loopback, closedPort, 6, false, "");
  EXPECT_EQ(RunProbe(closed)->GetText(), "");
  // Protocol 1 is neither 6 nor 17; the result still has the probe type, with empty text.
  TScanService unknown(Loopback, closedPort, 1, false, "");
  std::unique_ptr<TScanResult> result = RunProbe(unknown);
  EXPECT_EQ(result->GetType(), RESULT_PROBE);
  EXPECT_EQ(result->GetText(), "");
}

TEST(ServiceProbe, UDPAnswerIsKeptUpToItsFirstZeroByte) {
  TScriptedService echo(
      [](int socket) {
        char buffer[64];
        struct sockaddr_in peer = {};
        socklen_t length = sizeof peer;
        const ssize_t count =
            recvfrom(socket, buffer, sizeof buffer, 0, reinterpret_cast<struct sockaddr *>(&peer), &length);
        // The request "ping" arrives as its four bytes.
        ASSERT_EQ(count, 4);
        // A zero at index 3: the kept text is "ab\r" escaped, and the 'z' after the zero is
        // dropped.
        const char answer[] = {'a', 'b', '\r', 0, 'z'};
        // Answers to the address recvfrom reported, which is the probe's own socket.
        sendto(socket, answer, sizeof answer, 0, reinterpret_cast<struct sockaddr *>(&peer), length);
      },
      SOCK_DGRAM);
  TScanService probe(Loopback, echo.Port, 17, false, "ping");
  std::unique_ptr<TScanResult> result = RunProbe(probe);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetText(), "ab\\r");
}

TEST(ServiceProbe, TLSServerThatStallsTheHandshakeEndsTheProbeWithinItsLimit) {
  // Reads the probe's handshake bytes and never answers. The script holds the connection until the
  // probe closes it or 40 quiet seconds pass, so only the probe's time limit can end the case
  // inside the bound.
  TScriptedService stall([](int socket) { Receive(socket, 40000); });
  TScanService probe(Loopback, stall.Port, 6, true, "GET / HTTP/1.1\\r\\n\\r\\n");
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<TScanResult> result = RunProbe(probe);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetText(), "");
  EXPECT_LT(SecondsSince(start), TScanService::TimeLimitSeconds + 8.0);
}

// A real TLS server on a free loopback port: openssl s_server with -www,
// whose page tells the protocol the handshake agreed on. Stopped by its pid.
class TTLSServer {
 public:
  // The free port comes from a throwaway scripted service that binds it and releases it. The
  // command starts with exec so the forked shell becomes openssl itself, and the SIGTERM to Pid
  // reaches the server rather than a shell that would leave it running. If fork fails, Pid stays
  // negative.
  TTLSServer(const std::string &certificate, const std::string &key, const std::string &options) {
    {
      TScriptedService free([](int) {});
      Port = free.Port;
    }
    const std::string command = "exec openssl s_server -quiet -www -accept 127.0.0.1:" + std::to_string(Port) +
                                " -cert " + certificate + " -key " + key + " " + options +
                                " </dev/null >/dev/null 2>&1";
    Pid = fork();
    if (Pid == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
      // Reached only if execl fails. _exit leaves the child without running the parent's exit
      // handlers or test teardown.
      _exit(127);
    }
  }
  // waitpid reaps the stopped server, so its port and process are gone before the next case starts
  // its own.
  ~TTLSServer() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
  }
  // The probe's answer, retried while the server is still starting.
  std::string Fetch() const {
    // Up to 50 attempts 100 ms apart, about 5 s of waiting plus probe time, while the answer is
    // empty. The sleep before each attempt gives openssl time to start listening, and the first
    // non-empty page ends the loop.
    std::string page;
    for (int attempt = 0; attempt < 50 && page.empty() && Pid > 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      TScanService probe(Loopback, Port, 6, true, "GET / HTTP/1.0\\r\\n\\r\\n");
      page = RunProbe(probe)->GetText();
    }
    return page;
  }

  // The port the server was told to accept on, taken from the released throwaway service.
  uint16_t Port = 0;
  // Stays -1 when fork failed, which Fetch and the destructor check before using it.
  pid_t Pid = -1;
};

// A device of some years ago: a 1024-bit RSA key signed with SHA-1, made
// once for the cases below.
class TLegacyCertificate {
 public:
  // mkdtemp replaces the XXXXXX of the pattern in place and creates the directory. On failure
  // Folder stays empty and Made stays false. Made becomes true only if openssl req exits with
  // status 0.
  TLegacyCertificate() {
    char pattern[] = "/tmp/kvprobe-tls-XXXXXX";
    const char *made = mkdtemp(pattern);
    if (made == nullptr)
      return;
    Folder = made;
    const std::string command =
        "openssl req -x509 -newkey rsa:1024 -sha1 -nodes -days 30 -subj /CN=old-printer"
        " -keyout " +
        Key() + " -out " + Certificate() + " >/dev/null 2>&1";
    Made = std::system(command.c_str()) == 0;
  }
  ~TLegacyCertificate() {
    if (!Folder.empty())
      std::filesystem::remove_all(Folder);
  }
  std::string Certificate() const { return Folder + "/cert.pem"; }
  std::string Key() const { return Folder + "/key.pem"; }
  // Checked by the test before either path is used.
  bool Made = false;

 private:
  // Empty when mkdtemp failed, so the destructor has nothing to remove.
  std::string Folder;
};

// The probe completes the handshake without checking the certificate and
// keeps the page, whatever protocol version the server speaks: today's
// servers and the TLS 1.0/1.1-only ones of older printers, cameras and
// switches (which OpenSSL's default security level refuses).
TEST(ServiceProbe, HTTPRequestOverSSLGetsThePageOfNewAndLegacyServers) {
  const std::string certificates = std::string(KELVANE_SOURCE_DIR) + "/certs/";
  // The failure message names the script that makes the certificates.
  ASSERT_EQ(access((certificates + "server.pem").c_str(), R_OK), 0) << "tools/setup.d/certs.sh makes it";
  // Made once and shared by the three legacy cases.
  const TLegacyCertificate legacy;
  ASSERT_TRUE(legacy.Made) << "openssl req could not make the legacy certificate";
  // Options are appended to the s_server command line; Protocol is the name the page must report;
  // Legacy picks the SHA-1 certificate.
  struct TCase {
    const char *Name;
    bool Legacy;
    const char *Options;
    const char *Protocol;
  };
  // The last three cases set the server's security level to 0 with @SECLEVEL=0, so it accepts the
  // 1024-bit SHA-1 key and the old protocol versions. The last case also limits the cipher to one
  // with plain RSA key exchange.
  const TCase cases[] = {
      {"today's server", false, "", "TLSv1.3"},
      {"TLS 1.2 only", false, "-tls1_2", "TLSv1.2"},
      {"TLS 1.1 only, SHA-1 certificate", true, "-tls1_1 -cipher ALL:@SECLEVEL=0", "TLSv1.1"},
      {"TLS 1.0 only, SHA-1 certificate", true, "-tls1 -cipher ALL:@SECLEVEL=0", "TLSv1"},
      {"TLS 1.0 only, plain RSA key exchange", true, "-tls1 -cipher AES128-SHA:@SECLEVEL=0", "TLSv1"},
  };
  // Each case starts its own server and stops it at the end of the iteration, so no two cases
  // share a process or a port.
  for (const TCase &test : cases) {
    SCOPED_TRACE(test.Name);
    const TTLSServer server(test.Legacy ? legacy.Certificate() : certificates + "server.pem",
                            test.Legacy ? legacy.Key() : certificates + "server.key", test.Options);
    ASSERT_GT(server.Pid, 0);
    const std::string page = server.Fetch();
    // rfind starting at position 0 can only match at 0, so this is a starts-with check on the
    // page.
    EXPECT_EQ(page.rfind("HTTP/1.0 200 ok", 0), 0u) << page;
    // The page comes back escaped, so its newline is searched as backslash-n. The two spaces match
    // the layout of the s_server page.
    EXPECT_NE(page.find(std::string("Protocol  : ") + test.Protocol + "\\n"), std::string::npos) << page;
  }
}

TEST(TelnetProbe, EveryDoIsRefusedAWillIsTakenAndTheBannerKept) {
  std::string received;
  TScriptedService telnet([&](int socket) {
    Send(socket, "\xff\xfd\x01");  // IAC DO ECHO
    Send(socket, "\xff\xfb\x03");  // IAC WILL SUPPRESS-GO-AHEAD
    Send(socket, "\xff\xfd\x18");  // IAC DO TERMINAL-TYPE
    Send(socket, "\r\nLinux 6.1 (unix)\r\n\r\nlogin: ");
    received = Receive(socket, 1000);
  });
  // An empty third argument, as in every telnet case here.
  TScanTelnet probe(Loopback, telnet.Port, "");
  std::unique_ptr<TScanResult> result = RunProbe(probe);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->GetType(), RESULT_PROBE);
  EXPECT_EQ(received, "\xff\xfc\x01\xff\xfc\x18") << "IAC WONT ECHO, IAC WONT TERMINAL-TYPE, nothing for the WILL";
  // Only the text survives in the kept answer; the three negotiation commands are gone from it.
  EXPECT_EQ(result->GetText(), "\\r\\nLinux 6.1 (unix)\\r\\n\\r\\nlogin: ");
}

TEST(TelnetProbe, ServerThatNegotiatesForEverOrFloodsIsLeftWithinBounds) {
  TScriptedService negotiator([](int socket) {
    // 1000 WILL commands, 3000 bytes, then the connection stays open for a 2 s quiet read. The
    // probe must finish within 15 s whatever it answers.
    for (int i = 0; i < 1000; ++i)
      if (send(socket, "\xff\xfb\x01", 3, MSG_NOSIGNAL) != 3)
        break;
    Receive(socket, 2000);
  });
  TScanTelnet negotiating(Loopback, negotiator.Port, "");
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<TScanResult> result = RunProbe(negotiating);
  ASSERT_NE(result, nullptr);
  EXPECT_LT(SecondsSince(start), 15.0);

  TScriptedService flood([](int socket) {
    const std::string line(1000, 'x');
    // Up to 5000 lines of 1000 bytes, 5,000,000 bytes in all, with the loop stopping once a send
    // fails because the probe left.
    for (int i = 0; i < 5000; ++i)
      if (send(socket, line.data(), line.size(), MSG_NOSIGNAL) <= 0)
        break;
  });
  TScanTelnet flooded(Loopback, flood.Port, "");
  result = RunProbe(flooded);
  ASSERT_NE(result, nullptr);
  // The text is above the limit but by at most one read. The probe stops after the read that
  // crosses MaxResponseLength, so it never reads beyond one ReadSize past it.
  EXPECT_GT(result->GetText().size(), TScanTelnet::MaxResponseLength);
  EXPECT_LE(result->GetText().size(), TScanTelnet::MaxResponseLength + TScanTelnet::ReadSize);
}

// ---- Peers that drip: every probe ends at its overall deadline ----

constexpr int DripLimitMs = 1500;   // the probes' deadline in these cases
constexpr int DripEveryMs = 200;    // well inside every per-read wait
// 20 s is far beyond the 1.5 s limit, so only the probe's deadline can end a case within the
// test's bounds.
constexpr int DripForSeconds = 20;  // the peers stop by themselves

// Sends first, then piece (if any) every DripEveryMs until the probe goes
// away or the bound; what the probe sends is read and dropped.
void DripStream(int socket, const std::string &first, const std::string &piece) {
  // An empty first sends nothing. A failed send means the probe is already gone.
  if (!first.empty() && send(socket, first.data(), first.size(), MSG_NOSIGNAL) <= 0)
    return;
  // Each pass waits up to DripEveryMs for the probe's data and reads it, so the probe's writes
  // never fill the socket. Then it sends the piece. The probe is never quiet long enough for a
  // per-read wait to end it, only its overall deadline can. recv returning 0 means the probe
  // closed, so the script returns and the service closes its end.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(DripForSeconds);
  while (std::chrono::steady_clock::now() < until) {
    struct pollfd readable = {socket, POLLIN, 0};
    if (poll(&readable, 1, DripEveryMs) > 0) {
      char buffer[2048];
      if (recv(socket, buffer, sizeof buffer, 0) <= 0)
        return;  // the probe has gone
    }
    if (!piece.empty() && send(socket, piece.data(), piece.size(), MSG_NOSIGNAL) <= 0)
      return;
  }
}

// Answers the first datagram with an empty one every DripEveryMs.
void DripEmptyDatagrams(int socket) {
  // recvfrom learns the probe's address from its first datagram; without a datagram there is no
  // one to answer.
  char buffer[512];
  struct sockaddr_in peer = {};
  socklen_t length = sizeof peer;
  if (recvfrom(socket, buffer, sizeof buffer, 0, reinterpret_cast<struct sockaddr *>(&peer), &length) < 0)
    return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(DripForSeconds);
  while (std::chrono::steady_clock::now() < until) {
    // A zero-length datagram: something for the probe to receive that holds no answer.
    if (sendto(socket, "", 0, 0, reinterpret_cast<struct sockaddr *>(&peer), length) < 0)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(DripEveryMs));
  }
}

// Probe is built from the port because the port is known only once the scripted service has bound.
// SocketType selects stream or datagram handling in TScriptedService.
struct TDripCase {
  const char *Name;
  int SocketType;
  std::function<void(int socket)> Peer;
  std::function<std::unique_ptr<TScanRequest>(uint16_t port)> Probe;
};

// Google Test prints the parameter through this, so a failure names the case instead of dumping
// its bytes.
void PrintTo(const TDripCase &c, std::ostream *out) { *out << c.Name; }

class DrippingPeer : public ::testing::TestWithParam<TDripCase> {};

// Neither bound alone is enough: the lower one, 0.3 s under the limit, shows the peer kept the
// probe busy until its deadline, and the upper one, 2 s over, shows the deadline ended it.
TEST_P(DrippingPeer, ProbeEndsAtItsDeadline) {
  TScriptedService peer(GetParam().Peer, GetParam().SocketType);
  std::unique_ptr<TScanRequest> probe = GetParam().Probe(peer.Port);
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<TScanResult> result = RunProbe(*probe);
  const double seconds = SecondsSince(start);
  ASSERT_NE(result, nullptr);
  EXPECT_GE(seconds, DripLimitMs / 1000.0 - 0.3) << "the peer kept it busy until then";
  EXPECT_LT(seconds, DripLimitMs / 1000.0 + 2.0);
}

// Each case is named by its Name field, so Name must be a valid test-name identifier and unique
// within the list.
INSTANTIATE_TEST_SUITE_P(
    Probes, DrippingPeer,
    ::testing::Values(
        TDripCase{"TelnetNegotiation", SOCK_STREAM, [](int socket) { DripStream(socket, "", "\xff\xfb\x01"); },
                  [](uint16_t port) {
                    // Every factory sets the time limit before returning, then converts the
                    // unique_ptr to the base request type that the test runs.
                    auto probe = std::make_unique<TScanTelnet>(Loopback, port, "");
                    probe->SetTimeLimitMs(DripLimitMs);
                    return std::unique_ptr<TScanRequest>(std::move(probe));
                  }},
        // IAC, then nothing for a while: the command byte is waited for within the deadline.
        TDripCase{"TelnetHalfCommand", SOCK_STREAM, [](int socket) { DripStream(socket, "\xff", ""); },
                  [](uint16_t port) {
                    auto probe = std::make_unique<TScanTelnet>(Loopback, port, "");
                    probe->SetTimeLimitMs(DripLimitMs);
                    return std::unique_ptr<TScanRequest>(std::move(probe));
                  }},
        TDripCase{"TelnetBanner", SOCK_STREAM, [](int socket) { DripStream(socket, "login", ":"); },
                  [](uint16_t port) {
                    auto probe = std::make_unique<TScanTelnet>(Loopback, port, "");
                    probe->SetTimeLimitMs(DripLimitMs);
                    return std::unique_ptr<TScanRequest>(std::move(probe));
                  }},
        TDripCase{"ServiceTCP", SOCK_STREAM, [](int socket) { DripStream(socket, "SSH-2.0-", "x"); },
                  [](uint16_t port) {
                    // TCP, no TLS, empty request: a banner read that the peer extends by one byte
                    // at a time.
                    auto probe = std::make_unique<TScanService>(Loopback, port, 6, false, "");
                    probe->SetTimeLimitMs(DripLimitMs);
                    return std::unique_ptr<TScanRequest>(std::move(probe));
                  }},
        // A TLS record header announcing 16 KiB, then its body a byte at a time.
        TDripCase{"ServiceSSLHandshake", SOCK_STREAM,
                  [](int socket) { DripStream(socket, std::string("\x16\x03\x03\x40\x00", 5), "x"); },
                  [](uint16_t port) {
                    // TLS is on, so the probe is stuck in its handshake, reading the record body.
                    auto probe = std::make_unique<TScanService>(Loopback, port, 6, true, "GET / HTTP/1.0\\r\\n\\r\\n");
                    probe->SetTimeLimitMs(DripLimitMs);
                    return std::unique_ptr<TScanRequest>(std::move(probe));
                  }},
        TDripCase{"ServiceUDP", SOCK_DGRAM, DripEmptyDatagrams,
                  [](uint16_t port) {
                    // Protocol 17 (UDP) with the request "ping"; only empty datagrams come back.
                    auto probe = std::make_unique<TScanService>(Loopback, port, 17, false, "ping");
                    probe->SetTimeLimitMs(DripLimitMs);
                    return std::unique_ptr<TScanRequest>(std::move(probe));
                  }},
        TDripCase{"NBNS", SOCK_DGRAM, DripEmptyDatagrams,
                  [](uint16_t port) {
                    // SetPort aims the query at the scripted service instead of its default port.
                    auto probe = std::make_unique<TScanNBNSQuery>(Loopback);
                    probe->SetPort(port);
                    probe->SetTimeLimitMs(DripLimitMs);
                    return std::unique_ptr<TScanRequest>(std::move(probe));
                  }},
        // Datagrams that are no SNMP answer, to every community in turn.
        TDripCase{"SNMP", SOCK_DGRAM, DripEmptyDatagrams,
                  [](uint16_t port) {
                    // Four communities, each tried in turn against a peer that never answers
                    // properly. SetAgentPort points them all at the scripted port.
                    auto probe = std::make_unique<TScanSNMP>(Loopback, "1.3.6.1.2.1.1.1.0",
                                                             std::vector<std::string>{"public", "private", "a", "b"});
                    probe->SetAgentPort(port);
                    probe->SetTimeLimitMs(DripLimitMs);
                    return std::unique_ptr<TScanRequest>(std::move(probe));
                  }}),
    [](const ::testing::TestParamInfo<TDripCase> &info) { return std::string(info.param.Name); });

}  // namespace
