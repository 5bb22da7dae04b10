// Classification quality of kelvane-classifyd on labelled device profiles.
//
// Every profile (*.evidence: the engine's characteristics, one a line, and
// an "expect" line with vendor, class, the acceptable classes and the
// profile's richness) is sent as a ClassifyDevice request over SOAP to a
// service on loopback, and the best candidate is compared with the label.
// Without --url the program starts the service itself on 127.0.0.1 (any
// free port), once with the project's rules only and once with the public
// Recog and Satori databases added (as `--rules` would); with --url it asks
// that running service (plain HTTP on loopback only).
//
//   classeval [--url http://127.0.0.1:PORT/] [--limit N] DIR...
//
// For each directory and rule set it prints vendor accuracy (of profiles
// that name a vendor), class accuracy (also without the allowance for
// profiles whose evidence cannot tell them from another class: there an
// answer without a class is not right either), the wrong-class rate (a
// class given that the label does not accept), the abstentions, accuracy and wrong
// classes by richness and by class, and a calibration table: for score
// bands, how often the answer (vendor and class) was right.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "server/ClassificationService.h"
#include "server/EvidenceDocument.h"
#include "server/SoapEvidence.h"
#include "server/SoapServer.h"
#include "soap/SoapContext.h"
#include "soapKelvaneBindingProxy.h"

namespace fs = std::filesystem;

namespace {

struct TProfile {
  std::string Name;
  TEvidence Evidence;
  std::string Vendor;
  std::vector<std::string> Acceptable;
  std::string Class, Richness;
};

struct TAnswer {
  bool Ok = false;  // the request succeeded
  int Score = 0;
  std::string Vendor, Class;
};

struct TTally {
  int Total = 0, Right = 0, Wrong = 0;  // Wrong: a class given that is not acceptable
  void Add(bool right) {
    ++Total;
    Right += right;
  }
  double Rate() const { return Total ? static_cast<double>(Right) / Total : 0; }
};

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);)
    if (!part.empty())
      parts.push_back(part);
  return parts;
}

std::string Expected(const TEvidenceDocument &document, const char *key) {
  const auto found = document.Expect.find(key);
  return found == document.Expect.end() ? "" : found->second;
}

std::vector<TProfile> LoadProfiles(const fs::path &directory, size_t limit) {
  std::vector<fs::path> files;
  for (const auto &entry : fs::directory_iterator(directory))
    if (entry.path().extension() == ".evidence")
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  if (files.size() > limit)
    files.resize(limit);
  std::vector<TProfile> profiles;
  for (const auto &file : files) {
    const auto document = TEvidenceDocument::Parse(ReadFile(file));
    TProfile profile{file.stem().string(),         document.Evidence,
                     Expected(document, "vendor"), {},
                     Expected(document, "class"),  Expected(document, "richness")};
    profile.Acceptable = Split(Expected(document, "acceptable"), '|');
    if (profile.Acceptable.empty() && !profile.Class.empty())
      profile.Acceptable.push_back(profile.Class);
    if (profile.Richness.empty())
      profile.Richness = "-";
    profiles.push_back(std::move(profile));
  }
  return profiles;
}

// Vendor names compared without case, spaces and punctuation.
std::string Folded(const std::string &name) {
  std::string folded;
  for (char c : name)
    if (std::isalnum(static_cast<unsigned char>(c)))
      folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

std::string PairValue(const MapArray *pairs, const char *key) {
  if (pairs == nullptr)
    return "";
  for (int i = 0; i < pairs->__size; ++i)
    if (pairs->__ptr[i] != nullptr && pairs->__ptr[i]->Key == key)
      return pairs->__ptr[i]->Value;
  return "";
}

TAnswer Ask(KelvaneBindingProxy &proxy, const std::string &endpoint, const TEvidence &evidence) {
  TAnswer answer;
  kv__ClassifyDeviceResponse response;
  const int rc = proxy.ClassifyDevice(endpoint.c_str(), nullptr, NewSoapEvidence(proxy.soap, evidence), response);
  if (rc == SOAP_OK) {
    answer.Ok = true;
    if (response.Result != nullptr && response.Result->__size > 0 && response.Result->__ptr[0] != nullptr) {
      const kv__Classification &best = *response.Result->__ptr[0];
      answer.Score = best.Score;
      answer.Vendor = PairValue(best.Result, "vendor");
      answer.Class = PairValue(best.Result, "class");
    }
  }
  soap_destroy(proxy.soap);
  soap_end(proxy.soap);
  return answer;
}

void PrintTallies(const char *title, const std::map<std::string, std::pair<TTally, TTally>> &rows) {
  std::printf("  %-26s %6s %8s %8s %6s\n", title, "n", "vendor", "class", "wrong");
  for (const auto &[name, tallies] : rows)
    std::printf(
        "  %-26s %6d %8s %7.1f%% %6d\n", name.c_str(), tallies.second.Total,
        tallies.first.Total ? (std::to_string(static_cast<int>(100 * tallies.first.Rate() + 0.5)) + "%").c_str() : "-",
        100 * tallies.second.Rate(), tallies.second.Wrong);
}

// Sends every profile and prints the figures; returns false when requests failed.
bool Evaluate(const std::string &endpoint, const std::string &label, const std::vector<TProfile> &profiles,
              bool details) {
  KelvaneBindingProxy proxy(SOAP_IO_KEEPALIVE);
  ConfigureKelvaneContext(proxy.soap);
  proxy.soap->connect_timeout = 5;
  proxy.soap->send_timeout = 10;
  proxy.soap->recv_timeout = 10;
  TTally vendor, deviceClass, answered;
  int wrongClasses = 0, abstained = 0, failures = 0, indeterminable = 0, rightWithClass = 0;
  std::map<std::string, std::pair<TTally, TTally>> byRichness, byClass;
  constexpr int Bands[] = {0, 40, 50, 60, 70, 80, 90};
  std::map<int, TTally> calibration;
  for (const auto &profile : profiles) {
    const TAnswer answer = Ask(proxy, endpoint, profile.Evidence);
    if (!answer.Ok) {
      ++failures;
      continue;
    }
    const bool vendorNamed = !profile.Vendor.empty();
    const bool vendorRight = vendorNamed && Folded(answer.Vendor) == Folded(profile.Vendor);
    // "-" in the label: the evidence cannot tell this device from one of
    // another class, and no class is a right answer too.
    const std::string given = answer.Class.empty() ? "-" : answer.Class;
    const bool classRight =
        std::find(profile.Acceptable.begin(), profile.Acceptable.end(), given) != profile.Acceptable.end();
    const bool classWrong = !answer.Class.empty() && !classRight;
    if (vendorNamed)
      vendor.Add(vendorRight);
    deviceClass.Add(classRight);
    indeterminable += std::find(profile.Acceptable.begin(), profile.Acceptable.end(), "-") != profile.Acceptable.end();
    wrongClasses += classWrong;
    rightWithClass += classRight && !answer.Class.empty();
    abstained += answer.Class.empty();
    for (auto *rows : {&byRichness, &byClass}) {
      auto &row = (*rows)[rows == &byRichness ? profile.Richness : profile.Class];
      if (vendorNamed)
        row.first.Add(vendorRight);
      row.second.Add(classRight);
      row.second.Wrong += classWrong;
    }
    // An answer is right when its class is acceptable and its vendor (where
    // the label names one) is the device's; answers with no class at all
    // are counted in their band as not right.
    int band = 0;
    for (int low : Bands)
      if (answer.Score >= low)
        band = low;
    calibration[band].Add(classRight && (!vendorNamed || vendorRight));
    if (details && (classWrong || !classRight || (vendorNamed && !vendorRight)))
      std::printf("    %-40s expected %s/%s, got %s/%s (%d)%s\n", profile.Name.c_str(), profile.Vendor.c_str(),
                  profile.Class.c_str(), answer.Vendor.c_str(), answer.Class.c_str(), answer.Score,
                  classWrong ? "  WRONG CLASS" : "");
  }
  const int asked = static_cast<int>(profiles.size()) - failures;
  std::printf("== %s: %d profiles, %d failed requests\n", label.c_str(), static_cast<int>(profiles.size()), failures);
  std::printf("  vendor accuracy      %.3f  (%d of %d naming a vendor)\n", vendor.Rate(), vendor.Right, vendor.Total);
  std::printf(
      "  class accuracy       %.3f  (%d of %d; %d profiles that no evidence can tell from another class count\n"
      "                              as right with no class)\n",
      deviceClass.Rate(), deviceClass.Right, deviceClass.Total, indeterminable);
  std::printf("  class, no allowance  %.3f  (%d of %d answered with a right class)\n",
              deviceClass.Total ? static_cast<double>(rightWithClass) / deviceClass.Total : 0.0, rightWithClass,
              deviceClass.Total);
  std::printf("  wrong classes        %.3f  (%d of %d)\n", asked ? static_cast<double>(wrongClasses) / asked : 0.0,
              wrongClasses, asked);
  std::printf("  no class (abstained) %.3f  (%d of %d)\n", asked ? static_cast<double>(abstained) / asked : 0.0,
              abstained, asked);
  PrintTallies("by richness", byRichness);
  PrintTallies("by class", byClass);
  std::printf("  %-26s %6s %8s\n", "calibration (score band)", "n", "right");
  for (size_t i = 0; i < std::size(Bands); ++i) {
    const TTally &tally = calibration[Bands[i]];
    const std::string band =
        std::to_string(Bands[i]) + "-" + (i + 1 < std::size(Bands) ? std::to_string(Bands[i + 1] - 1) : "100");
    std::printf("  %-26s %6d %7.1f%%\n", band.c_str(), tally.Total, 100 * tally.Rate());
  }
  TTally high;
  for (const auto &[low, tally] : calibration)
    if (low >= 80) {
      high.Total += tally.Total;
      high.Right += tally.Right;
    }
  std::printf("  score >= 80: %d answers, %.1f%% right\n\n", high.Total, 100 * high.Rate());
  return failures == 0;
}

TServiceSettings Settings(bool withPublic, const std::string &database) {
  TServiceSettings settings;
  settings.DatabasePath = database;
  settings.Knowledge.RuleDirectories.push_back(KELVANE_RULES_DIR);
  if (withPublic)
    for (const char *sub : {"/recog/xml", "/satori/fingerprints"})
      settings.Knowledge.RuleDirectories.push_back(KELVANE_SOURCE_DIR "/../shared/data" + std::string(sub));
  return settings;
}

bool IsLoopbackUrl(const std::string &url) {
  for (const char *prefix : {"http://127.", "http://localhost:", "http://localhost/", "http://[::1]"})
    if (url.starts_with(prefix))
      return true;
  return false;
}

int Usage() {
  std::fprintf(stderr, "usage: classeval [--url http://127.0.0.1:PORT/] [--limit N] [--details] DIR...\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string url;
  size_t limit = 100000;
  bool details = false;
  std::vector<fs::path> directories;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--url" && i + 1 < argc)
      url = argv[++i];
    else if (arg == "--limit" && i + 1 < argc)
      limit = static_cast<size_t>(std::max(1, std::atoi(argv[++i])));
    else if (arg == "--details")
      details = true;
    else if (!arg.starts_with("--"))
      directories.emplace_back(arg);
    else
      return Usage();
  }
  if (directories.empty())
    return Usage();
  if (!url.empty() && !IsLoopbackUrl(url)) {
    std::fprintf(stderr, "classeval: only a service on loopback is asked (%s)\n", url.c_str());
    return 2;
  }
  bool ok = true;
  const auto scratch = fs::temp_directory_path() / ("classeval-" + std::to_string(getpid()));
  try {
    std::vector<std::pair<std::string, std::vector<TProfile>>> sets;
    for (const auto &directory : directories)
      sets.emplace_back(directory.filename().string(), LoadProfiles(directory, limit));
    if (!url.empty()) {
      for (const auto &[name, profiles] : sets)
        ok &= Evaluate(url, name + " (" + url + ")", profiles, details);
      return ok ? 0 : 1;
    }
    fs::create_directories(scratch);
    const bool havePublic = fs::is_directory(KELVANE_SOURCE_DIR "/../shared/data/recog/xml") &&
                            fs::is_directory(KELVANE_SOURCE_DIR "/../shared/data/satori/fingerprints");
    if (!havePublic)
      std::printf("public databases not found next to the source tree: only the project's rules are measured\n\n");
    for (const bool withPublic : {false, true}) {
      if (withPublic && !havePublic)
        break;
      // A fresh feedback database each time: nothing learned between runs.
      TClassificationService service(Settings(withPublic, (scratch / (withPublic ? "b.db" : "a.db")).string()));
      TSoapServerSettings serverSettings;
      serverSettings.HttpsPort = -1;
      serverSettings.HttpPort = 0;
      serverSettings.Workers = 2;
      TSoapServer server(service, serverSettings);
      server.Start();
      const std::string endpoint = "http://127.0.0.1:" + std::to_string(server.GetHttpPort()) + "/";
      for (const auto &[name, profiles] : sets)
        ok &= Evaluate(endpoint, name + (withPublic ? ", own rules + public databases" : ", own rules only"), profiles,
                       details);
      server.Stop();
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "classeval: %s\n", e.what());
    ok = false;
  }
  fs::remove_all(scratch);
  return ok ? 0 : 1;
}
