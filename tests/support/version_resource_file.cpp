#include "tests/support/version_resource_file.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/version_resource.h"

extern char** environ;

namespace ridola::test {
namespace {

void Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
}

}  // namespace

void WriteElfWithVersionBlock(const std::string& path, const std::optional<std::string>& block) {
  const std::string data = path + ".data";
  {
    std::ofstream out(data, std::ios::binary | std::ios::trunc);
    out << (block ? *block : std::string("not a version block"));
  }
  std::vector<std::string> args = {"objcopy", "-I", "binary", "-O", "elf64-little"};
  if (block) {
    args.push_back(std::string("--rename-section=.data=") + kVersionResourceSection);
  }
  args.push_back(data);
  args.push_back(path);
  try {
    Run(args);
  } catch (...) {
    std::remove(data.c_str());
    throw;
  }
  std::remove(data.c_str());
}

}  // namespace ridola::test
