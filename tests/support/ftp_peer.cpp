#include "tests/support/ftp_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace ridola::test {
namespace {

constexpr const char* kServer = R"PY(
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.disable(logging.CRITICAL)
root, rest = sys.argv[1], sys.argv[2] == "1"
authorizer = DummyAuthorizer()
authorizer.add_user("user", "secret", root, perm="elradfmwMT")
class Handler(FTPHandler):
    auth_failed_timeout = 0.01
    def ftp_OPTS(self, line):
        # Like most servers, switch to UTF-8 on request.
        if line.upper() in ("UTF8 ON", "UTF-8 NLST"):
            self.respond("200 Always in UTF8 mode.")
        else:
            FTPHandler.ftp_OPTS(self, line)
Handler.authorizer = authorizer
Handler.banner = "Ridola test peer ready."
Handler.use_sendfile = False
if not rest:
    Handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k != "REST"}
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever(timeout=0.5)
)PY";

}  // namespace

FtpPeer::FtpPeer(FtpPeerOptions options) {
  char pattern[] = "/tmp/ridola_ftp_XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("ftp peer: cannot create a folder");
  root_ = std::string(pattern) + "/";
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("ftp peer: cannot create a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args = {"/usr/bin/python3", "-c", kServer, root_, options.restartSupport ? "1" : "0"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    std::filesystem::remove_all(root_);
    throw std::runtime_error("ftp peer: cannot start /usr/bin/python3");
  }
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (line.empty()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove_all(root_);
    throw std::runtime_error("ftp peer: pyftpdlib did not start");
  }
  port_ = static_cast<uint16_t>(std::stoi(line));
}

FtpPeer::~FtpPeer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void FtpPeer::WriteFile(const std::string& name, const std::string& bytes) const {
  std::ofstream(root_ + name, std::ios::binary) << bytes;
}

std::string FtpPeer::ReadFile(const std::string& name) const {
  std::ifstream in(root_ + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace ridola::test
