#pragma once
// Reads values from initialisation-format text files: "[section]" headings
// and "key=value" lines.
#include <string>

namespace ridola {

// The value of `key` in `section` of the file `path`, or `defaultValue` when
// the file, the section or the key is missing. Names are matched without
// regard to case; the value loses its surrounding blanks and one pair of
// enclosing quotation marks, and is cut to 2,047 characters. A file with a
// UTF-16 or UTF-8 byte-order mark is read as such, any other as Windows-1252.
std::string ReadProfileString(const std::string& path, const std::string& section, const std::string& key,
                              const std::string& defaultValue = "");

// The text of a file as UTF-8, by the same byte-order-mark rule.
std::string ReadTextFileAsUtf8(const std::string& path);

}  // namespace ridola
