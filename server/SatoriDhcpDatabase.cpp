/*
 * Reads Satori DHCP fingerprint XML and matches a client's option 55 list and vendor class against
 * it. Load keeps each fingerprint that has at least one usable test and files its tests into two
 * indexes, one per kind, each split into an exact-text hash and a list of substring tests. Match
 * queries both indexes, keeps per fingerprint the highest weight of each kind, and returns every
 * fingerprint with the top sum. Load appends to what is already loaded.
 */
#include "server/SatoriDhcpDatabase.h"

#include <algorithm>
#include <map>
#include <pugixml.hpp>
#include <stdexcept>

#include "server/TextHelpers.h"

void TSatoriDhcpDatabase::Load(const std::string &path) {
  pugi::xml_document document;
  const auto parsed = document.load_file(path.c_str());
  // pugixml's result converts to false on any read or parse error; description() names it.
  if (!parsed)
    throw std::runtime_error(path + ": " + parsed.description());
  const auto root = document.child("DHCP");
  if (!root)
    throw std::runtime_error(path + ": not a Satori DHCP fingerprint file");
  // A missing fingerprints element gives an empty range, so such a file loads no fingerprints and
  // raises no error.
  for (const auto &node : root.child("fingerprints").children("fingerprint")) {
    TSatoriDhcpFingerprint fingerprint;
    fingerprint.Name = Trim(node.attribute("name").value());
    fingerprint.DeviceType = Trim(node.attribute("device_type").value());
    fingerprint.DeviceVendor = Trim(node.attribute("device_vendor").value());
    fingerprint.OsName = Trim(node.attribute("os_name").value());
    fingerprint.OsClass = Trim(node.attribute("os_class").value());
    for (const auto &test : node.child("dhcp_tests").children("test")) {
      TSatoriDhcpFingerprint::TTest entry;
      // The weight is 1 when absent; a matchtype other than partial, or none, means exact.
      entry.Weight = test.attribute("weight").as_int(1);
      entry.Exact = std::string(test.attribute("matchtype").value()) != "partial";
      // An option 55 attribute wins when a test has both; a test with neither is dropped.
      if (test.attribute("dhcpoption55")) {
        entry.Option55 = true;
        entry.Text = test.attribute("dhcpoption55").value();
      } else if (test.attribute("dhcpvendorcode")) {
        entry.Text = test.attribute("dhcpvendorcode").value();
      } else {
        continue;
      }
      fingerprint.Tests.push_back(entry);
    }
    // Fingerprints with no usable test are not stored, so every index entry refers to a stored
    // fingerprint.
    if (fingerprint.Tests.empty())
      continue;
    for (const auto &test : fingerprint.Tests)
      (test.Option55 ? Option55Tests : VendorCodeTests).Add(test, Fingerprints.size());
    Fingerprints.push_back(std::move(fingerprint));
  }
}

void TSatoriDhcpDatabase::TTestIndex::Add(const TSatoriDhcpFingerprint::TTest &test, size_t fingerprint) {
  if (test.Text.empty())
    return;  // matches nothing
  if (test.Exact)
    Exact[test.Text].push_back({fingerprint, test.Weight});
  else
    Partial.emplace_back(test.Text, TIndexedTest{fingerprint, test.Weight});
}

template <typename TVisit>
void TSatoriDhcpDatabase::TTestIndex::ForEachMatch(const std::string &observed, TVisit visit) const {
  if (observed.empty())
    return;
  if (const auto found = Exact.find(observed); found != Exact.end())
    for (const auto &test : found->second)
      visit(test);
  for (const auto &[text, test] : Partial)
    if (observed.find(text) != std::string::npos)
      visit(test);
}

std::vector<TSatoriDhcpDatabase::TMatch> TSatoriDhcpDatabase::Match(const std::string &paramRequestList,
                                                                    const std::string &vendorClass) const {
  // A fingerprint lists the same test once per DHCP message type: each kind
  // of test counts once, at its highest weight. Ordered by fingerprint, so
  // that ties come out in file order.
  std::map<size_t, std::pair<int, int>> weights;  // option 55, vendor code
  // Example: a fingerprint whose option 55 tests match at weights 3 and 5 and whose vendor test
  // matches at 2 scores 5 plus 2, that is 7.
  Option55Tests.ForEachMatch(paramRequestList, [&](const TIndexedTest &test) {
    int &weight = weights[test.Fingerprint].first;
    weight = std::max(weight, test.Weight);
  });
  VendorCodeTests.ForEachMatch(vendorClass, [&](const TIndexedTest &test) {
    int &weight = weights[test.Fingerprint].second;
    weight = std::max(weight, test.Weight);
  });
  std::vector<TMatch> best;
  int bestWeight = 0;
  for (const auto &[index, kinds] : weights) {
    const auto [option55, vendor] = kinds;
    const TMatch match{&Fingerprints[index], option55 + vendor, option55 > 0, vendor > 0};
    // Each kind starts at 0 and takes the maximum, so a fingerprint whose matched tests all weigh
    // 0 or less sums to 0 and is left out.
    if (match.Weight == 0 || match.Weight < bestWeight)
      continue;
    if (match.Weight > bestWeight) {
      best.clear();
      bestWeight = match.Weight;
    }
    best.push_back(match);
  }
  return best;
}
