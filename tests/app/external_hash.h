/*
 * Runs a Python one-liner through popen on the given path and returns the first line it prints, so
 * tests can compare the program's digests against an independent result.
 */
#pragma once
// A file's hash computed outside the program, by Python's hashlib and zlib.
#include <cstdio>
#include <string>

#include "common/digest.h"

namespace ridola::test {

inline std::string ExternalHash(const std::string& path, THashAlgorithm algorithm) {
  const char* expression = "";
  switch (algorithm) {
    case THashAlgorithm::kSha256: expression = "hashlib.sha256(d).hexdigest()"; break;
    case THashAlgorithm::kSha1: expression = "hashlib.sha1(d).hexdigest()"; break;
    case THashAlgorithm::kMd5: expression = "hashlib.md5(d).hexdigest()"; break;
    // zlib.crc32 gives an unsigned integer, and '%08x' pads it to eight lowercase hex digits, so
    // 0x1c291ca3 prints as 1c291ca3.
    case THashAlgorithm::kCrc32: expression = "'%08x' % zlib.crc32(d)"; break;
  }
  const std::string command =
      "/usr/bin/python3 -c \"import hashlib,sys,zlib; d=open(sys.argv[1],'rb').read(); "
      "print(" +
      std::string(expression) + ")\" '" + path + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  // An empty string stands for failure: either the pipe did not open or nothing was read.
  if (pipe == nullptr) return "";
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  std::string text = read ? line : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace ridola::test
