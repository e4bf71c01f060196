#pragma once
// What the benchmark programs share: the process's own CPU time and memory,
// fresh folders, and the main of a program that either does one measured run
// or runs its Google benchmarks.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/executable_folder.h"

namespace ridola::bench {

// User and system CPU seconds of this process so far.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
inline long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

// A new folder in the temporary folder, its name `prefix` and six characters;
// the program ends with status 1 when it cannot be made.
inline std::filesystem::path TempFolder(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

// A new temporary folder that the program takes for its own (its settings
// file, its backups' defaults): this executable is linked into it as
// RidolaBackup. At the end of the scope the program's folder is its real one
// again and the folder is removed.
class ProgramFolder {
 public:
  explicit ProgramFolder(const char* prefix) : path_(TempFolder(prefix)) {
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), path_ / "RidolaBackup");
    OverrideExecutablePath((path_ / "RidolaBackup").string());
  }
  ~ProgramFolder() {
    OverrideExecutablePath("");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

 private:
  std::filesystem::path path_;
};

// The main of a program that does one measured run (`run`) when its command
// line asks for one (`isRun`), printing what the run throws (status 1), and
// otherwise runs its Google benchmarks with the command line's options.
inline int RunOrBenchmarks(bool isRun, const std::function<int()>& run, int argc, char** argv) {
  if (isRun) {
    try {
      return run();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace ridola::bench
