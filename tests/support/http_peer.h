#pragma once
// Real HTTP servers for the tests and the benchmark, started on 127.0.0.1 at
// a port chosen at run time and stopped (by their own process id) when the
// object goes.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace ridola::test {

// A loopback port that was free a moment ago.
uint16_t FreeLoopbackPort();

class HttpPeer {
 public:
  enum Kind { PythonHttpServer, Nginx };
  // Serves the files of `root`. Throws std::runtime_error when it cannot start.
  HttpPeer(Kind kind, const std::string& root);
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  uint16_t Port() const { return port_; }
  std::string Url(const std::string& path) const;

 private:
  void StartPython(const std::string& root);
  void StartNginx(const std::string& root);
  void Stop();

  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string work_;  // nginx's configuration and logs
};

}  // namespace ridola::test
