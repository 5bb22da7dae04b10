// Reproduces a use-after-free risk: ReloadDatabase swaps the rules while
// worker threads are in the middle of classifying with them. Requests must
// keep the rules they started with; answers stay the same throughout.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ServiceTestSupport.h"

TEST(ReloadConcurrency, ClassifyWhileReloading) {
  TScratchDir dir;
  TClassificationService service(OwnRulesSettings(dir.File("feedback.db")));
  const TEvidence evidence = TEvidenceDocument::Parse(
                                 "mac_address | value=\"9C:7B:EF:1A:2B:3C\"\n"
                                 "probe technique=\"snmp\" port=\"161\" request_label=\"snmp_sysdescr\" request=\"\" | "
                                 "response=\"HP ETHERNET MULTI-ENVIRONMENT,ROM none,JETDIRECT,JD153\"\n")
                                 .Evidence;
  const auto expected = service.ClassifyDevice(evidence);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(expected.front().Vendor, "HP");

  // The workers classify until the reloads are over, so every reload swaps
  // the rules under running classifications (a fixed count of requests
  // could all be done before the first reload).
  std::atomic<int> mismatches{0}, done{0};
  std::atomic<bool> reloading{true};
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < 200000 && reloading.load(); ++i) {  // bounded
        const auto answer = service.ClassifyDevice(evidence);
        if (answer.empty() || !answer.front().SameAnswer(expected.front()))
          ++mismatches;
        ++done;
      }
    });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (done.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  const int doneBeforeReloads = done.load();
  int reloads = 0, refused = 0;
  for (int i = 0; i < 4; ++i) {
    try {
      service.ReloadDatabase();
      ++reloads;
    } catch (const std::runtime_error &) {
      ++refused;  // only when another reload runs; there is none here
    }
  }
  const int doneDuringReloads = done.load() - doneBeforeReloads;
  reloading = false;
  for (auto &worker : workers)
    worker.join();
  EXPECT_EQ(reloads, 4);
  EXPECT_EQ(refused, 0);
  EXPECT_GT(doneBeforeReloads, 0) << "the workers were classifying when the reloads began";
  EXPECT_GT(doneDuringReloads, 0) << "classifications ran while the rules were swapped";
  EXPECT_EQ(mismatches.load(), 0);
}
