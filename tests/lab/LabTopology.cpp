/*
 * Loads a key=value file into a map once, at construction, then answers lookups from that map. Get
 * throws when a key is absent, and Host and Words both go through Get, so they throw the same way.
 */
#include "tests/lab/LabTopology.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

TLabTopology::TLabTopology(const std::string &path) : Path(path) {
  std::ifstream in(path);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#')
      continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos)
      throw std::runtime_error(path + ":" + std::to_string(number) + ": not a key=value line");
    // A repeated key keeps its last value because assignment overwrites. The key is everything
    // before the first '=', so "a=b=c" stores key "a" with value "b=c".
    Values[line.substr(0, equals)] = line.substr(equals + 1);
  }
}

std::string TLabTopology::DefaultPath() { return std::string(KELVANE_LAB_DIR) + "/topology.conf"; }

bool TLabTopology::Has(const std::string &key) const { return Values.count(key) != 0; }

const std::string &TLabTopology::Get(const std::string &key) const {
  const auto found = Values.find(key);
  if (found == Values.end())
    throw std::runtime_error(Path + " has no key " + key);
  return found->second;
}

const std::string &TLabTopology::Host(const std::string &host, const std::string &field) const {
  return Get("host." + host + "." + field);
}

std::vector<std::string> TLabTopology::Words(const std::string &key) const {
  std::istringstream list(Get(key));
  std::vector<std::string> words;
  for (std::string word; list >> word;)
    words.push_back(word);
  return words;
}
