// Text helpers of the configuration reader: the two ways a value is split and
// the strict integer conversion every numeric setting uses.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Pieces between delimiters with empty pieces dropped, as the C tokenizer
// yields them ("a::b" gives "a" and "b"; ":::" gives nothing).
std::vector<std::string> SplitTokens(const std::string &text, char delimiter);

// Pieces between every delimiter, empty ones kept ("a,,b," gives "a", "", "b", "").
std::vector<std::string> SplitAll(const std::string &text, char delimiter);

// Decimal int with optional leading blanks and sign; nothing may follow the
// digits. Empty when the text is no such number or does not fit an int.
std::optional<int> ParseDecimalInt(const std::string &text);
