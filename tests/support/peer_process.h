#pragma once
// A peer program the tests start and own: its standard output's first line is
// read (a server prints the port it listens on), its standard input and error
// go to /dev/null, and the destructor ends it with SIGTERM and reaps it.
#include <sys/types.h>

#include <string>
#include <vector>

namespace ridola::test {

class PeerProcess {
 public:
  PeerProcess() = default;
  // Starts args[0] (a full path) with the rest as its arguments. Throws
  // std::runtime_error when it cannot start or prints nothing within 20 s.
  explicit PeerProcess(const std::vector<std::string>& args);
  ~PeerProcess();
  PeerProcess(PeerProcess&& other) noexcept;
  PeerProcess& operator=(PeerProcess&& other) noexcept;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The first line the program printed, without its line end.
  const std::string& FirstLine() const { return firstLine_; }
  pid_t Pid() const { return pid_; }
  void Stop();

 private:
  pid_t pid_ = -1;
  std::string firstLine_;
};

// The path of a script of this folder (the Python peers), in the source tree.
std::string SupportScript(const std::string& name);

// A new folder under /tmp whose name starts with `prefix`, without a trailing "/".
std::string MakeTempFolder(const std::string& prefix);

}  // namespace ridola::test
