// Small text helpers of the service: trimming, case folding and comparisons
// that ignore case. Case is folded byte by byte in the "C" locale (the
// service never sets another), so only ASCII letters change.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Blanks, tabs and line ends: what most texts of the service are trimmed of.
inline constexpr const char *TrimmedSpace = " \t\r\n";

// The text without the given characters at either end ("" when it has nothing
// else).
std::string Trim(const std::string &text, const char *characters = TrimmedSpace);

// The text with ASCII letters in lower case.
std::string Lower(std::string text);

// Whether both texts are the same but for the case of ASCII letters.
bool EqualNoCase(std::string_view a, std::string_view b);

// Whether the text holds the prefix at position `at`, ignoring case; false
// when the text ends before the prefix does.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix);
