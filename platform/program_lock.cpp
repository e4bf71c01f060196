#include "platform/program_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace ridola {

TProgramRunning::TProgramRunning(const std::string& program) {
  fd_ = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;
  // Never blocks: an updater holding the lock must not keep the program from starting.
  if (::flock(fd_, LOCK_SH | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

TProgramRunning::~TProgramRunning() {
  if (fd_ >= 0) ::close(fd_);
}

bool WaitUntilProgramEnded(const std::string& program, int timeoutMs) {
  const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool ended = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ended = true;
      break;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    // The system offers no event for a released lock: look again shortly.
    ::poll(nullptr, 0, 20);
  }
  ::close(fd);
  return ended;
}

}  // namespace ridola
