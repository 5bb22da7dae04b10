// Many engines against several kelvane-classifyd instances that share one
// feedback database: the load client of bench/classifyd/many_engines.sh.
//
// Each engine signs in with its own name and token (HTTP Basic over HTTPS),
// comes from a loopback address of its own (127.0.1.N, as engines come from
// their own hosts) and reports the devices of its segment: ten devices, each
// of one of 40 kinds. As the engine does, every call opens a new connection
// (--keep-alive reuses one per client thread and instance instead), and
// calls go to the instances in turn, as a name with several addresses
// spreads them. The mix: classifications (85%), classifications carrying the
// engine's statement of what the device is (10%, one engine in ten
// dissenting) and SubmitEvidence (5%). Bounded by time and by a request
// count. Prints requests/s, p50/p99/max latency and errors per operation and
// per instance.
//
// Midway, a correction check: one engine corrects a kind of device no other
// traffic uses through the first instance; it asks the second instance at
// once; then two more engines agree through the first (a quorum of three)
// and an engine that said nothing asks the second. Exit status 1 when that
// check or any request failed.
#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/EngineRegistry.h"
#include "server/EvidenceDocument.h"
#include "server/SoapEvidence.h"
#include "soap/SoapContext.h"
#include "soapKelvaneBindingProxy.h"

namespace {

using Clock = std::chrono::steady_clock;
// Load traffic uses kinds 0 to 39 only. The correction check uses Kinds + 1, so its port, title
// and SNMP text never match ordinary traffic.
constexpr int Kinds = 40;
// Device numbers 0 to 9 become the last IP octets 10 to 19.
constexpr int DevicesPerEngine = 10;

// Tokens is the path of the file ReadEngines reads; at least two Urls are required, because the
// correction check uses the first and the last.
struct TOptions {
  std::string Tokens;  // "name token" per line
  std::vector<std::string> Urls;
  std::string CaFile;
  double Seconds = 30;
  long MaxRequests = 200000;
  int Threads = 16;
  bool KeepAlive = false;
};

// Address is the loopback source address the engine's connections are bound to.
struct TEngine {
  std::string Name, Token, Address;
};

// Operations is the count that sizes the per-operation arrays, so OperationNames must list names
// in the same order as the enumerators.
enum EOperation { Classify, Statement, Submit, Operations };
const char *const OperationNames[] = {"ClassifyDevice", "ClassifyDevice+statement", "SubmitEvidence"};

// What a device of kind `kind` shows, with its own addresses.
TEvidence DeviceEvidence(int kind, int engine, int device, const std::string &extra = "",
                         const std::string &banner = "") {
  // The engine number fills two octets and the device one. For example, engine 300 (0x12C), device
  // 7 gives 00:11:32:01:2C:07.
  char mac[32];
  std::snprintf(mac, sizeof mac, "00:11:32:%02X:%02X:%02X", engine >> 8 & 0xFF, engine & 0xFF, device & 0xFF);
  // A non-empty banner replaces the per-kind server header, so the correction check's device shows
  // its own.
  const std::string server = banner.empty() ? "boxd/" + std::to_string(kind) : banner;
  return TEvidenceDocument::Parse(
             "ip_address | value=\"198.18." + std::to_string(engine % 250) + "." + std::to_string(device + 10) +
             "\"\n"
             "mac_address | value=\"" +
             mac +
             "\"\n"
             "tcp_port port=\"80\" | value=\"open\"\n"
             "tcp_port port=\"" +
             std::to_string(7000 + kind) +
             "\" | value=\"open\"\n"
             "udp_port port=\"161\" | value=\"open\"\n"
             "probe technique=\"tcp\" port=\"80\" request_label=\"http_get\" request=\"\" | "
             "response=\"HTTP/1.1 200 OK\\r\\nServer: " +
             server + "\\r\\n\\r\\n<title>Box " + std::to_string(kind) +
             "</title>\"\n"
             "probe technique=\"snmp\" port=\"161\" request_label=\"snmp_sysdescr\" request=\"1.3.6.1.2.1.1.1.0\" | "
             "response=\"Box appliance kind " +
             std::to_string(kind) +
             "\"\n"
             "dns_name | value=\"dev-" +
             std::to_string(device) + ".seg" + std::to_string(engine) + ".lan\"\n" + extra)
      .Evidence;
}

// Two evidence lines that carry the engine's statement of vendor and model.
std::string Said(const std::string &vendor, const std::string &model) {
  return "actual_vendor | value=\"" + vendor + "\"\nactual_model | value=\"" + model + "\"\n";
}

// One SOAP client: its own context, TLS when the URL is https.
class TClient {
 public:
  // Without keep-alive, each call connects anew. TLS is set up only when a CA file is given; if
  // that setup fails, Broken makes every call report SOAP_SSL_ERROR without sending.
  TClient(const TOptions &options, bool keepAlive)
      : Proxy(keepAlive ? SOAP_IO_KEEPALIVE : SOAP_IO_DEFAULT), CaFile(options.CaFile) {
    ConfigureKelvaneContext(Proxy.soap);
    Proxy.soap->connect_timeout = 5;
    Proxy.soap->send_timeout = 10;
    Proxy.soap->recv_timeout = 10;
    if (!CaFile.empty() &&
        soap_ssl_client_context(Proxy.soap, SOAP_SSL_DEFAULT, nullptr, nullptr, CaFile.c_str(), nullptr, nullptr))
      Broken = true;
  }
  // Frees whatever the last call left in the context.
  ~TClient() {
    soap_destroy(Proxy.soap);
    soap_end(Proxy.soap);
  }

  // The candidates (vendor and model of each), or an error (rc != 0).
  int Classify(const std::string &url, const TEngine &engine, const TEvidence &evidence,
               std::vector<std::string> &answer) {
    // Credentials and source address are set before every call, because one client serves every
    // engine of its thread.
    SignIn(engine);
    kv__ClassifyDeviceResponse response;
    const int rc = Broken ? SOAP_SSL_ERROR
                          : Proxy.ClassifyDevice(url.c_str(), nullptr, NewSoapEvidence(Proxy.soap, evidence), response);
    answer.clear();
    // The fault text is taken before Finish releases the call's data.
    LastFault = rc == SOAP_OK ? "" : Describe(rc);
    if (rc == SOAP_OK && response.Result)
      for (int i = 0; i < response.Result->__size; ++i) {
        std::string vendor, model;
        const auto *pairs = response.Result->__ptr[i]->Result;
        for (int k = 0; pairs && k < pairs->__size; ++k) {
          if (pairs->__ptr[k]->Key == "vendor")
            vendor = pairs->__ptr[k]->Value;
          else if (pairs->__ptr[k]->Key == "model")
            model = pairs->__ptr[k]->Value;
        }
        answer.push_back(vendor + " " + model + " (score " + std::to_string(response.Result->__ptr[i]->Score) + ")");
      }
    Finish();
    // A successful call with no candidates returns -1, so callers count it as an error just like a
    // SOAP failure.
    return rc == SOAP_OK && answer.empty() ? -1 : rc;
  }
  // A successful SubmitEvidence is not checked any further; only rc decides.
  int Submit(const std::string &url, const TEngine &engine, const TEvidence &evidence) {
    SignIn(engine);
    kv__SubmitEvidenceResponse response;
    const int rc = Broken ? SOAP_SSL_ERROR
                          : Proxy.SubmitEvidence(url.c_str(), nullptr, NewSoapEvidence(Proxy.soap, evidence), response);
    LastFault = rc == SOAP_OK ? "" : Describe(rc);
    Finish();
    return rc;
  }
  const std::string &Fault() const { return LastFault; }

 private:
  // userid and passwd feed HTTP Basic authentication, and client_addr is the local address the
  // connection is bound to.
  void SignIn(const TEngine &engine) {
    // Borrowed pointers: the engine outlives the call.
    Proxy.soap->userid = engine.Name.c_str();
    Proxy.soap->passwd = engine.Token.c_str();
    Proxy.soap->client_addr = engine.Address.c_str();
  }
  // Read before the call's data is freed.
  std::string Describe(int rc) const {
    const char *text = soap_fault_string(Proxy.soap);
    return "error " + std::to_string(rc) + (text ? std::string(": ") + text : "");
  }
  void Finish() {
    soap_destroy(Proxy.soap);
    soap_end(Proxy.soap);
  }

  // Each TClient is used by one thread only: Drive keeps its own, and CorrectionCheck has one on
  // the main thread.
  KelvaneBindingProxy Proxy;
  std::string CaFile;
  bool Broken = false;
  std::string LastFault;
};

// Per-operation latencies and errors, plus per-instance counts indexed like options.Urls.
struct TTally {
  std::vector<double> Latencies[Operations];  // milliseconds
  long Errors[Operations] = {};
  std::vector<long> PerInstance, ErrorsPerInstance;
  std::string FirstError;

  // Grows the per-instance vectors to the larger size before adding. FirstError keeps the first
  // non-empty one in merge order, which is thread order, not time order.
  void Merge(const TTally &other) {
    for (int op = 0; op < Operations; ++op) {
      Latencies[op].insert(Latencies[op].end(), other.Latencies[op].begin(), other.Latencies[op].end());
      Errors[op] += other.Errors[op];
    }
    PerInstance.resize(std::max(PerInstance.size(), other.PerInstance.size()));
    ErrorsPerInstance.resize(PerInstance.size());
    for (size_t i = 0; i < other.PerInstance.size(); ++i) {
      PerInstance[i] += other.PerInstance[i];
      ErrorsPerInstance[i] += other.ErrorsPerInstance[i];
    }
    if (FirstError.empty())
      FirstError = other.FirstError;
  }
};

// Sorts `values` in place. The index is size × share, capped at the last element: share 1.0 gives
// the maximum, and 0.99 with 200 values gives index 198.
double Percentile(std::vector<double> &values, double share) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(values.size() * share))];
}

// The engines' traffic on one client thread: engines t, t + threads, ...
TTally Drive(const TOptions &options, const std::vector<TEngine> &engines, int thread, Clock::time_point deadline,
             std::atomic<long> &budget) {
  TTally tally;
  tally.PerInstance.assign(options.Urls.size(), 0);
  tally.ErrorsPerInstance.assign(options.Urls.size(), 0);
  // One client per instance, so with --keep-alive each instance keeps its own connection per
  // thread.
  std::vector<std::unique_ptr<TClient>> clients;  // one per instance (its connection, with keep-alive)
  for (size_t i = 0; i < options.Urls.size(); ++i)
    clients.push_back(std::make_unique<TClient>(options, options.KeepAlive));
  // A fixed seed per thread (thread 0 → 1, thread 1 → 7920) repeats the same mix on every run.
  std::mt19937 random(static_cast<unsigned>(thread) * 7919u + 1);
  std::vector<int> mine;
  // main caps Threads at the number of engines, so `mine` is never empty and the modulo below is
  // defined.
  for (int e = thread; e < static_cast<int>(engines.size()); e += options.Threads)
    mine.push_back(e);
  std::vector<std::string> answer;
  // The budget is shared by all threads; fetch_sub lets it drop below zero as each thread makes
  // its last check, and no thread continues once it reaches zero.
  for (long n = 0; Clock::now() < deadline && budget.fetch_sub(1) > 0; ++n) {
    // The thread's engines take turns in order; the device is drawn at random.
    const int e = mine[static_cast<size_t>(n) % mine.size()];
    const int device = static_cast<int>(random() % DevicesPerEngine);
    // For example, engine 3, device 5 gives kind 26; the same engine and device always give the
    // same kind.
    const int kind = (e * 7 + device) % Kinds;
    // The offset by thread spreads threads over instances; with two instances, thread 0 starts on
    // the first and thread 1 on the second.
    const size_t instance = static_cast<size_t>(n + thread) % options.Urls.size();
    const int draw = static_cast<int>(random() % 100);
    // Draws 0–84 classify, 85–94 classify with a statement, 95–99 submit.
    const EOperation op = draw < 85 ? Classify : draw < 95 ? Statement : Submit;
    // One engine in ten says something else about the kind.
    const std::string said =
        e % 10 == 9 ? Said("Dissent", "Other") : Said("Vendor" + std::to_string(kind), "Model " + std::to_string(kind));
    // Only plain classifications carry no statement.
    const TEvidence evidence = DeviceEvidence(kind, e, device, op == Classify ? "" : said);
    const auto begin = Clock::now();
    const int rc = op == Submit ? clients[instance]->Submit(options.Urls[instance], engines[e], evidence)
                                : clients[instance]->Classify(options.Urls[instance], engines[e], evidence, answer);
    // Latency is recorded for failed calls too, and each call counts against its instance.
    tally.Latencies[op].push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    ++tally.PerInstance[instance];
    if (rc != 0) {
      ++tally.Errors[op];
      ++tally.ErrorsPerInstance[instance];
      if (tally.FirstError.empty())
        tally.FirstError =
            std::string(OperationNames[op]) + " by " + engines[e].Name + ": " + clients[instance]->Fault();
    }
  }
  return tally;
}

// A correction made through the first instance, answered by the second.
bool CorrectionCheck(const TOptions &options, const std::vector<TEngine> &engines) {
  // One new-connection client on the main thread, running alongside the load threads.
  TClient client(options, false);
  // The nonce makes the banner, and with it the corrected kind, differ from one run to the next.
  const std::string nonce = std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 1000000);
  const std::string banner = "corrected-box/" + nonce;  // a kind of device no other traffic shows
  const std::string vendor = "Zyxora", model = "Q-" + nonce;
  // With more than two URLs, "second" is the last instance.
  const std::string &first = options.Urls.front(), &second = options.Urls.back();
  // The teller (engine 0), the asker (the last engine) and engines 1 and 2 are distinct only
  // because main requires at least four engines.
  const TEngine &teller = engines.front(), &other = engines.back();
  std::vector<std::string> answer;
  auto top = [&] { return answer.empty() ? std::string("(nothing)") : answer.front(); };
  // The correction counts as seen only when the top candidate begins with the vendor and model
  // followed by a space.
  auto says = [&] { return !answer.empty() && answer.front().rfind(vendor + " " + model + " ", 0) == 0; };
  bool good = true;

  // Before any statement, instance 2 must not already give the correction.
  client.Classify(second, other, DeviceEvidence(Kinds + 1, 900, 1, "", banner), answer);
  std::printf("correction check at %.0f s (kind \"%s\"):\n  before: %s asks instance 2: %s\n", options.Seconds / 2,
              banner.c_str(), other.Name.c_str(), top().c_str());
  good = good && !says();
  // The statement travels inside a classification, through instance 1.
  client.Classify(first, teller, DeviceEvidence(Kinds + 1, 901, 1, Said(vendor, model), banner), answer);
  const auto corrected = Clock::now();
  std::printf("  %s tells instance 1: %s %s\n", teller.Name.c_str(), vendor.c_str(), model.c_str());
  // The teller itself, asking instance 2 at once, must get its own correction back.
  const int rc = client.Classify(second, teller, DeviceEvidence(Kinds + 1, 902, 2, "", banner), answer);
  const double after = std::chrono::duration<double, std::milli>(Clock::now() - corrected).count();
  std::printf("  %s asks instance 2 right after (%.1f ms later): %s -> %s\n", teller.Name.c_str(), after, top().c_str(),
              rc == 0 && says() ? "its own correction (OK)" : "NOT SEEN");
  good = good && rc == 0 && says();
  // Another engine must still get the rules' answer while only one engine has made the statement.
  client.Classify(second, other, DeviceEvidence(Kinds + 1, 903, 3, "", banner), answer);
  std::printf("  %s asks instance 2 (one engine said it, quorum 3): %s -> %s\n", other.Name.c_str(), top().c_str(),
              says() ? "LEARNED TOO EARLY" : "rules (OK)");
  good = good && !says();
  // Engines 1 and 2 repeat the statement, so three engines have now said it.
  for (size_t i = 1; i <= 2; ++i) {
    client.Classify(first, engines[i],
                    DeviceEvidence(Kinds + 1, 903 + static_cast<int>(i), 1, Said(vendor, model), banner), answer);
    std::printf("  %s tells instance 1 the same\n", engines[i].Name.c_str());
  }
  // After the third statement, the other engine must get the correction from instance 2.
  const int last = client.Classify(second, other, DeviceEvidence(Kinds + 1, 906, 4, "", banner), answer);
  std::printf("  %s asks instance 2: %s -> %s\n", other.Name.c_str(), top().c_str(),
              last == 0 && says() ? "the correction (OK)" : "NOT SEEN");
  good = good && last == 0 && says();
  std::printf("correction check: %s\n", good ? "passed" : "FAILED");
  // Flushed so the check's lines appear at once, even when output goes to a pipe.
  std::fflush(stdout);
  return good;
}

// Reads whitespace-separated name/token pairs and stops at the first incomplete one; an unreadable
// file gives no engines, which main rejects.
std::vector<TEngine> ReadEngines(const std::string &path) {
  std::ifstream in(path);
  std::vector<TEngine> engines;
  std::string name, token;
  while (in >> name >> token) {
    const int n = static_cast<int>(engines.size());
    // 127.0.1.1 .. 127.0.1.254, then 127.0.2.1 ...: loopback addresses all.
    engines.push_back({name, token, "127.0." + std::to_string(1 + n / 254) + "." + std::to_string(1 + n % 254)});
  }
  return engines;
}

// Names and random tokens for `count` engines: "name token" lines for the
// client (mode 600) and the service's engine list (digests only).
void MakeEngines(int count, const std::string &tokens, const std::string &list) {
  std::random_device entropy;
  std::ofstream secrets(tokens), engines(list);
  // Opening the streams creates the files, so the mode is set before any token is written.
  std::filesystem::permissions(tokens, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  for (int i = 1; i <= count; ++i) {
    char name[32], token[65];
    std::snprintf(name, sizeof name, "engine-%03d", i);
    // Each draw writes 8 hex digits plus a terminator that the next draw overwrites; 8 draws fill
    // the 64 digits and token[65] ends with the last terminator.
    for (int k = 0; k < 64; k += 8)
      std::snprintf(token + k, 9, "%08x", entropy());
    secrets << name << ' ' << token << '\n';
    // The engine list receives only a digest of each token, prefixed with "sha256:".
    engines << name << " sha256:" << TEngineRegistry::Digest(token) << '\n';
  }
  // Checked once after the loop; a failed write anywhere leaves a stream in a failed state.
  if (!secrets || !engines)
    throw std::runtime_error("cannot write " + tokens + " and " + list);
}

TOptions ParseOptions(int argc, char **argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Every option except --keep-alive consumes the next argument; a missing value reads as "".
    const char *value = i + 1 < argc ? argv[i + 1] : "";
    if (option == "--keep-alive") {
      options.KeepAlive = true;
      continue;
    }
    ++i;
    // Out-of-range numbers are clamped, and non-numeric ones read as 0 and become the lower bound,
    // e.g. --seconds x gives 1 s.
    if (option == "--tokens")
      options.Tokens = value;
    else if (option == "--url")
      options.Urls.push_back(value);
    else if (option == "--cafile")
      options.CaFile = value;
    else if (option == "--seconds")
      options.Seconds = std::clamp(std::atof(value), 1.0, 600.0);
    else if (option == "--max-requests")
      options.MaxRequests = std::clamp(std::atol(value), 1L, 10000000L);
    else if (option == "--threads")
      options.Threads = std::clamp(std::atoi(value), 1, 256);
    else
      throw std::runtime_error("unknown option " + option);
  }
  // Two URLs are the minimum, because the correction check writes through the first and reads
  // through the last.
  if (options.Tokens.empty() || options.Urls.size() < 2)
    throw std::runtime_error(
        "usage: classifyd_many_engines --tokens FILE --url URL --url URL [--cafile PEM] [--seconds S]"
        " [--max-requests N] [--threads N] [--keep-alive]\n"
        "       classifyd_many_engines --make-engines N TOKENS_FILE ENGINE_LIST");
  return options;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    // The generator mode needs exactly four arguments; its count is clamped to 1–100000.
    if (argc == 5 && std::string(argv[1]) == "--make-engines") {
      MakeEngines(std::clamp(std::atoi(argv[2]), 1, 100000), argv[3], argv[4]);
      return 0;
    }
    TOptions options = ParseOptions(argc, argv);
    const std::vector<TEngine> engines = ReadEngines(options.Tokens);
    if (engines.size() < 4)
      throw std::runtime_error("at least 4 engines are needed");
    // Capping threads at the engine count gives every thread at least one engine.
    options.Threads = std::min(options.Threads, static_cast<int>(engines.size()));
    // Ignored, so writing to a connection the server has closed returns an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
    // TLS is initialised once, before any client thread creates a context.
    soap_ssl_init();
    std::printf("%zu engines, %zu instances, %d client threads, %s, at most %.0f s and %ld requests\n", engines.size(),
                options.Urls.size(), options.Threads,
                options.KeepAlive ? "keep-alive connections" : "a new connection per request (as the engine does)",
                options.Seconds, options.MaxRequests);
    std::fflush(stdout);

    const auto start = Clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.Seconds));
    std::atomic<long> budget{options.MaxRequests};
    std::vector<TTally> tallies(static_cast<size_t>(options.Threads));
    std::vector<std::thread> threads;
    for (int t = 0; t < options.Threads; ++t)
      threads.emplace_back([&, t] { tallies[static_cast<size_t>(t)] = Drive(options, engines, t, deadline, budget); });
    // Midway, while the load runs.
    std::this_thread::sleep_for(std::chrono::duration<double>(options.Seconds / 2));
    // Runs on the main thread about halfway through, while the load threads keep running.
    const bool corrected = CorrectionCheck(options, engines);
    for (auto &thread : threads)
      thread.join();
    // Measured after the joins, so the rates use the time the last thread actually needed.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    TTally all;
    for (const auto &tally : tallies)
      all.Merge(tally);
    std::printf("\n%-26s %9s %7s %9s %8s %8s %8s\n", "operation", "requests", "errors", "req/s", "p50 ms", "p99 ms",
                "max ms");
    std::vector<double> every;
    long errors = 0;
    // Percentile sorts each vector in place; 1.0 returns the maximum.
    for (int op = 0; op < Operations; ++op) {
      auto &latencies = all.Latencies[op];
      every.insert(every.end(), latencies.begin(), latencies.end());
      errors += all.Errors[op];
      std::printf("%-26s %9zu %7ld %9.0f %8.2f %8.2f %8.2f\n", OperationNames[op], latencies.size(), all.Errors[op],
                  static_cast<double>(latencies.size()) / seconds, Percentile(latencies, 0.5),
                  Percentile(latencies, 0.99), Percentile(latencies, 1.0));
    }
    std::printf("%-26s %9zu %7ld %9.0f %8.2f %8.2f %8.2f\n", "all", every.size(), errors,
                static_cast<double>(every.size()) / seconds, Percentile(every, 0.5), Percentile(every, 0.99),
                Percentile(every, 1.0));
    for (size_t i = 0; i < all.PerInstance.size(); ++i)
      std::printf("instance %zu (%s): %ld requests, %ld errors\n", i + 1, options.Urls[i].c_str(), all.PerInstance[i],
                  all.ErrorsPerInstance[i]);
    std::printf("run time %.1f s\n", seconds);
    if (!all.FirstError.empty())
      std::printf("first error: %s\n", all.FirstError.c_str());
    // 0 only when the check passed and no request failed, 1 otherwise; exceptions exit with 2.
    return corrected && errors == 0 ? 0 : 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "classifyd_many_engines: %s\n", e.what());
    return 2;
  }
}
