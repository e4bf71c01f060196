#pragma once
// Header fields as text lines: "Name: value", continuation lines starting
// with a space or tab. Names compare without regard to letter case.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ridola {

class TNetHeaderList {
 public:
  bool FoldLines = true;
  bool UnfoldLines = true;
  std::size_t FoldLength = 78;

  // Replaces (or appends) the field, folded; an empty value removes it.
  void SetValue(std::string_view name, std::string_view value);
  // The field's value with its continuation lines joined; empty when absent.
  std::string GetValue(std::string_view name) const;
  bool Contains(std::string_view name) const { return IndexOfName(name) >= 0; }

  void Add(std::string line) { FLines.push_back(std::move(line)); }
  void Clear() { FLines.clear(); }
  std::size_t Count() const { return FLines.size(); }
  const std::string& operator[](std::size_t index) const { return FLines.at(index); }
  const std::vector<std::string>& Lines() const { return FLines; }

 private:
  long IndexOfName(std::string_view name) const;
  std::size_t ContinuationEnd(std::size_t index) const;

  std::vector<std::string> FLines;
};

// Folds one header line at `foldLength`: cuts after the last blank or comma
// outside double quotes, continues with CR LF and a space, keeps existing
// CR LF + space breaks, and returns the pieces without trailing blanks.
std::vector<std::string> FoldHeaderLine(std::string_view line, std::size_t foldLength);

}  // namespace ridola
