// A device's evidence as the service sees it: the characteristics of one
// ClassifyDevice or SubmitEvidence request, independent of the SOAP types.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

using TPairs = std::vector<std::pair<std::string, std::string>>;

// One characteristic: its name, the parameters it was measured with and the
// values found. Texts are as the client sent them (probe responses, DHCP
// texts and CDP versions in the client's escaped form).
struct TCharacteristic {
  std::string Name;
  TPairs Params;
  TPairs Values;

  // The last value of a key (a repeated key keeps its last value).
  std::optional<std::string> Param(const std::string &key) const;
  std::optional<std::string> Value(const std::string &key) const;
  std::string ParamOr(const std::string &key, const std::string &otherwise = "") const;
  std::string ValueOr(const std::string &key, const std::string &otherwise = "") const;
};

class TEvidence {
 public:
  TEvidence() = default;
  explicit TEvidence(std::vector<TCharacteristic> items) : Items(std::move(items)) {}

  void Add(TCharacteristic item) { Items.push_back(std::move(item)); }
  const std::vector<TCharacteristic> &GetItems() const { return Items; }
  bool Empty() const { return Items.empty(); }

  // All characteristics of one name, in the order received.
  std::vector<const TCharacteristic *> All(const std::string &name) const;
  // The "value" of the last characteristic of that name, if any.
  std::optional<std::string> SingleValue(const std::string &name) const;

 private:
  std::vector<TCharacteristic> Items;
};
