#include "platform/executable_folder.h"

#include <unistd.h>

#include <system_error>
#include <vector>

namespace ridola {
namespace {
std::string& Override() {
  static std::string path;
  return path;
}
}  // namespace

void OverrideExecutablePath(const std::string& path) { Override() = path; }

std::string ExecutablePath() {
  if (!Override().empty()) return Override();
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) throw std::system_error(errno, std::generic_category(), "/proc/self/exe");
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExecutableFolder() {
  std::string path = ExecutablePath();
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

}  // namespace ridola
