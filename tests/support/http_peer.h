#pragma once
// Real HTTP servers for the tests and the benchmark, started on 127.0.0.1 at
// a port chosen at run time and stopped (by their own process id) when the
// object goes.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tests/support/loopback.h"

namespace ridola::test {

// nginx over https beside plain http: a second server on its own port with
// the given certificate and key, serving the same files. `locations` go into
// both servers' blocks as they stand, with {http} and {https} replaced by the
// two ports (for relocations from one to the other).
struct HttpsServe {
  std::string certificate, key;
  std::string locations;
};

class HttpPeer {
 public:
  enum Kind { PythonHttpServer, Nginx };
  // Serves the files of `root`. Throws std::runtime_error when it cannot start.
  HttpPeer(Kind kind, const std::string& root, const HttpsServe& https = {});
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  uint16_t Port() const { return port_; }
  std::string Url(const std::string& path) const;
  uint16_t HttpsPort() const { return httpsPort_; }
  std::string HttpsUrl(const std::string& path) const;

 private:
  void StartPython(const std::string& root);
  void StartNginx(const std::string& root, const HttpsServe& https);
  void Stop();

  pid_t pid_ = -1;
  uint16_t port_ = 0;
  uint16_t httpsPort_ = 0;
  std::string work_;  // nginx's configuration and logs
};

}  // namespace ridola::test
