#pragma once
// How the updater knows that the program has ended: a running program holds a
// shared lock on its own executable file, which the system drops when the
// process ends, however it ends.
#include <string>

namespace ridola {

class TProgramRunning {
 public:
  // Takes the lock on `program`; without it (a file that cannot be opened)
  // the program runs all the same.
  explicit TProgramRunning(const std::string& program);
  ~TProgramRunning();
  TProgramRunning(const TProgramRunning&) = delete;
  TProgramRunning& operator=(const TProgramRunning&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Waits until no running program holds the lock on `program`, at most
// `timeoutMs`. True when none does (also when the file is missing).
bool WaitUntilProgramEnded(const std::string& program, int timeoutMs);

}  // namespace ridola
