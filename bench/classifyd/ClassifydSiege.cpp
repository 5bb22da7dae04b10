// Latency of a good client while the service is besieged, all on loopback.
// A good engine-like client classifies a realistic device, over keep-alive
// and with a new connection per request as the engine does, first alone,
// then under each siege; p50/p99/max of its requests are printed:
// - "slow": 50 idle connections that never send a byte and 10 slow senders
//   that trickle a request head one byte every 200 ms;
// - "pipeline": one connection at a time sending 4 MiB of tiny pipelined
//   requests ("X", refused GETs, OPTIONS in turn) and reading the answers;
// - "partial": 60 connections from each of 18 loopback addresses
//   (127.0.0.2 to 127.0.0.19) that send only "POST / HTTP/1.1\r\n".
// Attackers reconnect when the service closes them. Bounded: each phase
// runs the given seconds (default 5, at most 60).
//   classifyd_siege [seconds] [slow|pipeline|partial|all]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/ClassificationService.h"
#include "server/EvidenceDocument.h"
#include "server/SoapEvidence.h"
#include "server/SoapServer.h"
#include "soap/SoapContext.h"
#include "soapKelvaneBindingProxy.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int IdleConnections = 50;
constexpr int SlowConnections = 10;
constexpr auto TrickleGap = std::chrono::milliseconds(200);

int Connect(int port, const char *source = nullptr) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (source) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the service closed the connection.
bool Closed(int fd) {
  pollfd p{fd, POLLIN, 0};
  char byte;
  return poll(&p, 1, 0) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

struct TSiege {
  std::atomic<bool> Running{true};
  std::atomic<long> Reconnects{0};
  std::vector<std::thread> Threads;

  void Start(int port, const std::string &kind) {
    if (kind == "slow")
      StartSlow(port);
    else if (kind == "pipeline")
      Threads.emplace_back([this, port] { Pipeline(port); });
    else
      for (int thread = 0; thread < 3; ++thread)
        Threads.emplace_back([this, port, thread] { PartialHeads(port, thread * 6 + 2, thread * 6 + 8); });
  }
  void StartSlow(int port) {
    Threads.emplace_back([this, port] {
      std::vector<int> idle;
      for (int i = 0; i < IdleConnections; ++i)
        idle.push_back(Connect(port));
      while (Running) {  // keep fifty open: replace those the service closed
        for (int &fd : idle)
          if (fd < 0 || Closed(fd)) {
            if (fd >= 0)
              close(fd);
            fd = Connect(port);
            ++Reconnects;
          }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      for (int fd : idle)
        if (fd >= 0)
          close(fd);
    });
    for (int i = 0; i < SlowConnections; ++i)
      Threads.emplace_back([this, port] {
        const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(4000, 'a');
        int fd = Connect(port);
        size_t sent = 0;
        while (Running) {
          if (fd < 0 || Closed(fd) || sent >= head.size()) {
            if (fd >= 0)
              close(fd);
            fd = Connect(port);
            sent = 0;
            ++Reconnects;
          }
          if (fd >= 0 && send(fd, head.data() + sent, 1, MSG_NOSIGNAL) == 1)
            ++sent;
          std::this_thread::sleep_for(TrickleGap);
        }
        if (fd >= 0)
          close(fd);
      });
  }
  // 4 MiB of pipelined requests per connection, answers read; a new
  // connection when the service closes one.
  void Pipeline(int port) {
    const char *const shapes[] = {"X\r\n\r\n", "GET / HTTP/1.1\r\n\r\n", "OPTIONS / HTTP/1.1\r\n\r\n"};
    for (long round = 0; Running; ++round) {
      std::string flood;
      while (flood.size() < (4u << 20))
        flood += shapes[round % 3];
      const int fd = Connect(port);
      if (fd < 0)
        break;
      ++Reconnects;
      size_t sent = 0;
      char answers[65536];
      while (Running) {
        pollfd p{fd, static_cast<short>(POLLIN | (sent < flood.size() ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 100) < 0)
          break;
        if (p.revents & POLLOUT) {
          const ssize_t n = send(fd, flood.data() + sent, flood.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n > 0)
            sent += static_cast<size_t>(n);
        }
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) && recv(fd, answers, sizeof answers, MSG_DONTWAIT) <= 0)
          break;  // closed by the service
        if (sent == flood.size() && !(p.revents & POLLIN))
          break;
      }
      close(fd);
    }
  }
  // 60 connections from each address of [first, last), each stuck after
  // its request line; those closed are opened again.
  void PartialHeads(int port, int first, int last) {
    std::vector<std::pair<std::string, int>> held;
    for (int address = first; address < last; ++address)
      for (int i = 0; i < 60; ++i)
        held.emplace_back("127.0.0." + std::to_string(address), -1);
    const std::string line = "POST / HTTP/1.1\r\n";
    while (Running) {
      for (auto &[source, fd] : held)
        if (fd < 0 || Closed(fd)) {
          if (fd >= 0) {
            close(fd);
            ++Reconnects;
          }
          fd = Connect(port, source.c_str());
          if (fd >= 0)
            send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (auto &entry : held)
      if (entry.second >= 0)
        close(entry.second);
  }
  void Stop() {
    Running = false;
    for (auto &thread : Threads)
      thread.join();
  }
};

TEvidence Printer() {
  return TEvidenceDocument::Parse(
             "ip_address | value=\"198.18.0.21\"\n"
             "mac_address | value=\"9C:7B:EF:1A:2B:3C\"\n"
             "dhcp | vendor_class=\"Hewlett-Packard JetDirect\" host_name=\"NPI1A2B3C\" "
             "param_request_list=\"1,3,6,15,44,47,12,81,252\"\n"
             "probe technique=\"tcp\" port=\"80\" request_label=\"http_get\" request=\"\" | "
             "response=\"HTTP/1.1 200 OK\\r\\nServer: HP-ChaiSOE/1.0\\r\\n\\r\\n<title>HP LaserJet Pro "
             "M404dn</title>\"\n"
             "tcp_port port=\"80\" | value=\"open\"\n"
             "tcp_port port=\"9100\" | value=\"open\"\n"
             "tcp_port port=\"631\" | value=\"open\"\n")
      .Evidence;
}

// The good client: keep-alive, or a new connection per request (as the
// engine does).
void Measure(const std::string &label, int port, int seconds, bool keepAlive) {
  KelvaneBindingProxy proxy;
  ConfigureKelvaneContext(proxy.soap);
  proxy.soap->connect_timeout = 5;
  proxy.soap->send_timeout = 5;
  proxy.soap->recv_timeout = 5;
  if (keepAlive)
    soap_set_mode(proxy.soap, SOAP_IO_KEEPALIVE);
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(port) + "/";
  proxy.soap_endpoint = endpoint.c_str();
  const TEvidence evidence = Printer();
  std::vector<double> latencies;
  long failures = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end && latencies.size() < 1000000) {
    const auto start = Clock::now();
    kv__ClassifyDeviceResponse response;
    const int rc = proxy.ClassifyDevice(NewSoapEvidence(proxy.soap, evidence), response);
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (rc != SOAP_OK || !response.Result || response.Result->__size == 0) {
      ++failures;
      soap_closesock(proxy.soap);
    }
    soap_destroy(proxy.soap);
    soap_end(proxy.soap);
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double share) { return latencies[static_cast<size_t>(share * (latencies.size() - 1))]; };
  std::printf("%-44s %8zu %8ld %9.3f %9.3f %9.3f\n",
              (label + (keepAlive ? ", keep-alive" : ", new connections")).c_str(), latencies.size(), failures, at(0.5),
              at(0.99), latencies.back());
}

const char *Describe(const std::string &kind) {
  if (kind == "slow")
    return "with 50 idle + 10 slow connections";
  if (kind == "pipeline")
    return "with a pipelining flood";
  return "with 18 x 60 partial heads";
}

}  // namespace

int main(int argc, char **argv) {
  const int seconds = std::clamp(argc > 1 ? std::atoi(argv[1]) : 5, 1, 60);
  const std::string chosen = argc > 2 ? argv[2] : "all";
  const auto scratch = std::filesystem::temp_directory_path() / ("classifyd-siege-" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  {
    TServiceSettings settings;
    settings.DatabasePath = (scratch / "siege.db").string();
    settings.Knowledge.RuleDirectories.push_back(KELVANE_RULES_DIR);
    TClassificationService service(settings);
    TSoapServerSettings serverSettings;  // the defaults, plain HTTP on a free port
    serverSettings.HttpsPort = -1;
    serverSettings.HttpPort = 0;
    TSoapServer server(service, serverSettings);
    server.Start();
    const int port = server.GetHttpPort();
    std::printf("kelvane-classifyd on 127.0.0.1:%d, %d workers, %d s per phase\n", port, serverSettings.Workers,
                seconds);
    std::printf("%-44s %8s %8s %9s %9s %9s\n", "phase", "requests", "failed", "p50 ms", "p99 ms", "max ms");
    for (const bool keepAlive : {true, false})
      Measure("good client alone", port, seconds, keepAlive);
    for (const std::string kind : {"slow", "pipeline", "partial"}) {
      if (chosen != "all" && chosen != kind)
        continue;
      TSiege siege;
      siege.Start(port, kind);
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // all attackers connected
      for (const bool keepAlive : {true, false})
        Measure(Describe(kind), port, seconds, keepAlive);
      siege.Stop();
      std::printf("  attacker connections closed by the service and reopened: %ld\n", siege.Reconnects.load());
    }
    server.Stop();
  }
  std::filesystem::remove_all(scratch);
  return 0;
}
