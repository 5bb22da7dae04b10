// Facts of the network lab (lab/topology.conf) for C++ lab tests: the
// addresses, MACs, names and banners a test expects, read from the one file
// that also builds the lab, so no test repeats them.
#pragma once

#include <map>
#include <string>
#include <vector>

class TLabTopology {
 public:
  // Reads key=value lines; '#' lines and blank lines are skipped; the value
  // is everything after the first '='. Throws std::runtime_error when the
  // file cannot be read or a line has no '='.
  explicit TLabTopology(const std::string &path = DefaultPath());

  // lab/topology.conf of this source tree.
  static std::string DefaultPath();

  bool Has(const std::string &key) const;
  // Throws std::runtime_error for a missing key: a test must not quietly
  // expect an empty value.
  const std::string &Get(const std::string &key) const;
  // host.HOST.FIELD, e.g. Host("nas", "ip").
  const std::string &Host(const std::string &host, const std::string &field) const;
  // A space-separated list value, e.g. Words("local_hosts").
  std::vector<std::string> Words(const std::string &key) const;
  // The lab's namespace for a host, e.g. "kv-agent" for Get("agent").
  const std::string &Namespace(const std::string &host) const { return Host(host, "ns"); }

 private:
  std::string Path;
  std::map<std::string, std::string> Values;
};
