// Build tool: writes the version resource block of a program.
// Usage: ridola_version_block <output> <a.b.c.d> [Name=Value ...]
#include <fstream>
#include <iostream>

#include "platform/version_resource.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " <output> <version> [Name=Value ...]\n";
    return 2;
  }
  ridola::VersionResourceContent content;
  ridola::ParseVersionNumber(argv[2], content.fixed.dwFileVersionMS, content.fixed.dwFileVersionLS);
  content.fixed.dwProductVersionMS = content.fixed.dwFileVersionMS;
  content.fixed.dwProductVersionLS = content.fixed.dwFileVersionLS;
  // Dutch, Windows Multilingual: the program's own language.
  content.translations = {{0x0413, 0x04E4}};
  content.stringTables.push_back({"041304E4", {}});
  for (int i = 3; i < argc; ++i) {
    std::string pair = argv[i];
    auto eq = pair.find('=');
    if (eq == std::string::npos) continue;
    content.stringTables[0].strings.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
  }
  try {
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << ridola::BuildVersionResource(content);
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[1]);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
