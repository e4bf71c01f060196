#include "tests/support/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace ridola::test {

PeerProcess::PeerProcess(const std::vector<std::string>& args) {
  if (args.empty()) throw std::invalid_argument("peer process: no program");
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("peer process: cannot create a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(out[0]);
    throw std::runtime_error("peer process: cannot start " + args[0]);
  }
  pollfd p{out[0], POLLIN, 0};
  char c;
  while (::poll(&p, 1, 20000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') firstLine_ += c;
  ::close(out[0]);
  if (firstLine_.empty()) {
    Stop();
    throw std::runtime_error("peer process: " + args[0] + " did not start");
  }
}

PeerProcess::~PeerProcess() { Stop(); }

PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), firstLine_(std::move(other.firstLine_)) {}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
  if (this != &other) {
    Stop();
    pid_ = std::exchange(other.pid_, -1);
    firstLine_ = std::move(other.firstLine_);
  }
  return *this;
}

void PeerProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string MakeTempFolder(const std::string& prefix) {
  // TMPDIR lets a benchmark keep its files in memory.
  const char* base = std::getenv("TMPDIR");
  const std::string folder = base != nullptr && *base != '\0' ? base : "/tmp";
  std::string pattern = folder + "/" + prefix + "XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder under " + folder);
  return pattern;
}

std::string SupportScript(const std::string& name) { return std::string(RIDOLA_TEST_SUPPORT_DIR) + "/" + name; }

}  // namespace ridola::test
