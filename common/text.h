#pragma once
// Byte-exact text helpers that every layer shares: trimming, prefix tests,
// whole-text decimal numbers, line-break removal and splitting. None of them depends on
// the locale.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ridola {

// Without the leading and trailing bytes up to and including the space,
// control characters included: protocol lines, header values, typed text.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// Without leading and trailing spaces and tabs only; other control characters
// stay (listing columns, INI values, HTTP header values).
std::string TrimSpaceTab(std::string_view text);
std::string TrimLeftSpaceTab(std::string_view text);
std::string TrimRightSpaceTab(std::string_view text);

// Case of ASCII letters ignored; other bytes must match exactly.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// The whole text as a decimal number within [min, max]: at least one digit,
// after an optional "+" or "-" only where min is below zero; no blanks. Nothing
// for any other text, a value out of range included.
std::optional<int64_t> ParseDecimal(std::string_view text, int64_t min = 0,
                                    int64_t max = std::numeric_limits<int64_t>::max());

// CR and LF removed: a value that must stay on one protocol line.
std::string WithoutLineBreaks(std::string_view text);

// The pieces between the separators, empty ones included: one more than there
// are separators ("" is one empty piece).
std::vector<std::string> Split(std::string_view text, char separator);

}  // namespace ridola
