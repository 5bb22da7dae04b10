// libFuzzer target of the service's request path: the input is the bytes a
// client sends on one connection. They go through what a connection's bytes
// go through in the service: the framing of the request reader (pipelined
// requests one at a time), then for each POST the SOAP service of a worker
// (credentials, the XML screen, gSOAP's parser, evidence reading with its
// limits) and the classifier with the project's rules and a feedback store.
// The answers are thrown away; a crash, a sanitizer report or a time-out is
// the finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "server/ClassificationService.h"
#include "server/HttpFraming.h"
#include "server/SoapService.h"
#include "soap/SoapContext.h"

namespace {

constexpr int MaxRequestsPerInput = 8;

int DiscardSend(struct soap *, const char *, size_t) { return SOAP_OK; }

struct TFixture {
  TFixture() {
    const auto directory = std::filesystem::temp_directory_path() / ("kelvane-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    TServiceSettings settings;
    settings.Knowledge.RuleDirectories = {KELVANE_RULES_DIR};
    settings.DatabasePath = (directory / "feedback.db").string();
    // The seeds sign in as this engine (Basic ZnV6ejpmdXp6LXRva2Vu).
    settings.Engines =
        TEngineRegistry::Parse("fuzz sha256:" + TEngineRegistry::Digest("fuzz-token") + " trusted admin\n");
    settings.ReloadInterval = std::chrono::seconds(86400);  // reloading is slow: once at most
    Service = std::make_unique<TClassificationService>(settings);
    // One context for every input, as a keep-alive connection serves request
    // after request: a new context per input spent most of the time in
    // setting up and clearing its buffers.
    Soap = soap_new();
    ConfigureKelvaneContext(Soap);
    Soap->maxoccurs = 1000;
    Soap->maxlength = 256 * 1024;
    Soap->maxlevel = 32;
    Soap->recv_maxlength = 4u << 20;
    Soap->fsend = DiscardSend;
  }
  std::unique_ptr<TClassificationService> Service;
  struct soap *Soap;
};

void Serve(TFixture &fixture, const std::string &request) {
  struct soap *soap = fixture.Soap;
  soap->keep_alive = 1;
  {
    TRequestLimits limits;
    limits.CpuBudget = std::chrono::milliseconds(500);
    TKelvaneService kelvane(soap, *fixture.Service, limits, request);
    kelvane.serve();
  }
  soap_destroy(soap);
  soap_end(soap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static TFixture fixture;
  std::string bytes(reinterpret_cast<const char *>(data), size);
  for (int i = 0; i < MaxRequestsPerInput && !bytes.empty(); ++i) {
    const THttpFrame frame = THttpFraming::Inspect(bytes);
    if (frame.Status != THttpFrame::TStatus::Complete)
      break;
    if (frame.Method == "POST")
      Serve(fixture, THttpFraming::ForSoap(std::string_view(bytes).substr(0, frame.Length), frame));
    bytes.erase(0, frame.Length);
  }
  return 0;
}
