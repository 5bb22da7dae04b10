/*
 * Lookups over one request's characteristics. LastOf scans key/value pairs and keeps the last
 * match; the Param and Value accessors and their fallback forms build on it. TEvidence picks its
 * items out by name.
 */
#include "server/Evidence.h"

namespace {

std::optional<std::string> LastOf(const TPairs &pairs, const std::string &key) {
  std::optional<std::string> found;
  for (const auto &[k, v] : pairs)
    if (k == key)
      found = v;
  // Empty when the key is absent, so ParamOr and ValueOr return their fallback.
  return found;
}

}  // namespace

std::optional<std::string> TCharacteristic::Param(const std::string &key) const { return LastOf(Params, key); }
std::optional<std::string> TCharacteristic::Value(const std::string &key) const { return LastOf(Values, key); }

std::string TCharacteristic::ParamOr(const std::string &key, const std::string &otherwise) const {
  return Param(key).value_or(otherwise);
}

std::string TCharacteristic::ValueOr(const std::string &key, const std::string &otherwise) const {
  return Value(key).value_or(otherwise);
}

std::vector<const TCharacteristic *> TEvidence::All(const std::string &name) const {
  std::vector<const TCharacteristic *> found;
  for (const auto &item : Items)
    if (item.Name == name)
      found.push_back(&item);
  return found;
}

std::optional<std::string> TEvidence::SingleValue(const std::string &name) const {
  std::optional<std::string> found;
  for (const auto &item : Items)
    if (item.Name == name)
      if (auto value = item.Value("value"))
        found = value;
  return found;
}
