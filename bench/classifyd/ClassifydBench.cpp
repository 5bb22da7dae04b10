// Throughput and latency of the classification service on loopback.
//
// Two servers run side by side in this process, both over plain HTTP on
// 127.0.0.1 with the same worker pool: one classifies (rules of the project
// plus the public Recog and Satori data when present, feedback look-up in
// SQLite), the other answers a fixed candidate without looking at the
// evidence: the limit of the SOAP stack itself. Clients send the same
// realistic ClassifyDevice request of about 60 characteristics over
// keep-alive connections. Each case runs for a bounded time.
//   classifyd_bench [SECONDS PER CASE] [classifying | stack]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/ClassificationService.h"
#include "server/EvidenceDocument.h"
#include "server/RequestBudget.h"
#include "server/SoapEvidence.h"
#include "server/SoapServer.h"
#include "soap/SoapContext.h"
#include "soapKelvaneBindingProxy.h"

namespace {

using Clock = std::chrono::steady_clock;
// Caps how many requests one client thread sends in a case, and how many calls the single-thread
// measurement makes, even if the deadline is far off; it also bounds how large each latency vector
// can grow.
constexpr long MaxRequestsPerClient = 200000;  // a second bound besides time

// An office printer as the engine reports it after a full scan.
std::string RealisticEvidence() {
  // The fixed lines describe one device, with addresses, DHCP, switch, probe requests and answers,
  // and SNMP. The loops below then add one line per entry: 12 TCP ports, 4 UDP ports, 3 IP
  // protocols, 15 scan states and 10 attributes.
  std::string text =
      "ip_address | value=\"198.18.0.21\"\n"
      "mac_address | value=\"9C:7B:EF:1A:2B:3C\"\n"
      "subnet | value=\"198.18.0.0/24\"\n"
      "promiscuous | value=\"false\"\n"
      "dns_name | value=\"NPI1A2B3C.office.example\"\n"
      "netbios_name | value=\"NPI1A2B3C\"\n"
      "os_fingerprint | "
      "value=\"SEQ(SP=FA%GCD=1%ISR=10B%TI=I%TS=A)\\nWIN(W1=2000%W2=2000)\\nT1(R=Y%DF=N%T=FF%S=O%A=S+%F=AS%RD=0%Q=)"
      "\\n\"\n"
      "dhcp | vendor_class=\"Hewlett-Packard JetDirect\" host_name=\"NPI1A2B3C\" "
      "param_request_list=\"1,3,6,15,44,47,12,81,252\"\n"
      "connected_switch name=\"sw-floor2\" ip_address=\"198.18.0.2\" port=\"Gi1/0/17\" vlan=\"20\" |\n"
      "probe technique=\"tcp\" port=\"80\" request_label=\"http_get\" "
      "request=\"GET / HTTP/1.1\\r\\nAccept: */*\\r\\nHost: 0.0.0.0\\r\\n\\r\\n\" | "
      "response=\"HTTP/1.1 200 OK\\r\\nServer: HP-ChaiSOE/1.0\\r\\nContent-Type: text/html\\r\\nCache-Control: "
      "no-cache\\r\\n\\r\\n<html><head><title>HP LaserJet Pro M404dn</title></head><body><div id=\\\"main\\\">"
      "Device status: Ready. Toner 64%. Tray 1: A4 plain. Tray 2: A4 plain.</div></body></html>\"\n"
      "probe technique=\"tcp\" port=\"443\" request_label=\"ssl_hello\" request=\"\\x80\\x4C\\x01\\x03\" | "
      "response=\"\\x16\\x03\\x01\\x00\\x4a\\x02\\x00\\x00\\x46\\x03\\x01\"\n"
      "probe technique=\"tcp\" port=\"443\" request_label=\"http_get\" "
      "request=\"GET / HTTP/1.1\\r\\nAccept: */*\\r\\nHost: 0.0.0.0\\r\\n\\r\\n\" | "
      "response=\"HTTP/1.1 200 OK\\r\\nServer: HP-ChaiSOE/1.0\\r\\n\\r\\n<title>HP LaserJet Pro M404dn</title>\"\n"
      "probe technique=\"telnet\" port=\"23\" request_label=\"null\" request=\"\" | "
      "response=\"\\r\\nHP JetDirect\\r\\n\\r\\nPassword:\"\n"
      "probe technique=\"tcp\" port=\"21\" request_label=\"null\" request=\"\" | "
      "response=\"220 JD FTP Server Ready\\r\\n\"\n"
      "probe technique=\"snmp\" port=\"161\" request_label=\"snmp_sysdescr\" request=\"1.3.6.1.2.1.1.1.0\" | "
      "response=\"HP ETHERNET MULTI-ENVIRONMENT,ROM none,JETDIRECT,JD153,EEPROM JSI23900012,CIDATE 08/16/2019\"\n"
      "probe technique=\"snmp\" port=\"161\" request_label=\"snmp_sysname\" request=\"1.3.6.1.2.1.1.5.0\" | "
      "response=\"NPI1A2B3C\"\n";
  for (int port : {21, 23, 80, 443, 515, 631, 8080, 9100, 9101, 9102, 9220, 9290})
    text += "tcp_port port=\"" + std::to_string(port) + "\" | value=\"open\"\n";
  for (int port : {161, 427, 5353, 3702})
    text += "udp_port port=\"" + std::to_string(port) + "\" | value=\"open\"\n";
  for (int protocol : {1, 6, 17})
    text += "ip_protocol protocol=\"" + std::to_string(protocol) + "\" | value=\"open\"\n";
  const char *scans[] = {"SCAN_ARP_QUERY",   "SCAN_DNS",        "SCAN_NBNS",      "SCAN_TCP",        "SCAN_UDP",
                         "SCAN_IP_PROTOCOL", "SCAN_NMAP",       "SCAN_PROMISC",   "SCAN_SERVICE_22", "SCAN_SERVICE_80",
                         "SCAN_SERVICE_443", "SCAN_SERVICE_21", "SCAN_TELNET_23", "SCAN_SNMP_DESCR", "SCAN_SNMP_NAME"};
  for (const char *scan : scans)
    text += std::string("scan_status scan=\"") + scan + "\" | value=\"completed\"\n";
  for (const char *attribute :
       {"snmp_public", "web_admin", "ipp", "raw_print", "lpd", "wsd", "slp", "mdns", "airprint", "eprint"})
    text += std::string("attribute attribute=\"") + attribute + "\" | value=\"true\"\n";
  return text;
}

// Results of one case, or of several slices merged together; P50 and P99 are only filled in by
// Merge.
struct TResult {
  long Requests = 0;
  long Failures = 0;
  double Seconds = 0;
  double P50 = 0, P99 = 0;  // milliseconds
  std::vector<double> Latencies;

  // Merge recounts Requests from the pooled latencies rather than adding up the other side's
  // Requests, so a TResult fresh from RunCase (Requests 0) merges correctly. It re-sorts the whole
  // pool on every merge. Example: 1000 latencies give P50 at index 500 and P99 at index 990; 1
  // latency gives index 0 for both.
  void Merge(const TResult &other) {
    Failures += other.Failures;
    Seconds += other.Seconds;
    Latencies.insert(Latencies.end(), other.Latencies.begin(), other.Latencies.end());
    std::sort(Latencies.begin(), Latencies.end());
    Requests = static_cast<long>(Latencies.size());
    if (!Latencies.empty()) {
      P50 = Latencies[Latencies.size() / 2];
      P99 = Latencies[std::min(Latencies.size() - 1, Latencies.size() * 99 / 100)];
    }
  }
};

// Starts `clients` threads that each send requests until the shared deadline or
// MaxRequestsPerClient; it returns raw latencies and failures, leaving Requests and the
// percentiles to Merge.
TResult RunCase(int port, int clients, double seconds, const TEvidence &evidence) {
  // One vector per client, so the threads append without locking; only the failure count is
  // shared, hence atomic.
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<long> failures{0};
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      // With keep-alive, each client thread reuses one connection for all of its requests.
      KelvaneBindingProxy proxy(SOAP_IO_KEEPALIVE);
      ConfigureKelvaneContext(proxy.soap);
      // The gSOAP timeouts are in seconds, so a stalled server holds a client at most about five
      // seconds per step rather than past the case's deadline indefinitely.
      proxy.soap->connect_timeout = 5;
      proxy.soap->send_timeout = 5;
      proxy.soap->recv_timeout = 5;
      auto &mine = latencies[c];
      for (long i = 0; i < MaxRequestsPerClient && Clock::now() < deadline; ++i) {
        const auto begin = Clock::now();
        kv__ClassifyDeviceResponse response;
        // The request is rebuilt in proxy.soap's memory on every call, which is why that memory is
        // released after each call.
        const int rc = proxy.ClassifyDevice(endpoint.c_str(), nullptr, NewSoapEvidence(proxy.soap, evidence), response);
        const auto end = Clock::now();
        // A call that succeeds but returns no candidate also counts as a failure.
        if (rc != SOAP_OK || !response.Result || response.Result->__size == 0)
          ++failures;
        // The latency is recorded for failed calls too, so a failure still counts as a request in
        // Merge.
        mine.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
        // soap_destroy then soap_end frees the per-call objects and data; without them memory
        // would grow with every request of the case.
        soap_destroy(proxy.soap);
        soap_end(proxy.soap);
      }
    });
  for (auto &thread : threads)
    thread.join();
  TResult result;
  // Measured after the joins, so it includes each thread's last request, which may end past the
  // deadline.
  result.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const auto &mine : latencies)
    all.insert(all.end(), mine.begin(), mine.end());
  result.Failures = failures;
  result.Latencies = std::move(all);
  return result;
}

// The classification alone, on this thread, without SOAP or sockets: what
// each request adds to the stack's own work, under a CPU budget as the
// service gives each request. Microseconds of this thread's CPU time per
// request (on a machine shared with other work, wall-clock time says more
// about the others).
double ThreadCpuMicroseconds() {
  // Reads this thread's CPU clock. For example, 2 s and 500000 ns give 2000500 µs.
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + now.tv_nsec / 1e3;
}

// Calls the service directly in a loop, then divides the thread CPU time used by the number of
// calls.
double ClassificationMicroseconds(TClassificationService &service, const TEvidence &evidence, double seconds) {
  const double cpuStart = ThreadCpuMicroseconds();
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  long count = 0;
  for (; count < MaxRequestsPerClient && Clock::now() < deadline; ++count) {
    // Each call gets a fresh ten-second budget object, the way the service sets one up for each
    // request.
    TRequestBudget budget(std::chrono::seconds(10));
    // An empty answer on this evidence stops the whole benchmark through main's catch, with status
    // 1.
    if (service.ClassifyDevice(evidence).empty())
      throw std::runtime_error("no candidate for the realistic request");
  }
  // max(1, count) keeps the division defined when the deadline has already passed before the first
  // call.
  return (ThreadCpuMicroseconds() - cpuStart) / std::max(1L, count);
}

// The two servers' settings differ only in the Classify flag and the database path. Recog and
// Satori directories are added only when they exist next to the source tree.
TServiceSettings Settings(bool classify, const std::string &database) {
  TServiceSettings settings;
  settings.Classify = classify;
  settings.DatabasePath = database;
  settings.Knowledge.RuleDirectories.push_back(KELVANE_RULES_DIR);
  const std::string shared = KELVANE_SOURCE_DIR "/../shared/data";
  for (const char *sub : {"/recog/xml", "/satori/fingerprints"})
    if (std::filesystem::is_directory(shared + sub))
      settings.Knowledge.RuleDirectories.push_back(shared + sub);
  return settings;
}

}  // namespace

int main(int argc, char **argv) {
  // Any argument is clamped to 0.5–30 s; a non-numeric one reads as 0 and becomes 0.5.
  const double seconds = argc > 1 ? std::clamp(std::atof(argv[1]), 0.5, 30.0) : 3.0;
  // "classifying" or "stack" runs the clients against that server only: a
  // profile of one side (perf record ... classifyd_bench 5 classifying).
  const std::string only = argc > 2 ? argv[2] : "";
  // The process id in the name keeps concurrent runs from sharing a scratch directory or
  // databases.
  const auto scratch = std::filesystem::temp_directory_path() / ("classifyd-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  int status = 0;
  try {
    const TEvidence evidence = TEvidenceDocument::Parse(RealisticEvidence()).Evidence;
    // Separate databases keep feedback written by one service out of the other.
    TClassificationService classifying(Settings(true, (scratch / "a.db").string()));
    TClassificationService stackOnly(Settings(false, (scratch / "b.db").string()));
    TSoapServerSettings serverSettings;
    // Plain HTTP only; with port 0, the port actually used is read back from each server with
    // GetHttpPort.
    serverSettings.HttpsPort = -1;
    serverSettings.HttpPort = 0;
    serverSettings.Workers = 4;
    TSoapServer classifyServer(classifying, serverSettings);
    TSoapServer stackServer(stackOnly, serverSettings);
    classifyServer.Start();
    stackServer.Start();

    std::printf(
        "kelvane-classifyd on loopback: ClassifyDevice with %zu characteristics, keep-alive, "
        "%.1f s per case, %d workers\n",
        evidence.GetItems().size(), seconds, serverSettings.Workers);
    // Runs before the load cases, for at most 2 s, on the classifying service itself.
    std::printf("classification alone (no SOAP, one thread): %.0f us of CPU per request\n",
                ClassificationMicroseconds(classifying, evidence, std::min(seconds, 2.0)));
    std::printf("%-22s %7s %9s %10s %9s %9s %8s\n", "server", "clients", "requests", "req/s", "p50 ms", "p99 ms",
                "failed");
    for (int clients : {1, 4}) {
      // Alternating slices of about a second, so that a change in the
      // machine's load during the run touches both servers alike.
      TResult full, bare;
      // At least two slices, about one second each. For example, 3.0 s gives 3 slices of 1 s, and
      // 0.5 s gives 2 slices of 0.25 s per server.
      const int slices = std::max(2, static_cast<int>(seconds));
      for (int slice = 0; slice < slices; ++slice) {
        if (only != "stack")
          full.Merge(RunCase(classifyServer.GetHttpPort(), clients, seconds / slices, evidence));
        if (only != "classifying")
          bare.Merge(RunCase(stackServer.GetHttpPort(), clients, seconds / slices, evidence));
      }
      // Pairs hold references, so the results are not copied. A side that never ran has Seconds 0
      // and is not printed.
      for (const auto &[name, r] : {std::pair<const char *, const TResult &>{"classifying", full},
                                    std::pair<const char *, const TResult &>{"stack only (no rules)", bare}})
        if (r.Seconds > 0)
          std::printf("%-22s %7d %9ld %10.0f %9.3f %9.3f %8ld\n", name, clients, r.Requests, r.Requests / r.Seconds,
                      r.P50, r.P99, r.Failures);
      // Any failed request on either server makes the exit status 1.
      if (full.Failures || bare.Failures)
        status = 1;
      // With only one side measured, the other's Seconds is 0, so the ratio is skipped.
      if (!only.empty())
        continue;
      // The stack's rate is floored at 1 request/s, so a near-zero rate cannot blow up the ratio.
      const double ratio = (full.Requests / full.Seconds) / std::max(1.0, bare.Requests / bare.Seconds);
      std::printf("%-22s %7d  classifying reaches %.1f%% of the stack's rate\n", "ratio", clients, 100 * ratio);
    }
    classifyServer.Stop();
    stackServer.Stop();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "classifyd_bench: %s\n", e.what());
    status = 1;
  }
  // The services and servers are destroyed at the end of the try block, before their directory is
  // removed; removal also happens after an exception.
  std::filesystem::remove_all(scratch);
  return status;
}
