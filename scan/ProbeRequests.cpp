#include "scan/ProbeRequests.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {

// An SSL 2.0-format CLIENT-HELLO (record header 0x80 0x4C, version 3.0, 17
// cipher specs, a 16-byte challenge): servers of every age answer it with
// something that names them.
const char *const SSLHello =
    "\\x80\\x4C\\x01\\x03\\x00\\x00\\x33\\x00\\x00\\x00\\x10\\x00\\x00\\x04\\x00\\x00\\x05\\x00\\x00\\x0A\\x01\\x00"
    "\\x80\\x07\\x00\\xC0\\x03\\x00\\x80\\x00\\x00\\x09\\x06\\x00\\x40\\x00\\x00\\x64\\x00\\x00\\x62\\x00\\x00\\x03"
    "\\x00\\x00\\x06\\x02\\x00\\x80\\x04\\x00\\x80\\x00\\x00\\x13\\x00\\x00\\x12\\x00\\x00\\x63\\x6D\\x03\\xF7\\x63"
    "\\xB0\\x47\\xB9\\x55\\xE1\\x34\\x99\\xE4\\xA5\\x69\\x21\\x21";

const std::map<std::string, std::string> &Table() {
  static const std::map<std::string, std::string> table = {
      {"null", ""},
      {"http_get", "GET / HTTP/1.1\r\nAccept: */*\r\nHost: 0.0.0.0\r\n\r\n"},
      {"snmp_sysdescr", "1.3.6.1.2.1.1.1.0"},
      {"snmp_sysname", "1.3.6.1.2.1.1.5.0"},
      {"ssl_hello", SSLHello},
      {"http_sonos_url", "GET /xml/zone_player.xml HTTP/1.1\r\nAccept: */*\r\nHost: 0.0.0.0\r\n\r\n"},
  };
  return table;
}

std::mutex CommunitiesLock;
std::vector<std::string> &Communities() {
  static std::vector<std::string> communities{"public"};
  return communities;
}

}  // namespace

namespace ProbeRequests {

const std::string *Text(const std::string &label) {
  const auto entry = Table().find(label);
  return entry == Table().end() ? nullptr : &entry->second;
}

std::vector<std::string> SNMPCommunities() {
  std::lock_guard<std::mutex> guard(CommunitiesLock);
  return Communities();
}

void AddSNMPCommunity(const std::string &community) {
  std::lock_guard<std::mutex> guard(CommunitiesLock);
  std::vector<std::string> &communities = Communities();
  if (std::find(communities.begin(), communities.end(), community) == communities.end())
    communities.push_back(community);
}

bool IsSSLPort(uint16_t port) { return port == 443; }

}  // namespace ProbeRequests
