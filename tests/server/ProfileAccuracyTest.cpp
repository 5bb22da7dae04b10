// Labelled device profiles (profiles/*.evidence): each is the evidence the
// engine would send for one real kind of device, with the expected vendor and
// class. The test prints the accuracy over all of them and holds it at the
// level measured when the rules were written, so a rule change that loses
// devices shows up here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/Classifier.h"
#include "tests/common/SharedData.h"
#include "server/EvidenceDocument.h"

namespace fs = std::filesystem;

namespace {

const std::string SharedData = SharedDataDirectory().string();
const fs::path ProfileDir = fs::path(KELVANE_SOURCE_DIR) / "tests/server/profiles";

// Measured with the project's rules plus the public Recog and Satori files.
constexpr double MinimumVendorAccuracy = 1.0;  // 79 of 79
constexpr double MinimumClassAccuracy = 1.0;   // 79 of 79

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TKnowledgeSources AllRules() {
  TKnowledgeSources sources;
  sources.RuleDirectories.push_back(KELVANE_RULES_DIR);
  for (const char *sub : {"/recog/xml", "/satori/fingerprints"})
    if (fs::is_directory(SharedData + sub))
      sources.RuleDirectories.push_back(SharedData + sub);
  return sources;
}

}  // namespace

TEST(ProfileAccuracy, VendorAndClassOfLabelledDevices) {
  KV_REQUIRE_INPUT(fs::is_directory(SharedData + "/recog/xml"), "public rule data under " << SharedData);
  const TClassifier classifier(AllRules());
  std::vector<fs::path> files;
  for (const auto &entry : fs::directory_iterator(ProfileDir))
    if (entry.path().extension() == ".evidence")
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 40u);

  int vendorHits = 0, classHits = 0;
  const bool verbose = std::getenv("KELVANE_PROFILE_DETAILS") != nullptr;
  for (const auto &file : files) {
    TEvidenceDocument document;
    ASSERT_NO_THROW(document = TEvidenceDocument::Parse(ReadFile(file))) << file;
    ASSERT_TRUE(document.Expect.count("vendor") && document.Expect.count("class")) << file;
    const auto candidates = classifier.Classify(document.Evidence);
    const std::string vendor = candidates.empty() ? "" : candidates.front().Vendor;
    const std::string deviceClass = candidates.empty() ? "" : candidates.front().Class;
    const bool vendorOk = vendor == document.Expect.at("vendor");
    const bool classOk = deviceClass == document.Expect.at("class");
    vendorHits += vendorOk;
    classHits += classOk;
    if (!vendorOk || !classOk || verbose) {
      std::cout << (vendorOk && classOk ? "  ok    " : "  MISS  ") << file.stem().string() << ": expected "
                << document.Expect.at("vendor") << "/" << document.Expect.at("class") << ", got " << vendor << "/"
                << deviceClass << (candidates.empty() ? "" : " (" + std::to_string(candidates.front().Score) + ")")
                << "\n";
      if (verbose)
        for (const auto &o : classifier.Observe(document.Evidence))
          std::cout << "          " << o.Source << " " << o.Weight << ": " << o.Vendor << " | " << o.Model << " | "
                    << o.Class << "\n";
    }
  }
  const double vendorAccuracy = static_cast<double>(vendorHits) / files.size();
  const double classAccuracy = static_cast<double>(classHits) / files.size();
  std::printf("Profiles: %zu, vendor accuracy %.1f%% (%d), class accuracy %.1f%% (%d)\n", files.size(),
              100 * vendorAccuracy, vendorHits, 100 * classAccuracy, classHits);
  EXPECT_GE(vendorAccuracy, MinimumVendorAccuracy);
  EXPECT_GE(classAccuracy, MinimumClassAccuracy);
}
