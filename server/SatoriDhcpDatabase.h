// DHCP fingerprints in Satori's dhcp.xml format:
//   <fingerprint name="..." device_type="Printer" device_vendor="HP" os_class="...">
//     <dhcp_tests>
//       <test weight="5" matchtype="exact" dhcptype="Any" dhcpoption55="1,3,6,15"/>
//       <test weight="5" matchtype="partial" dhcptype="Any" dhcpvendorcode="HP LaserJet"/>
//     </dhcp_tests>
//   </fingerprint>
// The service knows a client's option 55 list and vendor class, so the
// "dhcpoption55" and "dhcpvendorcode" tests are used; the others (option
// order, IP TTL) need the raw frames, which the client does not send.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

struct TSatoriDhcpFingerprint {
  std::string Name;
  std::string DeviceType;
  std::string DeviceVendor;
  std::string OsName;
  std::string OsClass;
  struct TTest {
    int Weight = 0;
    bool Exact = true;
    bool Option55 = false;  // else a vendor-code test
    std::string Text;
  };
  std::vector<TTest> Tests;
};

class TSatoriDhcpDatabase {
 public:
  // Throws std::runtime_error when the file cannot be read as Satori DHCP XML.
  void Load(const std::string &path);

  struct TMatch {
    const TSatoriDhcpFingerprint *Fingerprint;
    int Weight;  // sum of the matching tests' weights
    bool ByOption55;
    bool ByVendorCode;
  };
  // The fingerprints with the highest total weight for this DHCP client
  // (empty texts match nothing). Ties are all returned, in file order.
  std::vector<TMatch> Match(const std::string &paramRequestList, const std::string &vendorClass) const;

  size_t Size() const { return Fingerprints.size(); }
  const std::vector<TSatoriDhcpFingerprint> &GetFingerprints() const { return Fingerprints; }

 private:
  // One test of one fingerprint. Most tests ask for an exact text: those are
  // found by their text, and only the partial ones are tried one by one.
  struct TIndexedTest {
    size_t Fingerprint;  // index in Fingerprints
    int Weight;
  };
  struct TTestIndex {
    std::unordered_map<std::string, std::vector<TIndexedTest>> Exact;
    std::vector<std::pair<std::string, TIndexedTest>> Partial;

    void Add(const TSatoriDhcpFingerprint::TTest &test, size_t fingerprint);
    // Every test the observed text passes.
    template <typename TVisit>
    void ForEachMatch(const std::string &observed, TVisit visit) const;
  };

  std::vector<TSatoriDhcpFingerprint> Fingerprints;
  TTestIndex Option55Tests;
  TTestIndex VendorCodeTests;
};
