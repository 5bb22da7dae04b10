/*
 * Builds one knowledge object from a registry directory and a list of rule directories. Load fills
 * the IEEE registry first, then walks each rule directory in sorted path order. In each directory
 * it reads the class vocabulary before the XML rule files, whose root element sends them to the
 * Recog list or the DHCP fingerprints. Recog files are indexed by key, and by stem when that
 * differs, so For answers without scanning. A rule file that fails to load becomes a warning and
 * does not stop the load.
 */
#include "server/KnowledgeBase.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

enum class ERuleFile { Recog, SatoriDhcp, Other };

// The root element decides: <fingerprints> is Recog, <DHCP> is Satori's DHCP
// file (Satori's other files have other roots and are not used).
ERuleFile SniffRuleFile(const std::string &path) {
  std::ifstream in(path);
  // Only the first 4096 bytes are read, so a file whose root tag does not begin within them comes
  // out as Other.
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  for (size_t at = head.find('<'); at != std::string::npos; at = head.find('<', at + 1)) {
    if (head.compare(at, 4, "<!--") == 0) {
      at = head.find("-->", at);  // a comment may mention tags
      if (at == std::string::npos)
        break;
      continue;
    }
    // The first tag that is neither a comment nor a `<?` or `<!` declaration is the root, so
    // `<fingerprints matches="ssh.banner">` yields Recog and any other first tag yields Other.
    if (at + 1 >= head.size() || head[at + 1] == '?' || head[at + 1] == '!')
      continue;  // declaration
    if (head.compare(at, 13, "<fingerprints") == 0)
      return ERuleFile::Recog;
    if (head.compare(at, 5, "<DHCP") == 0)
      return ERuleFile::SatoriDhcp;
    return ERuleFile::Other;
  }
  return ERuleFile::Other;
}

std::vector<fs::path> FilesBelow(const std::string &directory) {
  std::vector<fs::path> files;
  // An unreadable subdirectory is passed over instead of throwing.
  for (const auto &entry : fs::recursive_directory_iterator(directory, fs::directory_options::skip_permission_denied))
    if (entry.is_regular_file())
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());  // load order must not depend on the file system
  return files;
}

}  // namespace

std::shared_ptr<const TKnowledgeBase> TKnowledgeBase::Load(const TKnowledgeSources &sources) {
  auto knowledge = std::make_shared<TKnowledgeBase>();
  knowledge->Registry.LoadDirectory(sources.RegistryDirectory);
  for (const auto &directory : sources.RuleDirectories) {
    if (!fs::is_directory(directory))
      throw std::runtime_error("Rule directory not found: " + directory);
    knowledge->LoadRuleDirectory(directory);
  }
  // Checked only after every directory is loaded, so classes.txt may sit in any of them.
  if (knowledge->Classes.GetClasses().empty())
    throw std::runtime_error("No device class vocabulary (classes.txt) in the rule directories");
  return knowledge;
}

void TKnowledgeBase::LoadRuleDirectory(const std::string &directory) {
  const auto files = FilesBelow(directory);
  // The vocabulary first: rule files are checked against it.
  for (const auto &file : files)
    if (file.filename() == "classes.txt")
      Classes.Load(file.string());
  for (const auto &file : files)
    if (file.extension() == ".xml")
      LoadRuleFile(file.string());
}

void TKnowledgeBase::LoadRuleFile(const std::string &path) {
  try {
    switch (SniffRuleFile(path)) {
      case ERuleFile::Recog: {
        auto database = TRecogDatabase::Load(path);
        // ByKey holds plain pointers; they stay valid because the unique_ptr moves into Databases
        // without moving the object it owns.
        ByKey[database->GetKey()].push_back(database.get());
        if (database->GetStem() != database->GetKey())
          ByKey[database->GetStem()].push_back(database.get());
        Databases.push_back(std::move(database));
        break;
      }
      case ERuleFile::SatoriDhcp: Dhcp.Load(path); break;
      case ERuleFile::Other: break;  // Satori's TCP/SSH/web files and other XML are not used
    }
  } catch (const std::exception &e) {
    // A failing file leaves only its message, and loading goes on with the next file.
    Warnings.push_back(e.what());
  }
}

const std::vector<const TRecogDatabase *> &TKnowledgeBase::For(const std::string &key) const {
  // A static empty list, so an unknown key still returns a reference that outlives the call.
  static const std::vector<const TRecogDatabase *> none;
  const auto found = ByKey.find(key);
  return found == ByKey.end() ? none : found->second;
}
