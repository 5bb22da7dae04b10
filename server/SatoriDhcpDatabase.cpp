#include "server/SatoriDhcpDatabase.h"

#include <algorithm>
#include <pugixml.hpp>
#include <stdexcept>

#include "server/TextHelpers.h"

namespace {

bool TestMatches(const TSatoriDhcpFingerprint::TTest &test, const std::string &observed) {
  if (observed.empty() || test.Text.empty())
    return false;
  return test.Exact ? observed == test.Text : observed.find(test.Text) != std::string::npos;
}

}  // namespace

void TSatoriDhcpDatabase::Load(const std::string &path) {
  pugi::xml_document document;
  const auto parsed = document.load_file(path.c_str());
  if (!parsed)
    throw std::runtime_error(path + ": " + parsed.description());
  const auto root = document.child("DHCP");
  if (!root)
    throw std::runtime_error(path + ": not a Satori DHCP fingerprint file");
  for (const auto &node : root.child("fingerprints").children("fingerprint")) {
    TSatoriDhcpFingerprint fingerprint;
    fingerprint.Name = Trim(node.attribute("name").value());
    fingerprint.DeviceType = Trim(node.attribute("device_type").value());
    fingerprint.DeviceVendor = Trim(node.attribute("device_vendor").value());
    fingerprint.OsName = Trim(node.attribute("os_name").value());
    fingerprint.OsClass = Trim(node.attribute("os_class").value());
    for (const auto &test : node.child("dhcp_tests").children("test")) {
      TSatoriDhcpFingerprint::TTest entry;
      entry.Weight = test.attribute("weight").as_int(1);
      entry.Exact = std::string(test.attribute("matchtype").value()) != "partial";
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
    if (!fingerprint.Tests.empty())
      Fingerprints.push_back(std::move(fingerprint));
  }
}

std::vector<TSatoriDhcpDatabase::TMatch> TSatoriDhcpDatabase::Match(const std::string &paramRequestList,
                                                                    const std::string &vendorClass) const {
  std::vector<TMatch> best;
  int bestWeight = 0;
  for (const auto &fingerprint : Fingerprints) {
    TMatch match{&fingerprint, 0, false, false};
    // A fingerprint lists the same test once per DHCP message type: count
    // each kind of test once.
    int option55 = 0, vendor = 0;
    for (const auto &test : fingerprint.Tests) {
      if (test.Option55 && TestMatches(test, paramRequestList))
        option55 = std::max(option55, test.Weight);
      if (!test.Option55 && TestMatches(test, vendorClass))
        vendor = std::max(vendor, test.Weight);
    }
    match.Weight = option55 + vendor;
    match.ByOption55 = option55 > 0;
    match.ByVendorCode = vendor > 0;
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
