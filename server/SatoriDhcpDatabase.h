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

 private:
  std::vector<TSatoriDhcpFingerprint> Fingerprints;
};
