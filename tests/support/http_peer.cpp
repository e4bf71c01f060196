#include "tests/support/http_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/peer_process.h"

namespace ridola::test {
namespace {

pid_t Spawn(const std::vector<std::string>& args, int stdoutFd) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (stdoutFd >= 0) ::dup2(stdoutFd, 1);
    int null = ::open("/dev/null", O_RDWR);
    if (stdoutFd < 0) ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

bool Accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

HttpPeer::HttpPeer(Kind kind, const std::string& root, const HttpsServe& https) {
  if (kind == PythonHttpServer) {
    StartPython(root);
  } else {
    StartNginx(root, https);
  }
}

void HttpPeer::StartPython(const std::string& root) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = Spawn({"/usr/bin/python3", SupportScript("http_server.py"), root}, pipeFds[1]);
  ::close(pipeFds[1]);
  std::string line;
  pollfd p{pipeFds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
    char buffer[64];
    ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  port_ = static_cast<uint16_t>(std::atoi(line.c_str()));
  if (port_ == 0) {
    Stop();
    throw std::runtime_error("python http.server did not start");
  }
}

void HttpPeer::StartNginx(const std::string& root, const HttpsServe& https) {
  char pattern[] = "/tmp/ridola-nginx-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  work_ = pattern;
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    uint16_t port = FreeLoopbackPort();
    uint16_t securePort = https.certificate.empty() ? 0 : FreeLoopbackPort();
    std::string locations = https.locations;
    for (auto [mark, value] : {std::pair<std::string, uint16_t>{"{http}", port}, {"{https}", securePort}}) {
      for (std::size_t at = locations.find(mark); at != std::string::npos; at = locations.find(mark))
        locations.replace(at, mark.size(), std::to_string(value));
    }
    std::ostringstream servers;
    servers << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << root << ";\n" << locations << "  }\n";
    if (securePort != 0) {
      servers << "  server {\n    listen 127.0.0.1:" << securePort << " ssl;\n    root " << root << ";\n"
              << "    ssl_certificate " << https.certificate << ";\n    ssl_certificate_key " << https.key << ";\n"
              << locations << "  }\n";
    }
    std::ofstream(work_ + "/nginx.conf") << "daemon off;\nworker_processes 1;\npid " << work_ << "/nginx.pid;\n"
                                         << (::geteuid() == 0 ? "user root;\n"
                                                              : "")  // workers read the caller's private folders
                                         << "error_log " << work_ << "/error.log;\n"
                                         << "events { worker_connections 64; }\n"
                                         << "http {\n  access_log off;\n  sendfile on;\n"
                                         << "  client_body_temp_path " << work_ << "/body;\n  proxy_temp_path " << work_
                                         << "/proxy;\n"
                                         << "  fastcgi_temp_path " << work_ << "/fastcgi;\n  uwsgi_temp_path " << work_
                                         << "/uwsgi;\n"
                                         << "  scgi_temp_path " << work_ << "/scgi;\n"
                                         << "  types { text/plain txt; application/octet-stream bin; }\n"
                                         << servers.str() << "}\n";
    pid_ = Spawn({"/usr/sbin/nginx", "-p", work_, "-e", work_ + "/error.log", "-c", work_ + "/nginx.conf"}, -1);
    for (int i = 0; i < 200; ++i) {
      if (Accepts(port) && (securePort == 0 || Accepts(securePort))) {
        port_ = port;
        httpsPort_ = securePort;
        break;
      }
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;  // lost the port to someone else: try another
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (port_ == 0 && pid_ > 0) {
      // Up but not on both ports: this one goes before the next try.
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  if (port_ == 0) {
    Stop();
    throw std::runtime_error("nginx did not start");
  }
}

HttpPeer::~HttpPeer() { Stop(); }

void HttpPeer::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (!work_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(work_, ignored);
    work_.clear();
  }
}

std::string HttpPeer::HttpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(httpsPort_) + path;
}

std::string HttpPeer::Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

}  // namespace ridola::test
