#pragma once
// The process's own memory figures, for the benchmarks that report them.
#include <fstream>
#include <string>

namespace ridola::bench {

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
inline long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

}  // namespace ridola::bench
