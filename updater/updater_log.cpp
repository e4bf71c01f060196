#include "updater/updater_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace ridola {
namespace {

// The log is kept short: past this size the older half goes.
constexpr off_t kMaxLogSize = 1 << 20;

}  // namespace

TUpdaterLog::TUpdaterLog(std::string path) : FPath(std::move(path)) {
  struct stat info;
  if (::stat(FPath.c_str(), &info) == 0 && info.st_size > kMaxLogSize)
    std::rename(FPath.c_str(), (FPath + ".old").c_str());
}

void TUpdaterLog::Write(const std::string& text) const {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  const std::string line = stamp + text + "\n";
  // One write of the whole line, appended: readers never see half a line.
  const int fd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace ridola
