/*
 * Loads a Recog fingerprint XML file with pugixml, matches text against its fingerprints, and
 * checks every fingerprint against its own examples. Load reads each fingerprint node in file
 * order and puts the path in front of any error. It then fills Pairs from each fingerprint's
 * required pairs, index for index with Fingerprints. Match passes each index to MayMatch before
 * running that fingerprint, and the first fingerprint in file order that matches wins.
 */
#include "server/RecogDatabase.h"

#include <filesystem>
#include <pugixml.hpp>
#include <stdexcept>

#include "server/Base64.h"

namespace {

// Every attribute except _encoding becomes an expected field. The text is decoded only after all
// attributes are read, so attribute order does not matter. An _encoding other than "base64" leaves
// the text as it is.
TRecogExample ReadExample(const pugi::xml_node &node) {
  TRecogExample example;
  example.Text = node.text().get();
  bool base64 = false;
  for (const auto &attribute : node.attributes()) {
    const std::string name = attribute.name();
    if (name == "_encoding")
      base64 = std::string(attribute.value()) == "base64";
    else
      example.Expected[name] = attribute.value();
  }
  if (base64)
    example.Text = DecodeBase64(example.Text);
  return example;
}

std::unique_ptr<TRecogFingerprint> ReadFingerprint(const pugi::xml_node &node) {
  // pugixml gives 0 for a missing pos and "" for a missing name or value.
  std::vector<TRecogParam> params;
  for (const auto &param : node.children("param"))
    params.push_back(
        {param.attribute("pos").as_int(), param.attribute("name").value(), param.attribute("value").value()});
  std::vector<TRecogExample> examples;
  for (const auto &example : node.children("example"))
    examples.push_back(ReadExample(example));
  // A fingerprint without a certainty attribute gets 1.0.
  const double certainty = node.attribute("certainty").as_double(1.0);
  return std::make_unique<TRecogFingerprint>(node.attribute("pattern").value(), node.attribute("flags").value(),
                                             node.child_value("description"), std::move(params), std::move(examples),
                                             certainty);
}

}  // namespace

std::unique_ptr<TRecogDatabase> TRecogDatabase::Load(const std::string &path) {
  pugi::xml_document document;
  const auto parsed = document.load_file(path.c_str());
  // The message is the path followed by pugixml's own description of the parse error.
  if (!parsed)
    throw std::runtime_error(path + ": " + parsed.description());
  const auto root = document.child("fingerprints");
  if (!root)
    throw std::runtime_error(path + ": not a Recog fingerprint file");
  auto database = std::make_unique<TRecogDatabase>();
  database->Path = path;
  database->Stem = std::filesystem::path(path).stem().string();
  database->Key = root.attribute("matches").value();
  // Without a matches attribute, the key is the file name without its extension, e.g.
  // "http_servers.xml" gives "http_servers".
  if (database->Key.empty())
    database->Key = database->Stem;
  for (const auto &node : root.children("fingerprint")) {
    try {
      database->Fingerprints.push_back(ReadFingerprint(node));
    } catch (const std::exception &e) {
      // One bad fingerprint fails the whole load, with the file named.
      throw std::runtime_error(path + ": " + e.what());
    }
  }
  // Filled only after all fingerprints are read, so Pairs[i] always belongs to Fingerprints[i].
  for (const auto &fingerprint : database->Fingerprints)
    database->Pairs.push_back(fingerprint->GetRequiredPairs());
  return database;
}

std::optional<TRecogDatabase::TMatch> TRecogDatabase::Match(const std::string &text) const {
  // Built once and shared by every fingerprint tried.
  const TRecogSubject subject(text);
  for (size_t index = 0; index < Fingerprints.size(); ++index)
    if (MayMatch(index, subject))
      if (auto fields = Fingerprints[index]->Match(subject))
        return TMatch{Fingerprints[index].get(), std::move(*fields)};
  return std::nullopt;
}

std::vector<std::string> TRecogDatabase::VerifyExamples() const {
  std::vector<std::string> failures;
  for (const auto &fingerprint : Fingerprints) {
    for (const auto &example : fingerprint->GetExamples()) {
      const auto fields = fingerprint->Match(example.Text);
      // An example that does not match gives one failure, and its fields are not checked.
      if (!fields) {
        failures.push_back(Stem + ": '" + fingerprint->GetDescription() + "' does not match its example \"" +
                           example.Text + "\"");
        continue;
      }
      for (const auto &[name, expected] : example.Expected) {
        const auto found = fields->find(name);
        // Each expected field that is missing or different gives its own failure; a missing field
        // shows as "(none)". An empty result means every example passed.
        if (found == fields->end() || found->second != expected) {
          failures.push_back(Stem + ": '" + fingerprint->GetDescription() + "' gives " + name + "=\"" +
                             (found == fields->end() ? std::string("(none)") : found->second) + "\" instead of \"" +
                             expected + "\" for \"" + example.Text + "\"");
        }
      }
    }
  }
  return failures;
}

size_t TRecogDatabase::ExampleCount() const {
  size_t count = 0;
  for (const auto &fingerprint : Fingerprints)
    count += fingerprint->GetExamples().size();
  return count;
}
