#pragma once
// Small ELF files carrying a crafted version resource, for the readers' tests.
#include <optional>
#include <string>

namespace ridola::test {

// Writes a small ELF object at `path`; its version section holds `block`, or
// there is no such section when `block` is empty. Throws on failure.
void WriteElfWithVersionBlock(const std::string& path, const std::optional<std::string>& block);

}  // namespace ridola::test
