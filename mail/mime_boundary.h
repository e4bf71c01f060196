#pragma once
// MIME boundaries: generation, and the per-message stack of open boundaries.
#include <cstddef>
#include <string>
#include <vector>

namespace ridola {

// 34 random letters and digits with "=_" at a random place inside, so the
// text can never occur in quoted-printable or base64 content.
std::string GenerateMIMEBoundary();

class TNetMIMEBoundary {
 public:
  void Push(std::string boundary, int partIndex);
  void Pop();
  void Clear() { FEntries.clear(); }
  std::size_t Count() const { return FEntries.size(); }
  // The innermost boundary and the part that opened it; empty / -1 when none.
  std::string Boundary() const;
  int ParentPart() const;

 private:
  struct Entry {
    std::string boundary;
    int partIndex;
  };
  std::vector<Entry> FEntries;
};

}  // namespace ridola
