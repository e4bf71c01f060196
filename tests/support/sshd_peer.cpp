#include "tests/support/sshd_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ridola::test {
namespace {

// The first line a command prints (no shell: the words are fixed here).
std::string FirstLineOf(const std::string& command) {
  std::string line;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    if (std::fgets(buffer, sizeof buffer, pipe)) line = buffer;
    ::pclose(pipe);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// Whether the server at `port` greets (its "SSH-2.0-" line) within 10 s.
bool Greets(uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool greeted = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      pollfd p{fd, POLLIN, 0};
      char text[4] = {};
      greeted = ::poll(&p, 1, 5000) > 0 && ::recv(fd, text, sizeof text, 0) == 4 && std::string(text, 4) == "SSH-";
    }
    ::close(fd);
    if (greeted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 1));
  char state;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

}  // namespace

SshdPeer::SshdPeer(SshdPeerOptions options) : folder_(MakeTempFolder("ridola_sshd_") + "/") {
  try {
    root_ = folder_ + "files/";
    std::filesystem::create_directory(root_);
    const passwd* account = ::getpwuid(::geteuid());
    if (account == nullptr) throw std::runtime_error("sshd peer: the current user has no name");
    user_ = account->pw_name;
    std::vector<std::string> args{"/bin/bash", SupportScript("sshd_peer.sh"), folder_.substr(0, folder_.size() - 1),
                                  Password(), ""};
    args.insert(args.end(), options.config.begin(), options.config.end());
    process_ = PeerProcess(args);
    port_ = static_cast<uint16_t>(std::stoi(process_.FirstLine()));
    if (!Greets(port_)) throw std::runtime_error("sshd peer: the server does not answer; its log:\n" + Log());
  } catch (...) {
    process_.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw;
  }
}

SshdPeer::~SshdPeer() {
  Resume();
  // The processes serving connections outlive the listener: they end with
  // their connection, which a test may still hold.
  for (pid_t pid : ServingProcesses()) ::kill(pid, SIGTERM);
  process_.Stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string SshdPeer::HostKeyFingerprint() const {
  // "256 SHA256:... comment (ED25519)"
  const std::string line = FirstLineOf("ssh-keygen -l -E sha256 -f '" + folder_ + "host_key.pub'");
  const auto start = line.find(' ');
  const auto end = line.find(' ', start + 1);
  if (start == std::string::npos || end == std::string::npos) throw std::runtime_error("ssh-keygen: " + line);
  return line.substr(start + 1, end - start - 1);
}

std::string SshdPeer::Log() const {
  std::ifstream in(folder_ + "sshd.log");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string SshdPeer::StrangerKey() const {
  const std::string path = folder_ + "stranger_key";
  if (!std::filesystem::exists(path)) {
    FirstLineOf("ssh-keygen -q -t ed25519 -N '' -f '" + path + "' < /dev/null");
  }
  return path;
}

std::vector<pid_t> SshdPeer::ServingProcesses() const {
  std::vector<pid_t> found;
  if (process_.Pid() <= 0) return found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    // A descendant of the listener, however deep (sshd's privilege
    // separation puts one to three processes under each connection).
    for (pid_t p = ParentOf(pid); p > 1; p = ParentOf(p)) {
      if (p == process_.Pid()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

void SshdPeer::Pause() {
  for (pid_t pid : ServingProcesses()) {
    if (::kill(pid, SIGSTOP) == 0) paused_.push_back(pid);
  }
}

void SshdPeer::Drop() {
  for (pid_t pid : ServingProcesses()) ::kill(pid, SIGKILL);
}

void SshdPeer::Resume() {
  for (pid_t pid : paused_) ::kill(pid, SIGCONT);
  paused_.clear();
}

}  // namespace ridola::test
