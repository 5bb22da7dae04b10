// Everything the classifier knows, loaded together so that a reload can swap
// it as one piece: the IEEE registry, the Recog-format rule files, Satori's
// DHCP fingerprints and the class vocabulary.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/DeviceClasses.h"
#include "server/MacVendorRegistry.h"
#include "server/RecogDatabase.h"
#include "server/SatoriDhcpDatabase.h"
#include "server/TextMemo.h"

struct TKnowledgeSources {
  std::string RegistryDirectory = "/usr/share/ieee-data";
  // Searched recursively for *.xml rule files and "classes.txt"; the first
  // directory is the project's own rules.
  std::vector<std::string> RuleDirectories;
};

class TKnowledgeBase {
 public:
  // Loads everything. A rule file that cannot be read is skipped and named in
  // GetWarnings(); a missing registry or vocabulary throws std::runtime_error.
  static std::shared_ptr<const TKnowledgeBase> Load(const TKnowledgeSources &sources);

  const TMacVendorRegistry &GetRegistry() const { return Registry; }
  const TDeviceClasses &GetClasses() const { return Classes; }
  const TSatoriDhcpDatabase &GetDhcp() const { return Dhcp; }
  const std::vector<std::unique_ptr<TRecogDatabase>> &GetDatabases() const { return Databases; }
  // The rule files that apply to a kind of input ("ssh.banner"), matched by
  // their "matches" attribute or their file name.
  const std::vector<const TRecogDatabase *> &For(const std::string &key) const;
  const std::vector<std::string> &GetWarnings() const { return Warnings; }
  // Vendor names in their canonical form, as found with this knowledge:
  // each name is run through the alias rules once.
  TTextMemo &GetCanonicalVendors() const { return CanonicalVendors; }

 private:
  void LoadRuleDirectory(const std::string &directory);
  void LoadRuleFile(const std::string &path);

  TMacVendorRegistry Registry;
  TDeviceClasses Classes;
  TSatoriDhcpDatabase Dhcp;
  std::vector<std::unique_ptr<TRecogDatabase>> Databases;
  // Looked up several times per characteristic of every request.
  std::unordered_map<std::string, std::vector<const TRecogDatabase *>> ByKey;
  std::vector<std::string> Warnings;
  mutable TTextMemo CanonicalVendors{4096, 256};
};
