/*
 * Parses the class file line by line into the ordered class list, the lower-cased kind map and the
 * parent map. Every map or parent target must already be a declared class, so "class" lines have
 * to come before the lines naming them. ClassOf then resolves a kind by exact class name first and
 * by case-insensitive kind second.
 */
#include "server/DeviceClasses.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "server/TextHelpers.h"

namespace {

// White space of the class file: blanks, tabs and the carriage return of a
// CRLF line. Kinds looked up with ClassOf are trimmed of the same.
constexpr const char *ClassFileSpace = " \t\r";

// "KIND = NAME" -> {KIND, NAME}
std::pair<std::string, std::string> SplitAssignment(const std::string &rest) {
  // Splitting at the last "=" means a kind containing "=" keeps everything before it. With no "="
  // at all, the empty pair makes Load reject the line.
  const size_t equals = rest.rfind('=');
  if (equals == std::string::npos)
    return {};
  return {Trim(rest.substr(0, equals), ClassFileSpace), Trim(rest.substr(equals + 1), ClassFileSpace)};
}

}  // namespace

void TDeviceClasses::Load(const std::string &path) {
  std::ifstream in(path);
  if (!in)
    throw std::runtime_error("Cannot read " + path);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = Trim(line, ClassFileSpace);
    // A "#" counts only as the first non-blank character; elsewhere it stays part of the line.
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream words(line);
    std::string keyword;
    words >> keyword;
    std::string rest;
    std::getline(words, rest);
    rest = Trim(rest, ClassFileSpace);
    const std::string where = path + ":" + std::to_string(number);
    if (keyword == "class") {
      const size_t space = rest.find_first_of(" \t");
      const std::string name = rest.substr(0, space);
      if (name.empty())
        throw std::runtime_error(where + ": class without a name");
      // A repeated class name is skipped, so its first description and position are kept.
      if (!IsClass(name))
        Classes.emplace_back(name, space == std::string::npos ? "" : Trim(rest.substr(space), ClassFileSpace));
    } else if (keyword == "map" || keyword == "parent") {
      const auto [left, right] = SplitAssignment(rest);
      // Only the right-hand side is checked, against classes declared on earlier lines; a parent's
      // left side need not be a class.
      if (left.empty() || !IsClass(right))
        throw std::runtime_error(where + ": expected \"" + keyword + " X = known class\"");
      if (keyword == "map")
        KindToClass[Lower(left)] = right;
      else
        Parents[left] = right;
    } else {
      throw std::runtime_error(where + ": unknown keyword \"" + keyword + "\"");
    }
  }
}

bool TDeviceClasses::IsClass(const std::string &name) const {
  return std::any_of(Classes.begin(), Classes.end(), [&](const auto &entry) { return entry.first == name; });
}

std::optional<std::string> TDeviceClasses::ClassOf(const std::string &kind) const {
  const std::string trimmed = Trim(kind, ClassFileSpace);
  // Exact class names win and are case-sensitive; for example, "IP Camera" falls through to the
  // map as "ip camera".
  if (IsClass(trimmed))
    return trimmed;
  const auto found = KindToClass.find(Lower(trimmed));
  if (found == KindToClass.end())
    return std::nullopt;
  return found->second;
}

std::optional<std::string> TDeviceClasses::Parent(const std::string &name) const {
  const auto found = Parents.find(name);
  if (found == Parents.end())
    return std::nullopt;
  return found->second;
}
