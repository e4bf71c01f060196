#pragma once
// What the seal tests share: backup-like bytes, whole files read and written,
// a SHA-256 computed apart from the code under test, a sink that collects,
// and a bounded run of a standard tool (zstd, age).
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "seal/byte_sink.h"

namespace ridola::test {

inline std::string SealTestDir() { return RIDOLA_SEAL_TEST_DIR; }

// Rows of text and numbers, zero runs and random runs, seeded: it compresses
// as a backup does, and a wrong byte anywhere shows.
inline std::string BackupLikeBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    const unsigned kind = random() % 8;
    if (kind == 0) {
      out.append(std::min<std::size_t>(8192, size - out.size()), '\0');
    } else if (kind == 1) {
      for (int i = 0; i < 2048 && out.size() < size; ++i) out.push_back(static_cast<char>(random()));
    } else {
      for (int i = 0; i < 60 && out.size() < size; ++i) {
        const std::string row = std::to_string(random() % 100000000) + "|Factuur|Jansen|Utrecht " +
                                std::to_string(random() % 400) + "|" + std::to_string(random() % 100000) + ".00\n";
        out.append(row, 0, std::min(row.size(), size - out.size()));
      }
    }
  }
  return out;
}

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

inline std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// Collects what a stage passes on.
class TCollectingSink : public IByteSink {
 public:
  void Put(const std::uint8_t* data, std::size_t size) override {
    bytes.append(reinterpret_cast<const char*>(data), size);
  }
  void Finish() override { finished = true; }
  std::string bytes;
  bool finished = false;
};

// Runs a program found on the PATH with standard input from `in` and standard
// output into `out` (/dev/null when empty), standard error into `err` when
// given; `env` adds NAME=VALUE settings. Its exit status, or -1 when it ran
// longer than `seconds` (it is killed then).
inline int RunTool(const std::vector<std::string>& args, const std::string& in = {}, const std::string& out = {},
                   const std::vector<std::string>& env = {}, int seconds = 180, const std::string& err = {}) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int input = ::open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
    const int output = ::open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int error = ::open(err.empty() ? "/dev/null" : err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || output < 0 || error < 0) ::_exit(126);
    ::dup2(input, 0);
    ::dup2(output, 1);
    ::dup2(error, 2);
    for (const std::string& setting : env) ::putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ridola::test
