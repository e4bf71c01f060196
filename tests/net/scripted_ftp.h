#pragma once
// A TNetFTP client wired to a scripted server, for the FTP tests, and the
// pieces of script that most of those servers play.
#include <memory>
#include <string>
#include <vector>

#include "net/ftp_client.h"
#include "tests/support/script_server.h"

namespace ridola::test {

// Attaches to `client` the handler it would make itself at its first
// connect, so that a test can watch the connection under the session. The
// client owns it, and drops it when a connect fails.
inline TNetIOHandlerTLS& AttachWatchedHandler(TNetExplicitTLSClient& client) {
  auto handler = std::make_unique<TNetIOHandlerTLS>();
  TNetIOHandlerTLS& watched = *handler;
  client.SetIOHandler(std::move(handler));
  return watched;
}

// The greeting and the login of "u" with password "p"; FEAT comes next.
inline const std::string kUserAndPassword = "> 220 ready\n< USER u\n> 331 password please\n< PASS p\n> 230 in\n";

// How a login ends once FEAT is answered: TYPE, SYST, TYPE.
inline const std::string kAfterFeatures = "< TYPE A\n> 200 ok\n< SYST\n> 215 UNIX Type: L8\n< TYPE A\n> 200 ok\n";

// The greeting, USER/PASS, FEAT refused, TYPE, SYST, TYPE.
inline const std::string kLogin = kUserAndPassword + "< FEAT\n> 500 unknown\n" + kAfterFeatures;

// The same login with a feature list: `features` are the lines between
// "211-" and "211 End", each with its leading blank.
inline std::string LoginWithFeatures(const std::string& features) {
  return kUserAndPassword + "< FEAT\n>raw 211-Features:\\r\\n" + features + "211 End\\r\\n\n" + kAfterFeatures;
}

// A passive upload by `command` ("STOR a.BAK", "APPE a.BAK") over data
// connection `n`: the server reads `size` bytes, then waits for the client
// to close, and reports the file stored.
inline std::string PassiveUpload(const std::string& command, std::size_t size, int n = 1) {
  const std::string data = "@" + std::to_string(n) + " ";
  return "< PASV\n> 227 Entering Passive Mode ({pasv" + std::to_string(n) + "})\n< " + command + "\n> 150 go ahead\n" +
         (size > 0 ? data + "<bytes " + std::to_string(size) + "\n" : "") + data + "<eof\n> 226 stored\n";
}

struct Scripted {
  explicit Scripted(const std::string& script, int32_t readTimeout = 2000) : server(script) {
    ftp.SetHost("127.0.0.1");
    ftp.SetPort(server.Port());
    ftp.Username = "u";
    ftp.Password = "p";
    ftp.Passive = true;
    ftp.SetReadTimeout(readTimeout);
    ftp.OnStatus = [this](TNetComponent*, TNetStatus s, const std::string& text) {
      if (s >= ftpTransfer) statuses.push_back(text);
    };
    ftp.OnDisconnected = [this](TNetComponent*) { ++disconnected; };
  }
  ScriptServer server;
  TNetFTP ftp;
  std::vector<std::string> statuses;
  int disconnected = 0;
};

}  // namespace ridola::test
